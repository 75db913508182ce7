#pragma once
// The repository pool (`OpenXDB`).

#include <memory>

#include "init/config/config.hpp"
#include "init/db/pg/pool.hpp"

namespace lumo::init::db {

// Health-check ping limit of the repository pool.
inline constexpr std::chrono::seconds kRepositoryPingTimeout{4};

// Builds the repository connection text, creates the pool and pings it once.
std::shared_ptr<pg::Pool> OpenXDB(const config::DBSettings& kvel);

}  // namespace lumo::init::db
