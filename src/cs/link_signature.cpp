/*
 * Query-escapes the page number and every name and value before joining, so '&' or '=' inside a
 * value cannot split or merge pieces; with neither page nor parameters the text is empty.
 */
#include "cs/link_signature.hpp"

#include "core/url.hpp"

namespace lumo::cs {

std::string protectedLinkText(const std::optional<std::string>& pageNum, const QueryPairs& params) {
    std::string text;
    if (pageNum) text = "page=" + core::url::queryEscape(*pageNum);
    for (const auto& [name, value] : params) {
        if (!text.empty()) text.push_back('&');
        text += core::url::queryEscape(name) + "=" + core::url::queryEscape(value);
    }
    return text;
}

}  // namespace lumo::cs
