// Signing out over HTTP, on the application of the handler fixture (login page 1,
// closed page 5).
#include <gmock/gmock.h>

#include "handlers_fixture.hpp"

namespace lumo::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
class LogoutTest : public HandlersFixture {};

TEST_F(LogoutTest, SigningOutEndsTheSessionAndLeadsToTheLogin) {
    auto r = submit({{"PAGE", "1"}, {"P1_USER", "alice"}, {"P1_PASS", "secret"}}, anonymousCookie());
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string cookie = cookieOf(r);
    ASSERT_EQ(get("/lumo/showPage?page=5", cookie).status, 200);

    // Another site's page cannot sign the user out.
    r = httpRequest(port_, "GET", "/lumo/logout", "",
                    {"Cookie: session=" + cookie, "Origin: http://elsewhere.example", "Sec-Fetch-Site: cross-site"});
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(stored(cookie).UserName, "alice");

    r = get("/lumo/logout", cookie);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"code":200,"redirect":{"link":"/content/1","type":"page","width":null}})");
    // The browser is told to drop the cookie at once.
    const std::string set = r.header("Set-Cookie");
    EXPECT_THAT(set, StartsWith("session=" + cookie + "; Path=/lumo; Expires="));
    EXPECT_THAT(set, HasSubstr("; HttpOnly; SameSite=Lax"));
    EXPECT_THROW(stored(cookie), core::Error);
    EXPECT_EQ(get("/lumo/showPage?page=5", cookie).status, 401);
}

TEST_F(LogoutTest, RefusedSignOuts) {
    auto r = get("/lumo/logout");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.header("Set-Cookie"), "");
    // A session that no longer exists cannot be read.
    r = get("/lumo/logout", "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(r.status, 500);
}

}  // namespace
}  // namespace lumo::testing
