#include "http/path.hpp"

#include <gtest/gtest.h>

namespace lumo::http {
namespace {

TEST(Path, ParseTargetSplitsAndDecodes) {
    struct Case {
        std::string target;
        std::optional<std::string> path;  // nothing: refused
        std::string rawQuery;
    };
    const Case cases[] = {
        {"/lumo/showPage?page=1&x=%20", "/lumo/showPage", "page=1&x=%20"},
        {"/a%20b/c+d", "/a b/c+d", ""},                 // '+' is no blank in a path
        {"/a%2Fb", "/a/b", ""},                         // decoded before routing
        {"/p?", "/p", ""},
        {"/p?a?b", "/p", "a?b"},                        // only the first '?' splits
        {"http://host:8080/x/y?q=1", "/x/y", "q=1"},    // absolute form
        {"http://host?q=1", "", "q=1"},
        {"/bad%2", std::nullopt, ""},
        {"/bad%zz", std::nullopt, ""},
        {"/query-not-decoded?%zz", "/query-not-decoded", "%zz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto parts = parseTarget(c.target);
        ASSERT_EQ(parts.has_value(), c.path.has_value());
        if (!parts) continue;
        EXPECT_EQ(parts->path, *c.path);
        EXPECT_EQ(parts->rawQuery, c.rawQuery);
    }
}

TEST(Path, CleanPath) {
    const std::pair<std::string, std::string> cases[] = {
        {"/lumo/showPage", "/lumo/showPage"},
        {"/lumo/showPage/", "/lumo/showPage/"},  // the trailing slash is the router's business
        {"", "/"},
        {"/", "/"},
        {"relative", "/relative"},
        {"//lumo///showPage", "/lumo/showPage"},
        {"/lumo/./showPage", "/lumo/showPage"},
        {"/lumo/x/../showPage", "/lumo/showPage"},
        {"/../../etc/passwd", "/etc/passwd"},
        {"/a/..", "/"},
        {"/a/../", "/"},
        {"/a/./", "/a/"},
        {"/a/...", "/a/..."},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(cleanPath(in), out) << in;
}

}  // namespace
}  // namespace lumo::http
