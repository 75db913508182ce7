// The condition types that run SQL, on real PostgreSQL, MariaDB and Firebird data
// sources. The repository (a fresh database from the template) also serves as the
// `postgresql` data source.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "condition/condition.hpp"
#include "core/error.hpp"
#include "data_source_peers.hpp"
#include "init/db/firebird/firebird_driver.hpp"
#include "init/db/mysql/driver.hpp"
#include "init/db/pgds/connection.hpp"
#include "init/db/repository.hpp"
#include "init/db/sql/open.hpp"
#include "init/ds/data_source.hpp"
#include "init/ds/transactions.hpp"
#include "peers.hpp"

namespace lumo::condition {
namespace {

using ::testing::HasSubstr;

// Builds Firebird settings from the peer's parameters; the port is passed on as text, and at most
// two connections are allowed.
init::config::DBSettings firebirdSettings() {
    auto p = *testing::peerParams("LUMO_TEST_FIREBIRD");
    init::config::DBSettings s;
    s.name = "fb_ds";
    s.dbType = "firebird";
    s.host = p["host"];
    s.port = init::config::JsonScalar::ofText(p["port"]);
    s.dbName = p["dbname"];
    s.login = p["user"];
    s.password = p["password"];
    s.maxCons = 2;
    return s;
}

// One data source of the dialect under test, with id 1, and the request's transaction on it.
class ConditionSqlTest : public ::testing::TestWithParam<std::string> {
protected:
    // PostgreSQL is required for every dialect because it also holds the repository.
    void SetUp() override {
        LUMO_REQUIRE_POSTGRES();
        if (dialect() == "mysql") LUMO_REQUIRE_MYSQL();
        if (dialect() == "firebird") LUMO_REQUIRE_FIREBIRD();
        // All three drivers are registered so that Open can build whichever dialect the parameter
        // names.
        init::db::sql::registerDriver(init::db::Driver::Postgres, init::db::pgds::makeDriver);
        init::db::sql::registerDriver(init::db::Driver::MySql, init::db::mysql::makeDriver);
        init::db::sql::registerDriver(init::db::Driver::Firebird, [](const init::db::Config& c) {
            return init::db::firebird::makeFirebirdDriver(c);
        });
        repo_ = std::make_unique<testing::TestDatabase>();
        repository_ = init::db::OpenXDB(repo_->settings());
        // This row gives the name "ds" the id 1 that GetTx asks for below.
        repository_->exec("insert into app.t_data_sources (id, source_name) values (1, 'ds')");
        init::ds::AddSource(*repository_, init::db::sql::Open(settings()), "ds", dialect(), registry_);
        txs_ = std::make_unique<init::ds::Transactions>(registry_);
        // The request's transaction on data source 1, with values_ as the session values it binds.
        tx_ = txs_->GetTx(1, values_);
    }
    // The transaction is dropped before the set of transactions that made it, and the repository
    // pool is stopped last.
    void TearDown() override {
        tx_.reset();
        txs_.reset();
        if (repository_) repository_->stop();
    }

    const std::string& dialect() const { return GetParam(); }
    // The postgresql case reuses the repository database as its data source.
    init::config::DBSettings settings() const {
        if (dialect() == "mysql") return testing::mysqlPeer()->settings();
        if (dialect() == "firebird") return firebirdSettings();
        auto s = repo_->settings();
        s.dbType = "postgresql";
        return s;
    }
    // The dialect's spelling of the same statement.
    struct Spelling {
        std::string pg, my, fb;
    };
    // Any dialect other than mysql and firebird gets the PostgreSQL spelling.
    const std::string& spelt(const Spelling& s) const {
        if (dialect() == "mysql") return s.my;
        if (dialect() == "firebird") return s.fb;
        return s.pg;
    }

