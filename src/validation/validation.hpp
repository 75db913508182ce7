#pragma once
// The checks a page submission must pass before any process runs: the request must be
// allowed, required items must have values, and the page's validations must pass.
// Every failure becomes a ValidationResult; when there is any, the submission is
// refused with all of them (ValidationErrors).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "condition/condition.hpp"
#include "core/error.hpp"
#include "request/request_context.hpp"
#include "validation/result.hpp"
#include "validator/validator.hpp"

namespace lumo::validation {

using request::RequestContext;

// One validation of a page, as stored.
struct PageValidation {
    std::string id{};
    validator::Validator validator{};
    condition::Condition condition{};
    // The element the message is attached to: associated_column, else the name of the
    // item associated_item names.
    std::optional<std::string> element{};
    std::optional<int64_t> sourceID{};
    std::optional<std::string> regionID{};  // set for validations of a grid region
    std::optional<std::string> cScope{};    // grid validations: "ONCE" or "EACH_ROW"
    std::optional<int64_t> authID{};
    bool alwaysExec = false;
};

// A validation bound to an interactive grid, handed to the grid to be run on its rows.
struct GridValidation {
    std::string id{};
    std::string regionID{};
    std::optional<std::string> column{};  // the grid column the message is attached to
    validator::Validator validator{};
    condition::Condition condition{};
    std::optional<std::string> conditionScope{};
    std::optional<int64_t> authID{};
};

// The grid's row validation: checks the validation's scheme, runs the validator on
// each inserted or updated row of the grid's working data, and answers one failure per
// failing row (title, columnID, recordID, regionID). The grid region implements it;
// the handlers pass it in.
class GridRowValidation {
public:
    virtual ~GridRowValidation() = default;
    virtual std::vector<ValidationResult> ValidateRows(RequestContext& ctx, const GridValidation& validation) = 0;
};

// A submission's REQUEST names a button the user may not use.
class RequestRefusedError : public core::Error {
public:
    using core::Error::Error;
    LUMO_ERROR_CLONE(RequestRefusedError)
};

// Refuses a submission whose REQUEST is the request name of buttons of the page that
// the user may not use, before anything else of the submission runs: hiding a button
// is not enough, because the browser may send any request name. Some button of that
// name that the user may use lets the request through. The refusal is
// RequestRefusedError with the scheme's message.
void CheckRequestAuthorization(RequestContext& ctx, const std::string& pageId);

// Whether the request skips the page's validations: a SUBMIT or DYNAMIC button of the
// page with that request name and skip_validations set, or an item of the page of
// that name whose js_settings say skip_validations. No request: false.
bool checkSkipValidation(RequestContext& ctx, const std::string& pageId, const std::optional<std::string>& request);

// The required items of the page that have no value. The items are read and filtered
// (scheme, display condition, label) with the session as stored, so that values
// submitted with this request cannot change which items are required; the values
// tested are the current ones.
std::vector<ValidationResult> validateRequiredItems(RequestContext& ctx, const std::string& pageId);

// The validations of the page for `request` (those without a request name, and with a
// request also those of that name), in sequence order.
std::vector<PageValidation> readPageValidations(RequestContext& ctx, const std::string& pageId,
                                                const std::optional<std::string>& request);

// Validates the submission of the page against the session values. Missing required
// items are reported alone, before any validation runs. A request that skips
// validations runs only those marked always_execute.
//
// Throws ValidationErrors with every failure, and any other error (repository, data
// source, executor, scheme, pattern) unchanged. Validations of a grid region are run by
// `grids`; without one, such a validation is an error.
void ValidatePage(RequestContext& ctx, const std::string& pageId, GridRowValidation* grids = nullptr);

// Runs the validations of one grid region (the grid's save action). Throws as
// ValidatePage; a region that has validations needs `grids`.
void ValidateGrid(RequestContext& ctx, const std::string& regionId, GridRowValidation* grids);

}  // namespace lumo::validation
