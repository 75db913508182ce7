/*
 * Implements one data source's pool. PooledConnection owns a borrowed connection and hands it to
 * giveBack on release or discard, which keeps it idle or closes it. acquire reuses the newest idle
 * connection, opens a new one within maxOpen, or waits on freed_ until giveBack, a failed connect
 * or the cleaner signals. open_ counts idle, borrowed and being-opened connections and changes
 * only under mu_, while connections themselves are closed with the lock dropped. A cleaner thread,
 * started only while maxLifetime or maxIdleTime is set, closes stale idle connections.
 */
#include "init/db/sql/database.hpp"

#include <algorithm>
#include <future>

#include "core/error.hpp"

namespace lumo::init::db::sql {

namespace {

// A pooled connection that turns out dead is replaced this many times before a
// transaction is begun on a connection opened for the purpose.
constexpr int kBadConnRetries = 2;
// The cleaner never wakes more often than this, whatever the limits say.
constexpr std::chrono::milliseconds kMinCleanerPeriod{10};

}  // namespace

PooledConnection::PooledConnection(std::unique_ptr<Connection> standalone) : conn_(std::move(standalone)) {}

PooledConnection::PooledConnection(std::shared_ptr<Database> db, std::unique_ptr<Connection> conn,
                                   Clock::time_point createdAt, bool reused)
    : db_(std::move(db)), conn_(std::move(conn)), createdAt_(createdAt), reused_(reused) {}

// The held connection is handed back before the other's is taken over, so assigning over a
// borrowed connection frees its slot; the moved-from one ends with null db_ and conn_, so its
// destructor does nothing.
PooledConnection& PooledConnection::operator=(PooledConnection&& o) noexcept {
    if (this != &o) {
        release();
        db_ = std::move(o.db_);
        conn_ = std::move(o.conn_);
        createdAt_ = o.createdAt_;
        reused_ = o.reused_;
    }
    return *this;
}

PooledConnection::~PooledConnection() { release(); }

void PooledConnection::release() {
    // A standalone connection has no db_: it is simply closed by the reset below.
    if (db_ && conn_) db_->giveBack(std::move(conn_), createdAt_, true);
    db_.reset();
    conn_.reset();
}

void PooledConnection::discard() {
    // Passing reusable=false makes giveBack close the connection and free its slot whatever its
    // state.
    if (db_ && conn_) db_->giveBack(std::move(conn_), createdAt_, false);
    db_.reset();
    conn_.reset();
}

Database::Database(std::unique_ptr<Driver> driver, PoolLimits limits)
    : driver_(std::move(driver)), limits_(limits) {}

// The constructor is private, hence new; startCleanerIfNeeded expects mu_ held, as it is in
// setLimits.
std::shared_ptr<Database> Database::create(std::unique_ptr<Driver> driver, PoolLimits limits) {
    std::shared_ptr<Database> db(new Database(std::move(driver), limits));
    std::lock_guard lock(db->mu_);
    db->startCleanerIfNeeded();
    return db;
}

Database::~Database() { close(); }

bool Database::expired(Clock::time_point createdAt, Clock::time_point now) const {
    // Example: maxLifetime of 30 minutes and a connection created at 10:00 gives expired from
    // 10:30 on, the boundary included.
    return limits_.maxLifetime.count() > 0 && now - createdAt >= limits_.maxLifetime;
}

bool Database::idleTooLong(const Idle& idle, Clock::time_point now) const {
    return limits_.maxIdleTime.count() > 0 && now - idle.returnedAt >= limits_.maxIdleTime;
}

// Examples: maxIdle 5 with maxOpen 3 gives 3; maxIdle 5 with maxOpen 0 gives 5; maxIdle 0 gives 0,
// so every returned connection is closed.
int64_t Database::idleLimit() const {
    if (limits_.maxIdle <= 0) return 0;
    if (limits_.maxOpen > 0) return std::min(limits_.maxIdle, limits_.maxOpen);
    return limits_.maxIdle;
}

PooledConnection Database::acquire() { return acquire(true); }

// allowIdle false skips the idle list so a newly opened connection is returned; begin uses it for
// its last attempt.
PooledConnection Database::acquire(bool allowIdle) {
    std::unique_lock lock(mu_);
    while (true) {
        if (closed_) throw core::Error("sql: database is closed");
        const auto now = Clock::now();
        // Idle connections are taken newest first; stale ones are closed and counted (past
        // maxLifetime before too long idle), then the next is tried.
        while (allowIdle && !idle_.empty()) {
            Idle entry = std::move(idle_.back());
            idle_.pop_back();
            const bool old = expired(entry.createdAt, now);
            if (!old && !idleTooLong(entry, now)) {
                return PooledConnection(shared_from_this(), std::move(entry.conn), entry.createdAt, true);
            }
            ++(old ? counters_.maxLifetimeClosed : counters_.maxIdleTimeClosed);
            --open_;
            lock.unlock();
            entry.conn.reset();  // closing may take a round trip: not under the lock
            lock.lock();
        }
        // Without this, a request that needs a new connection while idle ones fill maxOpen would
        // wait for a giveBack that may never come; the oldest idle one is closed and the loop
        // starts over, rechecking closed_ and the limit.
        if (!allowIdle && !idle_.empty() && limits_.maxOpen > 0 && open_ >= limits_.maxOpen) {
            // A new connection is needed and idle ones hold every slot: give one up.
            Idle entry = std::move(idle_.front());
            idle_.pop_front();
            --open_;
            lock.unlock();
            entry.conn.reset();
            lock.lock();
            continue;
        }
        if (limits_.maxOpen <= 0 || open_ < limits_.maxOpen) {
            ++open_;  // the slot is taken before connecting, so the limit holds meanwhile
            lock.unlock();
            try {
                // Connecting runs without the lock, so other acquirers and giveBack are not held
                // up by it.
                auto conn = driver_->connect();
                return PooledConnection(shared_from_this(), std::move(conn), Clock::now(), false);
            } catch (...) {
                lock.lock();
                // The reserved slot is given back and one waiter woken, since it may now connect
                // itself.
                --open_;
                freed_.notify_one();
                throw;
            }
        }
        // After waking everything is checked again from the top: the slot may already be taken by
        // another caller, or the pool closed.
        ++counters_.waitCount;
        freed_.wait(lock);
    }
}

PooledConnection Database::begin() {
    for (int attempt = 0;; ++attempt) {
        // Attempts 0 and 1 may reuse idle connections; from attempt 2 on a new one is opened.
        // Example: two dead idle connections fail to begin, the third attempt connects afresh, and
        // a failure there is thrown.
        PooledConnection conn = acquire(attempt < kBadConnRetries);
        try {
            conn->begin();
            return conn;
        } catch (const core::Error&) {
            const bool retry = conn.reused() && conn->broken();
            conn.discard();
            if (!retry) throw;
            // A pooled connection the server has dropped meanwhile: try another one.
        }
    }
}

// The connection is kept idle only when reusable, not broken, the pool open, maxLifetime not
// reached and fewer than idleLimit are idle; otherwise it is closed and its slot freed. Only
// closures of reusable connections in an open pool are counted.
void Database::giveBack(std::unique_ptr<Connection> conn, Clock::time_point createdAt, bool reusable) {
    reusable = reusable && !conn->broken();
    std::unique_lock lock(mu_);
    const auto now = Clock::now();
    if (reusable && !closed_ && !expired(createdAt, now) && static_cast<int64_t>(idle_.size()) < idleLimit()) {
        idle_.push_back(Idle{std::move(conn), createdAt, now});
    } else {
        if (reusable && !closed_) ++(expired(createdAt, now) ? counters_.maxLifetimeClosed : counters_.maxIdleClosed);
        --open_;
        lock.unlock();
        conn.reset();
        lock.lock();
    }
    // One waiter is woken either way: a slot was freed or an idle connection became available.
    freed_.notify_one();
}

void Database::ping(std::chrono::milliseconds limit) {
    // Connecting has no time limit of its own in every client, so the whole check runs
    // on a helper thread that the caller stops waiting for when the limit passes.
    auto outcome = std::make_shared<std::promise<void>>();
    auto done = outcome->get_future();
    // The thread holds a shared_ptr, so the Database outlives it even after the caller stops
    // waiting.
    std::thread([self = shared_from_this(), outcome, limit] {
        try {
            {
                PooledConnection conn = self->acquire();
                if (!conn->ping(limit)) {
                    // A connection that failed its ping is closed rather than returned idle.
                    conn.discard();
                    throw core::Error("driver: bad connection");
                }
            }  // back in the pool before the caller hears of the outcome
            outcome->set_value();
        } catch (...) {
            outcome->set_exception(std::current_exception());
        }
    }).detach();
    // On timeout the thread keeps running and its outcome is dropped; the connection it borrowed
    // returns to the pool when it finishes.
    if (done.wait_for(limit) == std::future_status::timeout) throw core::Error("context deadline exceeded");
    done.get();
}

void Database::setLimits(const PoolLimits& limits) {
    std::vector<std::unique_ptr<Connection>> surplus;
    {
        std::lock_guard lock(mu_);
        limits_ = limits;
        // Trimming starts at the oldest idle connections; the surplus closes when this vector
        // ends, after the lock is released.
        while (static_cast<int64_t>(idle_.size()) > idleLimit()) {
            surplus.push_back(std::move(idle_.front().conn));
            idle_.pop_front();
            --open_;
            ++counters_.maxIdleClosed;
        }
        // A running cleaner keeps running; with both time limits cleared it wakes every 24 hours
        // and finds nothing stale.
        startCleanerIfNeeded();
    }
    freed_.notify_all();  // a higher limit may let waiters open connections
    cleanerWake_.notify_all();
}

PoolLimits Database::limits() const {
    std::lock_guard lock(mu_);
    return limits_;
}

void Database::close() {
    std::deque<Idle> idle;
    {
        std::lock_guard lock(mu_);
        // Repeated calls, and the destructor after close, return here unless a cleaner is still to
        // be joined.
        if (closed_ && !cleaner_.joinable()) return;
        closed_ = true;
        // Borrowed connections stay in open_ until giveBack, which closes them because closed_ is
        // set.
        open_ -= static_cast<int64_t>(idle_.size());
        idle.swap(idle_);
    }
    freed_.notify_all();
    cleanerWake_.notify_all();
    if (cleaner_.joinable()) {
        if (cleaner_.get_id() == std::this_thread::get_id()) {
            // A thread cannot join itself (std::thread throws on it), so the cleaner detaches when
            // close runs on it.
            cleaner_.detach();
        } else {
            cleaner_.join();
        }
    }
}

Database::Stats Database::stats() const {
    // Counters, open_ and the idle size are read under one lock, so they agree with each other.
    std::lock_guard lock(mu_);
    Stats s = counters_;
    s.open = open_;
    s.idle = static_cast<int64_t>(idle_.size());
    return s;
}

void Database::startCleanerIfNeeded() {
    if (cleaner_.joinable() || closed_) return;
    // With neither limit set no cleaner runs; acquire and giveBack still check staleness when they
    // touch a connection.
    if (limits_.maxLifetime.count() <= 0 && limits_.maxIdleTime.count() <= 0) return;
    // The thread gets a plain pointer: the destructor joins it before members go.
    cleaner_ = std::thread([this] { cleanerLoop(); });
}

std::chrono::milliseconds Database::cleanerPeriod() const {
    std::chrono::milliseconds period = std::chrono::hours(24);
    // Example: maxLifetime 30 minutes and maxIdleTime 5 minutes wake the cleaner every 5 minutes;
    // maxIdleTime of 3 ms is raised to 10 ms.
    if (limits_.maxLifetime.count() > 0) period = std::min(period, limits_.maxLifetime);
    if (limits_.maxIdleTime.count() > 0) period = std::min(period, limits_.maxIdleTime);
    return std::max(period, kMinCleanerPeriod);
}

// Called with mu_ held; the whole list is scanned because it is ordered by return time, not
// creation time, and the connections are returned so the caller closes them outside the lock.
std::vector<std::unique_ptr<Connection>> Database::takeStale(Clock::time_point now) {
    std::vector<std::unique_ptr<Connection>> stale;
    for (auto it = idle_.begin(); it != idle_.end();) {
        const bool old = expired(it->createdAt, now);
        if (old || idleTooLong(*it, now)) {
            ++(old ? counters_.maxLifetimeClosed : counters_.maxIdleTimeClosed);
            stale.push_back(std::move(it->conn));
            it = idle_.erase(it);
            --open_;
        } else {
            ++it;
        }
    }
    return stale;
}

// mu_ is held except while waiting and while closing; setLimits and close cut the wait short
// through cleanerWake_.
void Database::cleanerLoop() {
    std::unique_lock lock(mu_);
    while (!closed_) {
        cleanerWake_.wait_for(lock, cleanerPeriod());
        if (closed_) break;
        auto stale = takeStale(Clock::now());
        if (stale.empty()) continue;
        lock.unlock();
        stale.clear();
        // Freed slots may let waiting acquirers open connections, so all are woken.
        freed_.notify_all();
        lock.lock();
    }
}

}  // namespace lumo::init::db::sql
