// Exact unsigned 32-bit division for processors without a divide instruction.
//
// The divisor is normalized to [2^31, 2^32), a reciprocal of it is seeded from a table and refined by two
// Newton steps, and the quotient it gives is raised to the exact one. Each step keeps the reciprocal at or
// below 2^63 / divisor (it falls short by about the square of its previous relative error), so the first
// quotient is never too large; it is short by at most a few units.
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

// floor(n / d) for d > 0.
inline uint32_t Divide(uint32_t n, uint32_t d) {
  const int shift = dsp::Clz(d);
  const uint32_t normalized = d << shift;
  uint32_t x = kReciprocalSeeds[(normalized >> 23) - 256];
  // 2^63 - 1 - normalized x taken in its top 32 bits, then (below 2^47 after the first step) in 48; the top
  // word of the product stays below 2^31, so the complements give the differences.
  uint64_t product = uint64_t{normalized} * x;
  uint32_t error = ~static_cast<uint32_t>(product >> 32) & 0x7FFFFFFFu;
  x += static_cast<uint32_t>((uint64_t{x} * error) >> 31);
  product = uint64_t{normalized} * x;
  error = ~static_cast<uint32_t>(product >> 32) << 16 | ~static_cast<uint32_t>(product) >> 16;
  x += static_cast<uint32_t>((uint64_t{x} * error) >> 47);
  // (n x) >> (63 - shift), from the top word as 63 - shift >= 32.
  uint32_t q = static_cast<uint32_t>((uint64_t{n} * x) >> 32) >> (31 - shift);
  uint32_t rest = n - q * d;  // q d <= n: no wrap
  while (rest >= d) {
    ++q;
    rest -= d;
  }
  return q;
}

}  // namespace zkaudec::ape
