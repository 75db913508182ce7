#pragma once
// Splits a JMESPath expression into tokens. Literals are decoded here: quoted
// identifiers as JSON strings, `json` literals as JSON values, 'raw strings' with
// only \' unescaped. Throws Error (syntax) on anything that is not a token.

#include <string_view>
#include <vector>

#include "jmespath/token.hpp"

namespace lumo::jmespath::detail {

// The tokens of `expression`, always ending with one End token.
std::vector<Token> tokenize(std::string_view expression);

}  // namespace lumo::jmespath::detail
