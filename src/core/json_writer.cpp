/*
 * Builds compact JSON text in one string. appendJsonString and formatJsonNumber turn single
 * strings and doubles into JSON, and JsonWriter calls them while a stack of per-container flags
 * decides where commas go. Every value method runs beforeValue first, which either consumes the
 * flag set by key or writes a comma unless the innermost open container is still empty. Callers
 * must pair each begin with its end and follow each key with exactly one value, since endObject
 * and endArray only pop the stack.
 */
#include "core/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace lumo::core {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence that starts at s[i], or 0 when it is invalid.
size_t utf8SequenceLength(std::string_view s, size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    // cont(k) is true only when byte i+k exists and has the 10xxxxxx form, so a sequence cut off
    // by the end of s counts as invalid.
    auto cont = [&](size_t k) {
        return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    };
    if (b < 0x80) return 1;
    // C0 and C1 are never accepted because they could only start overlong two-byte forms; a stray
    // continuation byte (80 to BF) and F5 to FF also reach the final return 0.
    if (b >= 0xC2 && b <= 0xDF) return cont(1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        auto b1 = static_cast<unsigned char>(s[i + 1]);
        if (b == 0xE0 && b1 < 0xA0) return 0;  // overlong
        if (b == 0xED && b1 > 0x9F) return 0;  // surrogate
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        auto b1 = static_cast<unsigned char>(s[i + 1]);
        // F0 needs a second byte of at least 90 to avoid overlong forms, and F4 allows at most 8F
        // so the code point stays at or below U+10FFFF.
        if (b == 0xF0 && b1 < 0x90) return 0;
        if (b == 0xF4 && b1 > 0x8F) return 0;
        return 4;
    }
    return 0;
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
    out.push_back('"');
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            size_t n = utf8SequenceLength(s, i);
            if (n == 0) {
                out += "\\ufffd";
                ++i;
                continue;
            }
            // U+2028 and U+2029 break JavaScript string literals.
            if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
                // U+2028 is E2 80 A8 and U+2029 is E2 80 A9; the 0xFE mask above matches both
                // third bytes, and this test picks the escape.
                out += (s[i + 2] == '\xA8') ? "\\u2028" : "\\u2029";
            } else {
                // Other valid multi-byte sequences are copied as raw UTF-8.
                out.append(s.substr(i, n));
            }
            i += n;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '<':
            case '>':
            case '&':
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

std::string formatJsonNumber(double v) {
    // NaN and infinities have no JSON form, so they throw instead of producing text.
    if (!std::isfinite(v)) throw std::invalid_argument("json: unsupported value: " + std::to_string(v));
    char buf[64];
    double a = std::fabs(v);
    std::to_chars_result r;
    // Without a precision argument std::to_chars writes the shortest digits that read back to the
    // same double. Exponent form is used only for nonzero magnitudes below 1e-6 or at least 1e21,
    // so 0.000001 stays fixed and zero always takes the fixed branch.
    if (a != 0 && (a < 1e-6 || a >= 1e21)) {
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        std::string s(buf, r.ptr);
        // Reference form: "1e-07" → "1e-7", "1e+21" stays.
        auto e = s.find('e');
        // std::to_chars writes at least two exponent digits; only a negative exponent's single
        // leading zero is dropped, so 2.5e-10 is unchanged.
        if (e != std::string::npos && e + 3 < s.size() + 1 && s[e + 1] == '-' && s[e + 2] == '0') s.erase(e + 2, 1);
        return s;
    }
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

void JsonWriter::beforeValue() {
    // The key already handled the comma, so the value right after a key writes none and leaves the
    // container flag alone.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    // With no open container no comma is written. Otherwise the innermost flag is true only before
    // that container's first element.
    if (!first_.empty()) {
        if (!first_.back()) out_.push_back(',');
        first_.back() = false;
    }
}

JsonWriter& JsonWriter::beginObject() {
    beforeValue();
    out_.push_back('{');
    // The flag is pushed after beforeValue, so the comma before this container is decided by the
    // enclosing one.
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    out_.push_back('}');
    first_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    beforeValue();
    out_.push_back('[');
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    out_.push_back(']');
    first_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view k) {
    beforeValue();
    // The key counts as the container's element for comma purposes; afterKey_ then keeps its value
    // from adding another comma.
    appendJsonString(out_, k);
    out_.push_back(':');
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view s) {
    beforeValue();
    appendJsonString(out_, s);
    return *this;
}

JsonWriter& JsonWriter::value(bool b) {
    beforeValue();
    out_ += b ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::signedValue(long long v) {
    beforeValue();
    out_ += std::to_string(v);
    return *this;
}

JsonWriter& JsonWriter::unsignedValue(unsigned long long v) {
    beforeValue();
    out_ += std::to_string(v);
    return *this;
}

JsonWriter& JsonWriter::value(double v) {
    // Formatting runs before beforeValue so that, when it throws, no comma has been written and
    // the flags are unchanged.
    std::string s = formatJsonNumber(v);
    beforeValue();
    out_ += s;
    return *this;
}

JsonWriter& JsonWriter::null() {
    beforeValue();
    out_ += "null";
    return *this;
}

// The text is appended unchecked, so it must already be one complete JSON value for the output to
// stay valid.
JsonWriter& JsonWriter::raw(std::string_view json) {
    beforeValue();
    out_.append(json);
    return *this;
}

}  // namespace lumo::core
