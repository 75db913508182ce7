#pragma once
// The request's transaction on the repository, which can be committed and continued.
//
// Handlers open one per request. Storing the session early (show-page) or a region's
// state before its data is fetched must survive a later failure of the page, so those
// places commit what they have and go on in a new transaction (`CommitBegin`).
// Whatever is still open when the wrapper ends is rolled back.

#include <memory>
#include <string>

#include "init/db/pg/transaction.hpp"

namespace lumo::init::db::xtx {

class Tx {
public:
    // Begins a transaction on the repository pool. Throws the connection error. With a
    // token, cancelling it interrupts the running statement (pg::Transaction).
    explicit Tx(std::shared_ptr<pg::Pool> pool, std::shared_ptr<core::CancelToken> cancel = nullptr);
    static std::unique_ptr<Tx> Open(std::shared_ptr<pg::Pool> pool,
                                    std::shared_ptr<core::CancelToken> cancel = nullptr) {
        return std::make_unique<Tx>(std::move(pool), std::move(cancel));
    }

    // Runs a statement in the current transaction (prepared once per connection).
    // Throws core::TxClosedError ("tx is closed") once the transaction has ended.
    pg::Result exec(const std::string& sql, const pg::Params& params = {});

    // Commits the current transaction and begins the next one, which becomes current.
    // A commit error is thrown before anything is begun. When the new transaction
    // cannot begin, its error is thrown and the wrapper stays on the committed one, so
    // later statements fail with "tx is closed".
    void CommitBegin();
    void Commit();
    void Rollback();

    const std::shared_ptr<pg::Pool>& pool() const { return pool_; }
    // The current transaction, for operations the wrapper does not forward.
    pg::Transaction& current() { return *tx_; }

private:
    std::shared_ptr<pg::Pool> pool_;
    std::unique_ptr<pg::Transaction> tx_;
};

}  // namespace lumo::init::db::xtx
