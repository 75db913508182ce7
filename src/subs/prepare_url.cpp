/*
 * Normalises one internal link and, for a protected page, signs it. PrepareURL settles the link
 * kind and parses the URL into a reference and a page number. It asks the page lookup whether that
 * page exists and is protected. It then rebuilds the query from parseQuery's pairs and, when
 * protected, replaces any old cs with a checksum over the signed pairs.
 */
#include "subs/prepare_url.hpp"

#include <optional>

#include "core/url.hpp"
#include "cs/checksum.hpp"
#include "cs/link_signature.hpp"
#include "subs/query.hpp"
#include "subs/url_reference.hpp"

namespace lumo::subs {

namespace {

constexpr std::string_view kContentPrefix = "/content/";

// A link taken apart: the reference, and the page it leads to.
struct Target {
    UrlReference ref;
    std::string pageNum;
};

std::string_view withoutPrefix(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix ? s.substr(prefix.size()) : s;
}

std::optional<Target> pageLinkTarget(std::string_view url) {
    auto ref = UrlReference::parse(url);
    // A page link needs a query and a path under "/content/"; "/content/12/?a=1" yields page "12"
    // after one trailing '/' is removed.
    if (!ref || ref->rawQuery.empty() || ref->path.substr(0, kContentPrefix.size()) != kContentPrefix)
        return std::nullopt;
    std::string pageNum = ref->path.substr(kContentPrefix.size());
    if (!pageNum.empty() && pageNum.back() == '/') pageNum.pop_back();
    return Target{std::move(*ref), std::move(pageNum)};
}

std::optional<Target> downloadLinkTarget(std::string_view url) {
    auto ref = UrlReference::parse(url);
    if (!ref || ref->rawQuery.empty()) return std::nullopt;
    auto page = firstQueryValue(ref->rawQuery, "page");
    // The page is the first `page` value; an absent or empty one leaves the link unchanged.
    if (!page || page->empty()) return std::nullopt;
    return Target{std::move(*ref), std::move(*page)};
}

bool signedByHandlers(const std::string& name, LinkKind kind) {
    if (name == "cs" || name == "debug") return false;
    return !(name == "page" && kind == LinkKind::LINK);
}

std::string signature(const cs::QueryPairs& pairs, const Target& target, LinkKind kind, std::string_view salt) {
    cs::QueryPairs signedPairs;
    for (const auto& pair : pairs) {
        if (signedByHandlers(pair.first, kind)) signedPairs.push_back(pair);
    }
    std::optional<std::string> page;
    // Only a page link passes its page number separately; a download link's page is signed among
    // the pairs.
    if (kind == LinkKind::LINK) page = target.pageNum;
    return cs::hexEncode(cs::Compute(cs::protectedLinkText(page, signedPairs), salt));
}

std::string rebuiltQuery(const cs::QueryPairs& pairs, bool dropChecksum) {
    std::string query;
    for (const auto& [name, value] : pairs) {
        if (dropChecksum && name == "cs") continue;
        if (!query.empty()) query.push_back('&');
        query += core::url::queryEscape(name) + "=" + core::url::queryEscape(value);
    }
    return query;
}

}  // namespace

std::string PrepareURL(std::string_view url, LinkKind kind, std::string_view salt, const PageProtection& pages) {
    // UNDEF becomes DOWNLOAD when a download link occurs anywhere in the URL, otherwise LINK.
    if (kind == LinkKind::UNDEF) kind = containsDownloadLink(url) ? LinkKind::DOWNLOAD : LinkKind::LINK;
    std::optional<Target> target;
    if (kind == LinkKind::LINK) {
        // The prefixes are cut in this order, so "/##/content/1?a" loses "/#" and then "#".
        url = withoutPrefix(withoutPrefix(url, "/#"), "#");
        target = pageLinkTarget(url);
    } else if (kind == LinkKind::DOWNLOAD) {
        target = downloadLinkTarget(url);
    }
    if (!target) return std::string(url);
    auto isProtected = pages(target->pageNum);
    // A page the lookup does not know or could not read leaves the link as it is after the prefix
    // cut.
    if (!isProtected) return std::string(url);

    const cs::QueryPairs pairs = parseQuery(target->ref.rawQuery);
    // An unprotected page still gets its query re-encoded and keeps any cs it had; only a
    // protected page drops cs before a fresh one is appended.
    std::string query = rebuiltQuery(pairs, *isProtected);
    if (*isProtected) {
        if (!query.empty()) query.push_back('&');
        query += "cs=" + signature(pairs, *target, kind, salt);
    }
    target->ref.rawQuery = std::move(query);
    target->ref.forceQuery = false;
    return target->ref.text();
}

std::string PrepareURL(request::RequestContext& ctx, std::string_view url, LinkKind kind) {
    return PrepareURL(url, kind, ctx.session().Salt, requestPages(ctx));
}

}  // namespace lumo::subs
