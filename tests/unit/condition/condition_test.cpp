// Conditions: every type that is computed from the values, and what the types that run
// SQL ask each dialect's connection to run (Oracle and SQL Server have no test server
// here, so their statement texts are checked exactly).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "condition/condition.hpp"
#include "core/error.hpp"
#include "init/db/sql/database.hpp"
#include "init/ds/tx.hpp"

namespace lumo::condition {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// --- types computed from the values ----------------------------------------------

struct ValueCase {
    // Condition type name, matched exactly.
    const char* type;
    // First operand: the item name, request value or list; empty means NULL.
    std::optional<std::string> first;
    // Second operand: the value or colon-separated list an item is compared with.
    std::optional<std::string> second;
    // Page values the condition reads, keyed by item name, REQUEST or APP_USER.
    utils::TextMap values;
    bool expected;
};

// GoogleTest prints a failing parameter with this, showing NULL for missing operands and every
// value pair.
void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.type << " first=" << c.first.value_or("NULL") << " second=" << c.second.value_or("NULL") << " values={";
    for (const auto& [k, v] : c.values) *os << k << "=" << v << ";";
    *os << "}";
}

// One-entry value maps: item() sets only P1_X and request() sets only REQUEST, so the other key is
// absent.
utils::TextMap item(std::string value) { return {{"P1_X", std::move(value)}}; }
utils::TextMap request(std::string name) { return {{"REQUEST", std::move(name)}}; }

class ValueConditionTest : public ::testing::TestWithParam<ValueCase> {};

// Builds a Condition from the case and checks it against the case's values.
TEST_P(ValueConditionTest, Check) {
    const ValueCase& c = GetParam();
    const Condition cond{.Type = std::string(c.type), .First = c.first, .Second = c.second};
    // No transaction: these types never reach a data source.
    EXPECT_EQ(cond.Check(c.values, nullptr), c.expected);
}

