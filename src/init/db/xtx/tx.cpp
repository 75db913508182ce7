#include "init/db/xtx/tx.hpp"

namespace lumo::init::db::xtx {

std::unique_ptr<Tx> Tx::Open(std::shared_ptr<pg::Pool> pool, std::shared_ptr<core::CancelToken> cancel) {
    auto tx = std::make_unique<pg::Transaction>(pool, std::move(cancel));
    return std::unique_ptr<Tx>(new Tx(std::move(pool), std::move(tx)));
}

pg::Result Tx::exec(const std::string& sql, const pg::Params& params) { return tx_->exec(sql, params); }

// The next transaction runs on the same connection: it is already at hand, and the
// pool then never has to wait for a free one in the middle of a request.
void Tx::CommitBegin() { tx_->commitBegin(); }

void Tx::Commit() { tx_->commit(); }

void Tx::Rollback() { tx_->rollback(); }

}  // namespace lumo::init::db::xtx
