// Sessions, request values and the request trace on a real repository.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

#include "authriz/session_cache.hpp"
#include "core/error.hpp"
#include "diag/diagnostic.hpp"
#include "diag/trace_writer.hpp"
#include "init/db/xtx/tx.hpp"
#include "init/db/repository.hpp"
#include "init/db/pg/transaction.hpp"
#include "peers.hpp"
#include "session/scheduler.hpp"
#include "session/session.hpp"

namespace lumo {
namespace {

using Transaction = init::db::xtx::Tx;
using session::Session;

// Each test gets its own TestDatabase. The helpers below create committed sessions, read single
// values with plain pool queries, and turn CheckSession's refusal into a boolean.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMO_REQUIRE_POSTGRES();
        db_ = std::make_unique<testing::TestDatabase>();
        auto s = db_->settings();
        // Several tests hold two or three transactions at once (a lock holder and a checker, two
        // parallel requests, two threads) while the helpers still query through the pool. The pool
        // therefore needs several connections.
        s.maxCons = 8;
        pool_ = init::db::OpenXDB(s);
    }
    // A stored session of `user`.
    Session create(const std::string& user = "nobody") {
        // Session::Commit writes the session's values inside tx. Only tx.Commit makes the row
        // visible to the other connections the tests check it from.
        Transaction tx(pool_);
        Session s = session::CreateSession(user, "CUSTOM", tx);
        s.Commit(tx);
        tx.Commit();
        return s;
    }
    std::string query(const std::string& sql) {
        auto r = pool_->exec(sql);
        // No row and a NULL first column both give "", so a deleted session and an unset deadline
        // read the same way.
        return r.rows() == 0 || r.isNull(0, 0) ? "" : std::string(r.text(0, 0));
    }
    std::string idleDeadline(const Session& s) {
        // The deadline is read as text so the lock test can compare it exactly before and after.
        return query("select idle_timeout_on::text from app.t_sessions where id = " + std::to_string(s.ID));
    }
    bool valid(const Session& s) {
        Transaction tx(pool_);
        try {
            // CheckSession can move the idle deadline forward, and committing keeps that move.
            // Only NotAuthorizedError counts as a refusal; any other exception leaves this helper
            // and fails the test.
            session::CheckSession(s.CookieValue, tx);
            tx.Commit();
            return true;
        } catch (const core::NotAuthorizedError&) {
            return false;
        }
    }
    std::unique_ptr<testing::TestDatabase> db_;
    std::shared_ptr<init::db::pg::Pool> pool_;
};

TEST_F(SessionTest, NewSessionHasStrongCookieAndSaltAndStoresItsSystemValues) {
    Session s = create("alice");
    EXPECT_GE(s.CookieValue.size(), 32u);  // at least 128 random bits as hex
    EXPECT_GE(s.Salt.size(), session::kMinSaltBytes);
    Transaction tx(pool_);
    Session again = session::GetSession(s.CookieValue, tx);
    EXPECT_EQ(again.ID, s.ID);
    EXPECT_EQ(again.UserName, std::optional<std::string>("alice"));
    EXPECT_EQ(again.AuthType, "CUSTOM");
    EXPECT_EQ(again.Salt, s.Salt);
    // Creating a session also stores its own system values: SESSION holds the cookie and APP_USER
    // the user name.
    EXPECT_EQ(again.Get("SESSION"), s.CookieValue);
    EXPECT_EQ(again.Get("APP_USER"), "alice");
    EXPECT_GT(again.LifeTimeout, std::chrono::system_clock::now());
    // An unknown cookie makes GetSession throw NoRowsError, not the NotAuthorizedError that
    // CheckSession uses.
    EXPECT_THROW(session::GetSession("no-such-cookie", tx), core::NoRowsError);
    EXPECT_NE(create().CookieValue, s.CookieValue);
}

