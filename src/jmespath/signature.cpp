/*
 * Checks a function call against its Signature before the body runs. checkArity compares the
 * argument count with the parameter list. checkTypes then matches each argument to its parameter's
 * TypeSet bit by bit, so one parameter can admit several types. A failure throws Error with a
 * message built from the set's type names and the argument's own type.
 */
#include "jmespath/signature.hpp"

#include <algorithm>
#include <string>

#include "jmespath/error.hpp"
#include "jmespath/value_ops.hpp"

namespace lumo::jmespath::detail {

namespace {

// Applies the Json predicate to each element. An empty array passes, so [] fits both array[number]
// and array[string].
bool allElements(const Json& array, bool (Json::*test)() const noexcept) {
    return std::all_of(array.begin(), array.end(), [test](const Json& e) { return (e.*test)(); });
}

bool accepts(TypeSet set, const Argument& argument) {
    using namespace types;
    if (argument.expression != nullptr) return (set & kExpression) != 0;
    const Json& v = *argument.value;
    switch (v.type()) {
        case Json::value_t::null: return (set & kNull) != 0;
        case Json::value_t::boolean: return (set & kBoolean) != 0;
        case Json::value_t::string: return (set & kString) != 0;
        case Json::value_t::object: return (set & kObject) != 0;
        case Json::value_t::array:
            // An array matches kArray outright, or an element-typed bit when every element has
            // that type.
            return (set & kArray) != 0 || ((set & kArrayOfNumbers) != 0 && allElements(v, &Json::is_number)) ||
                   ((set & kArrayOfStrings) != 0 && allElements(v, &Json::is_string));
        // All remaining JSON types, every number kind included, count as a number.
        default: return (set & kNumber) != 0;
    }
}

std::string describeSet(TypeSet set) {
    using namespace types;
    static const std::pair<TypeSet, const char*> kNames[] = {
        {kNumber, "number"},          {kString, "string"},          {kBoolean, "boolean"},
        {kArray, "array"},            {kObject, "object"},          {kNull, "null"},
        {kExpression, "expression"},  {kArrayOfNumbers, "array[number]"}, {kArrayOfStrings, "array[string]"},
    };
    // Other sets name their bits in table order; for example, kNumber | kNull gives "number or
    // null".
    if (set == kAny) return "any value";
    std::string out;
    for (const auto& [bit, name] : kNames) {
        if ((set & bit) == 0) continue;
        if (!out.empty()) out += " or ";
        out += name;
    }
    return out;
}

std::string describeArgument(const Argument& argument) {
    return argument.expression != nullptr ? "expression" : std::string(typeName(*argument.value));
}

}  // namespace

void checkArity(std::string_view function, const Signature& signature, size_t count) {
    size_t wanted = signature.parameters.size();
    // With two parameters, a variadic signature accepts two or more arguments and a fixed one
    // exactly two.
    bool fits = signature.variadic ? count >= wanted : count == wanted;
    if (fits) return;
    std::string expected = (signature.variadic ? "at least " : "") + std::to_string(wanted);
    throw Error(ErrorKind::InvalidArity, std::string(function) + "() takes " + expected + " argument(s), got " +
                                             std::to_string(count));
}

void checkTypes(std::string_view function, const Signature& signature, std::span<const Argument> arguments) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        // Arguments past the list reuse the last parameter's set, which is how a variadic tail is
        // typed: with {kString, kNumber}, argument 4 is checked against kNumber. Parameters must
        // be non-empty whenever there are arguments.
        TypeSet set = signature.parameters[std::min(i, signature.parameters.size() - 1)];
        if (accepts(set, arguments[i])) continue;
        throw Error(ErrorKind::InvalidType, std::string(function) + "() argument " + std::to_string(i + 1) +
                                                " must be " + describeSet(set) + ", got " +
                                                describeArgument(arguments[i]));
    }
}

}  // namespace lumo::jmespath::detail
