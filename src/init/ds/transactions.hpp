#pragma once
// The data-source transactions of one request: at most one per data source, opened on
// first use, committed or rolled back together at the end.
//
// The request owns the table; when it ends, whatever is still open is rolled back.
// The table belongs to the request's own task. `CommitAll` and `RollbackAll` hand each
// transaction to a task of its own and return when all have reported.
//
// Session values: init procedures read and write the session's values directly (they
// run on the request's task). Cleanup procedures run in parallel during CommitAll, so
// each reads the values as they were when CommitAll began and their outputs are
// written afterwards, on the request's task, in the order the commits finished.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/error.hpp"
#include "init/ds/data_source.hpp"
#include "init/ds/tx.hpp"
#include "init/ds/transaction_set.hpp"
#include "utils/text_map.hpp"

namespace lumo::init::ds {

// The failures of CommitAll or RollbackAll: one error whose text holds each message on
// a line of its own, in the order the tasks finished.
class CombinedError : public core::Error {
public:
    explicit CombinedError(std::vector<std::shared_ptr<const core::Error>> errors);
    LUMO_ERROR_CLONE(CombinedError)
    const std::vector<std::shared_ptr<const core::Error>>& errors() const { return errors_; }

private:
    std::vector<std::shared_ptr<const core::Error>> errors_;
};

class Transactions : public TransactionSet {
public:
    explicit Transactions(const Registry& sources = registry()) : sources_(sources) {}
    ~Transactions() override;
    Transactions(const Transactions&) = delete;
    Transactions& operator=(const Transactions&) = delete;

    // The request's transaction on data source `id`, opened (with its init procedure)
    // on first use.
    std::shared_ptr<Tx> GetTx(int64_t id, utils::TextMap& values);
    // Always opens a fresh transaction and files it in place of an earlier one (for
    // processes that commit in the middle of a request). When the init procedure fails,
    // the transaction is rolled back, nothing is filed, and the error is thrown.
    std::shared_ptr<Tx> NewTx(int64_t id, utils::TextMap& values);

    // Commits every open transaction (each after its cleanup procedure) in parallel and
    // then writes the cleanup procedures' outputs into `values`. A transaction this
    // request already committed is left alone; one that ended otherwise is reported as
    // "tx is closed". Returns true when outputs changed `values` (the session must be
    // stored again). Throws CombinedError.
    bool CommitAll(utils::TextMap& values);
    // Rolls back every open transaction in parallel. Transactions already ended are
    // left alone. Throws CombinedError.
    void RollbackAll();
    void rollbackAll() override { RollbackAll(); }

    bool empty() const { return byId_.empty(); }

private:
    const Registry& sources_;
    std::map<int64_t, std::shared_ptr<Tx>> byId_;
    // Transactions replaced by NewTx, kept so that they end with the request.
    std::vector<std::shared_ptr<Tx>> replaced_;
};

}  // namespace lumo::init::ds
