// Noise substitution and intensity stereo in their integer steps and in grouped short windows: the generator for
// energies from negative to saturating, noise bands and intensity bands of window groups.
#include "decoders/aac/tools.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <vector>

namespace zkaudec::aac::testing {
namespace {

// Line k of short window w.
size_t Line(int w, int k) {
  const int line = 128 * w + k;
  return static_cast<size_t>(line);
}

int32_t Clamp32(int64_t v) { return static_cast<int32_t>(v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v); }

// The Q31 product from 16-bit halves: 2 (a >> 16)(b >> 16), saturated, plus the two cross products of a low
// half (unsigned) and a high half, each shifted right by 15.
int32_t Product(int32_t a, int32_t b) {
  if (a == INT_MIN && b == INT_MIN) return INT_MAX;
  const int64_t high = Clamp32(2 * int64_t(a >> 16) * (b >> 16));
  const int64_t al = static_cast<uint32_t>(a) & 0xFFFF, bl = static_cast<uint32_t>(b) & 0xFFFF;
  return Clamp32(high + ((al * (b >> 16)) >> 15) + ((int64_t(a >> 16) * bl) >> 15));
}

// Seeds by the linear congruence; E sums each seed's square >> 7 (unsigned 32-bit); the gain is 2147483647 /
// floor(sqrt(E)) times floor(2^(e mod 4 / 4) 2^30), and each value the gain times its seed, shifted right by
// 15 - floor(e / 4) or, from e = 60, left with saturation.
std::vector<int32_t> Noise(int count, uint32_t seed, int energy) {
  std::vector<int32_t> v(static_cast<size_t>(count));
  uint32_t total = 0;
  for (int32_t& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<int32_t>(seed);
    total += static_cast<uint32_t>(Product(x, x) >> 7);
  }
  uint32_t root = static_cast<uint32_t>(std::sqrt(double(total)));
  while (uint64_t(root) * root > total) --root;
  while (uint64_t(root + 1) * (root + 1) <= total) ++root;
  const int fraction = ((energy % 4) + 4) % 4, whole = (energy - fraction) / 4;
  const int32_t gain = Product(static_cast<int32_t>(2147483647u / root),
                               static_cast<int32_t>(std::floor(std::pow(2.0, fraction / 4.0) * (1 << 30))));
  const int c = 15 - whole;
  for (int32_t& x : v) {
    const int32_t y = Product(gain, x);
    if (c > 0)
      x = c >= 32 ? (y < 0 ? -1 : 0) : y >> c;
    else
      x = y == 0 ? 0 : -c >= 32 ? (y < 0 ? INT_MIN : INT_MAX) : Clamp32(int64_t(y) * (int64_t(1) << -c));
  }
  return v;
}

TEST(AacNoiseGenerator, FollowsItsIntegerStepsExactly) {
  for (int energy : {-9, -6, -1, 0, 5, 30, 47, 59, 60, 62, 64, 71, 120, 200}) {
    for (int count : {4, 32}) {
      uint32_t seed = 0x12345678u + uint32_t(energy) * 7919u;
      const std::vector<int32_t> expected = Noise(count, seed, energy);
      std::vector<int32_t> got(static_cast<size_t>(count));
      AacDecPnsGenerate(got.data(), count, seed, energy);
      EXPECT_EQ(got, expected) << "energy " << energy << " count " << count;
    }
  }
  // Four values from seed 16: E's root is 4096 exactly, where 2147483647 / 4096 is one below 2^31 / 4096.
  for (int energy : {64, 68}) {
    uint32_t seed = 16;
    const std::vector<int32_t> expected = Noise(4, seed, energy);
    std::vector<int32_t> got(4);
    AacDecPnsGenerate(got.data(), 4, seed, energy);
    EXPECT_EQ(got, expected) << energy;
  }
}

// Eight short windows in groups of 3 and 5, a noise band (band 2, lines 8 to 11 of each window) in the second
// group only: windows 3 to 7 take noise of the band's energy, each its own; windows 0 to 2 stay silent.
TEST(AacNoiseGenerator, EachWindowOfAGroupTakesItsOwnNoise) {
  AacDecBandTables bands;
  ASSERT_EQ(AacDecSetBandTables(bands, 1024, 4), 0);
  ASSERT_EQ(bands.shortOffsets[2], 8);
  ASSERT_EQ(bands.shortOffsets[3], 12);
  std::vector<int32_t> spectrum(1024, 0);
  auto ch = std::make_unique<AacDecChannel>();
  *ch = {};
  ch->spectrum = spectrum.data();
  ch->windowStride = 128;
  ch->filterBankKind = 1;
  ch->ics.windowSequence = 2;
  ch->ics.maxSfb = 4;
  ch->ics.numWindowGroups = 2;
  ch->ics.windowGroupLength[0] = 3, ch->ics.windowGroupLength[1] = 5;
  const int slot = kMaxBands + 2;
  ch->side.codebooks[slot] = kNoiseBook;
  ch->side.bandValues[slot] = 80;
  ch->pns.noiseBand[slot] = 1;
  ch->pns.present = 1;
  uint8_t marks[kBandSlots] = {};
  uint32_t seed = 99, slots[kBandSlots] = {};
  AacDecElementContext context{};
  context.bands = &bands;
  context.frameLength = 1024;
  context.sharedMarks = marks;
  context.seed = &seed;
  context.seedSlots = slots;
  AacDecChannel* channels[1] = {ch.get()};
  ASSERT_EQ(AacDecApplyElementTools(channels, 1, context), 0);
  uint32_t expectedSeed = 99;
  for (int w = 0; w < 8; ++w) {
    for (int k = 0; k < 128; ++k) {
      if (w >= 3 && k >= 8 && k < 12) continue;
      ASSERT_EQ(spectrum[Line(w, k)], 0) << w << " " << k;
    }
    if (w < 3) continue;
    const std::vector<int32_t> noise = Noise(4, expectedSeed, 80);
    for (int i = 0; i < 4; ++i) expectedSeed = expectedSeed * 1664525u + 1013904223u;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(spectrum[Line(w, 8 + i)], noise[size_t(i)]) << w << " " << i;
  }
}

// A channel pair of eight short windows in groups of 3 and 5 under one M/S mark for band 1 in group 1 only. The
// right channel's band 1 is intensity: codebook 14 at position -4 in group 0 (twice the left, negated: no mark),
// codebook 15 at position 5 in group 1 (2^(-5/4) of the left, negated by the mark). Each window takes its own
// group's rule from its own left lines.
TEST(AacIntensityGroups, EachGroupTakesItsOwnPositionAndMark) {
  AacDecBandTables bands;
  ASSERT_EQ(AacDecSetBandTables(bands, 1024, 4), 0);
  std::vector<int32_t> spectra[2] = {std::vector<int32_t>(1024, 0), std::vector<int32_t>(1024, 0)};
  std::unique_ptr<AacDecChannel> pair[2];
  for (int c = 0; c < 2; ++c) {
    pair[c] = std::make_unique<AacDecChannel>();
    AacDecChannel& ch = *pair[c];
    ch = {};
    ch.spectrum = spectra[c].data();
    ch.windowStride = 128;
    ch.filterBankKind = 1;
    ch.side.commonWindow = 1;
    ch.ics.windowSequence = 2;
    ch.ics.maxSfb = 2;
    ch.ics.numWindowGroups = 2;
    ch.ics.windowGroupLength[0] = 3, ch.ics.windowGroupLength[1] = 5;
  }
  for (int g = 0; g < 2; ++g) {
    pair[0]->side.codebooks[g * kMaxBands + 1] = 1;
    pair[0]->side.bandValues[g * kMaxBands + 1] = 140;
  }
  for (int w = 0; w < 8; ++w)
    for (int i = 0; i < 4; ++i) spectra[0][Line(w, 4 + i)] = 3 * ((w + i) % 5 - 2);
  pair[1]->side.codebooks[1] = kIntensity2, pair[1]->side.bandValues[1] = -4;
  pair[1]->side.codebooks[kMaxBands + 1] = kIntensity, pair[1]->side.bandValues[kMaxBands + 1] = 5;
  uint8_t marks[kBandSlots] = {};
  uint32_t seed = 1, slots[kBandSlots] = {};
  AacDecElementContext context{};
  context.bands = &bands;
  context.frameLength = 1024;
  context.sharedMarks = marks;
  context.seed = &seed;
  context.seedSlots = slots;
  context.msMaskPresent = 1;
  context.msMask[1] = 2;
  AacDecChannel* channels[2] = {pair[0].get(), pair[1].get()};
  ASSERT_EQ(AacDecApplyElementTools(channels, 2, context), 0);
  bool any = false;
  for (int w = 0; w < 8; ++w) {
    const double factor = w < 3 ? -2.0 : -std::pow(2.0, -5.0 / 4);
    for (int i = 0; i < 4; ++i) {
      const double left = spectra[0][Line(w, 4 + i)];
      any = any || left != 0;
      EXPECT_NEAR(spectra[1][Line(w, 4 + i)], factor * left, 2 + 1e-4 * std::fabs(left)) << w << " " << i;
    }
  }
  EXPECT_TRUE(any);
}

}  // namespace
}  // namespace zkaudec::aac::testing
