/*
 * A bounded pool of PostgreSQL connections. parsePoolConfig splits the connection text into pool_
 * settings, libpq keywords, and everything else, which becomes server run-time options inside
 * "options". mu_ guards idle_, which holds idle connections with the time they went idle, and
 * open_, which counts every connection open or being opened, whether idle or lent. acquire reuses
 * an idle connection, opens a new one below maxConns, or waits on freed_; PooledConn hands its
 * connection back through giveBack when released. A background thread calls healthCheck every
 * period to retire stale idle connections and refill up to minConns, and stop ends that thread.
 */
#include "init/db/pg/pool.hpp"

#include <libpq-fe.h>

#include <limits>
#include <set>
#include <stdexcept>

#include "core/error.hpp"

namespace lumo::init::db::pg {

using core::Error;
using Clock = std::chrono::steady_clock;

namespace {

// Built once from libpq's own table of defaults; the initialisation of a function-local static is
// thread-safe.
const std::set<std::string>& libpqKeywords() {
    static const std::set<std::string> keys = [] {
        std::set<std::string> s;
        PQconninfoOption* opts = PQconndefaults();
        for (auto* o = opts; o && o->keyword; ++o) s.insert(o->keyword);
        PQconninfoFree(opts);
        return s;
    }();
    return keys;
}

// Inside libpq's "options", blanks and backslashes of a value must be escaped.
std::string escapeOptionValue(const std::string& v) {
    std::string out;
    for (char c : v) {
        if (c == ' ' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// The whole text must be a number: "12x" is reported as invalid. A value too large for long long
// is mapped to its maximum so that it is reported as out of range rather than invalid.
int parseCount(const std::string& key, const std::string& v) {
    long long n = 0;
    try {
        size_t used = 0;
        n = std::stoll(v, &used);
        if (used != v.size()) throw std::invalid_argument(v);
    } catch (const std::out_of_range&) {
        n = std::numeric_limits<long long>::max();
    } catch (const std::exception&) {
        throw Error("cannot parse " + key + ": invalid number \"" + v + "\"");
    }
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        throw Error("cannot parse " + key + ": number out of range \"" + v + "\"");
    return static_cast<int>(n);
}

// Whole seconds are shown as seconds, anything else as milliseconds: 30000 gives "30s", 1500 gives
// "1500ms".
std::string secondsText(std::chrono::milliseconds d) {
    auto ms = d.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

}  // namespace

// Example: "host=db pool_max_conns=5 search_path=app" gives connParams (host, db), maxConns 5, and
// an options value "-c search_path=app".
PoolConfig parsePoolConfig(std::string_view connText) {
    PoolConfig cfg;
    std::string runtimeOptions;
    for (auto& [k, v] : parseConnString(connText)) {
        if (k == "pool_min_conns") {
            cfg.minConns = parseCount(k, v);
        } else if (k == "pool_max_conns") {
            cfg.maxConns = parseCount(k, v);
            if (cfg.maxConns < 1) throw Error("pool_max_conns too small: " + v);
        } else if (k == "pool_max_conn_lifetime") {
            cfg.maxConnLifetime = parseDuration(v);
        } else if (k == "pool_max_conn_idle_time") {
            cfg.maxConnIdleTime = parseDuration(v);
        } else if (k == "pool_health_check_period") {
            cfg.healthCheckPeriod = parseDuration(v);
        } else if (libpqKeywords().count(k)) {
            cfg.connParams.emplace_back(k, v);
        } else {
            if (!runtimeOptions.empty()) runtimeOptions.push_back(' ');
            runtimeOptions += "-c " + escapeOptionValue(k) + "=" + escapeOptionValue(v);
        }
    }
    // Checked only after all keys are read, so the final value is the one tested. A minimum above
    // the maximum is then lowered to the maximum.
    if (cfg.minConns < 0) throw Error("pool_min_conns must not be negative");
    if (cfg.minConns > cfg.maxConns) cfg.minConns = cfg.maxConns;
    if (!runtimeOptions.empty()) {
        bool merged = false;
        // Run-time options are appended to every options pair already given, or added as a new
        // pair when there is none.
        for (auto& [k, v] : cfg.connParams) {
            if (k == "options") {
                v += " " + runtimeOptions;
                merged = true;
            }
        }
        if (!merged) cfg.connParams.emplace_back("options", runtimeOptions);
    }
    return cfg;
}

PooledConn::PooledConn(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

// Hands back the connection this object holds before taking over the other's.
PooledConn& PooledConn::operator=(PooledConn&& o) noexcept {
    if (this != &o) {
        release();
        pool_ = std::move(o.pool_);
        conn_ = std::move(o.conn_);
    }
    return *this;
}

PooledConn::~PooledConn() { release(); }

// Hands back only when it holds both a pool and a connection. It leaves both empty, so releasing
// again, or destroying a moved-from object, does nothing.
void PooledConn::release() {
    if (pool_ && conn_) pool_->giveBack(std::move(conn_));
    pool_.reset();
    conn_.reset();
}

Pool::Pool(PoolConfig config) : config_(std::move(config)) {}

std::shared_ptr<Pool> Pool::create(PoolConfig config) {
    std::shared_ptr<Pool> p(new Pool(std::move(config)));
    // The check thread holds only a raw pointer: stop() in the destructor joins it.
    p->health_ = std::thread([raw = p.get()] { raw->healthLoop(); });
    return p;
}

Pool::~Pool() { stop(); }

// The flag is set under the lock, so both the health thread and waiters in acquire see it once
// woken. Joining is skipped on the health thread itself, which cannot join itself.
void Pool::stop() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    stopCv_.notify_all();
    freed_.notify_all();
    if (health_.joinable() && health_.get_id() != std::this_thread::get_id()) health_.join();
}

bool Pool::expired(const Connection& c, Clock::time_point now) const {
    return now - c.createdAt() >= config_.maxConnLifetime;
}

// Takes the most recently returned idle connection first. Pings and closes happen with the lock
// released, so other callers are not held up by network round trips.
PooledConn Pool::acquire() {
    const auto deadline = Clock::now() + config_.acquireTimeout;
    std::unique_lock lock(mu_);
    while (true) {
        if (stopping_) throw Error("closed pool");
        auto now = Clock::now();
        while (!idle_.empty()) {
            Idle entry = std::move(idle_.back());
            idle_.pop_back();
            bool stale = expired(*entry.conn, now) || now - entry.since >= config_.maxConnIdleTime;
            // Only a connection idle for at least pingIfIdleFor is pinged; one returned a moment
            // ago is handed out as it is.
            bool needsPing = now - entry.since >= config_.pingIfIdleFor;
            if (!stale && needsPing) {
                lock.unlock();
                bool alive = entry.conn->ping(config_.pingTimeout);
                lock.lock();
                stale = !alive;
            }
            if (stale) {
                --open_;
                lock.unlock();
                entry.conn.reset();  // close outside the lock
                lock.lock();
                continue;
            }
            return PooledConn(shared_from_this(), std::move(entry.conn));
        }
        // The slot is reserved through open_ before connecting, so concurrent callers cannot go
        // past maxConns. A failed connect gives the slot back and wakes one waiter, who may then
        // try.
        if (open_ < config_.maxConns) {
            ++open_;
            lock.unlock();
            try {
                auto conn = std::make_unique<Connection>(config_.connParams, config_.connectTimeout);
                return PooledConn(shared_from_this(), std::move(conn));
            } catch (...) {
                lock.lock();
                --open_;
                freed_.notify_one();
                throw;
            }
        }
        // A wake-up only leads to the error when the deadline has truly passed and there is still
        // neither an idle connection nor a free slot. Any other wake-up loops back, and a stopping
        // pool throws "closed pool" at the top.
        if (freed_.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline && idle_.empty() &&
            open_ >= config_.maxConns && !stopping_) {
            throw Error("no free database connection within " + secondsText(config_.acquireTimeout) + " (all " +
                        std::to_string(config_.maxConns) + " in use)");
        }
    }
}

// The checks run before taking the lock. A broken connection, one still in a transaction, an
// expired one, or any connection returned to a stopping pool is closed outside the lock and its
// slot freed.
void Pool::giveBack(std::unique_ptr<Connection> conn) {
    bool reusable = !conn->broken() && !conn->inTransaction() && !expired(*conn, Clock::now());
    std::unique_lock lock(mu_);
    if (reusable && !stopping_) {
        idle_.push_back({std::move(conn), Clock::now()});
    } else {
        --open_;
        lock.unlock();
        conn.reset();
        lock.lock();
    }
    freed_.notify_one();
}

void Pool::ping() {
    auto c = acquire();
    c->exec("");
}

// Each pooled connection keeps its own cache of prepared statements. The Result is returned while
// the connection goes back to the pool when c leaves scope.
Result Pool::exec(const std::string& sql, const Params& params) {
    auto c = acquire();
    return c->execPrepared(sql, params);
}

Pool::Stats Pool::stats() const {
    std::lock_guard lock(mu_);
    return {open_, static_cast<int>(idle_.size())};
}

// stopCv_ is woken by stop, so shutdown does not wait a full period. healthCheck runs with the
// lock released because it takes the lock itself.
void Pool::healthLoop() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
        stopCv_.wait_for(lock, config_.healthCheckPeriod);
        if (stopping_) break;
        lock.unlock();
        healthCheck();
        lock.lock();
    }
}

// Stale idle connections are taken out under the lock but closed outside it by retired.clear().
// Missing slots are reserved in open_ before connecting. Each new connection goes to the front of
// idle_, away from the back that acquire takes from. A failed connect gives its slot back.
void Pool::healthCheck() {
    std::vector<std::unique_ptr<Connection>> retired;
    int missing = 0;
    {
        std::lock_guard lock(mu_);
        auto now = Clock::now();
        for (auto it = idle_.begin(); it != idle_.end();) {
            if (expired(*it->conn, now) || now - it->since >= config_.maxConnIdleTime) {
                retired.push_back(std::move(it->conn));
                it = idle_.erase(it);
                --open_;
            } else {
                ++it;
            }
        }
        missing = config_.minConns - open_;
        if (missing > 0) open_ += missing;
    }
    retired.clear();
    for (int i = 0; i < missing; ++i) {
        std::unique_ptr<Connection> conn;
        try {
            conn = std::make_unique<Connection>(config_.connParams, config_.connectTimeout);
        } catch (const Error&) {
            // The database is unreachable now; the next check or request tries again.
        }
        std::lock_guard lock(mu_);
        if (conn && !stopping_) {
            idle_.push_front({std::move(conn), Clock::now()});
        } else {
            --open_;
        }
        freed_.notify_one();
    }
}

}  // namespace lumo::init::db::pg
