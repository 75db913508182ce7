/*
 * Runs a page's validations for the current request. CheckRequestAuthorization refuses a request
 * whose buttons all deny it. ValidatePage first checks required items, then reads the page's
 * validations and runs each one, itself against the session values or through the grid runner for
 * region-bound ones; ValidateGrid runs only one region's validations. Failures are gathered and
 * thrown at the end as one ValidationErrors, so the caller sees all failures of a run together.
 */
#include "validation/validation.hpp"

#include "authriz/is_authorized.hpp"
#include "init/ds/tx.hpp"
#include "item/item.hpp"
#include "rowread/rowread.hpp"
#include "session/session.hpp"

namespace lumo::validation {

namespace {

// The buttons of a page with their request names and schemes.
constexpr const char* kRequestButtons =
    "select b.id::text, b.id_auth from button.v_page_buttons b where b.id_page = $1::uuid and b.static_id = $2 "
    "order by b.sequence nulls last, b.id";

// True when a SUBMIT or DYNAMIC button with the request's static ID skips validations, or when a
// page item of that name has skip_validations set to true in its settings.
constexpr const char* kSkipValidation =
    "select exists(select 1 from button.v_page_buttons b where b.id_page = $1::uuid and b.static_id = $2 "
    "and b.button_action in ('SUBMIT', 'DYNAMIC') and b.skip_validations) "
    "or exists(select 1 from item.t_page_items i where i.id_page = $1::uuid and i.name = $2 "
    "and i.js_settings -> 'skip_validations' = 'true'::jsonb)";

// The element is the associated column, else the name of the associated item.
constexpr const char* kValidationColumns =
    "select v.id::text, v.validation_type, v.validation_first, v.validation_first_input, v.validation_second, "
    "v.validation_second_input, v.error_message, "
    "coalesce(v.associated_column, (select i.name from item.t_page_items i where i.id::text = v.associated_item)), "
    "v.condition_type, v.condition_first, v.condition_first_input, v.condition_second, v.condition_second_input, "
    "v.id_source, v.id_region::text, v.condition_scope, v.id_auth, v.always_execute, v.named_binds "
    "from page.t_page_validations v ";

constexpr std::string_view kRequiredMessage = " - заполните поле";

// Indexes follow the select list of kValidationColumns: 1 to 6 fill the validator, 7 the element,
// the condition is read from 8 on, and 13 to 18 give source, region, scope, scheme, always-run
// flag and named binds; a column added to that list shifts every index after it.
PageValidation readValidation(const init::db::pg::Result& r, int i) {
    PageValidation v;
    v.id = rowread::textOrEmpty(r, i, 0);
    // Read first because both the validator and the condition take it.
    const auto named = rowread::boolean(r, i, 18);
    v.validator = validator::Validator{.Type = rowread::text(r, i, 1),
                                       .First = rowread::text(r, i, 2),
                                       .FirstInput = rowread::textArray(r, i, 3),
                                       .Second = rowread::text(r, i, 4),
                                       .SecondInput = rowread::textArray(r, i, 5),
                                       .ErrorMessage = rowread::text(r, i, 6),
                                       .NamedBinds = named};
    v.element = rowread::text(r, i, 7);
    v.condition = rowread::conditionAt(r, i, 8, named);
    v.sourceID = rowread::int64(r, i, 13);
    v.regionID = rowread::text(r, i, 14);
    v.cScope = rowread::text(r, i, 15);
    v.authID = rowread::int64(r, i, 16);
    v.alwaysExec = rowread::boolean(r, i, 17).value_or(false);
    return v;
}

std::vector<PageValidation> readValidations(RequestContext& ctx, const std::string& where,
                                            const init::db::pg::Params& params) {
    // The given filter is joined to the shared select list; ordering by ID after sequence keeps
    // validations with equal sequence in a fixed order.
    auto r = ctx.repo().exec(std::string(kValidationColumns) + where + " order by v.validation_sequence, v.id",
                             params);
    std::vector<PageValidation> out;
    out.reserve(static_cast<size_t>(r.rows()));
    for (int i = 0; i < r.rows(); ++i) out.push_back(readValidation(r, i));
    return out;
}

std::optional<std::string> requestOf(RequestContext& ctx) {
    std::string request = ctx.session().Get("REQUEST");
    // An empty REQUEST item counts as no request at all.
    if (request.empty()) return std::nullopt;
    return request;
}

// The grid runs a validation bound to one of its regions on its rows.
std::vector<ValidationResult> validateGridRows(RequestContext& ctx, const PageValidation& v,
                                               GridRowValidation* grids) {
    // A region-bound validation without a grid runner fails the whole request instead of being
    // skipped.
    if (grids == nullptr) {
        throw core::Error("Validation " + v.id + " of grid region " + v.regionID.value_or("") +
                          " cannot run: grid rows cannot be validated in this request");
    }
    return grids->ValidateRows(ctx, GridValidation{.id = v.id,
                                                   .regionID = v.regionID.value_or(""),
                                                   .column = v.element,
                                                   .validator = v.validator,
                                                   .condition = v.condition,
                                                   .conditionScope = v.cScope,
                                                   .authID = v.authID});
}

// Puts the stored session in place of the request's for the life of the object.
class StoredSession {
public:
    // The request's session is moved out before the stored one is put in; the destructor moves it
    // back, also when the reading in between throws. Copies are deleted because each copy would
    // restore the session once.
    StoredSession(RequestContext& ctx, session::Session stored) : ctx_(ctx), current_(std::move(ctx.session())) {
        ctx_.setSession(std::move(stored));
    }
    ~StoredSession() { ctx_.setSession(std::move(current_)); }
    StoredSession(const StoredSession&) = delete;
    StoredSession& operator=(const StoredSession&) = delete;

private:
    RequestContext& ctx_;
    session::Session current_;
};

bool isMissing(const item::Item& item, const std::string& value) {
    if (value.empty()) return true;
    // A SELECT that offers a "nothing chosen" entry submits its value when nothing is chosen.
    const auto options = item::ParseSelectOpt(item);
    // An empty nullValue never matches, and the entry counts only when the SELECT shows it.
    return options && options->showNullValue && !options->nullValue.empty() && value == options->nullValue;
}

}  // namespace

void CheckRequestAuthorization(RequestContext& ctx, const std::string& pageId) {
    // Without a request there is no button to check, and the request is allowed.
    const auto request = requestOf(ctx);
    if (!request) return;
    auto r = ctx.repo().exec(kRequestButtons, {pageId, *request});
    std::optional<std::string> refusal;
    for (int i = 0; i < r.rows(); ++i) {
        const auto id = rowread::textOrEmpty(r, i, 0);
        const auto result = authriz::IsAuthorized(ctx, rowread::int64(r, i, 1), authriz::Component{"BUTTON", id});
        // One authorizing button is enough; otherwise the first refusal's message is kept, even
        // when it is empty.
        if (result.authorized) return;
        if (!refusal) refusal = result.errorMessage.value_or("");
    }
    // No button of that name on the page leaves the request allowed.
    if (!refusal) return;
    ctx.diag().Error("Request " + *request + " refused by the authorization scheme of its button");
    // An empty refusal message is replaced by a generic one naming the request.
    throw RequestRefusedError(refusal->empty() ? "Request " + *request + " is not authorized" : *refusal);
}

bool checkSkipValidation(RequestContext& ctx, const std::string& pageId, const std::optional<std::string>& request) {
    if (!request) return false;
    auto r = ctx.repo().exec(kSkipValidation, {pageId, *request});
    // A missing row or a NULL reads as not skipping.
    return r.rows() > 0 && rowread::boolean(r, 0, 0).value_or(false);
}

std::vector<ValidationResult> validateRequiredItems(RequestContext& ctx, const std::string& pageId) {
    std::vector<item::Item> items;
    {
        // Page items are read while the session stored under the request's cookie is in place; the
        // values checked below come from the request's own session, restored when this block ends.
        StoredSession stored(ctx, session::GetSession(ctx.session().CookieValue, ctx.repo()));
        items = item::GetPageItems(ctx, pageId);
    }
    const session::Session& current = ctx.session();
    std::vector<ValidationResult> missing;
    for (const item::Item& item : items) {
        if (!item.Required.value_or(false) || item.Type == "HIDDEN") continue;
        const std::string name = item.GetName();
        if (!isMissing(item, current.Get(name))) continue;
        const std::string label = item.Label.value_or("");
        // The message is the label, or the name when the label is empty, followed by
        // kRequiredMessage.
        missing.push_back({.Name = name, .Message = (label.empty() ? name : label) + std::string(kRequiredMessage)});
    }
    return missing;
}

std::vector<PageValidation> readPageValidations(RequestContext& ctx, const std::string& pageId,
                                                const std::optional<std::string>& request) {
    // With no request, "request_name = NULL" is never true: only validations for every
    // request are read.
    return readValidations(ctx, "where v.id_page = $1::uuid and (v.request_name = $2 or v.request_name is null)",
                           {pageId, request});
}

void ValidatePage(RequestContext& ctx, const std::string& pageId, GridRowValidation* grids) {
    const auto request = requestOf(ctx);
    // When skipping, required items are not checked and only validations marked always-execute
    // run.
    const bool skip = checkSkipValidation(ctx, pageId, request);
    // `request` is set here, since a skip is only found for a request.
    if (skip) ctx.diag().Info("Request " + *request + " skips validations");
    if (!skip) {
        // The user first sees only the missing values; the validations run once they are given.
        auto missing = validateRequiredItems(ctx, pageId);
        if (!missing.empty()) throw ValidationErrors(std::move(missing));
    }

    std::vector<ValidationResult> results;
    for (const PageValidation& v : readPageValidations(ctx, pageId, request)) {
        if (skip && !v.alwaysExec) continue;
        ctx.checkCancelled();
        // Region-bound validations bypass the authorization and condition checks below; their
        // scheme, condition and scope go to the grid runner instead.
        if (v.regionID) {
            auto failures = validateGridRows(ctx, v, grids);
            results.insert(results.end(), failures.begin(), failures.end());
            continue;
        }
        if (!authriz::IsAuthorized(ctx, v.authID, authriz::Component{"VALIDATION", v.id}).authorized) continue;
        // Without a source the condition and the validator get a null transaction.
        auto tx = v.sourceID ? ctx.GetTx(*v.sourceID) : nullptr;
        const utils::TextMap& values = ctx.session().RawValues();
        if (!v.condition.Check(values, tx.get())) continue;
        auto outcome = v.validator.Validate(values, tx.get());
        ctx.diag().Debug("Validation " + v.id + (outcome.valid ? " passed" : " failed: " + outcome.message));
        // A failure is filed under the associated column or item, or under "" when there is none.
        if (!outcome.valid) results.push_back({.Name = v.element.value_or(""), .Message = std::move(outcome.message)});
    }
    if (!results.empty()) throw ValidationErrors(std::move(results));
}

void ValidateGrid(RequestContext& ctx, const std::string& regionId, GridRowValidation* grids) {
    std::vector<ValidationResult> results;
    // Reads every validation of the region by its ID alone, with no page or request filter, and
    // ignores skip and always-execute settings.
    for (const PageValidation& v : readValidations(ctx, "where v.id_region::text = $1", {regionId})) {
        ctx.checkCancelled();
        auto failures = validateGridRows(ctx, v, grids);
        results.insert(results.end(), failures.begin(), failures.end());
    }
    // As on the page, all failures of the region go out together.
    if (!results.empty()) throw ValidationErrors(std::move(results));
}

}  // namespace lumo::validation
