/*
 * Opens the repository pool: the settings become a connection string, the limits'
 * statement_timeout joins the run-time options unless one is already there, the pool gets its
 * ping, acquire and connect deadlines, and one ping runs before the pool is returned.
 */
#include "init/db/repository.hpp"

#include "init/db/conn_config.hpp"

#include <algorithm>
#include <cctype>

namespace lumo::init::db {

namespace {

// Option names are compared ignoring case, so a "Statement_Timeout" already set also counts.
bool hasOption(const std::map<std::string, std::string>& options, std::string_view name) {
    for (const auto& [k, v] : options) {
        if (k.size() == name.size() &&
            std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            return true;
    }
    return false;
}

}  // namespace

std::shared_ptr<pg::Pool> OpenXDB(const config::DBSettings& kvel, const RepositoryLimits& limits) {
    Config config = Config::forRepository(kvel);
    if (limits.statementTimeout.count() > 0 && !hasOption(config.runtimeOptions, "statement_timeout"))
        config.runtimeOptions["statement_timeout"] = std::to_string(limits.statementTimeout.count());
    auto cfg = pg::parsePoolConfig(pgConStr(config));
    cfg.pingTimeout = kRepositoryPingTimeout;
    cfg.acquireTimeout = limits.acquireTimeout;
    cfg.connectTimeout = limits.connectTimeout;
    auto pool = pg::Pool::create(std::move(cfg));
    pool->ping();
    return pool;
}

}  // namespace lumo::init::db
