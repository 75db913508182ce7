#pragma once
// The repository pool (`OpenXDB`).

#include <memory>

#include "init/config/config.hpp"
#include "init/db/pg/pool.hpp"

namespace lumo::init::db {

// Health-check ping limit of the repository pool.
inline constexpr std::chrono::seconds kRepositoryPingTimeout{4};

// Deadlines of the repository's connections; config.json can change them.
struct RepositoryLimits {
    std::chrono::milliseconds acquireTimeout{std::chrono::seconds(30)};   // waiting for a free connection
    std::chrono::milliseconds statementTimeout{std::chrono::minutes(5)};  // statement_timeout; 0: none
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};   // opening one connection
};

// Builds the repository connection text, creates the pool and pings it once. A
// statement_timeout among the run-time options wins over the limit's.
std::shared_ptr<pg::Pool> OpenXDB(const config::DBSettings& kvel, const RepositoryLimits& limits = {});

}  // namespace lumo::init::db
