#include "http/router.hpp"

#include <algorithm>

#include "core/error.hpp"
#include "core/url.hpp"
#include "http/path.hpp"

namespace lumo::http {

namespace {

enum class PathMatch { None, Exact, OtherSlash };

bool allowsMethod(const std::vector<std::string>& methods, const std::string& method) {
    return methods.empty() || std::find(methods.begin(), methods.end(), method) != methods.end();
}

// The same path with the trailing slash removed or added, for strict-slash matching.
std::string toggledTrailingSlash(const std::string& path) {
    if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
    return path + "/";
}

std::string locationFor(std::string_view path, const std::string& rawQuery) {
    std::string location = core::url::escapePath(path);
    if (!rawQuery.empty()) location += "?" + rawQuery;
    return location;
}

std::string htmlEscape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '\'': out += "&#39;"; break;
            case '"': out += "&#34;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// A redirect with the short HTML body browsers show when they do not follow it; only
// GET gets the body, because other methods' clients never render it.
void redirectWithLink(const Request& req, Response& res, const std::string& location) {
    bool hadContentType = res.header("Content-Type").has_value();
    res.setHeader("Location", location);
    if (!hadContentType && (req.method == "GET" || req.method == "HEAD")) {
        res.setHeader("Content-Type", "text/html; charset=utf-8");
    }
    res.status = 301;
    if (!hadContentType && req.method == "GET") {
        res.body = "<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n";
    }
}

}  // namespace

void Router::add(std::string pattern, std::vector<std::string> methods, Handler handler) {
    Route route;
    route.methods = std::move(methods);
    route.handler = std::move(handler);
    auto open = pattern.find('{');
    if (open == std::string::npos) {
        route.prefix = std::move(pattern);
    } else {
        auto close = pattern.find('}', open);
        if (close == std::string::npos || close == open + 1 ||
            pattern.find_first_of("{}", close + 1) != std::string::npos ||
            pattern.find('/', open) < close) {
            throw core::Error("http: bad route pattern \"" + pattern + "\"");
        }
        route.prefix = pattern.substr(0, open);
        route.varName = pattern.substr(open + 1, close - open - 1);
        route.suffix = pattern.substr(close + 1);
    }
    routes_.push_back(std::move(route));
}

bool Router::match(const Route& r, const std::string& path, std::string* var) {
    if (r.varName.empty()) return path == r.prefix;
    if (path.size() <= r.prefix.size() + r.suffix.size()) return false;  // the variable is never empty
    if (!path.starts_with(r.prefix) || !path.ends_with(r.suffix)) return false;
    std::string_view value(path.data() + r.prefix.size(), path.size() - r.prefix.size() - r.suffix.size());
    if (value.find('/') != std::string_view::npos) return false;
    *var = std::string(value);
    return true;
}

void Router::dispatch(Request& req, Response& res) const {
    std::string clean = cleanPath(req.path);
    if (clean != req.path) {
        res.setHeader("Location", locationFor(clean, req.rawQuery));
        res.status = 301;
        return;
    }
    const std::string otherSlash = toggledTrailingSlash(req.path);
    bool pathMatchedOtherMethod = false;
    for (const Route& route : routes_) {
        std::string var;
        PathMatch how = match(route, req.path, &var)     ? PathMatch::Exact
                        : match(route, otherSlash, &var) ? PathMatch::OtherSlash
                                                         : PathMatch::None;
        if (how == PathMatch::None) continue;
        if (!allowsMethod(route.methods, req.method)) {
            pathMatchedOtherMethod = true;  // a later route may still take this method
            continue;
        }
        if (how == PathMatch::OtherSlash) {
            redirectWithLink(req, res, locationFor(otherSlash, req.rawQuery));
            return;
        }
        if (!route.varName.empty()) req.pathVars[route.varName] = std::move(var);
        route.handler(req, res);
        return;
    }
    if (pathMatchedOtherMethod) {
        res.status = 405;  // deliberately without a body
        return;
    }
    replyError(res, "404 page not found", 404);
}

}  // namespace lumo::http
