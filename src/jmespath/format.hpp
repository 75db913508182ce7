#pragma once
// Text forms of evaluation results.

#include <string>

#include "jmespath/json.hpp"

namespace lumo::jmespath {

// Compact JSON with object members sorted by name (byte order), numbers in their
// shortest round-trip form and strings escaped like the server's other JSON output.
// This is the form `to_string()` produces and the `jp` tool prints.
std::string toCompactJson(const Json& value);

// The text a process stores for a result: a string as it is, a number in fixed
// notation with two decimals ("7.00"), a boolean as "true"/"false", null as "null",
// arrays and objects as toCompactJson.
std::string formatResult(const Json& value);

}  // namespace lumo::jmespath
