#include "http/path.hpp"

#include <vector>

#include "core/url.hpp"

namespace lumo::http {

namespace {

// The path part of an absolute-form target: what follows the authority.
std::string_view stripSchemeAndAuthority(std::string_view target) {
    auto scheme = target.find("://");
    if (scheme == std::string_view::npos || target.substr(0, scheme).find('/') != std::string_view::npos) {
        return target;
    }
    auto pathStart = target.find_first_of("/?", scheme + 3);
    if (pathStart == std::string_view::npos) return {};
    return target.substr(pathStart);
}

}  // namespace

std::optional<TargetParts> parseTarget(std::string_view target) {
    std::string_view rest = stripSchemeAndAuthority(target);
    TargetParts parts;
    auto question = rest.find('?');
    if (question != std::string_view::npos) {
        parts.rawQuery = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (!core::url::unescape(rest, false, parts.path)) return std::nullopt;
    return parts;
}

std::string cleanPath(std::string_view path) {
    std::vector<std::string_view> segments;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        std::string_view segment = path.substr(pos, end - pos);
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();  // ".." above the root stays at the root
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        pos = end + 1;
    }
    if (segments.empty()) return "/";
    std::string clean;
    for (auto segment : segments) {
        clean.push_back('/');
        clean.append(segment);
    }
    if (path.back() == '/') clean.push_back('/');
    return clean;
}

}  // namespace lumo::http
