#pragma once
// Reading JSON objects into records, field by field, the way our configuration files
// are read: keys match field names exactly or, failing that, without regard to case;
// unknown keys are ignored; null leaves a field as it is; a value of the wrong type is
// an error naming the field ("json: cannot unmarshal string into field port of type int").

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace lumo::core::json {

using Json = nlohmann::json;

// One field of a record: its name and how a JSON value is stored into it.
struct Field {
    const char* name;
    std::function<void(const Json&, const std::string& path)> assign;
};

// Decodes the object `v` into `fields`; `type` names the record in errors.
void decodeObject(const Json& v, const std::string& path, const std::vector<Field>& fields, const std::string& type);
[[noreturn]] void typeError(const Json& v, const std::string& field, const std::string& want);
// The JSON kind in error texts ("string", "number", "bool", "object", ...).
std::string kindName(const Json& v);

Field stringField(const char* name, std::string& out);
Field intField(const char* name, int64_t& out);
Field boolField(const char* name, bool& out);
Field stringListField(const char* name, std::vector<std::string>& out);
Field stringMapField(const char* name, std::map<std::string, std::string>& out);
// A field that keeps the JSON value as it is (an object handed on to another reader).
Field rawField(const char* name, std::string& outJsonText);

}  // namespace lumo::core::json
