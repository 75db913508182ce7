// How an inserted session value is escaped in each place a text can be used.
#include <gtest/gtest.h>

#include "fake_pages.hpp"
#include "subs/escape.hpp"
#include "subs/substitute.hpp"

namespace lumo::subs {
namespace {

TEST(Escaping, InsertedValueIsEscapedByTheModeOfItsPlace) {
    session::Session s;
    s.Put("V", "a b&<>\"'`\\");
    testing::FakePages pages;
    struct Case {
        const char* mode;
        const char* want;
    } cases[] = {
        {"RAW", "[a b&<>\"'`\\]"},
        {"HTML", "[a b&amp;&lt;&gt;&#34;&#39;`\\]"},
        {"HTML_ATTR", "[a b&amp;&lt;&gt;&#34;&#39;`\\]"},
        {"HREF", "[a+b%26%3C%3E%22%27%60%5C]"},
        {"JS", "[a b\\u0026\\u003c\\u003e\\u0022\\u0027\\u0060\\u005c]"},
        {"CSS", "[a b\\26 \\3c \\3e \\22 \\27 \\60 \\5c ]"},
        {"SOMETHING_ELSE", "[a b&<>\"'`\\]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Substitute("[&V.]", parseMode(c.mode), s, pages.lookup()), c.want) << c.mode;
    }
}

TEST(Escaping, JavaScriptStringsTakeNoLineBreakOrControlCharacter) {
    struct Case {
        std::string value;
        std::string want;
    } cases[] = {
        {"42", "42"},
        {"plain words, Ärger", "plain words, Ärger"},
        {"a\nb\rc\td", "a\\u000ab\\u000dc\\u0009d"},
        {std::string("nul\0x", 5) + "\x7f", "nul\\u0000x\\u007f"},
        {"line\xE2\x80\xA8para\xE2\x80\xA9", "line\\u2028para\\u2029"},
        {"\xE2\x80\xA6", "\xE2\x80\xA6"},  // other characters of that block stay
        {"</script><script>", "\\u003c/script\\u003e\\u003cscript\\u003e"},
    };
    for (const auto& c : cases) EXPECT_EQ(escapeJsString(c.value), c.want) << c.value;
}

// Letters, digits, commas, '#' and '%' pass unchanged. Quotes, parentheses, ';', braces, '<', '>',
// newline and backslash become hex escapes, each with one terminating blank; an original blank
// that follows is kept, hence "\\7d  body" with two blanks.
TEST(Escaping, CssStringsKeepTextAndEscapeWhatEndsAStringOrARule) {
    struct Case {
        std::string value;
        std::string want;
    } cases[] = {
        {"Open Sans, 12px #fff 50%", "Open Sans, 12px #fff 50%"},
        {"x\");} body{display:none", "x\\22 \\29 \\3b \\7d  body\\7b display:none"},
        {"a\nb", "a\\a b"},
        {"</style>", "\\3c /style\\3e "},
        {"\\ff", "\\5c ff"},  // the blank keeps "ff" from joining the escape
        {"Überschrift", "Überschrift"},
    };
    for (const auto& c : cases) EXPECT_EQ(escapeCssString(c.value), c.want) << c.value;
}

}  // namespace
}  // namespace lumo::subs
