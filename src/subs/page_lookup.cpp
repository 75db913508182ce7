/*
 * Builds a page-protection lookup that reads a page's properties from the repository through the
 * given transaction.
 */
#include "subs/page_lookup.hpp"

#include "core/error.hpp"
#include "page/props.hpp"

namespace lumo::subs {

PageProtection repositoryPages(diag::Diagnostic& diag, init::db::xtx::Tx& tx) {
    return [&diag, &tx](const std::string& pageNum) -> std::optional<bool> {
        try {
            // A page without the protection property counts as unprotected. A missing page gives
            // nothing, and so does any other error, which is also logged.
            return page::GetPropsByNum(diag, pageNum, tx).PageProt.value_or(false);
        } catch (const core::NoRowsError&) {
            return std::nullopt;
        } catch (const core::Error& e) {
            diag.Error("Link to page " + pageNum + " left unchanged: " + e.what());
            return std::nullopt;
        }
    };
}

}  // namespace lumo::subs
