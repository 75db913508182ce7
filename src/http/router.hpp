#pragma once
// Path router: fixed paths and patterns with one `{name}` variable that spans one path
// segment up to a fixed suffix ("/lumo/content-scripts/{page}.js"). Matching works on
// the decoded, cleaned path. A matching path with another method answers 405 with an
// empty body; no match answers 404 "404 page not found"; with strict slash, a route's
// path with an added trailing slash is redirected (301) to the path without it.
// A path that is not in its clean form ("//", "/./", "/../") is first redirected (301)
// to the clean form, query kept. Routes are tried in the order they were added.

#include <functional>
#include <string>
#include <vector>

#include "http/message.hpp"

namespace lumo::http {

using Handler = std::function<void(Request&, Response&)>;

class Router {
public:
    // `methods` empty: any method. Throws core::Error on a malformed pattern.
    void add(std::string pattern, std::vector<std::string> methods, Handler handler);
    void dispatch(Request& req, Response& res) const;

private:
    struct Route {
        std::string prefix;   // text before the variable, or the whole path
        std::string varName;  // empty for a fixed path
        std::string suffix;   // text after the variable
        std::vector<std::string> methods;
        Handler handler;
    };
    static bool match(const Route& r, const std::string& path, std::string* var);
    std::vector<Route> routes_;
};

}  // namespace lumo::http
