// The validation test on every type: the types computed from the values, and what the
// types that run SQL ask each dialect's connection (Oracle and SQL Server have no test
// server here, so their statement texts are checked exactly).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "condition/condition.hpp"
#include "core/error.hpp"
#include "init/db/sql/database.hpp"
#include "init/ds/tx.hpp"
#include "validator/validator.hpp"

namespace lumo::validator {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// --- types computed from the values ----------------------------------------------

struct ValueCase {
    // Compared as an exact string, so the lower-case item_is_null counts as an unknown type and
    // passes.
    const char* type;
    // Which operand is the item name, pattern or list depends on the type; an absent one prints as
    // NULL.
    std::optional<std::string> first;
    std::optional<std::string> second;
    // Page values the validator reads, keyed by item name.
    utils::TextMap values;
    bool valid;
};

// Labels a failing parameter with its type and operands, since ValueCase has no printer of its
// own.
void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.type << " first=" << c.first.value_or("NULL") << " second=" << c.second.value_or("NULL");
}

// Values holding only P1_X, so REQUEST and every other item are absent.
utils::TextMap item(std::string value) { return {{"P1_X", std::move(value)}}; }

class ValueValidationTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueValidationTest, Validate) {
    const ValueCase& c = GetParam();
    const Validator v{.Type = std::string(c.type), .First = c.first, .Second = c.second, .ErrorMessage = "wrong"};
    // No transaction: these types never reach a data source.
    const Outcome out = v.Validate(c.values, nullptr);
    EXPECT_EQ(out.valid, c.valid);
    // The configured message comes back unchanged whether the value passes or fails.
    EXPECT_EQ(out.message, "wrong");
}

// Lists are split differently by type: REQUEST_IN by commas, ITEM_IN_LIST by colons. The \p{L}
// case shows Unicode letters match, the P1_MISSING case that an absent item fails a pattern, and
// ITEM_IS_NUMERIC rejecting "-5" that a minus sign is not accepted.
INSTANTIATE_TEST_SUITE_P(
    Types, ValueValidationTest,
    ::testing::Values(
        // The pattern is not anchored: a match anywhere in the value is enough.
        ValueCase{"REGULAR_EXPRESSION", "P1_X", "[0-9]+", item("ab12"), true},
        ValueCase{"REGULAR_EXPRESSION", "P1_X", "[0-9]+", item("ab"), false},
        ValueCase{"REGULAR_EXPRESSION", "P1_X", "^[0-9]+$", item("ab12"), false},
        ValueCase{"REGULAR_EXPRESSION", "P1_MISSING", "[0-9]+", item("12"), false},
        ValueCase{"REGULAR_EXPRESSION", "P1_X", "^\\p{L}+$", item("Привет"), true},

        ValueCase{"REQUEST_EQUALS", "SAVE", {}, {{"REQUEST", "SAVE"}}, true},
        ValueCase{"REQUEST_EQUALS", "SAVE", {}, {{"REQUEST", "DELETE"}}, false},
        // Without a REQUEST the negated request types fail too.
        ValueCase{"REQUEST_NOT_EQUALS", "SAVE", {}, item("x"), false},
        ValueCase{"REQUEST_NOT_IN", "SAVE,DELETE", {}, item("x"), false},
        ValueCase{"REQUEST_IN", "SAVE,DELETE", {}, {{"REQUEST", "DELETE"}}, true},

        ValueCase{"ITEM_IS_NOT_NULL", "P1_X", {}, item(""), false},
        ValueCase{"ITEM_IS_NULL", "P1_X", {}, item("a"), false},
        ValueCase{"ITEM_EQUALS", "P1_X", "a", item("a"), true},
        ValueCase{"ITEM_NOT_IN_LIST", "P1_X", "A:B", item("A"), false},
        // The list, numeric and alphanumeric tests pass an empty value.
        ValueCase{"ITEM_IN_LIST", "P1_X", "A:B", item(""), true},
        ValueCase{"ITEM_IS_NUMERIC", "P1_X", {}, item(""), true},
        ValueCase{"ITEM_IS_NUMERIC", "P1_X", {}, item("-5"), false},
        ValueCase{"ITEM_IS_ALPHANUMERIC", "P1_X", {}, item("a b"), false},
        ValueCase{"ITEM_IS_NOT_ZERO", "P1_X", {}, item("0"), false},

        // Condition types that are no validation types pass, like any unknown type.
        ValueCase{"NEVER", {}, {}, {}, true},
        ValueCase{"USER_IS_PUBLIC", {}, {}, {{"APP_USER", "alice"}}, true},
        ValueCase{"item_is_null", "P1_X", {}, item("a"), true},
        ValueCase{"", {}, {}, {}, true}));

