/*
 * Encodes validation failures as a JSON array of objects and builds the error that carries them.
 */
#include "validation/result.hpp"

namespace lumo::validation {

namespace {

void optionalKey(core::JsonWriter& w, const char* key, const std::string& value) {
    // Empty fields are left out, so a page-element failure has only "id" and "title".
    if (!value.empty()) w.key(key).value(value);
}

}  // namespace

void WriteJson(core::JsonWriter& w, const ValidationResult& result) {
    w.beginObject();
    optionalKey(w, "id", result.Name);
    optionalKey(w, "title", result.Message);
    optionalKey(w, "columnID", result.ColumnID);
    optionalKey(w, "recordID", result.RecordID);
    optionalKey(w, "regionID", result.RegionID);
    w.endObject();
}

std::string ToJson(const std::vector<ValidationResult>& results) {
    core::JsonWriter w;
    w.beginArray();
    for (const auto& r : results) WriteJson(w, r);
    w.endArray();
    return w.take();
}

// The base is built first, so the list is encoded from `results` before the member takes it by
// move.
ValidationErrors::ValidationErrors(std::vector<ValidationResult> results)
    : core::Error(ToJson(results)), results_(std::move(results)) {}

}  // namespace lumo::validation
