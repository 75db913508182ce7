#pragma once
// Text forms of floating-point numbers used by the value rules.

#include <string>

namespace lumo::utils {

// Fixed point with exactly two decimals, correctly rounded (ties to even on the exact
// binary value), never an exponent: 2.5 → "2.50", 1e21 → "1000000000000000000000.00".
// Not-a-number and infinities read "NaN", "+Inf" and "-Inf".
std::string FormatFixed2(double v);

// The shortest text that reads back the same number; exponent form ("1e+06") when
// the decimal exponent is below -4 or at least 6. `single` formats at float
// precision. This is how a number reads when a text is asked of it.
std::string FormatShortest(double v, bool single = false);

// A float as a JSON number at float precision (0.1f → 0.1, not 0.10000000149).
std::string FormatJsonFloat32(float v);

}  // namespace lumo::utils
