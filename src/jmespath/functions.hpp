#pragma once
// The built-in functions of JMESPath and their signatures.

#include <span>
#include <string_view>

#include "jmespath/signature.hpp"
#include "jmespath/value.hpp"

namespace lumo::jmespath::detail {

struct FunctionSpec {
    std::string_view name;
    Signature signature;
    // Runs with arguments that already passed the signature.
    Value (*body)(std::span<const Argument> arguments);
};

// The function called `name`, checked against `argumentCount`. Throws Error
// (unknown-function, invalid-arity).
const FunctionSpec& resolveFunction(std::string_view name, size_t argumentCount);

// Checks the argument types, then runs the function.
Value callFunction(const FunctionSpec& function, std::span<const Argument> arguments);

}  // namespace lumo::jmespath::detail
