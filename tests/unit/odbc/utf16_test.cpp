/*
 * Checks the UTF-8 and UTF-16 conversions in both directions. Text round-trips across ASCII,
 * accented Latin, the BMP and characters above U+FFFF, and malformed input on either side turns
 * into U+FFFD instead of failing.
 */
#include "init/db/odbc/utf16.hpp"

#include <gtest/gtest.h>

namespace lumo::init::db::odbc {
namespace {

TEST(Utf16, RoundTripsEveryPlane) {
    const std::string texts[] = {"", "plain ASCII", "žluťoučký kůň", "€ ✓ 日本", "emoji 😀 and 𝄞"};
    for (const auto& t : texts) EXPECT_EQ(toUtf8(toUtf16(t)), t) << t;
    // A code point above U+FFFF needs a surrogate pair, while é takes one unit.
    EXPECT_EQ(toUtf16("😀"), std::u16string(u"\xD83D\xDE00"));
    EXPECT_EQ(toUtf16("é"), std::u16string(u"\x00E9"));
}

TEST(Utf16, BrokenInputBecomesReplacementCharacters) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"a\xff" "b", u"a\xFFFD" "b"},         // a byte that starts nothing
        {"a\xc3", u"a\xFFFD"},                 // truncated sequence
        {"\xc0\xaf", u"\xFFFD"},              // overlong encoding of '/'
        {"\xed\xa0\x80", u"\xFFFD"},          // an encoded surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(toUtf16(c.utf8), c.utf16);
    // A lone high surrogate becomes the three-byte UTF-8 form of U+FFFD.
    EXPECT_EQ(toUtf8(std::u16string(u"x\xD800y")), "x\xEF\xBF\xBDy");
}

}  // namespace
}  // namespace lumo::init::db::odbc
