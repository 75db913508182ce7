// What a SQL Server data source sends: its ODBC connection string, the SET lines run on
// every new connection, and statements with named parameters.

#include "init/db/odbc/sqlserver.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/error.hpp"

namespace lumo::init::db::odbc {
namespace {

using xsql::BindValues;
using xsql::Value;

// Every field is filled in. The password holds ';', braces, '=' and URL characters, so both the
// URL round trip and the ODBC bracing are exercised. connOptions must not reach the target's extra
// options.
Config sqlServerConfig() {
    Config c;
    c.dbType = "mssql";
    c.name = "sales";
    c.host = "db.example";
    c.port = config::JsonScalar::ofNumber(1433);
    c.dbName = "app db";
    c.login = "sa";
    c.password = "p;w{d}=x@:/%+";
    c.runtimeOptions = {{"LANGUAGE", "us_english"}, {"DATEFORMAT", "ymd"}};
    c.connOptions = {{"ignored", "yes"}};
    return c;
}

// The config is written as a URL by mssqlConStr and read back by parseSqlServerUrl. The password
// and the database name with a space survive unchanged, and only runtimeOptions end up in extra.
TEST(SqlServerConnection, UrlReadsBackIntoAnOdbcConnectionString) {
    const SqlServerTarget t = parseSqlServerUrl(mssqlConStr(sqlServerConfig()));
    EXPECT_EQ(t.host, "db.example");
    EXPECT_EQ(t.port, "1433");
    EXPECT_EQ(t.user, "sa");
    EXPECT_EQ(t.password, "p;w{d}=x@:/%+");
    EXPECT_EQ(t.database, "app db");
    EXPECT_EQ(t.appName, "lumo");
    EXPECT_THAT(t.extra, ::testing::UnorderedElementsAre(::testing::Pair("LANGUAGE", "us_english"),
                                                         ::testing::Pair("DATEFORMAT", "ymd")));

    // extra is cut to one entry so the expected string has a single fixed order. The driver, TDS
    // version and charset are fixed, and extra options come last. The password is braced because
    // it contains ';', and its '}' is doubled.
    SqlServerTarget ordered = t;
    ordered.extra = {{"LANGUAGE", "us_english"}};
    EXPECT_EQ(sqlServerConnectionString(ordered),
              "DRIVER={FreeTDS};SERVER=db.example;PORT=1433;DATABASE=app db;UID=sa;PWD={p;w{d}}=x@:/%+};APP=lumo;"
              "TDS_Version=7.4;ClientCharset=UTF-8;LANGUAGE=us_english");
}

// odbcValue braces a value that holds ';', '=' or a brace, or that starts or ends with a space. An
// inner space or an empty value stays bare. A '}' inside braces is doubled, so "{x}" becomes
// "{{x}}}".
TEST(SqlServerConnection, ValuesThatWouldSplitTheStringAreBraced) {
    struct Case {
        const char* value;
        const char* written;
    } cases[] = {
        {"plain", "plain"},   {"", ""},           {"a;b", "{a;b}"},        {"a=b", "{a=b}"},
        {"{x}", "{{x}}}"},    {" lead", "{ lead}"}, {"trail ", "{trail }"}, {"in side", "in side"},
    };
    for (const auto& c : cases) EXPECT_EQ(odbcValue(c.value), c.written) << c.value;
}

// A foreign scheme is refused, and so is a malformed percent escape in the password.
TEST(SqlServerConnection, RefusesTextsThatAreNoSqlServerUrl) {
    EXPECT_THROW(parseSqlServerUrl("oracle://u:p@h:1/s"), core::Error);
    EXPECT_THROW(parseSqlServerUrl("sqlserver://u:%zz@h:1?database=d"), core::Error);
}

// The port arrives as text with a trailing letter. makeSqlServerDriver refuses it with a message
// prefixed by the data source name.
TEST(SqlServerConnection, PortRulesComeFromTheConnectionText) {
    Config c = sqlServerConfig();
    c.port = config::JsonScalar::ofText("1433x");
    try {
        makeSqlServerDriver(c);
        FAIL() << "port accepted";
    } catch (const core::Error& e) {
        EXPECT_STREQ(e.what(), "Error connecting to sales: port must be integer");
    }
}

// No options give an empty string. Several options become one SET line each, ending in ';', joined
// by newlines and ordered by name, so DATEFORMAT comes before LANGUAGE.
TEST(SqlServerSession, RuntimeOptionsBecomeSetLines) {
    EXPECT_EQ(sessionInitStatement({}), "");
    EXPECT_EQ(sessionInitStatement({{"LANGUAGE", "us_english"}}), "SET LANGUAGE us_english;");
    EXPECT_EQ(sessionInitStatement({{"LANGUAGE", "us_english"}, {"DATEFORMAT", "ymd"}}),
              "SET DATEFORMAT ymd;\nSET LANGUAGE us_english;");
}

struct ShapeCase {
    const char* name;
    std::string sql;
    BindValues args;
    ShapedStatement expected;
};

// gtest then names a failing case by its label instead of dumping the whole struct.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class SqlServerShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(SqlServerShape, WritesTheStatementSent) {
    const auto& c = GetParam();
    EXPECT_EQ(shapeForSqlServer(c.sql, c.args), c.expected);
}

// Named values wrap the statement in sp_executesql as an N'' literal, with single quotes doubled
// again. Each distinct name is declared and bound as @name=?, and only the first value of a
// repeated name is kept. Declaration types follow the value kinds: int64 is bigint, double is
// float, bool is bit and Bytes is varbinary(max), while strings, Decimal and null are
// nvarchar(max).
INSTANTIATE_TEST_SUITE_P(
    Cases, SqlServerShape,
    ::testing::Values(
        ShapeCase{"no parameters", "select 1", {}, {"select 1", {}}},
        ShapeCase{"positional values pass through", "select ?", {{"", Value("a")}}, {"select ?", {Value("a")}}},
        ShapeCase{"named values through sp_executesql",
                  "select @P1_A, @P1_B where 'it''s' = @P1_A",
                  {{"P1_A", Value("x")}, {"P1_B", Value(nullptr)}},
                  {"EXEC sp_executesql N'select @P1_A, @P1_B where ''it''''s'' = @P1_A', "
                   "N'@P1_A nvarchar(max), @P1_B nvarchar(max)', @P1_A=?, @P1_B=?",
                   {Value("x"), Value(nullptr)}}},
        ShapeCase{"a repeated name is declared and bound once",
                  "select @a + @a",
                  {{"a", Value("1")}, {"a", Value("2")}},
                  {"EXEC sp_executesql N'select @a + @a', N'@a nvarchar(max)', @a=?", {Value("1")}}},
        ShapeCase{"declarations follow the bound kinds",
                  "exec p @i, @f, @b, @x, @d",
                  {{"i", Value(int64_t{7})},
                   {"f", Value(1.5)},
                   {"b", Value(true)},
                   {"x", Value(xsql::Bytes{"\x01"})},
                   {"d", Value(xsql::Decimal{"1.10"})}},
                  {"EXEC sp_executesql N'exec p @i, @f, @b, @x, @d', "
                   "N'@i bigint, @f float, @b bit, @x varbinary(max), @d nvarchar(max)', @i=?, @f=?, @b=?, @x=?, @d=?",
                   {Value(int64_t{7}), Value(1.5), Value(true), Value(xsql::Bytes{"\x01"}),
                    Value(xsql::Decimal{"1.10"})}}},
        ShapeCase{"non-ASCII statement text stays Unicode",
                  "select N'žluť' + @a",
                  {{"a", Value("ü")}},
                  {"EXEC sp_executesql N'select N''žluť'' + @a', N'@a nvarchar(max)', @a=?", {Value("ü")}}}));

// One statement may not mix named and positional values, and positionalOnly refuses any named
// value.
TEST(SqlServerShapeErrors, MixedKindsAreRefused) {
    EXPECT_THROW(shapeForSqlServer("select @a, ?", {{"a", Value("1")}, {"", Value("2")}}), core::Error);
    EXPECT_THROW(positionalOnly("select ?", {{"a", Value("1")}}), core::Error);
}

}  // namespace
}  // namespace lumo::init::db::odbc