TEST_F(SessionTest, DeadlinesDevelopmentSessionsAndShortSaltsAreRefused) {
    struct Case {
        const char* change;
        bool valid;
    };
    // Each case changes one column of a fresh session. An expired idle or life deadline, a
    // development session, a two-byte salt and a NULL idle deadline are each enough for a refusal.
    const Case cases[] = {
        {"", true},
        {"idle_timeout_on = now() - interval '1 second'", false},
        {"life_timeout_on = now() - interval '1 second'", false},
        {"is_dev = true", false},
        {"salt = '\\x0102'::bytea", false},
        {"idle_timeout_on = null", false},
    };
    for (const auto& c : cases) {
        Session s = create();
        // The empty change runs no update, so that case checks an untouched session.
        if (*c.change) db_->exec(std::string("update app.t_sessions set ") + c.change + " where id = " + std::to_string(s.ID));
        EXPECT_EQ(valid(s), c.valid) << c.change;
    }
    // A Session that was never stored is refused as well.
    EXPECT_FALSE(valid(Session{}));
}

TEST_F(SessionTest, CheckPushesTheIdleDeadlineByTheSetting) {
    Session s = create();
    // The setting is written with surrounding spaces and still works as an interval. The deadline
    // goes from 1 minute ahead to about 120 minutes ahead, and 119 leaves a minute for the time
    // between the check and the query.
    db_->exec("update app.t_settings set value = ' 2 hours ' where key = 'IDLE_TIMEOUT';"
              "update app.t_sessions set idle_timeout_on = now() + interval '1 minute' where id = " + std::to_string(s.ID));
    ASSERT_TRUE(valid(s));
    // "t" is how PostgreSQL prints a true boolean as text.
    EXPECT_EQ(query("select idle_timeout_on > now() + interval '119 minutes' from app.t_sessions where id = " +
                    std::to_string(s.ID)),
              "t");
}

TEST_F(SessionTest, MissingIdleTimeoutUsesTheDefaultAtCreationAndAtEachCheckAndABadOneFails) {
    // The destructor puts the default back to 30 minutes even when an assertion ends the test
    // early, so later tests don't inherit 45.
    struct Restore {
        ~Restore() { session::setDefaultIdleTimeout(std::chrono::minutes(30)); }
    } restore;
    session::setDefaultIdleTimeout(std::chrono::minutes(45));
    // Without the setting, both CreateSession and CheckSession fall back to the 45-minute default.
    db_->exec("delete from app.t_settings where key = 'IDLE_TIMEOUT'");
    auto minutesLeft = [&](const Session& s) {
        // The result is rounded to whole minutes, so for example 44.98 minutes left reads as "45".
        return query("select round(extract(epoch from idle_timeout_on - now()) / 60) from app.t_sessions where id = " +
                     std::to_string(s.ID));
    };
    Session s = create();
    EXPECT_EQ(minutesLeft(s), "45");
    // The deadline is cut to one minute, then the check pushes it back to the full 45.
    db_->exec("update app.t_sessions set idle_timeout_on = now() + interval '1 minute' where id = " + std::to_string(s.ID));
    EXPECT_TRUE(valid(s));
    EXPECT_EQ(minutesLeft(s), "45");  // an active session is kept alive
    EXPECT_TRUE(valid(s));

    // 'soon' is no interval, so the server rejects the check. The error is PgServerError, which
    // valid() does not catch, so CheckSession is called directly here.
    db_->exec("insert into app.t_settings(key, value) values ('IDLE_TIMEOUT', 'soon')");
    Transaction tx(pool_);
    EXPECT_THROW(session::CheckSession(s.CookieValue, tx), core::PgServerError);
}

TEST_F(SessionTest, LockedRowDoesNotBlockTheCheckAndKeepsItsDeadline) {
    Session s = create();
    std::string before = idleDeadline(s);
    Transaction holder(pool_);
    // The holder keeps the row lock until its rollback at the end of the test.
    holder.exec("select id from app.t_sessions where id = $1 for update", {std::to_string(s.ID)});

    Transaction tx(pool_);
    tx.exec("set local lock_timeout = '2s'");  // a blocking check would fail instead of hanging
    auto started = std::chrono::steady_clock::now();
    // The check has to return in under a second even though the row is locked, so it must skip the
    // update rather than wait for the lock.
    EXPECT_NO_THROW(session::CheckSession(s.CookieValue, tx));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    tx.Commit();
    holder.Rollback();
    // The check could not touch the locked row, so its deadline is unchanged.
    EXPECT_EQ(idleDeadline(s), before);
}

