// The Nellymoser decoder: its stages, and its operations through the public interface.
#include "decoders/transform/nellymoser/block.h"
#include "tests/support/test_heap.h"

#include <zkaudec/transform.h>
#include <zkaudec/zkaudec.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <random>
#include <vector>

namespace zkaudec::nellymoser {
namespace {

const DecoderApi& Api() {
  const DecoderApi* api = nullptr;
  EXPECT_EQ(GetDllInterface(&IID_NellymoserDecoder, &api), S_OK);
  return *api;
}

struct Nellymoser {
  const std::size_t live = testing::LiveBlocks();
  DecoderHandle* handle = nullptr;
  explicit Nellymoser(uint32_t rate = 22050) {
    NellymoserDecConfig config = {12, rate, 1};
    EXPECT_EQ(Api().DecoderCreate(&handle, nullptr, &config, nullptr, 0), S_OK);
  }
  ~Nellymoser() {
    Api().DecoderRelease(handle);
    EXPECT_EQ(testing::LiveBlocks(), live);
  }
  int32_t Decode(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, uint32_t& used, uint32_t& written) {
    uint32_t flags = 0;
    return Api().DecoderDecode(handle, nullptr, in.data(), uint32_t(in.size()), &used, out.data(), uint32_t(out.size()),
                               &written, 0, &flags);
  }
};

std::vector<uint8_t> RandomBlocks(int count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(kBlockBytes * count);
  for (uint8_t& b : bytes) b = uint8_t(random());
  return bytes;
}

TEST(NellymoserEnergies, ZeroBlockFallsByTheSmallestDeltaAndFadesToNothing) {
  const std::vector<uint8_t> zeros(kBlockBytes, 0);
  NellymoserDecEnergies energies;
  NellymoserDecReadEnergies(zeros.data(), energies);
  EXPECT_EQ(energies.energy[0], 3134);
  EXPECT_EQ(energies.energy[2], 3134 - 11725);
  EXPECT_EQ(energies.energy[123], 3134 - 22 * 11725);
  EXPECT_NEAR(energies.amplitude[0], std::pow(2.0, 13 + 3134 / 2048.0), 2);
  EXPECT_EQ(energies.amplitude[123], 0);  // the shift to the right reaches 32
}

TEST(NellymoserEnergies, LoudestBlockSaturatesTheAmplitudeAndKeepsTheEnergy) {
  const std::vector<uint8_t> ones(kBlockBytes, 0xFF);
  NellymoserDecEnergies energies;
  NellymoserDecReadEnergies(ones.data(), energies);
  EXPECT_EQ(energies.energy[123], 31355 + 22 * 12975);  // 316,805
  EXPECT_EQ(energies.amplitude[123], INT32_MAX);
  EXPECT_TRUE(std::is_sorted(energies.amplitude.begin(), energies.amplitude.end()));  // no wrap on the way up
  std::array<uint8_t, kCoefficients> bits;
  NellymoserDecAllocate(energies.energy, bits);
  EXPECT_EQ(std::accumulate(bits.begin(), bits.end(), 0), kBitsPerHalf);
}

// A block may well allocate fewer than 198 bits (the search ends next to the target); never more.
TEST(NellymoserAllocation, GivesAtMost198BitsOfAtMostSixEach) {
  for (uint32_t seed = 0; seed < 300; ++seed) {
    const std::vector<uint8_t> block = RandomBlocks(1, seed);
    NellymoserDecEnergies energies;
    NellymoserDecReadEnergies(block.data(), energies);
    std::array<uint8_t, kCoefficients> bits;
    NellymoserDecAllocate(energies.energy, bits);
    ASSERT_LE(std::accumulate(bits.begin(), bits.end(), 0), kBitsPerHalf) << seed;
    ASSERT_GE(std::accumulate(bits.begin(), bits.end(), 0), kBitsPerHalf - 12) << seed;
    ASSERT_LE(*std::max_element(bits.begin(), bits.end()), 6) << seed;
  }
}

// Energies of one or two levels, worked out by hand: 2048 units of energy double the amplitude, one bit's worth,
// so coefficients far enough below the loud ones get no bits. Equal energies share the bits evenly; where 198 is
// out of reach the sum closer to it wins (248 against 124, 186 against 248), and a sum above 198 is cut at the
// coefficient that reaches 198, the later ones getting none.
TEST(NellymoserAllocation, SharesTheBitsByEnergyAndCutsAnExcess) {
  struct Case {
    int loud;  // coefficients from the first at the loud level, the rest at the quiet one
    int32_t loudEnergy, quietEnergy;
    int loudBits, quietBits, cut;  // bits of the loud and the quiet ones, both 0 from `cut` on
  };
  const Case cases[] = {
      {124, 10000, 0, 2, 0, 99},     // 2 x 124 = 248 is nearer 198 than 124: 99 coefficients make 198
      {62, 16000, 2000, 3, 0, 124},  // 62 x 3 = 186 is nearer than 248
      {66, 16000, 2000, 3, 0, 124},  // 66 x 3 = 198 exactly
      {10, 20000, 4000, 6, 1, 124},  // six bits at most: 60 + 114 = 174 is nearer than 60 + 228
      // Energies scale by 3/4 before they are weighed: 16001 and 13270 are exactly one bit apart (24001 and 19905,
      // 4096 a bit), so 62 x 2 + 62 x 1 = 186 against 62 x 3 + 62 x 2 = 310.
      {62, 16001, 13270, 2, 1, 124},
      // Two bits apart (24000 and 15808): 68 x 2 = 136 and 68 x 3 + 56 = 260 are as near; the smaller sum wins.
      {68, 16000, 10539, 2, 0, 124},
  };
  for (const Case& c : cases) {
    std::array<int32_t, kCoefficients> energy;
    for (int k = 0; k < kCoefficients; ++k) energy[k] = k < c.loud ? c.loudEnergy : c.quietEnergy;
    std::array<uint8_t, kCoefficients> bits;
    NellymoserDecAllocate(energy, bits);
    for (int k = 0; k < kCoefficients; ++k) {
      const int want = k >= c.cut ? 0 : k < c.loud ? c.loudBits : c.quietBits;
      ASSERT_EQ(bits[k], want) << c.loud << " " << c.loudEnergy << ": coefficient " << k;
    }
  }
}

// Blocks whose offset search the budget of twenty sums cuts short, traced sum by sum through the search's
// steps: two levels, each energy rising by `rise` per coefficient, so that the sum moves by one or two at a time
// near 198 and the steps creep along a plateau. The first offset and the step's size decide how far the creep
// gets before the twentieth sum; a search that started elsewhere, stepped otherwise or took one sum less ends
// on another allocation.
TEST(NellymoserAllocation, TheSearchEndsAfterTwentySums) {
  struct Run {
    int bits, last;  // coefficients up to `last` (after the previous run's) take `bits`
  };
  struct Case {
    int loud;
    int32_t loudEnergy, quietEnergy, rise;
    std::vector<Run> runs;
  };
  const Case cases[] = {
      // Sums: 196 at the first offset, 196 on fifteen steps of -17, 232 on the sixteenth; halving gives 212, 202
      // and 196 as the twentieth. 202 and 196 bracket 198: 196 is the closer.
      {36, 49730, 43350, 1, {{3, 35}, {1, 123}}},
      // 202 at the first offset and on fifteen steps of +16, 162 on the sixteenth; 182, 194 and at last 198.
      {101, 111793, 105794, 2, {{1, 3}, {2, 100}, {0, 123}}},
      // 196 at the first and on sixteen steps of -5, 205 on the seventeenth; 196 and at last 197, closer than 205.
      {72, 227042, 224861, 1, {{2, 71}, {1, 122}, {2, 123}}},
      // 196 at the first and on all nineteen steps of -5: the budget ends the steps before they cross 198.
      {72, 171779, 168632, 3, {{2, 71}, {1, 123}}},
  };
  for (const Case& c : cases) {
    std::array<int32_t, kCoefficients> energy;
    for (int k = 0; k < kCoefficients; ++k) energy[k] = (k < c.loud ? c.loudEnergy : c.quietEnergy) + k * c.rise;
    std::array<uint8_t, kCoefficients> bits;
    NellymoserDecAllocate(energy, bits);
    for (int k = 0, r = 0; k < kCoefficients; ++k) {
      if (k > c.runs[std::size_t(r)].last) ++r;
      ASSERT_EQ(bits[k], c.runs[std::size_t(r)].bits) << c.loud << " " << c.loudEnergy << ": coefficient " << k;
    }
  }
}

TEST(NellymoserSigns, UncodedCoefficientsTakeBothSignsFromTheFirstBlock) {
  // An all-zero block gives every coefficient 0 bits but the first few, so most of them are noise.
  NellymoserDecHistory history;
  NellymoserDecClearHistory(history);
  int odd = 0;
  for (int32_t value : history.signRing) odd += value & 1;
  EXPECT_GT(odd, 8);
  EXPECT_LT(odd, 56);
  // The noise of two blocks in a row differs: the ring moves on, and the output is no pure repetition.
  const std::vector<uint8_t> zeros(kBlockBytes, 0);
  int16_t first[kBlockSamples], second[kBlockSamples], third[kBlockSamples];
  NellymoserDecBlock(history, zeros.data(), reinterpret_cast<uint8_t*>(first));
  NellymoserDecBlock(history, zeros.data(), reinterpret_cast<uint8_t*>(second));
  NellymoserDecBlock(history, zeros.data(), reinterpret_cast<uint8_t*>(third));
  EXPECT_FALSE(std::equal(second, second + kBlockSamples, third));
  // Reset brings the same seed back.
  NellymoserDecHistory again;
  NellymoserDecClearHistory(again);
  int16_t repeat[kBlockSamples];
  NellymoserDecBlock(again, zeros.data(), reinterpret_cast<uint8_t*>(repeat));
  EXPECT_TRUE(std::equal(first, first + kBlockSamples, repeat));
}

// Each uncoded coefficient moves the additive generator by one step: ring[u] = ring[u - 24] + ring[u + 9] (mod 64,
// wrapping), u the counter mod 64. Two all-zero blocks from a ring of mixed values must leave the ring that the
// rule gives after as many steps, past the ring's end at least once.
TEST(NellymoserSigns, GeneratorTakesTheLagsTwentyFourAndNine) {
  NellymoserDecHistory history;
  NellymoserDecClearHistory(history);
  std::array<int32_t, 64> ring;
  for (int i = 0; i < 64; ++i) ring[i] = history.signRing[i] = int32_t(0x9E3779B9u * uint32_t(i + 1));
  const std::vector<uint8_t> zeros(kBlockBytes, 0);
  int16_t out[kBlockSamples];
  for (int block = 0; block < 2; ++block) NellymoserDecBlock(history, zeros.data(), reinterpret_cast<uint8_t*>(out));
  ASSERT_GT(history.signCounter, 64u);
  ASSERT_LE(history.signCounter, 4u * kCoefficients);
  for (uint32_t n = 0; n < history.signCounter; ++n) {
    const uint32_t u = n % 64;
    ring[u] = int32_t(uint32_t(ring[(u + 64 - 24) % 64]) + uint32_t(ring[(u + 9) % 64]));
  }
  EXPECT_EQ(history.signRing, ring);
}

TEST(NellymoserTransform, MatchesTheInverseMdctInDoublePrecision) {
  // The 256 values of the 128-coefficient inverse MDCT, unscaled: y[n] = sum_k X[k] cos(pi / 128 (n + 1/2 + 64)
  // (k + 1/2)). The Q15 rotations and twiddles keep the error below 2^-12 of the peak, and the truncation of each
  // product below 256 units whatever the input.
  std::mt19937 random(5);
  for (int32_t range : {1 << 10, 1 << 20}) {
    std::uniform_int_distribution<int32_t> value(-range, range);
    std::array<int32_t, kHalfSamples> x;
    for (int32_t& v : x) v = value(random);
    std::array<int32_t, kBlockSamples> y;
    NellymoserDecImdct(x, y);
    double worst = 0, peak = 0;
    for (int n = 0; n < kBlockSamples; ++n) {
      double expected = 0;
      for (int k = 0; k < kHalfSamples; ++k)
        expected += x[size_t(k)] * std::cos(std::numbers::pi / 128 * (n + 0.5 + 64) * (k + 0.5));
      peak = std::max(peak, std::fabs(expected));
      worst = std::max(worst, std::fabs(expected - y[size_t(n)]));
    }
    EXPECT_LT(worst, 256 + peak / 4096) << range;
  }
}

// The dequantisation levels (Q23) by bit count, 2^b of them for b = 1 to 6.
const std::vector<int32_t> kLevels[7] = {
    {},
    {-7107072, 6060288},
    {-12790272, -3801088, 3148544, 12346112},
    {-16628224, -10007040, -4889856, -581888, 3279360, 7607552, 12467712, 18635520},
    {-20038400, -15155968, -11832320, -9037312, -6706688, -4662272, -2796544, -1111040, 476416, 2137856, 4004096,
     6196480, 8760064, 11705600, 15182080, 20064256},
    {-20043520, -16680448, -14691840, -13122304, -11678720, -10204416, -8782336, -7470080, -6413568, -5414400, -4411648,
     -3405312,  -2541312,  -1758976,  -1039872,  -401920,   216064,    839936,   1457152,  2168832,  2955008,  3833344,
     4838144,   5874432,   7067648,   8467200,   9916416,   11353600,  12851968, 14539520, 16544256, 20114176},
    {-21605888, -17257984, -15925504, -14871040, -13977600, -13205248, -12577280, -12009472, -11452160, -10905856,
     -10301952, -9721088,  -9161216,  -8502272,  -7719680,  -6951680,  -6186496,  -5408768,  -4689920,  -4074240,
     -3447808,  -2902016,  -2391552,  -1964288,  -1569024,  -1209856,  -928512,   -620288,   -306688,   -61440,
     170752,    401664,    630784,    822784,    1023488,   1223680,   1421312,   1652736,   1889280,   2144768,
     2407424,   2681856,   2957568,   3262208,   3636224,   4000768,   4366080,   4734720,   5135360,   5608448,
     6158592,   6737664,   7368448,   8024576,   8721664,   9473792,   10243328,  10972416,  11764736,  12630528,
     13612800,  14868736,  16299776,  19213056},
};

// Two blocks in a row against the decoder's arithmetic in double precision: each coded coefficient is its level
// times the band's amplitude 2^(13 + e / 2048) over 2^31, each uncoded one 0x5A8200 times the amplitude over 2^31
// with the generator's sign; the inverse MDCT is the one above, and each output sample is the overlap and the
// new half through the sine window w[k] = 32768 sin(pi (k + 1/2) / 256), over 2^23. The energies and bit counts
// come from the stages that their own tests check.
TEST(NellymoserBlock, OutputIsTheWindowedTransformOfTheScaledLevels) {
  NellymoserDecHistory history;
  NellymoserDecClearHistory(history);
  std::array<int32_t, 64> ring = history.signRing;
  uint32_t counter = 0;
  std::vector<double> overlap(kHalfSamples, 0.0);
  const std::vector<uint8_t> blocks = RandomBlocks(2, 11);
  for (int b = 0; b < 2; ++b) {
    const uint8_t* block = blocks.data() + b * kBlockBytes;
    int16_t out[kBlockSamples];
    NellymoserDecBlock(history, block, reinterpret_cast<uint8_t*>(out));
    NellymoserDecEnergies energies;
    NellymoserDecReadEnergies(block, energies);
    std::array<uint8_t, kCoefficients> bits;
    NellymoserDecAllocate(energies.energy, bits);
    double worst = 0, peak = 0;
    for (int half = 0; half < 2; ++half) {
      uint32_t position = 116 + uint32_t(kBitsPerHalf * half);
      std::array<double, kHalfSamples> x{};
      for (int k = 0; k < kCoefficients; ++k) {
        const double amplitude = std::min(std::ldexp(1.0, 13) * std::exp2(energies.energy[k] / 2048.0), 2147483647.0);
        if (bits[k] > 0) {
          uint32_t code = 0;
          for (int i = 0; i < bits[k]; ++i, ++position) code |= uint32_t(block[position / 8] >> position % 8 & 1) << i;
          x[k] = kLevels[bits[k]][code] * amplitude / 2147483648.0;
        } else {
          const uint32_t u = counter++ % 64;
          ring[u] = int32_t(uint32_t(ring[(u + 40) % 64]) + uint32_t(ring[(u + 9) % 64]));
          x[k] = (ring[u] & 1 ? -1 : 1) * 0x5A8200 * amplitude / 2147483648.0;
        }
      }
      std::vector<double> y(kBlockSamples);
      for (int n = 0; n < kBlockSamples; ++n)
        for (int k = 0; k < kHalfSamples; ++k)
          y[n] += x[k] * std::cos(std::numbers::pi / 128 * (n + 0.5 + 64) * (k + 0.5));
      const auto window = [](int k) { return std::min(32767.0, 32768 * std::sin(std::numbers::pi * (k + 0.5) / 256)); };
      for (int i = 0; i < kHalfSamples; ++i) {
        const double expected =
            std::clamp((overlap[i] * window(kHalfSamples - 1 - i) + y[i] * window(i)) / 8388608, -32768.0, 32767.0);
        peak = std::max(peak, std::fabs(expected));
        worst = std::max(worst, std::fabs(out[kHalfSamples * half + i] - expected));
      }
      std::copy(y.begin() + kHalfSamples, y.end(), overlap.begin());
    }
    EXPECT_GT(peak, 1000) << b;
    EXPECT_LT(worst, 3 + peak / 2000) << b;
  }
}

TEST(NellymoserOps, DecodeTakesWholeBlocksThatFitBothBuffers) {
  struct Case {
    uint32_t inSize, outSize;
    int32_t result;
    uint32_t used, written;
  };
  const Case cases[] = {
      {63, 1024, CodecErrNeedInput, 0, 0},
      {130, 1024, S_OK, 128, 1024},
      {64, 511, CodecErrOutputTooSmall, 0, 0},
      {256, 1100, S_OK, 128, 1024},
  };
  for (const Case& c : cases) {
    Nellymoser decoder;
    std::vector<uint8_t> in = RandomBlocks(5, 7);
    in.resize(c.inSize);
    std::vector<uint8_t> out(c.outSize);
    uint32_t used = 99, written = 99;
    EXPECT_EQ(decoder.Decode(in, out, used, written), c.result) << c.inSize;
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(written, c.written);
  }
}

TEST(NellymoserOps, ResetRestartsTheStream) {
  const std::vector<uint8_t> in = RandomBlocks(3, 11);
  std::vector<uint8_t> first(3 * 512), second(3 * 512);
  Nellymoser decoder;
  uint32_t used, written;
  ASSERT_EQ(decoder.Decode(in, first, used, written), S_OK);
  ASSERT_EQ(Api().DecoderReset(decoder.handle, 0), S_OK);
  ASSERT_EQ(decoder.Decode(in, second, used, written), S_OK);
  EXPECT_EQ(first, second);
}

TEST(NellymoserOps, RecordsReportTheSettings) {
  Nellymoser decoder(16000);
  StreamDescription description{};
  uint32_t size = 0;
  ASSERT_EQ(Api().DecoderGetParam(decoder.handle, CodecParamStreamDescription, &description, sizeof description, &size),
            S_OK);
  EXPECT_EQ(description.size, 304u);
  EXPECT_EQ(description.codedBitsPerSample, 2u);
  EXPECT_EQ(description.bitRate, 32000u);
  EXPECT_STREQ(description.codecName, "NELLYMOSER");
  EXPECT_STREQ(description.formatText, "1@16.000000kHz");

  const NellymoserDecConfig changed = {12, 44100, 2};
  EXPECT_EQ(Api().DecoderSetParam(decoder.handle, CodecParamFormat, &changed, 11), E_INVALIDARG);
  EXPECT_EQ(Api().DecoderSetParam(decoder.handle, 6, &changed, 12), CodecErrParamNotFound);
  ASSERT_EQ(Api().DecoderSetParam(decoder.handle, CodecParamFormat, &changed, 12), S_OK);
  NellymoserDecConfig record{};
  ASSERT_EQ(Api().DecoderGetParam(decoder.handle, CodecParamFormat, &record, sizeof record, &size), S_OK);
  EXPECT_EQ(record.sampleRate, 44100u);
  EXPECT_EQ(record.channels, 2u);

  NellymoserDecConfig stereo = {12, 8000, 2};
  DecoderHandle* handle = nullptr;
  EXPECT_EQ(Api().DecoderCreate(&handle, nullptr, &stereo, nullptr, 0), E_INVALIDARG);
}

TEST(NellymoserOps, OpenFailsCleanlyWithoutMemory) {
  const std::size_t live = testing::LiveBlocks();
  NellymoserDecConfig config = {12, 8000, 1};
  DecoderHandle* handle = nullptr;
  testing::FailAllocationsAfter(0);
  EXPECT_EQ(Api().DecoderCreate(&handle, nullptr, &config, nullptr, 0), E_OUTOFMEMORY);
  testing::AllowAllocations();
  EXPECT_EQ(testing::LiveBlocks(), live);
}

}  // namespace
}  // namespace zkaudec::nellymoser
