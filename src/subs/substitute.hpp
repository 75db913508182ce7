#pragma once
// Substitution strings: a developer's text with session-value references "&NAME."
// (and, for region templates, column placeholders "#COLUMN#") filled in for the place
// the text is used, and its internal links rewritten.
//
// Only developer-written texts (labels, templates, scripts, link targets from the
// repository) may be given here. Values that come from data or from requests are
// inserted into such texts, escaped for their place, and are never resolved
// themselves: a chat message holding "&SESSION." must not receive the viewer's
// session.

#include <string>
#include <string_view>

#include "session/session.hpp"
#include "subs/expand.hpp"
#include "subs/mode.hpp"
#include "subs/page_lookup.hpp"
#include "subs/placeholders.hpp"

namespace lumo::subs {

// Replaces each reference "&NAME." (NAME: one or more of A-Z 0-9 _ -) by the session
// value of NAME, empty when it has none, escaped by `mode`; then, in the modes that
// rewrite links, rewrites the text's internal links (replaceLinks). Texts written
// otherwise ("&name.", "& NAME.", "&.") stay as they are. Never fails.
// With the request's session and page lookup.
std::string Substitute(request::RequestContext& ctx, std::string_view text, Mode mode);
std::string Substitute(std::string_view text, Mode mode, const session::Session& session,
                       const PageProtection& pages);

// A region template for one data row: session-value references and column
// placeholders filled in one pass (each value escaped for its place, see
// expandTemplate), then the internal links rewritten, so that a link to a protected
// page is signed with the row's values in it.
std::string SubstituteRow(request::RequestContext& ctx, std::string_view tmpl, const RowColumns& row, Mode mode,
                          const PlaceholderPattern& pattern = columnPlaceholders());
std::string SubstituteRow(std::string_view tmpl, const RowColumns& row, Mode mode, const session::Session& session,
                          const PageProtection& pages, const PlaceholderPattern& pattern = columnPlaceholders());

}  // namespace lumo::subs
