// The EVRC decoder's small constant tables: gains by index, interpolation weights and contour positions as the
// format gives them, and the bandwidth-expansion powers and the cosine and sine tables computed from their rules.
#pragma once

#include "common/const_math.h"

#include <array>
#include <cstdint>

namespace zkaudec::evrc {

// Adaptive-codebook gain (Q14) by the 3-bit index.
inline constexpr int16_t kAcbGains[8] = {0, 4915, 9011, 11469, 13107, 14746, 16384, 19661};

// Fixed-codebook gains by the 4-bit (half rate) and 5-bit (full rate) index.
inline constexpr int16_t kHalfRateFcbGains[16] = {13,  22,   36,   59,   97,   161,  265,   437,
                                                  720, 1187, 1958, 3227, 5321, 8773, 14464, 23848};
inline constexpr int16_t kFullRateFcbGains[32] = {10,   13,   17,   22,   28,   36,   46,    59,    76,    97,   125,
                                                  161,  206,  265,  340,  437,  561,  720,   925,   1187,  1525, 1958,
                                                  2514, 3227, 4144, 5321, 6832, 8773, 11265, 14464, 18573, 23848};

// LSP interpolation weights (Q15) by subframe: 1/6, 1/2 and 5/6 of the way to the frame's own LSPs.
inline constexpr int16_t kLspWeights[3] = {5462, 16384, 27306};

// Delay-contour positions (Q15) of each subframe's start, end and the end of the samples run on past it:
// 0, 53/160, 106/160 and 1 of the frame.
inline constexpr int32_t kContourPositions[3][3] = {{0, 10856, 21709}, {10856, 21709, 32768}, {21709, 32768, 32768}};

namespace tables_detail {

template <class Rule>
constexpr std::array<int32_t, 129> Tabulate(Rule rule) {
  std::array<int32_t, 129> table{};
  for (int k = 0; k <= 128; ++k) table[k] = rule(k * const_math::kPi / 128);
  return table;
}

// g^k in Q15 for k = 1..10.
constexpr std::array<int16_t, 10> Powers(double g) {
  std::array<int16_t, 10> powers{};
  double p = 1;
  for (int k = 0; k < 10; ++k) p *= g, powers[k] = int16_t(const_math::Round(p * 32768));
  return powers;
}

}  // namespace tables_detail

// cos(k pi / 128) x 32767 and sin(k pi / 128) x 32768 for k = 0..128 (the sine reaches 32768, so 32 bits).
inline constexpr std::array<int32_t, 129> kCosine =
    tables_detail::Tabulate([](double x) { return int32_t(const_math::Round(const_math::Cos(x) * 32767)); });
inline constexpr std::array<int32_t, 129> kSine =
    tables_detail::Tabulate([](double x) { return int32_t(const_math::Round(const_math::Sin(x) * 32768)); });
static_assert(kCosine[0] == 32767 && kCosine[64] == 0 && kCosine[128] == -32767 && kSine[64] == 32768);

// Bandwidth-expansion powers g^k, chosen by g in Q15.
struct BandwidthPowers {
  int16_t factor;
  std::array<int16_t, 10> powers;
};
inline constexpr BandwidthPowers kBandwidthPowers[] = {
    {29491, tables_detail::Powers(0.9)},  {16384, tables_detail::Powers(0.5)},  {32571, tables_detail::Powers(0.994)},
    {18678, tables_detail::Powers(0.57)}, {24576, tables_detail::Powers(0.75)},
};
static_assert(kBandwidthPowers[3].powers[0] == 18678 && kBandwidthPowers[3].powers[1] == 10646 &&
              kBandwidthPowers[3].powers[2] == 6068 && kBandwidthPowers[3].powers[3] == 3459);

}  // namespace zkaudec::evrc
