#pragma once
// The repository's connection pool. Configured by a key=value connection text: the
// pool_* keys are its limits, the keys libpq knows are connection parameters, and
// every other key becomes a run-time parameter of each connection (search_path…).
//
// Connections are opened lazily up to pool_max_conns; a connection is retired after
// its lifetime or idle time; one that sat idle is pinged (with a time limit) before it
// is handed out; a background check keeps at least pool_min_conns open.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "init/db/pg/connection.hpp"

namespace lumo::init::db::pg {

struct PoolConfig {
    ConnPairs connParams;  // libpq keywords/values, run-time options folded into "options"
    int minConns = 0;
    int maxConns = 4;
    std::chrono::milliseconds maxConnLifetime{std::chrono::hours(1)};
    std::chrono::milliseconds maxConnIdleTime{std::chrono::minutes(30)};
    std::chrono::milliseconds healthCheckPeriod{std::chrono::minutes(1)};
    std::chrono::milliseconds pingTimeout{std::chrono::seconds(4)};
    // A connection idle for longer than this is pinged before use.
    std::chrono::milliseconds pingIfIdleFor{std::chrono::seconds(1)};
    // How long acquire() waits for a free connection before it fails.
    std::chrono::milliseconds acquireTimeout{std::chrono::seconds(30)};
    // How long opening one connection may take.
    std::chrono::milliseconds connectTimeout{kDefaultConnectTimeout};
};

// Parses a connection text into a pool configuration. Throws core::Error.
PoolConfig parsePoolConfig(std::string_view connText);

class Pool;

// A connection borrowed from the pool; returned when this object ends. A connection
// left inside a transaction or broken is closed instead of reused.
class PooledConn {
public:
    PooledConn() = default;
    PooledConn(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn);
    PooledConn(PooledConn&&) noexcept = default;
    PooledConn& operator=(PooledConn&& o) noexcept;
    ~PooledConn();

    Connection& operator*() const { return *conn_; }
    Connection* operator->() const { return conn_.get(); }
    explicit operator bool() const { return conn_ != nullptr; }
    void release();

private:
    std::shared_ptr<Pool> pool_;
    std::unique_ptr<Connection> conn_;
};

class Pool : public std::enable_shared_from_this<Pool> {
public:
    static std::shared_ptr<Pool> create(PoolConfig config);
    ~Pool();

    // Waits for a free connection when pool_max_conns are in use, at most
    // acquireTimeout; then fails with an error that says so.
    PooledConn acquire();
    // Pings the database once through a pooled connection (no time limit).
    void ping();
    // Stops the background check; connections close when the pool ends.
    void stop();

    // Convenience for statements that run outside a transaction.
    Result exec(const std::string& sql, const Params& params = {});

    struct Stats {
        int open = 0;
        int idle = 0;
    };
    Stats stats() const;
    const PoolConfig& config() const { return config_; }

private:
    friend class PooledConn;
    explicit Pool(PoolConfig config);
    struct Idle {
        std::unique_ptr<Connection> conn;
        std::chrono::steady_clock::time_point since;
    };
    void giveBack(std::unique_ptr<Connection> conn);
    bool expired(const Connection& c, std::chrono::steady_clock::time_point now) const;
    void healthLoop();
    void healthCheck();

    PoolConfig config_;
    mutable std::mutex mu_;
    std::condition_variable freed_;
    std::condition_variable stopCv_;
    std::deque<Idle> idle_;  // most recently returned at the back
    int open_ = 0;           // idle + borrowed + being opened
    bool stopping_ = false;
    std::thread health_;
};

}  // namespace lumo::init::db::pg