TEST_F(SessionTest, ClearPageStateRemovesThatPagesItemValues) {
    // The fixed ids tie P5_A and P5_B to page 5 and P6_C to page 6. X belongs to no page.
    db_->exec(
        "insert into page.t_pages(id, page_num) values ('00000000-0000-0000-0000-000000000005', 5),"
        " ('00000000-0000-0000-0000-000000000006', 6);"
        "insert into item.t_page_items(id_page, name) values ('00000000-0000-0000-0000-000000000005', 'P5_A'),"
        " ('00000000-0000-0000-0000-000000000005', 'P5_B'), ('00000000-0000-0000-0000-000000000006', 'P6_C');");
    Session s = create();
    {
        Transaction tx(pool_);
        Session cur = session::GetSession(s.CookieValue, tx);
        // Four values plus the two system values SESSION and APP_USER make the 6 counted below.
        for (const char* n : {"P5_A", "P5_B", "P6_C", "X"}) cur.Put(n, std::string("v") + n);
        cur.Commit(tx);
        tx.Commit();
    }
    Transaction tx(pool_);
    Session cur = session::GetSession(s.CookieValue, tx);
    // "five" matches no page number, so nothing is removed.
    cur.ClearPageState("five", tx);
    EXPECT_EQ(cur.Values().size(), 6u);
    // Clearing page 5 removes both of its items, and Get of a removed name gives "". P6_C and X
    // stay.
    cur.ClearPageState("5", tx);
    EXPECT_EQ(cur.Get("P5_A"), "");
    EXPECT_EQ(cur.Values().count("P5_B"), 0u);
    EXPECT_EQ(cur.Get("P6_C"), "vP6_C");
    EXPECT_EQ(cur.Get("X"), "vX");
    // The removal has to survive the commit, as the fresh read below checks.
    cur.Commit(tx);
    tx.Commit();
    Transaction check(pool_);
    auto stored = session::GetSession(s.CookieValue, check).Values();
    EXPECT_EQ(stored.count("P5_A"), 0u);
    EXPECT_EQ(stored.count("P6_C"), 1u);
}

TEST_F(SessionTest, SingleSessionDeletesTheUsersOtherSessions) {
    // Alice ends up with four ordinary sessions, one development session and the current one.
    Session a1 = create("alice");
    create("alice");
    create("alice");
    Session dev = create("alice");
    db_->exec("update app.t_sessions set is_dev = true where id = " + std::to_string(dev.ID));
    Session bob = create("bob");
    Session current = create("alice");
    Transaction tx(pool_);
    // Taking the session exclusively deletes the same user's other non-development sessions. The
    // development session and Bob's session are kept.
    current.AcquireExclusive(tx);
    tx.Commit();
    EXPECT_EQ(query("select count(*) from app.t_sessions where user_name = 'alice' and not is_dev"), "1");
    EXPECT_EQ(query("select count(*) from app.t_sessions where id in (" + std::to_string(current.ID) + "," +
                    std::to_string(dev.ID) + "," + std::to_string(bob.ID) + ")"),
              "3");
    // a1's row is gone, so its cookie no longer passes the check.
    EXPECT_FALSE(valid(a1));
}

TEST_F(SessionTest, ParallelRequestsKeepEachOthersChanges) {
    Session s = create();
    {
        Transaction tx(pool_);
        Session cur = session::GetSession(s.CookieValue, tx);
        cur.Put("KEEP", "1");
        cur.Put("DROP", "1");
        cur.Commit(tx);
        tx.Commit();
    }
    // Both requests read the same values, then change different ones.
    Transaction txA(pool_);
    Transaction txB(pool_);
    // Both requests read the same stored values, with KEEP and DROP both at "1".
    Session a = session::GetSession(s.CookieValue, txA);
    Session b = session::GetSession(s.CookieValue, txB);
    a.Put("FROM_A", "a");
    a.Put("KEEP", "2");
    b.Put("FROM_B", "b");
    b.Remove("DROP");
    // A's commit takes the session row and holds it until txA commits.
    a.Commit(txA);
    auto second = std::async(std::launch::async, [&] {
        b.Commit(txB);  // waits for A's lock on the session row
        txB.Commit();
    });
    // B's commit waits for the row that A holds; A then commits.
    ASSERT_TRUE(db_->waitUntil(
        "select count(*) = 1 from pg_stat_activity where wait_event_type = 'Lock' and datname = current_database()",
        std::chrono::seconds(20)));
    txA.Commit();
    // get() rethrows any exception from B's thread here.
    second.get();

    Transaction tx(pool_);
    auto stored = session::GetSession(s.CookieValue, tx).Values();
    // B read KEEP as "1" but did not change it, so A's "2" survives. B's own addition and removal
    // are applied on top of A's commit.
    EXPECT_EQ(stored["FROM_A"], "a");
    EXPECT_EQ(stored["FROM_B"], "b");
    EXPECT_EQ(stored["KEEP"], "2");
    EXPECT_EQ(stored.count("DROP"), 0u);
    EXPECT_EQ(stored["SESSION"], s.CookieValue);
}

