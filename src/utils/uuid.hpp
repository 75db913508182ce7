#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace lumo::utils {

// The canonical 36-character form: lower-case hexadecimal in groups of 4, 2, 2, 2 and
// 6 bytes joined by "-".
std::string EncodeUUID(std::span<const std::uint8_t, 16> bytes);

}  // namespace lumo::utils
