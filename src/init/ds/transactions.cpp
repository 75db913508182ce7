/*
 * Keeps one request's data-source transactions in a map keyed by data-source id. GetTx and NewTx
 * open them through the registry's pool and run each one's init procedure; NewTx moves any earlier
 * transaction to replaced_. CommitAll and RollbackAll end every open one through runEach, which
 * spreads the work over the registry's workers and collects each outcome under a mutex. The
 * failures of all transactions are gathered into one CombinedError, thrown only after every task
 * has reported.
 */
#include "init/ds/transactions.hpp"

#include <mutex>

#include "init/ds/procedures.hpp"

namespace lumo::init::ds {

namespace {

std::string joinLines(const std::vector<std::shared_ptr<const core::Error>>& errors) {
    std::string text;
    for (const auto& e : errors) {
        if (!text.empty()) text.push_back('\n');
        text += e->what();
    }
    return text;
}

struct Outcome {
    std::shared_ptr<const core::Error> error;
    utils::TextMap outputs;
};

// Runs `work` on every transaction: all but the first on the shared workers, the first
// on the calling task. Returns the outcomes in the order the tasks finished.
template <class Work>
std::vector<Outcome> runEach(core::TaskPool& workers, const std::vector<Tx*>& txs, Work work) {
    std::mutex mu;
    std::vector<Outcome> finished;
    finished.reserve(txs.size());
    // Any exception deriving from std::exception becomes an Outcome instead of escaping a task. A
    // core::Error is copied through clone(); any other exception keeps only its message.
    auto runOne = [&](Tx* tx) {
        Outcome o;
        try {
            o.outputs = work(*tx);
        } catch (const core::Error& e) {
            o.error = e.clone();
        } catch (const std::exception& e) {
            o.error = std::make_shared<core::Error>(e.what());
        }
        std::lock_guard lock(mu);
        finished.push_back(std::move(o));
    };
    // Needed before the latch: with no transactions, txs.size() - 1 would wrap around to the
    // largest size_t.
    if (txs.empty()) return finished;
    core::TaskLatch latch(txs.size() - 1);
    for (size_t i = 1; i < txs.size(); ++i) {
        Tx* tx = txs[i];
        // The task captures runOne and latch by reference. That holds because latch.wait() below
        // keeps this frame alive until every submitted task has counted down.
        workers.submit([&runOne, &latch, tx] {
            runOne(tx);
            latch.countDown();
        });
    }
    // The first transaction runs here while the workers run the rest, so a single transaction
    // needs no worker at all.
    runOne(txs.front());
    latch.wait();
    return finished;
}

}  // namespace

CombinedError::CombinedError(std::vector<std::shared_ptr<const core::Error>> errors)
    : core::Error(joinLines(errors)), errors_(std::move(errors)) {}

Transactions::~Transactions() {
    // Each transaction still open rolls back as it is dropped.
    byId_.clear();
    replaced_.clear();
}

std::shared_ptr<Tx> Transactions::GetTx(int64_t id, utils::TextMap& values) {
    // A filed transaction is returned in whatever state it is in, including committed or rolled
    // back; its statements then throw core::TxClosedError.
    if (auto found = byId_.find(id); found != byId_.end()) return found->second;
    return NewTx(id, values);
}

std::shared_ptr<Tx> Transactions::NewTx(int64_t id, utils::TextMap& values) {
    const DataSource* source = sources_.find(id);
    if (source == nullptr) {
        throw core::Error("Datasource with internal id " + std::to_string(id) + " doesn't exists in app cache");
    }
    auto tx = std::make_shared<Tx>(*source, source->pool->begin());
    // On failure the new transaction is dropped here, which rolls it back.
    applyOutputs(values, executeInitProc(*tx, values));
    auto& slot = byId_[id];
    // The replaced transaction is kept rather than dropped, since dropping it while still open
    // would roll it back now instead of when the request ends.
    if (slot) replaced_.push_back(std::move(slot));
    slot = tx;
    return tx;
}

bool Transactions::CommitAll(utils::TextMap& values) {
    std::vector<std::shared_ptr<const core::Error>> errors;
    std::vector<Tx*> open;
    for (auto& [id, tx] : byId_) {
        switch (tx->state()) {
            case Tx::State::open: open.push_back(tx.get()); break;
            case Tx::State::committed: break;  // a process of this request committed it
            case Tx::State::rolledBack:
            // A closed transaction is only recorded: the open ones are still committed, and the
            // error is thrown after them.
            case Tx::State::failed: errors.push_back(std::make_shared<core::TxClosedError>()); break;
        }
    }
    // The tasks only read the values; this task waits for them and writes afterwards.
    const utils::TextMap& snapshot = values;
    auto outcomes = runEach(sources_.workers(), open, [&snapshot](Tx& tx) { return tx.CommitCollecting(snapshot); });

    bool changed = false;
    for (auto& o : outcomes) {
        if (o.error) {
            errors.push_back(std::move(o.error));
            continue;
        }
        for (auto& [name, value] : o.outputs) {
            auto it = values.find(name);
            // An output equal to the stored value does not count as a change. With values {a:1},
            // outputs {a:1, b:2} write b and return true, while outputs {a:1} alone return false.
            // When two cleanups output the same name, the one that finished later wins.
            if (it != values.end() && it->second == value) continue;
            values.insert_or_assign(name, value);
            changed = true;
        }
    }
    // By now the outputs of every successful commit are already in values, so they are kept even
    // when this throws.
    if (!errors.empty()) throw CombinedError(std::move(errors));
    return changed;
}

void Transactions::RollbackAll() {
    std::vector<Tx*> open;
    for (auto& [id, tx] : byId_) {
        if (tx->state() == Tx::State::open) open.push_back(tx.get());
    }
    auto outcomes = runEach(sources_.workers(), open, [](Tx& tx) {
        tx.Rollback();
        return utils::TextMap{};
    });
    std::vector<std::shared_ptr<const core::Error>> errors;
    for (auto& o : outcomes) {
        if (o.error) errors.push_back(std::move(o.error));
    }
    if (!errors.empty()) throw CombinedError(std::move(errors));
}

}  // namespace lumo::init::ds
