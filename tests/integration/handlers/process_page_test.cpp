// POST /lumo/processPage over real HTTP.
#include <gmock/gmock.h>

#include "cs/checksum.hpp"
#include "handlers_fixture.hpp"

namespace lumo::testing {
namespace {

using ::testing::HasSubstr;

// The fixture supplies the server, the repository and page 3 with its required P3_NAME and
// protected P3_CODE. This suite adds no state of its own, so every test starts from a fresh
// session store.
class ProcessPageTest : public HandlersFixture {};

// Both submissions share one anonymous session. The first fails validation and must leave it
// untouched, so whatever the second check reads was written only by the accepted request.
TEST_F(ProcessPageTest, ASubmissionIsValidatedProcessedAndAnswered) {
    const std::string cookie = anonymousCookie();
    // The required item is missing: 400 with the list, nothing stored.
    auto r = submit({{"PAGE", "3"}, {"P3_NAME", ""}, {"REQUEST", "SAVE"}}, cookie);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "{\"code\":400,\"errors\":[{\"id\":\"P3_NAME\",\"title\":\"Name - заполните поле\"}]}\n");
    // REQUEST is a plain submitted field, not a page item, so an empty stored value shows that a
    // failed validation writes none of the submitted fields to the session.
    EXPECT_EQ(stored(cookie).Get("REQUEST"), "");

    r = submit({{"PAGE", "3"}, {"P3_NAME", "bob"}, {"REQUEST", "SAVE"}}, cookie);
    ASSERT_EQ(r.status, 200) << r.body;
    // P3_UPPER comes back in data.items because it is the process's output parameter, and "Saved"
    // is that process's success message. This success body is compared without the trailing
    // newline that the error bodies carry.
    EXPECT_EQ(r.body, R"({"code":200,"data":{"message":"Saved","items":{"P3_UPPER":"BOB"},"acceptModal":false}})");
    session::Session s = stored(cookie);
    EXPECT_EQ(s.Get("P3_NAME"), "bob");
    EXPECT_EQ(s.Get("P3_UPPER"), "BOB");
    EXPECT_EQ(s.Get("REQUEST"), "SAVE");
}

TEST_F(ProcessPageTest, RefusedSubmissions) {
    const std::string cookie = anonymousCookie();
    // The checksum the page would be shown with for P3_CODE = "A-1", computed from this session's
    // own salt. The cases below send it next to another value, or leave it out.
    const std::string salt = stored(cookie).Salt;
    const std::string shown = cs::hexEncode(cs::Compute("A-1", salt));
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> fields;
        std::vector<std::string> headers;
        int status;
        std::string body;
    };
    // The shared start of the violation body; each case appends its own detail and the closing
    // brackets.
    const std::string violation = R"({"code":500,"errors":[{"title":"Session state protection violation",)";
    // All cases reuse one session, so the per-case check that P3_NAME is still empty also proves
    // that no earlier case left anything stored. Field names are matched without regard to letter
    // case: "p3_code" is still the protected item, and "p3_name" next to "P3_NAME" counts as the
    // same field twice.
    const Case cases[] = {
        {"no page", {{"P3_NAME", "x"}}, {}, 404, R"({"code":404,"errors":[{"title":"Page not found"}]})"},
        {"changed protected item",
         {{"PAGE", "3"}, {"P3_NAME", "x"}, {"P3_CODE", "A-2"}, {"cs", R"({"P3_CODE":")" + shown + "\"}"}},
         {},
         500,
         violation + R"("detail":"Alteration of protected item P3_CODE"}]})"},
        {"protected item without its checksum",
         {{"PAGE", "3"}, {"P3_NAME", "x"}, {"p3_code", "A-1"}},
         {},
         500,
         violation + R"("detail":"Alteration of protected item P3_CODE"}]})"},
        {"one item given twice in other letter cases",
         {{"PAGE", "3"}, {"P3_NAME", "x"}, {"p3_name", "y"}},
         {},
         500,
         violation + R"("detail":"Field p3_name is given twice"}]})"},
        {"another site's form",
         {{"PAGE", "3"}, {"P3_NAME", "x"}},
         {"Origin: http://evil.example"},
         403,
         R"({"code":403,"errors":[{"title":"Cross-site request refused"}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = submit(c.fields, cookie, c.headers);
        EXPECT_EQ(r.status, c.status);
        // The table leaves out the newline that every error body here ends with, so it is appended
        // for the comparison.
        EXPECT_EQ(r.body, c.body + "\n");
        EXPECT_EQ(stored(cookie).Get("P3_NAME"), "");  // nothing of it was stored
    }
    // The value the page was shown with passes.
    auto r = submit({{"PAGE", "3"}, {"P3_NAME", "x"}, {"P3_CODE", "A-1"}, {"cs", R"({"p3_code":")" + shown + "\"}"}},
                    cookie);
    // The cs key is written "p3_code" in lower case and still matches P3_CODE, and the value
    // equals the one the checksum was made for, so the same session now accepts the submission.
    EXPECT_EQ(r.status, 200) << r.body;

    // A body that is not a multipart form.
    auto plain = httpRequest(port_, "POST", "/lumo/processPage", "PAGE=3",
                             {"Content-Type: application/x-www-form-urlencoded", "Cookie: session=" + cookie});
    // A url-encoded body is answered 500 rather than a validation error; this handler only reads
    // multipart forms.
    EXPECT_EQ(plain.status, 500);
    // Without a session.
    auto none = submit({{"PAGE", "3"}}, "");
    // An empty cookie makes submit send no Cookie header at all, so the request carries no
    // session.
    EXPECT_EQ(none.status, 401);
}

