// Noise substitution: the generator step by step in integers, for energies from negative to saturating, and
// noise bands of grouped short windows.
#include "decoders/aac/tools.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <vector>

namespace zkaudec::aac::testing {
namespace {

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
      ASSERT_EQ(spectrum[size_t(128 * w + k)], 0) << w << " " << k;
    }
    if (w < 3) continue;
    const std::vector<int32_t> noise = Noise(4, expectedSeed, 80);
    for (int i = 0; i < 4; ++i) expectedSeed = expectedSeed * 1664525u + 1013904223u;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(spectrum[size_t(128 * w + 8 + i)], noise[size_t(i)]) << w << " " << i;
  }
}

}  // namespace
}  // namespace zkaudec::aac::testing
