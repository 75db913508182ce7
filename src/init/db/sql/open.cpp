/*
 * Keeps a process-wide table of backend factories keyed by driver kind, and uses it to open a data
 * source. Open turns the settings into a Config and checks the dialect and the port. It then looks
 * up the registered factory, builds the Database with the pool limits and pings it. One mutex
 * guards the table, so registrations and lookups may come from different threads. registerDriver
 * must run before Open for a kind to be accepted.
 */
#include "init/db/sql/open.hpp"

#include <map>
#include <mutex>

#include "core/error.hpp"

namespace lumo::init::db::sql {

namespace {

struct Factories {
    std::mutex mu;
    std::map<db::Driver, DriverFactory> byKind;
};

// A function-local static, so the table exists before the first registration, whatever the order
// of static initialisation.
Factories& factories() {
    static Factories f;
    return f;
}

DriverFactory factoryFor(db::Driver kind) {
    auto& f = factories();
    std::lock_guard lock(f.mu);
    auto found = f.byKind.find(kind);
    // An empty factory stands for a kind nobody registered; Open tests it as a boolean.
    return found == f.byKind.end() ? DriverFactory() : found->second;
}

}  // namespace

void registerDriver(db::Driver kind, DriverFactory factory) {
    auto& f = factories();
    std::lock_guard lock(f.mu);
    f.byKind[kind] = std::move(factory);
}

PoolLimits dataSourceLimits(const Config& config) {
    PoolLimits limits;
    limits.maxOpen = config.maxCons;
    // minCons is used as the idle limit of the pool.
    limits.maxIdle = config.minCons;
    limits.maxLifetime = kConnMaxLifetime;
    limits.maxIdleTime = kConnMaxIdleTime;
    return limits;
}

// The one-argument form passes a statement timeout of zero seconds.
std::shared_ptr<Database> Open(const config::DBSettings& settings) { return Open(settings, std::chrono::seconds(0)); }

std::shared_ptr<Database> Open(const config::DBSettings& settings, std::chrono::seconds statementTimeout) {
    Config config = Config::fromSettings(settings);
    config.statementTimeout = statementTimeout;
    const db::Driver kind = getDriverName(config.dbType);
    // The connection text is built once here so that a port of the wrong kind stops
    // start-up with the dialect's own message before any backend is involved.
    getConnectionString(config);
    DriverFactory factory = factoryFor(kind);
    if (!factory) throw core::Error(config.dbType + " data sources are not supported by this build");
    auto db = Database::create(factory(config), dataSourceLimits(config));
    // The ping opens the first connection, so a failure there throws and the handle is never
    // returned.
    db->ping(kStartupPingLimit);
    return db;
}

}  // namespace lumo::init::db::sql
