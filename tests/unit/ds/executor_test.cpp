// What each dialect executor asks its connection to run, with which binds, and how it
// reads the answer. Oracle and SQL Server have no test server here, so their statement
// texts are checked exactly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_connection.hpp"
#include "init/ds/executor.hpp"
#include "init/ds/executor_support.hpp"
#include "init/ds/tx.hpp"
#include "utils/to_string.hpp"

namespace lumo {
namespace {

using init::db::sql::OutParam;
using init::ds::ExecOptions;
using init::ds::Tx;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Positional binds carry an empty name, which is how the executors' bind lists tell them from
// named ones.
xsql::BindValue named(std::string name, xsql::Value v) { return {std::move(name), std::move(v)}; }
xsql::BindValue positional(xsql::Value v) { return {"", std::move(v)}; }

// Each tx() opens a Tx of the given dialect on a new FakeConnection to the shared server_. answer
// queues a query result, and lastCall returns the most recent recorded call.
class ExecutorTest : public ::testing::Test {
protected:
    std::unique_ptr<Tx> tx(const std::string& dialect) {
        // Only dbType is set, which is what selects the dialect's executor.
        init::ds::DataSource ds;
        ds.dbType = dialect;
        return std::make_unique<Tx>(
            ds, init::db::sql::PooledConnection(std::make_unique<testing::FakeConnection>(server_)));
    }
    void answer(std::vector<std::string> columns, std::vector<std::vector<xsql::Value>> rows) {
        server_->results.push_back({std::move(columns), std::move(rows)});
    }
    testing::Call lastCall() { return server_->calls.back(); }