TEST_F(SessionTest, RequestValuesRefuseRestrictedAndServerOwnedNames) {
    // P1_NAME has no protection level, P1_PASS is a password with level 'N', and P1_ROLE has level
    // 'R'. The test shows the first two accepted and the last refused.
    db_->exec(
        "insert into page.t_pages(id, page_num) values ('00000000-0000-0000-0000-000000000001', 1);"
        "insert into item.t_page_items(id_page, name, type, protection_level) values"
        " ('00000000-0000-0000-0000-000000000001', 'P1_NAME', 'TEXT', null),"
        " ('00000000-0000-0000-0000-000000000001', 'P1_PASS', 'PASSWORD', 'N'),"
        " ('00000000-0000-0000-0000-000000000001', 'P1_ROLE', 'HIDDEN', 'R');");
    Session s = create();
    diag::Diagnostic d(std::chrono::system_clock::now(), pool_);
    // At the debug level the accepted and refused values are written to the trace.
    d.SetDebug("debug");
    Transaction tx(pool_);
    Session cur = session::GetSession(s.CookieValue, tx);
    // Names are matched without regard to case and stored upper-cased: p1_name becomes P1_NAME and
    // page becomes PAGE.
    cur.SetRequestValues(d, {{"p1_name", "Ann"}, {"P1_pass", "secret"}, {"page", "1"}}, tx);
    EXPECT_EQ(cur.Get("P1_NAME"), "Ann");
    EXPECT_EQ(cur.Get("P1_PASS"), "secret");
    EXPECT_EQ(cur.Get("PAGE"), "1");
    // Every one of these names is refused whatever its case, each in its own call, with the same
    // message.
    for (const char* name : {"p1_role", "app_user", "Cgi_Real_Ip", "PAGE_ID"}) {
        try {
            cur.SetRequestValues(d, {{name, "x"}}, tx);
            ADD_FAILURE() << name << " was accepted";
        } catch (const core::Error& e) {
            EXPECT_STREQ(e.what(), "Session state protection violation") << name;
        }
    }
    // The refused calls changed nothing, so APP_USER is still the creator's name.
    EXPECT_EQ(cur.Get("APP_USER"), "nobody");
    // The trace lines survive the rollback of tx, so they are not written through it.
    tx.Rollback();
    ASSERT_TRUE(d.flush());
    // The password value is masked in the trace, while a refused value is logged as it was sent.
    EXPECT_EQ(query("select count(*) from debug.t_log where message = 'Session state: P1_PASS=>******'"), "1");
    EXPECT_EQ(query("select count(*) from debug.t_log where message like '%secret%'"), "0");
    EXPECT_EQ(query("select count(*) from debug.t_log where message = 'Session state violation: P1_ROLE=>x'"), "1");
}

