/*
 * Implements the JMESPath built-in functions and the table they are looked up in. resolveFunction
 * finds a spec by name and checks its argument count while parsing. callFunction checks the
 * argument types against the signature and then runs the body, so the bodies read arguments
 * through number, text and json without testing their types. Bodies build new results with
 * Value::own, or hand back an argument or an element of it through part. Expression arguments are
 * run per element through evaluate.
 */
#include "jmespath/functions.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "jmespath/error.hpp"
#include "jmespath/format.hpp"
#include "jmespath/interpreter.hpp"
#include "jmespath/value_ops.hpp"

namespace lumo::jmespath::detail {

namespace {

using Args = std::span<const Argument>;

// ---- helpers -------------------------------------------------------------------

double number(const Argument& a) { return a.value->get<double>(); }
const std::string& text(const Argument& a) { return a.value->get_ref<const std::string&>(); }
const Json& json(const Argument& a) { return *a.value; }

// Arithmetic on huge numbers can overflow, and JSON has no infinity to hold it.
Value numberValue(double d) {
    if (!std::isfinite(d)) throw Error(ErrorKind::InvalidValue, "number is out of range");
    return Value::own(Json(d));
}

// Continuation bytes have the pattern 10xxxxxx; every other byte starts a code point.
bool isUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counting the bytes that start a code point gives the character count: "héllo" is 6 bytes but 5
// characters.
size_t codePointCount(const std::string& s) {
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return !isUtf8Continuation(c); }));
}

// Reverses the characters (not the bytes) of a UTF-8 string.
std::string reverseCodePoints(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    size_t end = s.size();
    while (end > 0) {
        // Steps back over continuation bytes to the lead byte, then copies the whole character, so
        // "aé" gives "éa" with é's two bytes kept in order.
        size_t start = end - 1;
        while (start > 0 && isUtf8Continuation(s[start])) --start;
        out.append(s, start, end - start);
        end = start;
    }
    return out;
}

// Text that reads as a JSON number ("-1", "2.5", "1e21"); other spellings such as
// " 1", "+1", ".5" or "0x10" are not numbers.
bool looksLikeJsonNumber(std::string_view s) {
    size_t i = 0;
    auto digits = [&] {
        size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i > start;
    };
    // For "-1.5e+3", the sign, "1", the dot with "5", then e, the sign and "3" are consumed and i
    // reaches the end, so it passes. "1." fails at its empty fraction.
    if (i < s.size() && s[i] == '-') ++i;
    if (!digits()) return false;
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == s.size();
}

Value parseNumber(const std::string& s) {
    // from_chars also accepts spellings such as "inf" and "nan" that JSON rejects, so the shape
    // check runs first. A value too large for a double makes from_chars report an error, which
    // gives null.
    if (!looksLikeJsonNumber(s)) return Value();
    double d = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec != std::errc() || end != s.data() + s.size()) return Value();
    return numberValue(d);
}

// The results of `expression` on each element of `array`; all numbers or all
// strings, because they are compared with each other.
std::vector<Value> keysFor(std::string_view function, const Value& array, const Node& expression) {
    std::vector<Value> keys;
    keys.reserve(array->size());
    for (const Json& element : *array) {
        Value key = evaluate(expression, array.part(element));
        bool sortable = key->is_number() || key->is_string();
        // The first key fixes the kind. A later key of the other kind, or a key that is neither
        // number nor string, throws invalid-type; [{"a":1},{"a":"x"}] with expression a throws at
        // the second key.
        if (!sortable || (!keys.empty() && keys.front()->is_number() != key->is_number())) {
            throw Error(ErrorKind::InvalidType, std::string(function) +
                                                    "() expression must give all numbers or all strings, got " +
                                                    std::string(typeName(*key)));
        }
        keys.push_back(std::move(key));
    }
    return keys;
}

// The element whose key is extreme (the first one among equals); null for [].
Value extremeBy(std::string_view function, Args a, bool wantMax) {
    const Value& array = a[0].value;
    std::vector<Value> keys = keysFor(function, array, *a[1].expression);
    if (keys.empty()) return Value();
    size_t best = 0;
    for (size_t i = 1; i < keys.size(); ++i) {
        // sortsBefore is strict, so an equal later key never replaces the best; for keys 3, 5, 5,
        // max_by picks index 1.
        bool better = wantMax ? sortsBefore(*keys[best], *keys[i]) : sortsBefore(*keys[i], *keys[best]);
        if (better) best = i;
    }
    return array.part((*array)[best]);
}

