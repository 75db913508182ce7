// Session-value references, and what may never be resolved or run: values from data
// and requests.
#include <gtest/gtest.h>

#include <regex>

#include "fake_pages.hpp"
#include "subs/link_scheme.hpp"
#include "subs/substitute.hpp"

namespace lumo::subs {
namespace {

// The session gets the salt links are signed with and four values. SESSION and APP_USER are
// reachable only through references written in the template itself.
class SubstituteTest : public ::testing::Test {
protected:
    void SetUp() override {
        session.Salt = testing::kSalt;
        session.Put("A", "1");
        session.Put("B_2-X", "v");
        session.Put("APP_USER", "alice");
        session.Put("SESSION", "secret-cookie");
    }
    // Defaults to RAW so reference parsing is tested without escaping.
    std::string substitute(std::string_view text, Mode mode = Mode::RAW) {
        return Substitute(text, mode, session, pages.lookup());
    }
    // Row values are keyed by column name and share the session and page lookup with substitute.
    std::string substituteRow(std::string_view tmpl, const utils::TextMap& row, Mode mode) {
        return SubstituteRow(tmpl, columnsByName(row), mode, session, pages.lookup());
    }
    session::Session session;
    testing::FakePages pages;
};

// A reference is '&', a name of upper-case ASCII letters, digits, '_' or '-', and '.', and an
// unset name gives empty text. Lower case, a blank, a non-ASCII letter, an empty name or a missing
// dot leave the text. A '&' that starts no reference is kept and the scan resumes right after it,
// so "&&A." gives "&1".
TEST_F(SubstituteTest, ReferencesNeedUpperCaseNamesBetweenAmpersandAndDot) {
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"", ""},
        {"&A.", "1"},
        {"x&A.y&A.z", "x1y1z"},
        {"[&MISSING.]", "[]"},
        {"&B_2-X.", "v"},
        {"&a.", "&a."},
        {"&A B.", "&A B."},
        {"&.", "&."},
        {"&A", "&A"},
        {"&&A.", "&1"},
        {"&Q&A.", "&Q1"},
        {"&A.&A", "1&A"},
        {"a.b &A.", "a.b 1"},
        {"&ÄA.", "&ÄA."},
        {"AT&T. &A.", "AT 1"},  // purely by syntax: "&T." is a reference
    };
    for (const auto& c : cases) EXPECT_EQ(substitute(c.text), c.want) << c.text;
}

// Inserted text is never scanned again: a session value holding "&SESSION." and a column value
// holding references and "#BODY#" come out literally, and only the template's own references
// resolve. In HTML their '&' is escaped as &amp;.
TEST_F(SubstituteTest, ValuesFromRequestsAndDataAreNeverResolved) {
    session.Put("P1_X", "&SESSION.");
    session.Put("P1_COL", "#TITLE#");
    const utils::TextMap row = {{"TITLE", "&SESSION. &APP_USER. #BODY#"}, {"BODY", "body"}};
    EXPECT_EQ(substitute("&P1_X.|&SESSION.", Mode::RAW), "&SESSION.|secret-cookie");
    EXPECT_EQ(substituteRow("#TITLE# by &APP_USER. &P1_COL.", row, Mode::RAW),
              "&SESSION. &APP_USER. #BODY# by alice #TITLE#");
    EXPECT_EQ(substituteRow("<b>#TITLE#</b>", row, Mode::HTML), "<b>&amp;SESSION. &amp;APP_USER. #BODY#</b>");
}

