#pragma once
// Rewriting the internal links of a substituted text through PrepareURL.

#include <string>
#include <string_view>

#include "session/session.hpp"
#include "subs/mode.hpp"
#include "subs/page_lookup.hpp"

namespace lumo::subs {

// HTML, JS and CSS texts: a link is rewritten where a quote stands right before it
// (optionally followed by "/#") and the same quote right after it; a link at the very
// start of the text, or without such quotes, stays. HREF texts (one link target): a
// link that is the whole text, one after a leading "/#", and one inside a quoted
// argument of a "javascript…" target are rewritten, up to the first link that is none
// of these. Other modes return the text unchanged. Each distinct link is prepared
// once and every occurrence of it replaced.
std::string replaceLinks(std::string_view text, Mode mode, std::string_view salt, const PageProtection& pages);
// The same with the request's page lookup and its session's key.
std::string replaceLinks(request::RequestContext& ctx, std::string_view text, Mode mode);

}  // namespace lumo::subs
