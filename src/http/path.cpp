/*
 * Splits a request target into its decoded path, raw path and raw query, cuts a raw path into
 * decoded and cleaned segments, and joins segments back into an escaped path. The router feeds the
 * raw path from parseTarget to splitPath, and builds its redirect locations with joinPath, so an
 * escaped slash stays inside its segment through the round trip.
 */
#include "http/path.hpp"

#include "core/url.hpp"

namespace lumo::http {

namespace {

// The path part of an absolute-form target: what follows the authority. Nothing when
// the target is not in absolute form.
std::optional<std::string_view> stripSchemeAndAuthority(std::string_view target) {
    auto scheme = target.find("://");
    if (scheme == std::string_view::npos || scheme == 0 ||
        target.substr(0, scheme).find_first_of("/?") != std::string_view::npos) {
        return std::nullopt;
    }
    auto pathStart = target.find_first_of("/?", scheme + 3);
    if (pathStart == std::string_view::npos) return std::string_view{};
    return target.substr(pathStart);
}

}  // namespace

std::optional<TargetParts> parseTarget(std::string_view target) {
    std::string_view rest = target;
    if (!target.starts_with('/')) {
        auto afterAuthority = stripSchemeAndAuthority(target);
        if (!afterAuthority) return std::nullopt;  // neither origin form nor absolute form
        rest = *afterAuthority;
    }
    TargetParts parts;
    auto question = rest.find('?');
    if (question != std::string_view::npos) {
        parts.rawQuery = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    // A malformed escape fails the whole target, so the caller answers 400.
    if (!core::url::unescape(rest, false, parts.path)) return std::nullopt;
    parts.rawPath = std::string(rest);
    return parts;
}

std::optional<PathSegments> splitPath(std::string_view rawPath) {
    PathSegments out;
    // A path without a leading slash is marked unclean, so the router redirects it to the form
    // that has one.
    out.clean = rawPath.starts_with('/');
    size_t pos = out.clean ? 1 : 0;
    // The `<=` visits the empty text after a final slash: for "/a/" the segment "" is read at
    // position 3, where `last` is true, so the path stays clean.
    while (pos <= rawPath.size()) {
        size_t end = rawPath.find('/', pos);
        if (end == std::string_view::npos) end = rawPath.size();
        bool last = end == rawPath.size();
        std::string segment;
        if (!core::url::unescape(rawPath.substr(pos, end - pos), false, segment)) return std::nullopt;
        if (segment.empty()) {
            // Only the end of a path may be empty: "/a/" keeps its trailing slash.
            if (!last) out.clean = false;
        } else if (segment == "." || segment == "..") {
            out.clean = false;
            // A ".." at the root is simply dropped: "/../a" gives ["a"] and is marked unclean.
            if (segment == ".." && !out.segments.empty()) out.segments.pop_back();
        } else {
            out.segments.push_back(std::move(segment));
        }
        pos = end + 1;
    }
    // Taken from the raw text, so "/a/./" gives ["a"] with a trailing slash, while "/" gives none.
    out.trailingSlash = !out.segments.empty() && rawPath.ends_with('/');
    return out;
}

std::string joinPath(const PathSegments& path) {
    // No segments always joins to "/", whatever trailingSlash says.
    if (path.segments.empty()) return "/";
    std::string out;
    for (const auto& segment : path.segments) {
        out.push_back('/');
        for (char c : core::url::escapePath(segment)) {
            // A '/' left in escapePath's output is written as "%2F", so splitPath reads the
            // segment back whole.
            if (c == '/') {
                out += "%2F";
            } else {
                out.push_back(c);
            }
        }
    }
    if (path.trailingSlash) out.push_back('/');
    return out;
}

}  // namespace lumo::http