TEST_F(SubstituteTest, ScriptValuesCannotLeaveTheirString) {
    struct Case {
        const char* tmpl;
        const char* value;
        const char* want;
    } cases[] = {
        {"var v = '&P1_X.';", "</script><script>alert(1)</script>",
         "var v = '\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e';"},
        {"var v = '&P1_X.';", "';alert(1);//", "var v = '\\u0027;alert(1);//';"},
        {"var v = '&P1_X.';", "\\'", "var v = '\\u005c\\u0027';"},
        {"var v = '&P1_X.';", "12.5", "var v = '12.5';"},
        // In a template literal "${" starts an expression; the developer's own stays.
        {"msg(`Hi ${user}, &P1_X.`);", "${alert(document.cookie)}",
         "msg(`Hi ${user}, \\u0024{alert(document.cookie)}`);"},
        {"msg(`&P1_X.`);", "`+alert(1)+`", "msg(`\\u0060+alert(1)+\\u0060`);"},
    };
    for (const auto& c : cases) {
        session.Put("P1_X", c.value);
        EXPECT_EQ(substitute(c.tmpl, Mode::JS), c.want) << c.tmpl << " / " << c.value;
    }
}

TEST_F(SubstituteTest, LinksThatRunCodeAreNeutralisedUnlessTheDeveloperWroteThem) {
    struct Case {
        const char* tmpl;
        const char* url;
        const char* want;
    } cases[] = {
        {"#URL#", "javascript:alert(document.cookie)", "#"},
        {"#URL#", " JavaScript:alert(1)", "#"},
        {"#URL#", "java\tscript:alert(1)", "#"},
        {"#URL#", "data:text/html,<script>alert(1)</script>", "#"},
        {"#URL#", "vbscript:msgbox(1)", "#"},
        {"#URL#:alert(1)", "javascript", "#"},
        {"&P1_SCHEME.:alert(1)", "", "#"},
        {"#URL#", "https://example.com/a?b=1", "https://example.com/a?b=1"},
        {"#URL#", "/content/12?P12_ID=3", "/content/12?P12_ID=3"},
        {"x#URL#", "javascript:alert(1)", "xjavascript:alert(1)"},  // a relative path
        {"https://example.com/#URL#", "javascript:alert(1)", "https://example.com/javascript:alert(1)"},
        // The developer's own script link: values stay inside its string, also after
        // the browser has decoded percent escapes.
        {"javascript:show('#URL#')", "');steal('%27", "javascript:show('\\u0027);steal(\\u0027\\u002527')"},
        {"javascript:show(`#URL#`)", "${steal()}", "javascript:show(`\\u0024{steal()}`)"},
    };
    // P1_SCHEME stays set for all cases; only the reference case uses it.
    session.Put("P1_SCHEME", "javascript");
    for (const auto& c : cases) {
        EXPECT_EQ(substituteRow(c.tmpl, {{"URL", c.url}}, Mode::HREF), c.want) << c.tmpl << " / " << c.url;
    }
}

