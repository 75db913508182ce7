/*
 * Checks Prepare, which takes a statement, a list of input names, a dialect, a named-binds flag
 * and a value map, and returns rewritten code, the input names it used and the bind values looked
 * up in kValues. One parameterised table covers each dialect. Two plain tests check that an
 * unknown dialect and a lexer error come out as core::Error. The expectations show that a missing
 * or empty value binds null in postgresql, mysql, firebird and mssql but empty text in oracle, and
 * that only mssql and oracle produce named binds.
 */
#include "xsql/prepare.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/error.hpp"

namespace lumo::xsql {
namespace {

using Names = std::vector<std::string>;

// P1_A has a value, P1_B an empty one, P1_C none at all.
const utils::TextMap kValues{{"P1_A", "x"}, {"P1_B", ""}, {"p1_c", "lower-case name, never matched"}};
// P1_A appears twice so each case shows whether a dialect reuses one placeholder (postgresql gives
// $1 again) or repeats the argument for each occurrence (mysql and firebird).
const std::string kNamedSql = "select :P1_A, :P1_B, :P1_C, :P1_A";

// An empty name marks a bind matched by position; named() carries the name for dialects that bind
// by name.
BindValue positional(Value v) { return BindValue{"", std::move(v)}; }
BindValue named(std::string name, Value v) { return BindValue{std::move(name), std::move(v)}; }

// input is the name list passed to Prepare and expectedInput is what it reports; in named mode and
// for mssql and oracle the names come from the statement, and input is ignored.
struct PrepareCase {
    const char* name;
    const char* dialect;
    bool namedBinds;
    std::string sql;
    Names input;
    std::string code;
    Names expectedInput;
    BindValues args;
};

// Prints only the case name, so a failure message names the case instead of dumping every field.
void PrintTo(const PrepareCase& c, std::ostream* os) { *os << c.name; }

class PrepareCases : public ::testing::TestWithParam<PrepareCase> {};

TEST_P(PrepareCases, BuildsCodeInputAndArgs) {
    const PrepareCase& c = GetParam();
    const PreparedQuery q = Prepare(c.sql, c.input, c.dialect, c.namedBinds, kValues);
    EXPECT_EQ(q.code, c.code);
    EXPECT_EQ(q.input, c.expectedInput);
    EXPECT_EQ(q.args, c.args);
}

// postgresql_native shows that without named binds the given input names pick the values, P1_C
// then P1_A giving null then x, and the text, including ':A' and :A, stays as written.
INSTANTIATE_TEST_SUITE_P(
    Dialects, PrepareCases,
    ::testing::Values(
        PrepareCase{"postgresql_named", "postgresql", true, kNamedSql, {"ignored"}, "select $1, $2, $3, $1",
                    {"P1_A", "P1_B", "P1_C"}, {positional("x"), positional({}), positional({})}},
        PrepareCase{"mysql_named", "mysql", true, kNamedSql, {}, "select ?, ?, ?, ?",
                    {"P1_A", "P1_B", "P1_C", "P1_A"}, {positional("x"), positional({}), positional({}), positional("x")}},
        PrepareCase{"firebird_named", "firebird", true, kNamedSql, {}, "select ?, ?, ?, ?",
                    {"P1_A", "P1_B", "P1_C", "P1_A"}, {positional("x"), positional({}), positional({}), positional("x")}},
        PrepareCase{"postgresql_native", "postgresql", false, "select $1, $2 where ':A' = :A", {"P1_C", "P1_A"},
                    "select $1, $2 where ':A' = :A", {"P1_C", "P1_A"}, {positional({}), positional("x")}},
        PrepareCase{"mysql_native", "mysql", false, "select ?", {"P1_A"}, "select ?", {"P1_A"}, {positional("x")}},
        PrepareCase{"mssql_ignores_input_and_binds_null", "mssql", false, kNamedSql, {"ignored"},
                    "select @P1_A, @P1_B, @P1_C, @P1_A", {"P1_A", "P1_B", "P1_C"},
                    {named("P1_A", "x"), named("P1_B", {}), named("P1_C", {})}},
        PrepareCase{"oracle_keeps_statement_and_binds_empty_text", "oracle", true, kNamedSql, {"ignored"}, kNamedSql,
                    {"P1_A", "P1_B", "P1_C"}, {named("P1_A", "x"), named("P1_B", ""), named("P1_C", "")}},
        PrepareCase{"empty_statement", "postgresql", true, "", {}, "", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Dialect names must match exactly: a capitalised spelling, an unlisted engine and the empty name
// all fail, and the message repeats the name as given.
TEST(Prepare, RefusesUnknownDialect) {
    for (const char* dialect : {"PostgreSQL", "sqlite", ""}) {
        try {
            Prepare("select 1", {}, dialect, false, kValues);
            ADD_FAILURE() << "no error for " << dialect;
        } catch (const core::Error& e) {
            EXPECT_EQ(e.message(), "unsupported dialect: " + std::string(dialect));
        }
    }
}

// Named mode with a $1 ordinal makes the lexer throw, and Prepare passes that message on without
// wrapping it.
TEST(Prepare, PassesLexerErrorUnchanged) {
    try {
        Prepare("select $1, :P1_A", {}, "postgresql", true, kValues);
        FAIL() << "no error";
    } catch (const core::Error& e) {
        EXPECT_EQ(e.message(), "Mixed positional and named parameters are prohibited");
    }
}

}  // namespace
}  // namespace lumo::xsql
