#pragma once
// Evaluates a syntax tree against a value.

#include "jmespath/ast.hpp"
#include "jmespath/value.hpp"

namespace lumo::jmespath::detail {

// Throws Error (invalid-type, invalid-value) when a function or operator cannot
// apply to the values met. Recursion follows the tree, whose depth the parser limits.
Value evaluate(const Node& node, const Value& current);

}  // namespace lumo::jmespath::detail
