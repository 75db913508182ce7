/*
 * Turns route patterns into fixed segments with at most one variable segment, and resolves a
 * method and raw path against the routes in the order added. The result is either a handler with
 * its path variables or a ready answer: 400 for a bad escape, 301 to the clean path or to the
 * route's slash form, 405, or 404. dispatch is the in-code entry: it resolves, copies the
 * variables into the request and calls the handler.
 */
#include "http/router.hpp"

#include <algorithm>

#include "core/error.hpp"
#include "core/url.hpp"
#include "http/path.hpp"

namespace lumo::http {

namespace {

enum class PathMatch { None, Exact, OtherSlash };

bool allowsMethod(const std::vector<std::string>& methods, std::string_view method) {
    return methods.empty() || std::find(methods.begin(), methods.end(), method) != methods.end();
}

// The query is appended as sent, without re-encoding.
std::string locationFor(const PathSegments& path, std::string_view rawQuery) {
    std::string location = joinPath(path);
    if (!rawQuery.empty()) {
        location += "?";
        location += rawQuery;
    }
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
void redirectWithLink(std::string_view method, Response& res, const std::string& location) {
    res.setHeader("Location", location);
    // HEAD gets the same Content-Type as GET but never the body.
    if (method == "GET" || method == "HEAD") res.setHeader("Content-Type", "text/html; charset=utf-8");
    res.status = 301;
    if (method == "GET") res.body = "<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n";
}

[[noreturn]] void badPattern(const std::string& pattern) {
    throw core::Error("http: bad route pattern \"" + pattern + "\"");
}

}  // namespace

void Router::add(std::string pattern, std::vector<std::string> methods, Handler handler, BodyMode bodyMode) {
    Route route;
    route.methods = std::move(methods);
    route.handler = std::move(handler);
    route.bodyMode = bodyMode;
    if (!pattern.starts_with('/')) badPattern(pattern);
    size_t pos = 1;
    // The `<=` reaches the empty text after a final slash. For "/" that is the first segment, so
    // the route has no segments and, with size 1, no trailing slash.
    while (pos <= pattern.size()) {
        size_t end = pattern.find('/', pos);
        if (end == std::string::npos) end = pattern.size();
        std::string segment = pattern.substr(pos, end - pos);
        pos = end + 1;
        if (segment.empty()) {
            // An empty segment before the end, as in "/a//b", is refused.
            if (end != pattern.size()) badPattern(pattern);  // "//" inside a pattern
            route.trailingSlash = pattern.size() > 1;
            break;
        }
        auto open = segment.find('{');
        auto close = segment.find('}');
        if (open == std::string::npos && close == std::string::npos) {
            route.segments.push_back(std::move(segment));
            continue;
        }
        // Refuses a second variable, a lone brace, an empty name ("{}" has close == open + 1), a
        // brace after the '}', or a '{' between the two. For "x{id}.js" the prefix is "x", the
        // name "id" and the suffix ".js".
        if (!route.varName.empty() || open == std::string::npos || close == std::string::npos || close < open + 2 ||
            segment.find_first_of("{}", close + 1) != std::string::npos || segment.find('{', open + 1) < close) {
            badPattern(pattern);
        }
        route.varName = segment.substr(open + 1, close - open - 1);
        route.varPrefix = segment.substr(0, open);
        route.varSuffix = segment.substr(close + 1);
        route.varIndex = route.segments.size();
        // The variable's segment holds an empty placeholder, so match can compare positions one to
        // one.
        route.segments.emplace_back();
    }
    routes_.push_back(std::move(route));
}

void Router::addPrefix(std::string prefix, std::string restName, std::vector<std::string> methods, Handler handler) {
    if (prefix.find_first_of("{}") != std::string::npos || restName.empty()) badPattern(prefix);
    // "/a/" and "/a" are one prefix: the slash belongs to what lies below it.
    if (prefix.size() > 1 && prefix.ends_with('/')) prefix.pop_back();
    // With the slash removed, add never sets trailingSlash here. A prefix of "/" has no segments
    // and so takes every path.
    add(prefix, std::move(methods), std::move(handler));
    // Set on the route add just pushed, which is the last one.
    routes_.back().prefix = true;
    routes_.back().restName = std::move(restName);
}

bool Router::match(const Route& r, const std::vector<std::string>& segments, std::string* var) {
    if (r.prefix) {
        // A prefix route needs at least its own segments. An escaped slash in any segment, even
        // inside the prefix, rejects the path.
        if (segments.size() < r.segments.size()) return false;
        for (size_t i = 0; i < segments.size(); ++i) {
            if (segments[i].find('/') != std::string::npos) return false;  // an escaped slash
            if (i < r.segments.size() && segments[i] != r.segments[i]) return false;
        }
        var->clear();
        // The rest is rejoined with '/': prefix "/a" and path "/a/x/y" give "x/y"; the prefix
        // itself gives "".
        for (size_t i = r.segments.size(); i < segments.size(); ++i) {
            if (!var->empty()) var->push_back('/');
            *var += segments[i];
        }
        return true;
    }
    // A plain or variable route needs exactly as many segments as the path.
    if (segments.size() != r.segments.size()) return false;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (!r.varName.empty() && i == r.varIndex) continue;
        if (segments[i] != r.segments[i]) return false;
    }
    if (r.varName.empty()) return true;
    const std::string& segment = segments[r.varIndex];
    // For "{page}.js", a segment ".js" has size 3, which is not more than 0 + 3, so it is refused
    // rather than matched with an empty page.
    if (segment.size() <= r.varPrefix.size() + r.varSuffix.size()) return false;  // the variable is never empty
    if (!segment.starts_with(r.varPrefix) || !segment.ends_with(r.varSuffix)) return false;
    std::string_view value(segment.data() + r.varPrefix.size(), segment.size() - r.varPrefix.size() - r.varSuffix.size());
    if (value.find('/') != std::string_view::npos) return false;  // an escaped slash
    *var = std::string(value);
    return true;
}

// Order matters: a malformed escape answers 400, then an unclean path is redirected before any
// route is tried, so even a path no route takes gets the 301 first.
RouteMatch Router::resolve(std::string_view method, std::string_view rawPath, std::string_view rawQuery) const {
    RouteMatch result;
    auto path = splitPath(rawPath);
    if (!path) {
        replyError(result.answer, "400 Bad Request", 400);
        return result;
    }
    if (!path->clean) {
        // This redirect has no HTML body, whatever the method.
        result.answer.setHeader("Location", locationFor(*path, rawQuery));
        result.answer.status = 301;
        return result;
    }
    bool pathMatchedOtherMethod = false;
    for (const Route& route : routes_) {
        std::string var;
        if (route.prefix) {
            // A path an earlier route claimed keeps that route's answer.
            if (pathMatchedOtherMethod || !match(route, path->segments, &var)) continue;
            if (!allowsMethod(route.methods, method)) {
                pathMatchedOtherMethod = true;
                continue;
            }
            // The slash is added only below the prefix: "/a/x/" gives "x/", while "/a/" against
            // prefix "/a" gives "".
            if (path->trailingSlash && path->segments.size() > route.segments.size()) var.push_back('/');
            result.pathVars[route.restName] = std::move(var);
            result.handler = &route.handler;
            result.bodyMode = route.bodyMode;
            return result;
        }
        if (!match(route, path->segments, &var)) continue;
        // The root has no other form with or without a slash.
        PathMatch how = route.trailingSlash == path->trailingSlash ? PathMatch::Exact
                        : path->segments.empty()                   ? PathMatch::None
                                                                   : PathMatch::OtherSlash;
        if (how == PathMatch::None) continue;
        // The slash form is checked before the method, so a wrong method on the other slash form
        // still counts toward 405 instead of being redirected.
        if (!allowsMethod(route.methods, method)) {
            pathMatchedOtherMethod = true;  // a later route may still take this method
            continue;
        }
        if (how == PathMatch::OtherSlash) {
            // The request's own segments with the route's slash: route "/a" and path "/a/"
            // redirect to "/a", keeping the query.
            PathSegments other = *path;
            other.trailingSlash = route.trailingSlash;
            redirectWithLink(method, result.answer, locationFor(other, rawQuery));
            return result;
        }
        if (!route.varName.empty()) result.pathVars[route.varName] = std::move(var);
        result.handler = &route.handler;
        result.bodyMode = route.bodyMode;
        return result;
    }
    // 405 only when no later route accepted this method for the path.
    if (pathMatchedOtherMethod) {
        result.answer.status = 405;  // deliberately without a body
        return result;
    }
    replyError(result.answer, "404 page not found", 404);
    return result;
}

void Router::dispatch(Request& req, Response& res) const {
    // A request made up in code may carry only the decoded path.
    RouteMatch match = resolve(req.method, req.rawPath.empty() ? core::url::escapePath(req.path) : req.rawPath,
                               req.rawQuery);
    if (match.handler == nullptr) {
        // The router's answer replaces the whole response, headers included.
        res = std::move(match.answer);
        return;
    }
    // Resolved variables overwrite any that the request already carried under the same name.
    for (auto& [name, value] : match.pathVars) req.pathVars[name] = std::move(value);
    (*match.handler)(req, res);
}

}  // namespace lumo::http
