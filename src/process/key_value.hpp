#pragma once
// The entries of the JSON lists that configure a REST call: query parameters, form
// fields, headers and the arguments of the response statement.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/text_map.hpp"

namespace lumo::process {

struct KeyValueType {
    std::string key;
    std::string type;   // "ITEM": `value` names a session value; otherwise the text itself
    std::string value;

    friend bool operator==(const KeyValueType&, const KeyValueType&) = default;
};

// Decodes a stored list: a JSON array of objects whose members key, type and value are
// matched without regard to letter case; a missing member is empty, a JSON null (or a
// NULL column) is an empty list. Throws core::Error naming `what` on anything else.
std::vector<KeyValueType> decodeKeyValues(const std::optional<std::string>& json, std::string_view what);

// The value an entry stands for: the session value named by `value` for "ITEM", the
// text `value` for any other type.
std::string entryValue(const KeyValueType& kv, const utils::TextMap& values);

}  // namespace lumo::process
