#pragma once
// Builds an outer statement around an application statement.
//
// Regions never edit the developer's SQL: they use it as a derived table and add a
// projection, joins, filters, an ordering, pagination and a row lock outside it. A
// wrapper can be the source of another wrapper; all of them share one list of bind
// values, so placeholders made by `Var` on any of them number on from the values the
// source statement already needs.
//
//     auto w = NewWithDialect(sql, "src", dialect, prepared.args);
//     w->Select({"*"}).Where(w->Var(id) + " = src.id").Limit(10);
//     BuiltQuery q = w->Build();

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "xsql/value/bind_value.hpp"
#include "xsql/value/dialect.hpp"

namespace lumo::xsql::query {

using JoinOption = std::string;
inline const JoinOption kInnerJoin = "INNER";
inline const JoinOption kLeftJoin = "LEFT";
inline const JoinOption kRightJoin = "RIGHT";
inline const JoinOption kFullJoin = "FULL";

// The bind list shared by a wrapper and every wrapper built around it.
struct Args {
    BindValues args;
};

struct BuiltQuery {
    std::string text;
    BindValues args;
};

class Wrapper : public std::enable_shared_from_this<Wrapper> {
    struct Private {};

public:
    Wrapper(Private, std::variant<std::string, std::shared_ptr<const Wrapper>> source, std::string alias,
            Dialect dialect, std::shared_ptr<Args> args);

    // A wrapper whose source is this one, with the same dialect and bind list.
    std::shared_ptr<Wrapper> Wrap(std::string alias);

    Wrapper& Select(std::string_view expression);
    Wrapper& Select(std::initializer_list<std::string_view> expressions);
    Wrapper& Select(const std::vector<std::string>& expressions);
    Wrapper& Where(std::string_view condition);
    Wrapper& Where(std::initializer_list<std::string_view> conditions);
    Wrapper& Where(const std::vector<std::string>& conditions);
    // Each term already carries its direction ("name DESC").
    Wrapper& Sort(std::string_view term);
    Wrapper& Sort(std::initializer_list<std::string_view> terms);
    Wrapper& Sort(const std::vector<std::string>& terms);
    Wrapper& Join(JoinOption option, std::string table, std::vector<std::string> on = {});
    Wrapper& Limit(std::int64_t rows);
    Wrapper& Offset(std::int64_t rows);
    Wrapper& ForUpdate(bool lock);

    const Dialect& GetDialect() const noexcept { return dialect_; }

    // Adds `value` to the shared bind list and returns the placeholder to write in its
    // place: "$n" (postgresql), "?" (mysql, firebird), "@kvlparN" (mssql), ":kvlparN"
    // (oracle); the empty text for an unknown dialect, which binds nothing.
    std::string Var(Value value);

    // The statement and the shared bind list. Renders the same text every time.
    BuiltQuery Build() const;

private:
    friend std::shared_ptr<Wrapper> NewWithDialect(std::string source, std::string alias, Dialect dialect,
                                                   BindValues values);

    struct JoinClause {
        JoinOption option;
        std::string table;
        std::vector<std::string> on;
    };

    std::string render() const;
    void appendSelectFrom(std::string& sql) const;
    void appendJoins(std::string& sql) const;
    void appendPagination(std::string& sql) const;
    std::string rowNumberPage(const std::string& inner) const;
    bool rowNumberPaged() const noexcept;

    std::variant<std::string, std::shared_ptr<const Wrapper>> source_;
    std::string alias_;
    Dialect dialect_;
    DialectKind kind_;
    std::shared_ptr<Args> args_;
    std::vector<std::string> columns_;
    std::vector<std::string> conditions_;
    std::vector<std::string> sorting_;
    std::vector<JoinClause> joins_;
    std::int64_t limit_ = 0;
    std::int64_t offset_ = 0;
    bool forUpdate_ = false;
};

// `values` are those the source statement already needs, in placeholder order.
// Semicolons at the very end of `source` are dropped.
std::shared_ptr<Wrapper> NewWithDialect(std::string source, std::string alias, Dialect dialect, BindValues values);
// The same for postgresql.
std::shared_ptr<Wrapper> NewWrapper(std::string source, std::string alias, BindValues values);

}  // namespace lumo::xsql::query