TEST_F(SessionTest, TraceLinesShareAViewNumberAndFollowTheLevel) {
    // The request is dated 300 ms in the past, so the first line's elapsed time must be at least
    // 0.3 seconds.
    diag::Diagnostic d(std::chrono::system_clock::now() - std::chrono::milliseconds(300), pool_);
    // The level starts at 0, and this line is dropped.
    d.Info("not written at level 0");
    // The level name is accepted in any case.
    d.SetDebug("Info");
    EXPECT_EQ(d.level(), diag::INFO);
    d.Info("> SHOW request");
    // Debug lies below INFO, so this line is dropped as well.
    d.Debug("hidden detail");
    // The page number and session only mark lines written after they are set. That is why the
    // first line shows "-:-".
    d.setPageNum(12);
    d.setSession("cookie-1");
    d.Error("Error rendering page: x");
    ASSERT_TRUE(d.flush());
    auto r = pool_->exec(
        "select count(distinct view_id), count(*), min(elapsed), string_agg(coalesce(page_num::text, '-') || ':' || "
        "coalesce(session, '-') || ':' || message, '|' order by id) from debug.t_log");
    // Both written lines share one view number.
    EXPECT_EQ(r.text(0, 0), "1");
    EXPECT_EQ(r.text(0, 1), "2");
    EXPECT_EQ(r.text(0, 3), "-:-:> SHOW request|12:cookie-1:Error rendering page: x");
    // The first line counts from the start of the request.
    auto first = pool_->exec("select elapsed from debug.t_log order by id limit 1");
    EXPECT_GE(std::stod(std::string(first.text(0, 0))), 0.3);

    diag::Diagnostic other(std::chrono::system_clock::now(), pool_);
    // Neither "trace" nor "CRITICAL" lets an Error line through. Only after "ERROR" is one
    // written, and a Warning still is not.
    other.SetDebug("trace");
    other.Error("nothing");
    other.SetDebug("CRITICAL");
    other.Error("nothing either");
    other.SetDebug("ERROR");
    other.Warning("not at ERROR");
    other.Error("second view");
    ASSERT_TRUE(other.flush());
    // The second diagnostic gets its own view number and adds one line, for 3 in all.
    EXPECT_EQ(query("select count(distinct view_id) from debug.t_log"), "2");
    EXPECT_EQ(query("select count(*) from debug.t_log"), "3");

    // With traces switched off in config.json, a request cannot turn them on.
    diag::Diagnostic off(std::chrono::system_clock::now(), pool_, false);
    off.SetDebug("DEBUG");
    // Traces are off for this diagnostic, so the requested level is ignored and the level stays 0.
    EXPECT_EQ(off.level(), 0);
    off.Error("never written");
    EXPECT_EQ(query("select count(*) from debug.t_log"), "3");
}

TEST_F(SessionTest, UnwritableTraceIsReportedAndTheRequestGoesOn) {
    // Without the sequence, every attempt to write a trace line fails with a server error that
    // names it.
    db_->exec("drop sequence debug.view_id_seq");
    diag::Diagnostic d(std::chrono::system_clock::now(), pool_);
    d.SetDebug("DEBUG");
    ::testing::internal::CaptureStderr();
    d.Info("one");
    d.Info("two");
    // flush still succeeds. A failed write is only reported on stderr.
    ASSERT_TRUE(d.flush());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Failed to write log: "), 0u) << err;
    EXPECT_NE(err.find("Failed to write log: ", 1), std::string::npos) << err;  // every line tries again
    EXPECT_NE(err.find("view_id_seq"), std::string::npos) << err;
    // Neither line reached the table.
    EXPECT_EQ(query("select count(*) from debug.t_log"), "0");
}

