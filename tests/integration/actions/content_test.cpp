// A page's script and style sheet over HTTP.
#include "fixture.hpp"

namespace lumo::testing {
namespace {

class ContentTest : public ServiceTest {};

TEST_F(ContentTest, ScriptsAndStyleSheets) {
    const std::string alice = signIn("alice", {{"P8_X", "a'b</script>\"c"}});
    struct Case {
        const char* name;
        std::string target;
        int status;
        std::string type;
        std::string body;  // an error's title for other statuses
    };
    const Case cases[] = {
        {"script, values escaped for a string", "/lumo/content-scripts/8.js", 200, "application/x-javascript",
         R"(var v = 'a\u0027b\u003c/script\u003e\u0022c';)"},
        {"style sheet, values escaped for a CSS string", "/lumo/content-styles/8.css", 200, "text/css",
         R"(.a::after { content: "a\27 b\3c /script\3e \22 c"; })"},
        {"page without code", "/lumo/content-scripts/9.js", 200, "application/x-javascript", ""},
        {"page without style sheet", "/lumo/content-styles/9.css", 200, "text/css", ""},
        {"unknown page", "/lumo/content-scripts/70.js", 500, "", "no rows in result set"},
        {"no page number", "/lumo/content-scripts/x.js", 500, "", "no rows in result set"},
        {"page refused by its scheme", "/lumo/content-scripts/12.js", 500, "", "Not for you"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = send("GET", c.target, alice);
        ASSERT_EQ(r.status, c.status) << r.body;
        if (c.status == 200) {
            EXPECT_EQ(r.header("Content-Type"), c.type);
            EXPECT_EQ(r.body, c.body);
            // A request with a stored session gets no new cookie.
            EXPECT_FALSE(r.hasHeader("Set-Cookie"));
        } else {
            EXPECT_EQ(errorTitle(r), c.body);
        }
    }
}

// With no cookie, or with one whose session is not stored, a content request still succeeds and
// sets a new session cookie under Path=/lumo, yet no session row is written.
TEST_F(ContentTest, FirstVisitGetsACookieOfASessionThatIsNotStored) {
    const std::string before = query("select count(*) from app.t_sessions");
    // No cookie, or one of a session that is gone.
    for (const auto& [target, sent] : {std::pair{"/lumo/content-styles/9.css", ""},
                                         std::pair{"/lumo/content-scripts/9.js", "f00d"}}) {
        SCOPED_TRACE(target);
        auto r = send("GET", target, sent);
        ASSERT_EQ(r.status, 200) << r.body;
        const std::string cookie = r.header("Set-Cookie");
        EXPECT_TRUE(cookie.starts_with("session=")) << cookie;
        EXPECT_NE(cookie.find("Path=/lumo"), std::string::npos) << cookie;
        // The cookie value runs from after "session=" (8 characters) up to the first ';'.
        const std::string value = cookie.substr(8, cookie.find(';') - 8);
        EXPECT_FALSE(storedSession(value));
    }
    EXPECT_EQ(query("select count(*) from app.t_sessions"), before);
    // The visitor may not read a private page's code.
    auto r = send("GET", "/lumo/content-scripts/13.js", "");
    EXPECT_EQ(r.status, 401) << r.body;
    EXPECT_EQ(errorTitle(r), "Not Authorized");
}

}  // namespace
}  // namespace lumo::testing