// A value at the start of href, src, action, formaction or xlink:href, with any case or spacing
// around '=' and any quoting, becomes "#" when it forms a script scheme. This includes a scheme
// completed by the template's text, by &#58;, or by another reference whose text is kept. Values
// in title, data-href or element text, after "./", or in a query stay. Inside a template-written
// javascript: link the value is HTML-escaped, and an empty value leaves the template's own script.
TEST_F(SubstituteTest, ValuesThatStartALinkInHtmlCannotMakeItRunCode) {
    struct Case {
        Mode mode;
        const char* tmpl;
        const char* url;
        const char* want;
    } cases[] = {
        {Mode::HTML, "<a href=\"&P1_URL.\">go</a>", "javascript:alert(document.cookie)", "<a href=\"#\">go</a>"},
        {Mode::HTML, "<a class=x HREF = ' &P1_URL.'>", " JavaScript:alert(1)", "<a class=x HREF = ' #'>"},
        {Mode::HTML, "<img src=&P1_URL.>", "data:text/html,<script>alert(1)</script>", "<img src=#>"},
        {Mode::HTML, "<form action=\"&P1_URL.\">", "vbscript:msgbox(1)", "<form action=\"#\">"},
        {Mode::HTML, "<button formaction='&P1_URL.'>", "java\tscript:alert(1)", "<button formaction='#'>"},
        {Mode::HTML_ATTR, "xlink:href=\"&P1_URL.\"", "javascript:alert(1)", "xlink:href=\"#\""},
        {Mode::HTML_ATTR, "href=\"&P1_URL.\"", "javascript:alert(1)", "href=\"#\""},
        // The value and the developer's text after it form the scheme together.
        {Mode::HTML, "<a href=\"&P1_URL.:alert(1)\">", "javascript", "<a href=\"#:alert(1)\">"},
        {Mode::HTML, "<a href=\"&P1_URL.&#58;alert(1)\">", "javascript", "<a href=\"#&#58;alert(1)\">"},
        {Mode::HTML, "<a href=\"&P1_URL.&P1_REST.\">", "java", "<a href=\"#script:alert(1)\">"},
        // Links that run nothing, values elsewhere, and the developer's own script.
        {Mode::HTML, "<a href=\"&P1_URL.\">", "https://example.com/?q=javascript:x",
         "<a href=\"https://example.com/?q=javascript:x\">"},
        {Mode::HTML, "<a href=\"&P1_URL.\">", "./javascript:alert(1)", "<a href=\"./javascript:alert(1)\">"},
        {Mode::HTML, "<a title=\"&P1_URL.\" data-href=\"&P1_URL.\">", "javascript:x",
         "<a title=\"javascript:x\" data-href=\"javascript:x\">"},
        {Mode::HTML, "<p>&P1_URL.</p>", "javascript:x", "<p>javascript:x</p>"},
        {Mode::HTML, "<a href=\"javascript:show('&P1_URL.')\">", "x');alert('1",
         "<a href=\"javascript:show('x&#39;);alert(&#39;1')\">"},
        {Mode::HTML, "<a href=\"&P1_EMPTY.javascript:show()\">", "", "<a href=\"javascript:show()\">"},
    };
    // P1_REST is set once and P1_URL per case; P1_EMPTY is never set, so it inserts nothing.
    session.Put("P1_REST", "script:alert(1)");
    for (const auto& c : cases) {
        session.Put("P1_URL", c.url);
        EXPECT_EQ(substitute(c.tmpl, c.mode), c.want) << c.tmpl << " / " << c.url;
    }
    // Column values of a row template are read the same way.
    EXPECT_EQ(substituteRow("<a href=\"#URL#\">#URL#</a>", {{"URL", "javascript:alert(1)"}}, Mode::HTML),
              "<a href=\"#\">javascript:alert(1)</a>");
}

// In an HREF query a column value is encoded with '&' as %26, '=' as %3D and the blank as '+', so
// it stays one value. The template's own '&' between pairs remains a separator.
TEST_F(SubstituteTest, ColumnValuesInALinkQueryCannotAddParameters) {
    EXPECT_EQ(substituteRow("/content/12?P12_ID=#ID#", {{"ID", "1&P12_ADMIN=Y"}}, Mode::HREF),
              "/content/12?P12_ID=1%26P12_ADMIN%3DY");
    EXPECT_EQ(substituteRow("/content/12?P12_ID=#ID#&P12_BY=&APP_USER.", {{"ID", "a b"}}, Mode::HREF),
              "/content/12?P12_ID=a+b&P12_BY=alice");
}

// The checksum is computed after the row value is placed, so it covers P11_ID=7. The NAME value in
// element text is HTML-escaped.
TEST_F(SubstituteTest, RowLinksAreSignedWithTheRowsValues) {
    std::string out = substituteRow("<a href=\"/content/11?P11_ID=#ID#\">#NAME#</a>",
                                    {{"ID", "7"}, {"NAME", "<i>x</i>"}}, Mode::HTML);
    EXPECT_TRUE(std::regex_match(out, std::regex("<a href=\"/content/11\\?P11_ID=7&cs=[0-9a-f]{64}\">"
                                                 "&lt;i&gt;x&lt;/i&gt;</a>")))
        << out;
}

}  // namespace
}  // namespace lumo::subs
