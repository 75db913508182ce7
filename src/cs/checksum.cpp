/*
 * Signs text with HMAC-SHA256 through OpenSSL, compares signatures in constant time, and supplies
 * the hex and strict Base64 codecs the encoded form needs. EncodeWithChecksum signs the Base64
 * text rather than the raw bytes; DecodeWithChecksum splits at the last '/', verifies the
 * signature over the Base64 part and only then decodes it. Decoding failures throw core::Error
 * with the messages built here.
 */
#include "cs/checksum.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>

#include "core/error.hpp"

namespace lumo::cs {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Used in hex errors: a printable ASCII byte is shown as U+0067 'g', any other only by its code,
// such as U+00FF.
std::string describeByte(unsigned char c) {
    char buf[32];
    if (c >= 0x20 && c < 0x7f) std::snprintf(buf, sizeof buf, "U+%04X '%c'", c, c);
    else std::snprintf(buf, sizeof buf, "U+%04X", c);
    return buf;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The offset is the zero-based index of the offending input character.
[[noreturn]] void illegalBase64(size_t at) {
    throw core::Error("illegal base64 data at input byte " + std::to_string(at));
}

}  // namespace

Bytes Compute(std::string_view text, std::string_view key) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // len receives the digest size, 32 bytes for SHA-256, and the result is returned as raw bytes,
    // not hex.
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), out, &len);
    return Bytes(reinterpret_cast<const char*>(out), len);
}

bool Check(std::string_view text, std::string_view checksum, std::string_view key) {
    Bytes expected = Compute(text, key);
    // A length mismatch returns early; CRYPTO_memcmp then compares every byte without stopping at
    // the first difference, so timing does not depend on where they differ.
    if (checksum.size() != expected.size()) return false;
    return CRYPTO_memcmp(expected.data(), checksum.data(), expected.size()) == 0;
}

bool CheckHexEncoded(std::string_view text, std::string_view hexChecksum, std::string_view key) {
    // Invalid hex throws instead of returning false, so a malformed checksum is reported
    // differently from a wrong one.
    return Check(text, hexDecode(hexChecksum), key);
}

std::string EncodeWithChecksum(std::string_view text, std::string_view key) {
    std::string b64 = base64Encode(text);
    return b64 + "/" + hexEncode(Compute(b64, key));
}

std::string DecodeWithChecksum(std::string_view encoded, std::string_view key) {
    // Base64 text may itself contain '/', but the hex checksum cannot, so the last '/' is the
    // separator.
    auto slash = encoded.rfind('/');
    if (slash == std::string_view::npos) throw core::Error("encoded message not valid");
    std::string_view b64 = encoded.substr(0, slash);
    Bytes sum = hexDecode(encoded.substr(slash + 1));
    // The checksum is verified before decoding, so a tampered message fails with "checksum not
    // valid" even when its Base64 is also malformed.
    if (!Check(b64, sum, key)) throw core::Error("checksum not valid");
    return base64Decode(b64);
}

std::string hexEncode(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

Bytes hexDecode(std::string_view hex) {
    Bytes out;
    out.reserve(hex.size() / 2);
    size_t i = 0;
    // Pairs are read while two characters remain; in a pair the first bad digit is the one
    // reported.
    for (; i + 1 < hex.size(); i += 2) {
        int hi = hexValue(hex[i]);
        if (hi < 0) throw core::Error("encoding/hex: invalid byte: " + describeByte(static_cast<unsigned char>(hex[i])));
        int lo = hexValue(hex[i + 1]);
        if (lo < 0)
            throw core::Error("encoding/hex: invalid byte: " + describeByte(static_cast<unsigned char>(hex[i + 1])));
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    // For odd lengths an invalid last character is reported before the length: "abc" gives the
    // odd-length error, "abz" the invalid byte z.
    if (hex.size() % 2 == 1) {
        if (hexValue(hex[i]) < 0)
            throw core::Error("encoding/hex: invalid byte: " + describeByte(static_cast<unsigned char>(hex[i])));
        throw core::Error("encoding/hex: odd length hex string");
    }
    return out;
}

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    // Each full group of three bytes makes four characters; bytes 0x00 0x00 0x3F give indices 0,
    // 0, 0, 63.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    // One leftover byte gives two characters and "==", two give three and "=", so 5 bytes encode
    // as 8 characters and the length is always a multiple of four.
    size_t rest = bytes.size() - i;
    if (rest == 1) {
        unsigned v = at(i) << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

Bytes base64Decode(std::string_view text) {
    // Strict standard decoding: length a multiple of four, padding only at the end,
    // unused bits zero.
    Bytes out;
    // A length that is not a multiple of four is reported at the start of the incomplete last
    // group, so 10 characters fail at index 8; empty input yields empty output.
    if (text.size() % 4 != 0) illegalBase64(text.size() / 4 * 4);
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=') {
                bool last = i + 4 == text.size();
                // Padding is accepted only in the last group and only at positions 2 and 3, and a
                // '=' at position 2 must be followed by another, so a group ending in "=x" fails
                // at the '='.
                if (!last || k < 2 || (k == 2 && text[i + 3] != '=')) illegalBase64(i + k);
                v[k] = 0;
                ++pad;
            } else {
                if (pad > 0) illegalBase64(i + k);
                v[k] = base64Value(c);
                if (v[k] < 0) illegalBase64(i + k);
            }
        }
        unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        // Bits covered by padding must be zero: with two '=' the second character's low four bits,
        // with one '=' the third character's low two bits, so non-canonical encodings are
        // rejected.
        if (pad == 2 && (n & 0xFFFF) != 0) illegalBase64(i + 2);
        if (pad == 1 && (n & 0xFF) != 0) illegalBase64(i + 3);
        out.push_back(static_cast<char>((n >> 16) & 0xFF));
        // Two '=' give one byte, one gives two, none gives three.
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
    }
    return out;
}

}  // namespace lumo::cs
