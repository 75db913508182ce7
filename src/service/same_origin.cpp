/*
 * Decides whether a request's Origin names the same host the request was addressed to, and refuses
 * outright when Sec-Fetch-Site says cross-site. Both sides are reduced to a lowercase authority
 * with the scheme's default port removed before they are compared, and a trusted proxy's
 * X-Forwarded-Host takes the place of Host.
 */
#include "service/same_origin.hpp"

#include <algorithm>
#include <cctype>

#include "service/respond.hpp"

namespace lumo::service {

namespace {

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// "http://Host:8080" → "host:8080"; the default port of the scheme is left out.
std::string originAuthority(std::string_view origin) {
    const auto sep = origin.find("://");
    if (sep == std::string_view::npos) return {};
    const std::string scheme = lowered(origin.substr(0, sep));
    std::string authority = lowered(origin.substr(sep + 3));
    if (auto slash = authority.find('/'); slash != std::string::npos) authority.erase(slash);
    const std::string defaultPort = scheme == "https" ? ":443" : scheme == "http" ? ":80" : "";
    if (!defaultPort.empty() && authority.size() > defaultPort.size() &&
        authority.compare(authority.size() - defaultPort.size(), defaultPort.size(), defaultPort) == 0) {
        authority.erase(authority.size() - defaultPort.size());
    }
    return authority;
}

std::string hostAuthority(std::string_view host) {
    std::string h = lowered(host);
    // Host carries no scheme, so both default ports are stripped: "a.org:443" and "a.org:80" both
    // become "a.org".
    for (const char* port : {":80", ":443"}) {
        const std::string p(port);
        if (h.size() > p.size() && h.compare(h.size() - p.size(), p.size(), p) == 0) h.erase(h.size() - p.size());
    }
    return h;
}

}  // namespace

bool sameOrigin(const http::Request& req, const std::vector<std::string>& trustedProxies) {
    if (auto site = req.header("Sec-Fetch-Site")) {
        if (lowered(*site) == "cross-site") return false;
    }
    auto origin = req.header("Origin");
    // A request with no Origin passes, as does any Sec-Fetch-Site value other than cross-site,
    // such as same-site.
    if (!origin) return true;
    std::string_view host = req.header("Host").value_or("");
    if (fromTrustedProxy(req, trustedProxies)) {
        if (auto forwarded = req.header("X-Forwarded-Host")) host = *forwarded;
    }
    const std::string from = originAuthority(*origin);
    // An Origin without "://" yields an empty authority, which is refused even when Host is empty
    // too.
    return !from.empty() && from == hostAuthority(host);
}

}  // namespace lumo::service