TEST_F(SessionTest, SchedulerPurgesExpiredSessions) {
    Session old = create();
    Session fresh = create();
    db_->exec("update app.t_sessions set life_timeout_on = now() - interval '1 minute' where id = " +
              std::to_string(old.ID));
    {
        // The scheduler runs every 50 ms. The loop waits at most 100 × 20 ms = 2 seconds for the
        // first run.
        session::Scheduler scheduler(pool_, std::chrono::milliseconds(50));
        for (int i = 0; i < 100 && scheduler.runs() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_GT(scheduler.runs(), 0);
    }
    // The scheduler is destroyed at the end of the block above, so its purge has finished. It
    // removed only the session whose life deadline had passed.
    EXPECT_EQ(query("select count(*) from app.t_sessions where id = " + std::to_string(old.ID)), "0");
    EXPECT_EQ(query("select count(*) from app.t_sessions where id = " + std::to_string(fresh.ID)), "1");
}

// Two requests of one browser that write the session's rows in every order: the
// session check, a cached authorization result, clearing a page's state and the
// session commit. Whatever the timing, neither may end in a deadlock.
TEST_F(SessionTest, ParallelRequestsOfOneSessionNeverDeadlock) {
    // Authorization scheme 7 caches its result once per session, so storing that result writes to
    // the same session's rows as the other steps.
    db_->exec(
        "insert into page.t_pages(id, page_num) values ('00000000-0000-0000-0000-000000000005', 5);"
        "insert into item.t_page_items(id_page, name) values ('00000000-0000-0000-0000-000000000005', 'P5_A');"
        "insert into app.t_authorization_schemes (id, source, caching, schema_type) "
        "values (7, 'select 1', 'ONCE_PER_SESSION', 'EXISTS');");
    Session s = create();
    std::vector<std::string> failures;
    std::mutex failuresMu;
    // One request runs the check, the cached authorization, the page clear and the commit.
    // clearFirst swaps the order of the middle two steps.
    auto request = [&](int who, int round, bool clearFirst) {
        try {
            auto tx = init::db::xtx::Tx::Open(pool_);
            session::CheckSession(s.CookieValue, *tx);
            Session cur = session::GetSession(s.CookieValue, *tx);
            // The two requests store different results, so both really write.
            auto cache = [&] { authriz::store(cur.ID, 7, who == 0, "g", "0", *tx); };
            if (!clearFirst) cache();
            cur.ClearPageState("5", *tx);
            if (clearFirst) cache();
            cur.Put("P5_A", std::to_string(round));
            cur.Put("FROM_" + std::to_string(who), std::to_string(round));
            cur.Commit(*tx);
            tx->Commit();
        } catch (const std::exception& e) {
            std::lock_guard lock(failuresMu);
            failures.push_back(e.what());
        }
    };
    constexpr int kRounds = 25;
    for (int round = 0; round < kRounds; ++round) {
        // The latch releases both threads together each round, so their transactions overlap.
        std::latch start(2);
        auto run = [&](int who) {
            start.arrive_and_wait();
            // In round 0 request 0 clears first while request 1 caches first. Round 1 swaps them,
            // so both orders meet in every round.
            request(who, round, (round + who) % 2 == 0);
        };
        std::thread a(run, 0), b(run, 1);
        a.join();
        b.join();
    }
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures.front();
    // Both requests' values were kept (the later commit merged the earlier one's).
    Transaction tx(pool_);
    auto stored = session::GetSession(s.CookieValue, tx).Values();
    // Each request writes its own FROM_ key every round. Both keys hold the last round, 24, so
    // neither request's commit lost the other's values.
    EXPECT_EQ(stored["FROM_0"], std::to_string(kRounds - 1));
    EXPECT_EQ(stored["FROM_1"], std::to_string(kRounds - 1));
}

// A traced request holds its transaction's connection while it writes lines. With one
// connection in the pool, lines written through the pool would wait forever.
TEST_F(SessionTest, TracedRequestsCannotStarveThePool) {
    auto s = db_->settings();
    // With a single connection, a trace line that waited for a pool connection would never get one
    // while a request's transaction holds it.
    s.maxCons = 1;
    init::db::RepositoryLimits limits;
    // The 60-second acquire timeout is longer than the 50-second wait below, so starvation shows
    // up as a hang, not as a timeout error.
    limits.acquireTimeout = std::chrono::seconds(60);
    auto pool = init::db::OpenXDB(s, limits);
    constexpr int kRequests = 4, kLines = 3;
    // The requests run inside async so the main thread can give up on them after 50 seconds.
    auto work = std::async(std::launch::async, [&] {
        std::vector<std::thread> requests;
        for (int r = 0; r < kRequests; ++r) {
            requests.emplace_back([&, r] {
                diag::Diagnostic d(std::chrono::system_clock::now(), pool);
                d.SetDebug("DEBUG");
                // Each request holds the only connection through tx while it writes its three
                // lines.
                Transaction tx(pool);
                for (int i = 0; i < kLines; ++i) {
                    d.Info("request " + std::to_string(r) + " line " + std::to_string(i));
                    tx.exec("select 1");
                }
                tx.Commit();
                EXPECT_TRUE(d.flush());
            });
        }
        for (auto& t : requests) t.join();
    });
    if (work.wait_for(std::chrono::seconds(50)) != std::future_status::ready) {
        ADD_FAILURE() << "traced requests hang";
        std::_Exit(1);  // the hanging threads cannot be joined
    }
    // Every line arrived, each request's in order and under one view number.
    auto r = pool_->exec(
        "select count(*), count(distinct view_id), bool_and(ordered) from (select view_id, message, "
        "message > coalesce(lag(message) over (partition by view_id order by id), '') as ordered from debug.t_log) x");
    // 4 requests × 3 lines = 12 lines under 4 view numbers.
    EXPECT_EQ(r.text(0, 0), std::to_string(kRequests * kLines));
    EXPECT_EQ(r.text(0, 1), std::to_string(kRequests));
    EXPECT_EQ(r.text(0, 2), "t");
}

TEST_F(SessionTest, AFullTraceQueueDropsLinesAndCountsThem) {
    diag::TraceWriter::Options options;
    // The queue holds one line; lines beyond that are dropped and counted by dropped().
    options.queueLines = 1;
    auto writer = diag::TraceWriter::install(pool_, options);
    diag::Diagnostic d(std::chrono::system_clock::now(), pool_);
    d.SetDebug("DEBUG");
    d.Info("first");  // gets its view number; the table is free
    ASSERT_TRUE(d.flush());
    // The writer's next insert waits for this lock; one line fits in the queue behind it.
    Transaction blocker(pool_);
    // The exclusive lock makes the writer's next insert wait until this transaction ends.
    blocker.exec("lock table debug.t_log in exclusive mode");
    d.Info("second");
    // Once the writer is blocked on "second", the queue behind it is empty with room for one line.
    ASSERT_TRUE(db_->waitUntil("select count(*) = 1 from pg_stat_activity where wait_event_type = 'Lock' and "
                               "query like 'call debug.write%'",
                               std::chrono::seconds(20)));
    ::testing::internal::CaptureStderr();
    // "third" fills the only slot, and "fourth" through "sixth" are dropped, which makes the 3
    // counted.
    for (const char* line : {"third", "fourth", "fifth", "sixth"}) d.Info(line);
    EXPECT_EQ(writer->dropped(), 3u);
    // The rollback frees the table, so the writer finishes "second" and "third".
    blocker.Rollback();
    ASSERT_TRUE(d.flush());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("request trace: 3 lines dropped because the trace queue was full"), std::string::npos) << err;
    EXPECT_EQ(query("select string_agg(message, ',' order by id) from debug.t_log"), "first,second,third");
}

