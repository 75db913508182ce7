/*
 * Decodes the stored key/type/value lists of a REST call and resolves an entry to its text.
 * Decoding is lenient about member case and nulls but strict about shape, so a malformed list
 * fails the call with a message naming the list.
 */
#include "process/key_value.hpp"

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace lumo::process {

namespace {

// ASCII-only case folding: only A to Z are lowered, so other bytes must match exactly.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::vector<KeyValueType> decodeKeyValues(const std::optional<std::string>& text, std::string_view what) {
    std::vector<KeyValueType> out;
    if (!text) return out;
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(*text);
    } catch (const nlohmann::json::exception& e) {
        throw core::Error(std::string(what) + ": " + e.what());
    }
    if (doc.is_null()) return out;
    if (!doc.is_array()) throw core::Error(std::string(what) + ": a list of {key, type, value} was expected");
    for (const auto& entry : doc) {
        KeyValueType kv;
        // A null entry still takes its place in the list, as an all-empty entry.
        if (entry.is_null()) {
            out.push_back(kv);
            continue;
        }
        if (!entry.is_object()) throw core::Error(std::string(what) + ": an entry is not an object");
        for (const auto& [name, v] : entry.items()) {
            std::string* field = sameName(name, "key")     ? &kv.key
                                 : sameName(name, "type")  ? &kv.type
                                 : sameName(name, "value") ? &kv.value
                                                           : nullptr;
            // Unknown members and null values are skipped; when two members differ only in case,
            // the one iterated later overwrites the other.
            if (field == nullptr || v.is_null()) continue;
            if (!v.is_string()) {
                throw core::Error(std::string(what) + ": member \"" + name + "\" is not a text");
            }
            *field = v.get<std::string>();
        }
        out.push_back(std::move(kv));
    }
    return out;
}

std::string entryValue(const KeyValueType& kv, const utils::TextMap& values) {
    // The type is compared exactly, so "item" is taken as literal text; a session value that is
    // not set gives an empty text.
    if (kv.type != "ITEM") return kv.value;
    auto it = values.find(kv.value);
    return it == values.end() ? std::string() : it->second;
}

}  // namespace lumo::process
