// Link queries: the platform's piece rule and tolerant decoding.
#include <gtest/gtest.h>

#include "subs/query.hpp"

namespace lumo::subs {
namespace {

// A '&' begins a new pair only when the piece after it, up to the next '&', contains '='. So
// "a=1&b&c=2" gives a the value "1&b", and "a=1&&b=2" gives "1&". Each pair splits at its first
// '='. Names and values decode '+' and %XX, but a value with an undecodable escape is kept as
// written.
TEST(ParseQuery, SplitsOnlyAtAmpersandsThatBeginANewPair) {
    struct Case {
        std::string query;
        cs::QueryPairs want;
    } cases[] = {
        {"a=1&b&c=2", {{"a", "1&b"}, {"c", "2"}}},
        {"x", {{"x", ""}}},
        {"", {{"", ""}}},
        {"&a=1", {{"", ""}, {"a", "1"}}},
        {"a=1&&b=2", {{"a", "1&"}, {"b", "2"}}},
        {"a=1=2&=v", {{"a", "1=2"}, {"", "v"}}},
        {"a+b=c%20d&e=%e2%82%ac", {{"a b", "c d"}, {"e", "€"}}},
        {"a=%zz&b=100%", {{"a", "%zz"}, {"b", "100%"}}},
        {"a&b", {{"a&b", ""}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseQuery(c.query), c.want) << c.query;
}

// Any undecodable escape makes the whole input come back unchanged: "%4g+x" keeps its '+'. A
// trailing '%' or "%4" stays as well.
TEST(UnescapeIgnore, KeepsWhatCannotBeDecoded) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {{"a+b%41", "a bA"}, {"100%", "100%"}, {"%4", "%4"}, {"%4g+x", "%4g+x"}, {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(unescapeIgnore(c.in), c.want) << c.in;
}

// Unlike parseQuery, this splits at every '&' and decodes names too, so "pa%67e" matches. A pair
// whose escape cannot be decoded is skipped, a name without '=' gives empty, and ';' separates
// nothing.
TEST(FirstQueryValue, ReadsTheQueryTheStandardWay) {
    EXPECT_EQ(firstQueryValue("a=1&page=7&page=8", "page"), "7");
    EXPECT_EQ(firstQueryValue("pa%67e=7+1", "page"), "7 1");
    EXPECT_EQ(firstQueryValue("page=%zz&page=9", "page"), "9");
    EXPECT_EQ(firstQueryValue("page", "page"), "");
    EXPECT_EQ(firstQueryValue("x=1;page=2", "page"), std::nullopt);
}

}  // namespace
}  // namespace lumo::subs