// Worked cases: ITEM_IN_LIST splits "A:B:C" on colons, so "A:B" matches no element. ITEM_IS_ZERO
// accepts only the exact text "0". ITEM_IS_NUMERIC turns "1 234,5" into "12345" and accepts it,
// but a sign or an exponent fails. USER_IS_PUBLIC compares APP_USER with "nobody" exactly, so
// "Nobody" is not public.
INSTANTIATE_TEST_SUITE_P(
    Types, ValueConditionTest,
    ::testing::Values(
        ValueCase{"ALWAYS", {}, {}, {}, true},
        ValueCase{"NEVER", {}, {}, {}, false},
        // Unknown types are true: conditions fail open. The check is exact and
        // case-sensitive.
        ValueCase{"", {}, {}, {}, true},
        ValueCase{"exists", "select 1", {}, {}, true},
        ValueCase{"never", {}, {}, {}, true},
        ValueCase{"NO_SUCH_TYPE", {}, {}, {}, true},

        ValueCase{"REQUEST_EQUALS", "SAVE", {}, request("SAVE"), true},
        ValueCase{"REQUEST_EQUALS", "SAVE", {}, request("save"), false},
        ValueCase{"REQUEST_NOT_EQUALS", "SAVE", {}, request("DELETE"), true},
        ValueCase{"REQUEST_NOT_EQUALS", "SAVE", {}, request("SAVE"), false},
        // REQUEST_IN looks for the request as a substring of the list.
        ValueCase{"REQUEST_IN", "SAVE,DELETE", {}, request("SAVE"), true},
        ValueCase{"REQUEST_IN", "SAVE,DELETE", {}, request("AVE"), true},
        ValueCase{"REQUEST_IN", "SAVE,DELETE", {}, request("CREATE"), false},
        ValueCase{"REQUEST_NOT_IN", "SAVE,DELETE", {}, request("CREATE"), true},
        ValueCase{"REQUEST_NOT_IN", "SAVE,DELETE", {}, request("AVE"), false},
        // No REQUEST at all: every request type is false, the negated ones too.
        ValueCase{"REQUEST_EQUALS", "SAVE", {}, item("SAVE"), false},
        ValueCase{"REQUEST_NOT_EQUALS", "SAVE", {}, item("SAVE"), false},
        ValueCase{"REQUEST_IN", "SAVE", {}, item("SAVE"), false},
        ValueCase{"REQUEST_NOT_IN", "SAVE", {}, item("SAVE"), false},

        ValueCase{"ITEM_EQUALS", "P1_X", "abc", item("abc"), true},
        ValueCase{"ITEM_EQUALS", "P1_X", "abc", item("ABC"), false},
        ValueCase{"ITEM_EQUALS", "P1_MISSING", "", item("abc"), true},  // absent reads as empty
        ValueCase{"ITEM_NOT_EQUALS", "P1_X", "abc", item("abd"), true},
        ValueCase{"ITEM_NOT_EQUALS", "P1_X", "abc", item("abc"), false},

        ValueCase{"ITEM_IN_LIST", "P1_X", "A:B:C", item("B"), true},
        ValueCase{"ITEM_IN_LIST", "P1_X", "A:B:C", item("C"), true},
        ValueCase{"ITEM_IN_LIST", "P1_X", "A:B:C", item(""), true},  // empty is in every list
        ValueCase{"ITEM_IN_LIST", "P1_MISSING", "A:B:C", item("D"), true},
        ValueCase{"ITEM_IN_LIST", "P1_X", "A:B:C", item("D"), false},
        ValueCase{"ITEM_IN_LIST", "P1_X", "A:B:C", item("A:B"), false},
        ValueCase{"ITEM_IN_LIST", "P1_X", {}, item("A"), false},
        ValueCase{"ITEM_NOT_IN_LIST", "P1_X", "A:B:C", item("D"), true},
        ValueCase{"ITEM_NOT_IN_LIST", "P1_X", "A:B:C", item(""), true},
        ValueCase{"ITEM_NOT_IN_LIST", "P1_X", "A:B:C", item("A"), false},

        ValueCase{"ITEM_IS_NULL", "P1_X", {}, item(""), true},
        ValueCase{"ITEM_IS_NULL", "P1_MISSING", {}, item("x"), true},
        ValueCase{"ITEM_IS_NULL", "P1_X", {}, item(" "), false},
        ValueCase{"ITEM_IS_NOT_NULL", "P1_X", {}, item(" "), true},
        ValueCase{"ITEM_IS_NOT_NULL", "P1_X", {}, item(""), false},

        ValueCase{"ITEM_IS_ZERO", "P1_X", {}, item("0"), true},
        ValueCase{"ITEM_IS_ZERO", "P1_X", {}, item("00"), false},
        ValueCase{"ITEM_IS_ZERO", "P1_X", {}, item(""), false},
        ValueCase{"ITEM_IS_NOT_ZERO", "P1_X", {}, item("00"), true},
        ValueCase{"ITEM_IS_NOT_ZERO", "P1_X", {}, item(""), true},
        ValueCase{"ITEM_IS_NOT_ZERO", "P1_X", {}, item("0"), false},
        ValueCase{"ITEM_IS_NULL_OR_ZERO", "P1_X", {}, item(""), true},
        ValueCase{"ITEM_IS_NULL_OR_ZERO", "P1_X", {}, item("0"), true},
        ValueCase{"ITEM_IS_NULL_OR_ZERO", "P1_X", {}, item("0.0"), false},
        ValueCase{"ITEM_NOT_NULL_OR_ZERO", "P1_X", {}, item("7"), true},
        ValueCase{"ITEM_NOT_NULL_OR_ZERO", "P1_X", {}, item("0"), false},
        ValueCase{"ITEM_NOT_NULL_OR_ZERO", "P1_X", {}, item(""), false},

        // Group and decimal separators are dropped before the digits are checked.
        ValueCase{"ITEM_IS_NUMERIC", "P1_X", {}, item("1 234,5"), true},
        ValueCase{"ITEM_IS_NUMERIC", "P1_X", {}, item("1.5"), true},
        ValueCase{"ITEM_IS_NUMERIC", "P1_X", {}, item(""), true},
        ValueCase{"ITEM_IS_NUMERIC", "P1_X", {}, item(".,"), true},
        ValueCase{"ITEM_IS_NUMERIC", "P1_X", {}, item("-5"), false},
        ValueCase{"ITEM_IS_NUMERIC", "P1_X", {}, item("1e3"), false},
        ValueCase{"ITEM_IS_NUMERIC", "P1_X", {}, item("١٢"), false},  // Arabic-Indic digits are not ASCII
        ValueCase{"ITEM_IS_NOT_NUMERIC", "P1_X", {}, item("-5"), true},
        ValueCase{"ITEM_IS_NOT_NUMERIC", "P1_X", {}, item(""), true},
        ValueCase{"ITEM_IS_NOT_NUMERIC", "P1_X", {}, item("1 234,5"), false},

        ValueCase{"ITEM_IS_ALPHANUMERIC", "P1_X", {}, item("abcXYZ019"), true},
        ValueCase{"ITEM_IS_ALPHANUMERIC", "P1_X", {}, item("Привет2024"), true},
        ValueCase{"ITEM_IS_ALPHANUMERIC", "P1_X", {}, item("日本語"), true},
        ValueCase{"ITEM_IS_ALPHANUMERIC", "P1_X", {}, item(""), true},
        ValueCase{"ITEM_IS_ALPHANUMERIC", "P1_X", {}, item("a b"), false},
        ValueCase{"ITEM_IS_ALPHANUMERIC", "P1_X", {}, item("a_b"), false},
        ValueCase{"ITEM_IS_ALPHANUMERIC", "P1_X", {}, item("١٢"), false},

        ValueCase{"USER_IS_PUBLIC", {}, {}, {{"APP_USER", "nobody"}}, true},
        ValueCase{"USER_IS_PUBLIC", {}, {}, {{"APP_USER", "Nobody"}}, false},
        ValueCase{"USER_IS_PUBLIC", {}, {}, {{"APP_USER", "alice"}}, false},
        ValueCase{"USER_IS_NOT_PUBLIC", {}, {}, {{"APP_USER", "alice"}}, true},
        ValueCase{"USER_IS_NOT_PUBLIC", {}, {}, {{"APP_USER", "Nobody"}}, true},
        ValueCase{"USER_IS_NOT_PUBLIC", {}, {}, {{"APP_USER", "nobody"}}, false}));

