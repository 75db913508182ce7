#pragma once
// Path router: fixed paths and patterns with one `{name}` variable inside one path
// segment, between a fixed start and end of that segment
// ("/lumo/content-scripts/{page}.js"). Routes are matched on the segments of the raw
// path, each decoded on its own: an escaped slash ("%2F") never separates segments.
// A matching path with another method answers 405 with an empty body; no match
// answers 404 "404 page not found"; with strict slash, a route's path with an added
// trailing slash is redirected (301) to the path without it. A path that is not in
// its clean form ("//", "/./", "/../") is first redirected (301) to the clean form,
// query kept. Routes are tried in the order they were added.
//
// A prefix route (addPrefix) takes its path and everything below it. It never takes a
// path that an earlier route of add() matched with another method, so that such a
// path keeps its 405, and it never takes a path holding an escaped slash in any
// segment: what is below the prefix is handed on as one '/'-separated text, where an
// escaped slash could no longer be told from a real one.
//
// The server resolves the route as soon as a request head is read, before its body:
// the route decides how the body is taken, and answers that need no handler (404,
// 405, 301) are given at once, without a worker thread.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace lumo::http {

using Handler = std::function<void(Request&, Response&)>;

// How a route takes its request body.
enum class BodyMode {
    memory,  // read whole into Request::body before the handler runs, up to the body limit
    stream,  // handed to the handler in pieces through Request::bodyReader, as it arrives
};

// The router's decision for one request head.
struct RouteMatch {
    const Handler* handler = nullptr;  // null: `answer` is the whole answer
    BodyMode bodyMode = BodyMode::memory;
    std::map<std::string, std::string> pathVars;
    Response answer;  // 404, 405 or 301 when there is no handler
};

class Router {
public:
    // `methods` empty: any method. Throws core::Error on a malformed pattern.
    void add(std::string pattern, std::vector<std::string> methods, Handler handler,
             BodyMode bodyMode = BodyMode::memory);
    // A route for `prefix` ("/" or "/a/b", no variable) and every path below it. The
    // handler finds the rest of the path, its segments decoded and joined with '/',
    // in the path variable `restName`: "" for the prefix itself, "x/y" for
    // "<prefix>/x/y", "x/" for "<prefix>/x/" (a trailing slash is kept, not
    // redirected). Throws core::Error on a malformed prefix.
    void addPrefix(std::string prefix, std::string restName, std::vector<std::string> methods, Handler handler);
    // Matches a raw path (escapes kept) and a method. The Router must outlive the
    // handler pointer of the result.
    RouteMatch resolve(std::string_view method, std::string_view rawPath, std::string_view rawQuery) const;
    // Resolves `req` by its raw path (by its path, escaped, when the raw path is empty)
    // and runs the handler, or gives the router's answer.
    void dispatch(Request& req, Response& res) const;

private:
    struct Route {
        std::vector<std::string> segments;  // decoded; the variable's segment is empty
        bool trailingSlash = false;
        std::string varName;                // empty for a fixed path
        size_t varIndex = 0;                // the segment that holds the variable
        std::string varPrefix;              // text of the variable's segment before it
        std::string varSuffix;              // and after it
        std::vector<std::string> methods;
        bool prefix = false;                // a prefix route: `segments` start the path
        std::string restName;               // a prefix route's variable of the rest
        BodyMode bodyMode = BodyMode::memory;
        Handler handler;
    };
    static bool match(const Route& r, const std::vector<std::string>& segments, std::string* var);
    std::vector<Route> routes_;
};

}  // namespace lumo::http
