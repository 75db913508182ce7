/*
 * Tests the keyed checksum helpers. Compute yields a SHA-256 HMAC that is shown in lower-case hex.
 * Check and CheckHexEncoded accept only a whole matching checksum. EncodeWithChecksum writes the
 * Base64 text, a slash and the hex checksum, and DecodeWithChecksum refuses any part that no
 * longer matches. The file also covers strict Base64 decoding and the link text that gets signed.
 */
#include "cs/checksum.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "cs/link_signature.hpp"

namespace lumo::cs {
namespace {

// Returns the message of the core::Error that f throws, or the empty text if f returns normally.
// Any other exception type goes on to the test.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const core::Error& e) {
        return e.what();
    }
    return "";
}

TEST(Checksum, IsHmacSha256InLowerCaseHex) {
    // RFC 4231 test case 2.
    EXPECT_EQ(hexEncode(Compute("what do ya want for nothing?", "Jefe")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Checksum, CheckComparesWholeChecksumsOnly) {
    std::string key(32, 'k');
    Bytes sum = Compute("value", key);
    EXPECT_TRUE(Check("value", sum, key));
    EXPECT_FALSE(Check("value2", sum, key));
    EXPECT_FALSE(Check("value", sum, key + "x"));
    // A 31-byte prefix of the 32-byte HMAC must fail, so Check compares lengths and not only a
    // common prefix.
    EXPECT_FALSE(Check("value", sum.substr(0, 31), key));
    EXPECT_FALSE(Check("value", sum + "x", key));
    EXPECT_TRUE(CheckHexEncoded("value", hexEncode(sum), key));
    // 62 hex digits are 31 bytes, one short of a full checksum.
    EXPECT_FALSE(CheckHexEncoded("value", hexEncode(sum).substr(0, 62), key));
    // The hex decoder names the first byte it cannot read, with its code point.
    EXPECT_EQ(errorOf([&] { CheckHexEncoded("value", "zz", key); }), "encoding/hex: invalid byte: U+007A 'z'");
}

TEST(Checksum, EncodedValuesRoundTripAndRefuseTampering) {
    std::string key = "0123456789abcdef";
    // Texts whose Base64 holds "/" and "+", binary bytes, the empty text.
    const std::string texts[] = {"", "a", "\xff\xfe\xfd", "\x3f\x3f>>\x3f\x3f>>", "{\"row\":1,\"v\":\"Ж\"}", std::string(1000, 'z')};
    // Each text must come back unchanged under its own key and must fail under a key with one
    // extra character.
    for (const auto& t : texts) {
        std::string enc = EncodeWithChecksum(t, key);
        EXPECT_EQ(DecodeWithChecksum(enc, key), t);
        EXPECT_EQ(errorOf([&] { DecodeWithChecksum(enc, key + "!"); }), "checksum not valid");
    }
    EXPECT_NE(base64Encode("\x3f\x3f>>\x3f\x3f>>").find('/'), std::string::npos);

    std::string enc = EncodeWithChecksum("price=10", key);
    // This keeps the "/checksum" tail signed for price=10 but swaps in the payload price=1. rfind
    // is needed because the Base64 part may itself contain '/'.
    std::string forged = base64Encode("price=1") + enc.substr(enc.rfind('/'));
    EXPECT_EQ(errorOf([&] { DecodeWithChecksum(forged, key); }), "checksum not valid");
    // With no slash at all, the text is refused as a malformed message.
    EXPECT_EQ(errorOf([&] { DecodeWithChecksum("bm8gc2xhc2g", key); }), "encoded message not valid");
    EXPECT_EQ(errorOf([&] { DecodeWithChecksum("YQ==/xyz", key); }), "encoding/hex: invalid byte: U+0078 'x'");
    // Three hex digits cannot form whole bytes.
    EXPECT_EQ(errorOf([&] { DecodeWithChecksum("YQ==/abc", key); }), "encoding/hex: odd length hex string");
    // A correctly signed text that is not Base64 is refused by the decoder.
    std::string notBase64 = "#bad";
    // The checksum is computed over the raw text "#bad". It passes, so the checksum is checked
    // over the encoded part before Base64 decoding is tried.
    EXPECT_EQ(errorOf([&] { DecodeWithChecksum(notBase64 + "/" + hexEncode(Compute(notBase64, key)), key); }),
              "illegal base64 data at input byte 0");
}

TEST(Base64, DecodesStrictly) {
    EXPECT_EQ(base64Decode("YWJj"), "abc");
    EXPECT_EQ(base64Decode("YWI="), "ab");
    EXPECT_EQ(base64Decode("YQ=="), "a");
    EXPECT_EQ(base64Decode(""), "");
    // These are refused in turn: missing padding, data after padding, too much padding, nonzero
    // leftover bits, an illegal character, and padding at the start.
    for (const char* bad : {"YQ", "YQ=a", "Y===", "YR==", "YW!j", "=YWJ"}) {
        EXPECT_THROW(base64Decode(bad), core::Error) << bad;
    }
}

TEST(LinkSignature, ReEncodesEveryPairAndSignsThePage) {
    // Values are form-encoded, with space as '+' and '&' and '=' percent-encoded, and the page
    // comes first.
    EXPECT_EQ(protectedLinkText(std::string("12"), {{"P12_ID", "5"}, {"P12_NAME", "a b&c=d"}}),
              "page=12&P12_ID=5&P12_NAME=a+b%26c%3Dd");
    // Without a page, no page pair is added. The given "page" pair stays as it is, and an empty
    // value still writes "x=".
    EXPECT_EQ(protectedLinkText(std::nullopt, {{"page", "3"}, {"x", ""}}), "page=3&x=");
    // One parameter holding "&b=2" and two parameters are different texts.
    EXPECT_NE(protectedLinkText(std::nullopt, {{"a", "1&b=2"}}),
              protectedLinkText(std::nullopt, {{"a", "1"}, {"b", "2"}}));
}

}  // namespace
}  // namespace lumo::cs
