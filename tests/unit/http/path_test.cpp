/*
 * Checks parseTarget and the splitPath/joinPath pair against tables of cases. parseTarget splits a
 * request target at its first '?' and accepts origin and absolute forms. It percent-decodes only
 * the path, keeps rawPath and rawQuery as sent, and refuses bad escapes and targets that do not
 * start a path. splitPath breaks a raw path into decoded segments, drops empty, '.' and '..'
 * segments, and reports whether it had to. joinPath re-escapes the segments back into one path.
 */
#include "http/path.hpp"

#include <gtest/gtest.h>

namespace lumo::http {
namespace {

TEST(Path, ParseTargetSplitsAndDecodes) {
    struct Case {
        std::string target;
        std::optional<std::string> path;  // nothing: refused
        std::string rawPath;
        std::string rawQuery;
    };
    const Case cases[] = {
        {"/lumo/showPage?page=1&x=%20", "/lumo/showPage", "/lumo/showPage", "page=1&x=%20"},
        {"/a%20b/c+d", "/a b/c+d", "/a%20b/c+d", ""},      // '+' is no blank in a path
        {"/a%2Fb", "/a/b", "/a%2Fb", ""},                   // routes see the raw path
        {"/p?", "/p", "/p", ""},
        {"/p?a?b", "/p", "/p", "a?b"},                      // only the first '?' splits
        {"http://host:8080/x/y?q=1", "/x/y", "/x/y", "q=1"},  // absolute form
        {"http://host?q=1", "", "", "q=1"},
        {"/bad%2", std::nullopt, "", ""},
        {"/bad%zz", std::nullopt, "", ""},
        {"/query-not-decoded?%zz", "/query-not-decoded", "/query-not-decoded", "%zz"},
        {"relative", std::nullopt, "", ""},
        {"*", std::nullopt, "", ""},
        {"://x/y", std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto parts = parseTarget(c.target);
        // Refusal must agree first; a refused target has no parts to compare, so the case ends
        // there.
        ASSERT_EQ(parts.has_value(), c.path.has_value());
        if (!parts) continue;
        EXPECT_EQ(parts->path, *c.path);
        EXPECT_EQ(parts->rawPath, c.rawPath);
        EXPECT_EQ(parts->rawQuery, c.rawQuery);
    }
}

TEST(Path, SplitPathCleansAndJoinPathEscapes) {
    struct Case {
        std::string raw;
        std::vector<std::string> segments;
        bool trailingSlash;
        bool clean;
        std::string joined;
    };
    // clean is false when segments had to be dropped or the path was empty. A difference only in
    // escape case still counts as clean: '%2f' comes back from joinPath as '%2F'. A '..' above the
    // root is dropped, so '/../../etc/passwd' stays under '/'. Escaped '%2E%2E' is resolved like
    // '..', while '...' is an ordinary segment.
    const Case cases[] = {
        {"/lumo/showPage", {"lumo", "showPage"}, false, true, "/lumo/showPage"},
        {"/lumo/showPage/", {"lumo", "showPage"}, true, true, "/lumo/showPage/"},
        {"/", {}, false, true, "/"},
        {"", {}, false, false, "/"},
        {"//lumo///showPage", {"lumo", "showPage"}, false, false, "/lumo/showPage"},
        {"/lumo/./showPage", {"lumo", "showPage"}, false, false, "/lumo/showPage"},
        {"/lumo/x/../showPage", {"lumo", "showPage"}, false, false, "/lumo/showPage"},
        {"/lumo/x/%2E%2E/showPage", {"lumo", "showPage"}, false, false, "/lumo/showPage"},
        {"/../../etc/passwd", {"etc", "passwd"}, false, false, "/etc/passwd"},
        {"/a/..", {}, false, false, "/"},
        {"/a/./", {"a"}, true, false, "/a/"},
        {"/a/...", {"a", "..."}, false, true, "/a/..."},
        {"/lumo%2fshowPage", {"lumo/showPage"}, false, true, "/lumo%2FshowPage"},
        {"/a%20b", {"a b"}, false, true, "/a%20b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        auto path = splitPath(c.raw);
        ASSERT_TRUE(path);
        EXPECT_EQ(path->segments, c.segments);
        EXPECT_EQ(path->trailingSlash, c.trailingSlash);
        EXPECT_EQ(path->clean, c.clean);
        EXPECT_EQ(joinPath(*path), c.joined);
    }
    // A bad escape inside a segment makes splitPath fail outright instead of keeping the segment
    // undecoded.
    EXPECT_FALSE(splitPath("/a/%zz"));
}

}  // namespace
}  // namespace lumo::http
