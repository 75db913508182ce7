/*
 * Implements percent-encoding with one escape routine whose Mode decides which reserved characters
 * stay literal, plus the reverse decoder and a query parser built on it. parseQueryValues splits a
 * raw query at '&', decodes names and values with '+' read as blank, and gathers every value under
 * its name in a sorted map.
 */
#include "core/url.hpp"

#include <algorithm>

namespace lumo::core::url {

namespace {

enum class Mode { QueryComponent, PathSegment, Path, UserInfo };

constexpr char kHexUpper[] = "0123456789ABCDEF";

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

// Unreserved characters are never escaped; the ten reserved characters below are kept or escaped
// per mode, and every other byte, including blank and bytes from 0x80 up, is escaped. In Path
// mode, for example, '/' and '=' stay but '?' becomes %3F.
bool shouldEscape(unsigned char c, Mode mode) {
    if (isUnreserved(c)) return false;
    switch (c) {
        case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
            switch (mode) {
                case Mode::Path: return c == '?';
                case Mode::PathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
                case Mode::UserInfo: return c == '@' || c == '/' || c == '?' || c == ':';
                case Mode::QueryComponent: return true;
            }
    }
    return true;
}

std::string escape(std::string_view s, Mode mode) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        // Only query components turn a blank into '+'; the other modes write it as %20.
        if (c == ' ' && mode == Mode::QueryComponent) {
            out.push_back('+');
        } else if (shouldEscape(c, mode)) {
            out.push_back('%');
            // Each escaped byte becomes '%' and two upper-case hex digits, so 0xE9 becomes %E9.
            out.push_back(kHexUpper[c >> 4]);
            out.push_back(kHexUpper[c & 0xF]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string queryEscape(std::string_view s) { return escape(s, Mode::QueryComponent); }
std::string pathSegmentEscape(std::string_view s) { return escape(s, Mode::PathSegment); }
std::string escapePath(std::string_view s) { return escape(s, Mode::Path); }
std::string escapeUserInfo(std::string_view s) { return escape(s, Mode::UserInfo); }

std::string encodeQuery(std::vector<std::pair<std::string, std::string>> pairs) {
    // Sorting compares keys only and is stable, so pairs (b,1),(a,2),(a,1) encode as a=2&a=1&b=1.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [k, v] : pairs) {
        if (!out.empty()) out.push_back('&');
        out += queryEscape(k) + "=" + queryEscape(v);
    }
    return out;
}

bool unescape(std::string_view s, bool plusAsSpace, std::string& out) {
    out.clear();
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            // A '%' needs two hex digits after it; a trailing "%" or "%4", or non-hex digits as in
            // "%zz", make the call return false with out partly filled.
            int hi = i + 1 < s.size() ? hexValue(s[i + 1]) : -1;
            int lo = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
            if (hi < 0 || lo < 0) return false;
            // The decoded byte may be any value, including 0x00 or a byte that is not valid UTF-8.
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else if (c == '+' && plusAsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return true;
}

QueryValues parseQueryValues(std::string_view rawQuery) {
    QueryValues values;
    while (!rawQuery.empty()) {
        auto amp = rawQuery.find('&');
        std::string_view piece = rawQuery.substr(0, amp);
        rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
        // Empty pieces, as in "a=1&&b=2", and any piece containing ';' are dropped without an
        // error.
        if (piece.empty() || piece.find(';') != std::string_view::npos) continue;
        auto eq = piece.find('=');
        std::string key, value;
        // Only the first '=' splits, so "a=b=c" gives name a with value b=c; a piece whose name or
        // value fails to decode is skipped as a whole.
        if (!unescape(piece.substr(0, eq), true, key)) continue;
        if (eq != std::string_view::npos && !unescape(piece.substr(eq + 1), true, value)) continue;
        // Repeated names append, so "x=1&x=2" gives x with values 1 and 2.
        values[std::move(key)].push_back(std::move(value));
    }
    return values;
}

const std::string* firstValue(const QueryValues& values, const std::string& name) {
    auto it = values.find(name);
    // A name with an empty list is treated as absent; the pointer refers into values and stays
    // valid only while that map is unchanged.
    if (it == values.end() || it->second.empty()) return nullptr;
    return &it->second.front();
}

}  // namespace lumo::core::url
