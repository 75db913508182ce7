#pragma once
// How link rewriting learns whether a link's target page is protected.

#include <functional>
#include <optional>
#include <string>

#include "diag/diagnostic.hpp"
#include "init/db/xtx/tx.hpp"

namespace lumo::subs {

// The protection flag of the page with that number (a page whose flag is NULL is not
// protected); nothing when the page cannot be found or read.
using PageProtection = std::function<std::optional<bool>(const std::string& pageNum)>;

// Looks pages up in the repository (GetPropsByNum). A missing page is nothing; any
// other error is written to the trace and is nothing as well, since a link that
// cannot be checked is simply left as written. The result refers to `diag` and `tx`.
PageProtection repositoryPages(diag::Diagnostic& diag, init::db::xtx::Tx& tx);

}  // namespace lumo::subs
