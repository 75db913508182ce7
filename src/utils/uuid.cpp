/*
 * Writes each of the 16 bytes as two lower-case hex digits, high nibble first, with a dash before
 * bytes 4, 6, 8 and 10.
 */
#include "utils/uuid.hpp"

namespace lumo::utils {

std::string EncodeUUID(std::span<const std::uint8_t, 16> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0xF]);
    }
    return out;
}

}  // namespace lumo::utils
