// The standard engine's scale factors: a 16-bit mantissa m and exponent e standing for (m / 32768) 2^-e.
// Normalised mantissas lie in 0x4000..0x7FFF.
#pragma once

#include <cstdint>

namespace zkaudec::wma {

struct PseudoFloat {
  int32_t mantissa;
  int32_t exponent;
};

constexpr PseudoFloat kPfOne = {0x4000, -1};

PseudoFloat PfFromFixed(int32_t a, int32_t fractionBits);  // a / 2^fractionBits
PseudoFloat PfMul(PseudoFloat x, PseudoFloat y);
PseudoFloat PfAdd(PseudoFloat x, PseudoFloat y);
PseudoFloat PfDiv(PseudoFloat x, PseudoFloat y);  // of positive values; 1.0 for a zero divisor
PseudoFloat PfSqrt(PseudoFloat x);                // of a positive value
// 10^(a / b) for b = 16 or 20.
PseudoFloat Pow10(int32_t a, int32_t b);

// x >> shift (at most 31), or x << -shift with saturation to 32 bits.
int32_t ShiftBy(int64_t x, int shift);

// Each value v in [from, to) becomes v x in 27.5 fixed point (a level times x, 5 fractional bits), saturating.
void PfScaleRun(int32_t* buffer, PseudoFloat x, uint32_t from, uint32_t to);

}  // namespace zkaudec::wma
