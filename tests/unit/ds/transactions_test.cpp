// The request's transaction table over scripted connections: sharing, init and cleanup
// procedures, replacement, the combined errors of CommitAll/RollbackAll and the
// rollback of whatever a request leaves open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "fake_connection.hpp"
#include "init/ds/transactions.hpp"

namespace lumo {
namespace {

using init::ds::CombinedError;
using init::ds::DataSource;
using init::ds::Registry;
using init::ds::Transactions;
using init::ds::Tx;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// One scripted server and the DataSource over it. The server is held by shared_ptr so the test can
// script and inspect it after the pool owns its driver.
struct Source {
    std::shared_ptr<testing::FakeServer> server = std::make_shared<testing::FakeServer>();
    DataSource ds;
};

class TransactionsTest : public ::testing::Test {
protected:
    // Registers data source id with optional init and cleanup SQL. Init writes its first column to
    // INIT_OUT; cleanup binds P1_A and writes CLEAN_OUT. The returned reference into sources_
    // stays valid because std::map nodes do not move on later inserts.
    Source& add(int64_t id, std::optional<std::string> init = {}, std::optional<std::string> clean = {}) {
        auto& s = sources_[id];
        s.ds.id = id;
        s.ds.name = "ds" + std::to_string(id);
        s.ds.dbType = "postgresql";
        s.ds.initProc = std::move(init);
        s.ds.initOutput = {"INIT_OUT"};
        s.ds.cleanProc = std::move(clean);
        s.ds.cleanInput = {"P1_A"};
        s.ds.cleanOutput = {"CLEAN_OUT"};
        s.ds.namedBinds = false;
        s.ds.pool = init::db::sql::Database::create(std::make_unique<testing::FakeDriver>(s.server),
                                                    {.maxOpen = 0, .maxIdle = 2});
        registry_.add(s.ds);
        return s;
    }