// A default Validator has no type and passes with no values and no transaction.
TEST(ValidatorTest, NullTypePasses) {
    EXPECT_TRUE(Validator{}.Validate({}, nullptr).valid);
}

// #AMOUNT# is replaced by its value without escaping, so "12 <b>" lands as is. "#LIMIT" has no
// closing # and stays literal.
TEST(ValidatorTest, MessagePlaceholdersTakeTheValues) {
    const Validator v{.Type = "ITEM_IS_NULL", .First = "AMOUNT", .ErrorMessage = "Value #AMOUNT# too large for #LIMIT"};
    const utils::TextMap values{{"AMOUNT", "12 <b>"}, {"LIMIT", "10"}};
    EXPECT_EQ(v.Validate(values, nullptr).message, "Value 12 <b> too large for #LIMIT");
    // A name not among the values stays as written; the message comes back when valid too.
    const Validator unknown{.Type = "ITEM_IS_NOT_NULL", .First = "AMOUNT", .ErrorMessage = "See #OTHER#"};
    const Outcome out = unknown.Validate(values, nullptr);
    EXPECT_TRUE(out.valid);
    EXPECT_EQ(out.message, "See #OTHER#");
    // With no ErrorMessage set, the outcome's message is empty.
    EXPECT_EQ((Validator{.Type = "ITEM_IS_NULL", .First = "AMOUNT"}.Validate(values, nullptr).message), "");
}

// A pattern that fails to compile surfaces as a core::Error quoting the pattern, not as a failed
// validation.
TEST(ValidatorTest, AnInvalidPatternIsAnError) {
    const Validator v{.Type = "REGULAR_EXPRESSION", .First = "P1_X", .Second = "[0-9", .ErrorMessage = "m"};
    try {
        v.Validate(item("1"), nullptr);
        ADD_FAILURE() << "no error";
    } catch (const core::Error& e) {
        EXPECT_THAT(e.what(), HasSubstr("invalid regular expression \"[0-9\""));
    }
}

// Each SQL-running type reports needsDataSource and throws when Validate gets a null transaction.
TEST(ValidatorTest, SqlTypesNeedATransaction) {
    for (const char* type : {"EXISTS", "NOT_EXISTS", "SQL_EXPRESSION", "FUNC_BLOCK_BOOL", "PLSQL_EXPRESSION",
                             "FUNC_BODY_RETURNING_ERR_TEXT"}) {
        EXPECT_TRUE(needsDataSource(type)) << type;
        EXPECT_THROW((Validator{.Type = type, .First = "select 1"}.Validate({}, nullptr)), core::Error) << type;
    }
    EXPECT_FALSE(needsDataSource("REGULAR_EXPRESSION"));
}

// --- types that run SQL ----------------------------------------------------------

struct Call {
    std::string kind;  // "query" or "block"
    std::string sql;
    xsql::BindValues args;
    // Output binds passed to executeBlock; empty for queries.
    std::vector<init::db::sql::OutParam> outs;
};

using RowList = std::vector<std::vector<xsql::Value>>;

// Answers each query with the next queued rows of one column and records what it ran.
class ScriptedConnection : public init::db::sql::Connection {
public:
    // State shared between a test and its connections. Each statement run is appended to calls,
    // queries take answers from the front, and blocks take from blocks. A non-empty failure makes
    // each later statement throw after being recorded.
    struct Script {
        std::vector<Call> calls;
        std::deque<RowList> answers;
        std::deque<std::map<std::string, xsql::Value>> blocks;
        std::string failure;  // thrown by the next statement
    };
    // Keeps a reference, so the Script must outlive the connection; the fixture's script_ does,
    // since each Tx is built inside a test body.
    explicit ScriptedConnection(Script& s) : s_(s) {}

