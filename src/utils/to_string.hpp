#pragma once
// The one rule that turns a database value into the text the server puts into JSON,
// session values and exports.

#include <string>

#include "xsql/value/value.hpp"

namespace lumo::utils {

// null → ""; text and byte strings as they are; integers in decimal; floating point
// with exactly two decimals ("2.50"); timestamps as their date in their own zone,
// "07.03.2024"; booleans "true"/"false"; maps as JSON with sorted keys; exact
// decimals as plain decimal text; UUIDs canonical; intervals, arrays and JSON in the
// database's text. Only a value the driver could not convert reads
// "Unrecognized type" — drivers report that case where they know the type's name.
std::string ToString(const xsql::Value& v);

}  // namespace lumo::utils
