// A request's data-source transactions on real databases: registry, init and cleanup
// procedures, mid-request commits, parallel commits and rollbacks, and the end of a
// request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "init/db/pg/transaction.hpp"

namespace lumo {
namespace {

using init::ds::CombinedError;
using init::ds::Transactions;
using init::ds::Tx;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// values_ holds the request's values, starting with P1_A = "a"; procedures read their inputs from
// it and write their outputs into it.
class RequestTransactionsTest : public testing::DataSourceFixture {
protected:
    // A count of rows, read outside any request.
    std::string countRows(const std::string& table, const std::string& where = "true") {
        // The count goes through the repository pool, outside any Transactions object, so it only
        // sees committed rows.
        return std::string(repository_->exec("select count(*) from " + table + " where " + where).text(0, 0));
    }
    utils::TextMap values_{{"P1_A", "a"}};
};

// The braced input and output lists are split into names, and the quoted element keeps its blank.
// An empty cleanup procedure is stored as NULL, so cleanProc has no value, and "{}" gives an empty
// output list.
TEST_F(RequestTransactionsTest, AddSourceReadsTheRepositoryRow) {
    testing::Procedures p;
    p.init = "select 1";
    p.initInput = "{P1_A,\"odd name\"}";
    p.initOutput = "{OUT}";
    p.named = true;
    addSource(7, "crm", pgSettings(), p);
    const auto* ds = registry_.find(7);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->name, "crm");
    EXPECT_EQ(ds->dbType, "postgresql");
    EXPECT_EQ(ds->initProc, "select 1");
    EXPECT_THAT(ds->initInput, ElementsAre("P1_A", "odd name"));
    EXPECT_THAT(ds->initOutput, ElementsAre("OUT"));
    EXPECT_FALSE(ds->cleanProc.has_value());
    EXPECT_TRUE(ds->cleanOutput.empty());
    EXPECT_EQ(ds->namedBinds, true);