    void begin() override {}
    void commit() override {}
    void rollback() override {}
    // Records the call before the failure check, so a test can see the statement that failed. An
    // empty answer queue yields a result with no rows.
    std::unique_ptr<xsql::Rows> query(const std::string& sql, const xsql::BindValues& args) override {
        s_.calls.push_back({"query", sql, args, {}});
        if (!s_.failure.empty()) throw core::Error(s_.failure);
        RowList rows;
        if (!s_.answers.empty()) {
            rows = std::move(s_.answers.front());
            s_.answers.pop_front();
        }
        return std::make_unique<ScriptedRows>(std::move(rows));
    }
    int64_t exec(const std::string&, const xsql::BindValues&) override { return 0; }
    std::vector<init::db::sql::ColumnDescription> describe(const std::string&, const xsql::BindValues&) override {
        return {};
    }
    std::map<std::string, xsql::Value> executeBlock(const std::string& sql, const xsql::BindValues& args,
                                                    const std::vector<init::db::sql::OutParam>& outs) override {
        s_.calls.push_back({"block", sql, args, outs});
        if (!s_.failure.empty()) throw core::Error(s_.failure);
        // Takes the next queued output map; the tests queue one entry per block they expect.
        auto out = s_.blocks.front();
        s_.blocks.pop_front();
        return out;
    }
    bool ping(std::chrono::milliseconds) override { return true; }
    bool broken() const override { return false; }

private:
    // Rows of a single column named result, returned in queue order.
    class ScriptedRows : public xsql::Rows {
    public:
        explicit ScriptedRows(RowList rows) : rows_(std::move(rows)) {}
        std::vector<std::string> columns() const override { return {"result"}; }
        // at_ starts at the largest size_t, so the first increment wraps to 0 and lands on the
        // first row; unsigned wrap-around is defined.
        bool next() override { return ++at_ < rows_.size(); }
        std::vector<xsql::Value> values() override { return rows_.at(at_); }
        void close() noexcept override {}

    private:
        RowList rows_;
        size_t at_ = static_cast<size_t>(-1);
    };
    Script& s_;
};

xsql::BindValue named(std::string name, xsql::Value v) { return {std::move(name), std::move(v)}; }
// An empty name marks a positional bind.
xsql::BindValue positional(xsql::Value v) { return {"", std::move(v)}; }
// One row with one column.
RowList one(xsql::Value v) { return {{std::move(v)}}; }

class SqlValidationTest : public ::testing::Test {
protected:
    // Builds a transaction whose DataSource sets only the dialect. Each call gets a new
    // ScriptedConnection over the same script_, so calls accumulate across transactions.
    std::unique_ptr<init::ds::Tx> tx(const std::string& dialect) {
        init::ds::DataSource ds;
        ds.dbType = dialect;
        return std::make_unique<init::ds::Tx>(
            ds, init::db::sql::PooledConnection(std::make_unique<ScriptedConnection>(script_)));
    }
    // Needs at least one recorded call.
    const Call& lastCall() const { return script_.calls.back(); }

    ScriptedConnection::Script script_;
    // P1_B is empty, so the non-Oracle dialects bind it as NULL and Oracle binds it as empty text.
    utils::TextMap values_{{"P1_A", "a"}, {"P1_B", ""}};
};

struct DialectCase {
    std::string dialect;
    bool namedBinds;
    std::string existsSql, expressionSql, funcSql;  // what runs for the validations below
    xsql::BindValues args;
    // The mssql count 2 and the Oracle count 3 show that any non-zero count passes.
    xsql::Value yes, no;  // how the dialect answers true and false
};

