#pragma once
// A transaction on one pooled connection. Rolled back when it ends without a commit.

#include <memory>
#include <string>

#include "init/db/pg/pool.hpp"

namespace lumo::init::db::pg {

class Transaction {
public:
    // Takes a connection from the pool and begins. With a token, cancelling it
    // interrupts the statement that runs at that moment (it fails with the server's
    // cancel error) and refuses later ones; see Connection::execPrepared.
    explicit Transaction(const std::shared_ptr<Pool>& pool, std::shared_ptr<core::CancelToken> cancel = nullptr);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    Result exec(const std::string& sql, const Params& params = {});
    void commit();
    void rollback();
    // Commits and begins a new transaction on the same connection.
    void commitBegin();
    bool open() const { return open_; }

private:
    void requireOpen() const;
    PooledConn conn_;
    std::shared_ptr<core::CancelToken> cancel_;
    bool open_ = false;
};

}  // namespace lumo::init::db::pg
