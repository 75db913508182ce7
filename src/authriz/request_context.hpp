#pragma once
// What the page engine's components need of the current request, handed to them as
// one piece instead of a long parameter list. The handler owns every part and builds
// this at the start of the request; components only borrow it.

#include "authriz/page_cache.hpp"
#include "diag/diagnostic.hpp"
#include "init/db/xtx/tx.hpp"
#include "init/ds/transactions.hpp"
#include "session/session.hpp"

namespace lumo::authriz {

struct RequestContext {
    diag::Diagnostic& diag;
    session::Session& session;
    init::ds::Transactions& txs;  // the request's data-source transactions
    init::db::xtx::Tx& repo;      // the request's repository transaction
    // Show-page and process-page only; nullptr elsewhere.
    PageCache* pageCache = nullptr;
};

}  // namespace lumo::authriz
