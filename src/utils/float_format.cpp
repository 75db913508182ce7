/*
 * Formats doubles and floats with std::to_chars, which without a precision gives the shortest
 * round-trip text. Non-finite values get fixed names. FormatShortest picks scientific or fixed
 * form from the exponent of the shortest scientific text. FormatJsonFloat32 picks by magnitude and
 * removes exponent padding.
 */
#include "utils/float_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace lumo::utils {

namespace {

std::string nonFinite(double v) {
    if (std::isnan(v)) return "NaN";
    return v > 0 ? "+Inf" : "-Inf";
}

template <class F>
std::string toChars(F v, std::chars_format format) {
    char buf[64];
    // Every caller asks for fixed form only within ranges that fit in 64 bytes: below 1e6 in
    // FormatShortest and below 1e21 in FormatJsonFloat32.
    auto r = std::to_chars(buf, buf + sizeof buf, v, format);
    return std::string(buf, r.ptr);
}

// "1e-07" → "1e-7": JSON numbers carry no padded exponent.
std::string trimExponentZero(std::string s) {
    auto e = s.find('e');
    // Only negative exponents are trimmed; "1e+21" stays as is.
    if (e != std::string::npos && e + 2 < s.size() && s[e + 1] == '-' && s[e + 2] == '0') s.erase(e + 2, 1);
    return s;
}

}  // namespace

std::string FormatFixed2(double v) {
    if (!std::isfinite(v)) return nonFinite(v);
    char buf[400];  // the largest double has 309 integer digits
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    return std::string(buf, r.ptr);
}

std::string FormatShortest(double v, bool single) {
    if (!std::isfinite(v)) return nonFinite(v);
    std::string sci = single ? toChars(static_cast<float>(v), std::chars_format::scientific)
                             : toChars(v, std::chars_format::scientific);
    // The exponent is read after the 'e': 1234567.0 gives "1.234567e+06", exponent 6, so the
    // scientific text is returned. 0.0001 gives exponent -4, so the fixed text "0.0001" is
    // returned.
    const int exponent = std::atoi(sci.c_str() + sci.find('e') + 1);
    if (exponent < -4 || exponent >= 6) return sci;
    return single ? toChars(static_cast<float>(v), std::chars_format::fixed) : toChars(v, std::chars_format::fixed);
}

std::string FormatJsonFloat32(float v) {
    const float a = std::fabs(v);
    // Zero never takes the exponent branch and comes out in fixed form as "0".
    if (a != 0 && (a < 1e-6f || a >= 1e21f)) return trimExponentZero(toChars(v, std::chars_format::scientific));
    return toChars(v, std::chars_format::fixed);
}

}  // namespace lumo::utils
