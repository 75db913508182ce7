// The repository pool, its transactions, server errors and application settings on a
// real PostgreSQL.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/settings.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"
#include "init/db/repository.hpp"
#include "init/db/pg/transaction.hpp"
#include "init/db/xtx/tx.hpp"
#include "peers.hpp"
#include "process.hpp"
#include "service/respond.hpp"

namespace lumo {
namespace {

using init::db::pg::Pool;
using init::db::pg::Transaction;

// Fixture for pool and transaction tests. LUMO_REQUIRE_POSTGRES runs before a fresh TestDatabase
// is made for each test.
class RepositoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMO_REQUIRE_POSTGRES();
        db_ = std::make_unique<testing::TestDatabase>();
    }
    // Opens a pool on the test database with the given connection cap and run-time options in
    // place of the defaults.
    std::shared_ptr<Pool> open(int64_t maxCons = 4, std::map<std::string, std::string> runtime = {}) {
        auto s = db_->settings();
        s.maxCons = maxCons;
        s.runtimeOptions = std::move(runtime);
        return init::db::OpenXDB(s);
    }
    std::unique_ptr<testing::TestDatabase> db_;
};

TEST_F(RepositoryTest, RunTimeOptionsReachTheServerAndStatementsAreReused) {
    auto pool = open(2, {{"search_path", "app, public"}});
    auto c = pool->acquire();
    auto r = c->execPrepared("select current_setting('search_path'), current_setting('application_name')");
    EXPECT_EQ(r.text(0, 0), "app, public");
    // An unqualified name resolves through the search path given as a run-time option.
    c->execPrepared("select count(*) from t_settings");
    // The count is 3: the current_setting query, the t_settings count and this query itself.
    // Running the same two texts again below leaves it at 3, which shows that identical statement
    // text reuses its prepared statement on the connection.
    auto prepared = c->execPrepared("select count(*) from pg_prepared_statements");
    EXPECT_EQ(prepared.text(0, 0), "3");
    c->execPrepared("select count(*) from t_settings");
    EXPECT_EQ(c->execPrepared("select count(*) from pg_prepared_statements").text(0, 0), "3");
}

TEST_F(RepositoryTest, RepositoryWithoutConnectionsIsRefused) {
    auto s = db_->settings();
    // A cap of zero is rejected when the pool is opened, before any connection is made.
    s.maxCons = 0;
    try {
        init::db::OpenXDB(s);
        FAIL() << "opened";
    } catch (const core::Error& e) {
        EXPECT_STREQ(e.what(), "pool_max_conns too small: 0");
    }
}

TEST_F(RepositoryTest, UnreachableRepositoryFailsAtOpen) {
    auto s = db_->settings();
    // freePort gives a port nothing listens on. The error comes from OpenXDB itself, so opening
    // connects at once instead of waiting for the first acquire.
    s.port = init::config::JsonScalar::ofText(std::to_string(testing::freePort()));
    EXPECT_THROW(init::db::OpenXDB(s), core::Error);
}

