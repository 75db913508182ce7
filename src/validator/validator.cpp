#include "validator/validator.hpp"

#include <re2/re2.h>

#include <array>

#include "condition/condition.hpp"
#include "core/error.hpp"
#include "init/ds/tx.hpp"
#include "subs/placeholders.hpp"
#include "validator/dialect_repository.hpp"

namespace lumo::validator {

namespace {

// The validation types that test the request or an item value exactly as the condition
// types of the same names. The other condition types (ALWAYS, NEVER, USER_IS_…) are no
// validation types and, like any unknown type, pass.
constexpr std::array<std::string_view, 17> kConditionLike{
    "REQUEST_EQUALS",       "REQUEST_NOT_EQUALS", "REQUEST_IN",           "REQUEST_NOT_IN",
    "ITEM_EQUALS",          "ITEM_NOT_EQUALS",    "ITEM_IN_LIST",         "ITEM_NOT_IN_LIST",
    "ITEM_IS_NULL",         "ITEM_IS_NOT_NULL",   "ITEM_IS_ZERO",         "ITEM_IS_NOT_ZERO",
    "ITEM_IS_NULL_OR_ZERO", "ITEM_NOT_NULL_OR_ZERO", "ITEM_IS_NUMERIC",   "ITEM_IS_NOT_NUMERIC",
    "ITEM_IS_ALPHANUMERIC",
};

bool isConditionLike(std::string_view type) {
    for (auto t : kConditionLike) {
        if (t == type) return true;
    }
    return false;
}

init::ds::Tx& requireTx(init::ds::Tx* tx, const std::string& type) {
    if (tx == nullptr) throw core::Error("validation " + type + " needs a data-source transaction");
    return *tx;
}

std::string_view valueOf(const utils::TextMap& values, const std::optional<std::string>& name) {
    if (!name) return {};
    auto it = values.find(std::string_view(*name));
    return it == values.end() ? std::string_view() : std::string_view(it->second);
}

// The item's value contains a match of the pattern anywhere: the pattern is not
// anchored, a developer anchors it with ^ and $ when the whole value must match.
bool matchesPattern(std::string_view value, const std::optional<std::string>& pattern) {
    RE2::Options options;
    options.set_log_errors(false);
    const RE2 re(pattern.value_or(""), options);
    if (!re.ok()) throw core::Error("invalid regular expression \"" + pattern.value_or("") + "\": " + re.error());
    return RE2::PartialMatch(value, re);
}

}  // namespace

bool needsDataSource(std::string_view type) {
    return type == "EXISTS" || type == "NOT_EXISTS" || type == "SQL_EXPRESSION" || type == "FUNC_BLOCK_BOOL" ||
           type == "PLSQL_EXPRESSION" || type == "FUNC_BODY_RETURNING_ERR_TEXT";
}

Outcome Validator::Validate(const utils::TextMap& values, init::ds::Tx* tx) const {
    std::string message = ErrorMessage.value_or("");
    bool valid = true;
    const std::string type = Type.value_or("");
    const bool named = NamedBinds.value_or(false);

    if (type == "EXISTS" || type == "NOT_EXISTS") {
        const bool found = makeRepository(requireTx(tx, type))->exists(First, FirstInput, values, named);
        valid = type == "EXISTS" ? found : !found;
    } else if (type == "SQL_EXPRESSION") {
        valid = makeRepository(requireTx(tx, type))->expression(First, FirstInput, values, named);
    } else if (type == "FUNC_BLOCK_BOOL" || type == "PLSQL_EXPRESSION") {
        // An expression becomes the body of a function returning it.
        std::string code = type == "PLSQL_EXPRESSION" ? "return " + First.value_or("") + ";" : First.value_or("");
        auto executor = requireTx(tx, type).GetExecutor(
            {.Type = type, .Code = std::move(code), .Input = FirstInput, .Named = named});
        valid = executor->ExecuteBool(values);
    } else if (type == "FUNC_BODY_RETURNING_ERR_TEXT") {
        const auto text =
            makeRepository(requireTx(tx, type))->getFuncText(First.value_or(""), FirstInput, values, named);
        if (text) {
            valid = false;
            message = *text;
        }
    } else if (type == "REGULAR_EXPRESSION") {
        valid = matchesPattern(valueOf(values, First), Second);
    } else if (isConditionLike(type)) {
        valid = condition::Condition{.Type = type, .First = First, .Second = Second}.Check(values, nullptr);
    }

    return {subs::replaceSubstitution(message, subs::columnsByName(values)), valid};
}

}  // namespace lumo::validator