Value extreme(Args a, bool wantMax) {
    const Value& array = a[0].value;
    if (array->empty()) return Value();
    // max_element and min_element also return the first of several equal extremes.
    auto less = [](const Json& x, const Json& y) { return sortsBefore(x, y); };
    auto it = wantMax ? std::max_element(array->begin(), array->end(), less)
                      : std::min_element(array->begin(), array->end(), less);
    return array.part(*it);
}

// ---- the functions ---------------------------------------------------------------

Value fnAbs(Args a) { return numberValue(std::fabs(number(a[0]))); }
Value fnCeil(Args a) { return numberValue(std::ceil(number(a[0]))); }
Value fnFloor(Args a) { return numberValue(std::floor(number(a[0]))); }

Value fnSum(Args a) {
    double total = 0;
    for (const Json& e : json(a[0])) total += e.get<double>();
    return numberValue(total);
}

Value fnAvg(Args a) {
    // An empty array gives null instead of dividing by zero; [2, 4] gives 6 / 2 = 3.
    if (json(a[0]).empty()) return Value();
    double total = fnSum(a)->get<double>();
    return numberValue(total / static_cast<double>(json(a[0]).size()));
}

Value fnContains(Args a) {
    const Json& subject = json(a[0]);
    const Json& search = json(a[1]);
    // A string subject looks for a substring, and only a string search can match. An array subject
    // compares each element with jsonEqual, so contains([1, 2], `2`) is true.
    if (subject.is_string()) {
        return Value::boolean(search.is_string() && text(a[0]).find(search.get_ref<const std::string&>()) != std::string::npos);
    }
    return Value::boolean(std::any_of(subject.begin(), subject.end(), [&](const Json& e) { return jsonEqual(e, search); }));
}

Value fnStartsWith(Args a) { return Value::boolean(text(a[0]).starts_with(text(a[1]))); }
Value fnEndsWith(Args a) { return Value::boolean(text(a[0]).ends_with(text(a[1]))); }

Value fnJoin(Args a) {
    std::string out;
    bool first = true;
    for (const Json& e : json(a[1])) {
        // The separator goes before every element but the first: ", " with ["a","b","c"] gives "a,
        // b, c", and an empty array gives "".
        if (!first) out += text(a[0]);
        out += e.get_ref<const std::string&>();
        first = false;
    }
    return Value::own(Json(std::move(out)));
}

Value fnKeys(Args a) {
    Json out = Json::array();
    for (const auto& member : json(a[0]).items()) out.push_back(member.key());
    return Value::own(std::move(out));
}

Value fnValues(Args a) {
    Json out = Json::array();
    for (const Json& member : json(a[0])) out.push_back(member);
    return Value::own(std::move(out));
}

Value fnLength(Args a) {
    const Json& v = json(a[0]);
    size_t n = v.is_string() ? codePointCount(text(a[0])) : v.size();
    return numberValue(static_cast<double>(n));
}

Value fnMap(Args a) {
    Json out = Json::array();
    const Value& array = a[1].value;
    // Each result is appended even when null, so the output always has the input's length.
    for (const Json& element : *array) out.push_back(std::move(evaluate(*a[0].expression, array.part(element))).release());
    return Value::own(std::move(out));
}

Value fnMax(Args a) { return extreme(a, true); }
Value fnMin(Args a) { return extreme(a, false); }
Value fnMaxBy(Args a) { return extremeBy("max_by", a, true); }
Value fnMinBy(Args a) { return extremeBy("min_by", a, false); }

Value fnMerge(Args a) {
    Json out = Json::object();
    for (const Argument& object : a) {
        // A later object overwrites an earlier member of the same name: {"a":1} then {"a":2} gives
        // {"a":2}.
        for (const auto& member : json(object).items()) out[member.key()] = member.value();
    }
    return Value::own(std::move(out));
}

Value fnNotNull(Args a) {
    // Returns the first non-null argument as it is; if every argument is null, the result is null.
    for (const Argument& candidate : a) {
        if (!candidate.value->is_null()) return candidate.value;
    }
    return Value();
}

