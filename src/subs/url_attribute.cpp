/*
 * Helps recognise HTML attributes that carry a URL, and the text a browser would read from their
 * values. urlAttributeStart walks back over the text before a value to see whether that value
 * belongs to href, src, action, formaction or xlink:href. It also reports which quote, if any,
 * opened the value. decodeAttributeText resolves numeric character references and three named ones
 * into the characters they denote.
 */
#include "subs/url_attribute.hpp"

#include <array>
#include <cstdint>

namespace lumo::subs {

namespace {

bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

// Compares the end of `text` to an already lower-case name, ignoring ASCII case, so "HREF" matches
// "href".
bool endsWithName(std::string_view text, std::string_view lowerName) {
    if (text.size() < lowerName.size()) return false;
    const std::string_view tail = text.substr(text.size() - lowerName.size());
    for (size_t i = 0; i < tail.size(); ++i) {
        if (lowerAscii(tail[i]) != lowerName[i]) return false;
    }
    return true;
}

// Names are matched by suffix, so "formaction" also ends with "action". The separator check in
// urlAttributeStart rejects that match because 'm' stands before it, and "formaction" then matches
// on its own.
constexpr std::array<std::string_view, 5> kUrlAttributes = {"href", "src", "action", "formaction", "xlink:href"};

// Writes a code point as 1 to 4 UTF-8 bytes; 0xFFFD, for example, becomes EF BF BD.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// A numeric character reference at `text` ("&#58;", "&#x3a", the ';' optional as
// browsers allow): its code point and length.
std::optional<std::pair<uint32_t, size_t>> numericReference(std::string_view text) {
    if (text.size() < 3 || text[0] != '&' || text[1] != '#') return std::nullopt;
    size_t i = 2;
    // The 'x' must come right after "&#". "&#x" with no hex digit gives nothing, and the '&' is
    // then copied as it is.
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const size_t digitsBegin = i;
    uint32_t cp = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && lowerAscii(c) >= 'a' && lowerAscii(c) <= 'f') digit = lowerAscii(c) - 'a' + 10;
        if (digit < 0) break;
        // Once the value passes 0x10FFFF it stops growing, so a long run of digits cannot wrap
        // around. All the digits are still consumed.
        cp = cp > 0x10FFFF ? cp : cp * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    }
    if (i == digitsBegin) return std::nullopt;
    // The ';' is optional, so "&#58abc" reads as code point 58 followed by "abc".
    if (i < text.size() && text[i] == ';') ++i;
    // Zero, values above 0x10FFFF and surrogates all become U+FFFD; "&#0;" and "&#xD800;" are
    // examples.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    return std::pair{cp, i};
}

}  // namespace

std::optional<char> urlAttributeStart(std::string_view before) {
    size_t end = before.size();
    while (end > 0 && isHtmlSpace(before[end - 1])) --end;
    char quote = '\0';
    if (end > 0 && (before[end - 1] == '"' || before[end - 1] == '\'')) {
        quote = before[end - 1];
        --end;
    }
    while (end > 0 && isHtmlSpace(before[end - 1])) --end;
    // Without a '=' the value belongs to no attribute, so nothing is returned.
    if (end == 0 || before[end - 1] != '=') return std::nullopt;
    --end;
    while (end > 0 && isHtmlSpace(before[end - 1])) --end;
    const std::string_view upToName = before.substr(0, end);
    for (std::string_view name : kUrlAttributes) {
        if (!endsWithName(upToName, name)) continue;
        // The name must be a whole attribute name: what stands before it separates
        // attributes (a blank, a quote that ended the previous value, a '/').
        if (upToName.size() == name.size()) return quote;
        const char sep = upToName[upToName.size() - name.size() - 1];
        if (isHtmlSpace(sep) || sep == '"' || sep == '\'' || sep == '/') return quote;
    }
    return std::nullopt;
}

std::string decodeAttributeText(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"&colon;", ':'}, {"&Tab;", '\t'}, {"&NewLine;", '\n'}};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '&') {
            out.push_back(text[i++]);
            continue;
        }
        // Numeric references are tried first. An '&' that starts none of the known forms is copied
        // as is, so "&amp;" stays "&amp;".
        if (auto ref = numericReference(text.substr(i))) {
            appendUtf8(out, ref->first);
            i += ref->second;
            continue;
        }
        bool named = false;
        for (auto [name, c] : kNamed) {
            // Named references match case-sensitively and only with their ';'.
            if (text.substr(i, name.size()) == name) {
                out.push_back(c);
                i += name.size();
                named = true;
                break;
            }
        }
        if (!named) out.push_back(text[i++]);
    }
    return out;
}

}  // namespace lumo::subs