// With no type the condition is true even when First holds SQL that would return false, and no
// data source is needed.
TEST(ConditionTest, NullTypeIsTrue) {
    EXPECT_TRUE(Condition{}.Check({}, nullptr));
    EXPECT_TRUE((Condition{.First = "select 1 where false"}.Check({}, nullptr)));
}

// isKnownType does no trimming or case folding, and a name that merely starts with a known one is
// rejected.
TEST(ConditionTest, KnownTypesAreExactNames) {
    EXPECT_TRUE(isKnownType("EXISTS"));
    EXPECT_TRUE(isKnownType("USER_IS_NOT_PUBLIC"));
    EXPECT_TRUE(isKnownType("ALWAYS"));
    for (const char* text : {"", "exists", "EXISTS ", " ALWAYS", "ITEM_IS_NULLS"}) {
        EXPECT_FALSE(isKnownType(text)) << '"' << text << '"';
    }
}

// Each SQL-backed type reports needsDataSource, and checking it with a null transaction throws
// core::Error instead of returning a result.
TEST(ConditionTest, SqlTypesNeedATransaction) {
    for (const char* type : {"EXISTS", "NOT_EXISTS", "SQL_EXPRESSION", "FUNC_BLOCK_BOOL", "PLSQL_EXPRESSION"}) {
        const Condition c{.Type = type, .First = "select 1"};
        EXPECT_TRUE(needsDataSource(*conditionType(type))) << type;
        EXPECT_THROW(c.Check({}, nullptr), core::Error) << type;
    }
}

// --- types that run SQL ----------------------------------------------------------

struct Call {
    // "query" for Connection::query, "block" for executeBlock.
    std::string kind;  // "query" or "block"
    // Statement text as the dialect rewrote it.
    std::string sql;
    // Binds in the order sent; positional ones have an empty name.
    xsql::BindValues args;
};

// Answers every query with the next queued single value and records what it ran.
class ScriptedConnection : public init::db::sql::Connection {
public:
    // State shared by the test and the connection: the test queues answers and afterwards reads
    // the recorded calls.
    struct Script {
        std::vector<Call> calls;
        std::deque<xsql::Value> answers;                        // one per query: a row of one value
        std::deque<std::map<std::string, xsql::Value>> blocks;  // one per executeBlock
        std::string failure;                                    // thrown by the next query
    };
    // Holds a reference, so the Script must outlive the connection; the fixture's script_ does.
    explicit ScriptedConnection(Script& s) : s_(s) {}

