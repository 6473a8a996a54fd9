// Exact unsigned 32-bit division for processors without a divide instruction.
//
// The divisor is normalized to [2^31, 2^32), a reciprocal of it is seeded from a table and refined by Newton
// steps, and the quotient it gives is raised to the exact one. Each step keeps the reciprocal at or below
// 2^63 / divisor (it falls short by about the square of its previous relative error), so the first quotient is
// never too large. After two steps it is short by at most a few units; after one, by at most a few units per
// 2^16 of quotient, which is why the one-step form is kept for quotients below 2^16.
#pragma once

#include <array>
#include <cstdint>

#include "platform/dsp.h"

namespace zkaudec::ape {

// floor(2^63 / the top of each 2^23-wide bucket of normalized divisors): below 2^63 / divisor for all of it.
inline constexpr std::array<uint32_t, 256> kReciprocalSeeds = [] {
  std::array<uint32_t, 256> seeds{};
  for (uint32_t i = 0; i < 256; ++i) seeds[i] = static_cast<uint32_t>((uint64_t{1} << 40) / (257 + i));
  return seeds;
}();

namespace division {

// The first step: 2^63 - 1 - normalized x taken in its top 32 bits; the top word of the product stays below
// 2^31, so the complement gives the difference.
inline uint32_t RefinedOnce(uint32_t normalized) {
  const uint32_t x = kReciprocalSeeds[(normalized >> 23) - 256];
  const uint64_t product = uint64_t{normalized} * x;
  const uint32_t error = ~static_cast<uint32_t>(product >> 32) & 0x7FFFFFFFu;
  return x + static_cast<uint32_t>((uint64_t{x} * error) >> 31);
}

// The second step: the difference is below 2^47 now, and taken in 48 bits.
inline uint32_t RefinedTwice(uint32_t normalized) {
  const uint32_t x = RefinedOnce(normalized);
  const uint64_t product = uint64_t{normalized} * x;
  const uint32_t error = ~static_cast<uint32_t>(product >> 32) << 16 | ~static_cast<uint32_t>(product) >> 16;
  return x + static_cast<uint32_t>((uint64_t{x} * error) >> 47);
}

// floor(n / d) from a reciprocal x of d << shift that is never too large, raised to the exact quotient;
// n mod d goes to `rest`.
inline uint32_t Quotient(uint32_t n, uint32_t d, uint32_t x, int shift, uint32_t& rest) {
  // (n x) >> (63 - shift), from the top word as 63 - shift >= 32.
  uint32_t q = static_cast<uint32_t>((uint64_t{n} * x) >> 32) >> (31 - shift);
  rest = n - q * d;  // q d <= n: no wrap
  while (rest >= d) {
    ++q;
    rest -= d;
  }
  return q;
}

}  // namespace division

// floor(n / d) for d > 0.
inline uint32_t Divide(uint32_t n, uint32_t d) {
  const int shift = dsp::Clz(d);
  uint32_t rest;
  return division::Quotient(n, d, division::RefinedTwice(d << shift), shift, rest);
}

// floor(n / d) for d > 0, and n mod d in `rest`. A quotient below 2^16 takes one step of the reciprocal.
inline uint32_t DivideWithRest(uint32_t n, uint32_t d, uint32_t& rest) {
  const int shift = dsp::Clz(d);
  const uint32_t normalized = d << shift;
  if ((n >> 16) >= d) [[unlikely]] {
    return division::Quotient(n, d, division::RefinedTwice(normalized), shift, rest);
  }
  return division::Quotient(n, d, division::RefinedOnce(normalized), shift, rest);
}

}  // namespace zkaudec::ape
