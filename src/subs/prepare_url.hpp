#pragma once
// Normalising one internal link, and signing it when its target page is protected.

#include <string>
#include <string_view>

#include "subs/links.hpp"
#include "subs/page_lookup.hpp"

namespace lumo::subs {

// Rebuilds the query of a link to an existing page: every parameter re-encoded as a
// query component ("x" becomes "x="), and, when the page is protected, a parameter
// `cs` appended: the checksum, keyed by `salt`, of the link's signed text
// (cs::protectedLinkText), which the show-page and download handlers check. A page
// link ("/content/<n>?…", kind LINK) signs its page number; a download link
// (kind DOWNLOAD) names its page in the parameter `page`, which is signed like any
// other. Parameters the handlers never sign (`cs`, `debug`, and `page` of a page
// link) are left out of the signed text, and a `cs` already present is replaced.
//
// A page link loses one leading "/#" and then one leading '#'. A link that cannot be
// read, has no query, is no page or download link, or whose page does not exist comes
// back as it was (a page link without those prefixes). Never fails.
std::string PrepareURL(std::string_view url, LinkKind kind, std::string_view salt, const PageProtection& pages);
// The same with the request's page lookup and its session's key.
std::string PrepareURL(request::RequestContext& ctx, std::string_view url, LinkKind kind);

}  // namespace lumo::subs
