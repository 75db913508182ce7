#pragma once
// PostgreSQL's text form of a one-dimensional text array: {a,"b c",NULL}.

#include <string>
#include <string_view>
#include <vector>

namespace lumo::init::ds {

// The elements in order; quoted elements lose their quotes and backslash escapes, and
// a NULL element reads as the empty text. Throws core::Error on a malformed text.
std::vector<std::string> parseTextArray(std::string_view text);

}  // namespace lumo::init::ds
