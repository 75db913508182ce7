// Links signed here must pass the handlers' check, and only unchanged.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "fake_pages.hpp"
#include "service/session_check.hpp"
#include "subs/prepare_url.hpp"
#include "subs/substitute.hpp"

namespace lumo::subs {
namespace {

using service::ProtectionMode;

// The query of a written link, as the browser sends it back.
std::string queryOf(const std::string& url) {
    auto q = url.find('?');
    // Empty when the link has no '?'; otherwise everything after the first '?'.
    return q == std::string::npos ? "" : url.substr(q + 1);
}

// Checks with kSalt, the key PrepareURL signs with, and reports "ok" or the thrown error's
// message.
std::string check(const std::string& query, ProtectionMode mode, const std::string& page = "11") {
    try {
        service::checkProtectedPage(query, mode, page, testing::kSalt);
        return "ok";
    } catch (const core::Error& e) {
        return e.what();
    }
}

// q holds the pairs PrepareURL signed for page 11. The cases expect an added page or debug to be
// accepted. Replacing the first pair, adding a parameter, splitting P11_NAME's encoded '&' and '='
// into separate pairs, or checking for page 13 must fail.
TEST(SignedLinks, PageLinksPassTheShowPageCheckOnlyUnchanged) {
    testing::FakePages pages;
    const std::string url = PrepareURL("/content/11?P11_ID=5&P11_NAME=a b%26c%3Dd&P11_NOTE", LinkKind::LINK,
                                       testing::kSalt, pages.lookup());
    const std::string q = queryOf(url);
    ASSERT_NE(q.find("&cs="), std::string::npos) << url;
    struct Case {
        std::string query;
        std::string page;
        std::string want;
    } cases[] = {
        {q, "11", "ok"},
        {"page=11&" + q + "&debug=INFO", "11", "ok"},
        {"P11_ID=6&" + q.substr(q.find('&') + 1), "11", "wrong checksum provided"},
        {q + "&P11_EXTRA=1", "11", "wrong checksum provided"},
        {"P11_ID=5&P11_NAME=a+b&c=d&" + q.substr(q.find("P11_NOTE")), "11", "wrong checksum provided"},
        {q, "13", "wrong checksum provided"},  // the same parameters for another page
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.query, ProtectionMode::SHOW, c.page), c.want) << c.query;
}

TEST(SignedLinks, DownloadLinksSignTheirPageParameter) {
    testing::FakePages pages;
    const std::string q =
        queryOf(PrepareURL("/lumo/download?page=11&id=3", LinkKind::DOWNLOAD, testing::kSalt, pages.lookup()));
    EXPECT_EQ(check(q, ProtectionMode::DOWNLOAD, ""), "ok");
    // Replacing the first 7 characters expects the signed query to start with "page=11"; because
    // page is a signed pair, rewriting it fails although check receives no page.
    std::string otherPage = q;
    otherPage.replace(0, 7, "page=12");
    EXPECT_EQ(check(otherPage, ProtectionMode::DOWNLOAD, ""), "wrong checksum provided");
}

TEST(SignedLinks, ParametersTheCheckSkipsAreNotSigned) {
    testing::FakePages pages;
    // The stale cs is dropped from the output, and debug and page are left out of the signed text,
    // so the query still verifies.
    const std::string url = PrepareURL("/content/11?debug=INFO&cs=stale&page=11&P11_ID=5", LinkKind::LINK,
                                       testing::kSalt, pages.lookup());
    EXPECT_EQ(url.find("cs=stale"), std::string::npos) << url;
    EXPECT_EQ(check(queryOf(url), ProtectionMode::SHOW), "ok") << url;
}

// Session values are placed first and the link is signed afterwards. In HREF the value "4 & 5"
// becomes 4+%26+5, so its '&' cannot start a new parameter.
TEST(SignedLinks, SubstitutedLinksPassTheCheck) {
    testing::FakePages pages;
    session::Session s;
    s.Salt = testing::kSalt;
    s.Put("P1_ID", "4 5");
    s.Put("P1_LIST", "4 & 5");
    const std::string html = Substitute(R"(<a href="/content/11?P11_ID=&P1_ID.">x</a>)", Mode::HTML, s, pages.lookup());
    const std::string href = Substitute("/content/11?P11_ID=&P1_LIST.", Mode::HREF, s, pages.lookup());
    // Cuts out the href value between the first pair of double quotes before taking its query.
    const auto open = html.find('"') + 1;
    EXPECT_EQ(check(queryOf(html.substr(open, html.find('"', open) - open)), ProtectionMode::SHOW), "ok") << html;
    EXPECT_EQ(check(queryOf(href), ProtectionMode::SHOW), "ok") << href;
    EXPECT_NE(href.find("P11_ID=4+%26+5&cs="), std::string::npos) << href;
}

}  // namespace
}  // namespace lumo::subs
