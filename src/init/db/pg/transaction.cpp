#include "init/db/pg/transaction.hpp"

#include "core/error.hpp"

namespace lumo::init::db::pg {

Transaction::Transaction(const std::shared_ptr<Pool>& pool, std::shared_ptr<core::CancelToken> cancel)
    : conn_(pool->acquire()), cancel_(std::move(cancel)) {
    conn_->exec("begin");
    open_ = true;
}

Transaction::~Transaction() {
    if (!open_) return;
    try {
        conn_->exec("rollback");
    } catch (const core::Error&) {
        // The connection is broken; the pool closes it instead of reusing it.
    }
}

void Transaction::requireOpen() const {
    if (!open_) throw core::TxClosedError();
}

Result Transaction::exec(const std::string& sql, const Params& params) {
    requireOpen();
    return conn_->execPrepared(sql, params, cancel_);
}

void Transaction::commit() {
    requireOpen();
    open_ = false;
    // A failed transaction answers COMMIT with a rollback; that must not pass as success.
    if (conn_->exec("commit").commandStatus() == "ROLLBACK")
        throw core::Error("commit unexpectedly resulted in rollback");
}

void Transaction::rollback() {
    requireOpen();
    open_ = false;
    conn_->exec("rollback");
}

void Transaction::commitBegin() {
    commit();
    conn_->exec("begin");
    open_ = true;
}

}  // namespace lumo::init::db::pg
