#pragma once
// The JMESPath rules for single values: truthiness, equality, ordering, type names.

#include <optional>
#include <string_view>

#include "jmespath/ast.hpp"
#include "jmespath/json.hpp"

namespace lumo::jmespath::detail {

// false, null, "", [] and {} are false; everything else (0 included) is true.
bool isTruthy(const Json& v);

// Deep equality: objects by member names regardless of order, numbers by value
// (1 equals 1.0).
bool jsonEqual(const Json& a, const Json& b);

// The result of `a <op> b`: ordering is defined only between numbers, so any other
// operand type gives nullopt (the expression yields null). == and != take any values.
std::optional<bool> compare(const Json& a, const Json& b, Comparator op);

// Order of two values of the same sortable type (two numbers or two strings);
// strings compare by code point.
bool sortsBefore(const Json& a, const Json& b);

// "number", "string", "boolean", "array", "object" or "null".
std::string_view typeName(const Json& v);

}  // namespace lumo::jmespath::detail
