#include "subs/substitute.hpp"

#include "subs/replace_links.hpp"

namespace lumo::subs {

std::string Substitute(std::string_view text, Mode mode, const session::Session& session,
                       const PageProtection& pages) {
    if (text.empty()) return std::string();
    std::string expanded = expandTemplate(text, mode, Insertions{&session, nullptr, nullptr});
    return replaceLinks(expanded, mode, session.Salt, pages);
}

std::string Substitute(diag::Diagnostic& diag, std::string_view text, Mode mode, const session::Session& session,
                       init::db::xtx::Tx& tx) {
    if (text.empty()) return std::string();
    return Substitute(text, mode, session, repositoryPages(diag, tx));
}

std::string SubstituteRow(std::string_view tmpl, const RowColumns& row, Mode mode, const session::Session& session,
                          const PageProtection& pages, const PlaceholderPattern& pattern) {
    if (tmpl.empty()) return std::string();
    std::string expanded = expandTemplate(tmpl, mode, Insertions{&session, &row, &pattern});
    return replaceLinks(expanded, mode, session.Salt, pages);
}

std::string SubstituteRow(diag::Diagnostic& diag, std::string_view tmpl, const RowColumns& row, Mode mode,
                          const session::Session& session, init::db::xtx::Tx& tx,
                          const PlaceholderPattern& pattern) {
    if (tmpl.empty()) return std::string();
    return SubstituteRow(tmpl, row, mode, session, repositoryPages(diag, tx), pattern);
}

}  // namespace lumo::subs
