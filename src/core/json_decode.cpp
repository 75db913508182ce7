/*
 * Decodes nlohmann JSON into variables the caller owns. Each Field pairs a name with an assign
 * callback that checks the JSON kind and writes through a captured reference. decodeObject matches
 * an object's keys to fields and calls each callback with a dotted path, used in error messages.
 * Kind mismatches throw core::Error as "json: cannot unmarshal …", while null values and unmatched
 * keys leave targets untouched. Since fields capture references, the variables must outlive every
 * decodeObject call that uses them.
 */
#include "core/json_decode.hpp"

#include <cctype>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace lumo::core::json {

// Floats carry their text: 1.5 gives "number 1.5". Integer kinds give plain "number".
std::string kindName(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "bool";
        case Json::value_t::string: return "string";
        case Json::value_t::array: return "array";
        case Json::value_t::object: return "object";
        case Json::value_t::number_float: return "number " + v.dump();
        default: return "number";
    }
}

// Always throws, so the callbacks rely on it never returning.
void typeError(const Json& v, const std::string& field, const std::string& want) {
    throw Error("json: cannot unmarshal " + kindName(v) + " into field " + field + " of type " + want);
}

namespace {

// Byte-wise comparison through std::tolower, so both texts must have the same length.
bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

void decodeObject(const Json& v, const std::string& path, const std::vector<Field>& fields, const std::string& type) {
    // A null object leaves every field untouched.
    if (v.is_null()) return;
    // At the top level the path is reported as "(root)".
    if (!v.is_object()) typeError(v, path.empty() ? "(root)" : path, type);
    for (const auto& [key, value] : v.items()) {
        // An exact name wins over a case-insensitive one.
        const Field* target = nullptr;
        // When several fields share a name, the first one listed wins.
        for (const auto& f : fields) {
            if (key == f.name) {
                target = &f;
                break;
            }
        }
        if (target == nullptr) {
            for (const auto& f : fields) {
                if (equalFold(key, f.name)) {
                    target = &f;
                    break;
                }
            }
        }
        // An explicit null keeps the target's prior value, as an unknown key does.
        if (target == nullptr || value.is_null()) continue;
        // Nested paths join with '.': path "config" and field "name" give "config.name".
        target->assign(value, path.empty() ? target->name : path + "." + target->name);
    }
}

Field stringField(const char* name, std::string& out) {
    return {name, [&out](const Json& v, const std::string& p) {
                if (!v.is_string()) typeError(v, p, "string");
                out = v.get<std::string>();
            }};
}

Field intField(const char* name, int64_t& out) {
    return {name, [&out](const Json& v, const std::string& p) {
                // Rejects floats, even 1.0, and unsigned values above the int64 maximum, such as
                // 9223372036854775808.
                if (!v.is_number_integer() ||
                    (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))) {
                    typeError(v, p, "int");
                }
                out = v.get<int64_t>();
            }};
}

Field boolField(const char* name, bool& out) {
    return {name, [&out](const Json& v, const std::string& p) {
                if (!v.is_boolean()) typeError(v, p, "bool");
                out = v.get<bool>();
            }};
}

Field stringListField(const char* name, std::vector<std::string>& out) {
    return {name, [&out](const Json& v, const std::string& p) {
                if (!v.is_array()) typeError(v, p, "[]string");
                // Replaces earlier contents. An element error reports the list's path, with no
                // index.
                out.clear();
                for (const auto& e : v) {
                    if (!e.is_string()) typeError(e, p, "string");
                    out.push_back(e.get<std::string>());
                }
            }};
}

// Merges into the existing map without clearing it; a null element becomes the empty text.
Field stringMapField(const char* name, std::map<std::string, std::string>& out) {
    return {name, [&out](const Json& v, const std::string& p) {
                if (!v.is_object()) typeError(v, p, "map[string]string");
                for (const auto& [k, e] : v.items()) {
                    if (e.is_null()) {
                        out[k] = "";
                        continue;
                    }
                    if (!e.is_string()) typeError(e, p, "string");
                    out[k] = e.get<std::string>();
                }
            }};
}

// Stores the value re-serialised by dump, of any kind. A null value never arrives here, because
// decodeObject skips it.
Field rawField(const char* name, std::string& outJsonText) {
    return {name, [&outJsonText](const Json& v, const std::string&) { outJsonText = v.dump(); }};
}

}  // namespace lumo::core::json