Value fnReverse(Args a) {
    if (json(a[0]).is_string()) return Value::own(Json(reverseCodePoints(text(a[0]))));
    Json out = json(a[0]);
    std::reverse(out.begin(), out.end());
    return Value::own(std::move(out));
}

Value fnSort(Args a) {
    Json out = json(a[0]);
    std::sort(out.begin(), out.end(), [](const Json& x, const Json& y) { return sortsBefore(x, y); });
    return Value::own(std::move(out));
}

Value fnSortBy(Args a) {
    const Value& array = a[0].value;
    std::vector<Value> keys = keysFor("sort_by", array, *a[1].expression);
    std::vector<size_t> order(keys.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Sorting indices with stable_sort keeps elements with equal keys in their original order; the
    // elements are then copied in that order.
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return sortsBefore(*keys[x], *keys[y]); });
    Json out = Json::array();
    for (size_t i : order) out.push_back((*array)[i]);
    return Value::own(std::move(out));
}

Value fnToArray(Args a) {
    if (json(a[0]).is_array()) return a[0].value;
    return Value::own(Json::array({json(a[0])}));
}

Value fnToString(Args a) {
    if (json(a[0]).is_string()) return a[0].value;
    return Value::own(Json(toCompactJson(json(a[0]))));
}

// Numbers pass through and strings are parsed, giving null when they do not read as a number;
// every other type gives null.
Value fnToNumber(Args a) {
    if (json(a[0]).is_number()) return a[0].value;
    if (json(a[0]).is_string()) return parseNumber(text(a[0]));
    return Value();
}

Value fnType(Args a) { return Value::own(Json(std::string(typeName(json(a[0]))))); }

// ---- the table -------------------------------------------------------------------

using namespace types;

// Each entry pairs a name with its parameter types and its body, and resolveFunction scans the
// entries in order. merge and not_null carry an extra true, and their bodies loop over every
// argument they are given.
const FunctionSpec kFunctions[] = {
    {"abs", {{kNumber}}, fnAbs},
    {"avg", {{kArrayOfNumbers}}, fnAvg},
    {"ceil", {{kNumber}}, fnCeil},
    {"contains", {{kArray | kString, kAny}}, fnContains},
    {"ends_with", {{kString, kString}}, fnEndsWith},
    {"floor", {{kNumber}}, fnFloor},
    {"join", {{kString, kArrayOfStrings}}, fnJoin},
    {"keys", {{kObject}}, fnKeys},
    {"length", {{kString | kArray | kObject}}, fnLength},
    {"map", {{kExpression, kArray}}, fnMap},
    {"max", {{kArrayOfNumbers | kArrayOfStrings}}, fnMax},
    {"max_by", {{kArray, kExpression}}, fnMaxBy},
    {"merge", {{kObject}, true}, fnMerge},
    {"min", {{kArrayOfNumbers | kArrayOfStrings}}, fnMin},
    {"min_by", {{kArray, kExpression}}, fnMinBy},
    {"not_null", {{kAny}, true}, fnNotNull},
    {"reverse", {{kString | kArray}}, fnReverse},
    {"sort", {{kArrayOfNumbers | kArrayOfStrings}}, fnSort},
    {"sort_by", {{kArray, kExpression}}, fnSortBy},
    {"starts_with", {{kString, kString}}, fnStartsWith},
    {"sum", {{kArrayOfNumbers}}, fnSum},
    {"to_array", {{kAny}}, fnToArray},
    {"to_number", {{kAny}}, fnToNumber},
    {"to_string", {{kAny}}, fnToString},
    {"type", {{kAny}}, fnType},
    {"values", {{kObject}}, fnValues},
};

}  // namespace

// The argument count is known at parse time. A known name with the wrong count throws from
// checkArity; a name matching no entry throws unknown-function.
const FunctionSpec& resolveFunction(std::string_view name, size_t argumentCount) {
    for (const FunctionSpec& f : kFunctions) {
        if (f.name != name) continue;
        checkArity(f.name, f.signature, argumentCount);
        return f;
    }
    throw Error(ErrorKind::UnknownFunction, "unknown function " + std::string(name) + "()");
}

// Types are checked on every call because argument values exist only during evaluation.
Value callFunction(const FunctionSpec& function, std::span<const Argument> arguments) {
    checkTypes(function.name, function.signature, arguments);
    return function.body(arguments);
}

}  // namespace lumo::jmespath::detail
