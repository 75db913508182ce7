/*
 * Evaluates a component's display condition. Check turns the stored type text into a ConditionType
 * through kTypes, then routes each family of types to its own helper. Constant, request, user and
 * item types are answered from the value map alone; the five data-source types go to SqlRepository
 * or to the transaction's executor. An unset or unrecognised type returns true before anything
 * else is read. A transaction is demanded only when a data-source type actually runs, through
 * requireTx, and each helper throws if it is handed a type outside its family.
 */
#include "condition/condition.hpp"

#include <re2/re2.h>

#include <array>
#include <utility>

#include "condition/dialect_sql.hpp"
#include "core/error.hpp"
#include "init/ds/tx.hpp"

namespace lumo::condition {

namespace {

using enum ConditionType;

// Each enumerator has exactly one entry here. A new type needs both an enumerator and an entry,
// and the declared size must grow with the entry count.
constexpr std::array<std::pair<std::string_view, ConditionType>, 26> kTypes{{
    {"ALWAYS", ALWAYS},
    {"NEVER", NEVER},
    {"EXISTS", EXISTS},
    {"NOT_EXISTS", NOT_EXISTS},
    {"SQL_EXPRESSION", SQL_EXPRESSION},
    {"FUNC_BLOCK_BOOL", FUNC_BLOCK_BOOL},
    {"PLSQL_EXPRESSION", PLSQL_EXPRESSION},
    {"REQUEST_EQUALS", REQUEST_EQUALS},
    {"REQUEST_NOT_EQUALS", REQUEST_NOT_EQUALS},
    {"REQUEST_IN", REQUEST_IN},
    {"REQUEST_NOT_IN", REQUEST_NOT_IN},
    {"ITEM_EQUALS", ITEM_EQUALS},
    {"ITEM_NOT_EQUALS", ITEM_NOT_EQUALS},
    {"ITEM_IN_LIST", ITEM_IN_LIST},
    {"ITEM_NOT_IN_LIST", ITEM_NOT_IN_LIST},
    {"ITEM_IS_NULL", ITEM_IS_NULL},
    {"ITEM_IS_NOT_NULL", ITEM_IS_NOT_NULL},
    {"ITEM_IS_ZERO", ITEM_IS_ZERO},
    {"ITEM_IS_NOT_ZERO", ITEM_IS_NOT_ZERO},
    {"ITEM_IS_NULL_OR_ZERO", ITEM_IS_NULL_OR_ZERO},
    {"ITEM_NOT_NULL_OR_ZERO", ITEM_NOT_NULL_OR_ZERO},
    {"ITEM_IS_NUMERIC", ITEM_IS_NUMERIC},
    {"ITEM_IS_NOT_NUMERIC", ITEM_IS_NOT_NUMERIC},
    {"ITEM_IS_ALPHANUMERIC", ITEM_IS_ALPHANUMERIC},
    {"USER_IS_PUBLIC", USER_IS_PUBLIC},
    {"USER_IS_NOT_PUBLIC", USER_IS_NOT_PUBLIC},
}};

// USER_IS_PUBLIC and USER_IS_NOT_PUBLIC compare APP_USER with this text exactly and
// case-sensitively.
constexpr std::string_view kPublicUser = "nobody";

// An absent name reads as the empty text.
std::string_view valueOf(const utils::TextMap& values, std::string_view name) {
    auto it = values.find(name);
    return it == values.end() ? std::string_view() : std::string_view(it->second);
}

// Splits `list` on ':' and compares each piece exactly. For example, value "B" in "A:B:C" compares
// "A", then "B", and returns true. For the last piece `end` is npos, so substr takes the rest of
// the list.
bool inColonList(std::string_view value, std::string_view list) {
    for (size_t start = 0;;) {
        const size_t end = list.find(':', start);
        if (list.substr(start, end - start) == value) return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

// Digits only once the usual group and decimal separators are dropped, so "1 234,5"
// and "1.5" pass while a sign or an exponent does not.
bool isNumeric(std::string_view value) {
    // Only the three separators are skipped. "-1" fails on '-', and "1e5" fails on 'e'.
    for (char c : value) {
        if (c == ',' || c == ' ' || c == '.') continue;
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Letters of any script and ASCII digits.
bool isAlphanumeric(std::string_view value) {
    // Compiled once, on first use. RE2 reads UTF-8 by default, which lets \p{L} match multi-byte
    // letters; the anchors with FullMatch require every character to match.
    static const RE2 pattern("^[\\p{L}0-9]*$");
    return RE2::FullMatch(value, pattern);
}

// REQUEST_* types: false when the values hold no REQUEST at all.
bool checkRequest(ConditionType type, const utils::TextMap& values, std::string_view first) {
    // Looked up directly rather than through valueOf, so that an absent REQUEST (false) differs
    // from an empty one. The IN forms search First as a substring and do not split it into names:
    // request "SAVE" is found in "SAVE,DELETE" and also in "SAVEALL".
    auto it = values.find(std::string_view("REQUEST"));
    if (it == values.end()) return false;
    const std::string_view request = it->second;
    switch (type) {
        case REQUEST_EQUALS: return request == first;
        case REQUEST_NOT_EQUALS: return request != first;
        case REQUEST_IN: return first.find(request) != std::string_view::npos;
        case REQUEST_NOT_IN: return first.find(request) == std::string_view::npos;
        default: break;
    }
    // Reached only when a caller passes a type outside the four REQUEST_* cases.
    throw core::Error("not a request condition");
}

// ITEM_* types over the value of the item named by First.
bool checkItem(ConditionType type, std::string_view value, std::string_view second) {
    // `value` is the item's text, and an absent item reads as empty. For the list, numeric and
    // alphanumeric types an empty value passes both the positive and the negative form. For
    // example, "" is true for both ITEM_IN_LIST and ITEM_NOT_IN_LIST. All comparisons are exact
    // and case-sensitive.
    switch (type) {
        case ITEM_EQUALS: return value == second;
        case ITEM_NOT_EQUALS: return value != second;
        case ITEM_IN_LIST: return value.empty() || inColonList(value, second);
        case ITEM_NOT_IN_LIST: return value.empty() || !inColonList(value, second);
        case ITEM_IS_NULL: return value.empty();
        case ITEM_IS_NOT_NULL: return !value.empty();
        case ITEM_IS_ZERO: return value == "0";
        case ITEM_IS_NOT_ZERO: return value != "0";
        case ITEM_IS_NULL_OR_ZERO: return value.empty() || value == "0";
        case ITEM_NOT_NULL_OR_ZERO: return !value.empty() && value != "0";
        case ITEM_IS_NUMERIC: return value.empty() || isNumeric(value);
        case ITEM_IS_NOT_NUMERIC: return value.empty() || !isNumeric(value);
        case ITEM_IS_ALPHANUMERIC: return value.empty() || isAlphanumeric(value);
        default: break;
    }
    throw core::Error("not an item condition");
}

// `type` is the stored type text, used only in the error message.
init::ds::Tx& requireTx(init::ds::Tx* tx, const std::string& type) {
    if (tx == nullptr) throw core::Error("condition " + type + " needs a data-source transaction");
    return *tx;
}

}  // namespace

// Linear scan over the 26 entries, stopping at the first exact match.
std::optional<ConditionType> conditionType(std::string_view text) {
    for (const auto& [name, type] : kTypes) {
        if (name == text) return type;
    }
    return std::nullopt;
}

// Must agree with the cases in Check that call requireTx: the same five types.
bool needsDataSource(ConditionType type) {
    switch (type) {
        case EXISTS:
        case NOT_EXISTS:
        case SQL_EXPRESSION:
        case FUNC_BLOCK_BOOL:
        case PLSQL_EXPRESSION: return true;
        default: return false;
    }
}

bool Condition::Check(const utils::TextMap& values, init::ds::Tx* tx) const {
    if (!Type) return true;
    const std::optional<ConditionType> type = conditionType(*Type);
    if (!type) return true;
    // An absent First reads as empty text.
    const std::string_view first = First ? std::string_view(*First) : std::string_view();
    // An absent named_binds means positional binding, unless the dialect forces names
    // (DialectSql::alwaysNamed).
    const bool named = NamedBinds.value_or(false);

    switch (*type) {
        case ALWAYS: return true;
        case NEVER: return false;
        // A fresh SqlRepository is built for each check; its constructor throws for an unsupported
        // dialect. First stays optional here, so a missing SQL text raises kMissingExpression
        // inside SqlRepository::run.
        case EXISTS: return SqlRepository(requireTx(tx, *Type)).exists(First, FirstInput, values, named);
        case NOT_EXISTS: return !SqlRepository(requireTx(tx, *Type)).exists(First, FirstInput, values, named);
        case SQL_EXPRESSION: return SqlRepository(requireTx(tx, *Type)).expression(First, FirstInput, values, named);
        case FUNC_BLOCK_BOOL:
        case PLSQL_EXPRESSION: {
            // An expression becomes the body of a function returning it (an Oracle form).
            std::string code = *type == PLSQL_EXPRESSION ? "return " + std::string(first) + ";" : std::string(first);
            // The executor receives the stored type text, the code, the bind names from FirstInput
            // and the named flag; ExecuteBool takes the bind values from `values`.
            auto executor = requireTx(tx, *Type).GetExecutor(
                {.Type = *Type, .Code = std::move(code), .Input = FirstInput, .Named = named});
            return executor->ExecuteBool(values);
        }
        case REQUEST_EQUALS:
        case REQUEST_NOT_EQUALS:
        case REQUEST_IN:
        case REQUEST_NOT_IN: return checkRequest(*type, values, first);
        // An absent APP_USER reads as empty, so such a session counts as not public.
        case USER_IS_PUBLIC: return valueOf(values, "APP_USER") == kPublicUser;
        case USER_IS_NOT_PUBLIC: return valueOf(values, "APP_USER") != kPublicUser;
        default: break;
    }
    // Only the ITEM_* types reach this line: every other type returned inside the switch. The item
    // named by First is compared with Second, and an absent Second reads as empty.
    return checkItem(*type, valueOf(values, first), Second ? std::string_view(*Second) : std::string_view());
}

}  // namespace lumo::condition
