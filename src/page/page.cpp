/*
 * Reads page-level facts from the repository: whether the page's authorization scheme admits the
 * user, the page's inline script and CSS by page number, and its hidden item names. The scheme and
 * hidden-item lookups go through the request's repository, the script and CSS lookups through the
 * pool.
 */
#include "page/page.hpp"

#include "authriz/is_authorized.hpp"
#include "core/error.hpp"
#include "page/props.hpp"

namespace lumo::page {

namespace {

std::string pageText(init::db::pg::Pool& pool, std::string_view pageNum, const char* sql) {
    // The number goes through ParsePageNumber, so " 7" and "+7" both query "7"; an unparseable
    // number and a missing row are both NoRowsError, and a null column gives "".
    const auto number = ParsePageNumber(pageNum);
    if (!number) throw core::NoRowsError();
    auto r = pool.exec(sql, {std::to_string(*number)});
    if (r.rows() == 0) throw core::NoRowsError();
    return r.optText(0, 0).value_or("");
}

}  // namespace

void CheckAuthorization(RequestContext& ctx, const std::string& pageId) {
    auto r = ctx.repo().exec("select p.id_auth from page.t_pages p where p.id = $1", {pageId});
    if (r.rows() == 0) throw core::NoRowsError();
    // A null id_auth means no scheme, so the check passes.
    if (r.isNull(0, 0)) {
        ctx.diag().Debug("No autorization requried");
        return;
    }
    const int64_t scheme = std::stoll(std::string(r.text(0, 0)));
    const auto result = authriz::IsAuthorized(ctx, scheme, authriz::Component{"PAGE", pageId});
    // A refusal without a message throws core::Error with empty text.
    if (!result.authorized) throw core::Error(result.errorMessage.value_or(""));
}

std::string GetPageScript(init::db::pg::Pool& pool, std::string_view pageNum) {
    return pageText(pool, pageNum, "select p.javascript_code from page.t_pages p where p.page_num = $1");
}

std::string GetPageCSS(init::db::pg::Pool& pool, std::string_view pageNum) {
    return pageText(pool, pageNum, "select p.inline_css from page.t_pages p where p.page_num = $1");
}

std::vector<std::string> GetHidden(RequestContext& ctx, const std::string& pageId) {
    auto r = ctx.repo().exec("select i.name from item.t_page_items i where i.id_page = $1 and i.type = 'HIDDEN'",
                             {pageId});
    std::vector<std::string> names;
    // One name per row, taken from the query's only column.
    names.reserve(static_cast<size_t>(r.rows()));
    for (int i = 0; i < r.rows(); ++i) names.emplace_back(r.text(i, 0));
    return names;
}

}  // namespace lumo::page
