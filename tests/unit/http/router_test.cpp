#include "http/router.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"

namespace lumo::http {
namespace {

// Each handler answers with its name and the path variable, so a case shows which
// route took the request.
Handler named(std::string name) {
    return [name](Request& req, Response& res) {
        res.body = name;
        for (const auto& [key, value] : req.pathVars) res.body += " " + key + "=" + value;
    };
}

Router lumoRoutes() {
    Router r;
    r.add("/lumo/logout", {}, named("logout"));
    r.add("/lumo/showPage", {"GET"}, named("showPage"));
    r.add("/lumo/processPage", {"POST"}, named("processPage"));
    r.add("/lumo/download", {}, named("download"));
    r.add("/lumo/content-scripts/{page}.js", {"GET"}, named("script"));
    r.add("/lumo/content-styles/{page}.css", {"GET"}, named("css"));
    r.add("/lumo/dual", {"GET"}, named("dual-get"));
    r.add("/lumo/dual", {"POST", "PUT"}, named("dual-post"));
    r.add("/lumo/dir/", {"GET"}, named("dir"));
    return r;
}

TEST(Router, DispatchTable) {
    struct Case {
        std::string method, path, rawQuery;
        int status;
        std::string body;
        std::string location;     // empty: no Location header
        std::string contentType;  // empty: none
    };
    const std::string kNotFound = "404 page not found\n";
    const std::string kText = "text/plain; charset=utf-8";
    const std::string kHtml = "text/html; charset=utf-8";
    const Case cases[] = {
        {"GET", "/lumo/showPage", "page=1", 200, "showPage", "", ""},
        {"PUT", "/lumo/logout", "", 200, "logout", "", ""},
        {"DELETE", "/lumo/download", "", 200, "download", "", ""},
        // method mismatch: 405 without a body, also for HEAD on a GET route
        {"POST", "/lumo/showPage", "", 405, "", "", ""},
        {"HEAD", "/lumo/showPage", "", 405, "", "", ""},
        {"GET", "/lumo/processPage", "", 405, "", "", ""},
        // a later route on the same path takes the methods the first one refuses
        {"GET", "/lumo/dual", "", 200, "dual-get", "", ""},
        {"PUT", "/lumo/dual", "", 200, "dual-post", "", ""},
        {"PATCH", "/lumo/dual", "", 405, "", "", ""},
        // no route
        {"GET", "/lumo/unknown", "", 404, kNotFound, "", kText},
        {"GET", "/lumo/showpage", "", 404, kNotFound, "", kText},
        {"GET", "/", "", 404, kNotFound, "", kText},
        // the path variable: one non-empty segment up to the fixed suffix
        {"GET", "/lumo/content-scripts/12.js", "", 200, "script page=12", "", ""},
        {"GET", "/lumo/content-styles/7.css", "", 200, "css page=7", "", ""},
        {"GET", "/lumo/content-scripts/a.js.js", "", 200, "script page=a.js", "", ""},
        {"GET", "/lumo/content-scripts/.js", "", 404, kNotFound, "", kText},
        {"GET", "/lumo/content-scripts/a/b.js", "", 404, kNotFound, "", kText},
        {"GET", "/lumo/content-scripts/12.css", "", 404, kNotFound, "", kText},
        {"POST", "/lumo/content-scripts/12.js", "", 405, "", "", ""},
        // strict slash: the other form of a route's path is redirected, query kept;
        // only GET gets the short HTML body
        {"GET", "/lumo/showPage/", "a=1&b", 301, "<a href=\"/lumo/showPage?a=1&amp;b\">Moved Permanently</a>.\n\n",
         "/lumo/showPage?a=1&b", kHtml},
        {"HEAD", "/lumo/logout/", "", 301, "", "/lumo/logout", kHtml},
        {"POST", "/lumo/processPage/", "", 301, "", "/lumo/processPage", ""},
        {"GET", "/lumo/content-scripts/12.js/", "", 301,
         "<a href=\"/lumo/content-scripts/12.js\">Moved Permanently</a>.\n\n", "/lumo/content-scripts/12.js", kHtml},
        {"GET", "/lumo/dir", "", 301, "<a href=\"/lumo/dir/\">Moved Permanently</a>.\n\n", "/lumo/dir/", kHtml},
        {"GET", "/lumo/dir/", "", 200, "dir", "", ""},
        {"POST", "/lumo/showPage/", "", 405, "", "", ""},  // the method is checked first
        // unclean paths are redirected to their clean form before any route is tried
        {"GET", "//lumo/showPage", "x=1", 301, "", "/lumo/showPage?x=1", ""},
        {"POST", "/lumo/./x/../processPage", "", 301, "", "/lumo/processPage", ""},
        {"GET", "/lumo/a/../showPage/", "", 301, "", "/lumo/showPage/", ""},
        {"GET", "/lumo//a b\r\nX-Injected: 1", "", 301, "", "/lumo/a%20b%0D%0AX-Injected:%201", ""},
        // routes are matched on the raw path's segments, each decoded on its own: an
        // escaped slash stays inside its segment
        {"GET", "/lumo/show%50age", "", 200, "showPage", "", ""},
        {"GET", "/lumo%2fshowPage", "", 404, kNotFound, "", kText},
        {"GET", "/lumo%2FshowPage/", "", 404, kNotFound, "", kText},
        {"GET", "/lumo/content-scripts/a%2Fb.js", "", 404, kNotFound, "", kText},
        {"GET", "/lumo//a%2Fb", "", 301, "", "/lumo/a%2Fb", ""},
        {"GET", "/lumo/%2e%2e/lumo/showPage", "", 301, "", "/lumo/showPage", ""},
        {"GET", "/lumo/bad%zz", "", 400, "400 Bad Request\n", "", kText},
    };
    const Router router = lumoRoutes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        Request req;
        req.method = c.method;
        req.rawPath = c.path;
        req.rawQuery = c.rawQuery;
        Response res;
        router.dispatch(req, res);
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(res.body, c.body);
        EXPECT_EQ(std::string(res.header("Location").value_or("")), c.location);
        EXPECT_EQ(std::string(res.header("Content-Type").value_or("")), c.contentType);
    }
}

TEST(Router, VariableInAMiddleSegmentAndBodyModes) {
    Router r;
    r.add("/files/{name}/meta", {"GET"}, named("meta"));
    r.add("/upload", {"POST"}, named("upload"), BodyMode::stream);
    auto meta = r.resolve("GET", "/files/a%20b/meta", "");
    ASSERT_NE(meta.handler, nullptr);
    EXPECT_EQ(meta.pathVars.at("name"), "a b");
    EXPECT_EQ(meta.bodyMode, BodyMode::memory);
    EXPECT_EQ(r.resolve("GET", "/files/a/b/meta", "").answer.status, 404);
    auto upload = r.resolve("POST", "/upload", "");
    ASSERT_NE(upload.handler, nullptr);
    EXPECT_EQ(upload.bodyMode, BodyMode::stream);
    EXPECT_EQ(r.resolve("GET", "/upload", "").answer.status, 405);
}

TEST(Router, MalformedPatternsAreRefused) {
    for (const char* pattern : {"/a/{page", "/a/{}.js", "/a/{x/y}.js", "/a/{x}/{y}", "a/b", "/a//b", "/a/{x}{y}"}) {
        Router r;
        EXPECT_THROW(r.add(pattern, {}, named("x")), core::Error) << pattern;
    }
}

}  // namespace
}  // namespace lumo::http
