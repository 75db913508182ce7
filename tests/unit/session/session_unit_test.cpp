// Session rules that need no database: names, cookies, protected addresses.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "cs/checksum.hpp"
#include "cs/link_signature.hpp"
#include "http/cookie.hpp"
#include "service/session_check.hpp"
#include "session/session.hpp"

namespace lumo {
namespace {

// Each character is expected to map to its title-case form rather than its upper-case form, so "ǆ"
// becomes "ǅ". "ß" stays as it is, and the byte \xff, which is not valid UTF-8, is passed through
// unchanged.
TEST(RequestNames, AreUpperCasedByTitleCaseMapping) {
    EXPECT_EQ(session::toRequestName("p1_name"), "P1_NAME");
    EXPECT_EQ(session::toRequestName("p1_имя"), "P1_ИМЯ");
    EXPECT_EQ(session::toRequestName("ǆ"), "ǅ");  // title case, not upper case (Ǆ)
    EXPECT_EQ(session::toRequestName("straße"), "STRAßE");
    EXPECT_EQ(session::toRequestName("a\xff"), "A\xff");
}

// Names are expected to be reserved either exactly (SESSION, PAGE_ID and the others listed) or by
// the prefix "CGI_". A bare "CGI", a longer "SESSIONS" or a page-prefixed "P1_APP_USER" are not
// reserved.
TEST(RequestNames, ServerOwnedNamesAreRecognised) {
    for (const char* n : {"SESSION", "APP_USER", "APP_USER_GROUPS", "PAGE_ID", "AFTER_LOGIN_URL", "OIDC_PKCE",
                          "RESPONSE", "CGI_REAL_IP", "CGI_ANYTHING"}) {
        EXPECT_TRUE(session::isServerOwnedName(n)) << n;
    }
    for (const char* n : {"PAGE", "REQUEST", "P1_APP_USER", "SESSIONS", "CGI"}) {
        EXPECT_FALSE(session::isServerOwnedName(n)) << n;
    }
}

// The Expires date is derived from LifeTimeout, 1800000000 seconds after the epoch, written as an
// HTTP date in GMT. The second argument only inserts Secure between HttpOnly and SameSite.
TEST(SessionCookie, IsHttpOnlyAndLaxWithPathAndLifeDeadline) {
    session::Session s;
    s.CookieValue = "abc";
    s.LifeTimeout = std::chrono::system_clock::time_point(std::chrono::seconds(1800000000));
    EXPECT_EQ(s.cookie("/lumo", false), "session=abc; Path=/lumo; Expires=Fri, 15 Jan 2027 08:00:00 GMT; HttpOnly; SameSite=Lax");
    EXPECT_EQ(s.cookie("/lumo", true),
              "session=abc; Path=/lumo; Expires=Fri, 15 Jan 2027 08:00:00 GMT; HttpOnly; Secure; SameSite=Lax");
}

TEST(Cookies, FirstValidSessionCookieIsFound) {
    http::Request req;
    // Only the first "session" pair is expected to be found, with its surrounding double quotes
    // removed.
    req.headers = {{"Cookie", "a=1; session=\"first\"; session=second"}, {"cookie", "session=third"}};
    EXPECT_EQ(http::findCookie(req, "session"), std::optional<std::string>("first"));
    // parseCookies is expected to trim blanks around pieces, skip empty pieces, drop a name
    // containing a blank and a value with an unbalanced quote, and keep empty values and commas
    // inside values.
    EXPECT_EQ(http::parseCookies(" x=1 ;;bad name=2; y=; z=\"q\"\"; ok=a,b"),
              (std::vector<std::pair<std::string, std::string>>{{"x", "1"}, {"y", ""}, {"ok", "a,b"}}));
    http::Request none;
    EXPECT_EQ(http::findCookie(none, "session"), std::nullopt);
}

class ProtectedPage : public ::testing::Test {
protected:
    // One 32-byte key is shared by sign and check, so a checksum made by sign verifies in
    // checkProtectedPage only if both build the same text.
    std::string key = std::string(32, 's');
    // Builds the text protectedLinkText makes from the optional page and the decoded pairs,
    // computes its checksum with the key and hex-encodes it, as a link would carry it in cs.
    std::string sign(const std::optional<std::string>& page, const cs::QueryPairs& pairs) {
        return cs::hexEncode(cs::Compute(cs::protectedLinkText(page, pairs), key));
    }
    // Turns the outcome into a string: "ok" when checkProtectedPage returns, otherwise the message
    // of the core::Error it throws. This lets one table hold both results.
    std::string check(const std::string& query, service::ProtectionMode mode, const std::string& page = "7") {
        try {
            service::checkProtectedPage(query, mode, page, key);
            return "ok";
        } catch (const core::Error& e) {
            return e.what();
        }
    }
};

TEST_F(ProtectedPage, ChecksSignedParametersOfTheTargetPage) {
    using M = service::ProtectionMode;
    // cs7 signs the decoded values, so the query may encode the blank as '+' or %20 and '&' as
    // %26.
    std::string cs7 = sign(std::string("7"), {{"P7_ID", "5"}, {"P7_Q", "a b&c"}});
    struct Case {
        std::string query;
        M mode;
        std::string page;
        std::string want;
    };
    // In SHOW mode, debug, page and cs are expected to stay out of the signed text, and pair order
    // does not matter. A changed value, another target page, a value split at a literal '&', or a
    // missing or malformed cs must fail. A query with no page-prefixed parameter is expected to
    // need no checksum.
    const Case cases[] = {
        {"page=7&debug=INFO&cs=abc", M::SHOW, "7", "ok"},  // nothing signed: nothing to check
        {"page=7", M::SHOW, "7", "ok"},
        {"page=7&P7_ID=5&P7_Q=a+b%26c&cs=" + cs7, M::SHOW, "7", "ok"},
        {"cs=" + cs7 + "&P7_ID=5&debug=x&P7_Q=a%20b%26c&page=7", M::SHOW, "7", "ok"},
        {"page=7&P7_ID=6&P7_Q=a+b%26c&cs=" + cs7, M::SHOW, "7", "wrong checksum provided"},
        {"page=8&P7_ID=5&P7_Q=a+b%26c&cs=" + cs7, M::SHOW, "8", "wrong checksum provided"},  // replay on another page
        {"page=7&P7_ID=5&P7_Q=a+b&c&cs=" + cs7, M::SHOW, "7", "wrong checksum provided"},    // split differently
        {"page=7&P7_ID=5&cs=zz", M::SHOW, "7", "wrong checksum provided"},
        {"page=7&P7_ID=5", M::SHOW, "7", "wrong checksum provided"},
        {"page=7&P7_ID=%zz&cs=" + cs7, M::SHOW, "7", "invalid URL escape \"%zz\""},
        {"page=7&P7_ID=5&P7_Q=a+b%26c&cs=bad&cs=" + cs7, M::SHOW, "7", "ok"},  // the last cs counts
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.query, c.mode, c.page), c.want) << c.query;
}

TEST_F(ProtectedPage, DownloadSignsThePageParameterLikeAnyOther) {
    using M = service::ProtectionMode;
    // DOWNLOAD binds no page into the signed text (nullopt). Instead the page parameter is one of
    // the signed pairs, so changing 7 to 8 or dropping file must fail. The words inside file's
    // value are just data.
    std::string sum = sign(std::nullopt, {{"page", "7"}, {"file", "cs page debug"}});
    EXPECT_EQ(check("page=7&file=cs+page+debug&cs=" + sum, M::DOWNLOAD), "ok");
    EXPECT_EQ(check("page=8&file=cs+page+debug&cs=" + sum, M::DOWNLOAD), "wrong checksum provided");
    EXPECT_EQ(check("page=7&cs=" + sum, M::DOWNLOAD), "wrong checksum provided");
}

}  // namespace
}  // namespace lumo
