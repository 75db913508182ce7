#pragma once
// The handle of one data source: its connection pool.
//
// Limits work the way operators of the platform know them: at most `maxOpen`
// connections (0 or less: no limit), at most `maxIdle` kept idle, every connection
// closed once it is older than `maxLifetime` or has been idle longer than
// `maxIdleTime`. Connections are opened on demand; nothing is opened in advance.
// A connection handed back broken is closed instead of kept (whoever borrowed it
// ends its transaction first, or discards it). Idle connections are not checked before use (that costs a round trip per
// request): a transaction that cannot begin on a dead pooled connection is begun
// again on another one.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "init/db/sql/driver.hpp"

namespace lumo::init::db::sql {

using Clock = std::chrono::steady_clock;

struct PoolLimits {
    int64_t maxOpen = 0;                       // <= 0: unlimited
    int64_t maxIdle = 2;                       // <= 0: none kept
    std::chrono::milliseconds maxLifetime{0};  // 0: unlimited
    std::chrono::milliseconds maxIdleTime{0};  // 0: unlimited
};

class Database;

// A connection borrowed from a Database, handed back when this ends. Also wraps a
// connection that belongs to no pool (tests, tools); that one is closed at the end.
class PooledConnection {
public:
    PooledConnection() = default;
    explicit PooledConnection(std::unique_ptr<Connection> standalone);
    PooledConnection(PooledConnection&&) noexcept = default;
    PooledConnection& operator=(PooledConnection&& o) noexcept;
    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;
    ~PooledConnection();

    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }
    explicit operator bool() const { return conn_ != nullptr; }
    // True when the connection had been used before (it came from the idle list).
    bool reused() const { return reused_; }

    // Hands the connection back now.
    void release();
    // Closes the connection instead of handing it back (its state is unknown).
    void discard();

private:
    friend class Database;
    PooledConnection(std::shared_ptr<Database> db, std::unique_ptr<Connection> conn, Clock::time_point createdAt,
                     bool reused);

    std::shared_ptr<Database> db_;
    std::unique_ptr<Connection> conn_;
    Clock::time_point createdAt_{};
    bool reused_ = false;
};

class Database : public std::enable_shared_from_this<Database> {
public:
    static std::shared_ptr<Database> create(std::unique_ptr<Driver> driver, PoolLimits limits);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // A connection: an idle one, a new one, or, at the limit, the next one handed back.
    // Throws the driver's connection error, or "sql: database is closed".
    PooledConnection acquire();
    // A connection with a transaction begun on it.
    PooledConnection begin();
    // Checks that the database answers within `limit` (connecting included); throws the
    // driver's error, or "context deadline exceeded" when the limit passes first.
    void ping(std::chrono::milliseconds limit);

    void setLimits(const PoolLimits& limits);
    PoolLimits limits() const;
    // Closes idle connections and refuses new requests; borrowed ones close when returned.
    void close();

    struct Stats {
        int64_t open = 0;                // in use + idle + being opened
        int64_t idle = 0;
        int64_t waitCount = 0;           // acquisitions that had to wait for a connection
        int64_t maxIdleClosed = 0;       // closed because maxIdle were already kept
        int64_t maxLifetimeClosed = 0;
        int64_t maxIdleTimeClosed = 0;
    };
    Stats stats() const;

private:
    friend class PooledConnection;
    Database(std::unique_ptr<Driver> driver, PoolLimits limits);

    struct Idle {
        std::unique_ptr<Connection> conn;
        Clock::time_point createdAt;
        Clock::time_point returnedAt;
    };

    PooledConnection acquire(bool allowIdle);
    void giveBack(std::unique_ptr<Connection> conn, Clock::time_point createdAt, bool reusable);
    bool expired(Clock::time_point createdAt, Clock::time_point now) const;
    bool idleTooLong(const Idle& idle, Clock::time_point now) const;
    int64_t idleLimit() const;
    void startCleanerIfNeeded();
    void cleanerLoop();
    std::chrono::milliseconds cleanerPeriod() const;
    std::vector<std::unique_ptr<Connection>> takeStale(Clock::time_point now);

    std::unique_ptr<Driver> driver_;
    mutable std::mutex mu_;
    std::condition_variable freed_;
    std::condition_variable cleanerWake_;
    PoolLimits limits_;
    std::deque<Idle> idle_;  // most recently returned at the back
    int64_t open_ = 0;
    bool closed_ = false;
    Stats counters_;
    std::thread cleaner_;
};

}  // namespace lumo::init::db::sql
