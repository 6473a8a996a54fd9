// Gains of the 9 Professional engine as pseudo-floats: a 16-bit mantissa and a power of two.
#pragma once

#include <cstdint>

namespace zkaudec::wma::pro {

// (mantissa / 32768) x 2^-exponent; a normalised mantissa lies in 16384..32767.
struct WmaDecProGain {
  int32_t mantissa;
  int32_t exponent;
};

WmaDecProGain WmaDecProGainMul(WmaDecProGain x, WmaDecProGain y);

// 10^(a / 20), from whole powers of ten and the twentieths of a decade, each truncated to its mantissa.
WmaDecProGain WmaDecProDecibelGain(int32_t a);

// Whether x is the larger of two normalised values.
constexpr bool WmaDecProGainGreater(WmaDecProGain x, WmaDecProGain y) {
  return x.exponent != y.exponent ? x.exponent < y.exponent : x.mantissa > y.mantissa;
}

}  // namespace zkaudec::wma::pro