    void begin() override {}
    void commit() override {}
    void rollback() override {}
    // Records the call before anything can throw, so a failing query still appears in calls.
    std::unique_ptr<xsql::Rows> query(const std::string& sql, const xsql::BindValues& args) override {
        s_.calls.push_back({"query", sql, args});
        // failure is not cleared here, so every later query throws it as well.
        // DatabaseErrorsPassUnchanged relies on that across four types.
        if (!s_.failure.empty()) throw core::Error(s_.failure);
        std::vector<std::vector<xsql::Value>> rows;
        // An empty queue gives zero rows, which is how NoRowOrNullAnswerIsAnError gets
        // NoRowsError.
        if (!s_.answers.empty()) {
            rows.push_back({s_.answers.front()});
            s_.answers.pop_front();
        }
        return std::make_unique<OneColumnRows>(std::move(rows));
    }
    // exec and describe return empty results; the conditions tested here reach the connection only
    // through query and executeBlock.
    int64_t exec(const std::string&, const xsql::BindValues&) override { return 0; }
    std::vector<init::db::sql::ColumnDescription> describe(const std::string&, const xsql::BindValues&) override {
        return {};
    }
    // Each call needs a map already queued in blocks; that map is the set of out values the
    // condition reads.
    std::map<std::string, xsql::Value> executeBlock(const std::string& sql, const xsql::BindValues& args,
                                                    const std::vector<init::db::sql::OutParam>&) override {
        s_.calls.push_back({"block", sql, args});
        auto out = s_.blocks.front();
        s_.blocks.pop_front();
        return out;
    }
    bool ping(std::chrono::milliseconds) override { return true; }
    bool broken() const override { return false; }

private:
    class OneColumnRows : public xsql::Rows {
    public:
        explicit OneColumnRows(std::vector<std::vector<xsql::Value>> rows) : rows_(std::move(rows)) {}
        std::vector<std::string> columns() const override { return {"result"}; }
        // at_ starts at the largest size_t, so the first increment wraps to 0 and exposes row 0;
        // with no rows, next() returns false at once.
        bool next() override { return ++at_ < rows_.size(); }
        // at() throws if values() is called without a current row.
        std::vector<xsql::Value> values() override { return rows_.at(at_); }
        void close() noexcept override {}

    private:
        std::vector<std::vector<xsql::Value>> rows_;
        size_t at_ = static_cast<size_t>(-1);
    };
    Script& s_;
};

class SqlConditionTest : public ::testing::Test {
protected:
    // dbType picks the dialect whose SQL the Tx builds. Each call wraps a new ScriptedConnection
    // over the same script_, so calls accumulate across transactions.
    std::unique_ptr<init::ds::Tx> tx(const std::string& dialect) {
        init::ds::DataSource ds;
        ds.dbType = dialect;
        return std::make_unique<init::ds::Tx>(
            ds, init::db::sql::PooledConnection(std::make_unique<ScriptedConnection>(script_)));
    }
    const Call& lastCall() const { return script_.calls.back(); }

    ScriptedConnection::Script script_;
    // P1_B is empty, so the tables show how each dialect binds an empty value: as null for
    // postgresql, mysql, firebird and mssql, and as "" for oracle.
    utils::TextMap values_{{"P1_A", "a"}, {"P1_B", ""}};
};

// named and positional differ only in the bind name, which is empty for positional.
xsql::BindValue named(std::string name, xsql::Value v) { return {std::move(name), std::move(v)}; }
xsql::BindValue positional(xsql::Value v) { return {"", std::move(v)}; }

struct DialectCase {
    std::string dialect;
    bool namedBinds;
    std::string existsSql, expressionSql;  // what runs for the two conditions below
    xsql::BindValues args;
    xsql::Value yes, no;  // how the dialect answers true and false
};