TEST_F(ProcessPageTest, SigningInKeepsNoPasswordAndReturnsToTheRememberedPage) {
    // An anonymous visit of page 5 with x=1 is remembered.
    const std::string cookie = cookieOf(get("/lumo/showPage?page=5&x=1"));
    ASSERT_FALSE(cookie.empty());

    auto r = submit({{"PAGE", "1"}, {"P1_USER", "alice"}, {"P1_PASS", "guess"}}, cookie);
    EXPECT_EQ(r.status, 401);
    // The custom sign-in's query finds no matching row, and the error_message of its
    // t_authentications row becomes the 401 title.
    EXPECT_EQ(r.body, "{\"code\":401,\"errors\":[{\"title\":\"Wrong user name or password\"}]}\n");
    session::Session s = stored(cookie);
    EXPECT_EQ(s.Get("P1_USER"), "alice");  // what was typed is kept ...
    EXPECT_EQ(s.Get("P1_PASS"), "");       // ... but never the password

    r = submit({{"PAGE", "1"}, {"P1_USER", "alice"}, {"P1_PASS", "secret"}}, cookie);
    ASSERT_EQ(r.status, 200) << r.body;
    // The redirect link keeps the remembered query, x=1, mapped onto /content/5. The message is
    // empty because this page's answer carries no process message.
    EXPECT_EQ(r.body, R"({"code":200,"data":{"message":"","redirect":{"link":"/content/5?x=1","type":"page","width":null},"acceptModal":false}})");
    const std::string signedIn = cookieOf(r);
    ASSERT_FALSE(signedIn.empty());
    // A successful sign-in issues a new session instead of reusing the anonymous one. The old
    // session remains readable, with AFTER_LOGIN_URL cleared once it has been used and the
    // password still absent.
    EXPECT_NE(signedIn, cookie);
    EXPECT_EQ(stored(signedIn).UserName, "alice");
    EXPECT_EQ(stored(cookie).Get("AFTER_LOGIN_URL"), "");
    EXPECT_EQ(stored(cookie).Get("P1_PASS"), "");

    // The signed-in user sees the closed page.
    r = get("/lumo/showPage?page=5", signedIn);
    // Page 5 answered 401 to the anonymous cookie above; with the new cookie it is shown.
    EXPECT_EQ(r.status, 200) << r.body;
}

}  // namespace
}  // namespace lumo::testing
