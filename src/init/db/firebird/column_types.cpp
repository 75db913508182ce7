/*
 * Reads Firebird column metadata (type code, subtype, scale, byte length, character set) as DDL
 * type names, decimal texts, character lengths and precisions. Each function taking a type code
 * first clears its nullability bit with baseType.
 */
#include "init/db/firebird/column_types.hpp"

#include <ibase.h>

#include <cstdlib>

namespace lumo::init::db::firebird {

namespace {

unsigned baseType(unsigned sqlType) { return sqlType & ~1u; }

// Numeric subtypes of SMALLINT, INTEGER and BIGINT columns.
constexpr int kSubTypeNumeric = 1;
constexpr int kSubTypeDecimal = 2;

// Character set ids.
constexpr unsigned kCharSetNone = 0;
constexpr unsigned kCharSetOctets = 1;
constexpr unsigned kCharSetUnicodeFss = 3;
constexpr unsigned kCharSetUtf8 = 4;

bool isScaledInteger(unsigned t) { return t == SQL_SHORT || t == SQL_LONG || t == SQL_INT64; }

}  // namespace

bool isExactDecimal(unsigned sqlType, int subType, int scale) {
    const unsigned t = baseType(sqlType);
    // A negative scale or a NUMERIC/DECIMAL subtype is enough: INTEGER with scale -2 and subtype 0
    // still counts.
    return isScaledInteger(t) && (scale < 0 || subType == kSubTypeNumeric || subType == kSubTypeDecimal);
}

std::string typeName(unsigned sqlType, int subType, int scale) {
    const unsigned t = baseType(sqlType);
    // Checked before the switch, so scaled SMALLINT, INTEGER and BIGINT columns report the decimal
    // name, not the storage type.
    if (isExactDecimal(t, subType, scale)) return subType == kSubTypeDecimal ? "DECIMAL" : "NUMERIC";
    switch (t) {
        case SQL_TEXT: return "CHAR";
        case SQL_VARYING: return "VARCHAR";
        case SQL_SHORT: return "SMALLINT";
        case SQL_LONG: return "INTEGER";
        case SQL_INT64: return "BIGINT";
        case SQL_FLOAT: return "FLOAT";
        case SQL_DOUBLE:
        case SQL_D_FLOAT: return "DOUBLE PRECISION";
        case SQL_TIMESTAMP: return "TIMESTAMP";
        case SQL_TYPE_DATE: return "DATE";
        case SQL_TYPE_TIME: return "TIME";
        case SQL_BLOB: return "BLOB";
        case SQL_ARRAY: return "ARRAY";
        case SQL_QUAD: return "QUAD";
        case SQL_BOOLEAN: return "BOOLEAN";
        case SQL_NULL: return "NULL";
        default: return "UNKNOWN(" + std::to_string(t) + ")";
    }
}

std::string scaledToDecimal(int64_t value, int scale) {
    const bool negative = value < 0;
    // Through unsigned arithmetic so that the smallest int64 keeps its digits.
    const uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    if (scale > 0) {
        // Zero gets no padding, so (0, 2) stays "0", while (12, 2) gives "1200".
        if (magnitude != 0) digits.append(static_cast<size_t>(scale), '0');
    } else if (scale < 0) {
        const auto fraction = static_cast<size_t>(-scale);
        // Pads so at least one digit stays before the point: (5, -3) becomes "0005", then "0.005".
        if (digits.size() <= fraction) digits.insert(0, fraction - digits.size() + 1, '0');
        digits.insert(digits.size() - fraction, 1, '.');
    }
    return negative ? "-" + digits : digits;
}

unsigned bytesPerChar(unsigned charSet) {
    switch (charSet) {
        case kCharSetUtf8: return 4;
        case kCharSetUnicodeFss: return 3;
        case kCharSetNone:
        case kCharSetOctets:
        // Unknown ids count as one byte per character, like NONE and OCTETS.
        default: return 1;
    }
}

std::optional<int64_t> characterLength(unsigned sqlType, unsigned bytes, unsigned charSet) {
    const unsigned t = baseType(sqlType);
    if (t != SQL_TEXT && t != SQL_VARYING) return std::nullopt;
    // A 40-byte VARCHAR in UTF8 gives 10 characters.
    return static_cast<int64_t>(bytes / bytesPerChar(charSet));
}

std::optional<int64_t> decimalPrecision(unsigned sqlType) {
    switch (baseType(sqlType)) {
        case SQL_SHORT: return 4;
        case SQL_LONG: return 9;
        case SQL_INT64: return 18;
        default: return std::nullopt;
    }
}

}  // namespace lumo::init::db::firebird
