// GET /lumo/showPage over real HTTP.
#include <gmock/gmock.h>

#include "handlers_fixture.hpp"

namespace lumo::testing {
namespace {

using ::testing::HasSubstr;

class ShowPageTest : public HandlersFixture {};

// Exact JSON text of the branch to login page 1 and home page 2, taken from the LOGIN_PAGE and
// HOME_PAGE settings. It is compared as a string, so key order and the null width matter.
constexpr const char* kLoginBranch = R"({"link":"/content/1","type":"page","width":null})";
constexpr const char* kHomeBranch = R"({"link":"/content/2","type":"page","width":null})";

// Without any session, a request with no page points to the login page. With a session, an empty
// page= points home instead, so an empty value is handled like a missing one.
TEST_F(ShowPageTest, WithoutAPageTheBrowserIsSentHomeOrToTheLogin) {
    auto r = get("/lumo/showPage");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, std::string(R"({"code":400,"redirect":)") + kLoginBranch + "}\n");

    const std::string cookie = anonymousCookie();
    r = get("/lumo/showPage?page=", cookie);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, std::string(R"({"code":400,"redirect":)") + kHomeBranch + "}\n");
}

TEST_F(ShowPageTest, ANewVisitorOfAPublicPageGetsThePageAndAStoredSession) {
    // The lower-case p3_name still fills P3_NAME. debug=INFO is accepted, but it is not kept as a
    // session value.
    auto r = get("/lumo/showPage?page=3&p3_name=bob&debug=INFO");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    const std::string cookie = cookieOf(r);
    ASSERT_FALSE(cookie.empty());
    EXPECT_THAT(r.header("Set-Cookie"), HasSubstr("; HttpOnly"));
    auto page = json(r)["data"];
    EXPECT_EQ(page["name"], "Form");
    EXPECT_EQ(page["items"]["P3_NAME"], "bob");
    // homePage is dumped back to text so it can be compared byte for byte with kHomeBranch.
    EXPECT_EQ(page["homePage"].dump(), kHomeBranch);

    session::Session s = stored(cookie);
    // A visitor who has not signed in is stored under the user name "nobody".
    EXPECT_EQ(s.UserName, "nobody");
    EXPECT_EQ(s.Get("P3_NAME"), "bob");
    EXPECT_EQ(s.Get("PAGE"), "3");
    // PAGE_ID holds the page's row id from page.t_pages, while PAGE holds its number.
    EXPECT_EQ(s.Get("PAGE_ID"), "00000000-0000-0000-0000-000000000003");
    // count() checks that the key is absent, not merely empty as Get would report.
    EXPECT_EQ(s.Values().count("DEBUG"), 0u);
}

TEST_F(ShowPageTest, AnAnonymousVisitorOfAClosedPageIsSentToTheLoginAndRemembered) {
    struct Case {
        const char* target;
        const char* remembered;
    };
    // Both pages are closed. Only the standard one is remembered; the modal page 6 leaves
    // AFTER_LOGIN_URL empty.
    const Case cases[] = {
        {"/lumo/showPage?page=5&x=1", "/lumo/showPage?page=5&x=1"},
        {"/lumo/showPage?page=6", ""},  // a modal page is not a place to come back to
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto r = get(c.target);
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(r.body,
                  std::string(R"({"code":401,"errors":[{"title":"Not Authorized"}],"redirect":)") + kLoginBranch + "}\n");
        // The redirect travels only in the JSON body; the 401 carries no Location header.
        EXPECT_EQ(r.header("Location"), "");
        const std::string cookie = cookieOf(r);
        ASSERT_FALSE(cookie.empty());
        // The remembered value is the request target exactly as sent, query included.
        EXPECT_EQ(stored(cookie).Get("AFTER_LOGIN_URL"), c.remembered);
    }
}

TEST_F(ShowPageTest, ErrorsOfTheAddress) {
    struct Case {
        const char* target;
        int status;
        const char* body;
    };
    // Page 7 is public but protected, so a value in its address without a checksum gets 403. A
    // SESSION value in the address is refused as a protection violation. The 404 detail is the
    // repository's own error text for a missing row.
    const Case cases[] = {
        {"/lumo/showPage?page=404", 404,
         R"({"code":404,"errors":[{"title":"Page not found","detail":"no rows in result set"}]})"},
        {"/lumo/showPage?page=7&a=1", 403, R"({"code":403,"errors":[{"title":"wrong checksum provided"}]})"},
        {"/lumo/showPage?page=3&SESSION=x", 500,
         R"({"code":500,"errors":[{"title":"Session state protection violation"}]})"},
    };
    for (const auto& c : cases) {
        auto r = get(c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.body, std::string(c.body) + "\n") << c.target;
    }
}

TEST_F(ShowPageTest, ABranchBeforeThePageRedirectsWithoutStoringTheRequestValues) {
    const std::string cookie = anonymousCookie();
    auto r = get("/lumo/showPage?page=8&P8_X=1", cookie);
    // The branch is answered 307, with the target in the JSON body rather than in a header.
    EXPECT_EQ(r.status, 307);
    // The stored "\u0026" became '&' (the JSON writer escapes it again on the wire).
    EXPECT_EQ(json(r)["redirect"]["link"], "https://example.org/a?x=1&y=2");
    EXPECT_EQ(json(r)["redirect"]["type"], "url");
    // The branch runs before the address's values are stored, so P8_X never reaches the session.
    EXPECT_EQ(stored(cookie).Get("P8_X"), "");
}

TEST_F(ShowPageTest, ClearingTokensRunInOrder) {
    const std::string cookie = anonymousCookie();
    ASSERT_EQ(get("/lumo/showPage?page=3&P3_NAME=kept", cookie).status, 200);
    EXPECT_EQ(stored(cookie).Get("P3_NAME"), "kept");
    // Page 3's items are cleared before the address's own values are set.
    auto r = get("/lumo/showPage?page=3&clear=RP,CR,3&P3_CODE=", cookie);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(stored(cookie).Get("P3_NAME"), "");
    // An item with no stored value is left out of data.items, not sent as an empty string.
    EXPECT_EQ(json(r)["data"]["items"].count("P3_NAME"), 0u);
}

}  // namespace
}  // namespace lumo::testing
