#pragma once
// A table from text to text, such as the session values (item name to value).
// Ordered, so anything written from it (an hstore literal, a trace) is stable, and
// searchable by string_view without building a string.

#include <functional>
#include <map>
#include <string>

namespace lumo::utils {

using TextMap = std::map<std::string, std::string, std::less<>>;

}  // namespace lumo::utils
