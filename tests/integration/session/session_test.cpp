// Sessions, request values and the request trace on a real repository.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/error.hpp"
#include "diag/diagnostic.hpp"
#include "init/db/repository.hpp"
#include "init/db/pg/transaction.hpp"
#include "peers.hpp"
#include "session/scheduler.hpp"
#include "session/session.hpp"

namespace lumo {
namespace {

using init::db::pg::Transaction;
using session::Session;

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        LUMO_REQUIRE_POSTGRES();
        db_ = std::make_unique<testing::TestDatabase>();
        auto s = db_->settings();
        s.maxCons = 8;
        pool_ = init::db::OpenXDB(s);
    }
    // A stored session of `user`.
    Session create(const std::string& user = "nobody") {
        Transaction tx(pool_);
        Session s = session::CreateSession(user, "CUSTOM", tx);
        s.Commit(tx);
        tx.commit();
        return s;
    }
    std::string query(const std::string& sql) {
        auto r = pool_->exec(sql);
        return r.rows() == 0 || r.isNull(0, 0) ? "" : std::string(r.text(0, 0));
    }
    std::string idleDeadline(const Session& s) {
        return query("select idle_timeout_on::text from app.t_sessions where id = " + std::to_string(s.ID));
    }
    bool valid(const Session& s) {
        Transaction tx(pool_);
        try {
            session::CheckSession(s.CookieValue, tx);
            tx.commit();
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
    EXPECT_EQ(again.Get("SESSION"), s.CookieValue);
    EXPECT_EQ(again.Get("APP_USER"), "alice");
    EXPECT_GT(again.LifeTimeout, std::chrono::system_clock::now());
    EXPECT_THROW(session::GetSession("no-such-cookie", tx), core::NoRowsError);
    EXPECT_NE(create().CookieValue, s.CookieValue);
}

TEST_F(SessionTest, DeadlinesDevelopmentSessionsAndShortSaltsAreRefused) {
    struct Case {
        const char* change;
        bool valid;
    };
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
        if (*c.change) db_->exec(std::string("update app.t_sessions set ") + c.change + " where id = " + std::to_string(s.ID));
        EXPECT_EQ(valid(s), c.valid) << c.change;
    }
    EXPECT_FALSE(valid(Session{}));
}

TEST_F(SessionTest, CheckPushesTheIdleDeadlineByTheSetting) {
    Session s = create();
    db_->exec("update app.t_settings set value = ' 2 hours ' where key = 'IDLE_TIMEOUT';"
              "update app.t_sessions set idle_timeout_on = now() + interval '1 minute' where id = " + std::to_string(s.ID));
    ASSERT_TRUE(valid(s));
    EXPECT_EQ(query("select idle_timeout_on > now() + interval '119 minutes' from app.t_sessions where id = " +
                    std::to_string(s.ID)),
              "t");
}

TEST_F(SessionTest, MissingIdleTimeoutLeavesTheDeadlineAndABadOneFails) {
    Session s = create();
    db_->exec("delete from app.t_settings where key = 'IDLE_TIMEOUT'");
    std::string before = idleDeadline(s);
    EXPECT_TRUE(valid(s));
    EXPECT_TRUE(valid(s));  // still valid on the second request
    EXPECT_EQ(idleDeadline(s), before);

    db_->exec("insert into app.t_settings(key, value) values ('IDLE_TIMEOUT', 'soon')");
    Transaction tx(pool_);
    EXPECT_THROW(session::CheckSession(s.CookieValue, tx), core::PgServerError);
}

TEST_F(SessionTest, LockedRowDoesNotBlockTheCheckAndKeepsItsDeadline) {
    Session s = create();
    std::string before = idleDeadline(s);
    Transaction holder(pool_);
    holder.exec("select id from app.t_sessions where id = $1 for update", {std::to_string(s.ID)});

    Transaction tx(pool_);
    tx.exec("set local lock_timeout = '2s'");  // a blocking check would fail instead of hanging
    auto started = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(session::CheckSession(s.CookieValue, tx));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    tx.commit();
    holder.rollback();
    EXPECT_EQ(idleDeadline(s), before);
}

TEST_F(SessionTest, ClearPageStateRemovesThatPagesItemValues) {
    db_->exec(
        "insert into page.t_pages(id, page_num) values ('00000000-0000-0000-0000-000000000005', 5),"
        " ('00000000-0000-0000-0000-000000000006', 6);"
        "insert into item.t_page_items(id_page, name) values ('00000000-0000-0000-0000-000000000005', 'P5_A'),"
        " ('00000000-0000-0000-0000-000000000005', 'P5_B'), ('00000000-0000-0000-0000-000000000006', 'P6_C');");
    Session s = create();
    {
        Transaction tx(pool_);
        Session cur = session::GetSession(s.CookieValue, tx);
        for (const char* n : {"P5_A", "P5_B", "P6_C", "X"}) cur.Put(n, std::string("v") + n);
        cur.Commit(tx);
        tx.commit();
    }
    Transaction tx(pool_);
    Session cur = session::GetSession(s.CookieValue, tx);
    cur.ClearPageState("five", tx);
    EXPECT_EQ(cur.Values().size(), 6u);
    cur.ClearPageState("5", tx);
    EXPECT_EQ(cur.Get("P5_A"), "");
    EXPECT_EQ(cur.Values().count("P5_B"), 0u);
    EXPECT_EQ(cur.Get("P6_C"), "vP6_C");
    EXPECT_EQ(cur.Get("X"), "vX");
    cur.Commit(tx);
    tx.commit();
    Transaction check(pool_);
    auto stored = session::GetSession(s.CookieValue, check).Values();
    EXPECT_EQ(stored.count("P5_A"), 0u);
    EXPECT_EQ(stored.count("P6_C"), 1u);
}

TEST_F(SessionTest, SingleSessionDeletesTheUsersOtherSessions) {
    Session a1 = create("alice");
    create("alice");
    create("alice");
    Session dev = create("alice");
    db_->exec("update app.t_sessions set is_dev = true where id = " + std::to_string(dev.ID));
    Session bob = create("bob");
    Session current = create("alice");
    Transaction tx(pool_);
    current.AcquireExclusive(tx);
    tx.commit();
    EXPECT_EQ(query("select count(*) from app.t_sessions where user_name = 'alice' and not is_dev"), "1");
    EXPECT_EQ(query("select count(*) from app.t_sessions where id in (" + std::to_string(current.ID) + "," +
                    std::to_string(dev.ID) + "," + std::to_string(bob.ID) + ")"),
              "3");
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
        tx.commit();
    }
    // Both requests read the same values, then change different ones.
    Transaction txA(pool_);
    Transaction txB(pool_);
    Session a = session::GetSession(s.CookieValue, txA);
    Session b = session::GetSession(s.CookieValue, txB);
    a.Put("FROM_A", "a");
    a.Put("KEEP", "2");
    b.Put("FROM_B", "b");
    b.Remove("DROP");
    a.Commit(txA);
    auto second = std::async(std::launch::async, [&] {
        b.Commit(txB);  // waits for A's lock on the session row
        txB.commit();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    txA.commit();
    second.get();

    Transaction tx(pool_);
    auto stored = session::GetSession(s.CookieValue, tx).Values();
    EXPECT_EQ(stored["FROM_A"], "a");
    EXPECT_EQ(stored["FROM_B"], "b");
    EXPECT_EQ(stored["KEEP"], "2");
    EXPECT_EQ(stored.count("DROP"), 0u);
    EXPECT_EQ(stored["SESSION"], s.CookieValue);
}

TEST_F(SessionTest, RequestValuesRefuseRestrictedAndServerOwnedNames) {
    db_->exec(
        "insert into page.t_pages(id, page_num) values ('00000000-0000-0000-0000-000000000001', 1);"
        "insert into item.t_page_items(id_page, name, type, protection_level) values"
        " ('00000000-0000-0000-0000-000000000001', 'P1_NAME', 'TEXT', null),"
        " ('00000000-0000-0000-0000-000000000001', 'P1_PASS', 'PASSWORD', 'N'),"
        " ('00000000-0000-0000-0000-000000000001', 'P1_ROLE', 'HIDDEN', 'R');");
    Session s = create();
    diag::Diagnostic d(std::chrono::system_clock::now(), pool_);
    d.SetDebug("debug");
    Transaction tx(pool_);
    Session cur = session::GetSession(s.CookieValue, tx);
    cur.SetRequestValues(d, {{"p1_name", "Ann"}, {"P1_pass", "secret"}, {"page", "1"}}, tx);
    EXPECT_EQ(cur.Get("P1_NAME"), "Ann");
    EXPECT_EQ(cur.Get("P1_PASS"), "secret");
    EXPECT_EQ(cur.Get("PAGE"), "1");
    for (const char* name : {"p1_role", "app_user", "Cgi_Real_Ip", "PAGE_ID"}) {
        try {
            cur.SetRequestValues(d, {{name, "x"}}, tx);
            ADD_FAILURE() << name << " was accepted";
        } catch (const core::Error& e) {
            EXPECT_STREQ(e.what(), "Session state protection violation") << name;
        }
    }
    EXPECT_EQ(cur.Get("APP_USER"), "nobody");
    tx.rollback();
    EXPECT_EQ(query("select count(*) from debug.t_log where message = 'Session state: P1_PASS=>******'"), "1");
    EXPECT_EQ(query("select count(*) from debug.t_log where message like '%secret%'"), "0");
    EXPECT_EQ(query("select count(*) from debug.t_log where message = 'Session state violation: P1_ROLE=>x'"), "1");
}

TEST_F(SessionTest, TraceLinesShareAViewNumberAndFollowTheLevel) {
    diag::Diagnostic d(std::chrono::system_clock::now() - std::chrono::milliseconds(300), pool_);
    d.Info("not written at level 0");
    d.SetDebug("Info");
    EXPECT_EQ(d.level(), diag::INFO);
    d.Info("> SHOW request");
    d.Debug("hidden detail");
    d.setPageNum(12);
    d.setSession("cookie-1");
    d.Error("Error rendering page: x");
    auto r = pool_->exec(
        "select count(distinct view_id), count(*), min(elapsed), string_agg(coalesce(page_num::text, '-') || ':' || "
        "coalesce(session, '-') || ':' || message, '|' order by id) from debug.t_log");
    EXPECT_EQ(r.text(0, 0), "1");
    EXPECT_EQ(r.text(0, 1), "2");
    EXPECT_EQ(r.text(0, 3), "-:-:> SHOW request|12:cookie-1:Error rendering page: x");
    // The first line counts from the start of the request.
    auto first = pool_->exec("select elapsed from debug.t_log order by id limit 1");
    EXPECT_GE(std::stod(std::string(first.text(0, 0))), 0.3);

    diag::Diagnostic other(std::chrono::system_clock::now(), pool_);
    other.SetDebug("trace");
    other.Error("nothing");
    other.SetDebug("CRITICAL");
    other.Error("nothing either");
    other.SetDebug("ERROR");
    other.Warning("not at ERROR");
    other.Error("second view");
    EXPECT_EQ(query("select count(distinct view_id) from debug.t_log"), "2");
    EXPECT_EQ(query("select count(*) from debug.t_log"), "3");

    // With traces switched off in config.json, a request cannot turn them on.
    diag::Diagnostic off(std::chrono::system_clock::now(), pool_, false);
    off.SetDebug("DEBUG");
    EXPECT_EQ(off.level(), 0);
    off.Error("never written");
    EXPECT_EQ(query("select count(*) from debug.t_log"), "3");
}

TEST_F(SessionTest, UnwritableTraceIsReportedAndTheRequestGoesOn) {
    db_->exec("drop sequence debug.view_id_seq");
    diag::Diagnostic d(std::chrono::system_clock::now(), pool_);
    d.SetDebug("DEBUG");
    ::testing::internal::CaptureStderr();
    d.Info("one");
    d.Info("two");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Failed to write log: "), 0u) << err;
    EXPECT_NE(err.find("Failed to write log: ", 1), std::string::npos) << err;  // every line tries again
    EXPECT_NE(err.find("view_id_seq"), std::string::npos) << err;
    EXPECT_EQ(query("select count(*) from debug.t_log"), "0");
}

TEST_F(SessionTest, SchedulerPurgesExpiredSessions) {
    Session old = create();
    Session fresh = create();
    db_->exec("update app.t_sessions set life_timeout_on = now() - interval '1 minute' where id = " +
              std::to_string(old.ID));
    {
        session::Scheduler scheduler(pool_, std::chrono::milliseconds(50));
        for (int i = 0; i < 100 && scheduler.runs() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_GT(scheduler.runs(), 0);
    }
    EXPECT_EQ(query("select count(*) from app.t_sessions where id = " + std::to_string(old.ID)), "0");
    EXPECT_EQ(query("select count(*) from app.t_sessions where id = " + std::to_string(fresh.ID)), "1");
}

}  // namespace
}  // namespace lumo
