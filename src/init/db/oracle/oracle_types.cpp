/*
 * Turns Oracle describe data and raw internal bytes into the driver's values. typeName maps a
 * column's type code, precision, scale and charset form to an Oracle type name. decodeNumber
 * renders the variable-length NUMBER format as exact decimal text. decodeDate reads the seven-byte
 * DATE format as a local timestamp. The functions share no state.
 */
#include "init/db/oracle/oracle_types.hpp"

#include <chrono>

#include "core/error.hpp"

namespace lumo::init::db::oracle {

using namespace oci;

std::string typeName(ub2 dataType, sb2 precision, sb1 scale, ub1 charsetForm) {
    // The national charset form selects the N-prefixed name for the character and CLOB codes only.
    const bool national = charsetForm == SQLCS_NCHAR;
    switch (dataType) {
        case SQLT_CHR: return national ? "NVARCHAR2" : "VARCHAR2";
        case SQLT_AFC: return national ? "NCHAR" : "CHAR";
        // A NUMBER column described with scale -127 and a positive precision is reported as FLOAT.
        case SQLT_NUM: return (scale == -127 && precision > 0) ? "FLOAT" : "NUMBER";
        case SQLT_LNG: return "LONG";
        case SQLT_RID:
        case SQLT_RDD: return "ROWID";
        case SQLT_DAT: return "DATE";
        case SQLT_IBFLOAT:
        case SQLT_BFLOAT: return "BINARY_FLOAT";
        case SQLT_IBDOUBLE:
        case SQLT_BDOUBLE: return "BINARY_DOUBLE";
        case SQLT_BIN: return "RAW";
        case SQLT_LBI: return "LONG RAW";
        case SQLT_CLOB: return national ? "NCLOB" : "CLOB";
        case SQLT_BLOB: return "BLOB";
        case SQLT_BFILEE: return "BFILE";
        // A describe reports the external codes; the internal ones (as DUMP shows
        // them) are accepted too.
        case 180:
        case SQLT_TIMESTAMP: return "TIMESTAMP";
        case 181:
        case SQLT_TIMESTAMP_TZ: return "TIMESTAMP WITH TIME ZONE";
        case 231:
        case SQLT_TIMESTAMP_LTZ: return "TIMESTAMP WITH LOCAL TIME ZONE";
        case 182:
        case SQLT_INTERVAL_YM: return "INTERVAL YEAR TO MONTH";
        case 183:
        case SQLT_INTERVAL_DS: return "INTERVAL DAY TO SECOND";
        case SQLT_BOL: return "BOOLEAN";
        default: return "UNKNOWN(" + std::to_string(dataType) + ")";
    }
}

std::string decodeNumber(const unsigned char* bytes, size_t length) {
    // One exponent byte plus at most twenty mantissa bytes; anything longer, or empty, is refused.
    if (length == 0 || length > 21) throw core::Error("oracle: malformed NUMBER of " + std::to_string(length) + " bytes");
    const unsigned char head = bytes[0];
    if (head == 0x80) return "0";
    const bool positive = (head & 0x80) != 0;
    // Base-100 exponent of the first digit pair.
    const int exponent = positive ? head - 193 : 62 - head;
    std::string pairs;  // the mantissa as decimal digits, two per base-100 digit
    for (size_t i = 1; i < length; ++i) {
        if (!positive && bytes[i] == 102) break;  // terminator of a negative number
        const int digit = positive ? bytes[i] - 1 : 101 - bytes[i];
        if (digit < 0 || digit > 99) throw core::Error("oracle: malformed NUMBER digit");
        pairs.push_back(static_cast<char>('0' + digit / 10));
        pairs.push_back(static_cast<char>('0' + digit % 10));
    }
    if (pairs.empty()) throw core::Error("oracle: malformed NUMBER without digits");

    // The decimal point sits after (exponent + 1) pairs.
    const long pointAt = 2L * (exponent + 1);
    std::string integer, fraction;
    // Example: 0.5 is stored as 192, 51, so pointAt is 0, fraction is "50" and trimming yields
    // "0.5".
    if (pointAt <= 0) {
        integer = "0";
        fraction = std::string(static_cast<size_t>(-pointAt), '0') + pairs;
    } else if (static_cast<size_t>(pointAt) >= pairs.size()) {
        integer = pairs + std::string(static_cast<size_t>(pointAt) - pairs.size(), '0');
    } else {
        integer = pairs.substr(0, static_cast<size_t>(pointAt));
        fraction = pairs.substr(static_cast<size_t>(pointAt));
    }
    // Leading zeros go, but at least one digit stays, so "00" becomes "0".
    integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size() - 1));
    // When the fraction is all zeros or empty, npos + 1 wraps to 0 and the whole string is erased.
    fraction.erase(fraction.find_last_not_of('0') + 1);
    std::string out = positive ? "" : "-";
    out += integer;
    if (!fraction.empty()) out += "." + fraction;
    return out;
}

xsql::Timestamp decodeDate(const unsigned char* b) {
    // Expects seven bytes: century and year, each offset by 100, then month and day as they are.
    const int year = (b[0] - 100) * 100 + (b[1] - 100);
    const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(b[2]), std::chrono::day(b[3])};
    // Hour, minute and second bytes are each offset by 1. The value carries no zone, so it is
    // built as local time.
    return xsql::Timestamp::fromLocal(ymd, std::chrono::seconds((b[4] - 1) * 3600 + (b[5] - 1) * 60 + (b[6] - 1)));
}

}  // namespace lumo::init::db::oracle