    // A name that has no repository row must fail with the same message that stops the program's
    // start-up.
    try {
        init::ds::AddSource(*repository_, init::db::sql::Open(pgSettings()), "nowhere", "postgresql", registry_);
        FAIL() << "added";
    } catch (const core::Error& e) {
        EXPECT_STREQ(e.what(),
                     "Data source nowhere not found in config. Please define connection options and try again.");
    }
}

// init inserts the next n and returns it into INIT_N. Before each commit, clean marks the highest
// n with :P1_A and returns "cleaned n" into CLEAN_STATE.
TEST_F(RequestTransactionsTest, InitOncePerTransactionCleanupAtEachCommit) {
    const std::string log = testing::uniqueName("t_log");
    repo_->exec("create table " + log + " (n int primary key, cleaned text)");
    testing::Procedures p;
    p.init = "insert into " + log + " (n) select coalesce(max(n), 0) + 1 from " + log + " returning n";
    p.initOutput = "{INIT_N}";
    p.clean = "update " + log + " set cleaned = :P1_A where n = (select max(n) from " + log +
              ") returning 'cleaned ' || n";
    p.cleanOutput = "{CLEAN_STATE}";
    p.named = true;
    addSource(1, "pg", pgSettings(), p);

    Transactions txs(registry_);
    auto first = txs.GetTx(1, values_);
    // A second GetTx for the same source returns the same transaction without running init again,
    // so INIT_N stays "1".
    EXPECT_EQ(txs.GetTx(1, values_), first);
    EXPECT_EQ(values_["INIT_N"], "1");

    // A process that commits its work in the middle of the request.
    first->Commit(values_);
    EXPECT_EQ(values_["CLEAN_STATE"], "cleaned 1");
    EXPECT_EQ(countRows(log, "cleaned = 'a'"), "1");
    // NewTx opens a fresh transaction whose init inserts n = 2 (max 1 + 1), which is visible only
    // inside it until commit.
    auto second = txs.NewTx(1, values_);
    EXPECT_EQ(values_["INIT_N"], "2");
    EXPECT_EQ(countRows(log), "1");  // the fresh transaction's row is not committed yet

    values_["P1_A"] = "b";
    EXPECT_TRUE(txs.CommitAll(values_));
    EXPECT_EQ(values_["CLEAN_STATE"], "cleaned 2");
    EXPECT_EQ(second->state(), Tx::State::committed);
    EXPECT_EQ(countRows(log, "cleaned = 'b' and n = 2"), "1");
    EXPECT_EQ(first->state(), Tx::State::committed);
}

// The unique constraint is deferred, so the duplicate insert passes and fails only at commit. The
// MySQL source's cleanup selects from a missing table, so both commits fail and both errors are
// collected.
TEST_F(RequestTransactionsTest, ParallelCommitFailuresAreReportedTogether) {
    LUMO_REQUIRE_MYSQL();
    const std::string unique = testing::uniqueName("t_unique");
    repo_->exec("create table " + unique + " (id int, constraint " + unique +
                "_u unique (id) deferrable initially deferred)");
    addSource(1, "pg", pgSettings());
    testing::Procedures broken;
    broken.clean = "select * from missing_" + unique;
    addSource(2, "my", testing::mysqlPeer()->settings(), broken);

    Transactions txs(registry_);
    txs.GetTx(1, values_)->Exec("insert into " + unique + " values (1), (1)", {});
    txs.GetTx(2, values_);
    try {
        txs.CommitAll(values_);
        FAIL() << "committed";
    } catch (const CombinedError& e) {
        ASSERT_EQ(e.errors().size(), 2u);
        const std::string text = e.what();
        // what() joins the collected errors' messages with a newline, in the order of errors().
        EXPECT_EQ(text, std::string(e.errors()[0]->what()) + "\n" + e.errors()[1]->what());
        EXPECT_THAT(text, HasSubstr("duplicate key value violates unique constraint"));
        EXPECT_THAT(text, HasSubstr("Error 1146 (42S02): Table 'appdb.missing_" + unique + "' doesn't exist"));
    }
    // The failed cleanup left MySQL's transaction open; the handler's rollback ends it.
    EXPECT_EQ(txs.GetTx(2, values_)->state(), Tx::State::open);
    EXPECT_NO_THROW(txs.RollbackAll());
    EXPECT_EQ(txs.GetTx(2, values_)->state(), Tx::State::rolledBack);
}

// The inner scope ends this Transactions object before the next one is built over the same
// registry.
TEST_F(RequestTransactionsTest, OnlyTransactionsTheRequestCommittedPassAsCommitted) {
    addSource(1, "committed", pgSettings("committed"));
    addSource(2, "rolled_back", pgSettings("rolled_back"));
    addSource(3, "killed", pgSettings("killed"));
    {
        Transactions txs(registry_);
        txs.GetTx(1, values_)->Commit(values_);
        EXPECT_FALSE(txs.CommitAll(values_));
        txs.GetTx(2, values_)->Rollback();
        try {
            txs.CommitAll(values_);
            FAIL() << "a rolled-back transaction passed as committed";
        } catch (const CombinedError& e) {
            EXPECT_STREQ(e.what(), "tx is closed");
        }
    }
    // A transaction the server ended on its own is not committed either.
    Transactions txs(registry_);
    auto tx = txs.GetTx(3, values_);
    auto pid = testing::firstRow(*tx->Query("select pg_backend_pid()", {})).at(0);
    // The server ends the transaction's session, so CommitAll must throw instead of counting this
    // transaction as committed.
    repository_->exec("select pg_terminate_backend(" + pid + ")");
    EXPECT_THROW(txs.CommitAll(values_), CombinedError);
}

// With a MySQL peer, setup creates the table through a transaction. MySQL commits DDL at once, so
// the table survives when setup rolls back at the end of the block.
TEST_F(RequestTransactionsTest, WhatARequestLeavesOpenIsRolledBack) {
    const bool withMysql = testing::mysqlPeer().has_value();
    const std::string table = testing::uniqueName("t_left");
    repo_->exec("create table " + table + " (id int)");
    addSource(1, "pg", pgSettings());
    if (withMysql) {
        addSource(2, "my", testing::mysqlPeer()->settings());
        Transactions setup(registry_);
        auto my = setup.GetTx(2, values_);
        my->Exec("create table " + table + " (id int) engine=InnoDB", {});
    }
    {
        // Destroying txs with both inserts still open must roll them back, which the counts after
        // the block check.
        Transactions txs(registry_);
        txs.GetTx(1, values_)->Exec("insert into " + table + " values (1)", {});
        if (withMysql) txs.GetTx(2, values_)->Exec("insert into " + table + " values (1)", {});
    }
    EXPECT_EQ(countRows(table), "0");
    if (withMysql) {
        Transactions check(registry_);
        auto my = check.GetTx(2, values_);
        EXPECT_THAT(testing::firstRow(*my->Query("select count(*) from " + table, {})), ElementsAre("0"));
        my->Exec("drop table " + table, {});
    }
}

TEST_F(RequestTransactionsTest, RollbackAllUndoesTheWork) {
    const std::string table = testing::uniqueName("t_undo");
    repo_->exec("create table " + table + " (id int)");
    addSource(1, "pg", pgSettings());
    Transactions txs(registry_);
    txs.GetTx(1, values_)->Exec("insert into " + table + " values (1)", {});
    // The rollback goes through the TransactionSet interface, the way the request handler reaches
    // it, and must have the same effect as RollbackAll.
    init::ds::TransactionSet& asHandlerSeesIt = txs;
    asHandlerSeesIt.rollbackAll();
    EXPECT_EQ(countRows(table), "0");
    EXPECT_THROW(txs.GetTx(1, values_)->Exec("select 1", {}), core::TxClosedError);
}

// The peer's default account must open, while its native-password account must make Open throw
// core::Error.
TEST_F(RequestTransactionsTest, MysqlAccountsWithNativePasswordsAreRefused) {
    LUMO_REQUIRE_MYSQL();
    auto peer = *testing::mysqlPeer();
    auto settings = peer.settings();
    EXPECT_NO_THROW(init::db::sql::Open(settings));
    settings.login = peer.nativeUser;
    settings.password = peer.nativePassword;
    EXPECT_THROW(init::db::sql::Open(settings), core::Error);
}

TEST_F(RequestTransactionsTest, ConnectionSettingsReachTheSession) {
    auto pg = pgSettings();
    // The search_path runtime option reaches the session, and application_name reads "lumo" though
    // it is not set here.
    pg.runtimeOptions = {{"search_path", "app, public"}};
    addSource(1, "pg", pg);
    Transactions txs(registry_);
    auto row = testing::firstRow(*txs.GetTx(1, values_)->Query(
        "select current_setting('search_path'), current_setting('application_name')", {}));
    EXPECT_THAT(row, ElementsAre("app, public", "lumo"));

    // The PostgreSQL checks above run even without MySQL; the test stops here only after them.
    LUMO_REQUIRE_MYSQL();
    auto my = testing::mysqlPeer()->settings();
    my.connOptions = {{"time_zone", "'+03:00'"}, {"parseTime", "false"}};
    addSource(2, "my", my);
    auto zone = testing::firstRow(*txs.GetTx(2, values_)->Query("select @@session.time_zone", {}));
    EXPECT_THAT(zone, ElementsAre("+03:00"));
}

TEST_F(RequestTransactionsTest, TheStatementTimeLimitReachesTheDataSources) {
    using namespace std::chrono_literals;
    // Open's second argument is the statement time limit: 7s shows up as the session's
    // statement_timeout unless the source sets its own value.
    auto readPg = [](const init::config::DBSettings& s) {
        auto c = init::db::sql::Open(s, 7s)->acquire();
        return testing::firstRow(*c->query("select current_setting('statement_timeout')", {})).at(0);
    };
    EXPECT_EQ(readPg(pgSettings()), "7s");
    auto own = pgSettings();
    own.runtimeOptions = {{"statement_timeout", "0"}};
    EXPECT_EQ(readPg(own), "0");

    LUMO_REQUIRE_MYSQL();
    auto readMy = [](const init::config::DBSettings& s) {
        auto c = init::db::sql::Open(s, 7s)->acquire();
        // The comparison yields "1" when max_statement_time is 7 and "0" when the source's own
        // connOption overrides it.
        return testing::firstRow(*c->query("select @@session.max_statement_time = 7", {})).at(0);
    };
    EXPECT_EQ(readMy(testing::mysqlPeer()->settings()), "1");
    auto myOwn = testing::mysqlPeer()->settings();
    myOwn.connOptions = {{"max_statement_time", "0"}};
    EXPECT_EQ(readMy(myOwn), "0");
}

}  // namespace
}  // namespace lumo
