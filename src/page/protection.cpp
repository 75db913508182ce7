/*
 * Adapts the page repository to the protection callback of link rewriting; a failed lookup becomes
 * no answer, so the link stays as written.
 */
#include "page/protection.hpp"

#include "core/error.hpp"
#include "page/props.hpp"

namespace lumo::page {

request::PageProtection RepositoryPages(request::RequestContext& ctx) {
    return [&ctx](const std::string& pageNum) -> std::optional<bool> {
        try {
            const PageProps* page = FindPageByNum(ctx, pageNum);
            if (page == nullptr) return std::nullopt;
            // A page without the flag counts as unprotected.
            return page->PageProt.value_or(false);
        } catch (const core::Error& e) {
            ctx.diag().Error("Link to page " + pageNum + " left unchanged: " + e.what());
            return std::nullopt;
        }
    };
}

}  // namespace lumo::page
