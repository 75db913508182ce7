/*
 * Tests scanning result rows into structs. ScanRowsToSlice lower-cases each column name with
 * LowerColumnName and looks it up in a FieldTable of names and member pointers. It converts the
 * value with ScanField and appends one struct per row. Conversion failures are reported with the
 * column's index and original name, while errors from fetching rows pass through as they are.
 * ScanField's own rules for text, numbers, booleans and refusals are tested on single values
 * through the scanError helper.
 */
#include "utils/scan_rows.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_rows.hpp"

namespace lumo::utils {
namespace {

using testing::FakeRows;
using xsql::Value;

// Optional members take NULL as nullopt, while the plain string text refuses NULL, as
// ConversionErrorNamesTheColumn shows.
struct Comment {
    std::optional<std::string> id;
    std::string text;
    std::optional<std::int32_t> likes;
    bool current = false;
    std::string shouted;
    std::string ignored;
};

// Column names map to member pointers. Two entries, the empty name and "-", both target ignored,
// which the first test shows stays empty.
const FieldTable<Comment> kCommentFields{
    {"id", &Comment::id},        {"comment_text", &Comment::text}, {"likes", &Comment::likes},
    {"current", &Comment::current}, {"SHOUTED", &Comment::shouted}, {"", &Comment::ignored},
    {"-", &Comment::ignored},
};

TEST(ScanRowsToSlice, MatchesLowerCasedColumnNames) {
    // Column "extra" has no field and is dropped; "ID" and "Comment_Text" only find their fields
    // after lower-casing.
    FakeRows rows({"ID", "Comment_Text", "extra", "likes", "current", "SHOUTED"},
                  {{Value(7), Value("hi"), Value("dropped"), Value(), Value(true), Value("x")},
                   {Value(), Value(xsql::Bytes{"yo"}), Value(1), Value("12"), Value("f"), Value("y")}});
    std::vector<Comment> out(1);  // appended to, not replaced
    ScanRowsToSlice(rows, out, kCommentFields);

    // One element that was already there plus two scanned rows gives three.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].id, "7");
    EXPECT_EQ(out[1].text, "hi");
    EXPECT_EQ(out[1].likes, std::nullopt);
    EXPECT_TRUE(out[1].current);
    // A field named in upper case never matches: column names are compared lower-cased.
    EXPECT_EQ(out[1].shouted, "");
    EXPECT_EQ(out[2].id, std::nullopt);
    // In the second row, the NULL id becomes nullopt, bytes become text, "12" parses to the int32
    // 12 and "f" reads as false.
    EXPECT_EQ(out[2].text, "yo");
    EXPECT_EQ(out[2].likes, 12);
    EXPECT_FALSE(out[2].current);
    EXPECT_EQ(out[2].ignored, "");
}

TEST(ScanRowsToSlice, ConversionErrorNamesTheColumn) {
    // A NULL in column 1 cannot go into the plain string text. The message prefixes ScanField's
    // error with index 1 and the column name as it came, not lower-cased.
    FakeRows rows({"id", "Comment_Text"}, {{Value(1), Value()}});
    std::vector<Comment> out;
    try {
        ScanRowsToSlice(rows, out, kCommentFields);
        FAIL() << "no error";
    } catch (const core::Error& e) {
        EXPECT_EQ(e.message(),
                  "Scan error on column index 1, name \"Comment_Text\": converting NULL to string is unsupported");
    }
}

TEST(ScanRowsToSlice, ClientErrorPassesUnchanged) {
    // Fetching row index 1 fails. The first row is already appended, and the client error is
    // rethrown without the column prefix.
    FakeRows rows({"id"}, {{Value(1)}, {Value(2)}}, 1);
    std::vector<Comment> out;
    try {
        ScanRowsToSlice(rows, out, kCommentFields);
        FAIL() << "no error";
    } catch (const core::Error& e) {
        EXPECT_EQ(e.message(), "connection reset by peer");
    }
    EXPECT_EQ(out.size(), 1u);
}

// Non-ASCII letters are lowered by Unicode rules, not only A to Z. A byte that is not valid UTF-8
// is kept as is, while the letters around it are still lowered.
TEST(LowerColumnName, UsesUnicodeLowerCase) {
    EXPECT_EQ(LowerColumnName("ÉTAT_Χ"), "état_χ");
    EXPECT_EQ(LowerColumnName("\xe2\x84\xaaIND"), "kind");  // Kelvin sign
    EXPECT_EQ(LowerColumnName("A\xff" "B"), "a\xff" "b");
}

// Runs ScanField on a value-initialised T and returns the core::Error message, or "no error" if
// the call succeeds.
template <class T>
std::string scanError(Value v) {
    T field{};
    try {
        ScanField(field, std::move(v));
    } catch (const core::Error& e) {
        return e.message();
    }
    return "no error";
}

TEST(ScanField, TextFieldsTakeTheNaturalText) {
    // Doubles print in a %g-like shortest form, so 1e6 gives "1e+06" and 0.1f gives "0.1" rather
    // than widened digits. A Decimal's exponent is expanded ("1E+2" becomes "100"), a timestamp
    // prints with its offset (3600 s gives "+01:00") and an interval keeps its text.
    const std::pair<Value, std::string> cases[] = {
        {Value(42), "42"},
        {Value(2.5), "2.5"},
        {Value(1e6), "1e+06"},
        {Value(0.1f), "0.1"},
        {Value(false), "false"},
        {Value(xsql::Decimal{"1E+2"}), "100"},
        {Value(xsql::Timestamp::fromLocal(std::chrono::year(2024) / 3 / 7, std::chrono::hours(10), 0, 3600)),
         "2024-03-07T10:00:00+01:00"},
        {Value(xsql::Interval{"01:00:00"}), "01:00:00"},
    };
    for (const auto& [value, expected] : cases) {
        std::string field;
        ScanField(field, Value(value));
        EXPECT_EQ(field, expected);
    }
}

// Text is parsed with a leading plus accepted, and a Decimal converts to an integer. An integer
// widens to double, and bool takes the integer 1 and the upper-case text "FALSE".
TEST(ScanField, NumbersAndBooleans) {
    std::int64_t i = 0;
    ScanField(i, Value("+5"));
    EXPECT_EQ(i, 5);
    ScanField(i, Value(xsql::Decimal{"-12"}));
    EXPECT_EQ(i, -12);
    double d = 0;
    ScanField(d, Value("2.25"));
    EXPECT_EQ(d, 2.25);
    ScanField(d, Value(3));
    EXPECT_EQ(d, 3.0);
    bool b = false;
    ScanField(b, Value(1));
    EXPECT_TRUE(b);
    ScanField(b, Value("FALSE"));
    EXPECT_FALSE(b);
}

TEST(ScanField, RefusesWhatDoesNotFit) {
    EXPECT_EQ(scanError<std::string>(Value()), "converting NULL to string is unsupported");
    EXPECT_EQ(scanError<std::int64_t>(Value("abc")), "converting \"abc\" to int64: invalid syntax");
    // The double 1.5 is reported as the text "1.5" failing integer syntax, not truncated to 1.
    EXPECT_EQ(scanError<std::int64_t>(Value(1.5)), "converting \"1.5\" to int64: invalid syntax");
    EXPECT_EQ(scanError<std::int64_t>(Value(std::numeric_limits<std::uint64_t>::max())),
              "converting \"18446744073709551615\" to int64: value out of range");
    // 2^40 = 1099511627776 fits in int64 but exceeds the int32 maximum 2147483647, so the range
    // check follows the width of the target.
    EXPECT_EQ(scanError<std::int32_t>(Value(std::int64_t{1} << 40)),
              "converting \"1099511627776\" to int32: value out of range");
    // An integer other than 1 is refused as an unsupported store naming int64, not as a syntax
    // error.
    EXPECT_EQ(scanError<bool>(Value(2)), "unsupported Scan, storing a int64 value into a bool");
    EXPECT_EQ(scanError<bool>(Value("yes")), "converting \"yes\" to bool: invalid syntax");
    EXPECT_EQ(scanError<double>(Value()), "converting NULL to float64 is unsupported");
    EXPECT_EQ(scanError<std::string>(Value(xsql::Unsupported{"XMLTYPE"})),
              "unsupported Scan, storing a XMLTYPE value into a string");
}

}  // namespace
}  // namespace lumo::utils
