#pragma once
// The JSON form of a value, as it appears when a map value is written out.

#include <string>

#include "xsql/value/value.hpp"

namespace lumo::utils {

// Appends `v` as JSON: maps as objects with keys in byte order, numbers in their
// shortest form (exact decimals as written), byte strings in Base64, timestamps in
// RFC 3339, UUIDs canonical, JSON documents unchanged, intervals and arrays as
// strings of their text. Non-finite numbers and unconvertible values become null,
// which JSON has no other way to say.
void AppendValueJson(std::string& out, const xsql::Value& v);

// Appends `map` as a JSON object, keys in byte order.
void AppendMapJson(std::string& out, const xsql::ValueMap& map);

}  // namespace lumo::utils
