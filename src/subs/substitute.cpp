/*
 * Runs substitution in two stages. expandTemplate first fills the session references, and for rows
 * also the column placeholders. replaceLinks then rewrites internal links in the expanded text, so
 * a signed link includes the inserted values.
 */
#include "subs/substitute.hpp"

#include "subs/replace_links.hpp"

namespace lumo::subs {

std::string Substitute(std::string_view text, Mode mode, const session::Session& session,
                       const PageProtection& pages) {
    // An empty text returns at once, before any expansion or link rewriting.
    if (text.empty()) return std::string();
    std::string expanded = expandTemplate(text, mode, Insertions{&session, nullptr, nullptr});
    return replaceLinks(expanded, mode, session.Salt, pages);
}

std::string Substitute(request::RequestContext& ctx, std::string_view text, Mode mode) {
    if (text.empty()) return std::string();
    // The request overload checks for empty text before it takes the session and page lookup from
    // the context.
    return Substitute(text, mode, ctx.session(), requestPages(ctx));
}

std::string SubstituteRow(std::string_view tmpl, const RowColumns& row, Mode mode, const session::Session& session,
                          const PageProtection& pages, const PlaceholderPattern& pattern) {
    if (tmpl.empty()) return std::string();
    std::string expanded = expandTemplate(tmpl, mode, Insertions{&session, &row, &pattern});
    return replaceLinks(expanded, mode, session.Salt, pages);
}

std::string SubstituteRow(request::RequestContext& ctx, std::string_view tmpl, const RowColumns& row, Mode mode,
                          const PlaceholderPattern& pattern) {
    if (tmpl.empty()) return std::string();
    return SubstituteRow(tmpl, row, mode, ctx.session(), requestPages(ctx), pattern);
}

}  // namespace lumo::subs
