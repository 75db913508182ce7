/*
 * Tests ToString, which turns a database Value into display text. Parameterised suites name each
 * case, and caseName and PrintTo use that name as the test suffix and failure label. Each case
 * compares the output exactly. Scalars print plainly, floats with two decimals and timestamps as a
 * day.month.year date. Types defined by the database keep their own text, and a map becomes JSON
 * with sorted keys.
 */
#include "utils/to_string.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumo::utils {
namespace {

using namespace std::chrono;
using xsql::Value;

// The name must be a valid gtest parameter name, since caseName uses it as the instance suffix.
struct ToStringCase {
    const char* name;
    Value value;
    std::string expected;
};

// Prints only the name, so a failure reports which case broke instead of the raw bytes of the
// struct.
void PrintTo(const ToStringCase& c, std::ostream* os) { *os << c.name; }

class ToStringCases : public ::testing::TestWithParam<ToStringCase> {};

TEST_P(ToStringCases, Formats) { EXPECT_EQ(ToString(GetParam().value), GetParam().expected); }

std::string caseName(const ::testing::TestParamInfo<ToStringCase>& info) { return info.param.name; }

xsql::Uuid sampleUuid() {
    xsql::Uuid u;
    // Byte i is i*17, so the bytes run 0x00, 0x11 and so on up to 0xff (15*17 = 255), giving the
    // repeated-digit text expected in the uuid case.
    for (std::uint8_t i = 0; i < 16; ++i) u.bytes[i] = static_cast<std::uint8_t>(i * 17);
    return u;
}

// NULL prints as empty text, and bytes print as their raw content, unprintable bytes included.
INSTANTIATE_TEST_SUITE_P(
    Scalars, ToStringCases,
    ::testing::Values(ToStringCase{"null", Value(), ""}, ToStringCase{"text", Value("abc ü"), "abc ü"},
                      ToStringCase{"bytes", Value(xsql::Bytes{"raw\x01"}), "raw\x01"},
                      ToStringCase{"empty_bytes", Value(xsql::Bytes{}), ""},
                      ToStringCase{"true", Value(true), "true"}, ToStringCase{"false", Value(false), "false"}),
    caseName);

// The int64 minimum and the uint64 maximum both print in full decimal.
INSTANTIATE_TEST_SUITE_P(
    Integers, ToStringCases,
    ::testing::Values(ToStringCase{"zero", Value(0), "0"}, ToStringCase{"negative", Value(-5), "-5"},
                      ToStringCase{"int8", Value(static_cast<std::int8_t>(-128)), "-128"},
                      ToStringCase{"int64_min", Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
                      ToStringCase{"uint64_max", Value(std::numeric_limits<std::uint64_t>::max()),
                                   "18446744073709551615"}),
    caseName);

// Finite floats show exactly two decimals, and 1e21 prints with no exponent as 22 digits. Exact
// ties round to even: 0.125 gives 0.12 and 0.375 gives 0.38. 2.675 gives 2.67 because its nearest
// double lies just below 2.675. A tiny negative keeps its sign after rounding, and NaN and the
// infinities print as NaN, +Inf and -Inf.
INSTANTIATE_TEST_SUITE_P(
    Floats, ToStringCases,
    ::testing::Values(ToStringCase{"two_and_a_half", Value(2.5), "2.50"},
                      ToStringCase{"one_third", Value(1.0 / 3.0), "0.33"},
                      ToStringCase{"no_exponent", Value(1e21), "1000000000000000000000.00"},
                      ToStringCase{"float32_widened", Value(0.1f), "0.10"},
                      ToStringCase{"exact_tie_to_even", Value(0.125), "0.12"},
                      ToStringCase{"exact_tie_up_to_even", Value(0.375), "0.38"},
                      ToStringCase{"binary_below_half", Value(2.675), "2.67"},
                      ToStringCase{"small_negative", Value(-0.001), "-0.00"},
                      ToStringCase{"nan", Value(std::nan("")), "NaN"},
                      ToStringCase{"infinity", Value(std::numeric_limits<double>::infinity()), "+Inf"},
                      ToStringCase{"minus_infinity", Value(-std::numeric_limits<double>::infinity()), "-Inf"}),
    caseName);

// Only the date is kept, in the timestamp's own zone. 01:00 at +03:00 is the evening before in
// UTC, and 23:00 at -08:00 is the next morning, yet both print 07.03.2024. The year is zero-padded
// to four digits.
INSTANTIATE_TEST_SUITE_P(
    Dates, ToStringCases,
    ::testing::Values(
        ToStringCase{"time_dropped", Value(xsql::Timestamp::fromLocal(2024y / March / 7, 10h + 30min)), "07.03.2024"},
        ToStringCase{"own_zone_east", Value(xsql::Timestamp::fromLocal(2024y / March / 7, 1h, 0, 3 * 3600)),
                     "07.03.2024"},
        ToStringCase{"own_zone_west", Value(xsql::Timestamp::fromLocal(2024y / March / 7, 23h, 0, -8 * 3600)),
                     "07.03.2024"},
        ToStringCase{"four_digit_year", Value(xsql::Timestamp::fromLocal(5y / January / 2)), "02.01.0005"}),
    caseName);

// Types whose text the database defines: kept as that text, never a placeholder.
INSTANTIATE_TEST_SUITE_P(
    DatabaseTexts, ToStringCases,
    ::testing::Values(
        ToStringCase{"decimal_keeps_scale", Value(xsql::Decimal{"12.50"}), "12.50"},
        ToStringCase{"decimal_many_digits", Value(xsql::Decimal{"-123456789012345678901234567890.123456789"}),
                     "-123456789012345678901234567890.123456789"},
        ToStringCase{"decimal_exponent_expanded", Value(xsql::Decimal{"1.5E+3"}), "1500"},
        ToStringCase{"decimal_negative_exponent", Value(xsql::Decimal{"-25e-4"}), "-0.0025"},
        ToStringCase{"decimal_leading_point", Value(xsql::Decimal{".5"}), "0.5"},
        ToStringCase{"decimal_trailing_point", Value(xsql::Decimal{"+7."}), "7"},
        ToStringCase{"decimal_nan", Value(xsql::Decimal{"NaN"}), "NaN"},
        ToStringCase{"uuid", Value(sampleUuid()), "00112233-4455-6677-8899-aabbccddeeff"},
        ToStringCase{"interval", Value(xsql::Interval{"1 day 02:00:00"}), "1 day 02:00:00"},
        ToStringCase{"array", Value(xsql::ArrayText{"{admin,\"power user\"}"}), "{admin,\"power user\"}"},
        ToStringCase{"json", Value(xsql::JsonText{"[1, {\"b\": 2}]"}), "[1, {\"b\": 2}]"},
        ToStringCase{"unconvertible", Value(xsql::Unsupported{"SDO_GEOMETRY"}), "Unrecognized type"}),
    caseName);

// Inside a map, values take JSON forms instead of the scalar texts. Floats use the shortest form
// (1.5, 1e+21, and 0.1 for the float32), NaN becomes null and bytes become base64. A Decimal and
// JsonText go in unquoted as written, and a timestamp becomes an RFC 3339 string with its fraction
// and offset.
TEST(ToString, MapIsJsonWithSortedKeys) {
    xsql::ValueMap inner{{"z", Value(true)}, {"y", Value()}};
    xsql::ValueMap map{
        {"b", Value(1.5)},
        {"a", Value("x<y \"q\"")},
        {"c", Value(inner)},
        {"d", Value(7)},
        {"e", Value(xsql::Bytes{"hi!"})},
        {"f", Value(xsql::Decimal{"1.50"})},
        {"g", Value(xsql::Timestamp::fromLocal(2024y / March / 7, 10h + 30min, 500000000, 3 * 3600))},
        {"h", Value(xsql::JsonText{"[1,2]"})},
        {"i", Value(0.1f)},
        {"j", Value(std::nan(""))},
        {"B", Value(1e21)},
    };
    EXPECT_EQ(ToString(Value(map)),
              R"({"B":1e+21,"a":"x\u003cy \"q\"","b":1.5,"c":{"y":null,"z":true},"d":7,"e":"aGkh","f":1.50,)"
              R"("g":"2024-03-07T10:30:00.5+03:00","h":[1,2],"i":0.1,"j":null})");
    // An empty map gives {} rather than the empty text that NULL gets.
    EXPECT_EQ(ToString(Value(xsql::ValueMap{})), "{}");
}

}  // namespace
}  // namespace lumo::utils
