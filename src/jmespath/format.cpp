/*
 * Writes values as compact JSON and as the text a process stores. appendValue dispatches on the
 * type and recurses through appendArray and appendObject with a depth counter that throws past
 * kMaxWriteDepth. Object members are sorted by name first, so objects with equal members always
 * give the same text. formatResult handles scalars itself and hands arrays, objects and null to
 * toCompactJson.
 */
#include "jmespath/format.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_writer.hpp"
#include "jmespath/error.hpp"

namespace lumo::jmespath {

namespace {

// Writing recurses along the value; values read by this library are limited to
// kMaxValueDepth, evaluation adds at most kMaxExpressionDepth levels. The guard is for
// values a caller built.
constexpr int kMaxWriteDepth = 4 * kMaxValueDepth;

// Declared ahead because appendArray and appendObject call it and it calls them.
void appendValue(std::string& out, const Json& v, int depth);

// Arithmetic can overflow to infinity (sum of huge numbers), which JSON cannot write.
double finite(double d) {
    if (!std::isfinite(d)) throw Error(ErrorKind::InvalidValue, "number is out of range");
    return d;
}

void appendArray(std::string& out, const Json& array, int depth) {
    out.push_back('[');
    bool first = true;
    for (const Json& element : array) {
        if (!first) out.push_back(',');
        appendValue(out, element, depth + 1);
        first = false;
    }
    out.push_back(']');
}

void appendObject(std::string& out, const Json& object, int depth) {
    using Member = std::pair<const std::string*, const Json*>;
    std::vector<Member> members;
    members.reserve(object.size());
    // Pointers into the object avoid copying members. The sort compares std::string names byte by
    // byte, so "B" comes before "a".
    for (const auto& [name, value] : object.items()) members.emplace_back(&name, &value);
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return *a.first < *b.first; });
    out.push_back('{');
    bool first = true;
    for (const auto& [name, value] : members) {
        if (!first) out.push_back(',');
        core::appendJsonString(out, *name);
        out.push_back(':');
        appendValue(out, *value, depth + 1);
        first = false;
    }
    out.push_back('}');
}

void appendValue(std::string& out, const Json& v, int depth) {
    // Depth starts at 0 for the top value and grows by one per array or object level.
    if (depth > kMaxWriteDepth) throw Error(ErrorKind::InvalidValue, "value nests too deeply to write");
    switch (v.type()) {
        case Json::value_t::array: appendArray(out, v, depth); break;
        case Json::value_t::object: appendObject(out, v, depth); break;
        case Json::value_t::string: core::appendJsonString(out, v.get_ref<const std::string&>()); break;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); break;
        case Json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); break;
        // Only doubles can be non-finite; integers go straight through to_string.
        case Json::value_t::number_float: out += core::formatJsonNumber(finite(v.get<double>())); break;
        default: out += "null"; break;
    }
}

std::string twoDecimals(double d) {
    char buf[400];  // the largest double has 309 integer digits
    // Fixed notation with precision 2: 7 gives "7.00" and -0.5 gives "-0.50"; infinity throws in
    // finite first.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, finite(d), std::chars_format::fixed, 2);
    if (ec != std::errc()) throw Error(ErrorKind::InvalidValue, "number cannot be formatted");
    return std::string(buf, end);
}

}  // namespace

std::string toCompactJson(const Json& value) {
    std::string out;
    appendValue(out, value, 0);
    return out;
}

std::string formatResult(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string: return value.get<std::string>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        // All three number kinds are read as double and formatted alike, so 7 and 7.0 both give
        // "7.00".
        case Json::value_t::number_float: return twoDecimals(value.get<double>());
        case Json::value_t::boolean: return value.get<bool>() ? "true" : "false";
        default: return toCompactJson(value);
    }
}

}  // namespace lumo::jmespath
