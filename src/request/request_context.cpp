/*
 * Implements the RequestContext accessors that throw when a resource is not set up, the
 * per-request record of page protection, and the cancellation checks. repo, txs and session throw
 * core::Error until openRepository or setRepository, withDataSources and setSession have run.
 * GetTx and NewTx therefore need both a session and data sources.
 */
#include "request/request_context.hpp"

#include "core/error.hpp"

namespace lumo::request {

RequestContext::RequestContext(std::shared_ptr<diag::Diagnostic> diag, std::shared_ptr<core::CancelToken> cancel)
    : diag_(std::move(diag)), cancel_(std::move(cancel)) {}

RequestContext::~RequestContext() {
    // Explicit order: the working data and caches go first, then the data sources roll
    // back, then the repository.
    regions_.clear();
    // The explicit resets fix the teardown order whatever order the members are declared in:
    // caches, then the data-source transactions, then the repository.
    authCache_.reset();
    txs_.reset();
    repo_.reset();
}

session::Session& RequestContext::session() {
    if (!session_) throw core::Error("the request has no session yet");
    return *session_;
}

void RequestContext::openRepository(std::shared_ptr<init::db::pg::Pool> pool) {
    repo_ = init::db::xtx::Tx::Open(std::move(pool), cancel_);
}

std::optional<bool> RequestContext::pageProtected(const std::string& pageNum) {
    // Without a lookup, every page is unknown and nothing is recorded.
    if (!pages_) return std::nullopt;
    if (auto known = protectedPages_.find(pageNum); known != protectedPages_.end()) return known->second;
    std::optional<bool> found = pages_(pageNum);
    // A nullopt answer is recorded too, so a page that cannot be found is not looked up again in
    // the same request.
    protectedPages_.emplace(pageNum, found);
    return found;
}

init::db::xtx::Tx& RequestContext::repo() {
    if (!repo_) throw core::Error("the request has no repository transaction");
    return *repo_;
}

void RequestContext::withDataSources(const init::ds::Registry& sources) {
    txs_ = std::make_unique<init::ds::Transactions>(sources);
}

init::ds::Transactions& RequestContext::txs() {
    if (!txs_) throw core::Error("the request has no data-source transactions");
    return *txs_;
}

std::shared_ptr<init::ds::Tx> RequestContext::GetTx(int64_t sourceId) {
    return txs().GetTx(sourceId, session().RawValues());
}

std::shared_ptr<init::ds::Tx> RequestContext::NewTx(int64_t sourceId) {
    return txs().NewTx(sourceId, session().RawValues());
}

bool RequestContext::cancelled() const {
    if (cancel_ && cancel_->cancelled()) return true;
    // The deadline counts as passed from the exact time point onward.
    return deadline_ && SteadyClock::now() >= *deadline_;
}

void RequestContext::checkCancelled() const {
    // The token is checked before the deadline, so when both apply the error says "request
    // cancelled".
    if (cancel_ && cancel_->cancelled()) throw core::Error("request cancelled");
    if (deadline_ && SteadyClock::now() >= *deadline_) throw core::Error("request deadline exceeded");
}

}  // namespace lumo::request