// Each dialect runs EXISTS, NOT_EXISTS, SQL_EXPRESSION and, outside Oracle,
// FUNC_BODY_RETURNING_ERR_TEXT on the same text. :P1_A becomes $1, ? or @P1_A, or stays as it is,
// and the text is wrapped so the first column answers true or false.
TEST_F(SqlValidationTest, StatementsPerDialect) {
    const std::vector<DialectCase> cases = {
        // PostgreSQL's expression goes into COALESCE without parentheses of its own.
        {"postgresql", true, "SELECT EXISTS(select 1 from t where a = $1 and b = $2)",
         "SELECT COALESCE($1 = $2,FALSE)", "select msg from t where a = $1 and b = $2",
         {positional("a"), positional(nullptr)}, true, false},
        {"mysql", true, "SELECT EXISTS(select 1 from t where a = ? and b = ?)", "SELECT COALESCE((? = ?),FALSE)",
         "select msg from t where a = ? and b = ?", {positional("a"), positional(nullptr)}, int64_t{1}, int64_t{0}},
        {"firebird", true, "SELECT count(*) from RDB$DATABASE where EXISTS(select 1 from t where a = ? and b = ?)",
         "SELECT count(*) from RDB$DATABASE where ? = ?", "select msg from t where a = ? and b = ?",
         {positional("a"), positional(nullptr)}, int64_t{1}, int64_t{0}},
        // SQL Server binds by name even when the row says the binds are not named.
        {"mssql", false, "SELECT count(*) where EXISTS(select 1 from t where a = @P1_A and b = @P1_B)",
         "SELECT COUNT(1) WHERE @P1_A = @P1_B", "select msg from t where a = @P1_A and b = @P1_B",
         {named("P1_A", "a"), named("P1_B", nullptr)}, int64_t{2}, int64_t{0}},
        {"oracle", false, "SELECT count(*) from dual where EXISTS(select 1 from t where a = :P1_A and b = :P1_B)",
         "SELECT count(*) from dual where :P1_A = :P1_B", "", {named("P1_A", "a"), named("P1_B", "")},
         xsql::Decimal{"3"}, xsql::Decimal{"0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialect);
        auto t = tx(c.dialect);
        Validator exists{.Type = "EXISTS", .First = "select 1 from t where a = :P1_A and b = :P1_B",
                         .ErrorMessage = "m", .NamedBinds = c.namedBinds};
        // Yes, then no, consumed in order by the two Validate calls that follow, one query each.
        script_.answers = {one(c.yes), one(c.no)};
        EXPECT_TRUE(exists.Validate(values_, t.get()).valid);
        EXPECT_EQ(lastCall().sql, c.existsSql);
        EXPECT_EQ(lastCall().args, c.args);
        EXPECT_FALSE(exists.Validate(values_, t.get()).valid);

        // The copy keeps First and NamedBinds, so NOT_EXISTS runs the identical statement with its
        // answer inverted.
        Validator notExists = exists;
        notExists.Type = "NOT_EXISTS";
        script_.answers = {one(c.yes), one(c.no)};
        EXPECT_FALSE(notExists.Validate(values_, t.get()).valid);
        EXPECT_EQ(lastCall().sql, c.existsSql);
        EXPECT_TRUE(notExists.Validate(values_, t.get()).valid);

        // No ErrorMessage is set; only validity and the statement text are checked.
        Validator expression{.Type = "SQL_EXPRESSION", .First = ":P1_A = :P1_B", .NamedBinds = c.namedBinds};
        script_.answers = {one(c.yes), one(c.no)};
        EXPECT_TRUE(expression.Validate(values_, t.get()).valid);
        EXPECT_EQ(lastCall().sql, c.expressionSql);
        EXPECT_EQ(lastCall().args, c.args);
        EXPECT_FALSE(expression.Validate(values_, t.get()).valid);

        if (c.dialect == "oracle") continue;  // a block of its own, below
        // The function's text is the message; NULL and no row at all pass.
        Validator func{.Type = "FUNC_BODY_RETURNING_ERR_TEXT", .First = "select msg from t where a = :P1_A and b = :P1_B",
                       .ErrorMessage = "unused", .NamedBinds = c.namedBinds};
        // Text, then NULL, then no row: the first call fails with that text as its message, and
        // the other two pass.
        script_.answers = {one("Too large"), one(nullptr), RowList{}};
        Outcome out = func.Validate(values_, t.get());
        EXPECT_FALSE(out.valid);
        EXPECT_EQ(out.message, "Too large");
        EXPECT_EQ(lastCall().sql, c.funcSql);
        EXPECT_EQ(lastCall().args, c.args);
        out = func.Validate(values_, t.get());
        EXPECT_TRUE(out.valid);
        // On a pass the configured ErrorMessage is returned, not the function's output.
        EXPECT_EQ(out.message, "unused");
        EXPECT_TRUE(func.Validate(values_, t.get()).valid);
    }
}

TEST_F(SqlValidationTest, OracleFunctionTextComesBackThroughAnOutputBind) {
    auto t = tx("oracle");
    const Validator func{.Type = "FUNC_BODY_RETURNING_ERR_TEXT",
                         .First = "if :P1_A = 'a' then return 'Too large'; end if;",
                         .ErrorMessage = "unused"};
    // Oracle runs no query. The body is wrapped in a local function returning varchar2, with
    // return null appended, and run as a block whose output bind kvel_result carries the text. The
    // second, NULL answer passes.
    script_.blocks = {{{"kvel_result", xsql::Value("Too large")}}, {{"kvel_result", xsql::Value()}}};
    const Outcome out = func.Validate(values_, t.get());
    EXPECT_FALSE(out.valid);
    EXPECT_EQ(out.message, "Too large");
    ASSERT_EQ(lastCall().kind, "block");
    EXPECT_EQ(lastCall().sql,
              "declare function xcheck return varchar2 is begin if :P1_A = 'a' then return 'Too large'; end if; "
              "return null; end;  begin :kvel_result := xcheck; end;");
    // Only P1_A is bound, since the body names no other item.
    EXPECT_THAT(lastCall().args, ElementsAre(named("P1_A", "a")));
    ASSERT_EQ(lastCall().outs.size(), 1u);
    EXPECT_EQ(lastCall().outs[0].name, "kvel_result");
    EXPECT_EQ(lastCall().outs[0].type, init::db::sql::OutParam::Type::Text);
    EXPECT_EQ(lastCall().outs[0].input, std::nullopt);
    // The output bind is text, with no input value and room for 32767 characters.
    EXPECT_EQ(lastCall().outs[0].maxChars, 32767u);
    EXPECT_TRUE(func.Validate(values_, t.get()).valid);
}

TEST_F(SqlValidationTest, CodeBlocksRunThroughTheDialectExecutor) {
    auto ora = tx("oracle");
    script_.blocks = {{{"kvel_result", xsql::Value(int64_t{0})}}};
    // On Oracle, PLSQL_EXPRESSION becomes a block that returns the expression; an answer of 0
    // fails.
    EXPECT_FALSE((Validator{.Type = "PLSQL_EXPRESSION", .First = ":P1_A = 'b'"}.Validate(values_, ora.get()).valid));
    EXPECT_THAT(lastCall().sql, HasSubstr("\n\t\t\treturn :P1_A = 'b'; \n\t\t\treturn null;"));
    EXPECT_THAT(lastCall().args, ElementsAre(named("P1_A", "a")));

    auto pg = tx("postgresql");
    script_.answers = {one(true)};
    EXPECT_TRUE(
        (Validator{.Type = "FUNC_BLOCK_BOOL", .First = ":P1_A = 'a'", .NamedBinds = true}.Validate(values_, pg.get())
             .valid));
    // On PostgreSQL, FUNC_BLOCK_BOOL is a plain query of the parenthesised expression with $1 in
    // place of :P1_A.
    EXPECT_EQ(lastCall().sql, "SELECT ($1 = 'a')");
}

TEST_F(SqlValidationTest, FailuresOfTheDataSourcePassUnchanged) {
    auto t = tx("postgresql");
    // A missing First fails with condition::kMissingExpression before any statement runs, as the
    // empty calls list confirms.
    for (const char* type : {"EXISTS", "SQL_EXPRESSION"}) {
        try {
            Validator{.Type = type}.Validate(values_, t.get());
            ADD_FAILURE() << type << ": no error";
        } catch (const core::Error& e) {
            EXPECT_EQ(std::string(e.what()), condition::kMissingExpression) << type;
        }
    }
    EXPECT_THAT(script_.calls, IsEmpty());
    // From here every statement throws, and each type must rethrow that message with nothing
    // added.
    script_.failure = "ERROR: relation \"t\" does not exist (SQLSTATE 42P01)";
    for (const char* type : {"EXISTS", "NOT_EXISTS", "SQL_EXPRESSION", "FUNC_BODY_RETURNING_ERR_TEXT", "FUNC_BLOCK_BOOL"}) {
        try {
            Validator{.Type = type, .First = "select 1 from t"}.Validate(values_, t.get());
            ADD_FAILURE() << type << ": no error";
        } catch (const core::Error& e) {
            EXPECT_EQ(e.what(), script_.failure) << type;
        }
    }
    // The dialect db2, absent from the cases above, makes EXISTS throw core::Error.
    auto bad = tx("db2");
    EXPECT_THROW((Validator{.Type = "EXISTS", .First = "select 1"}.Validate(values_, bad.get())), core::Error);
}

}  // namespace
}  // namespace lumo::validator
