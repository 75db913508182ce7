/*
 * Builds the text forms of a timestamp from its local calendar date and local second of day, so
 * both forms show the wall clock at the value's own offset; small appenders write padded numbers,
 * the fraction and the zone into one growing string.
 */
#include "utils/time_format.hpp"

#include <cstdint>
#include <cstdlib>

namespace lumo::utils {

namespace {

// Pads with zeros to at least `width` digits and never truncates: 7 with width 2 gives "07", 12345
// with width 4 stays "12345"; a negative value gets its sign before the zeros, so -45 with width 4
// gives "-0045".
void appendPadded(std::string& out, std::int64_t value, int width) {
    if (value < 0) {
        out.push_back('-');
        value = -value;
    }
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    out += digits;
}

void appendYear(std::string& out, const std::chrono::year_month_day& date) {
    appendPadded(out, static_cast<int>(date.year()), 4);
}

void appendFraction(std::string& out, std::uint32_t nanos) {
    if (nanos == 0) return;
    std::string digits = std::to_string(nanos);
    // Left-pads to nine digits so each digit keeps its place value, then drops trailing zeros:
    // 500000000 gives ".5" and 1500 gives ".0000015".
    digits.insert(0, 9 - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    out.push_back('.');
    out += digits;
}

void appendZone(std::string& out, std::int32_t offsetSeconds) {
    if (offsetSeconds == 0) {
        out.push_back('Z');
        return;
    }
    out.push_back(offsetSeconds < 0 ? '-' : '+');
    // Seconds below a whole minute are dropped: 19800 gives "+05:30" and -3600 gives "-01:00".
    const std::int32_t minutes = std::abs(offsetSeconds) / 60;
    appendPadded(out, minutes / 60, 2);
    out.push_back(':');
    appendPadded(out, minutes % 60, 2);
}

}  // namespace

std::string FormatDate(const xsql::Timestamp& ts) {
    const auto date = ts.localDate();
    std::string out;
    out.reserve(10);
    appendPadded(out, static_cast<unsigned>(date.day()), 2);
    out.push_back('.');
    appendPadded(out, static_cast<unsigned>(date.month()), 2);
    out.push_back('.');
    appendYear(out, date);
    return out;
}

std::string FormatRFC3339Nano(const xsql::Timestamp& ts) {
    const auto date = ts.localDate();
    const std::int64_t second = ts.localSecondOfDay();
    std::string out;
    out.reserve(35);
    appendYear(out, date);
    out.push_back('-');
    appendPadded(out, static_cast<unsigned>(date.month()), 2);
    out.push_back('-');
    appendPadded(out, static_cast<unsigned>(date.day()), 2);
    out.push_back('T');
    appendPadded(out, second / 3600, 2);
    out.push_back(':');
    appendPadded(out, second / 60 % 60, 2);
    out.push_back(':');
    appendPadded(out, second % 60, 2);
    appendFraction(out, ts.nanos);
    appendZone(out, ts.offsetSeconds);
    return out;
}

}  // namespace lumo::utils