    // P1_B is empty so the cases can show it binding as NULL; APP_USER and P1_N feed the
    // positional case.
    utils::TextMap values_{{"P1_A", "a"}, {"P1_B", ""}, {"P1_N", "5"}, {"APP_USER", "alice"}};
    std::unique_ptr<testing::TestDatabase> repo_;
    std::shared_ptr<init::db::pg::Pool> repository_;
    init::ds::Registry registry_;
    std::unique_ptr<init::ds::Transactions> txs_;
    std::shared_ptr<init::ds::Tx> tx_;
};

TEST_P(ConditionSqlTest, ConditionsThatRunSql) {
    struct Case {
        const char* type;
        Spelling first;
        bool named;
        std::vector<std::string> input;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"EXISTS", {"select 1", "select 1", "select 1 from rdb$database"}, false, {}, true},
        {"EXISTS",
         {"select 1 where false", "select 1 from dual where 1=0", "select 1 from rdb$database where 1=0"},
         false, {}, false},
        // A row of NULLs is still a row.
        {"EXISTS", {"select null", "select null", "select null from rdb$database"}, false, {}, true},
        {"NOT_EXISTS",
         {"select 1 where false", "select 1 from dual where 1=0", "select 1 from rdb$database where 1=0"},
         false, {}, true},
        {"NOT_EXISTS", {"select 1", "select 1", "select 1 from rdb$database"}, false, {}, false},
        // Named binds read the session values; an empty value binds NULL.
        {"EXISTS",
         {"select 1 where :P1_A = 'a' and :P1_B::text is null", "select 1 from dual where :P1_A = 'a' and :P1_B is null",
          "select 1 from rdb$database where :P1_A = 'a' and cast(:P1_B as varchar(10)) is null"},
         true, {}, true},
        {"NOT_EXISTS",
         {"select 1 where :P1_A = 'b'", "select 1 from dual where :P1_A = 'b'",
          "select 1 from rdb$database where :P1_A = 'b'"},
         true, {}, true},
        // Positional placeholders take the stored input names in order.
        {"EXISTS",
         {"select 1 where $1 = 'alice' and $2::int = 5", "select 1 from dual where ? = 'alice' and ? = 5",
          "select 1 from rdb$database where ? = 'alice' and cast(? as integer) = 5"},
         false, {"APP_USER", "P1_N"}, true},

        {"SQL_EXPRESSION", {"1 = 1", "1 = 1", "1 = 1"}, false, {}, true},
        {"SQL_EXPRESSION", {"1 = 2", "1 = 2", "1 = 2"}, false, {}, false},
        // NULL counts as false.
        {"SQL_EXPRESSION", {"null::boolean", "null", "null = 1"}, false, {}, false},
        {"SQL_EXPRESSION",
         {":P1_N::int > 3 and :P1_A = 'a'", ":P1_N > 3 and :P1_A = 'a'", "cast(:P1_N as integer) > 3 and :P1_A = 'a'"},
         true, {}, true},
        {"SQL_EXPRESSION", {":P1_N::int > 7", ":P1_N > 7", "cast(:P1_N as integer) > 7"}, true, {}, false},

        // Code blocks run through the dialect's executor: PostgreSQL selects the code,
        // MySQL and Firebird run it as it stands.
        {"FUNC_BLOCK_BOOL",
         {":P1_A = 'a'", "select :P1_A = 'a'", "select (:P1_A = 'a') from rdb$database"}, true, {}, true},
        {"FUNC_BLOCK_BOOL", {"1 = 2", "select 1 = 2", "select (1 = 2) from rdb$database"}, false, {}, false},
    };
    // Each case builds a condition with only the fields it needs; a thrown error is reported with
    // the statement, so one failing case does not stop the rest.
    for (const auto& c : cases) {
        const Condition cond{
            .Type = c.type, .First = spelt(c.first), .FirstInput = c.input, .NamedBinds = c.named};
        try {
            EXPECT_EQ(cond.Check(values_, *tx_), c.expected) << c.type << ": " << *cond.First;
        } catch (const core::Error& e) {
            ADD_FAILURE() << c.type << ": " << *cond.First << ": " << e.what();
        }
    }
}

// A missing table must surface as an error, not as false; the name's case depends on the dialect.
TEST_P(ConditionSqlTest, DatabaseErrorsReachTheCaller) {
    const Condition bad{.Type = "EXISTS", .First = "select * from no_such_table_anywhere"};
    try {
        bad.Check(values_, *tx_);
        FAIL() << "no error";
    } catch (const core::Error& e) {
        EXPECT_THAT(e.what(), ::testing::AnyOf(HasSubstr("no_such_table_anywhere"), HasSubstr("NO_SUCH_TABLE_ANYWHERE")));
    }
    // PLSQL_EXPRESSION wraps its expression in "return …;", a form only Oracle can run.
    if (dialect() == "postgresql") tx_ = txs_->NewTx(1, values_);  // the failed statement aborted the transaction
    // PLSQL_EXPRESSION is expected to throw on all three dialects.
    EXPECT_THROW((Condition{.Type = "PLSQL_EXPRESSION", .First = "1 = 1"}.Check(values_, *tx_)), core::Error);
}

// A condition without an expression throws before any statement runs.
TEST_P(ConditionSqlTest, MissingExpressionIsReportedInRussian) {
    try {
        Condition{.Type = "SQL_EXPRESSION"}.Check(values_, *tx_);
        FAIL() << "no error";
    } catch (const core::Error& e) {
        EXPECT_STREQ(e.what(), "Отсутствует выражение для условия");
    }
    // The transaction is untouched and still usable.
    EXPECT_TRUE((Condition{.Type = "SQL_EXPRESSION", .First = "1 = 1"}.Check(values_, *tx_)));
}

// Each dialect name becomes the test's suffix.
INSTANTIATE_TEST_SUITE_P(Dialects, ConditionSqlTest, ::testing::Values("postgresql", "mysql", "firebird"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace lumo::condition
