#pragma once
// The positional bind values of a statement whose placeholders stand for session
// values.

#include <string>
#include <vector>

#include "utils/text_map.hpp"
#include "xsql/value/bind_value.hpp"

namespace lumo::utils {

// One positional value per name, in order: the session value's text when `values`
// holds the name (exactly as written, case included) with a non-empty text, null
// otherwise, so that an unset item reads as NULL in SQL.
xsql::BindValues PrepareParams(const std::vector<std::string>& names, const TextMap& values);

}  // namespace lumo::utils
