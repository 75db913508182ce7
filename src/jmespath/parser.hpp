#pragma once
// Turns an expression into a syntax tree (a Pratt parser over the lexer's tokens).
// Function names and argument counts are checked here, so a compiled expression can
// only fail later on the values it meets. Throws Error (syntax, unknown-function,
// invalid-arity, invalid-value for a slice step of 0).

#include <string_view>

#include "jmespath/ast.hpp"

namespace lumo::jmespath::detail {

NodePtr parse(std::string_view expression);

}  // namespace lumo::jmespath::detail
