// The radix-4 pass loop of an in-place complex FFT on signed 32-bit pairs, shared by the transforms whose
// twiddle products are the plain doubled high words (nothing saturates, everything wraps).
#pragma once

#include <cstdint>

namespace zkaudec {

// One twiddle factor: Q15 cosine in the low and Q15 sine in the high half of a word.
struct FftTwiddle {
  int16_t c;
  int16_t s;
};
static_assert(sizeof(FftTwiddle) == 4);

// x times w as 2 floor(x w / 2^16), modulo 2^32: bit 0 is always 0.
constexpr int32_t FftProduct(int32_t x, int16_t w) {
  const auto high = static_cast<int32_t>((static_cast<int64_t>(x) * w) >> 16);
  return static_cast<int32_t>(static_cast<uint32_t>(high) << 1);
}

constexpr int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

constexpr int32_t WrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Multiplies the complex point (data[0], data[1]) by w in place: (re c - im s, re s + im c).
inline void FftRotate(int32_t* point, FftTwiddle w) {
  const int32_t re = point[0];
  const int32_t im = point[1];
  point[0] = WrapSub(FftProduct(re, w.c), FftProduct(im, w.s));
  point[1] = WrapAdd(FftProduct(re, w.s), FftProduct(im, w.c));
}

// The radix-4 passes over 2^log2Points complex points (re, im in consecutive words), already in bit-reversed
// order: floor(log2Points / 2) passes of groups of 4, 16, 64, ... points. In a group of g points with quarter q
// and stride t = points / g, point k + q takes twiddle 2tk, point k + 2q twiddle tk and point k + 3q twiddle 3tk
// before the butterfly, so `twiddles` needs 3/4 of `points` entries; entry k is (cos, -sin) of 2 pi k / points.
// A transform of odd log2Points finishes with a radix-2 pass of its own.
void FftRadix4Passes(int32_t* data, uint32_t log2Points, const FftTwiddle* twiddles);

}  // namespace zkaudec
