#pragma once
// Plain text of exact decimals.

#include <string>
#include <string_view>

namespace lumo::utils {

// The decimal text without exponent and with a digit before the point, keeping every
// digit the database sent: "1.5E+3" → "1500", ".5" → "0.5", "-2.50" stays. Texts
// that are no decimal number ("NaN", "Infinity") are returned unchanged.
std::string PlainDecimalText(std::string_view text);

// Whether `text` is a number in JSON syntax.
bool IsJsonNumber(std::string_view text);

}  // namespace lumo::utils
