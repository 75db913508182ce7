// The data-source pool: its limits, retirement of old and idle connections, dead
// connections, and the start-up ping.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "fake_connection.hpp"
#include "init/db/sql/database.hpp"

namespace lumo {
namespace {

using init::db::sql::Database;
using init::db::sql::PoolLimits;
using init::db::sql::PooledConnection;
using namespace std::chrono_literals;

// Each make() builds a pool over a fresh FakeDriver that talks to the one shared FakeServer. It
// keeps a raw pointer to that driver so tests can alter its behaviour after the pool owns it; the
// pointer is valid only while that Database lives.
class PoolTest : public ::testing::Test {
protected:
    std::shared_ptr<Database> make(PoolLimits limits) {
        auto driver = std::make_unique<testing::FakeDriver>(server_);
        driver_ = driver.get();
        return Database::create(std::move(driver), limits);
    }
    std::shared_ptr<testing::FakeServer> server_ = std::make_shared<testing::FakeServer>();
    testing::FakeDriver* driver_ = nullptr;
};

TEST_F(PoolTest, NeverOpensMoreThanMaxOpenAndHandsOverOnRelease) {
    auto db = make({.maxOpen = 2, .maxIdle = 2});
    auto a = db->acquire();
    auto b = db->acquire();
    std::atomic<bool> got{false};
    // a and b hold both allowed connections, so this acquire runs on its own thread: it blocks
    // until one of them goes back.
    auto third = std::async(std::launch::async, [&] {
        auto c = db->acquire();
        got = true;
        return c->ping(1s);
    });
    // The third request waits (it is counted when it starts waiting) and got nothing.
    while (db->stats().waitCount == 0) std::this_thread::yield();
    EXPECT_FALSE(got.load());
    EXPECT_EQ(db->stats().open, 2);
    // Releasing a hands its connection straight to the waiter, so connects stays at 2 and no third
    // connection is dialled.
    a.release();
    EXPECT_TRUE(third.get());
    EXPECT_EQ(server_->connects.load(), 2);
    EXPECT_EQ(db->stats().waitCount, 1);
}

TEST_F(PoolTest, MaxOpenZeroOrLessMeansNoLimit) {
    // Both a zero and a negative maxOpen let all 20 connections be open at once.
    for (int64_t maxOpen : {0, -1}) {
        auto db = make({.maxOpen = maxOpen, .maxIdle = 0});
        std::vector<PooledConnection> held;
        for (int i = 0; i < 20; ++i) held.push_back(db->acquire());
        EXPECT_EQ(db->stats().open, 20) << maxOpen;
    }
}

TEST_F(PoolTest, KeepsAtMostMaxIdleConnections) {
    struct Case {
        int64_t maxOpen, maxIdle, kept;
    };
    // Cases read {maxOpen, maxIdle, kept}. For example, {0,5,3} opens three and keeps all three
    // idle; {2,5,2} can only open two; a negative maxIdle keeps none, like zero.
    for (auto c : {Case{0, 1, 1}, Case{0, 0, 0}, Case{0, -3, 0}, Case{2, 5, 2}, Case{0, 5, 3}}) {
        auto db = make({.maxOpen = c.maxOpen, .maxIdle = c.maxIdle});
        {
            std::vector<PooledConnection> held;
            // Holds three connections, or maxOpen of them when it is a positive value below three.
            // Leaving the block releases them all at once.
            for (int i = 0; i < std::min<int64_t>(3, c.maxOpen > 0 ? c.maxOpen : 3); ++i) held.push_back(db->acquire());
        }
        EXPECT_EQ(db->stats().idle, c.kept) << c.maxOpen << "/" << c.maxIdle;
        // Connections beyond maxIdle are closed on release rather than kept, so open equals idle
        // afterwards.
        EXPECT_EQ(db->stats().open, c.kept) << c.maxOpen << "/" << c.maxIdle;
    }
}

TEST_F(PoolTest, ReusesIdleConnectionsUntilTheirLifetimeEnds) {
    auto db = make({.maxOpen = 0, .maxIdle = 2, .maxLifetime = 100ms});
    // acquire().release() leaves one connection idle for the next acquire to reuse.
    db->acquire().release();
    {
        auto c = db->acquire();
        EXPECT_TRUE(c.reused());
    }
    EXPECT_EQ(server_->connects.load(), 1);
    // Sleeping 150ms takes the idle connection past its 100ms lifetime. The next acquire closes
    // it, dials a new one and counts it in maxLifetimeClosed.
    std::this_thread::sleep_for(150ms);
    auto c = db->acquire();
    EXPECT_FALSE(c.reused());
    EXPECT_EQ(server_->connects.load(), 2);
    EXPECT_GE(db->stats().maxLifetimeClosed, 1);
}

TEST_F(PoolTest, CleanerClosesIdleConnectionsWithoutAnyRequest) {
    auto db = make({.maxOpen = 0, .maxIdle = 2, .maxIdleTime = 60ms});
    db->acquire().release();
    EXPECT_EQ(db->stats().idle, 1);
    // Polls for up to 50 × 20ms = 1s while the pool's own cleaner retires the connection idle past
    // 60ms. No acquire runs in the meantime.
    for (int i = 0; i < 50 && db->stats().open > 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(db->stats().open, 0);
    EXPECT_EQ(db->stats().maxIdleTimeClosed, 1);
    EXPECT_EQ(server_->closes.load(), 1);
}

TEST_F(PoolTest, ABrokenOrDiscardedConnectionIsNotReused) {
    auto db = make({.maxOpen = 0, .maxIdle = 5});
    {
        auto c = db->acquire();
        // Marks the driver's most recent connection dead while it is held; on release the pool
        // closes it instead of keeping it idle.
        driver_->last.load()->dead = true;
    }
    // discard() closes a healthy connection too, which gives the second close.
    db->acquire().discard();
    EXPECT_EQ(db->stats().open, 0);
    EXPECT_EQ(server_->closes.load(), 2);
}

TEST_F(PoolTest, BeginReplacesAPooledConnectionTheServerDropped) {
    auto db = make({.maxOpen = 0, .maxIdle = 5});
    db->acquire().release();
    // The idle connection is now dead, and every begin on the server fails.
    driver_->last.load()->dead = true;
    server_->failures["begin"] = "connection reset by peer";
    // The dead connection fails to begin; the next attempt gets a new connection, which
    // fails too here but is not retried, because a fresh connection is not stale.
    try {
        db->begin();
        FAIL() << "began";
    } catch (const core::Error& e) {
        EXPECT_STREQ(e.what(), "connection reset by peer");
    }
    // Two connects, the original and its replacement; open is 0 because both were closed after
    // failing.
    EXPECT_EQ(server_->connects.load(), 2);
    EXPECT_EQ(db->stats().open, 0);

    server_->failures.clear();
    auto c = db->begin();
    // Three begins reached the server: the two failed ones and this one, which runs on a newly
    // dialled connection.
    EXPECT_EQ(server_->callsOf("begin").size(), 3u);
}

TEST_F(PoolTest, PingReportsTheDriverErrorOrTheTimeLimit) {
    auto db = make({});
    // connectError makes every connect fail with this text, which ping rethrows as it is.
    driver_->connectError = "dial tcp: connection refused";
    try {
        db->ping(1s);
        FAIL() << "pinged";
    } catch (const core::Error& e) {
        EXPECT_STREQ(e.what(), "dial tcp: connection refused");
    }
    driver_->connectError.clear();
    // The connect hangs until the test lets it go: the ping must give up by itself.
    std::promise<void> gate;
    // The shared gate holds every connect until it is set, so ping(50ms) has to give up first with
    // its time-limit message.
    driver_->setConnectGate(gate.get_future().share());
    try {
        db->ping(50ms);
        ADD_FAILURE() << "pinged";
    } catch (const core::Error& e) {
        EXPECT_STREQ(e.what(), "context deadline exceeded");
    }
    // Setting the gate lets the hanging connect finish; clearing it lets the last ping connect at
    // once.
    gate.set_value();
    driver_->setConnectGate({});
    EXPECT_NO_THROW(db->ping(1s));
}

TEST_F(PoolTest, ClosedPoolRefusesRequests) {
    auto db = make({});
    auto held = db->acquire();
    // close refuses new acquires but leaves the held connection usable. Releasing it afterwards
    // closes it rather than keeping it idle, so open drops to 0.
    db->close();
    EXPECT_THROW(db->acquire(), core::Error);
    held.release();
    EXPECT_EQ(db->stats().open, 0);
}

}  // namespace
}  // namespace lumo
