#include "init/db/xtx/tx.hpp"

namespace lumo::init::db::xtx {

Tx::Tx(std::shared_ptr<pg::Pool> pool, std::shared_ptr<core::CancelToken> cancel)
    : pool_(std::move(pool)), tx_(std::make_unique<pg::Transaction>(pool_, std::move(cancel))) {}

pg::Result Tx::exec(const std::string& sql, const pg::Params& params) { return tx_->exec(sql, params); }

// The next transaction runs on the same connection: it is already at hand, and the
// pool then never has to wait for a free one in the middle of a request.
void Tx::CommitBegin() { tx_->commitBegin(); }

void Tx::Commit() { tx_->commit(); }

void Tx::Rollback() { tx_->rollback(); }

}  // namespace lumo::init::db::xtx
