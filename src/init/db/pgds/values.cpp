/*
 * Converts between PostgreSQL text-format values and xsql::Value in both directions. valueFromText
 * picks a conversion by column type oid. Numbers must parse completely with from_chars, bytea is
 * decoded from hex, and uuids are read as hex pairs. Dates and timestamps are read with a small
 * Reader cursor. json, interval, numeric and built-in arrays are wrapped as typed text. Anything
 * unrecognised or unreadable stays as the server's string. paramText goes the other way, rendering
 * each value kind as the text sent as a statement parameter. A null value gives no text, and the
 * unsupported kind throws.
 */
#include "init/db/pgds/values.hpp"

#include <charconv>
#include <cstdint>

#include "core/error.hpp"
#include "init/db/pgds/types.hpp"
#include "utils/time_format.hpp"
#include "utils/uuid.hpp"
#include "utils/value_json.hpp"

namespace lumo::init::db::pgds {

namespace {

// The whole text must be consumed: "12x", "" and out-of-range numbers all give nullopt.
template <class T>
std::optional<T> parseNumber(std::string_view text) {
    T v{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// Gives -1 for any character that is not a hex digit, which callers treat as a parse failure.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// bytea in the hex output format ("\x0aff"); the older escape format stays as sent.
xsql::Bytes decodeBytea(std::string_view text) {
    // "\x0aff" has even length 6 and decodes to two bytes (0x0a, 0xff). Text with odd length, or
    // any non-hex pair, is returned unchanged.
    if (text.size() < 2 || text[0] != '\\' || text[1] != 'x' || text.size() % 2 != 0) {
        return xsql::Bytes{std::string(text)};
    }
    std::string out;
    out.reserve((text.size() - 2) / 2);
    for (size_t i = 2; i < text.size(); i += 2) {
        int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return xsql::Bytes{std::string(text)};
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return xsql::Bytes{std::move(out)};
}

// Hyphens are skipped wherever they appear, so both dashed and plain 32-digit forms parse. A
// hyphen inside a pair fails, because the pair reads it as a hex digit.
std::optional<xsql::Uuid> parseUuid(std::string_view text) {
    xsql::Uuid u;
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '-') continue;
        // An odd number of digits, or more than 32, is rejected here.
        if (i + 1 >= text.size() || n >= 16) return std::nullopt;
        int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        u.bytes[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
        ++i;
    }
    if (n != 16) return std::nullopt;
    return u;
}

// A cursor over an ISO date/time text.
struct Reader {
    std::string_view s;
    size_t pos = 0;

    bool done() const { return pos >= s.size(); }
    bool take(char c) {
        if (pos < s.size() && s[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    // Exactly `count` digits, or at least `count` when `orMore`.
    std::optional<int64_t> digits(size_t count, bool orMore = false) {
        size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && (orMore || pos - start < count)) ++pos;
        // More than 18 digits is refused so the number always fits in int64. With orMore, a year
        // such as "12345" is accepted.
        if (pos - start < count || pos - start > 18) return std::nullopt;
        return parseNumber<int64_t>(s.substr(start, pos - start));
    }
};

// year_month_day::ok checks the day against the month's length and leap years, so 2023-02-29 is
// refused.
bool validDate(int64_t year, int64_t month, int64_t day) {
    if (month < 1 || month > 12 || day < 1) return false;
    auto ymd = std::chrono::year_month_day(std::chrono::year(static_cast<int>(year)),
                                           std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day)));
    return ymd.ok();
}

// Without a precision argument, to_chars writes the shortest text that reads back to the same
// double, e.g. "0.1".
std::string decimalText(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Each byte becomes two lowercase hex digits, high nibble first: byte 0x0a gives "0a". The "\x"
// prefix marks PostgreSQL's hex bytea input.
std::string hexBytea(const std::string& data) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\\x";
    out.reserve(2 + data.size() * 2);
    for (unsigned char c : data) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

}  // namespace

std::optional<xsql::Timestamp> parseIsoTimestamp(std::string_view text) {
    constexpr std::string_view kBC = " BC";
    // The text must be longer than " BC" itself, so a bare " BC" is not treated as the suffix.
    const bool bc = text.size() > kBC.size() && text.substr(text.size() - kBC.size()) == kBC;
    if (bc) text.remove_suffix(kBC.size());
    Reader r{text};
    auto year = r.digits(4, true);
    if (!year || !r.take('-')) return std::nullopt;
    auto month = r.digits(2);
    if (!month || !r.take('-')) return std::nullopt;
    auto day = r.digits(2);
    if (!day) return std::nullopt;

    int64_t secondOfDay = 0;
    uint32_t nanos = 0;
    int32_t offset = 0;
    // The time part is optional: a date alone gives second 0, no fraction and offset 0.
    if (r.take(' ') || r.take('T')) {
        auto h = r.digits(2);
        if (!h || !r.take(':')) return std::nullopt;
        auto m = r.digits(2);
        if (!m || !r.take(':')) return std::nullopt;
        auto s = r.digits(2);
        // Hour 24 and second 60 are let through the range check, so the text forms 24:00:00 and a
        // leap second are accepted.
        if (!s || *h > 24 || *m > 59 || *s > 60) return std::nullopt;
        secondOfDay = *h * 3600 + *m * 60 + *s;
        if (r.take('.')) {
            size_t start = r.pos;
            while (!r.done() && r.s[r.pos] >= '0' && r.s[r.pos] <= '9') ++r.pos;
            std::string_view frac = text.substr(start, r.pos - start);
            if (frac.empty()) return std::nullopt;
            // The fraction is padded or cut to 9 digits: ".5" gives 500000000 nanoseconds, and
            // digits after the ninth are dropped.
            for (size_t i = 0; i < 9; ++i) nanos = nanos * 10 + (i < frac.size() ? frac[i] - '0' : 0);
        }
        // Minutes and seconds of the offset are optional, and the sign applies to all of them. For
        // example, "-05:30" gives -19800 seconds.
        if (!r.done() && (text[r.pos] == '+' || text[r.pos] == '-')) {
            const int sign = text[r.pos] == '-' ? -1 : 1;
            ++r.pos;
            auto oh = r.digits(2);
            if (!oh) return std::nullopt;
            int64_t off = *oh * 3600;
            if (r.take(':')) {
                auto om = r.digits(2);
                if (!om) return std::nullopt;
                off += *om * 60;
                if (r.take(':')) {
                    auto os = r.digits(2);
                    if (!os) return std::nullopt;
                    off += *os;
                }
            }
            offset = static_cast<int32_t>(sign * off);
        }
    }
    // Example: 44 BC becomes year -43.
    if (bc) *year = 1 - *year;  // 1 BC is year 0 of the proleptic calendar
    // Any leftover text, such as a zone name after the offset, rejects the whole value, which then
    // stays a plain string.
    if (!r.done() || !validDate(*year, *month, *day)) return std::nullopt;
    auto date = std::chrono::year_month_day(std::chrono::year(static_cast<int>(*year)),
                                            std::chrono::month(static_cast<unsigned>(*month)),
                                            std::chrono::day(static_cast<unsigned>(*day)));
    return xsql::Timestamp::fromLocal(date, std::chrono::seconds(secondOfDay), nanos, offset);
}

xsql::Value valueFromText(unsigned typeOid, std::string_view text) {
    switch (typeOid) {
        // Only "t" reads as true; any other text gives false.
        case oid::kBool: return xsql::Value(text == "t");
        case oid::kInt2:
        case oid::kInt4:
        case oid::kInt8:
            if (auto v = parseNumber<int64_t>(text)) return xsql::Value(*v);
            break;
        case oid::kOid:
            if (auto v = parseNumber<uint64_t>(text)) return xsql::Value(*v);
            break;
        case oid::kFloat4:
            if (auto v = parseNumber<float>(text)) return xsql::Value(*v);
            break;
        case oid::kFloat8:
            if (auto v = parseNumber<double>(text)) return xsql::Value(*v);
            break;
        // Numeric stays as its decimal text, so no digits are lost to a binary type.
        case oid::kNumeric: return xsql::Value(xsql::Decimal{std::string(text)});
        case oid::kBytea: return xsql::Value(decodeBytea(text));
        case oid::kDate:
        case oid::kTimestamp:
        case oid::kTimestamptz:
            if (auto ts = parseIsoTimestamp(text)) return xsql::Value(*ts);
            break;
        case oid::kUuid:
            if (auto u = parseUuid(text)) return xsql::Value(*u);
            break;
        case oid::kJson:
        case oid::kJsonb: return xsql::Value(xsql::JsonText{std::string(text)});
        case oid::kInterval: return xsql::Value(xsql::Interval{std::string(text)});
        default:
            // Only built-in array oids are recognised, so arrays of other types fall through to
            // plain text.
            if (isArrayType(typeOid)) return xsql::Value(xsql::ArrayText{std::string(text)});
            break;
    }
    // Every other type, and a text the rules above cannot read ("infinity", "NaN" of a
    // float in an unusual spelling), keeps the server's own text.
    return xsql::Value(std::string(text));
}

// Every kind except unsupported returns from its case, so only unsupported reaches the throw
// below.
std::optional<std::string> paramText(const xsql::Value& v) {
    using xsql::ValueKind;
    switch (v.kind()) {
        case ValueKind::null: return std::nullopt;
        case ValueKind::text: return *v.get<std::string>();
        case ValueKind::bytes: return hexBytea(v.get<xsql::Bytes>()->data);
        case ValueKind::int64: return std::to_string(*v.get<std::int64_t>());
        case ValueKind::uint64: return std::to_string(*v.get<std::uint64_t>());
        case ValueKind::float32: return decimalText(*v.get<float>());
        case ValueKind::float64: return decimalText(*v.get<double>());
        case ValueKind::decimal: return v.get<xsql::Decimal>()->text;
        // Boolean parameters are sent as the words "true" and "false".
        case ValueKind::boolean: return *v.get<bool>() ? "true" : "false";
        case ValueKind::timestamp: return utils::FormatRFC3339Nano(*v.get<xsql::Timestamp>());
        case ValueKind::map: {
            std::string out;
            utils::AppendMapJson(out, *v.map());
            return out;
        }
        case ValueKind::json: return v.get<xsql::JsonText>()->text;
        case ValueKind::uuid: return utils::EncodeUUID(v.get<xsql::Uuid>()->bytes);
        case ValueKind::interval: return v.get<xsql::Interval>()->text;
        case ValueKind::array: return v.get<xsql::ArrayText>()->text;
        case ValueKind::unsupported: break;
    }
    throw core::Error("cannot bind a value of type " + v.get<xsql::Unsupported>()->typeName);
}

}  // namespace lumo::init::db::pgds