TEST_F(SessionTest, EndingTheSchedulerCancelsARunningCleanUpAndFailuresAreLogged) {
    // The replaced purge procedure sleeps for 50 seconds, so a run is still active when the
    // scheduler ends.
    db_->exec("create or replace procedure app.job_delete_sessions() language sql as $$ select pg_sleep(50) $$");
    ::testing::internal::CaptureStderr();
    auto stopped = std::chrono::steady_clock::now();
    {
        // With a 10 ms interval the first run starts almost at once.
        session::Scheduler scheduler(pool_, std::chrono::milliseconds(10));
        EXPECT_TRUE(db_->waitUntil("select count(*) = 1 from pg_stat_activity where state = 'active' and "
                                   "query like 'call app.job_delete_sessions%'",
                                   std::chrono::seconds(20)));
        // The end of the block destroys the scheduler, and the time from here to the check below
        // measures that shutdown.
        stopped = std::chrono::steady_clock::now();
    }
    // Without the cancel the job would hold the shutdown until its 50 seconds are over.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(20));
    std::string quiet = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(quiet.find("session clean-up failed"), std::string::npos) << quiet;  // a cancel is no failure

    // This purge procedure always raises an error, so every run fails.
    db_->exec("create or replace procedure app.job_delete_sessions() language plpgsql as $$ begin "
              "raise exception 'purge broken'; end $$");
    ::testing::internal::CaptureStderr();
    {
        session::Scheduler scheduler(pool_, std::chrono::milliseconds(10));
        while (scheduler.runs() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    // The log line carries the server's message.
    EXPECT_NE(err.find("session clean-up failed: ERROR: purge broken"), std::string::npos) << err;
}

}  // namespace
}  // namespace lumo
