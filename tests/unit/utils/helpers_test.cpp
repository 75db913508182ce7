/*
 * Checks four small helpers by their exact output: EncodeUUID's text form, MapToHstore's quoted
 * pair list, PrepareParams' bind list and Max's result. Each test feeds literal input and compares
 * the returned text, binds or number directly.
 */
#include <gtest/gtest.h>

#include <array>

#include "utils/hstore.hpp"
#include "utils/max.hpp"
#include "utils/prepare_params.hpp"
#include "utils/uuid.hpp"

namespace lumo::utils {
namespace {

using xsql::BindValue;
using xsql::Value;

// The sixteen bytes are printed as lowercase hex in groups of 8, 4, 4, 4 and 12 digits, joined by
// hyphens.
TEST(EncodeUUID, CanonicalGroups) {
    std::array<std::uint8_t, 16> zero{};
    EXPECT_EQ(EncodeUUID(zero), "00000000-0000-0000-0000-000000000000");
    std::array<std::uint8_t, 16> bytes{0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x12, 0xd3,
                                       0xa4, 0x56, 0x42, 0x66, 0x14, 0x17, 0x40, 0xff};
    EXPECT_EQ(EncodeUUID(bytes), "123e4567-e89b-12d3-a456-4266141740ff");
}

TEST(MapToHstore, QuotesAndEscapesKeysAndValues) {
    EXPECT_EQ(MapToHstore({}), "");
    // Pairs come out sorted by key, so "A" comes before "P1_NAME". Each key and value is in double
    // quotes, pairs are joined by ", ", and single quotes pass through untouched.
    EXPECT_EQ(MapToHstore({{"P1_NAME", "O'Neil"}, {"A", ""}}), R"("A"=>"", "P1_NAME"=>"O'Neil")");
    // Only the double quote and the backslash get a backslash before them; an arrow and a comma
    // inside a quoted value are left as they are.
    EXPECT_EQ(MapToHstore({{R"(k"1\)", R"(say "hi" \o/)"}, {"и", "=>, "}}),
              R"("k\"1\\"=>"say \"hi\" \\o/", "и"=>"=>, ")");
}

// Names are looked up case-sensitively, so "C" misses "c". A missing or empty value binds NULL, a
// repeated name binds again, and each bind here is positional with an empty name.
TEST(PrepareParams, TextWhenPresentAndNonEmptyElseNull) {
    const TextMap values{{"A", "x"}, {"B", ""}, {"c", "y"}};
    EXPECT_EQ(PrepareParams({"A", "B", "C", "A"}, values),
              (xsql::BindValues{BindValue{"", Value("x")}, BindValue{"", Value()}, BindValue{"", Value()},
                                BindValue{"", Value("x")}}));
    EXPECT_TRUE(PrepareParams({}, values).empty());
}

TEST(Max, LargestOrZero) {
    EXPECT_EQ(Max({3, -1, 7, 2}), 7);
    EXPECT_EQ(Max({-4, -9}), -4);
    // An empty list yields 0 rather than failing.
    EXPECT_EQ(Max<int>({}), 0);
}

}  // namespace
}  // namespace lumo::utils
