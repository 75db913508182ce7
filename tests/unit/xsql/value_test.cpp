/*
 * Checks that each Value constructor picks a ValueKind from its argument's type and that equality
 * needs both the same kind and the same content. It also checks Timestamp, which holds a second
 * count since the epoch and a zone offset in seconds, and derives the local date and the second of
 * the day from the two.
 */
#include "xsql/value/value.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace lumo::xsql {
namespace {

using namespace std::chrono;

TEST(Value, ConstructorsPickTheMatchingKind) {
    EXPECT_EQ(Value().kind(), ValueKind::null);
    EXPECT_EQ(Value(nullptr).kind(), ValueKind::null);
    EXPECT_EQ(Value("a").kind(), ValueKind::text);
    EXPECT_EQ(Value(std::string_view("a")).kind(), ValueKind::text);
    // A small signed type such as int8 widens to int64, while unsigned values stay in uint64, even
    // at its maximum.
    EXPECT_EQ(Value(static_cast<std::int8_t>(-1)).kind(), ValueKind::int64);
    EXPECT_EQ(Value(7).kind(), ValueKind::int64);
    EXPECT_EQ(Value(7u).kind(), ValueKind::uint64);
    EXPECT_EQ(Value(std::numeric_limits<std::uint64_t>::max()).kind(), ValueKind::uint64);
    // bool gets a kind of its own instead of falling into an integer kind.
    EXPECT_EQ(Value(true).kind(), ValueKind::boolean);
    EXPECT_EQ(Value(0.5f).kind(), ValueKind::float32);
    EXPECT_EQ(Value(0.5).kind(), ValueKind::float64);
    EXPECT_EQ(Value(Bytes{"x"}).kind(), ValueKind::bytes);
    EXPECT_EQ(Value(Decimal{"1.5"}).kind(), ValueKind::decimal);
    EXPECT_EQ(Value(ValueMap{}).kind(), ValueKind::map);
    EXPECT_EQ(Value(Uuid{}).kind(), ValueKind::uuid);
    EXPECT_EQ(Value(Unsupported{"XMLTYPE"}).kind(), ValueKind::unsupported);
}

// Text "1" differs from integer 1 and text "x" from bytes "x", so equal content alone is not
// enough; the kinds must match too.
TEST(Value, EqualityComparesMapsByContent) {
    EXPECT_EQ(Value(ValueMap{{"a", Value(1)}}), Value(ValueMap{{"a", Value(1)}}));
    EXPECT_NE(Value(ValueMap{{"a", Value(1)}}), Value(ValueMap{{"a", Value(2)}}));
    EXPECT_NE(Value("1"), Value(1));
    EXPECT_NE(Value("x"), Value(Bytes{"x"}));
}

TEST(Timestamp, LocalDateFollowsTheValuesOwnZone) {
    // 2024-03-06 22:30 UTC is already 7 March at +03:00 and still 6 March at -05:00.
    const Timestamp east = Timestamp::fromLocal(2024y / March / 7, 1h + 30min, 0, 3 * 3600);
    EXPECT_EQ(east.seconds, duration_cast<seconds>(sys_days(2024y / March / 6).time_since_epoch()).count() + 22 * 3600 + 1800);
    EXPECT_EQ(east.localDate(), 2024y / March / 7);
    EXPECT_EQ(east.localSecondOfDay(), 5400);

    // Same instant at offset -18000: 22:30 UTC minus 5 hours is 17:30 on 6 March, which is 63000
    // seconds into the day.
    const Timestamp west{east.seconds, 0, -5 * 3600};
    EXPECT_EQ(west.localDate(), 2024y / March / 6);
    EXPECT_EQ(west.localSecondOfDay(), 17 * 3600 + 1800);
}

TEST(Timestamp, DatesBeforeTheEpoch) {
    // One second before the epoch: the day must be found by rounding down, because truncating -1 /
    // 86400 toward zero would give 1 January 1970.
    const Timestamp ts = Timestamp::fromLocal(1969y / December / 31, 23h + 59min + 59s);
    EXPECT_EQ(ts.seconds, -1);
    EXPECT_EQ(ts.localDate(), 1969y / December / 31);
    EXPECT_EQ(ts.localSecondOfDay(), 86399);
    // Year 1 checks that the date survives a very large negative second count.
    EXPECT_EQ(Timestamp::fromLocal(1y / January / 1).localDate(), 1y / January / 1);
}

}  // namespace
}  // namespace lumo::xsql
