// Which links of a text are rewritten, per mode.
#include <gtest/gtest.h>

#include <regex>

#include "fake_pages.hpp"
#include "subs/replace_links.hpp"

namespace lumo::subs {
namespace {

// Matches the appended checksum parameter: "&cs=" and exactly 64 lowercase hex digits.
const std::string kCs = "&cs=[0-9a-f]{64}";

struct Case {
    std::string text;
    std::string want;  // a regular expression of the result
};

// Each want is a whole regular expression and regex_match must cover the full output. One
// FakePages serves all cases of a call.
void expectRewritten(Mode mode, const std::vector<Case>& cases) {
    testing::FakePages pages;
    for (const auto& c : cases) {
        std::string out = replaceLinks(c.text, mode, testing::kSalt, pages.lookup());
        EXPECT_TRUE(std::regex_match(out, std::regex(c.want))) << c.text << "\n  gave " << out;
    }
}

// Puts a backslash before every regex metacharacter ($& is the whole match), so literal expected
// text can be joined with kCs.
std::string quoted(std::string s) { return std::regex_replace(s, std::regex(R"([.?+()\[\]{}*^$|\\])"), R"(\$&)"); }

TEST(QuotedLinks, AreRewrittenInsideMatchingQuotes) {
    // In HTML mode, quoted page links to 11 gain a checksum. Links to 12 only have their query
    // re-encoded: "&x" without '=' stays inside the previous value as %26x, a blank becomes '+', a
    // bare name gains '=', and non-ASCII is percent-encoded before the fragment.
    const std::vector<Case> cases = {
        {R"(<a href="/content/11?P11_ID=5">x</a>)",
         quoted(R"(<a href="/content/11?P11_ID=5)") + kCs + quoted(R"(">x</a>)")},
        {R"(<a href="/content/12?P12_ID=5">x</a>)", quoted(R"(<a href="/content/12?P12_ID=5">x</a>)")},
        {R"(<a href="/content/12?P12_ID=5&x">)", quoted(R"(<a href="/content/12?P12_ID=5%26x">)")},
        {R"(<a href='/content/12?a=b c'>)", quoted(R"(<a href='/content/12?a=b+c'>)")},
        {R"(<a href="/#/content/12?x">)", quoted(R"(<a href="/#/content/12?x=">)")},
        {R"(<a href="/content/12/?x">)", quoted(R"(<a href="/content/12/?x=">)")},
        {R"(<a href="/content/12?name=Ärger#top">)", quoted(R"(<a href="/content/12?name=%C3%84rger#top">)")},
        {R"(<a href="/lumo/download?page=11&id=3">)", quoted(R"(<a href="/lumo/download?page=11&id=3)") + kCs + "\">"},
        {R"(<a href="/lumo/download?page=12&id=a b">)", quoted(R"(<a href="/lumo/download?page=12&id=a+b">)")},
        {R"(<a href="/lumo/download?id=3">)", quoted(R"(<a href="/lumo/download?id=3">)")},
        // Left as written: no quotes, other closing quote, link at offset 0, query
        // that begins with '&', unknown page.
        {R"(<a href=/content/11?P11_ID=5>)", quoted(R"(<a href=/content/11?P11_ID=5>)")},
        {R"(<a href="/content/11?P11_ID=5'>)", quoted(R"(<a href="/content/11?P11_ID=5'>)")},
        {R"(/content/11?P11_ID=5")", quoted(R"(/content/11?P11_ID=5")")},
        {R"(<a href="/content/11?&P11_ID=5">)", quoted(R"(<a href="/content/11?&P11_ID=5">)")},
        {R"(<a href="/content/99?x">)", quoted(R"(<a href="/content/99?x">)")},
    };
    expectRewritten(Mode::HTML, cases);
}

// In JS mode backquotes count as link quotes as well as single and double quotes.
TEST(QuotedLinks, ScriptsUseAllThreeQuotes) {
    expectRewritten(Mode::JS, {
        {"go(`/content/12?x`)", quoted("go(`/content/12?x=`)")},
        {"go(`/#/content/12?x`)", quoted("go(`/#/content/12?x=`)")},
        {R"(go('/content/11?a=1'))", quoted("go('/content/11?a=1") + kCs + quoted("')")},
    });
}

// Neither HTML_ATTR nor RAW rewrites, even for a quoted link to protected page 11.
TEST(QuotedLinks, AttributeAndRawTextsKeepTheirLinks) {
    for (Mode mode : {Mode::HTML_ATTR, Mode::RAW}) {
        expectRewritten(mode, {{R"("/content/11?x")", quoted(R"("/content/11?x")")}});
    }
}

// In HREF the whole text is the target, so no quotes are needed at the start. Inside a javascript:
// target only quoted links qualify.
TEST(HrefLinks, AreRewrittenWhenTheyAreTheTargetItself) {
    expectRewritten(Mode::HREF, {
        {"/content/11?P11_ID=5", quoted("/content/11?P11_ID=5") + kCs},
        {"/content/12?x", quoted("/content/12?x=")},
        {"/#/content/12?x", quoted("/#/content/12?x=")},
        {"javascript:go('/content/12?x')", quoted("javascript:go('/content/12?x=')")},
        // Not the target itself: after a scheme and host, or unquoted in a script.
        {"http://example.com/content/12?x", quoted("http://example.com/content/12?x")},
        {"javascript:go(/content/12?x)", quoted("javascript:go(/content/12?x)")},
        // The first link that does not qualify ends the rewriting.
        {"javascript:a('/content/12?x');b(/content/12?y);c('/content/12?z')",
         quoted("javascript:a('/content/12?x=');b(/content/12?y);c('/content/12?z')")},
    });
}

// Three links with two distinct texts cause exactly two lookups of page 11. This shows a repeated
// link reuses the earlier result rather than being prepared again.
TEST(Links, EachDistinctLinkIsPreparedOnce) {
    testing::FakePages pages;
    std::string text = R"(<a href="/content/11?a=1">1</a><a href="/content/11?a=1">2</a><a href="/content/11?a=2">)";
    std::string out = replaceLinks(text, Mode::HTML, testing::kSalt, pages.lookup());
    EXPECT_EQ(pages.lookups("11"), 2);
    std::smatch m;
    // Captures the checksum after each of the two identical "a=1" links; the literal '?' is
    // escaped because this is a regex.
    const std::regex twice("a=1&cs=([0-9a-f]{64})\">1</a><a href=\"/content/11\\?a=1&cs=([0-9a-f]{64})\">2");
    ASSERT_TRUE(std::regex_search(out, m, twice)) << out;
    // Identical links must carry identical checksums.
    EXPECT_EQ(m[1], m[2]);
}

}  // namespace
}  // namespace lumo::subs
