// The executors and the backends' values on real PostgreSQL and MariaDB data sources.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace lumo {
namespace {

using init::ds::ExecOptions;
using init::ds::Transactions;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the same cases on both real dialects.
class ExecutorsTest : public testing::DataSourceFixture, public ::testing::WithParamInterface<std::string> {
protected:
    // The base SetUp may skip or fail, for example without a database, and then nothing here may
    // run.
    void SetUp() override {
        DataSourceFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (mysql()) {
            LUMO_REQUIRE_MYSQL();
            addSource(1, "ds", testing::mysqlPeer()->settings());
        } else {
            addSource(1, "ds", pgSettings());
        }
        // One transaction on source 1 for each test, binding from values_.
        txs_ = std::make_unique<Transactions>(registry_);
        tx_ = txs_->GetTx(1, values_);
    }
    void TearDown() override {
        tx_.reset();
        txs_.reset();
        DataSourceFixture::TearDown();
    }
    bool mysql() const { return GetParam() == "mysql"; }

    // P1_A is a number as text, P1_B is empty so it binds as null, and P1_C is plain text.
    utils::TextMap values_{{"P1_A", "5"}, {"P1_B", ""}, {"P1_C", "text"}};
    std::unique_ptr<Transactions> txs_;
    std::shared_ptr<init::ds::Tx> tx_;
};

// On PostgreSQL the code is a bare expression that the executor selects; on MySQL it is a complete
// statement run as it stands.
TEST_P(ExecutorsTest, BooleanCodes) {
    struct Case {
        std::string pg, my;  // the code on each dialect
        bool expected;
    };
    const std::vector<Case> cases = {
        {"1=1", "select 1=1", true},
        {"1=2", "select 1=2", false},
        {":P1_A::int = 5 and :P1_C = 'text'", "select :P1_A = 5 and :P1_C = 'text'", true},
        // An empty session value binds as null. (PostgreSQL needs to be told the type of
        // a parameter it cannot infer.)
        {":P1_B::text is null", "select :P1_B is null", true},
        {":P1_MISSING::text is null", "select :P1_MISSING is null", true},
        {"true", "select true", true},
    };
    for (const auto& c : cases) {
        // Named = true makes :NAME placeholders read values_; a name that is absent, such as
        // P1_MISSING, binds null like an empty value.
        auto ex = tx_->GetExecutor({.Code = mysql() ? c.my : c.pg, .Named = true});
        EXPECT_EQ(ex->ExecuteBool(values_), c.expected) << (mysql() ? c.my : c.pg);
    }
}

TEST_P(ExecutorsTest, BooleanWithoutAValueFails) {
    try {
        // A NULL result cannot become a bool and throws.
        tx_->GetExecutor({.Code = mysql() ? "select null" : "null::boolean"})->ExecuteBool(values_);
        FAIL() << "no error";
    } catch (const core::Error& e) {
        EXPECT_THAT(e.what(), HasSubstr("converting NULL to bool is unsupported"));
    }
    // No row at all also throws, rather than reading as false.
    EXPECT_THROW(tx_->GetExecutor({.Code = mysql() ? "select 1 from dual where 1=0" : "(select true where false)"})
                     ->ExecuteBool(values_),
                 core::Error);
}

TEST_P(ExecutorsTest, NamedInputsAreBoundPerDialectAndReported) {
    auto ex = tx_->GetExecutor(
        {.Code = mysql() ? "select :P1_A + :P1_A = 10 and :P1_C = 'text'" : ":P1_A::int + :P1_A::int = 10 and :P1_C = 'text'",
         .Named = true});
    EXPECT_TRUE(ex->ExecuteBool(values_));
    // MySQL reports an input once per placeholder, so P1_A appears twice; PostgreSQL reports each
    // name once.
    if (mysql()) {
        EXPECT_THAT(ex->GetInput(), ElementsAre("P1_A", "P1_A", "P1_C"));
    } else {
        EXPECT_THAT(ex->GetInput(), ElementsAre("P1_A", "P1_C"));
    }
}

TEST_P(ExecutorsTest, PositionalInputsAreBoundFromTheGivenNames) {
    // Without Named, the placeholders take the given input names in order: the first is P1_C, the
    // second P1_B, which binds null.
    auto ex = tx_->GetExecutor({.Code = mysql() ? "select ? = 'text' and ? is null" : "$1 = 'text' and $2::text is null",
                                .Input = {"P1_C", "P1_B"}});
    EXPECT_TRUE(ex->ExecuteBool(values_));
    EXPECT_THAT(ex->GetInput(), ElementsAre("P1_C", "P1_B"));
}

TEST_P(ExecutorsTest, ProcessOutputsComeFromTheLastRow) {
    const std::string rows = mysql() ? "select 1 as a, 'x' as b union all select 2, 'y' union all select 3, :P1_C"
                                     : "select * from (values (1, 'x'), (2, 'y'), (3, :P1_C)) v(a, b)";
    // Outputs take the last row's columns in order, so row 3 gives OUT_A = 3 and OUT_B = the bound
    // P1_C.
    auto out = tx_->GetExecutor({.Code = rows, .Output = {"OUT_A", "OUT_B"}, .Named = true})->ExecuteProcess(values_);
    EXPECT_EQ(out, (utils::TextMap{{"OUT_A", "3"}, {"OUT_B", "text"}}));

    const std::string none = mysql() ? "select 1 from dual where 1=0" : "select 1 where false";
    // With no row, the map is empty instead of an error.
    EXPECT_TRUE(tx_->GetExecutor({.Code = none, .Output = {"OUT_A"}})->ExecuteProcess(values_).empty());

    try {
        // One column against two outputs is an error that counts both.
        tx_->GetExecutor({.Code = "select 1", .Output = {"OUT_A", "OUT_B"}})->ExecuteProcess(values_);
        FAIL() << "no error";
    } catch (const core::Error& e) {
        EXPECT_STREQ(e.what(), "Query returned 1 arguments, while expecting 2");
    }
}

TEST_P(ExecutorsTest, ProcessesChangeDataInTheTransaction) {
    // A unique name keeps this table apart from others made by parallel runs.
    const std::string table = testing::uniqueName("t_proc");
    tx_->Exec("create table " + table + " (id int, v varchar(20))", {});
    auto ex = tx_->GetExecutor({.Code = "insert into " + table + " values (:P1_A, :P1_C)", .Named = true});
    // A statement without outputs returns an empty map, and the row it inserted is visible to a
    // query in the same transaction.
    EXPECT_TRUE(ex->ExecuteProcess(values_).empty());
    EXPECT_THAT(testing::firstRow(*tx_->Query("select count(*), max(v) from " + table, {})), ElementsAre("1", "text"));
    tx_->Exec("drop table " + table, {});
}

TEST_P(ExecutorsTest, ProcessesCallStoredProcedures) {
    const std::string proc = testing::uniqueName("p_shout");
    if (mysql()) {
        // On MySQL the procedure answers with a result set; on PostgreSQL a table function plays
        // that part.
        tx_->Exec("create procedure " + proc + "(in a varchar(20)) begin select concat(a, '!') as r; end", {});
    } else {
        tx_->Exec("create function " + proc + "(a text) returns table (r text) language sql as $$ select a || '!' $$",
                  {});
    }
    const std::string code = mysql() ? "call " + proc + "(:P1_C)" : "select * from " + proc + "(:P1_C)";
    // Run twice so the second call shows the first left nothing unread on the connection.
    for (int run = 0; run < 2; ++run) {
        auto out = tx_->GetExecutor({.Code = code, .Output = {"OUT"}, .Named = true})->ExecuteProcess(values_);
        EXPECT_EQ(out, (utils::TextMap{{"OUT", "text!"}}));
    }
    // Every answer of the call has been read: the connection goes on as usual.
    EXPECT_THAT(testing::firstRow(*tx_->Query("select 1", {})), ElementsAre("1"));
    tx_->Exec(std::string(mysql() ? "drop procedure " : "drop function ") + proc, {});
}

TEST_P(ExecutorsTest, ExecuteStringIsRefused) {
    // Expected to throw on both dialects.
    EXPECT_THROW(tx_->GetExecutor({.Code = "return 'x';"})->ExecuteString(values_), core::Error);
}

TEST_P(ExecutorsTest, ColumnDescriptionsOfAQueryEndingWithASemicolon) {
    const std::string table = testing::uniqueName("t_cols");
    if (mysql()) {
        tx_->Exec("create table " + table +
                      " (id int unsigned not null, amount decimal(10,2), name varchar(30), at datetime, big bigint)",
                  {});
    } else {
        tx_->Exec("create table " + table +
                      " (id int4 not null, amount numeric(10,2), name varchar(30), at timestamptz, big int8)",
                  {});
    }
    // The trailing semicolon and the positional placeholder, bound under an empty name, must both
    // be accepted when describing.
    auto cols = tx_->GetColumnDescriptions("select id, amount, name, at, big from " + table + " where id > " +
                                               (mysql() ? "?" : "$1") + ";",
                                           {{"", xsql::Value("0")}});
    ASSERT_EQ(cols.size(), 5u);
    std::vector<std::string> names, types;
    for (const auto& c : cols) {
        names.push_back(c.name);
        types.push_back(c.databaseTypeName);
    }
    EXPECT_THAT(names, ElementsAre("id", "amount", "name", "at", "big"));
    if (mysql()) {
        EXPECT_THAT(types, ElementsAre("UNSIGNED INT", "DECIMAL", "VARCHAR", "DATETIME", "BIGINT"));
        EXPECT_EQ(cols[0].nullable, false);
        EXPECT_EQ(cols[1].nullable, true);
    } else {
        EXPECT_THAT(types, ElementsAre("INT4", "NUMERIC", "VARCHAR", "TIMESTAMPTZ", "INT8"));
    }
    // Both dialects report precision and scale for the decimal and length for the varchar, but no
    // precision for the integer column.
    EXPECT_EQ(cols[1].precision, 10);
    EXPECT_EQ(cols[1].scale, 2);
    EXPECT_EQ(cols[2].length, 30);
    EXPECT_FALSE(cols[0].precision.has_value());
    tx_->Exec("drop table " + table, {});
}

INSTANTIATE_TEST_SUITE_P(Dialects, ExecutorsTest, ::testing::Values("postgresql", "mysql"),
                         [](const auto& info) { return info.param; });

// --- values as each backend delivers them ---------------------------------------------

class ValuesTest : public testing::DataSourceFixture {};

TEST_F(ValuesTest, PostgresColumnsReadAsTheirNaturalText) {
    addSource(1, "pg", pgSettings());
    Transactions txs(registry_);
    utils::TextMap values;
    auto tx = txs.GetTx(1, values);
    // set local lasts only until this transaction ends.
    tx->Exec("set local timezone = 'Europe/Moscow'", {});
    auto row = testing::firstRow(*tx->Query(
        "select true, 42::int2, -7::int8, 2.5::float8, 12345678901234567890.10::numeric, "
        "'2024-03-07 23:30:00+00'::timestamptz, date '2024-03-07', "
        "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid, 'hi'::bytea, '{\"b\":1,\"a\":[2]}'::jsonb, "
        "interval '1 day 2 hours', array['a','b c'], null::text, 'x'::varchar, $1::text",
        {{"", xsql::Value("bound")}}));
    // float8 2.5 is shown with two decimals, the timestamp as a date only, jsonb with its keys
    // reordered, and NULL as an empty string.
    EXPECT_THAT(row, ElementsAre("true", "42", "-7", "2.50", "12345678901234567890.10",
                                 "08.03.2024",  // the session's zone is three hours ahead
                                 "07.03.2024", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "hi",
                                 "{\"a\": [2], \"b\": 1}", "1 day 02:00:00", "{a,\"b c\"}", "", "x", "bound"));
}

TEST_F(ValuesTest, MysqlColumnsReadAsTheirNaturalText) {
    LUMO_REQUIRE_MYSQL();
    addSource(1, "my", testing::mysqlPeer()->settings());
    Transactions txs(registry_);
    utils::TextMap values;
    auto tx = txs.GetTx(1, values);
    auto rows = tx->Query(
        "select 1=1, cast(42 as unsigned), -7, 2.5e0, cast(1.5 as float), cast('12345678901234567890.10' as "
        "decimal(30,2)), timestamp '2024-03-07 23:30:00', date '2024-03-07', cast('hi' as binary), null, 'x', ?, "
        "time '10:20:30'",
        {{"", xsql::Value("bound")}});
    // Column names are available before the first row; an unnamed 'x' column takes "x" as its
    // name.
    const auto columns = rows->columns();
    EXPECT_EQ(columns.at(10), "x");
    ASSERT_TRUE(rows->next());
    auto v = rows->values();
    // The kinds pin how the driver types unsigned, decimal, timestamp and binary values before
    // they are turned into text.
    EXPECT_EQ(v.at(1).kind(), xsql::ValueKind::uint64);
    EXPECT_EQ(v.at(5).kind(), xsql::ValueKind::decimal);
    EXPECT_EQ(v.at(6).kind(), xsql::ValueKind::timestamp);
    EXPECT_EQ(v.at(8).kind(), xsql::ValueKind::bytes);
    std::vector<std::string> shown;
    for (const auto& x : v) shown.push_back(utils::ToString(x));
    EXPECT_THAT(shown, ElementsAre("1", "42", "-7", "2.50", "1.50", "12345678901234567890.10", "07.03.2024",
                                   "07.03.2024", "hi", "", "x", "bound", "10:20:30"));
    EXPECT_FALSE(rows->next());
    // The result is closed before the connection runs further queries.
    rows->close();

    // A value longer than any buffer guess, and the same statement read twice at once.
    const std::string sql = "select repeat('x', ?)";
    // 100000 characters is larger than a small first buffer, and both results stay open while
    // their rows are read.
    auto first = tx->Query(sql, {{"", xsql::Value(int64_t{100000})}});
    auto second = tx->Query(sql, {{"", xsql::Value(int64_t{3})}});
    ASSERT_TRUE(first->next());
    ASSERT_TRUE(second->next());
    EXPECT_EQ(utils::ToString(first->values().at(0)).size(), 100000u);
    EXPECT_EQ(utils::ToString(second->values().at(0)), "xxx");
}

}  // namespace
}  // namespace lumo
