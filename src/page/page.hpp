#pragma once
// Page-level lookups: the page's authorization, its own script and style sheet, and
// its hidden items.

#include <string>
#include <string_view>
#include <vector>

#include "init/db/pg/pool.hpp"
#include "request/request_context.hpp"

namespace lumo::page {

using request::RequestContext;

// Returns when the user may see the page; a page without a scheme is open to all. A
// refusal throws core::Error whose text is the scheme's error message.
void CheckAuthorization(RequestContext& ctx, const std::string& pageId);

// The page's own script and style sheet (javascript_code, inline_css) by page number,
// read through the pool: their requests have no transaction. A page without one gives
// "". No such page, or a number that is no 32-bit integer, is core::NoRowsError.
std::string GetPageScript(init::db::pg::Pool& pool, std::string_view pageNum);
std::string GetPageCSS(init::db::pg::Pool& pool, std::string_view pageNum);

// The names of the page's items of type "HIDDEN", in the repository's order.
std::vector<std::string> GetHidden(RequestContext& ctx, const std::string& pageId);

}  // namespace lumo::page