// Each dialect wraps the EXISTS query in its own select and rewrites :P1_A binds into its
// placeholder form: $n for postgresql, ? for mysql and firebird, :name for oracle, @name for
// mssql. yes and no are the dialect's true and false answers. Oracle's Decimal 3 still reads as
// true, so a count above one is accepted.
TEST_F(SqlConditionTest, ExistsAndExpressionPerDialect) {
    const std::vector<DialectCase> cases = {
        {"postgresql", true, "SELECT EXISTS(select 1 from t where a = $1 and b = $2)",
         "SELECT COALESCE(($1 = $2),FALSE)", {positional("a"), positional(nullptr)}, true, false},
        {"mysql", true, "SELECT EXISTS(select 1 from t where a = ? and b = ?)", "SELECT COALESCE((? = ?),FALSE)",
         {positional("a"), positional(nullptr)}, int64_t{1}, int64_t{0}},
        {"firebird", true, "SELECT count(*) from RDB$DATABASE where EXISTS(select 1 from t where a = ? and b = ?)",
         "SELECT count(*) from RDB$DATABASE where ? = ?", {positional("a"), positional(nullptr)}, int64_t{1},
         int64_t{0}},
        // Oracle and SQL Server bind by name even when the row says the binds are not named.
        {"oracle", false, "SELECT count(*) from dual where EXISTS(select 1 from t where a = :P1_A and b = :P1_B)",
         "SELECT count(*) from dual where :P1_A = :P1_B", {named("P1_A", "a"), named("P1_B", "")},
         xsql::Decimal{"3"}, xsql::Decimal{"0"}},
        {"mssql", false, "SELECT count(*) where EXISTS(select 1 from t where a = @P1_A and b = @P1_B)",
         "SELECT COUNT(1) WHERE @P1_A = @P1_B", {named("P1_A", "a"), named("P1_B", nullptr)}, int64_t{1},
         int64_t{0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialect);
        auto t = tx(c.dialect);
        Condition exists{.Type = "EXISTS", .First = "select 1 from t where a = :P1_A and b = :P1_B",
                         .NamedBinds = c.namedBinds};
        // Each Check consumes one queued answer, so the first Check sees yes and the second sees
        // no.
        script_.answers = {c.yes, c.no};
        EXPECT_TRUE(exists.Check(values_, *t));
        EXPECT_EQ(lastCall().sql, c.existsSql);
        EXPECT_EQ(lastCall().args, c.args);
        EXPECT_FALSE(exists.Check(values_, *t));

        // NOT_EXISTS runs the same statement and negates the answer, so yes now gives false.
        Condition notExists = exists;
        notExists.Type = "NOT_EXISTS";
        script_.answers = {c.yes, c.no};
        EXPECT_FALSE(notExists.Check(values_, *t));
        EXPECT_EQ(lastCall().sql, c.existsSql);
        EXPECT_TRUE(notExists.Check(values_, *t));

        // Bare expressions: postgresql and mysql wrap them in COALESCE(...,FALSE), while the other
        // dialects test them in a WHERE and read the count.
        Condition expression{.Type = "SQL_EXPRESSION", .First = ":P1_A = :P1_B", .NamedBinds = c.namedBinds};
        script_.answers = {c.yes, c.no};
        EXPECT_TRUE(expression.Check(values_, *t));
        EXPECT_EQ(lastCall().sql, c.expressionSql);
        EXPECT_EQ(lastCall().args, c.args);
        EXPECT_FALSE(expression.Check(values_, *t));
    }
}

// FirstInput names the values for $1 and $2 in order. $1 gets P1_B, which is empty and so bound as
// null, and $2 gets P1_A. The statement keeps its own $n markers.
TEST_F(SqlConditionTest, PositionalBindsTakeTheStoredInputNames) {
    auto t = tx("postgresql");
    const Condition c{.Type = "EXISTS", .First = "select 1 where $1 = $2", .FirstInput = {"P1_B", "P1_A"}};
    script_.answers = {true};
    EXPECT_TRUE(c.Check(values_, *t));
    EXPECT_EQ(lastCall().sql, "SELECT EXISTS(select 1 where $1 = $2)");
    EXPECT_THAT(lastCall().args, ElementsAre(positional(nullptr), positional("a")));
}

// Without First the condition throws a fixed message. A fresh transaction per type keeps each
// attempt independent.
TEST_F(SqlConditionTest, MissingExpressionFailsBeforeTheDatabaseIsAsked) {
    for (const char* type : {"EXISTS", "NOT_EXISTS", "SQL_EXPRESSION"}) {
        auto t = tx("postgresql");
        try {
            Condition{.Type = type}.Check(values_, *t);
            ADD_FAILURE() << type << ": no error";
        } catch (const core::Error& e) {
            EXPECT_STREQ(e.what(), "Отсутствует выражение для условия") << type;
        }
    }
    // No call was recorded, which shows the check failed before any query ran.
    EXPECT_THAT(script_.calls, IsEmpty());
}

// The database message reaches the caller unchanged. On postgresql FUNC_BLOCK_BOOL also goes
// through query, so the same failure hits it.
TEST_F(SqlConditionTest, DatabaseErrorsPassUnchanged) {
    auto t = tx("postgresql");
    script_.failure = "ERROR: relation \"t\" does not exist (SQLSTATE 42P01)";
    for (const char* type : {"EXISTS", "NOT_EXISTS", "SQL_EXPRESSION", "FUNC_BLOCK_BOOL"}) {
        try {
            Condition{.Type = type, .First = "select 1 from t"}.Check(values_, *t);
            ADD_FAILURE() << type << ": no error";
        } catch (const core::Error& e) {
            EXPECT_EQ(e.what(), script_.failure) << type;
        }
    }
}

// Three failure shapes: no row at all raises NoRowsError, a NULL value from an expression raises
// core::Error, and so does a NULL count from firebird's EXISTS form.
TEST_F(SqlConditionTest, NoRowOrNullAnswerIsAnError) {
    auto t = tx("postgresql");
    EXPECT_THROW(Condition({.Type = "SQL_EXPRESSION", .First = "true"}).Check(values_, *t), core::NoRowsError);
    script_.answers = {xsql::Value()};
    EXPECT_THROW(Condition({.Type = "SQL_EXPRESSION", .First = "true"}).Check(values_, *t), core::Error);
    auto f = tx("firebird");
    script_.answers = {xsql::Value()};
    EXPECT_THROW(Condition({.Type = "EXISTS", .First = "select 1 from t"}).Check(values_, *f), core::Error);
}

// On postgresql a code block becomes a SELECT of the expression with positional binds, and the two
// queued answers serve the two checks in order. On oracle it goes through executeBlock instead.
// There the statement returns the expression or null and binds by name, and an out value
// kvel_result of 1 reads as true.
TEST_F(SqlConditionTest, CodeBlocksRunThroughTheDialectExecutor) {
    auto pg = tx("postgresql");
    script_.answers = {true, false};
    EXPECT_TRUE((Condition{.Type = "FUNC_BLOCK_BOOL", .First = ":P1_A = 'a'", .NamedBinds = true}.Check(values_, *pg)));
    EXPECT_EQ(lastCall().sql, "SELECT ($1 = 'a')");
    EXPECT_THAT(lastCall().args, ElementsAre(positional("a")));
    // An expression is wrapped as the body of a function returning it.
    EXPECT_FALSE((Condition{.Type = "PLSQL_EXPRESSION", .First = "1=1"}.Check(values_, *pg)));
    EXPECT_EQ(lastCall().sql, "SELECT (return 1=1;)");

    auto ora = tx("oracle");
    script_.blocks = {{{"kvel_result", xsql::Value(int64_t{1})}}};
    EXPECT_TRUE((Condition{.Type = "PLSQL_EXPRESSION", .First = ":P1_A = 'a'"}.Check(values_, *ora)));
    EXPECT_EQ(lastCall().kind, "block");
    EXPECT_THAT(lastCall().sql, ::testing::HasSubstr("\n\t\t\treturn :P1_A = 'a'; \n\t\t\treturn null;"));
    EXPECT_THAT(lastCall().args, ElementsAre(named("P1_A", "a")));
}

// Value types ignore a transaction even when one is given: no statement reaches the connection.
TEST_F(SqlConditionTest, ValueTypesLeaveTheDataSourceAlone) {
    auto t = tx("postgresql");
    EXPECT_TRUE((Condition{.Type = "ITEM_EQUALS", .First = "P1_A", .Second = "a"}.Check(values_, *t)));
    EXPECT_TRUE((Condition{.Type = "ALWAYS"}.Check(values_, *t)));
    EXPECT_THAT(script_.calls, IsEmpty());
}

}  // namespace
}  // namespace lumo::condition