TEST_F(RepositoryTest, PoolNeverOpensMoreThanItsLimit) {
    auto pool = open(2);
    auto a = pool->acquire();
    auto b = pool->acquire();
    std::atomic<bool> got{false};
    // The third acquire runs on its own thread because it must block while a and b hold both
    // connections.
    auto third = std::async(std::launch::async, [&] {
        auto c = pool->acquire();
        got = true;
        return c->execPrepared("select 1").text(0, 0) == "1";
    });
    // After 200 ms the third acquire is still waiting and no third connection was opened.
    EXPECT_EQ(third.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_FALSE(got.load());
    EXPECT_EQ(pool->stats().open, 2);
    // Releasing a unblocks the waiter. The open count stays at 2, so the released connection is
    // handed on rather than a new one being opened.
    a.release();
    EXPECT_TRUE(third.get());
    EXPECT_EQ(pool->stats().open, 2);
}

TEST_F(RepositoryTest, AcquireGivesUpAtItsDeadline) {
    auto s = db_->settings();
    s.maxCons = 1;
    init::db::RepositoryLimits limits;
    // A 300 ms wait with the only connection held. The message below reports both the wait and the
    // cap.
    limits.acquireTimeout = std::chrono::milliseconds(300);
    auto pool = init::db::OpenXDB(s, limits);
    auto held = pool->acquire();
    try {
        pool->acquire();
        FAIL() << "acquired a second connection";
    } catch (const core::Error& e) {
        EXPECT_STREQ(e.what(), "no free database connection within 300ms (all 1 in use)");
    }
    held.release();
    EXPECT_NO_THROW(pool->acquire());
}

TEST_F(RepositoryTest, StatementsEndAtTheStatementTimeoutUnlessTheOptionsSayOtherwise) {
    auto s = db_->settings();
    init::db::RepositoryLimits limits;
    // The 200 ms statement timeout applies to pool->exec too; pg_sleep(30) is cut off with
    // SQLSTATE 57014.
    limits.statementTimeout = std::chrono::milliseconds(200);
    auto pool = init::db::OpenXDB(s, limits);
    try {
        pool->exec("select pg_sleep(30)");
        FAIL() << "slept";
    } catch (const core::PgServerError& e) {
        EXPECT_EQ(e.sqlstate(), "57014");
        EXPECT_EQ(e.serverMessage(), "canceling statement due to statement timeout");
    }
    // A statement_timeout given as a run-time option takes precedence over the limit, and the
    // server reports "0".
    s.runtimeOptions = {{"statement_timeout", "0"}};
    auto own = init::db::OpenXDB(s, limits);
    EXPECT_EQ(own->exec("select current_setting('statement_timeout')").text(0, 0), "0");
}

TEST_F(RepositoryTest, ACancelledTokenInterruptsTheRunningStatement) {
    auto pool = open(2);
    auto token = core::CancelToken::make();
    Transaction tx(pool, token);
    EXPECT_EQ(tx.exec("select 1").text(0, 0), "1");  // runs as usual until cancelled
    // tx is used on the sleeper thread while this thread only polls through a separate db_
    // connection, so the transaction has one user at a time.
    auto sleeper = std::async(std::launch::async, [&] { tx.exec("select pg_sleep(60) /* cancel me */"); });
    // Cancel once the statement really runs on the server.
    ASSERT_TRUE(db_->waitUntil("select count(*) = 1 from pg_stat_activity where state = 'active' and "
                               "query like '%cancel me%' and pid <> pg_backend_pid()",
                               std::chrono::seconds(20)));
    token->cancel();
    try {
        sleeper.get();
        FAIL() << "slept";
    } catch (const core::PgServerError& e) {
        EXPECT_EQ(e.sqlstate(), "57014");
        EXPECT_EQ(e.serverMessage(), "canceling statement due to user request");
    }
    // Later statements are refused without reaching the server.
    try {
        // After the cancel the transaction answers with 57014 itself, without sending anything to
        // the server.
        tx.exec("select 1");
        FAIL() << "ran after the cancel";
    } catch (const core::PgServerError& e) {
        EXPECT_EQ(e.sqlstate(), "57014");
    }
    // A cancel after the statement is over does not reach the next user of the
    // connection.
    auto late = core::CancelToken::make();
    {
        // The transaction that used token late has committed and returned its connection before
        // late is cancelled.
        Transaction done(pool, late);
        done.exec("select 1");
        done.commit();
    }
    Transaction next(pool);
    late->cancel();
    // The 0.2 s sleep leaves room for a stray cancel to interrupt next if it still reached the
    // connection next may now be using.
    EXPECT_EQ(next.exec("select 2 from pg_sleep(0.2)").text(0, 0), "2");
}

TEST_F(RepositoryTest, ServerErrorsWhileConnectingKeepTheirFields) {
    struct Case {
        std::string database;
        std::map<std::string, std::string> runtime;
        const char* sqlstate;
    };
    // A missing database (3D000) and an invalid work_mem run-time option (22023) are both rejected
    // by the server while connecting.
    const Case cases[] = {
        {"no_such_database", {}, "3D000"},
        {db_->name(), {{"work_mem", "banana"}}, "22023"},
    };
    for (const auto& c : cases) {
        auto s = db_->settings();
        s.dbName = c.database;
        s.runtimeOptions = c.runtime;
        try {
            init::db::OpenXDB(s);
            ADD_FAILURE() << "connected to " << c.database;
        } catch (const core::Error& e) {
            // rfind with start 0 is a prefix test: the message must begin with "failed to connect:
            // FATAL: ".
            EXPECT_EQ(std::string(e.what()).rfind("failed to connect: FATAL: ", 0), 0u) << e.what();
            // parseError still reads the SQLSTATE out of the connect error, not only the error's
            // text.
            auto entry = service::parseError(e);
            EXPECT_EQ(entry.code, c.sqlstate) << e.what();
            EXPECT_FALSE(entry.title.empty());
        }
    }
}

TEST_F(RepositoryTest, ConnectingToAServerThatNeverAnswersTimesOut) {
    // SilentServer accepts the connection but never answers, so only the 300 ms connect timeout
    // can end the open.
    testing::SilentServer silent;
    auto s = db_->settings();
    s.port = init::config::JsonScalar::ofText(std::to_string(silent.port()));
    init::db::RepositoryLimits limits;
    limits.connectTimeout = std::chrono::milliseconds(300);
    try {
        init::db::OpenXDB(s, limits);
        FAIL() << "connected";
    } catch (const core::Error& e) {
        EXPECT_STREQ(e.what(), "failed to connect: timeout expired");
    }
}

TEST_F(RepositoryTest, BrokenConnectionsAreNotHandedOutAgain) {
    auto pool = open(1);
    {
        auto c = pool->acquire();
        auto pid = c->execPrepared("select pg_backend_pid()").text(0, 0);
        // The backend is ended from the test's own connection. The next statement on c finds its
        // connection broken and throws.
        db_->exec("select pg_terminate_backend(" + std::string(pid) + ")");
        EXPECT_THROW(c->execPrepared("select 1"), core::Error);
    }
    // With a cap of 1 this acquire succeeds and runs a statement, so the broken connection was not
    // handed out again after c was released.
    auto c = pool->acquire();
    EXPECT_EQ(c->execPrepared("select 1").text(0, 0), "1");
}

TEST_F(RepositoryTest, TransactionsRollBackUnlessCommitted) {
    auto pool = open();
    {
        // This transaction is never committed, so leaving the block rolls back A.
        Transaction tx(pool);
        tx.exec("insert into app.t_settings(key, value) values ('A', '1')");
    }
    {
        Transaction tx(pool);
        tx.exec("insert into app.t_settings(key, value) values ('B', '2')");
        // commitBegin keeps B and leaves the transaction open for more work. C, inserted after it,
        // is lost in the rollback.
        tx.commitBegin();
        tx.exec("insert into app.t_settings(key, value) values ('C', '3')");
        tx.rollback();
        // After rollback the transaction is closed and refuses any further statement with
        // TxClosedError.
        EXPECT_THROW(tx.exec("select 1"), core::TxClosedError);
    }
    auto r = pool->exec("select string_agg(key, ',' order by key) from app.t_settings where key in ('A','B','C')");
    EXPECT_EQ(r.text(0, 0), "B");
}

TEST_F(RepositoryTest, CommitOfAFailedTransactionIsAnError) {
    auto pool = open();
    Transaction tx(pool);
    // The division error puts the transaction into a failed state. Committing it then throws
    // instead of quietly ending.
    EXPECT_THROW(tx.exec("select 1/0"), core::PgServerError);
    EXPECT_THROW(tx.commit(), core::Error);
}

TEST_F(RepositoryTest, ServerErrorsFillEveryFieldOfTheEntry) {
    auto pool = open();
    Transaction tx(pool);
    try {
        tx.exec("do $$ begin raise exception 'Balance too low' using detail = 'Only 5 left', errcode = 'P0001'; end $$");
        FAIL() << "no error";
    } catch (const core::Error& e) {
        // Wrapped on its way up, the server's fields are still found.
        auto wrapped = core::wrap("process failed", e);
        auto entry = service::parseError(wrapped);
        EXPECT_EQ(entry.title, "Balance too low");
        EXPECT_EQ(entry.detail, "Only 5 left");
        EXPECT_EQ(entry.source, "PL/pgSQL function inline_code_block line 1 at RAISE");
        EXPECT_EQ(entry.code, "P0001");
        EXPECT_EQ(entry.id, "");
    }
    // An error that carries no server fields becomes a title holding its whole text, with no code.
    auto plain = service::parseError(core::Error("mssql: Invalid object name 'x'."));
    EXPECT_EQ(plain.title, "mssql: Invalid object name 'x'.");
    EXPECT_EQ(plain.code, "");
}

TEST_F(RepositoryTest, SettingsAreTrimmedAndBlankMeansAbsent) {
    // The rows cover a padded value, a blank value, a null value and a plain value.
    db_->exec(
        "delete from app.t_settings;"
        "insert into app.t_settings(key, value) values"
        " ('HOME_PAGE', '  2 '), ('BLANK', '   '), ('NULLED', null), ('PREVENT_MSESSIONS', 'y')");
    auto pool = open();
    auto repo = init::db::xtx::Tx::Open(pool);
    auto& tx = *repo;
    auto all = app::GetAppSettings(tx);
    // All four keys are listed. "  2 " is trimmed to "2", while the blank and the null value both
    // map to nullopt.
    EXPECT_EQ(all.size(), 4u);
    EXPECT_EQ(all.at("HOME_PAGE"), std::optional<std::string>("2"));
    EXPECT_EQ(all.at("BLANK"), std::nullopt);
    EXPECT_EQ(all.at("NULLED"), std::nullopt);

    auto home = app::GetAppSetting("HOME_PAGE", tx);
    EXPECT_TRUE(home.present);
    EXPECT_EQ(home.value, "2");
    EXPECT_FALSE(app::GetAppSetting("BLANK", tx).present);
    // A key with no row is reported as absent with an empty value, the same as a blank one.
    auto missing = app::GetAppSetting("NO_SUCH_KEY", tx);
    EXPECT_FALSE(missing.present);
    EXPECT_EQ(missing.value, "");
    EXPECT_EQ(app::GetAppSetting("PREVENT_MSESSIONS", tx).value, "y");
}

TEST_F(RepositoryTest, VersionNeedsARow) {
    auto pool = open();
    {
        auto repo = init::db::xtx::Tx::Open(pool);
        auto& tx = *repo;
        EXPECT_EQ(app::GetVersion(tx), "1.0.0");
    }
    // Emptying ver.kvel_release makes GetVersion throw NoRowsError instead of returning an empty
    // version.
    db_->exec("delete from ver.kvel_release");
    auto repo = init::db::xtx::Tx::Open(pool);
    auto& tx = *repo;
    try {
        app::GetVersion(tx);
        FAIL() << "no error";
    } catch (const core::NoRowsError& e) {
        EXPECT_STREQ(e.what(), "no rows in result set");
    }
}

}  // namespace
}  // namespace lumo
