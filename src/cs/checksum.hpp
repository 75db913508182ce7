#pragma once
// Checksums of values the server hands to the browser and must get back unchanged:
// HMAC-SHA256 keyed by the session's salt, written as 64 lower-case hex digits.

#include <string>
#include <string_view>

namespace lumo::cs {

using Bytes = std::string;  // raw bytes

Bytes Compute(std::string_view text, std::string_view key);
// Constant-time comparison; a checksum of another length is false.
bool Check(std::string_view text, std::string_view checksum, std::string_view key);
// Throws core::Error when `hexChecksum` is not valid hexadecimal.
bool CheckHexEncoded(std::string_view text, std::string_view hexChecksum, std::string_view key);

// "<standard Base64 of text>/<hex checksum of that Base64 text>".
std::string EncodeWithChecksum(std::string_view text, std::string_view key);
// Errors: "encoded message not valid", hex decoding errors, "checksum not valid",
// Base64 decoding errors.
std::string DecodeWithChecksum(std::string_view encoded, std::string_view key);

// Encoding helpers shared with other packages.
std::string hexEncode(std::string_view bytes);
Bytes hexDecode(std::string_view hex);             // throws core::Error
std::string base64Encode(std::string_view bytes);  // standard alphabet, padded
Bytes base64Decode(std::string_view text);         // throws core::Error

}  // namespace lumo::cs
