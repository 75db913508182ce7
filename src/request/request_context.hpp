#pragma once
// Everything one request carries, in one place: its trace, its session, its
// transactions on the repository and on the data sources, the caches that live for
// the request, the working data of interactive regions, and its cancellation.
//
// The request frame of the service builds one per request and owns it; the page
// engine's components borrow it. When it ends, whatever is still open rolls back: the
// data-source transactions first, then the repository transaction.

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel.hpp"
#include "diag/diagnostic.hpp"
#include "init/db/pg/pool.hpp"
#include "init/db/xtx/tx.hpp"
#include "init/ds/transactions.hpp"
#include "request/authorization_cache.hpp"
#include "request/region_states.hpp"
#include "session/session.hpp"

namespace lumo::request {

// Whether the page with a number is protected (links to it are signed); nothing when
// the page cannot be found or read. The page library provides the repository's.
using PageProtection = std::function<std::optional<bool>(const std::string& pageNum)>;

class RequestContext {
public:
    using SteadyClock = std::chrono::steady_clock;

    // `cancel` may be null: the request can then only end by its deadline.
    explicit RequestContext(std::shared_ptr<diag::Diagnostic> diag,
                            std::shared_ptr<core::CancelToken> cancel = nullptr);
    ~RequestContext();
    RequestContext(const RequestContext&) = delete;
    RequestContext& operator=(const RequestContext&) = delete;

    // The trace. Shared, because background work a request starts may keep writing.
    diag::Diagnostic& diag() const { return *diag_; }
    const std::shared_ptr<diag::Diagnostic>& sharedDiag() const { return diag_; }

    // The session, once the handler has found or created it.
    bool hasSession() const { return session_.has_value(); }
    session::Session& session();
    void setSession(session::Session s) { session_ = std::move(s); }

    // The repository transaction. Throws the pool's error when it cannot begin.
    void openRepository(std::shared_ptr<init::db::pg::Pool> pool);
    void setRepository(std::unique_ptr<init::db::xtx::Tx> tx) { repo_ = std::move(tx); }
    bool hasRepository() const { return repo_ != nullptr; }
    init::db::xtx::Tx& repo();

    // The data-source transactions: the page, action and download requests have a
    // table; the others have none.
    void withDataSources(const init::ds::Registry& sources = init::ds::registry());
    bool hasDataSources() const { return txs_ != nullptr; }
    init::ds::Transactions& txs();
    // The request's transaction on a data source, opened on first use with the
    // session's values for its init procedure.
    std::shared_ptr<init::ds::Tx> GetTx(int64_t sourceId);
    // A fresh transaction in place of the current one (a process that committed).
    std::shared_ptr<init::ds::Tx> NewTx(int64_t sourceId);

    // Authorization results kept for this request (show-page and process-page only).
    void withAuthorizationCache() { authCache_ = std::make_unique<AuthorizationCache>(); }
    AuthorizationCache* authorizationCache() const { return authCache_.get(); }

    RegionStates& regions() { return regions_; }

    // How the regions being rendered were asked for: "action" when an action renders
    // one again, empty for a page view. Components that keep a position (the rows
    // shown) can tell the two apart.
    const std::string& procType() const { return procType_; }
    void setProcType(std::string type) { procType_ = std::move(type); }

    // The page lookup that link rewriting uses (the request frame installs the
    // repository's). Each number is looked up once per request, as a page's text may
    // link the same pages many times. Without a lookup every page counts as unknown and
    // links are left as written.
    void setPageProtection(PageProtection lookup) { pages_ = std::move(lookup); }
    std::optional<bool> pageProtected(const std::string& pageNum);

    // Repository reads that several steps of one request need (the application
    // settings, page rows): read on first use under `key` and kept until the request
    // ends. A read that throws keeps nothing.
    template <class T, class Read>
    const T& cached(std::string_view key, Read&& read) {
        auto it = cache_.find(key);
        if (it == cache_.end()) it = cache_.emplace(std::string(key), std::make_any<T>(read())).first;
        return *std::any_cast<T>(&it->second);
    }

    // Cancellation: the client went away, the server stops, or the deadline passed.
    const std::shared_ptr<core::CancelToken>& cancelToken() const { return cancel_; }
    void setDeadline(SteadyClock::time_point deadline) { deadline_ = deadline; }
    std::optional<SteadyClock::time_point> deadline() const { return deadline_; }
    bool cancelled() const;
    // Throws core::Error ("request cancelled" or "request deadline exceeded") when the
    // request should stop; long operations call it between steps.
    void checkCancelled() const;

private:
    std::shared_ptr<diag::Diagnostic> diag_;
    std::shared_ptr<core::CancelToken> cancel_;
    std::optional<SteadyClock::time_point> deadline_;
    std::optional<session::Session> session_;
    // The data sources roll back before the repository (see the destructor).
    std::unique_ptr<init::db::xtx::Tx> repo_;
    std::unique_ptr<init::ds::Transactions> txs_;
    std::unique_ptr<AuthorizationCache> authCache_;
    RegionStates regions_;
    std::string procType_;
    PageProtection pages_;
    std::map<std::string, std::optional<bool>, std::less<>> protectedPages_;
    std::map<std::string, std::any, std::less<>> cache_;
};

}  // namespace lumo::request
