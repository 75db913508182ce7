#include "init/db/repository.hpp"

#include "init/db/conn_config.hpp"

namespace lumo::init::db {

std::shared_ptr<pg::Pool> OpenXDB(const config::DBSettings& kvel) {
    auto cfg = pg::parsePoolConfig(pgConStr(Config::forRepository(kvel)));
    cfg.pingTimeout = kRepositoryPingTimeout;
    auto pool = pg::Pool::create(std::move(cfg));
    pool->ping();
    return pool;
}

}  // namespace lumo::init::db