    std::map<int64_t, Source> sources_;
    Registry registry_;
    // The request's values: P1_A starts as "a", and procedures write their outputs back here.
    utils::TextMap values_{{"P1_A", "a"}};
};

TEST_F(TransactionsTest, OneTransactionPerDataSourceAndTheInitProcedureRunsOnce) {
    auto& s = add(1, "select 'i'");
    // Queues the row that the init query returns.
    s.server->results.push_back({{"x"}, {{xsql::Value("first")}}});
    Transactions txs(registry_);
    auto a = txs.GetTx(1, values_);
    // The second GetTx finds the transaction already filed for id 1, so begin and init run only
    // once.
    auto b = txs.GetTx(1, values_);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->Type(), "postgresql");
    EXPECT_THAT(s.server->statements(), ElementsAre("begin", "select 'i'"));
    EXPECT_EQ(values_["INIT_OUT"], "first");
}

TEST_F(TransactionsTest, UnknownDataSource) {
    Transactions txs(registry_);
    try {
        txs.GetTx(42, values_);
        FAIL() << "found";
    } catch (const core::Error& e) {
        EXPECT_STREQ(e.what(), "Datasource with internal id 42 doesn't exists in app cache");
    }
}

TEST_F(TransactionsTest, AFailingInitProcedureFilesNothing) {
    auto& s = add(1, "select broken");
    // failures maps a statement's text to the error the server answers it with.
    s.server->failures["select broken"] = "ERROR: column \"broken\" does not exist (SQLSTATE 42703)";
    Transactions txs(registry_);
    EXPECT_THROW(txs.GetTx(1, values_), core::Error);
    EXPECT_TRUE(txs.empty());
    // The failed transaction was rolled back at once and the next use tries again.
    EXPECT_THAT(s.server->statements(), ElementsAre("begin", "select broken", "rollback"));
    // Since nothing was filed, the next GetTx begins again and fails the same way, which makes two
    // begins.
    EXPECT_THROW(txs.GetTx(1, values_), core::Error);
    EXPECT_EQ(s.server->callsOf("begin").size(), 2u);
}

TEST_F(TransactionsTest, CommitRunsTheCleanupProcedureFirstAndAFreshTransactionRunsInitAgain) {
    auto& s = add(1, "select 'i'", "select :P1_A");
    // Results are served in order: first init, its cleanup, the second init, then the second
    // cleanup.
    for (const char* answer : {"init 1", "cleaned", "init 2", "cleaned again"}) {
        s.server->results.push_back({{"c"}, {{xsql::Value(answer)}}});
    }
    Transactions txs(registry_);
    auto first = txs.GetTx(1, values_);
    EXPECT_EQ(values_["INIT_OUT"], "init 1");
    // Commit runs the cleanup query before "commit" and writes its column to CLEAN_OUT. After that
    // the transaction refuses use with TxClosedError.
    first->Commit(values_);
    EXPECT_EQ(values_["CLEAN_OUT"], "cleaned");
    EXPECT_THROW(first->Exec("select 1", {}), core::TxClosedError);

    // NewTx begins a new transaction, runs init again and files it in place of the committed one,
    // so GetTx now returns it.
    auto second = txs.NewTx(1, values_);
    EXPECT_NE(first, second);
    EXPECT_EQ(values_["INIT_OUT"], "init 2");
    EXPECT_EQ(txs.GetTx(1, values_), second);
    // Returns true here because a filed, open transaction was committed.
    EXPECT_TRUE(txs.CommitAll(values_));
    EXPECT_EQ(values_["CLEAN_OUT"], "cleaned again");
    EXPECT_EQ(second->state(), Tx::State::committed);
    EXPECT_THAT(s.server->statements(), ElementsAre("begin", "select 'i'", "select :P1_A", "commit", "begin",
                                                    "select 'i'", "select :P1_A", "commit"));
}

TEST_F(TransactionsTest, AFailingCleanupProcedureLeavesTheTransactionOpen) {
    auto& s = add(1, {}, "select :P1_A");
    s.server->failures["select :P1_A"] = "cleanup failed";
    Transactions txs(registry_);
    auto tx = txs.GetTx(1, values_);
    EXPECT_THROW(tx->Commit(values_), core::Error);
    EXPECT_EQ(tx->state(), Tx::State::open);
    EXPECT_TRUE(s.server->callsOf("commit").empty());
}

TEST_F(TransactionsTest, CommitAllRunsInParallelAndCombinesErrorsInCompletionOrder) {
    auto& slow = add(1);
    auto& fast = add(2);
    auto& fine = add(3);
    // The slow commit can end only after the fast one has run: run one after the
    // other, slow first, it would give up waiting and say so.
    std::promise<void> fastRan;
    auto fastDone = fastRan.get_future().share();
    std::atomic<bool> ranTogether{false};
    // Each beforeCommit hook runs as that server receives its commit. The slow one waits up to 10s
    // for the fast one to have started, so ranTogether is true only if the commits overlapped.
    fast.server->beforeCommit = [&] { fastRan.set_value(); };
    slow.server->beforeCommit = [&] { ranTogether = fastDone.wait_for(10s) == std::future_status::ready; };
    // Both of these fail, so CombinedError holds two entries, while id 3 commits normally.
    slow.server->failures["commit"] = "slow: 100% broken";
    fast.server->failures["commit"] = "fast failed";
    Transactions txs(registry_);
    for (int64_t id : {1, 2, 3}) txs.GetTx(id, values_);

    try {
        txs.CommitAll(values_);
        FAIL() << "committed";
    } catch (const CombinedError& e) {
        // One line per failure, in the order the results arrived (the slow commit may
        // still report first: it only waits for the fast one to start).
        ASSERT_EQ(e.errors().size(), 2u);
        // what() joins the messages with newlines, in the same order as errors().
        EXPECT_EQ(std::string(e.what()), std::string(e.errors()[0]->what()) + "\n" + e.errors()[1]->what());
        EXPECT_THAT((std::vector<std::string>{e.errors()[0]->what(), e.errors()[1]->what()}),
                    ::testing::UnorderedElementsAre("fast failed", "slow: 100% broken"));
    }
    EXPECT_TRUE(ranTogether.load());
    // A failing neighbour does not stop the healthy data source from committing.
    EXPECT_EQ(fine.server->callsOf("commit").size(), 1u);
    // The failed ones are over: a rollback afterwards finds nothing left to do.
    EXPECT_NO_THROW(txs.RollbackAll());
}

TEST_F(TransactionsTest, CleanupOutputsAreWrittenAfterAllCommitsFromTheValuesBefore) {
    auto& a = add(1, {}, "select :P1_A");
    auto& b = add(2, {}, "select :P1_A");
    // Data source 1's cleanup now writes into P1_A, the very value both cleanups bind. Adding it
    // again publishes the change to the registry.
    a.ds.cleanOutput = {"P1_A"};
    registry_.add(a.ds);
    Transactions txs(registry_);
    txs.GetTx(1, values_);
    txs.GetTx(2, values_);
    a.server->results.push_back({{"c"}, {{xsql::Value("from a")}}});
    b.server->results.push_back({{"c"}, {{xsql::Value("from b")}}});
    EXPECT_TRUE(txs.CommitAll(values_));
    // Had a's output been written as soon as it committed, b could have been bound with "from a"
    // instead of "a".
    EXPECT_EQ(values_["P1_A"], "from a");
    EXPECT_EQ(values_["CLEAN_OUT"], "from b");
    // Both procedures were bound from the values as they were before CommitAll.
    EXPECT_EQ(a.server->callsOf("query").at(0).args.at(0).value, xsql::Value("a"));
    EXPECT_EQ(b.server->callsOf("query").at(0).args.at(0).value, xsql::Value("a"));
}

TEST_F(TransactionsTest, OnlyTransactionsTheRequestCommittedAreLeftAlone) {
    add(1);
    add(2);
    Transactions txs(registry_);
    // The request committed tx 1 itself, so CommitAll has nothing left to do and returns false
    // without an error.
    txs.GetTx(1, values_)->Commit(values_);
    EXPECT_FALSE(txs.CommitAll(values_));

    // Unlike a committed one, a transaction the request rolled back makes CommitAll fail with "tx
    // is closed".
    txs.GetTx(2, values_)->Rollback();
    try {
        txs.CommitAll(values_);
        FAIL() << "a rolled-back transaction passed as committed";
    } catch (const CombinedError& e) {
        EXPECT_STREQ(e.what(), "tx is closed");
    }
}

TEST_F(TransactionsTest, NothingToDoWithoutDataSources) {
    Transactions txs(registry_);
    EXPECT_FALSE(txs.CommitAll(values_));
    EXPECT_NO_THROW(txs.RollbackAll());
}

TEST_F(TransactionsTest, RollbackAllCombinesErrors) {
    auto& a = add(1);
    auto& b = add(2);
    a.server->failures["rollback"] = "a lost";
    b.server->failures["rollback"] = "b lost";
    Transactions txs(registry_);
    txs.GetTx(1, values_);
    txs.GetTx(2, values_);
    try {
        txs.RollbackAll();
        FAIL() << "rolled back";
    } catch (const CombinedError& e) {
        EXPECT_EQ(e.errors().size(), 2u);
        // Either order is accepted, since the two rollbacks may finish in either order.
        EXPECT_THAT(std::string(e.what()), ::testing::AnyOf("a lost\nb lost", "b lost\na lost"));
    }
}

TEST_F(TransactionsTest, WhatARequestLeavesOpenIsRolledBackAndTheConnectionsGoBack) {
    auto& a = add(1);
    {
        Transactions txs(registry_);
        txs.GetTx(1, values_);
        // When the scope ends, both transactions are rolled back, the filed one and the replaced
        // one. Both connections return to the pool, and maxIdle 2 keeps both idle.
        txs.NewTx(1, values_);  // the replaced one is still open
    }
    EXPECT_EQ(a.server->callsOf("rollback").size(), 2u);
    EXPECT_EQ(a.ds.pool->stats().idle, 2);
}

TEST_F(TransactionsTest, ColumnDescriptionsWrapTheQuery) {
    auto& s = add(1);
    // Scripts the columns the fake server reports for a describe call.
    s.server->description = {{.name = "id", .databaseTypeName = "INT4"}};
    Transactions txs(registry_);
    // The trailing semicolons are stripped before wrapping, and the single bind ("", "x") is
    // passed on unchanged.
    auto cols = txs.GetTx(1, values_)->GetColumnDescriptions("select id from t where a = $1;;", {{"", "x"}});
    ASSERT_EQ(cols.size(), 1u);
    EXPECT_EQ(cols[0].databaseTypeName, "INT4");
    auto call = s.server->callsOf("describe").at(0);
    // Selecting from the query as a subquery under a false condition lets the driver describe its
    // columns without producing rows.
    EXPECT_EQ(call.sql, "select * from (\nselect id from t where a = $1\n) src WHERE 1=0");
    EXPECT_EQ(call.args, (xsql::BindValues{{"", "x"}}));
}

}  // namespace
}  // namespace lumo
