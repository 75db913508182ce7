/*
 * Checks the URL helpers: escaping rules that differ per URL component, query encoding with sorted
 * keys, and percent-decoding with and without plus-as-space.
 */
#include "core/url.hpp"

#include <gtest/gtest.h>

namespace lumo::core::url {
namespace {

TEST(Url, EscapesPerComponent) {
    EXPECT_EQ(queryEscape("a b&c=d/é~"), "a+b%26c%3Dd%2F%C3%A9~");
    // User info keeps sub-delimiters such as $&+,;= but escapes @, :, / and ?.
    EXPECT_EQ(escapeUserInfo("p@ss:w/rd?$&+,;="), "p%40ss%3Aw%2Frd%3F$&+,;=");
    EXPECT_EQ(escapePath("svc/a b?"), "svc/a%20b%3F");
    EXPECT_EQ(pathSegmentEscape("a/b;c"), "a%2Fb%3Bc");
}

// Keys are sorted, but repeated values for one key keep their input order: b=2 stays before b=1.
TEST(Url, EncodesQueriesWithSortedKeysKeepingValueOrder) {
    EXPECT_EQ(encodeQuery({{"database", "db"}, {"app name", "lumo"}, {"b", "2"}, {"b", "1"}}),
              "app+name=lumo&b=2&b=1&database=db");
}

// The bool selects whether + means a space. Malformed or incomplete % escapes make unescape return
// false.
TEST(Url, Unescapes) {
    std::string out;
    EXPECT_TRUE(unescape("a%20b+c", true, out));
    EXPECT_EQ(out, "a b c");
    EXPECT_TRUE(unescape("a+b", false, out));
    EXPECT_EQ(out, "a+b");
    EXPECT_FALSE(unescape("%zz", false, out));
    EXPECT_FALSE(unescape("%4", false, out));
    EXPECT_FALSE(unescape("%", false, out));
}

}  // namespace
}  // namespace lumo::core::url
