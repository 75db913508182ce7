#pragma once
// The display condition that almost every component of an application carries: it
// decides whether the component is rendered or run.
//
// Conditions fail open: a missing or unknown type is true, so a typo in the repository
// shows a component rather than hiding it. Access rights must not work that way; the
// authorization schemes check `isKnownType` themselves before evaluating.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/text_map.hpp"

namespace lumo::init::ds {
class Tx;
}

namespace lumo::condition {

enum class ConditionType {
    ALWAYS,
    NEVER,
    EXISTS,
    NOT_EXISTS,
    SQL_EXPRESSION,
    FUNC_BLOCK_BOOL,
    PLSQL_EXPRESSION,
    REQUEST_EQUALS,
    REQUEST_NOT_EQUALS,
    REQUEST_IN,
    REQUEST_NOT_IN,
    ITEM_EQUALS,
    ITEM_NOT_EQUALS,
    ITEM_IN_LIST,
    ITEM_NOT_IN_LIST,
    ITEM_IS_NULL,
    ITEM_IS_NOT_NULL,
    ITEM_IS_ZERO,
    ITEM_IS_NOT_ZERO,
    ITEM_IS_NULL_OR_ZERO,
    ITEM_NOT_NULL_OR_ZERO,
    ITEM_IS_NUMERIC,
    ITEM_IS_NOT_NUMERIC,
    ITEM_IS_ALPHANUMERIC,
    USER_IS_PUBLIC,
    USER_IS_NOT_PUBLIC,
};

// The type a stored text names; the comparison is exact and case-sensitive
// ("exists" is no type). nullopt for anything else.
std::optional<ConditionType> conditionType(std::string_view text);
inline bool isKnownType(std::string_view text) { return conditionType(text).has_value(); }

// True for the types that run SQL or code on the data source.
bool needsDataSource(ConditionType type);

// The message of an EXISTS, NOT_EXISTS or SQL_EXPRESSION condition without SQL.
inline constexpr std::string_view kMissingExpression = "Отсутствует выражение для условия";

// The six condition columns of a component's repository row.
struct Condition {
    std::optional<std::string> Type{};    // condition_type
    std::optional<std::string> First{};   // condition_first: SQL, code, an item name or request names
    std::vector<std::string> FirstInput{};   // condition_first_input: bind names of First
    std::optional<std::string> Second{};  // condition_second: a value or a ":"-separated list
    std::vector<std::string> SecondInput{};  // condition_second_input: loaded, consulted by no type
    std::optional<bool> NamedBinds{};     // named_binds: First uses :NAME references

    // Evaluates the condition over `values` (as a rule the session values; an absent
    // name reads as the empty text). `tx` is the request's transaction on the
    // component's data source; only the types that run SQL or code use it, so callers
    // whose component has no data source may pass nullptr for the others.
    //
    // Throws the errors of statement preparation, of the data source and of the
    // executor unchanged, kMissingExpression for EXISTS, NOT_EXISTS and SQL_EXPRESSION
    // without SQL, and an error when an SQL type meets no transaction.
    bool Check(const utils::TextMap& values, init::ds::Tx* tx) const;
    bool Check(const utils::TextMap& values, init::ds::Tx& tx) const { return Check(values, &tx); }
};

}  // namespace lumo::condition
