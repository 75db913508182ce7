#pragma once
// Function signatures: how many arguments a function takes and which types each one
// accepts. Checked before a function body runs, so the bodies can rely on them.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "jmespath/ast.hpp"
#include "jmespath/value.hpp"

namespace lumo::jmespath::detail {

// A set of accepted types (bits may be combined with |).
using TypeSet = unsigned;
namespace types {
inline constexpr TypeSet kNumber = 1u << 0;
inline constexpr TypeSet kString = 1u << 1;
inline constexpr TypeSet kBoolean = 1u << 2;
inline constexpr TypeSet kArray = 1u << 3;
inline constexpr TypeSet kObject = 1u << 4;
inline constexpr TypeSet kNull = 1u << 5;
inline constexpr TypeSet kExpression = 1u << 6;      // &expression
inline constexpr TypeSet kArrayOfNumbers = 1u << 7;  // every element a number
inline constexpr TypeSet kArrayOfStrings = 1u << 8;  // every element a string
inline constexpr TypeSet kAny = kNumber | kString | kBoolean | kArray | kObject | kNull;
}  // namespace types

// One argument of a call: a value, or for an &expression the expression itself.
struct Argument {
    Value value;
    const Node* expression = nullptr;
};

struct Signature {
    std::vector<TypeSet> parameters;
    bool variadic = false;  // the last parameter may repeat
};

// Throws Error (invalid-arity) unless `count` arguments fit.
void checkArity(std::string_view function, const Signature& signature, size_t count);

// Throws Error (invalid-type) for the first argument whose type is not accepted.
void checkTypes(std::string_view function, const Signature& signature, std::span<const Argument> arguments);

}  // namespace lumo::jmespath::detail
