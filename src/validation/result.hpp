#pragma once
// The failures of a submission's validations and the error that carries them up to the
// handler, which answers them with status 400 and the list as `errors`.

#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json_writer.hpp"

namespace lumo::validation {

// One failure: of a page element, or of a grid cell (region, row and column).
struct ValidationResult {
    std::string Name{};      // "id": the element or item the message belongs to
    std::string Message{};   // "title"
    std::string ColumnID{};  // "columnID": the grid column
    std::string RecordID{};  // "recordID": the grid row
    std::string RegionID{};  // "regionID": the grid region
    bool operator==(const ValidationResult&) const = default;
};

// {"id","title","columnID","recordID","regionID"}, each key left out when empty.
void WriteJson(core::JsonWriter& w, const ValidationResult& result);
// The list as a JSON array.
std::string ToJson(const std::vector<ValidationResult>& results);

// The failures of one validation run, as an error: validation failures end the
// request like any error, but are answered 400 with the list instead of an error
// entry. Handlers find it with core::findCause<ValidationErrors>, and send
// `encoded()` as the envelope's error list unchanged. The error's text is the same
// JSON list, which is what the trace shows.
class ValidationErrors : public core::Error {
public:
    explicit ValidationErrors(std::vector<ValidationResult> results);
    LUMO_ERROR_CLONE(ValidationErrors)

    const std::vector<ValidationResult>& results() const noexcept { return results_; }
    // The list, encoded as the browser gets it.
    const std::string& encoded() const noexcept { return message(); }

private:
    std::vector<ValidationResult> results_;
};

}  // namespace lumo::validation
