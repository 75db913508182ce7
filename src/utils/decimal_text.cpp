/*
 * Reads a signed decimal with an optional point and exponent into DecimalParts, whose fields are
 * views into the input. PlainDecimalText then writes it with the point moved by the exponent and
 * every digit kept. Texts that are already plain, or that cannot be parsed, come back unchanged.
 * IsJsonNumber checks the stricter JSON grammar separately.
 */
#include "utils/decimal_text.hpp"

#include <cstdint>

namespace lumo::utils {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Advances i past a run of digits and returns that run, which may be empty.
std::string_view takeDigits(std::string_view text, std::size_t& i) {
    const std::size_t from = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    return text.substr(from, i - from);
}

// Beyond this the plain form would be absurdly long; such a text is left as it is.
constexpr std::int64_t kMaxExponent = 4096;

struct DecimalParts {
    bool negative = false;
    bool positiveSign = false;
    std::string_view integer;
    bool point = false;
    std::string_view fraction;
    bool hasExponent = false;
    std::int64_t exponent = 0;
};

// Called with i on the 'e'. Checking the cap inside the loop keeps a long digit run from
// overflowing. "1e5000" fails to parse, so PlainDecimalText returns it unchanged.
bool parseExponent(std::string_view text, std::size_t& i, DecimalParts& d) {
    d.hasExponent = true;
    ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::string_view digits = takeDigits(text, i);
    if (digits.empty()) return false;
    for (char c : digits) {
        d.exponent = d.exponent * 10 + (c - '0');
        if (d.exponent > kMaxExponent) return false;
    }
    if (negative) d.exponent = -d.exponent;
    return true;
}

bool parseDecimal(std::string_view text, DecimalParts& d) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        d.negative = text[i] == '-';
        d.positiveSign = text[i] == '+';
        ++i;
    }
    d.integer = takeDigits(text, i);
    if (i < text.size() && text[i] == '.') {
        d.point = true;
        ++i;
        d.fraction = takeDigits(text, i);
    }
    // At least one digit is needed on either side of the point: ".5" and "5." are accepted, "."
    // and "+" are not.
    if (d.integer.empty() && d.fraction.empty()) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E') && !parseExponent(text, i, d)) return false;
    // Trailing text such as "1.5x" makes the whole text unparseable.
    return i == text.size();
}

// point is where the decimal point falls in the joined digits. For "1.5E+3" the digits are "15"
// and point = 1 + 3 = 4, so the integer is "1500". For "1e-2" point = -1, so the result is "0." +
// "0" + "1" = "0.01". For "12.5e-1" point = 1, giving "1.25".
std::string plainForm(const DecimalParts& d) {
    const std::string digits = std::string(d.integer) + std::string(d.fraction);
    const std::int64_t point = static_cast<std::int64_t>(d.integer.size()) + d.exponent;
    std::string integer;
    std::string fraction;
    if (point <= 0) {
        integer = "0";
        fraction = std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= static_cast<std::int64_t>(digits.size())) {
        integer = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        integer = digits.substr(0, static_cast<std::size_t>(point));
        fraction = digits.substr(static_cast<std::size_t>(point));
    }
    // Leading zeros of the integer part are dropped ("0012" → "12"); trailing zeros of the
    // fraction are kept.
    const std::size_t firstSignificant = integer.find_first_not_of('0');
    integer = firstSignificant == std::string::npos ? "0" : integer.substr(firstSignificant);
    std::string out = d.negative ? "-" : "";
    out += integer;
    if (!fraction.empty()) out += "." + fraction;
    return out;
}

}  // namespace

std::string PlainDecimalText(std::string_view text) {
    DecimalParts d;
    if (!parseDecimal(text, d)) return std::string(text);
    // Already plain means no exponent, no '+', a digit before the point and no bare trailing
    // point. So "+5" becomes "5" and "5." becomes "5".
    const bool plain = !d.hasExponent && !d.positiveSign && !d.integer.empty() && (!d.point || !d.fraction.empty());
    if (plain) return std::string(text);
    return plainForm(d);
}

bool IsJsonNumber(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') ++i;
    const std::string_view integer = takeDigits(text, i);
    // A leading zero is only allowed alone: "0.5" passes, "01" fails. A bare "-" and a leading '+'
    // also fail.
    if (integer.empty() || (integer.size() > 1 && integer[0] == '0')) return false;
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (takeDigits(text, i).empty()) return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (takeDigits(text, i).empty()) return false;
    }
    return i == text.size();
}

}  // namespace lumo::utils
