/*
 * Applies JMESPath rules to single Json values: truthiness, deep equality, the comparison
 * operators, sort order and type names. Equality recurses through equalAt, arraysEqual and
 * objectsEqual, and each level adds one to depth. A pair nested beyond kMaxCompareDepth therefore
 * throws InvalidValue instead of recursing further.
 */
#include "jmespath/value_ops.hpp"

#include <nlohmann/json.hpp>

#include "jmespath/error.hpp"

namespace lumo::jmespath::detail {

namespace {

// Equality walks both values; nesting is already limited where values are read, this
// guards values built by a caller.
constexpr int kMaxCompareDepth = 4 * kMaxValueDepth;

// Declared first because the array and object helpers and equalAt call each other.
bool equalAt(const Json& a, const Json& b, int depth);

bool arraysEqual(const Json& a, const Json& b, int depth) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!equalAt(a[i], b[i], depth + 1)) return false;
    }
    return true;
}

bool objectsEqual(const Json& a, const Json& b, int depth) {
    // Equal sizes plus an equal value in b for every member of a means both have the same names,
    // whatever their order.
    if (a.size() != b.size()) return false;
    for (const auto& [name, value] : a.items()) {
        auto other = b.find(name);
        if (other == b.end() || !equalAt(value, *other, depth + 1)) return false;
    }
    return true;
}

bool equalAt(const Json& a, const Json& b, int depth) {
    if (depth > kMaxCompareDepth) throw Error(ErrorKind::InvalidValue, "values nest too deeply to compare");
    // Numbers are matched before the type test because integer and floating Json values have
    // different types, so 1 equals 1.0.
    if (a.is_number() && b.is_number()) return a == b;
    if (a.type() != b.type()) return false;
    if (a.is_array()) return arraysEqual(a, b, depth);
    if (a.is_object()) return objectsEqual(a, b, depth);
    return a == b;
}

}  // namespace

bool isTruthy(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return v.get<bool>();
        case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return !v.empty();
        default: return true;
    }
}

bool jsonEqual(const Json& a, const Json& b) { return equalAt(a, b, 0); }

std::optional<bool> compare(const Json& a, const Json& b, Comparator op) {
    switch (op) {
        case Comparator::Eq: return jsonEqual(a, b);
        case Comparator::Ne: return !jsonEqual(a, b);
        default: break;
    }
    // Only == and != take any operands; ordering strings, such as "a" < "b", gives nullopt rather
    // than false.
    if (!a.is_number() || !b.is_number()) return std::nullopt;
    switch (op) {
        case Comparator::Lt: return a < b;
        case Comparator::Le: return a <= b;
        case Comparator::Gt: return a > b;
        default: return a >= b;
    }
}

bool sortsBefore(const Json& a, const Json& b) {
    // b must be a string too, since get_ref on another type throws. Numbers fall to Json's own
    // ordering.
    if (a.is_string()) return a.get_ref<const std::string&>() < b.get_ref<const std::string&>();
    return a < b;
}

std::string_view typeName(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean";
        case Json::value_t::string: return "string";
        case Json::value_t::array: return "array";
        case Json::value_t::object: return "object";
        // A discarded value, nlohmann's marker for a dropped parse result, is reported as null.
        case Json::value_t::discarded: return "null";
        default: return "number";
    }
}

}  // namespace lumo::jmespath::detail