    // All connections of one test share this server, so queued results and recorded calls carry
    // across tx() calls.
    std::shared_ptr<testing::FakeServer> server_ = std::make_shared<testing::FakeServer>();
    // P1_B is present but empty. Oracle binds it as the empty text, while SQL Server and
    // positional dialects bind it as NULL.
    utils::TextMap values_{{"P1_A", "a"}, {"P1_B", ""}, {"P1_X", "x"}};
};

// --- Oracle -----------------------------------------------------------------------

TEST_F(ExecutorTest, OracleBooleanRunsTheCodeAsALocalFunction) {
    // The Oracle boolean code becomes a local PL/SQL function, and its result is mapped to 1 or 0
    // in the integer out bind kvel_result. P1_A is referenced twice but bound once.
    auto t = tx("oracle");
    server_->blocks.push_back({{"kvel_result", xsql::Value(int64_t{1})}});
    auto ex = t->GetExecutor({.Code = "return :P1_A = :P1_B or :P1_A is null;", .Named = false});
    EXPECT_TRUE(ex->ExecuteBool(values_));

    auto call = lastCall();
    EXPECT_EQ(call.kind, "block");
    EXPECT_EQ(call.sql,
              "declare  \n\t\tl_res BOOLEAN; \n\t\tfunction xcheck return BOOLEAN \n\t\t\tis \n\t\tbegin \n\t\t\t"
              "return :P1_A = :P1_B or :P1_A is null; \n\t\t\treturn null; \n\t\tend;  \n\t begin \n\t \tl_res := "
              "xcheck(); \n\t\tif l_res then\n\t\t  :kvel_result := 1;\n\t\telse\n\t\t  :kvel_result := 0;\n\t\tend "
              "if;\t\t\n\tend;");
    // Named binds, each name once; an empty value binds the empty text.
    EXPECT_THAT(call.args, ElementsAre(named("P1_A", "a"), named("P1_B", "")));
    ASSERT_EQ(call.outs.size(), 1u);
    EXPECT_EQ(call.outs[0].name, "kvel_result");
    EXPECT_EQ(call.outs[0].type, OutParam::Type::Integer);
    EXPECT_FALSE(call.outs[0].input.has_value());
    // GetInput lists the referenced names in order of first appearance.
    EXPECT_THAT(ex->GetInput(), ElementsAre("P1_A", "P1_B"));
}

TEST_F(ExecutorTest, OracleBooleanIsTrueOnlyForOne) {
    // Only integer 1 is true; 0 and a null result are false. Each round queues one block answer on
    // the shared server.
    for (auto [result, expected] : std::vector<std::pair<xsql::Value, bool>>{
             {xsql::Value(int64_t{1}), true}, {xsql::Value(int64_t{0}), false}, {xsql::Value(), false}}) {
        auto t = tx("oracle");
        server_->blocks.push_back({{"kvel_result", result}});
        EXPECT_EQ(t->GetExecutor({.Code = "null;"})->ExecuteBool(values_), expected);
    }
}

// The string code becomes a function returning VARCHAR2, read through a text out bind of up to
// 32767 characters.
TEST_F(ExecutorTest, OracleStringRunsTheCodeAsAFunctionReturningText) {
    auto t = tx("oracle");
    server_->blocks.push_back({{"kvel_result", xsql::Value("select 1 from dual")}});
    auto ex = t->GetExecutor({.Code = "return 'select 1 from dual where x = :P1_X';"});
    EXPECT_EQ(ex->ExecuteString(values_), "select 1 from dual");

    auto call = lastCall();
    EXPECT_EQ(call.sql,
              "declare  \t\t\n\t\tfunction xstring return VARCHAR2\n\t\t\tis \n\t\tbegin \n\t\t\t"
              "return 'select 1 from dual where x = :P1_X'; \n\t\t\treturn null; \n\t\tend;  \n\t begin \t \t\t\t\n\t\t"
              ":kvel_result := xstring();\t\n\tend;");
    // The reference inside the quoted literal is no bind variable.
    EXPECT_TRUE(call.args.empty());
    ASSERT_EQ(call.outs.size(), 1u);
    EXPECT_EQ(call.outs[0].type, OutParam::Type::Text);
    EXPECT_EQ(call.outs[0].maxChars, 32767u);

    // A null result reads as the empty text.
    server_->blocks.push_back({{"kvel_result", xsql::Value()}});
    EXPECT_EQ(t->GetExecutor({.Code = "null;"})->ExecuteString(values_), "");
}

// The code is wrapped in begin...end, and every referenced variable is bound in/out as text
// holding its current value. Output is not used: the result holds every returned variable, with
// null as "". P1_NEW is absent from values_, so its input is "".
TEST_F(ExecutorTest, OracleProcessBindsEveryVariableInOutAndReturnsThemAll) {
    auto t = tx("oracle");
    server_->blocks.push_back({{"P1_X", xsql::Value("xy")}, {"P1_A", xsql::Value("a")}, {"P1_NEW", xsql::Value()}});
    auto ex = t->GetExecutor(
        {.Code = ":P1_X := :P1_X || 'y'; :P1_NEW := :P1_A;", .Output = {"IGNORED"}, .Named = false});
    auto out = ex->ExecuteProcess(values_);
    EXPECT_EQ(out, (utils::TextMap{{"P1_A", "a"}, {"P1_NEW", ""}, {"P1_X", "xy"}}));

    auto call = lastCall();
    EXPECT_EQ(call.sql, "begin :P1_X := :P1_X || 'y'; :P1_NEW := :P1_A; end;");
    EXPECT_TRUE(call.args.empty());
    ASSERT_EQ(call.outs.size(), 3u);
    EXPECT_EQ(call.outs[0].name, "P1_X");
    EXPECT_EQ(call.outs[0].input, "x");
    EXPECT_EQ(call.outs[1].name, "P1_NEW");
    EXPECT_EQ(call.outs[1].input, "");  // missing: the empty text
    EXPECT_EQ(call.outs[2].name, "P1_A");
    for (const auto& o : call.outs) {
        EXPECT_EQ(o.type, OutParam::Type::Text);
        EXPECT_EQ(o.maxChars, 32767u);
    }
    EXPECT_THAT(ex->GetInput(), ElementsAre("P1_X", "P1_NEW", "P1_A"));
}

// --- SQL Server -------------------------------------------------------------------

TEST_F(ExecutorTest, SqlServerBooleanAlwaysUsesNamedParameters) {
    // :name references are rewritten to @name and bound by name even with Named false. ':P1_Z'
    // inside quotes is left alone and not bound.
    auto t = tx("mssql");
    answer({""}, {{xsql::Value(true)}});
    auto ex = t->GetExecutor({.Code = "select case when :P1_A = 'a' and :P1_B is null and :P1_A <> ':P1_Z' then 1 "
                                      "else 0 end",
                              .Named = false});
    EXPECT_TRUE(ex->ExecuteBool(values_));
    auto call = lastCall();
    EXPECT_EQ(call.sql, "select case when @P1_A = 'a' and @P1_B is null and @P1_A <> ':P1_Z' then 1 else 0 end");
    EXPECT_THAT(call.args, ElementsAre(named("P1_A", "a"), named("P1_B", xsql::Value())));
    EXPECT_THAT(ex->GetInput(), ElementsAre("P1_A", "P1_B"));
}

// Outputs are taken from the columns in order under the Output names, so int 2 becomes "2". A
// variable missing from values_ binds NULL.
TEST_F(ExecutorTest, SqlServerProcessIsPreparedWithNamedParameters) {
    auto t = tx("mssql");
    answer({"a", "b"}, {{xsql::Value("1"), xsql::Value(int64_t{2})}});
    auto ex = t->GetExecutor({.Code = "select :P1_X + 'z', :P1_MISSING", .Output = {"OUT_A", "OUT_B"}});
    EXPECT_EQ(ex->ExecuteProcess(values_), (utils::TextMap{{"OUT_A", "1"}, {"OUT_B", "2"}}));
    auto call = lastCall();
    EXPECT_EQ(call.sql, "select @P1_X + 'z', @P1_MISSING");
    EXPECT_THAT(call.args, ElementsAre(named("P1_X", "x"), named("P1_MISSING", xsql::Value())));
}

// The procedure name is trimmed of spaces and a trailing semicolon. It is called as EXEC with
// @inputs in Input order, each bound by name.
TEST_F(ExecutorTest, SqlServerStoredProcedureIsCalledWithItsInputsInOrder) {
    struct Case {
        std::string code;
        std::vector<std::string> input;
        std::string sql;
        xsql::BindValues args;
    };
    const std::vector<Case> cases = {
        {"dbo.p_save", {"P1_X", "P1_B"}, "EXEC dbo.p_save @P1_X, @P1_B",
         {named("P1_X", "x"), named("P1_B", xsql::Value())}},
        // Without inputs the procedure still runs, without arguments.
        {"  dbo.p_refresh ;\n", {}, "EXEC dbo.p_refresh", {}},
    };
    for (const auto& c : cases) {
        auto t = tx("mssql");
        answer({"status"}, {{xsql::Value("done")}});
        auto out = t->GetExecutor({.Type = "TSQL_PROC", .Code = c.code, .Input = c.input, .Output = {"P1_STATUS"}})
                       ->ExecuteProcess(values_);
        EXPECT_EQ(out, (utils::TextMap{{"P1_STATUS", "done"}})) << c.code;
        EXPECT_EQ(lastCall().sql, c.sql);
        EXPECT_EQ(lastCall().args, c.args) << c.code;
    }
}

// A non-identifier input name throws before any statement is sent, as the empty calls list shows.
// A name that is empty after trimming also throws.
TEST_F(ExecutorTest, SqlServerStoredProcedureRefusesWhatCannotBeAParameterName) {
    auto t = tx("mssql");
    auto ex = t->GetExecutor({.Type = "TSQL_PROC", .Code = "p", .Input = {"A; drop table x"}});
    EXPECT_THROW(ex->ExecuteProcess(values_), core::Error);
    EXPECT_TRUE(server_->calls.empty());
    EXPECT_THROW(t->GetExecutor({.Type = "TSQL_PROC", .Code = " ; "})->ExecuteProcess(values_), core::Error);
}

// --- PostgreSQL, MySQL, Firebird ----------------------------------------------------

TEST_F(ExecutorTest, PositionalBooleansBindOneValuePerPlaceholder) {
    struct Case {
        std::string dialect;
        std::string sql;
        std::vector<std::string> input;
    };
    const std::string code = ":P1_A = 'a' and :P1_B is null and :P1_A is not null";
    const std::vector<Case> cases = {
        {"postgresql", "SELECT ($1 = 'a' and $2 is null and $1 is not null)", {"P1_A", "P1_B"}},
        {"mysql", "? = 'a' and ? is null and ? is not null", {"P1_A", "P1_B", "P1_A"}},
        {"firebird", "? = 'a' and ? is null and ? is not null", {"P1_A", "P1_B", "P1_A"}},
    };
    for (const auto& c : cases) {
        auto t = tx(c.dialect);
        answer({"b"}, {{xsql::Value(int64_t{1})}});
        auto ex = t->GetExecutor({.Code = code, .Named = true});
        EXPECT_TRUE(ex->ExecuteBool(values_)) << c.dialect;
        EXPECT_EQ(lastCall().sql, c.sql);
        EXPECT_EQ(ex->GetInput(), c.input) << c.dialect;
        xsql::BindValues expected;
        // The expected binds are "a" for P1_A and NULL for the empty P1_B.
        for (const auto& name : c.input) expected.push_back(positional(name == "P1_A" ? xsql::Value("a") : xsql::Value()));
        EXPECT_EQ(lastCall().args, expected) << c.dialect;
    }
}

// Without named mode, the code's own $1 placeholders are bound positionally from Input. The
// unknown P1_NONE binds NULL.
TEST_F(ExecutorTest, PostgresBooleanWithoutNamedModeBindsTheGivenInput) {
    auto t = tx("postgresql");
    answer({"?column?"}, {{xsql::Value(false)}});
    auto ex = t->GetExecutor({.Code = "1=$1::int", .Input = {"P1_X", "P1_NONE"}});
    EXPECT_FALSE(ex->ExecuteBool(values_));
    EXPECT_EQ(lastCall().sql, "SELECT (1=$1::int)");
    EXPECT_THAT(lastCall().args, ElementsAre(positional("x"), positional(xsql::Value())));
}

// No row raises NoRowsError, and a NULL value fails conversion to bool.
TEST_F(ExecutorTest, BooleanFailsWithoutARowOrWithNull) {
    {
        auto t = tx("postgresql");
        answer({"?column?"}, {});
        EXPECT_THROW(t->GetExecutor({.Code = "false"})->ExecuteBool(values_), core::NoRowsError);
    }
    auto t = tx("postgresql");
    answer({"?column?"}, {{xsql::Value()}});
    try {
        t->GetExecutor({.Code = "null"})->ExecuteBool(values_);
        FAIL() << "no error";
    } catch (const core::Error& e) {
        EXPECT_THAT(e.what(), HasSubstr("converting NULL to bool is unsupported"));
    }
}

// When several rows come back, the last row wins: "3", and 2.5 printed as "2.50". Columns beyond
// Output are ignored.
TEST_F(ExecutorTest, ProcessOutputsComeFromTheLastRow) {
    auto t = tx("postgresql");
    answer({"a", "b", "extra"}, {{xsql::Value("1"), xsql::Value(int64_t{1}), xsql::Value()},
                                 {xsql::Value("3"), xsql::Value(2.5), xsql::Value()}});
    auto ex = t->GetExecutor({.Code = "select :P1_A, 2", .Output = {"OUT_A", "OUT_B"}, .Named = true});
    EXPECT_EQ(ex->ExecuteProcess(values_), (utils::TextMap{{"OUT_A", "3"}, {"OUT_B", "2.50"}}));
    EXPECT_EQ(lastCall().sql, "select $1, 2");
    EXPECT_THAT(ex->GetInput(), ElementsAre("P1_A"));
}

// Having fewer columns than outputs fails even when no row comes back, so the column count is
// checked first.
TEST_F(ExecutorTest, ProcessWithFewerColumnsThanOutputsFails) {
    auto t = tx("mysql");
    answer({"a"}, {});
    try {
        t->GetExecutor({.Code = "select 1", .Output = {"X", "Y"}})->ExecuteProcess(values_);
        FAIL() << "no error";
    } catch (const core::Error& e) {
        EXPECT_STREQ(e.what(), "Query returned 1 arguments, while expecting 2");
    }
}

// No rows, or no Output list, gives an empty map even when a row is returned.
TEST_F(ExecutorTest, ProcessWithoutRowsOrWithoutOutputsSetsNothing) {
    auto t = tx("firebird");
    answer({"a"}, {});
    EXPECT_TRUE(t->GetExecutor({.Code = "select 1 from rdb$database where 1=0", .Output = {"X"}})
                    ->ExecuteProcess(values_)
                    .empty());
    answer({"a"}, {{xsql::Value("1")}});
    EXPECT_TRUE(t->GetExecutor({.Code = "update t set x = 1"})->ExecuteProcess(values_).empty());
}

// ExecuteString throws for every non-Oracle dialect without sending any query or block.
TEST_F(ExecutorTest, ExecuteStringIsOnlyForOracle) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"postgresql", "Not supported for postgresql database"},
        {"mysql", "Not sumported for mysql database"},
        {"firebird", "Not supported for firebird database"},
        {"mssql", "Not supported for mssql database"},
    };
    for (const auto& [dialect, message] : cases) {
        auto t = tx(dialect);
        try {
            t->GetExecutor({.Code = "return 'x';"})->ExecuteString(values_);
            FAIL() << dialect;
        } catch (const core::Error& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    EXPECT_TRUE(server_->callsOf("query").empty());
    EXPECT_TRUE(server_->callsOf("block").empty());
}

// Mixing $1 and :name is refused by the lexer, and its message reaches the caller unchanged.
TEST_F(ExecutorTest, LexerErrorsReachTheCaller) {
    auto t = tx("postgresql");
    try {
        t->GetExecutor({.Code = "$1 = :P1_A", .Named = true})->ExecuteBool(values_);
        FAIL() << "no error";
    } catch (const core::Error& e) {
        EXPECT_STREQ(e.what(), "Mixed positional and named parameters are prohibited");
    }
}

// scanBool accepts booleans, 0 and 1 as signed or unsigned integers, and the texts t and FALSE in
// any case. It also accepts 1.0, decimal 0 and bytes "1". It refuses 2, yes, 0.5 and NULL.
TEST(ScanBool, AcceptsBooleansAndTheirUsualSpellings) {
    const std::vector<std::pair<xsql::Value, bool>> accepted = {
        {xsql::Value(true), true},         {xsql::Value(int64_t{0}), false}, {xsql::Value(uint64_t{1}), true},
        {xsql::Value("t"), true},          {xsql::Value("FALSE"), false},    {xsql::Value(1.0), true},
        {xsql::Value(xsql::Decimal{"0"}), false}, {xsql::Value(xsql::Bytes{"1"}), true},
    };
    for (const auto& [v, expected] : accepted) EXPECT_EQ(init::ds::scanBool(v, "c"), expected) << utils::ToString(v);
    for (const auto& v : {xsql::Value(int64_t{2}), xsql::Value("yes"), xsql::Value(0.5), xsql::Value()}) {
        EXPECT_THROW(init::ds::scanBool(v, "c"), core::Error);
    }
}

}  // namespace
}  // namespace lumo
