/*
 * Escapes a value for the place it is inserted into: HTML text, the inside of a JavaScript string,
 * the inside of a CSS string, or a query component, with escapeValue choosing by mode. Each
 * escaper walks the bytes once, copying the ones it keeps and writing escapes with lower-case hex
 * digits. Bytes of 0x80 and above pass through unchanged, except the UTF-8 forms of U+2028 and
 * U+2029 in JavaScript.
 */
#include "subs/escape.hpp"

#include "core/url.hpp"

namespace lumo::subs {

namespace {

constexpr char kHexLower[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHexLower[(code >> shift) & 0xF]);
}

bool jsNeedsEscape(unsigned char c) {
    switch (c) {
        case '\\': case '"': case '\'': case '`': case '$': case '<': case '>': case '&':
            return true;
        default:
            // Control bytes below 0x20 and DEL (0x7F) are escaped too.
            return c < 0x20 || c == 0x7F;
    }
}

bool cssKeeps(unsigned char c) {
    // Bytes of 0x80 and above are kept, so that multi-byte UTF-8 characters stay whole.
    if (c >= 0x80) return true;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case ' ': case '-': case '_': case '.': case ',': case '#': case '%': case '!': case '+': case '=':
        case '?': case '@': case ':': case '/':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string escapeHtml(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    // The loop works byte by byte. UTF-8 passes through untouched because none of its bytes are in
    // the ASCII range these cases match.
    for (char c : value) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '\'': out += "&#39;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&#34;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string escapeJsString(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        // U+2028 and U+2029 (E2 80 A8/A9) end a line inside older script parsers.
        if (c == 0xE2 && i + 2 < value.size() && static_cast<unsigned char>(value[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(value[i + 2]) == 0xA8 || static_cast<unsigned char>(value[i + 2]) == 0xA9)) {
            appendUnicodeEscape(out, static_cast<unsigned char>(value[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
            // Skips the two continuation bytes already covered by the escape.
            i += 2;
        } else if (jsNeedsEscape(c)) {
            appendUnicodeEscape(out, c);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string escapeCssString(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (cssKeeps(c)) {
            out.push_back(ch);
            continue;
        }
        out.push_back('\\');
        // Writes one or two hex digits: '"' (0x22) becomes "\22 " and a tab (0x09) becomes "\9 ".
        if (c >= 0x10) out.push_back(kHexLower[c >> 4]);
        out.push_back(kHexLower[c & 0xF]);
        // The blank ends the escape, so a hexadecimal digit after it stays a character.
        out.push_back(' ');
    }
    return out;
}

std::string escapeValue(Mode mode, std::string_view value) {
    switch (mode) {
        case Mode::HTML:
        case Mode::HTML_ATTR: return escapeHtml(value);
        case Mode::HREF: return core::url::queryEscape(value);
        case Mode::JS: return escapeJsString(value);
        case Mode::CSS: return escapeCssString(value);
        // RAW, like any value not listed here, falls through and returns the value unchanged.
        case Mode::RAW: break;
    }
    return std::string(value);
}

}  // namespace lumo::subs
