// The standard engine's scale factors: a 16-bit mantissa m and exponent e standing for (m / 32768) 2^-e.
// Normalised mantissas lie in 0x4000..0x7FFF.
#pragma once

#include <cstdint>

namespace zkaudec::wma {

struct WmaDecPseudoFloat {
  int32_t mantissa;
  int32_t exponent;
};

constexpr WmaDecPseudoFloat kPfOne = {0x4000, -1};

WmaDecPseudoFloat WmaDecPfFromFixed(int32_t a, int32_t fractionBits);  // a / 2^fractionBits
WmaDecPseudoFloat WmaDecPfMul(WmaDecPseudoFloat x, WmaDecPseudoFloat y);
WmaDecPseudoFloat WmaDecPfAdd(WmaDecPseudoFloat x, WmaDecPseudoFloat y);
WmaDecPseudoFloat WmaDecPfDiv(WmaDecPseudoFloat x, WmaDecPseudoFloat y);  // of positive values; 1.0 for a zero divisor
WmaDecPseudoFloat WmaDecPfSqrt(WmaDecPseudoFloat x);                      // of a positive value
// 10^(a / b) for b = 16 or 20.
WmaDecPseudoFloat WmaDecPow10(int32_t a, int32_t b);

// x >> shift (at most 31), or x << -shift with saturation to 32 bits.
int32_t WmaDecShiftBy(int64_t x, int shift);

// Each value v in [from, to) becomes v x in 27.5 fixed point (a level times x, 5 fractional bits), saturating.
void WmaDecPfScaleRun(int32_t* buffer, WmaDecPseudoFloat x, uint32_t from, uint32_t to);

}  // namespace zkaudec::wma
