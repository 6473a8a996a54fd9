// Exact unsigned 32-bit division for processors without a divide instruction.
//
// The divisor is normalized to [2^31, 2^32), a reciprocal of it is seeded from a table and refined by a Newton
// step, and the quotient it gives is raised to the exact one. The step keeps the reciprocal at or below
// 2^63 / divisor (it falls short by about the square of the seed's relative error, below 2^-16), so no estimate
// of a quotient is ever too large.
#pragma once

#include <array>
#include <cstdint>

#include "common/invariant.h"
#include "platform/dsp.h"

namespace zkaudec {

// floor(2^63 / the top of each 2^23-wide bucket of normalized divisors): below 2^63 / divisor for all of it.
inline constexpr std::array<uint32_t, 256> kReciprocalSeeds = [] {
  std::array<uint32_t, 256> seeds{};
  for (uint32_t i = 0; i < 256; ++i) seeds[i] = static_cast<uint32_t>((uint64_t{1} << 40) / (257 + i));
  return seeds;
}();

namespace division {

// The seed and its step: 2^63 - 1 - normalized x taken in its top 32 bits; the top word of the product stays
// below 2^31, so the complement gives the difference.
inline uint32_t ApeReciprocal(uint32_t normalized) {
  const uint32_t x = kReciprocalSeeds[(normalized >> 23) - 256];
  const uint64_t product = uint64_t{normalized} * x;
  const uint32_t error = ~static_cast<uint32_t>(product >> 32) & 0x7FFFFFFFu;
  return x + static_cast<uint32_t>((uint64_t{x} * error) >> 31);
}

// floor(n x / 2^(63 - shift)) for a reciprocal x of d << shift: from the top word, as 63 - shift >= 32.
inline uint32_t ApeEstimate(uint32_t n, uint32_t x, int shift) {
  return static_cast<uint32_t>((uint64_t{n} * x) >> 32) >> (31 - shift);
}

}  // namespace division

// floor(n / d) for d > 0, and n mod d in `rest`. The estimate falls short by at most a few units per 2^16 of
// quotient, so a quotient of 2^16 or more is estimated again from what the first estimate leaves; then it is
// raised to the exact one. No estimate is too large, so nothing wraps.
inline uint32_t ApeDivideWithRest(uint32_t n, uint32_t d, uint32_t& rest) {
  Invariant(d > 0);  // the range decoder divides by ranges of 128 or more and by pivots of 1 or more
  const int shift = dsp::Clz(d);
  const uint32_t x = division::ApeReciprocal(d << shift);
  uint32_t q = division::ApeEstimate(n, x, shift);
  uint32_t left = n - q * d;
  if ((n >> 16) >= d) {
    const uint32_t more = division::ApeEstimate(left, x, shift);
    q += more;
    left -= more * d;
  }
  while (left >= d) {
    ++q;
    left -= d;
  }
  rest = left;
  return q;
}

// floor(n / d) for d > 0.
inline uint32_t ApeDivide(uint32_t n, uint32_t d) {
  uint32_t rest;
  return ApeDivideWithRest(n, d, rest);
}

}  // namespace zkaudec
