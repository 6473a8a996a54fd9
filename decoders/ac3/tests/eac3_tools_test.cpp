// The E-AC-3 tools against their formulas: adaptive hybrid transform values and IDCT, the code-book path,
// spectral extension with its noise, transient pre-noise processing, and frame and block syntax decisions.
#include "decoders/ac3/aht.h"
#include "decoders/ac3/eac3_state.h"
#include "decoders/ac3/fixed_point.h"
#include "decoders/ac3/pre_noise.h"
#include "decoders/ac3/spx.h"
#include "decoders/ac3/tables/constants.h"
#include "tests/support/bit_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace zkaudec::ac3 {
namespace {

constexpr int kHebapBits[20] = {0, 2, 3, 4, 5, 7, 8, 9, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};

BitReader ReaderOf(const std::vector<uint8_t>& bytes) {
  BitReader reader;
  BitReaderInit(reader, bytes.data(), uint32_t(bytes.size()));
  return reader;
}

Ac3DecAllocChannel AhtChannel(std::initializer_list<int> hebaps) {
  Ac3DecAllocChannel channel{};
  int bin = 0;
  for (int hebap : hebaps) channel.bap[bin++] = uint8_t(hebap);
  channel.end = uint16_t(bin);
  channel.aht = true;
  return channel;
}

TEST(Eac3Aht, QuantisedValuesWithoutGain) {
  // One value u = 1 in m0 and zeros after it: the IDCT spreads m0 over all six blocks unchanged. The value is
  // 2u / (2^b - 1), Q22.
  for (int hebap = 8; hebap < 20; ++hebap) {
    const int bits = kHebapBits[hebap];
    zkaudec::testing::BitWriter writer;
    writer.Put(0, 2);  // gaqmod 0
    writer.Put(1, bits);
    for (int k = 1; k < 6; ++k) writer.Put(0, bits);
    const auto bytes = writer.Padded();
    BitReader reader = ReaderOf(bytes);
    Ac3DecAllocChannel channel = AhtChannel({hebap});
    std::vector<int32_t> values(6);
    bool concealed = false;
    ASSERT_EQ(Ac3DecUnpackAht(reader, channel, nullptr, values.data(), concealed), 0);
    EXPECT_EQ(BitReaderBitsUsed(reader), uint32_t(2 + 6 * bits));
    const double want = 2.0 / ((1 << bits) - 1) * (1 << 22);
    for (int32_t v : values) EXPECT_NEAR(v, want, 16) << hebap;  // the remap factors are Q15
    EXPECT_FALSE(concealed);
  }
}

TEST(Eac3Aht, EscapedValueWithGain) {
  // hebap 8 (3 bits), gaqmod 1 with the bin's gain 1: a 2-bit code; its most negative value escapes to a 2-bit
  // value w = 1, giving (2^-1 + x (1 - 1/3)) / 2 with x = 1/2.
  zkaudec::testing::BitWriter writer;
  writer.Put(1, 2);  // gaqmod 1
  writer.Put(1, 1);  // the gain of the one GAQ bin
  writer.Put(2, 2);  // -2: escape
  writer.Put(1, 2);  // w
  for (int k = 1; k < 6; ++k) writer.Put(0, 2);
  const auto bytes = writer.Padded();
  BitReader reader = ReaderOf(bytes);
  Ac3DecAllocChannel channel = AhtChannel({8});
  std::vector<int32_t> values(6);
  bool concealed = false;
  ASSERT_EQ(Ac3DecUnpackAht(reader, channel, nullptr, values.data(), concealed), 0);
  EXPECT_EQ(BitReaderBitsUsed(reader), 2u + 1 + 2 + 2 + 5 * 2);
  EXPECT_NEAR(values[0], (0.5 + 0.5 * 2 / 3.0) / 2 * (1 << 23), 64);
}

TEST(Eac3Aht, CompositeGainsCoverTheGaqBins) {
  // gaqmod 3 with seven GAQ bins: three composite codes (26: 2 2 2; 5: 0 1 2; 0: 0 0 0), the last two gains left
  // over. Each value then takes 3 - gain bits.
  zkaudec::testing::BitWriter writer;
  writer.Put(3, 2);
  for (int code : {26, 5, 0}) writer.Put(code, 5);
  const auto bytes = writer.Padded(32);
  BitReader reader = ReaderOf(bytes);
  Ac3DecAllocChannel channel = AhtChannel({8, 8, 8, 8, 8, 8, 8});
  EXPECT_EQ(Ac3DecGaqBinCount(channel, 17), 7);
  bool concealed = false;
  ASSERT_EQ(Ac3DecUnpackAht(reader, channel, nullptr, nullptr, concealed), 0);
  EXPECT_EQ(BitReaderBitsUsed(reader), uint32_t(2 + 15 + 6 * (1 + 1 + 1 + 3 + 2 + 1 + 3)));
}

TEST(Eac3Aht, CodeBooksAbsentOrGiven) {
  // hebap 1 to 7 read one index of 2 to 9 bits per bin. Without the code books the values are zero and the
  // frame is concealed; with a record the vector's values, shifted left by 7, go through the IDCT.
  zkaudec::testing::BitWriter writer;
  writer.Put(0, 2);  // gaqmod
  writer.Put(2, 2);  // index 2 of book 1
  for (int hebap = 2; hebap < 8; ++hebap) writer.Put(1, kHebapBits[hebap]);
  const auto bytes = writer.Padded();
  std::vector<int16_t> book1(4 * 6, 0);
  book1[2 * 6] = 300;  // a synthetic vector: m0 only
  std::vector<std::vector<int16_t>> others;
  Ac3DecAhtCodebooks books{};
  books.books[0] = book1.data();
  for (int hebap = 2; hebap < 8; ++hebap) {
    others.emplace_back(size_t(kAhtVqVectors[hebap - 1]) * 6, int16_t(0));
    books.books[hebap - 1] = others.back().data();
  }
  const Ac3DecAhtCodebooks* records[] = {nullptr, &books};
  for (const Ac3DecAhtCodebooks* record : records) {
    BitReader reader = ReaderOf(bytes);
    Ac3DecAllocChannel channel = AhtChannel({1, 2, 3, 4, 5, 6, 7});
    std::vector<int32_t> values(7 * 6, -1);
    bool concealed = false;
    ASSERT_EQ(Ac3DecUnpackAht(reader, channel, record, values.data(), concealed), 0);
    EXPECT_EQ(BitReaderBitsUsed(reader), uint32_t(2 + 2 + 3 + 4 + 5 + 7 + 8 + 9));
    EXPECT_EQ(concealed, record == nullptr);
    EXPECT_EQ(values[0], record == nullptr ? 0 : 300 << 7);
    EXPECT_EQ(values[5], record == nullptr ? 0 : 300 << 7);
    EXPECT_EQ(values[6], 0);
  }
}

TEST(Eac3Aht, IdctMatchesTheCosineSum) {
  std::mt19937 random(5);
  std::uniform_int_distribution<int32_t> value(-(1 << 20), 1 << 20);
  for (int trial = 0; trial < 20; ++trial) {
    std::array<int32_t, 6> x;
    for (int32_t& v : x) v = value(random);
    const auto in = x;
    Ac3DecAhtIdct6(x);
    for (int m = 0; m < 6; ++m) {
      double want = in[0];
      for (int k = 1; k < 6; ++k) want += std::sqrt(2.0) * in[k] * std::cos(kPi * (2 * m + 1) * k / 12);
      EXPECT_NEAR(x[m], want, 64) << trial << " " << m;  // constants in Q16
    }
  }
}

TEST(Eac3Spx, SquareRootAndBandEnergy) {
  for (int32_t a : {1, 100, 8192, 16384, 20000, 32767}) {
    EXPECT_NEAR(Ac3DecSpxSqrt(a), std::sqrt(a / 32768.0) * 32768, 3) << a;
  }
  std::mt19937 random(7);
  for (int magnitude : {1 << 10, 1 << 16, 1 << 22}) {
    for (int size : {12, 36, 60}) {
      std::normal_distribution<double> noise(0, magnitude);
      std::vector<int32_t> x(size);
      double sum = 0;
      for (int32_t& v : x) v = int32_t(noise(random)), sum += double(v) * v;
      const Ac3DecSpxRms rms = Ac3DecSpxBandRms(x.data(), size);
      const double got = rms.mantissa * std::pow(2.0, 7 - rms.shift);
      EXPECT_NEAR(got / std::sqrt(sum / size), 1.0, 0.01) << magnitude << " " << size;
    }
  }
}

TEST(Eac3Spx, BlendFactors) {
  struct Case {
    int start, size, end, blend;
  };
  for (const Case& c : {Case{97, 12, 229, 0}, Case{97, 36, 229, 4}, Case{181, 48, 229, 1}, Case{49, 12, 229, 31}}) {
    int16_t nblend, sblend;
    Ac3DecSpxBlendFactors(c.start, c.size, c.end, c.blend, nblend, sblend);
    const int centre = c.start + c.size / 2;  // in whole bins, as the decoder takes it
    const double ratio = std::clamp(double(centre) / c.end - c.blend / 32.0, 0.0, 1.0);
    EXPECT_NEAR(nblend, std::sqrt(ratio) * 32768, 48) << c.start;
    EXPECT_NEAR(sblend, std::sqrt(1 - ratio) * 32768, 48) << c.start;
  }
}

// One channel in extension from bin 97 (sub-band 6) to 229, copying from bin 25, one band of 132 bins.
Ac3DecBlock SpxBlock(int blend, int attenuation) {
  Ac3DecBlock block{};
  block.spxinu = true;
  block.spxCopyStart = 25;
  block.spxBeginBin = 97;
  block.spxEndBin = 229;
  block.nspxbnds = 1;
  block.spxBandSize[0] = 132;
  Ac3DecSpxChannel& spx = block.spx[0];
  spx.inUse = true;
  spx.coordsSent = true;
  spx.blend = uint8_t(blend);
  spx.attenuation = uint8_t(attenuation);
  return block;  // coordinate exponent 0, mantissa 0: 0.5, times 32
}

TEST(Eac3Spx, TranslatedBandMixedWithNoise) {
  // Output power = (16 x)^2 (s^2 + (n / (8 sqrt 3))^2) in the band's power x^2: the signal blend s, and the noise
  // of the generator (uniform, 20 bits) scaled by the noise blend n and the band's root mean square.
  for (int blend : {31, 8, 0}) {
    Ac3DecBlock block = SpxBlock(blend, 255);
    auto buffers = std::make_unique<std::array<std::array<int32_t, 2 * kBins>, kMaxSlots>>();
    std::mt19937 random(3);
    std::normal_distribution<double> source(0, 1 << 16);
    for (int bin = 0; bin < 97; ++bin) (*buffers)[0][bin] = int32_t(source(random));
    uint32_t seed = 0;
    Ac3DecSpectralExtension(block, *buffers, 1, 1, seed);
    double in = 0, out = 0;
    for (int bin = 25; bin < 97; ++bin) in += std::pow(double((*buffers)[0][bin]), 2) / 72;
    for (int bin = 97; bin < 229; ++bin) out += std::pow(double((*buffers)[0][bin]), 2) / 132;
    const double s = block.spx[0].sblend[0] / 32768.0, n = block.spx[0].nblend[0] / 32768.0;
    const double want = 256 * in * (s * s + n * n / 192);
    EXPECT_NEAR(out / want, 1.0, 0.15) << blend;
  }
}

TEST(Eac3Spx, AttenuationNotchAtTheBoundary) {
  Ac3DecBlock block = SpxBlock(31, 0);
  std::array<std::array<int32_t, 2 * kBins>, kMaxSlots> buffers{};
  for (int bin = 0; bin < 97; ++bin) buffers[0][bin] = 1 << 20;
  uint32_t seed = 0;
  Ac3DecSpectralExtension(block, buffers, 1, 1, seed);
  EXPECT_EQ(buffers[0][94], 1 << 20);
  EXPECT_EQ(buffers[0][95], BasicOpMulW(1 << 20, 31288));
  EXPECT_EQ(buffers[0][96], BasicOpMulW(1 << 20, 29875));
}

// Three bands of 36 bins from bin 97, copying from bin 25: the third would run past the copy range and starts again
// at 25, with a notch at its start as at the begin bin. Every bin takes the next value of the noise generator
// (seed x 196314165 + 907633515, the top 20 bits), blended and scaled by the band's coordinate as the mixing step
// gives it.
TEST(Eac3Spx, TranslationWrapsAndEveryBinTakesTheNoiseInTurn) {
  Ac3DecBlock block{};
  block.spxinu = true;
  block.spxCopyStart = 25;
  block.spxBeginBin = 97;
  block.spxEndBin = 205;
  block.nspxbnds = 3;
  block.spxBandSize[0] = block.spxBandSize[1] = block.spxBandSize[2] = 36;
  Ac3DecSpxChannel& spx = block.spx[0];
  spx.inUse = true;
  spx.coordsSent = true;
  spx.blend = 8;
  spx.attenuation = 0;
  spx.master = 1;
  spx.exp[0] = 3, spx.exp[1] = 15, spx.exp[2] = 0;
  spx.mant[0] = 1, spx.mant[1] = 2, spx.mant[2] = 3;
  auto buffers = std::make_unique<std::array<std::array<int32_t, 2 * kBins>, kMaxSlots>>();
  std::mt19937 random(11);
  std::normal_distribution<double> source(0, 1 << 16);
  for (int bin = 25; bin < 97; ++bin) (*buffers)[0][bin] = int32_t(source(random));

  std::vector<int32_t> t((*buffers)[0].begin(), (*buffers)[0].begin() + kBins);
  for (int bin = 97; bin < 133; ++bin) t[bin] = t[bin - 72];    // band 0 from 25
  for (int bin = 133; bin < 169; ++bin) t[bin] = t[bin - 72];   // band 1 from 61, ending at the begin bin
  for (int bin = 169; bin < 205; ++bin) t[bin] = t[bin - 144];  // band 2 from 25 again
  Ac3DecSpxRms rms[3];
  for (int band = 0; band < 3; ++band) rms[band] = Ac3DecSpxBandRms(t.data() + 97 + 36 * band, 36);
  const int16_t notch[5] = {31288, 29875, 28526, 29875, 31288};
  for (const int centre : {97, 169})
    for (int k = 0; k < 5; ++k) t[centre - 2 + k] = BasicOpMulW(t[centre - 2 + k], notch[k]);

  uint32_t seed = 12345, expectedSeed = seed;
  Ac3DecSpectralExtension(block, *buffers, 1, 1, seed);
  const auto sat = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  for (int band = 0, bin = 97; band < 3; ++band) {
    const int exp = spx.exp[band];
    const int64_t mantissa = exp == 15 ? spx.mant[band] * 8192 : (spx.mant[band] + 4) * 4096;
    const int shift = 3 * spx.master + exp - 5;
    int64_t n = (int64_t(spx.nblend[band]) * rms[band].mantissa) >> 15;
    n = rms[band].shift >= 0 ? n >> rms[band].shift : n * (int64_t(1) << -rms[band].shift);
    for (int i = 0; i < 36; ++i, ++bin) {
      expectedSeed = expectedSeed * 196314165u + 907633515u;
      const int64_t noise = int32_t(expectedSeed) >> 12;
      int32_t v = sat(2 * (((int64_t(t[bin]) * spx.sblend[band]) >> 16) + ((noise * n) >> 16)));
      v = sat(2 * ((int64_t(v) * mantissa) >> 16));
      v = shift >= 0 ? v >> shift : sat(int64_t(v) * (int64_t(1) << -shift));
      ASSERT_EQ((*buffers)[0][bin], v) << "bin " << bin;
    }
  }
  EXPECT_EQ(seed, expectedSeed);
  EXPECT_EQ((*buffers)[0][95], t[95]);  // the notch below the begin bin
}

// Copy range 25..60 (36 bins) into bands of 24 and 72 bins from bin 61. The second band would run past the copy
// range and starts again at 25; within it the copy reaches the begin bin after 36 bins and restarts at 25 once more,
// so its last 36 bins repeat 25..60 (not bins 61..96, which hold the first band and the second's own start).
TEST(Eac3Spx, CopyRestartsAtTheStartWithinABand) {
  Ac3DecBlock block{};
  block.spxinu = true;
  block.spxCopyStart = 25;
  block.spxBeginBin = 61;
  block.spxEndBin = 157;
  block.nspxbnds = 2;
  block.spxBandSize[0] = 24;
  block.spxBandSize[1] = 72;
  Ac3DecSpxChannel& spx = block.spx[0];
  spx.inUse = true;
  spx.attenuation = 255;
  for (int band = 0; band < 2; ++band) spx.nblend[band] = 0, spx.sblend[band] = 32767;  // no noise, the copy alone
  auto buffers = std::make_unique<std::array<std::array<int32_t, 2 * kBins>, kMaxSlots>>();
  for (int bin = 25; bin < 61; ++bin) (*buffers)[0][bin] = (bin - 24) << 12;  // bin 25 holds 1, bin 60 holds 36
  uint32_t seed = 0;
  Ac3DecSpectralExtension(block, *buffers, 1, 1, seed);

  // Coordinate exponent 0 and mantissa 0 (0.5, with its boost of 32): the copy comes out 16 times larger.
  std::vector<int> source;
  for (int bin = 25; bin < 49; ++bin) source.push_back(bin);  // band 0
  for (int pass = 0; pass < 2; ++pass)                        // band 1: 25..60 twice
    for (int bin = 25; bin < 61; ++bin) source.push_back(bin);
  // Within 2^-12 of each value and the rounding of the two steps, while neighbouring sources differ by 65536.
  for (int i = 0; i < 96; ++i) {
    const double want = 16.0 * ((source[i] - 24) << 12);
    ASSERT_NEAR((*buffers)[0][61 + i], want, 64 + want / 4096) << "bin " << 61 + i;
  }
}

// A band whose bins are all one value has that value as its root mean square. With 12 bins of 2^20 the sum of
// squares normalises to exactly the normalised band size, the quotient of the two being 1.
TEST(Eac3Spx, BandOfOneValueHasThatLevel) {
  for (int size : {12, 24, 36}) {
    for (int32_t value : {1 << 20, 1 << 16, 3 << 14, -(1 << 24)}) {
      const std::vector<int32_t> x(size_t(size), value);
      const Ac3DecSpxRms rms = Ac3DecSpxBandRms(x.data(), size);
      EXPECT_NEAR(rms.mantissa * std::pow(2.0, 7 - rms.shift) / std::abs(value), 1.0, 0.001) << size << " " << value;
    }
  }
}

// One band of 36 bins from bin 61, copied from 25, with the given coordinate and blend factors (kept from an earlier
// block: no new coordinates) and no notch.
Ac3DecBlock SpxOneBand(int master, int exp, int16_t nblend, int16_t sblend) {
  Ac3DecBlock block{};
  block.spxinu = true;
  block.spxCopyStart = 25;
  block.spxBeginBin = 61;
  block.spxEndBin = 97;
  block.nspxbnds = 1;
  block.spxBandSize[0] = 36;
  for (Ac3DecSpxChannel& spx : block.spx) {
    spx.inUse = true;
    spx.attenuation = 255;
    spx.master = uint8_t(master);
    spx.exp[0] = uint8_t(exp);
    spx.nblend[0] = nblend;
    spx.sblend[0] = sblend;
  }
  return block;
}

// The mixing saturates at each step. A full-scale copy with both blends at 32767 and noise of the band's level:
// where the noise is positive enough, 2 (x sblend + noise n) / 2^16 passes 2^31 and becomes 2^31 - 1, which the
// coordinate (mantissa 0.5, shift 0) makes 2 floor((2^31 - 1) / 4). A copy of +-2^30 with coordinate exponent 0
// (shift -5) passes 32 bits in the final shift and becomes the largest value of its sign.
TEST(Eac3Spx, MixingSaturatesRatherThanWraps) {
  const auto sat = [](double v) { return std::clamp(v, -2147483648.0, 2147483647.0); };
  {
    Ac3DecBlock block = SpxOneBand(0, 5, 32767, 32767);
    auto buffers = std::make_unique<std::array<std::array<int32_t, 2 * kBins>, kMaxSlots>>();
    for (int bin = 25; bin < 61; ++bin) (*buffers)[0][bin] = INT32_MAX;
    uint32_t seed = 12345, generator = seed;
    Ac3DecSpectralExtension(block, *buffers, 1, 1, seed);
    const double noiseScale = 32767 / 32768.0 * INT32_MAX / 128;  // nblend x the band's level, over 2^7
    int saturated = 0;
    for (int bin = 61; bin < 97; ++bin) {
      generator = generator * 196314165u + 907633515u;
      const double noise = double(int32_t(generator) >> 12);
      const double mixed = 2 * (std::floor(INT32_MAX * 32767.0 / 65536) + noise * noiseScale / 65536);
      const int32_t got = (*buffers)[0][bin];
      if (mixed > 2147483648.0 + (1 << 20)) {
        ++saturated;
        ASSERT_EQ(got, 2 * (INT32_MAX / 4)) << bin;
      } else if (mixed < 2147483648.0 - (1 << 20)) {
        ASSERT_NEAR(got, sat(mixed) / 2, 1 << 19) << bin;
      }
    }
    EXPECT_GT(saturated, 8);
  }
  {
    Ac3DecBlock block = SpxOneBand(0, 0, 0, 32767);
    auto buffers = std::make_unique<std::array<std::array<int32_t, 2 * kBins>, kMaxSlots>>();
    for (int bin = 25; bin < 61; ++bin) (*buffers)[0][bin] = bin % 3 == 0 ? -(1 << 30) : 1 << 30;
    uint32_t seed = 0;
    Ac3DecSpectralExtension(block, *buffers, 1, 1, seed);
    for (int bin = 61; bin < 97; ++bin)
      ASSERT_EQ((*buffers)[0][bin], (bin - 36) % 3 == 0 ? INT32_MIN : INT32_MAX) << bin;
  }
}

// Channels at or above `keepBelow` (dropped by two-channel mode) are left as they are and take no noise: the
// generator moves on by one value for each bin of the kept channels only.
TEST(Eac3Spx, DroppedChannelsAreLeftAloneAndTakeNoNoise) {
  Ac3DecBlock block = SpxOneBand(1, 3, 16384, 16384);
  auto buffers = std::make_unique<std::array<std::array<int32_t, 2 * kBins>, kMaxSlots>>();
  for (int ch = 0; ch < 3; ++ch)
    for (int bin = 25; bin < 61; ++bin) (*buffers)[size_t(ch)][size_t(bin)] = (bin * 7919 + ch) % 20001 - 10000;
  const auto before = *buffers;
  uint32_t seed = 99, expected = seed;
  Ac3DecSpectralExtension(block, *buffers, 3, 2, seed);
  for (int k = 0; k < 2 * 36; ++k) expected = expected * 196314165u + 907633515u;
  EXPECT_EQ(seed, expected);
  EXPECT_EQ((*buffers)[2], before[2]);
  for (int ch = 0; ch < 2; ++ch) EXPECT_NE((*buffers)[size_t(ch)], before[size_t(ch)]) << ch;
}

// A decoder state with its E-AC-3 record, for the pre-noise tests.
struct PreNoiseFixture {
  std::unique_ptr<Ac3DecState> state = std::make_unique<Ac3DecState>();
  std::unique_ptr<Ac3DecEac3State> eac3 = std::make_unique<Ac3DecEac3State>();
  Ac3DecBsi bsi{};
  PreNoiseFixture() {
    Ac3DecInitPreNoise(*eac3);
    state->eac3 = eac3.get();
    bsi.blocks = 6;
    bsi.nfchans = 1;
  }
};

TEST(Eac3PreNoise, CrossfadeWindows) {
  std::vector<int32_t> history(400, 1 << 20), out(400, 0);
  const int total = 400;
  Ac3DecPreNoiseCrossfade(history.data(), out.data(), total, 0, total);
  EXPECT_EQ(out[0], BasicOpMulW(1 << 20, kPreNoiseWindow256[255]));  // fading in from the decoded samples
  EXPECT_EQ(out[128], BasicOpMulW(1 << 20, kPreNoiseWindow256[127]));
  EXPECT_EQ(out[256], 1 << 20);  // the history alone
  EXPECT_EQ(out[271], 1 << 20);
  EXPECT_NEAR(out[total - 64], 1 << 19, 64);  // and back
  EXPECT_EQ(out[total - 1], BasicOpMulW(1 << 20, kPreNoiseWindow128[127]));
}

TEST(Eac3PreNoise, ReplacesTheSamplesBeforeTheTransient) {
  // A transient at sample 1124 of a six-block frame (block 4, offset 100), processing length 50: the 406
  // samples before it are replaced by the audio 306 samples earlier, faded in over 256 and out over 128.
  constexpr int kPosition = 1124, kLength = 50, kMod = 100;
  constexpr int kReplace = kLength + 256 + kMod, kReplaceStart = kPosition - kReplace;
  constexpr int kCaptureStart = kPosition - (kMod + 512) - kMod;
  PreNoiseFixture f;
  auto& eac3 = f.eac3;
  zkaudec::testing::BitWriter writer;
  writer.Put(1, 1);
  writer.Put(kPosition / 4, 10);
  writer.Put(kLength, 8);
  const auto bytes = writer.Padded();
  BitReader reader = ReaderOf(bytes);
  Ac3DecParsePreNoise(reader, f.bsi, *f.state);
  ASSERT_EQ(eac3->activeHead, 0);
  std::vector<int32_t> frame(6 * 256);
  for (int i = 0; i < 6 * 256; ++i) frame[i] = i * 1000;
  const std::vector<int32_t> original = frame;
  for (int block = 0; block < 6; ++block) Ac3DecPreNoiseChannel(*eac3, frame.data() + 256 * block, 0, block, 6);
  for (int i = 0; i < kReplaceStart; ++i) ASSERT_EQ(frame[i], original[i]) << i;
  for (int i = kPosition; i < 6 * 256; ++i) ASSERT_EQ(frame[i], original[i]) << i;
  for (int q = 256; q < kReplace - 128; ++q) ASSERT_EQ(frame[kReplaceStart + q], original[kCaptureStart + q]) << q;
  EXPECT_NEAR(frame[kReplaceStart], original[kReplaceStart], 1000);
  // Done: the node went back to the free list.
  EXPECT_EQ(eac3->activeHead, kNoNode);
  Ac3DecPreNoiseEndFrame(*eac3);
  EXPECT_EQ(eac3->freeHead, 0);
}

TEST(Eac3PreNoise, ThirdRecordWhileTwoAreActiveIsDropped) {
  PreNoiseFixture f;
  auto& eac3 = f.eac3;
  zkaudec::testing::BitWriter writer;
  for (int i = 0; i < 3; ++i) {
    writer.Put(1, 1);
    writer.Put(1500 / 4, 10);
    writer.Put(10, 8);
  }
  const auto bytes = writer.Padded();
  BitReader reader = ReaderOf(bytes);
  for (int i = 0; i < 3; ++i) Ac3DecParsePreNoise(reader, f.bsi, *f.state);
  EXPECT_EQ(BitReaderBitsUsed(reader), 3u * 19);
  EXPECT_EQ(eac3->freeHead, kNoNode);
  EXPECT_EQ(eac3->activeHead, 0);
  EXPECT_EQ(eac3->nodes[0].next, 1);
  EXPECT_EQ(eac3->nodes[1].next, kNoNode);
}

Ac3DecBsi Eac3Bsi(int acmod) {
  Ac3DecBsi bsi{};
  bsi.eac3 = true;
  bsi.acmod = uint8_t(acmod);
  bsi.nfchans = kNfchans[acmod];
  bsi.numblkscod = 3;
  bsi.blocks = 6;
  bsi.frameBytes = 1024;
  return bsi;
}

TEST(Eac3Syntax, CouplingAhtWithPerBlockStrategies) {
  // Six blocks with coupling and per-block exponent strategies, new coupling exponents in block 0 only: the
  // frame carries cplahtinu.
  zkaudec::testing::BitWriter writer;
  writer.Put(1, 1);                                                          // expstre
  writer.Put(1, 1);                                                          // ahte
  writer.Put(0, 2);                                                          // snroffststr
  writer.Put(0, 8);                                                          // transproce to spxattene
  writer.Put(1, 1);                                                          // cplinu of block 0
  for (int blk = 1; blk < 6; ++blk) writer.Put(0, 1);                        // cplstre
  for (int blk = 0; blk < 6; ++blk) writer.Put(blk == 0 ? 0b010101 : 0, 6);  // cplexpstr, two chexpstr
  writer.Put(0, 10);                                                         // convexpstr of both channels
  writer.Put(0b111, 3);                                                      // cplahtinu, chahtinu x 2
  writer.Put(0, 10);                                                         // frmcsnroffst, frmfsnroffst
  writer.Put(0, 1);                                                          // blkstrtinfoe
  const auto bytes = writer.Padded();
  BitReader reader = ReaderOf(bytes);
  auto state = std::make_unique<Ac3DecState>();
  Ac3DecBlock& block = state->block;
  ASSERT_EQ(Ac3DecParseAudioFrameEac3(reader, Eac3Bsi(2), block, *state), 0);
  EXPECT_TRUE(block.alloc[kCpl].aht);
  EXPECT_TRUE(block.alloc[0].aht);
  EXPECT_TRUE(block.alloc[1].aht);
  EXPECT_EQ(BitReaderBitsUsed(reader), uint32_t(1 + 1 + 2 + 8 + 6 + 36 + 10 + 3 + 10 + 1));
}

// The spectral extension fields of a block, as far as the block's parse reads them (what follows is left 0).
struct SpxCoordinates {
  int blend, master;
  std::vector<int> exps, mants;
};

void PutCoordinates(zkaudec::testing::BitWriter& w, const SpxCoordinates& c) {
  w.Put(c.blend, 5).Put(c.master, 2);
  for (std::size_t band = 0; band < c.exps.size(); ++band) w.Put(c.exps[band], 4).Put(c.mants[band], 2);
}

void ExpectCoordinates(const Ac3DecSpxChannel& spx, const SpxCoordinates& c, int block) {
  EXPECT_TRUE(spx.coordsSent) << block;
  EXPECT_EQ(spx.blend, c.blend) << block;
  EXPECT_EQ(spx.master, c.master) << block;
  for (std::size_t band = 0; band < c.exps.size(); ++band) {
    EXPECT_EQ(spx.exp[band], c.exps[band]) << block << " " << band;
    EXPECT_EQ(spx.mant[band], c.mants[band]) << block << " " << band;
  }
}

// Begin and end codes to sub-bands (begf + 2 below 6, else 2 begf - 3; endf + 5 below 3, else 2 endf + 3), each
// sub-band 12 bins from bin 25, and the default band structure (sub-bands 8, 10, 12, 14 and 16 join the band
// before). A mono channel is in the extension without a flag of its own; the first block's coordinates come without
// one too.
TEST(Eac3Syntax, SpectralExtensionRangesAndBands) {
  struct Case {
    int strtf, begfCode, endfCode;
    std::vector<int> structure;  // explicit band structure bits from begf + 1, or none for the default
    int begf, endf, copyStart, beginBin, endBin;
    std::vector<int> bandSizes;
    SpxCoordinates coordinates;
  };
  const Case cases[] = {
      {2, 6, 7, {}, 9, 17, 49, 133, 229, {24, 24, 24, 24}, {21, 2, {3, 15, 0, 9}, {1, 2, 3, 0}}},
      {0, 7, 6, {}, 11, 15, 25, 157, 205, {24, 24}, {4, 3, {6, 1}, {2, 1}}},
      {3, 2, 1, {1}, 4, 6, 61, 73, 97, {24}, {7, 1, {5}, {2}}},
      {1, 5, 3, {0}, 7, 9, 37, 109, 133, {12, 12}, {30, 0, {12, 2}, {3, 1}}},
      {1, 5, 3, {}, 7, 9, 37, 109, 133, {24}, {30, 0, {12}, {3}}},
  };
  for (const Case& c : cases) {
    zkaudec::testing::BitWriter w;
    w.Put(0, 1);  // no dynamic range word
    w.Put(1, 1).Put(c.strtf, 2).Put(c.begfCode, 3).Put(c.endfCode, 3);
    w.Put(!c.structure.empty(), 1);
    for (int bit : c.structure) w.Put(bit, 1);
    PutCoordinates(w, c.coordinates);
    const auto bytes = w.Padded();
    BitReader reader = ReaderOf(bytes);
    auto state = std::make_unique<Ac3DecState>();
    Ac3DecBlock& block = state->block;
    block.firstspxcos.fill(true);
    Ac3DecParseAudioBlockEac3(*state, reader, Eac3Bsi(1), block, 0);  // the exponents after it are missing
    ASSERT_TRUE(block.spxinu) << c.begfCode;
    EXPECT_EQ(block.spxbegf, c.begf) << c.begfCode;
    EXPECT_EQ(block.spxendf, c.endf) << c.begfCode;
    EXPECT_EQ(block.spxCopyStart, c.copyStart) << c.begfCode;
    EXPECT_EQ(block.spxBeginBin, c.beginBin) << c.begfCode;
    EXPECT_EQ(block.spxEndBin, c.endBin) << c.begfCode;
    ASSERT_EQ(block.nspxbnds, c.bandSizes.size()) << c.begfCode;
    for (std::size_t band = 0; band < c.bandSizes.size(); ++band) EXPECT_EQ(block.spxBandSize[band], c.bandSizes[band]);
    EXPECT_TRUE(block.spx[0].inUse);
    ExpectCoordinates(block.spx[0], c.coordinates, 0);
  }
}

// An extension that would end where it begins (begin code 5 and end code 2 both give sub-band 7) is bad data; the
// same block with end code 3 (sub-band 9) parses.
TEST(Eac3Syntax, EmptyExtensionRangeIsBadData) {
  for (auto [endCode, result] : {std::pair{3, 0}, {2, int(CodecErrBadData)}}) {
    zkaudec::testing::BitWriter w;
    w.Put(0, 1);  // no dynamic range word
    w.Put(1, 1).Put(0, 2).Put(5, 3).Put(uint32_t(endCode), 3).Put(0, 1);
    PutCoordinates(w, {3, 1, {2}, {1}});
    for (int k = 0; k < 16; ++k) w.Put(0, 32);  // exponents and allocation, all zero
    const auto bytes = w.Padded();
    BitReader reader = ReaderOf(bytes);
    auto state = std::make_unique<Ac3DecState>();
    state->block.firstspxcos.fill(true);
    state->block.chexpstrOf[0][0] = 1;
    EXPECT_EQ(Ac3DecParseAudioBlockEac3(*state, reader, Eac3Bsi(1), state->block, 0), result) << endCode;
  }
}

// A stereo block without coupling whose extension begins at sub-band 3 (begin code 1) rematrixes three bands, not
// four, and its two extended channels end their coded bins at the begin bin, 12 x 3 + 25, without bandwidth codes.
TEST(Eac3Syntax, ExtensionFromSubbandThreeSetsRematrixingAndBandwidths) {
  zkaudec::testing::BitWriter w;
  w.Put(0, 1);                      // no dynamic range word
  w.Put(1, 1).Put(1, 1).Put(1, 1);  // extension, both channels in it
  w.Put(0, 2).Put(1, 3).Put(3, 3);  // sub-bands 3 to 8
  w.Put(1, 1).Put(0b00001, 5);      // in bands of 12 x 4 and 24
  for (int ch = 0; ch < 2; ++ch) PutCoordinates(w, {7, 1, {1, 2, 3, 4, 5}, {0, 1, 2, 3, 0}});
  w.Put(0b101, 3);  // rematrixing flags
  w.Put(0, 32);     // the exponents, cut short
  const auto bytes = w.Padded();
  BitReader reader = ReaderOf(bytes);
  auto state = std::make_unique<Ac3DecState>();
  Ac3DecBlock& block = state->block;
  block.firstspxcos.fill(true);
  block.chexpstrOf[0][0] = block.chexpstrOf[0][1] = 1;  // new exponents in both channels
  Ac3DecParseAudioBlockEac3(*state, reader, Eac3Bsi(2), block, 0);
  ASSERT_EQ(block.nspxbnds, 5);
  EXPECT_EQ(block.spxBandSize[4], 24);
  EXPECT_EQ(block.nrematbd, 3);
  EXPECT_EQ(block.rematflg[0], 1);
  EXPECT_EQ(block.rematflg[1], 0);
  EXPECT_EQ(block.rematflg[2], 1);
  EXPECT_EQ(block.alloc[0].end, 61);
  EXPECT_EQ(block.alloc[1].end, 61);
}

// A channel's first coordinates after it has been out of the extension, or after a block without extension, come
// without the flag that otherwise says whether new ones follow.
TEST(Eac3Syntax, SpectralExtensionCoordinatesAfterAPause) {
  struct Block {
    bool spxinu;
    bool inUse[2];
    int flags[2];  // the coordinates-follow flag written for each channel, -1 for none
    SpxCoordinates coordinates[2];
  };
  const SpxCoordinates none{};
  const Block blocks[] = {
      {true, {true, true}, {-1, -1}, {{9, 0, {4, 6}, {1, 2}}, {30, 3, {1, 2}, {3, 1}}}},
      {true, {true, false}, {0, -1}, {none, none}},
      {true, {true, true}, {1, -1}, {{3, 1, {7, 8}, {0, 3}}, {17, 2, {9, 10}, {2, 0}}}},
      {false, {false, false}, {-1, -1}, {none, none}},
      {true, {true, true}, {-1, -1}, {{12, 2, {11, 5}, {1, 1}}, {6, 1, {3, 14}, {0, 2}}}},
  };
  auto state = std::make_unique<Ac3DecState>();
  Ac3DecBlock& block = state->block;
  block.firstspxcos.fill(true);
  for (int index = 0; index < 5; ++index) {
    const Block& b = blocks[index];
    zkaudec::testing::BitWriter w;
    w.Put(0, 1);                 // no dynamic range word
    if (index > 0) w.Put(1, 1);  // new extension strategy
    w.Put(b.spxinu, 1);
    if (b.spxinu) {
      w.Put(b.inUse[0], 1).Put(b.inUse[1], 1);
      w.Put(1, 2).Put(3, 3).Put(2, 3).Put(0, 1);  // sub-bands 5 and 6 from 37: two bands of 12
      for (int ch = 0; ch < 2; ++ch) {
        if (!b.inUse[ch]) continue;
        if (b.flags[ch] >= 0) w.Put(b.flags[ch], 1);
        if (b.flags[ch] != 0) PutCoordinates(w, b.coordinates[ch]);
      }
    }
    const auto bytes = w.Padded();
    BitReader reader = ReaderOf(bytes);
    Ac3DecParseAudioBlockEac3(*state, reader, Eac3Bsi(2), block, index);
    ASSERT_EQ(block.spxinu, b.spxinu) << index;
    for (int ch = 0; ch < 2 && b.spxinu; ++ch) {
      EXPECT_EQ(block.spx[ch].inUse, b.inUse[ch]) << index << " " << ch;
      if (b.inUse[ch] && b.flags[ch] != 0) {
        ExpectCoordinates(block.spx[ch], b.coordinates[ch], index);
      } else {
        EXPECT_FALSE(block.spx[ch].coordsSent) << index << " " << ch;
      }
    }
  }
}

TEST(Eac3Syntax, ReuseInTheFirstBlockIsBadData) {
  zkaudec::testing::BitWriter writer;
  writer.Put(0, 16);
  const auto bytes = writer.Padded();
  BitReader reader = ReaderOf(bytes);
  auto state = std::make_unique<Ac3DecState>();
  Ac3DecBlock& block = state->block;
  block.chexpstrOf[0][0] = 0;  // reuse, with nothing to reuse
  EXPECT_EQ(Ac3DecParseAudioBlockEac3(*state, reader, Eac3Bsi(1), block, 0), CodecErrBadData);
}

}  // namespace
}  // namespace zkaudec::ac3
