// Oracle's internal NUMBER and DATE encodings; the byte sequences are what DUMP()
// shows for those values.

#include "init/db/oracle/oracle_types.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/error.hpp"

namespace lumo::init::db::oracle {
namespace {

using namespace oci;

// The decoded text is the plain decimal form, with no trailing zeros and no exponent, and includes
// negatives and fractions below one. The longest case is 21 bytes and yields 38 significant
// digits.
TEST(OracleNumber, DecodesToDecimalText) {
    struct Case {
        std::vector<unsigned char> bytes;
        const char* text;
    } cases[] = {
        {{0x80}, "0"},
        {{193, 2}, "1"},
        {{194, 2, 24}, "123"},
        {{194, 2}, "100"},
        {{194, 13, 35, 51}, "1234.5"},
        {{192, 51}, "0.5"},
        {{192, 6}, "0.05"},
        {{191, 51}, "0.005"},
        {{62, 100, 102}, "-1"},
        {{61, 100, 78, 102}, "-123"},
        {{63, 96, 102}, "-0.05"},
        {{61, 89, 67, 51, 102}, "-1234.5"},
        {{202, 2}, "1000000000000000000"},
        {{193, 4, 15, 16, 93, 66, 36, 90, 80, 33, 39, 47, 27, 44, 39, 33, 80, 51, 29, 85, 21}, "3.1415926535897932384626433832795028842"},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeNumber(c.bytes.data(), c.bytes.size()), c.text) << c.text;
}

// The sizes are passed explicitly, so a zero length is refused even with a valid buffer. An
// exponent byte with no digits, a zero digit byte and a 22-byte input all throw as well.
TEST(OracleNumber, RefusesMalformedBytes) {
    const unsigned char noDigits[] = {193};
    const unsigned char badDigit[] = {193, 0};
    const unsigned char tooLong[22] = {193};
    EXPECT_THROW(decodeNumber(noDigits, 1), core::Error);
    EXPECT_THROW(decodeNumber(badDigit, 2), core::Error);
    EXPECT_THROW(decodeNumber(tooLong, 22), core::Error);
    EXPECT_THROW(decodeNumber(noDigits, 0), core::Error);
}

// Decoded dates are compared as local wall-clock Timestamps. The two cases fall in different
// centuries, and one is a leap day.
TEST(OracleDate, DecodesTheSevenByteForm) {
    const unsigned char leapDay[] = {120, 124, 2, 29, 14, 46, 8};  // 2024-02-29 13:45:07
    using namespace std::chrono;
    EXPECT_EQ(decodeDate(leapDay), xsql::Timestamp::fromLocal(2024y / February / 29, 13h + 45min + 7s));
    const unsigned char midnight[] = {121, 100, 1, 1, 1, 1, 1};  // 2100-01-01 00:00:00
    EXPECT_EQ(decodeDate(midnight), xsql::Timestamp::fromLocal(year(2100) / January / 1));
}

// The name depends on the type and also on precision, scale and charset form. NUMBER with
// precision 126 and scale -127 is FLOAT, but with precision 0 it stays NUMBER. The NCHAR form
// turns VARCHAR2 and CLOB into their N variants, and an unknown code is written as UNKNOWN(code).
TEST(OracleTypeNames, FollowOraclesDdl) {
    struct Case {
        ub2 type;
        sb2 precision;
        sb1 scale;
        ub1 form;
        const char* name;
    } cases[] = {
        {SQLT_NUM, 10, 2, 0, "NUMBER"},
        {SQLT_NUM, 0, -127, 0, "NUMBER"},
        {SQLT_NUM, 126, -127, 0, "FLOAT"},
        {SQLT_CHR, 0, 0, SQLCS_IMPLICIT, "VARCHAR2"},
        {SQLT_CHR, 0, 0, SQLCS_NCHAR, "NVARCHAR2"},
        {SQLT_AFC, 0, 0, SQLCS_IMPLICIT, "CHAR"},
        {SQLT_DAT, 0, 0, 0, "DATE"},
        {SQLT_TIMESTAMP, 0, 6, 0, "TIMESTAMP"},
        {181, 0, 6, 0, "TIMESTAMP WITH TIME ZONE"},
        {SQLT_TIMESTAMP_LTZ, 0, 6, 0, "TIMESTAMP WITH LOCAL TIME ZONE"},
        {SQLT_INTERVAL_DS, 0, 0, 0, "INTERVAL DAY TO SECOND"},
        {SQLT_IBDOUBLE, 0, 0, 0, "BINARY_DOUBLE"},
        {SQLT_CLOB, 0, 0, SQLCS_NCHAR, "NCLOB"},
        {SQLT_BLOB, 0, 0, 0, "BLOB"},
        {SQLT_LNG, 0, 0, 0, "LONG"},
        {SQLT_BIN, 0, 0, 0, "RAW"},
        {SQLT_RDD, 0, 0, 0, "ROWID"},
        {9999, 0, 0, 0, "UNKNOWN(9999)"},
    };
    for (const auto& c : cases) EXPECT_EQ(typeName(c.type, c.precision, c.scale, c.form), c.name) << c.name;
}

}  // namespace
}  // namespace lumo::init::db::oracle
