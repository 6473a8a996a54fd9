// The layer stages against hand-built input and a few lines of double-precision mathematics.
#include "decoders/mpa/dct.h"
#include "decoders/mpa/huffman.h"
#include "decoders/mpa/requantise.h"
#include "decoders/mpa/scale_factors.h"
#include "decoders/mpa/tables/layer3.h"
#include "decoders/mpa/tables/synthesis_window.h"
#include "decoders/mpa/tests/helpers.h"
#include "tests/support/bit_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>

namespace zkaudec::mpa::testing {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kQ28 = 268435456.0, kQ26 = 67108864.0;
// The alias-reduction coefficients c_i of ISO/IEC 11172-3 Table B.9.
constexpr double kAliasC[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
// The short scale-factor band boundaries at 44.1 kHz (ISO/IEC 11172-3 Table B.8).
constexpr uint32_t kShortBands44[14] = {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192};

// Alias reduction of the boundary between subbands b - 1 and b, in doubles.
void AliasReduce(double* x, int b) {
  for (int i = 0; i < 8; ++i) {
    const double c = kAliasC[i], cs = 1 / std::sqrt(1 + c * c), ca = c * cs;
    const double lower = x[18 * b - 1 - i], upper = x[18 * b + i];
    x[18 * b - 1 - i] = lower * cs - upper * ca;
    x[18 * b + i] = upper * cs + lower * ca;
  }
}
// The window of block type 0 (normal), 1 (start) or 3 (stop) of ISO/IEC 11172-3 2.4.3.4.10.3.
double LongWindow(int type, int t) {
  const double normal = std::sin(kPi / 36 * (t + 0.5));
  if (type == 1) return t < 18 ? normal : t < 24 ? 1 : t < 30 ? std::sin(kPi / 12 * (t - 18 + 0.5)) : 0;
  if (type == 3) return t < 6 ? 0 : t < 12 ? std::sin(kPi / 12 * (t - 6 + 0.5)) : t < 18 ? 1 : normal;
  return normal;
}
// The windowed 36 values of one subband's 18 lines: a long block of the type's window, or three short blocks.
void LongBlockOf(const double* x, double* z, int type = 0) {
  for (int t = 0; t < 36; ++t) {
    double sum = 0;
    for (int k = 0; k < 18; ++k) sum += x[k] * std::cos(kPi / 72 * (2 * t + 1 + 18) * (2 * k + 1));
    z[t] = sum * LongWindow(type, t);
  }
}
void ShortBlocksOf(const double* x, double* z) {
  for (int t = 0; t < 36; ++t) z[t] = 0;
  for (int w = 0; w < 3; ++w)
    for (int i = 0; i < 12; ++i) {
      double sum = 0;
      for (int k = 0; k < 6; ++k) sum += x[w + 3 * k] * std::cos(kPi / 24 * (2 * i + 7) * (2 * k + 1));
      z[6 + 6 * w + i] += sum * std::sin(kPi / 12 * (i + 0.5));
    }
}

MpaDecHeader Header(uint8_t b1, uint8_t b2, uint8_t b3) {
  const uint8_t bytes[4] = {0xFF, b1, b2, b3};
  MpaDecHeader h{};
  MpaDecFrameBits bits;
  EXPECT_EQ(MpaDecParseHeader(bytes, 4, false, h, bits), 0);
  return h;
}
const MpaDecHeader kMpeg1 = Header(0xFB, 0x90, 0x44);  // 44.1 kHz joint stereo
const MpaDecHeader kMpeg2 = Header(0xF3, 0x80, 0x44);  // 22.05 kHz joint stereo

MpaDecGranuleChannel LongGranule(int globalGain) {
  MpaDecGranuleChannel g{};
  g.globalGain = globalGain;
  return g;
}

TEST(MpaRequantise, LinesInQ28) {
  struct Row {
    int gain, magnitude;
    double expected;  // of the standard's formula, times 2^28
  };
  const Row rows[] = {
      {210, 1, kQ28},
      {210, -1, -kQ28},
      {209, 1, kQ28 * std::pow(2.0, -0.25)},  // A = -1: floor(-1/4) = -1 and the factor 2^(3/4)
      {210, 2, kQ28 * std::pow(2.0, 4.0 / 3)},
      {150, 8206, kQ28 * std::pow(8206.0, 4.0 / 3) * std::pow(2.0, -15)},
      {210, 8, 2147483647.0},               // 16.0 saturates at the shift
      {0, 1, kQ28 * std::pow(2.0, -52.5)},  // shifted out entirely
      {0, -8206, -kQ28 * std::pow(8206.0, 4.0 / 3) * std::pow(2.0, -52.5)},
  };
  const MpaDecScaleFactorSet sf{};
  for (const Row& r : rows) {
    int32_t lines[kGranuleLines] = {r.magnitude};
    uint32_t nonZero = 2;
    ASSERT_EQ(MpaDecRequantise(lines, nonZero, LongGranule(r.gain), sf, 0, kMpeg1), 0);
    EXPECT_NEAR(lines[0], r.expected, std::fabs(r.expected) * 1e-7 + 1) << r.gain << " " << r.magnitude;
  }
  // A line that 32 bits cannot hold fails the granule: the largest magnitude, or 1 (2^(45/4) x 2^28), at gain 255;
  // zeros at that gain stay 0.
  for (int32_t magnitude : {8206, 1, -1, 0}) {
    int32_t lines[kGranuleLines] = {0, magnitude};
    uint32_t nonZero = 2;
    EXPECT_EQ(MpaDecRequantise(lines, nonZero, LongGranule(255), sf, 0, kMpeg1), magnitude ? CodecErrBadData : 0)
        << magnitude;
    if (magnitude == 0) {
      EXPECT_TRUE(lines[0] == 0 && lines[1] == 0);
    }
  }
}

TEST(MpaRequantise, ShortBlocksAreReordered) {
  MpaDecGranuleChannel g = LongGranule(210);
  g.windowSwitching = true;
  g.blockType = 2;
  int32_t lines[kGranuleLines] = {};
  lines[2 * 4 + 1] = 1;  // band 0 (4 wide), window 2, line 1
  uint32_t nonZero = 10;
  ASSERT_EQ(MpaDecRequantise(lines, nonZero, g, MpaDecScaleFactorSet{}, 0, kMpeg1), 0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(lines[i], i == 5 ? int32_t(kQ28) : 0) << i;
  EXPECT_GE(nonZero, 12u);
}

// A mixed block at 44.1 kHz: the first 36 lines are long bands with their own scale factors; from short band 3 on
// line i of window w of a band goes to 3 x (band start) + 3i + w, scaled by that window's scale factor.
TEST(MpaRequantise, MixedBlocksKeepLongBandsThenReorder) {
  MpaDecGranuleChannel g = LongGranule(210);
  g.windowSwitching = true;
  g.blockType = 2;
  g.mixedBlock = true;
  MpaDecScaleFactorSet sf{};
  for (int band = 0; band < 8; ++band) sf.longBands[band] = uint8_t(band % 2);
  for (int band = 0; band < 13; ++band)
    for (int w = 0; w < 3; ++w) sf.shortBands[band][w] = uint8_t(w);
  int32_t lines[kGranuleLines];
  for (int i = 0; i < kGranuleLines; ++i) lines[i] = i + 1 <= 36 ? 1 : 1 + (i % 3 == 0);  // magnitudes 1 and 2
  const std::vector<int32_t> quantised(lines, lines + kGranuleLines);
  uint32_t nonZero = kGranuleLines;
  ASSERT_EQ(MpaDecRequantise(lines, nonZero, g, sf, 0, kMpeg1), 0);
  // Long bands 0 to 7 of 4, 4, 4, 4, 4, 4, 6, 6 lines; scale factor 1 halves the value (A falls by 2).
  constexpr uint32_t kLongBands44[9] = {0, 4, 8, 12, 16, 20, 24, 30, 36};
  for (int band = 0; band < 8; ++band)
    for (uint32_t i = kLongBands44[band]; i < kLongBands44[band + 1]; ++i)
      EXPECT_NEAR(lines[i], kQ28 * std::pow(2.0, -0.5 * (band % 2)), 1) << i;
  for (int band = 3; band < 13; ++band) {
    const uint32_t start = kShortBands44[band], width = kShortBands44[band + 1] - start;
    for (int w = 0; w < 3; ++w)
      for (uint32_t i = 0; i < width; ++i) {
        const double q = quantised[3 * start + w * width + i];
        const double expected = kQ28 * std::pow(q, 4.0 / 3) * std::pow(2.0, -0.5 * w);
        EXPECT_NEAR(lines[3 * start + 3 * i + w], expected, expected * 1e-7 + 1) << band << " " << w << " " << i;
      }
  }
}

// The per-band and per-window terms of the exponent at gain 210, magnitude 1 everywhere: a long block with
// pre-emphasis and scale-factor scale 1 is 2^(-pretab[band]) (pretab 0 x 11, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0);
// a short block with subblock gains 0, 1, 2 is 2^(-2 x gain) in each window, in every band below the non-zero
// count, the last band included when only its first line lies below it.
TEST(MpaRequantise, PreEmphasisAndSubblockGains) {
  constexpr int kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
  constexpr uint32_t kLongBands44[23] = {0,  4,  8,   12,  16,  20,  24,  30,  36,  44,  52, 62,
                                         74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576};
  MpaDecGranuleChannel g = LongGranule(210);
  g.scalefacScale = 1;
  int32_t lines[kGranuleLines];
  std::fill(lines, lines + kGranuleLines, 1);
  uint32_t nonZero = kGranuleLines;
  ASSERT_EQ(MpaDecRequantise(lines, nonZero, g, MpaDecScaleFactorSet{}, 1, kMpeg1), 0);
  for (int band = 0; band < 22; ++band)
    for (uint32_t i : {kLongBands44[band], kLongBands44[band + 1] - 1})
      EXPECT_NEAR(lines[i], kQ28 * std::pow(2.0, -kPretab[band]), 1) << band << " " << i;

  MpaDecGranuleChannel s = LongGranule(210);
  s.windowSwitching = true, s.blockType = 2;
  s.subblockGain[0] = 0, s.subblockGain[1] = 1, s.subblockGain[2] = 2;
  std::fill(lines, lines + kGranuleLines, 1);
  nonZero = 3 * kShortBands44[12] + 1;  // band 12's first line of window 0
  ASSERT_EQ(MpaDecRequantise(lines, nonZero, s, MpaDecScaleFactorSet{}, 0, kMpeg1), 0);
  EXPECT_EQ(nonZero, uint32_t(kGranuleLines));
  for (int band : {0, 5, 11, 12})
    for (int w = 0; w < 3; ++w) {
      const uint32_t at = 3 * kShortBands44[band] + uint32_t(w);
      EXPECT_NEAR(lines[at], kQ28 * std::pow(2.0, -2 * w), 1) << band << " " << w;
    }
}

// MPEG-1 scale factors of a mixed block: long bands 0 to 7 with slen1, then short bands 3 to 5 with slen1 and 6 to
// 11 with slen2, each band's three windows in turn (ISO/IEC 11172-3 2.4.1.7); band 12 is 0. The values are
// numbered in the order of transmission.
TEST(MpaScaleFactors, MixedBlockOrder) {
  MpaDecGranuleChannel g{};
  g.windowSwitching = true;
  g.blockType = 2;
  g.mixedBlock = true;
  g.scalefacCompress = 15;  // slen1 4, slen2 3
  zkaudec::testing::BitWriter w;
  uint32_t number = 1;
  for (int band = 0; band < 8; ++band) w.Put(number++, 4);
  for (int band = 3; band < 12; ++band)
    for (int window = 0; window < 3; ++window) w.Put(number++ & (band < 6 ? 15 : 7), band < 6 ? 4 : 3);
  const Bytes bits = w.Padded();
  MpaDecMainBits reader;
  reader.Seek(bits.data(), 0);
  MpaDecScaleFactorSet sf{};
  for (auto& band : sf.shortBands)
    for (uint8_t& v : band) v = 99;
  const int scfsi[4] = {1, 1, 1, 1};  // granule 0 reads all, whatever the selection
  MpaDecScaleFactors(reader, g, scfsi, 0, sf);
  EXPECT_EQ(reader.Position(), 17u * 4 + 18u * 3);
  number = 1;
  for (int band = 0; band < 8; ++band) EXPECT_EQ(sf.longBands[band], number++) << band;
  for (int band = 3; band < 12; ++band)
    for (int window = 0; window < 3; ++window)
      EXPECT_EQ(sf.shortBands[band][window], number++ & (band < 6 ? 15 : 7)) << band << " " << window;
  for (int window = 0; window < 3; ++window) EXPECT_EQ(sf.shortBands[12][window], 0) << window;
}

// MPEG-1 scale factors of a long block, for every scalefac_compress: bands 0 to 10 take slen1 bits and 11 to 20
// slen2 (ISO/IEC 11172-3 2.4.2.7). In granule 1 a set scfsi bit keeps its group (bands 0-5, 6-10, 11-15, 16-20)
// from granule 0 and reads nothing for it. Each value is its band number plus one, cut to its width.
TEST(MpaScaleFactors, LongBlockWidthsAndSharing) {
  constexpr int kSlen[16][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {3, 0}, {1, 1}, {1, 2}, {1, 3},
                                {2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}, {3, 3}, {4, 2}, {4, 3}};
  constexpr int kGroupStarts[5] = {0, 6, 11, 16, 21};
  for (uint32_t compress = 0; compress < 16; ++compress) {
    const int slen1 = kSlen[compress][0], slen2 = kSlen[compress][1];
    auto width = [&](int band) { return band < 11 ? slen1 : slen2; };
    auto value = [&](int band) { return uint32_t(band + 1) & ((1u << width(band)) - 1); };
    MpaDecGranuleChannel g{};
    g.scalefacCompress = compress;
    const int scfsi[4] = {0, 1, 0, 1};
    MpaDecScaleFactorSet sf{};
    for (int granule = 0; granule < 2; ++granule) {
      zkaudec::testing::BitWriter w;
      uint32_t expectedBits = 0;
      for (int group = 0; group < 4; ++group) {
        if (granule == 1 && scfsi[group]) continue;
        for (int band = kGroupStarts[group]; band < kGroupStarts[group + 1]; ++band) {
          // Granule 1 sends other values, so that kept ones show where they came from.
          w.Put(granule ? 0 : value(band), width(band));
          expectedBits += uint32_t(width(band));
        }
      }
      const Bytes bits = w.Padded();
      MpaDecMainBits reader;
      reader.Seek(bits.data(), 0);
      MpaDecScaleFactors(reader, g, scfsi, granule, sf);
      EXPECT_EQ(reader.Position(), expectedBits) << compress << " " << granule;
      for (int band = 0; band < 21; ++band) {
        const bool kept = granule == 1 && scfsi[band < 6 ? 0 : band < 11 ? 1 : band < 16 ? 2 : 3];
        EXPECT_EQ(sf.longBands[band], granule == 0 || kept ? value(band) : 0u)
            << compress << " " << granule << " " << band;
      }
    }
  }
}

// MPEG-2 scale factors of a mixed block, slen 4, 4, 3, 3 (compress 399): the first 6 values go to long bands 0
// to 5, the next 27 to short bands 3 to 11, window by window, then 3 (6, 9, 9, 9 values by partition). Values are
// numbered in the order of transmission.
TEST(MpaScaleFactors, LsfMixedBlockOrder) {
  MpaDecGranuleChannel g{};
  g.windowSwitching = true;
  g.blockType = 2;
  g.mixedBlock = true;
  g.scalefacCompress = 399;
  constexpr int kCounts[4] = {6, 9, 9, 9}, kSlen[4] = {4, 4, 3, 3};
  zkaudec::testing::BitWriter w;
  uint32_t number = 1;
  for (int group = 0; group < 4; ++group)
    for (int i = 0; i < kCounts[group]; ++i) w.Put(number++ & ((1u << kSlen[group]) - 1), kSlen[group]);
  const Bytes bits = w.Padded();
  MpaDecMainBits reader;
  reader.Seek(bits.data(), 0);
  MpaDecScaleFactorSet sf{};
  EXPECT_EQ(MpaDecScaleFactorsLsf(reader, g, false, sf), 0);
  EXPECT_EQ(reader.Position(), 6u * 4 + 9 * 4 + 9 * 3 + 9 * 3);
  number = 1;
  for (int band = 0; band < 6; ++band) EXPECT_EQ(sf.longBands[band], number++) << band;
  for (int band = 3; band < 12; ++band)
    for (int window = 0; window < 3; ++window) {
      const int group = band < 6 ? 1 : band < 9 ? 2 : 3;
      EXPECT_EQ(sf.shortBands[band][window], number++ & ((1u << kSlen[group]) - 1)) << band << " " << window;
    }
}

// Bits that the MPEG-2 scale factors of a long block take, by compression and intensity.
TEST(MpaScaleFactors, LsfPartitions) {
  struct Row {
    uint32_t compress;
    bool intensity;
    uint32_t bits;
    int preflag;
  };
  const Row rows[] = {
      {505, false, 11 * 1 + 10 * 2, 1},  // slen 1, 2, 0, 0 in partition 2
      {0, false, 0, 0},
      {399, false, 6 * 4 + 5 * 4 + 5 * 3 + 5 * 3, 0},
      {499, false, 6 * 4 + 5 * 4 + 7 * 3, 0},  // slen 4, 4, 3 in partition 1
      {510, true, 8 * 3 + 8 * 2, 0},           // as 488 to 509: slen 3, 2 in partition 5
      {511, true, 8 * 3 + 8 * 2, 0},
      {359, true, 7 * 4 + 7 * 5 + 7 * 5, 0},
      {487, true, 6 * 3 + 6 * 3 + 6 * 3, 0},  // slen 3, 3, 3, 0 in partition 4
  };
  const Bytes zeros(64, 0);
  for (const Row& r : rows) {
    MpaDecGranuleChannel g{};
    g.scalefacCompress = r.compress;
    MpaDecMainBits bits;
    bits.Seek(zeros.data(), 0);
    MpaDecScaleFactorSet sf{};
    EXPECT_EQ(MpaDecScaleFactorsLsf(bits, g, r.intensity, sf), r.preflag) << r.compress;
    EXPECT_EQ(bits.Position(), r.bits) << r.compress;
  }
}

TEST(MpaHuffman, RegionsStayInsideTheGranule) {
  MpaDecGranuleChannel g{};
  g.bigValues = 288;
  g.region0Count = 15;
  g.region1Count = 7;  // region 2 would start at band 24 of a 23-entry row
  const MpaDecRegionBounds r = MpaDecRegions(g, kMpeg1);
  EXPECT_EQ(r.region1, 162u);  // long boundary 16 at 44.1 kHz
  EXPECT_EQ(r.region2, 576u);
  EXPECT_EQ(r.bigEnd, 576u);
}

// Where regions 1 and 2 begin, by block kind, from the scale-factor bands at 44.1 kHz (long 8 = 36, long 16 = 162,
// short 3 = 12) and at 8 kHz (long 6 = 72, short band 3 is 12 wide).
TEST(MpaHuffman, RegionStartsByBlockKind) {
  struct Row {
    bool switching, mixed;
    int blockType, region0, region1;
    MpaDecHeader header;
    uint32_t start1, start2;
  };
  const MpaDecHeader mpeg25At8k = Header(0xE3, 0x88, 0xC4);
  const Row rows[] = {
      {false, false, 0, 7, 7, kMpeg1, 36, 162},
      {true, false, 2, 8, 12, kMpeg1, 36, 576},  // pure short: 3 x short boundary 3
      {true, true, 2, 7, 13, kMpeg1, 36, 576},
      {true, true, 2, 7, 13, mpeg25At8k, 96, 576},
      {true, false, 1, 7, 13, kMpeg1, 36, 576},  // start block: a long one, the region counts implied
  };
  for (const Row& r : rows) {
    MpaDecGranuleChannel g{};
    g.windowSwitching = r.switching;
    g.mixedBlock = r.mixed;
    g.blockType = r.blockType;
    g.region0Count = r.region0;
    g.region1Count = r.region1;
    g.bigValues = 288;
    const MpaDecRegionBounds b = MpaDecRegions(g, r.header);
    EXPECT_EQ(b.region1, r.start1) << r.blockType << r.mixed;
    EXPECT_EQ(b.region2, r.start2) << r.blockType << r.mixed;
  }
}

// Part 3 may end inside the big values: decoding stops there and the granule is good. With table 1 each
// one bit is the pair (0, 0), so 10 bits hold 10 of the 20 pairs.
TEST(MpaHuffman, BigValuesStopAtTheEndOfPart3) {
  const Bytes ones(64, 0xFF);
  MpaDecGranuleChannel g{};
  g.bigValues = 20;
  for (int& table : g.tableSelect) table = 1;
  MpaDecMainBits bits;
  bits.Seek(ones.data(), 0);
  int32_t lines[kGranuleLines] = {};
  uint32_t nonZero = 0;
  ASSERT_EQ(MpaDecHuffman(bits, 10, g, MpaDecRegions(g, kMpeg1), lines, nonZero), 0);
  EXPECT_EQ(bits.Position(), 10u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(lines[i], 0) << i;
}

// Table B codes a quadruple v w x y in four bits, 15 - 8v - 4w - 2x - y; a sign follows each non-zero value, in the
// order v w x y.
TEST(MpaHuffman, Count1QuadruplesInOrderWithSigns) {
  zkaudec::testing::BitWriter w;
  w.Put(0b0111, 4), w.Put(1, 1);               // v = 1, negative
  w.Put(0b1110, 4), w.Put(0, 1);               // y = 1
  w.Put(0b1010, 4), w.Put(1, 1), w.Put(0, 1);  // w = 1 negative, y = 1
  const uint32_t partBits = w.used;
  const Bytes data = w.Padded();
  MpaDecGranuleChannel g{};
  g.count1Table = 1;
  MpaDecMainBits bits;
  bits.Seek(data.data(), 0);
  int32_t lines[kGranuleLines] = {};
  uint32_t nonZero = 0;
  ASSERT_EQ(MpaDecHuffman(bits, partBits, g, MpaDecRegions(g, kMpeg1), lines, nonZero), 0);
  EXPECT_EQ(nonZero, 12u);
  const int32_t want[12] = {-1, 0, 0, 0, 0, 0, 0, 1, 0, -1, 0, 1};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(lines[i], want[i]) << i;
}

TEST(MpaHuffman, Count1StopsAtTheEndOfPart3AndOfTheGranule) {
  const Bytes zeros(128, 0);  // with table B every four zero bits are the quadruple 1 1 1 1, signs +
  struct Row {
    uint32_t bigValues, partBits, nonZero;
  };
  // Big values to line 568 leave room for two quadruples, the last ending at the granule's end.
  const Row rows[] = {{0, 20, 8}, {287, 400, 574}, {285, 400, 574}, {284, 400, 576}};
  for (const Row& r : rows) {
    MpaDecGranuleChannel g{};
    g.bigValues = r.bigValues;
    g.count1Table = 1;
    MpaDecMainBits bits;
    bits.Seek(zeros.data(), 0);
    int32_t lines[kGranuleLines + 4] = {};
    lines[kGranuleLines] = 99;
    uint32_t nonZero = 0;
    ASSERT_EQ(MpaDecHuffman(bits, r.partBits, g, MpaDecRegions(g, kMpeg1), lines, nonZero), 0);
    EXPECT_EQ(nonZero, r.nonZero) << r.bigValues;
    EXPECT_EQ(lines[kGranuleLines], 99);
    for (uint32_t i = r.bigValues * 2; i < r.nonZero; ++i) EXPECT_EQ(lines[i], 1) << i;
  }
}

// Joint stereo of one long granule: `position` is the right channel's scale factor in every band.
struct StereoRun {
  MpaDecLayer3Work work{};
  void Fill(int32_t left, int32_t right) {
    for (int i = 0; i < kGranuleLines; ++i) work.lines[0][i] = left, work.lines[1][i] = right;
    work.nonZero[0] = work.nonZero[1] = kGranuleLines;
  }
  void Run(const MpaDecHeader& header, int modeExtension, int position, int intensityScale = 0) {
    MpaDecHeader h = header;
    h.fields.modeExtension = modeExtension;
    for (auto& b : work.scalefactors[1].longBands) b = uint8_t(position);
    for (auto& b : work.scalefactors[1].longLimit) b = 7;
    work.scalefactors[1].longBands[21] = 0;
    work.scalefactors[1].longLimit[21] = 0;
    MpaDecGranuleChannel g{};
    g.scalefacCompress = uint32_t(intensityScale);  // bit 0 selects the intensity scale of MPEG-2
    MpaDecStereo(work, g, h);
  }
};

TEST(MpaStereo, MidSide) {
  StereoRun s;
  s.Fill(1 << 26, 1 << 26);
  s.Run(kMpeg1, 2, 0);
  EXPECT_NEAR(s.work.lines[0][100], std::sqrt(2.0) * (1 << 26), 2);
  EXPECT_EQ(s.work.lines[1][100], 0);
}

// Mid/side runs to the end of whichever channel reaches further: lines past the shorter channel's last non-zero one
// still pair with zeros.
TEST(MpaStereo, MidSideCoversTheLongerChannel) {
  const int32_t kMid = 1 << 26, kSide = 1 << 25;
  for (const auto& [midLines, sideLines] : {std::pair{20u, 200u}, std::pair{200u, 20u}}) {
    StereoRun s;
    for (uint32_t i = 0; i < midLines; ++i) s.work.lines[0][i] = kMid;
    for (uint32_t i = 0; i < sideLines; ++i) s.work.lines[1][i] = kSide;
    s.work.nonZero[0] = midLines;
    s.work.nonZero[1] = sideLines;
    s.Run(kMpeg1, 2, 0);
    for (uint32_t i : {0u, 19u, 20u, 199u, 200u}) {
      const double m = i < midLines ? kMid : 0, side = i < sideLines ? kSide : 0;
      EXPECT_NEAR(s.work.lines[0][i], (m + side) / std::sqrt(2.0), 2) << midLines << " " << i;
      EXPECT_NEAR(s.work.lines[1][i], (m - side) / std::sqrt(2.0), 2) << midLines << " " << i;
    }
  }
}

// Intensity stereo in every band, band 21 (which takes band 20's position) included.
TEST(MpaStereo, Intensity) {
  const int32_t kLeft = 1 << 26;
  struct Row {
    const MpaDecHeader& header;
    int position;
    double left, right;  // factors
    int scale = 0;       // MPEG-2's intensity scale
  };
  const Row rows[] = {
      // MPEG-1: tan(p pi / 12) / (1 + tan(p pi / 12)) on the left; 7 is no intensity, and so are 8 to 15.
      {kMpeg1, 3, 0.5, 0.5},
      {kMpeg1, 0, 0, 1},
      {kMpeg1, 7, 1, 0},
      {kMpeg1, 9, 1, 0},
      {kMpeg1, 15, 1, 0},
      // MPEG-2, intensity scale 0: 2^(-n/4) with n = (p + 1) / 2, on the left for odd p; p = 7 is the band's
      // largest value, so no intensity.
      {kMpeg2, 0, 1, 1},
      {kMpeg2, 1, std::pow(2, -0.25), 1},
      {kMpeg2, 4, 1, std::pow(2, -0.5)},
      {kMpeg2, 7, 1, 0},
      // Intensity scale 1: 2^(-n/2).
      {kMpeg2, 1, std::pow(2, -0.5), 1, 1},
      {kMpeg2, 4, 1, 0.5, 1},
  };
  for (const Row& r : rows) {
    StereoRun s;
    s.Fill(kLeft, 0);
    s.Run(r.header, 1, r.position, r.scale);
    for (int i : {0, 300, 575}) {
      EXPECT_NEAR(s.work.lines[0][i], r.left * kLeft, 2) << r.header.lsf << " " << r.position << " " << i;
      EXPECT_NEAR(s.work.lines[1][i], r.right * kLeft, 2) << r.header.lsf << " " << r.position << " " << i;
    }
  }
}

// A mixed block under intensity stereo, the right channel silent: its first 36 lines take the long bands' positions
// (8 bands in MPEG-1, 6 in MPEG-2), the rest the short bands'. One line in the right channel's short part keeps
// the long part out of intensity.
TEST(MpaStereo, IntensityInAMixedBlock) {
  const int32_t kLeft = 1 << 26;
  struct Row {
    const MpaDecHeader& header;
    int longPosition, shortPosition;
    bool rightShortLine;
    double longLeft, longRight, shortLeft, shortRight;  // factors
  };
  const Row rows[] = {
      {kMpeg1, 3, 0, false, 0.5, 0.5, 0, 1},
      {kMpeg1, 3, 0, true, 1, 0, 0, 1},
      {kMpeg2, 1, 4, false, std::pow(2, -0.25), 1, 1, std::pow(2, -0.5)},
  };
  for (const Row& r : rows) {
    MpaDecLayer3Work work{};
    for (int i = 0; i < kGranuleLines; ++i) work.lines[0][i] = kLeft;
    if (r.rightShortLine) work.lines[1][575] = kLeft;
    work.nonZero[0] = work.nonZero[1] = kGranuleLines;
    MpaDecScaleFactorSet& sf = work.scalefactors[1];
    for (int b = 0; b < 22; ++b) sf.longBands[b] = uint8_t(r.longPosition), sf.longLimit[b] = 7;
    for (int b = 0; b < 13; ++b) {
      sf.shortLimit[b] = 7;
      for (int w = 0; w < 3; ++w) sf.shortBands[b][w] = uint8_t(r.shortPosition);
    }
    MpaDecGranuleChannel g{};
    g.windowSwitching = true, g.blockType = 2, g.mixedBlock = true;
    MpaDecHeader h = r.header;
    h.fields.modeExtension = 1;
    MpaDecStereo(work, g, h);
    for (int i : {0, 20, 35}) {
      EXPECT_NEAR(work.lines[0][i], r.longLeft * kLeft, 2) << r.header.lsf << " " << r.rightShortLine << " " << i;
      EXPECT_NEAR(work.lines[1][i], r.longRight * kLeft, 2) << r.header.lsf << " " << r.rightShortLine << " " << i;
    }
    if (r.rightShortLine) continue;
    for (int i : {36, 40, 53, 100, 300, 575}) {
      EXPECT_NEAR(work.lines[0][i], r.shortLeft * kLeft, 2) << r.header.lsf << " " << i;
      EXPECT_NEAR(work.lines[1][i], r.shortRight * kLeft, 2) << r.header.lsf << " " << i;
    }
  }
}

// A short block under intensity stereo, the right channel silent: each window takes its own position, and band 12
// (lines 408 to 575 at 44.1 kHz, window w at 3 x line + w) takes band 11's, whatever its own scale factor holds.
// MPEG-1 positions 0, 3 and 6 give the factors (0, 1), (0.5, 0.5) and (1, 0).
TEST(MpaStereo, ShortWindowsTakeTheirOwnPositionsAndBandTwelveBandElevens) {
  const int32_t kLeft = 1 << 26;
  const double factors[3][2] = {{0, 1}, {0.5, 0.5}, {1, 0}};  // of windows 0, 1, 2 (positions 0, 3, 6)
  MpaDecLayer3Work work{};
  for (int i = 0; i < kGranuleLines; ++i) work.lines[0][i] = kLeft;
  work.nonZero[0] = work.nonZero[1] = kGranuleLines;
  MpaDecScaleFactorSet& sf = work.scalefactors[1];
  for (int b = 0; b < 13; ++b) {
    sf.shortLimit[b] = 7;
    for (int w = 0; w < 3; ++w) sf.shortBands[b][w] = b == 12 ? 3 : uint8_t(3 * w);
  }
  MpaDecGranuleChannel g{};
  g.windowSwitching = true, g.blockType = 2;
  MpaDecHeader h = kMpeg1;
  h.fields.modeExtension = 1;
  MpaDecStereo(work, g, h);
  for (int w = 0; w < 3; ++w) {
    for (int line : {0, 105, 106, 135, 136, 191}) {  // bands 0, 10, 11 and 12
      const int i = 3 * line + w;
      EXPECT_NEAR(work.lines[0][i], factors[w][0] * kLeft, 2) << w << " " << line;
      EXPECT_NEAR(work.lines[1][i], factors[w][1] * kLeft, 2) << w << " " << line;
    }
  }
}

// One granule of a long block against alias reduction, the 36-point inverse MDCT and the window in doubles: all
// lines non-zero, and lines up to 28 or 298 only (the last non-zero line 8 below a subband boundary, the lowest
// line that boundary's butterflies reach).
TEST(MpaHybrid, LongBlockMatchesTheFormulas) {
  for (const uint32_t nonZero : {uint32_t(kGranuleLines), 29u, 299u}) {
    SCOPED_TRACE(nonZero);
    std::mt19937 random(5);
    std::uniform_int_distribution<int32_t> value(-(1 << 27), 1 << 27);
    int32_t lines[kGranuleLines], overlap[kGranuleLines] = {};
    double x[kGranuleLines];
    for (uint32_t i = 0; i < uint32_t(kGranuleLines); ++i) x[i] = (lines[i] = i < nonZero ? value(random) : 0) / kQ28;
    for (int b = 1; b < 32; ++b) AliasReduce(x, b);
    MpaDecHybrid(lines, overlap, MpaDecGranuleChannel{}, nonZero);
    double worst = 0;
    for (int sb = 0; sb < 32; ++sb)
      for (int t = 0; t < 36; ++t) {
        double sum = 0;
        for (int k = 0; k < 18; ++k) sum += x[18 * sb + k] * std::cos(kPi / 72 * (2 * t + 1 + 18) * (2 * k + 1));
        double z = sum * std::sin(kPi / 36 * (t + 0.5)) * kQ26;
        if (sb % 2 && t % 2) z = -z;
        const double got = t < 18 ? lines[18 * sb + t] : (sb % 2 && t % 2 ? -1 : 1) * overlap[18 * sb + t - 18];
        worst = std::max(worst, std::fabs(got - z));
      }
    EXPECT_LT(worst, 64);  // Q26 units: 1/16 of a 16-bit step is 128
  }
}

// Lines past the last non-zero one give only the overlap of the previous granule, frequency-inverted in odd
// subbands, and leave no overlap behind.
TEST(MpaHybrid, SilentSubbandsReleaseTheirOverlap) {
  int32_t lines[kGranuleLines] = {}, overlap[kGranuleLines];
  for (int i = 0; i < kGranuleLines; ++i) overlap[i] = 1000 + i;
  MpaDecHybrid(lines, overlap, MpaDecGranuleChannel{}, 0);
  for (int i = 0; i < kGranuleLines; ++i) {
    const int sb = i / 18, t = i % 18;
    ASSERT_EQ(lines[i], sb % 2 && t % 2 ? -(1000 + i) : 1000 + i) << i;
    ASSERT_EQ(overlap[i], 0) << i;
  }
}

// Start and stop blocks: alias reduction everywhere, then each subband's long block under its own window.
TEST(MpaHybrid, StartAndStopBlocksMatchTheFormulas) {
  for (int type : {1, 3}) {
    std::mt19937 random(uint32_t(9 + type));
    std::uniform_int_distribution<int32_t> value(-(1 << 27), 1 << 27);
    int32_t lines[kGranuleLines], overlap[kGranuleLines] = {};
    double x[kGranuleLines];
    for (int i = 0; i < kGranuleLines; ++i) x[i] = (lines[i] = value(random)) / kQ28;
    for (int b = 1; b < 32; ++b) AliasReduce(x, b);
    MpaDecGranuleChannel g{};
    g.windowSwitching = true;
    g.blockType = type;
    MpaDecHybrid(lines, overlap, g, kGranuleLines);
    double worst = 0;
    for (int sb = 0; sb < 32; ++sb) {
      double z[36];
      LongBlockOf(x + 18 * sb, z, type);
      for (int t = 0; t < 18; ++t) {
        const double sign = sb % 2 && t % 2 ? -1 : 1;
        worst = std::max(worst, std::fabs(lines[18 * sb + t] - sign * z[t] * kQ26));
        worst = std::max(worst, std::fabs(overlap[18 * sb + t] - z[t + 18] * kQ26));
      }
    }
    EXPECT_LT(worst, 64) << type;  // Q26 units
  }
}

// A mixed block: subbands 0 and 1 are a long block of the normal window, with alias reduction only between them,
// and the other thirty are short blocks.
TEST(MpaHybrid, MixedBlockMatchesTheFormulas) {
  std::mt19937 random(8);
  std::uniform_int_distribution<int32_t> value(-(1 << 27), 1 << 27);
  int32_t lines[kGranuleLines], overlap[kGranuleLines] = {};
  double x[kGranuleLines];
  for (int i = 0; i < kGranuleLines; ++i) x[i] = (lines[i] = value(random)) / kQ28;
  AliasReduce(x, 1);
  MpaDecGranuleChannel g{};
  g.windowSwitching = true;
  g.blockType = 2;
  g.mixedBlock = true;
  MpaDecHybrid(lines, overlap, g, kGranuleLines);
  double worst = 0;
  for (int sb = 0; sb < 32; ++sb) {
    double z[36];
    if (sb < 2) {
      LongBlockOf(x + 18 * sb, z);
    } else {
      ShortBlocksOf(x + 18 * sb, z);
    }
    for (int t = 0; t < 18; ++t) {
      const double sign = sb % 2 && t % 2 ? -1 : 1;
      worst = std::max(worst, std::fabs(lines[18 * sb + t] - sign * z[t] * kQ26));
      worst = std::max(worst, std::fabs(overlap[18 * sb + t] - z[t + 18] * kQ26));
    }
  }
  EXPECT_LT(worst, 64);  // Q26 units
}

TEST(MpaHybrid, ShortBlockMatchesTheFormulas) {
  std::mt19937 random(6);
  std::uniform_int_distribution<int32_t> value(-(1 << 27), 1 << 27);
  int32_t lines[kGranuleLines], overlap[kGranuleLines] = {};
  for (int32_t& l : lines) l = value(random);
  const std::vector<int32_t> input(lines, lines + kGranuleLines);
  MpaDecGranuleChannel g{};
  g.windowSwitching = true;
  g.blockType = 2;
  MpaDecHybrid(lines, overlap, g, kGranuleLines);
  double worst = 0;
  for (int sb = 0; sb < 32; ++sb) {
    double z[36] = {};
    for (int w = 0; w < 3; ++w)
      for (int i = 0; i < 12; ++i) {
        double sum = 0;
        for (int k = 0; k < 6; ++k)
          sum += input[18 * sb + w + 3 * k] / kQ28 * std::cos(kPi / 24 * (2 * i + 7) * (2 * k + 1));
        z[6 + 6 * w + i] += sum * std::sin(kPi / 12 * (i + 0.5)) * kQ26;
      }
    for (int t = 0; t < 18; ++t) {
      const double sign = sb % 2 && t % 2 ? -1 : 1;
      worst = std::max(worst, std::fabs(lines[18 * sb + t] - sign * z[t]));
      worst = std::max(worst, std::fabs(overlap[18 * sb + t] - z[t + 18]));
    }
  }
  EXPECT_LT(worst, 64);
}

// The polyphase filter bank against the standard's matrixing and window in doubles.
TEST(MpaSynthesis, MatchesTheFormulas) {
  MpaDecSynthesisState state;
  MpaDecResetSynthesis(state);
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> value(-(1 << 23), 1 << 23);
  std::vector<double> v(1024, 0.0);
  int worst = 0;
  for (int block = 0; block < 40; ++block) {
    int32_t s[32];
    for (int32_t& x : s) x = value(random);
    int16_t out[32];
    MpaDecSynthesis(state, 0, s, 1, reinterpret_cast<uint8_t*>(out), 1, false);
    for (int i = 1023; i >= 64; --i) v[i] = v[i - 64];
    for (int i = 0; i < 64; ++i) {
      v[i] = 0;
      for (int k = 0; k < 32; ++k) v[i] += std::cos((16 + i) * (2 * k + 1) * kPi / 64) * s[k] / kQ26;
    }
    for (int j = 0; j < 32; ++j) {
      double sum = 0;
      for (int i = 0; i < 8; ++i) {
        sum += v[128 * i + j] * kWindow[2 * i][j] / 65536.0;
        sum += v[128 * i + 96 + j] * kWindow[2 * i + 1][j] / 65536.0;
      }
      const double pcm = std::clamp(std::floor(sum * 32768), -32768.0, 32767.0);
      worst = std::max(worst, int(std::fabs(out[j] - pcm)));
    }
  }
  EXPECT_LE(worst, 1);
}

// The matrixing in passes gives the bits of the plain recursion, for any values (the sums wrap alike), reading
// the lines `stride` apart and writing both copies.
TEST(MpaSynthesis, MatrixingPassesKeepTheRecursionsBits) {
  std::mt19937 random(5);
  constexpr int kStride = 18;
  for (int round = 0; round < 300; ++round) {
    int32_t in[32 * kStride], plain[32], out[32], copy[32];
    for (int32_t& x : in) x = round % 3 ? int32_t(random()) : int32_t(random() % (1 << 25)) - (1 << 24);
    for (int k = 0; k < 32; ++k) plain[k] = in[k * kStride];
    MpaDecDctII<32>(plain);
    MpaDecDct32(in, kStride, out, copy);
    for (int k = 0; k < 32; ++k) {
      ASSERT_EQ(out[k], plain[k]) << round << " " << k;
      ASSERT_EQ(copy[k], plain[k]) << round << " " << k;
    }
  }
}

// The window is the synthesis window D of ISO/IEC 11172-3 Table B.3, whose values are multiples of 2^-16: its
// first 32 values and its centre as printed, and the rest by the table's symmetry, D_512-i = -D_i, or D_i where i
// is a multiple of 64.
TEST(MpaSynthesis, WindowIsTheStandardsTable) {
  auto d = [](int i) { return kWindow[i / 32][i % 32]; };  // D_i x 2^16
  const double printed[32] = {
      0.000000000,  -0.000015259, -0.000015259, -0.000015259, -0.000015259, -0.000015259, -0.000015259, -0.000030518,
      -0.000030518, -0.000030518, -0.000030518, -0.000045776, -0.000045776, -0.000061035, -0.000061035, -0.000076294,
      -0.000076294, -0.000091553, -0.000106812, -0.000106812, -0.000122070, -0.000137329, -0.000152588, -0.000167847,
      -0.000198364, -0.000213623, -0.000244141, -0.000259399, -0.000289917, -0.000320435, -0.000366211, -0.000396729};
  for (int i = 0; i < 32; ++i) EXPECT_EQ(d(i), std::lround(printed[i] * 65536)) << i;
  EXPECT_EQ(d(256), std::lround(1.144989014 * 65536));
  for (int i = 1; i < 256; ++i) EXPECT_EQ(d(512 - i), i % 64 == 0 ? d(i) : -d(i)) << i;
}

TEST(MpaSynthesis, FullScaleSaturatesWithoutWrapping) {
  MpaDecSynthesisState state;
  MpaDecResetSynthesis(state);
  int32_t s[32] = {};
  int16_t low = 0, high = 0;
  for (int block = 0; block < 20; ++block) {
    s[0] = (block & 1 ? -1 : 1) * (8 << 26);  // far past full scale
    int16_t out[32];
    MpaDecSynthesis(state, 0, s, 1, reinterpret_cast<uint8_t*>(out), 1, false);
    for (int16_t x : out) low = std::min(low, x), high = std::max(high, x);
  }
  EXPECT_EQ(high, 32767);
  EXPECT_EQ(low, -32768);
}

// The quantisation table of a layer II frame and its subband limit, by rate and bit rate per channel as ISO/IEC
// 11172-3 Annex B lays them out (tables B.2a to B.2d), and the one table of the lower sampling frequencies.
TEST(MpaLayer2, AllocationTableByRateAndBitRate) {
  struct Row {
    uint8_t b1, b2, b3;
    int table, sblimit;
  };
  const Row rows[] = {
      {0xFD, 0xE4, 0x00, 0, 27},  // 48 kHz, 2 x 192 kbit/s
      {0xFD, 0x80, 0x00, 0, 27},  // 44.1 kHz, 2 x 64
      {0xFD, 0xC0, 0x00, 1, 30},  // 44.1 kHz, 2 x 128
      {0xFD, 0xA8, 0xC0, 1, 30},  // 32 kHz, one channel at 192
      {0xFD, 0x20, 0xC0, 2, 8},   // 44.1 kHz, one channel at 48
      {0xFD, 0x44, 0x00, 2, 8},   // 48 kHz, 2 x 32
      {0xFD, 0x68, 0x00, 3, 12},  // 32 kHz, 2 x 48
      {0xF5, 0x84, 0x00, 4, 30},  // MPEG-2, 24 kHz
  };
  for (const Row& r : rows) {
    const MpaDecHeader h = Header(r.b1, r.b2, r.b3);
    EXPECT_EQ(h.allocationTable, r.table) << std::hex << int(r.b2);
    EXPECT_EQ(h.sblimit, r.sblimit) << std::hex << int(r.b2);
  }
}

TEST(MpaCrc, HeaderBytes) {
  const uint8_t frame[4] = {0xFF, 0xFA, 0x92, 0x64};
  uint32_t reference = 0xFFFF;
  for (int byte = 2; byte < 4; ++byte)
    for (int bit = 7; bit >= 0; --bit) {
      const bool feedback = ((reference >> 15) ^ (frame[byte] >> bit)) & 1;
      reference = ((reference << 1) & 0xFFFF) ^ (feedback ? 0x8005 : 0);
    }
  EXPECT_EQ(MpaDecHeaderCrc(frame), reference);
}

// Concealment of a single-channel stream of constant frames.
class MpaConceal : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MpaDecConcealCreate(&conceal_, {50, 0, 0, 44100, 1152}), 0); }
  void TearDown() override { MpaDecConcealFree(conceal_); }
  // One call: the frame's output (good frames hold `level`).
  std::vector<int16_t> Call(bool good, int16_t level = 10000) {
    std::vector<int16_t> pcm(1152, good ? level : 0);
    MpaDecConceal(*conceal_, good, reinterpret_cast<uint8_t*>(pcm.data()), 1, 1152);
    return pcm;
  }
  MpaDecConcealState* conceal_ = nullptr;
};

TEST_F(MpaConceal, OutputRunsOneFrameLate) {
  EXPECT_EQ(Call(true, 1000)[500], 0);
  EXPECT_EQ(Call(true, 2000)[500], 1000);
  EXPECT_EQ(MpaDecConcealQuery(*conceal_, 2), 0u);
}

// With one fade frame: the last good frame cross-faded into the match, then the continuation faded to zero within
// one frame (all the way, not half of it), then noise at the set level.
TEST_F(MpaConceal, FadesAndMutes) {
  Call(true);
  Call(true);
  Call(true);
  const auto first = Call(false);
  EXPECT_EQ(MpaDecConcealQuery(*conceal_, 2), 2u);
  EXPECT_NEAR(first[0], 10000, 1);
  const auto fading = Call(false);
  EXPECT_NEAR(fading[0], 10000, 10);
  EXPECT_LT(std::abs(fading[1151]), 200);
  EXPECT_EQ(MpaDecConcealQuery(*conceal_, 2), 4u);
  EXPECT_EQ(MpaDecConcealQuery(*conceal_, 0), 1u);
  const auto noise = Call(false);
  const int loudest = std::abs(
      *std::max_element(noise.begin(), noise.end(), [](int16_t a, int16_t b) { return std::abs(a) < std::abs(b); }));
  EXPECT_LE(loudest, 16350);
  EXPECT_GT(loudest, 8000);
  // Good frames bring it back.
  Call(true);
  EXPECT_EQ(MpaDecConcealQuery(*conceal_, 2), 16u);
}

// One frame of each state, every sample from the rules of the concealment: with one fade and one recovery frame a
// bad frame after good ones is the newest frame cross-faded into the history (ramp r_k = min(32767,
// floor(32768 cos(pi k / 2304))), gains (x r) >> 15); the next one is faded out by 28 a sample from 32,767; then
// noise x_n = x_n-1 x 196,314,165 + 907,633,515 from x_0 = 1 at level 16,350 (50 %), also for the first good frame
// after it; the frame after that rises from gain 0 by 28 a sample; then frames pass as they are.
TEST_F(MpaConceal, EveryStateSampleBySample) {
  constexpr int16_t kA = 1000, kB = -3000, kC = 5000, kD = 7000;
  constexpr int kFrame = 1152;
  auto ramp = [](int k) { return std::min(32767.0, std::floor(32768 * std::cos(kPi * k / 2304))); };
  auto gain = [](int32_t x, int32_t g) { return int32_t(std::floor(double(x) * g / 32768)); };
  auto fade = [&](int32_t from, int32_t to, int k) {
    const int32_t r = int32_t(ramp(k));
    return std::clamp(gain(from, r) + gain(to, 32767 - r), -32768, 32767);
  };
  uint32_t seed = 1;
  auto noise = [&] {
    seed = seed * 196314165u + 907633515u;
    return int32_t(std::floor(double(int32_t(seed)) * 16350 / 2147483648.0));
  };
  Call(true, kA);
  Call(true, kA);
  Call(true, kB);
  const auto crossFaded = Call(false);  // B into the history, which holds only A
  const auto fading = Call(false);      // the continuation (A, cross-faded into A) faded out
  const auto muted = Call(false);
  const auto stillMuted = Call(true, kC);
  const auto rising = Call(true, kD);  // C faded in
  const auto normal = Call(true, kA);
  for (int k = 0; k < kFrame; ++k) {
    ASSERT_EQ(crossFaded[k], fade(kB, kA, k)) << k;
    ASSERT_EQ(fading[k], gain(fade(kA, kA, k), std::max(0, 32767 - 28 * k))) << k;
  }
  for (int k = 0; k < kFrame; ++k) ASSERT_EQ(muted[k], noise()) << k;
  for (int k = 0; k < kFrame; ++k) ASSERT_EQ(stillMuted[k], noise()) << k;
  for (int k = 0; k < kFrame; ++k) {
    ASSERT_EQ(rising[k], gain(kC, std::min(32767, 28 * k))) << k;
    ASSERT_EQ(normal[k], kD) << k;
  }
}

TEST_F(MpaConceal, FrameCountsAreClamped) {
  // 10 s of fade time is fifteen frames: the state stays fading for fourteen more bad frames.
  MpaDecConcealConfigure(*conceal_, {100, 10000, 10000, 44100, 1152});
  Call(true);
  for (int i = 0; i < 15; ++i) {
    Call(false);
    EXPECT_EQ(MpaDecConcealQuery(*conceal_, 2), 2u) << i;
  }
  Call(false);
  EXPECT_EQ(MpaDecConcealQuery(*conceal_, 2), 4u);
  const auto noise = Call(false);
  EXPECT_GT(*std::max_element(noise.begin(), noise.end()), 16350);  // 100 %: up to 32,767
}

// Frames of 1,152 samples at 44.1 kHz last 26 ms, so 78 ms of fade and of recovery are three frames each: three bad
// frames fade, the fourth mutes; then three good frames recover, the recovery status falling by 4/3 a frame
// ((3 - counter) x 4 / 3), and the fourth is normal.
TEST_F(MpaConceal, FadeAndRecoveryLastTheirTimes) {
  MpaDecConcealConfigure(*conceal_, {50, 78, 78, 44100, 1152});
  Call(true);
  Call(true);
  for (int i = 0; i < 3; ++i) {
    Call(false);
    EXPECT_EQ(MpaDecConcealQuery(*conceal_, 2), 2u) << i;
  }
  Call(false);
  EXPECT_EQ(MpaDecConcealQuery(*conceal_, 2), 4u);
  const uint32_t recovery[3] = {2, 1, 0};
  for (int i = 0; i < 3; ++i) {
    Call(true);
    EXPECT_EQ(MpaDecConcealQuery(*conceal_, 2), 16u) << i;
    EXPECT_EQ(MpaDecConcealQuery(*conceal_, 1), recovery[i]) << i;
  }
  Call(true);
  EXPECT_EQ(MpaDecConcealQuery(*conceal_, 2), 0u);
}

// A good frame during a fade starts the recovery where the fade left the gain. Three frames of fade and of recovery
// (78 ms of 26 ms frames; steps of floor(32768 / 3) = 10,922): the fade falls by m = (g - 10,922 (c - 1)) / 1,152 a
// sample, from 32,767 with c = 3 (m = 9) to 22,408, then with c = 2 (m = 9) to 12,049 as a good frame arrives. The
// recovery counter is then the first i with 12,049 < 10,922 i: 2, a recovery level of (3 - 2) x 4 / 3 = 1. One more
// good frame takes it to 3 (level 0), the next back to normal with the counter cleared (level 4).
TEST_F(MpaConceal, RecoveryFromAFadeStartsAtItsGain) {
  MpaDecConcealConfigure(*conceal_, {50, 78, 78, 44100, 1152});
  Call(true);
  Call(true);
  Call(false);
  Call(false);
  Call(true);
  EXPECT_EQ(MpaDecConcealQuery(*conceal_, 2), 16u);
  EXPECT_EQ(MpaDecConcealQuery(*conceal_, 1), 1u);
  Call(true);
  EXPECT_EQ(MpaDecConcealQuery(*conceal_, 2), 16u);
  EXPECT_EQ(MpaDecConcealQuery(*conceal_, 1), 0u);
  Call(true);
  EXPECT_EQ(MpaDecConcealQuery(*conceal_, 2), 0u);
  EXPECT_EQ(MpaDecConcealQuery(*conceal_, 1), 4u);
}

// A bad frame during a recovery fades from the gain the recovery reached. Three frames each, as above: four bad
// frames mute, and the counter stays cleared while bad frames go on (level 4); good frames then rise by m = (10,922 c -
// g) / 1,152 a sample, from 0 with c = 1 (m = 9) to 10,359, with c = 2 (m = 9) to 20,718, and with c = 3 (m = 10) to
// 32,228 as a bad frame arrives. The fade counter is then the largest i with 10,922 i < 32,228: 2, so one more bad
// frame fades and the next mutes.
TEST_F(MpaConceal, FadeFromARecoveryStartsAtItsGain) {
  MpaDecConcealConfigure(*conceal_, {50, 78, 78, 44100, 1152});
  Call(true);
  Call(true);
  for (int i = 0; i < 5; ++i) Call(false);
  EXPECT_EQ(MpaDecConcealQuery(*conceal_, 2), 4u);
  EXPECT_EQ(MpaDecConcealQuery(*conceal_, 1), 4u);
  for (int i = 0; i < 3; ++i) Call(true);
  const uint32_t states[3] = {2, 2, 4};
  for (int i = 0; i < 3; ++i) {
    Call(false);
    EXPECT_EQ(MpaDecConcealQuery(*conceal_, 2), states[i]) << i;
  }
  EXPECT_EQ(MpaDecConcealQuery(*conceal_, 1), 4u);
}

// Reset in the middle of a recovery: normal state, counter cleared (level 4), an empty history.
TEST_F(MpaConceal, ResetStartsAfresh) {
  MpaDecConcealConfigure(*conceal_, {50, 78, 78, 44100, 1152});
  Call(true);
  for (int i = 0; i < 4; ++i) Call(false);
  Call(true);
  Call(true);
  ASSERT_EQ(MpaDecConcealQuery(*conceal_, 1), 1u);
  MpaDecConcealReset(*conceal_);
  EXPECT_EQ(MpaDecConcealQuery(*conceal_, 2), 0u);
  EXPECT_EQ(MpaDecConcealQuery(*conceal_, 1), 4u);
  const auto first = Call(true);
  EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](int16_t v) { return v == 0; }));
}

// Two channels whose newest frame repeats the history at different places: the first channel's copy (from a, 400
// or the last of the 288 candidates, 1,148) chooses the match for both. The two older frames hold random tapes; the
// newest repeats channel 0's from a and channel 1's from 800. A bad frame cross-fades the newest frame into the
// history at a, both channels (ramp r_k = min(32767, floor(32768 cos(pi k / 2304))), products floored to Q15). The
// continuation is the frame that follows the match window, the history from a + 1,152 (its last a values the newest
// frame as just cross-faded); one frame later it stands at a again, so the next bad frame cross-fades it into itself
// and fades it out, 28 a sample from 32,767 (one fade frame).
TEST(MpaConcealMatch, FirstChannelChoosesAndTheContinuationFollows) {
  for (const int kAt : {400, 1148}) {
    SCOPED_TRACE(kAt);
    constexpr int kSamples = 1152, kChannels = 2, kElsewhere = 800;
    MpaDecConcealState* conceal = nullptr;
    ASSERT_EQ(MpaDecConcealCreate(&conceal, {50, 0, 0, 44100, kSamples}), 0);
    std::vector<int16_t> history(3 * kSamples * kChannels);
    auto slot = [](int frame, int channel) { return size_t(frame) * kChannels + size_t(channel); };
    auto at = [&](int frame, int channel) -> int16_t& { return history[slot(frame, channel)]; };
    std::mt19937 random(5);
    std::uniform_int_distribution<int> value(-8000, 8000);
    for (int n = 0; n < 2 * kSamples; ++n)
      for (int c = 0; c < kChannels; ++c) at(n, c) = int16_t(value(random));
    for (int k = 0; k < kSamples; ++k) {
      at(2 * kSamples + k, 0) = at(kAt + k, 0);
      at(2 * kSamples + k, 1) = at(kElsewhere + k, 1);
    }
    std::vector<int16_t> pcm(kSamples * kChannels);
    auto call = [&](bool good, const int16_t* frame) {
      if (frame) std::copy(frame, frame + pcm.size(), pcm.begin());
      MpaDecConceal(*conceal, good, reinterpret_cast<uint8_t*>(pcm.data()), kChannels, kSamples);
      return pcm;
    };
    for (int f = 0; f < 3; ++f) call(true, &at(f * kSamples, 0));
    const std::vector<int16_t> zeros(pcm.size());
    const auto crossFaded = call(false, zeros.data());
    const auto fading = call(false, zeros.data());
    MpaDecConcealFree(conceal);

    auto ramp = [](int k) { return std::min(32767.0, std::floor(32768 * std::cos(kPi * k / 2304))); };
    auto gain = [](int32_t x, double g) { return int32_t(std::floor(x * g / 32768)); };
    auto fade = [&](int32_t from, int32_t to, int k) {
      return std::clamp(gain(from, ramp(k)) + gain(to, 32767 - ramp(k)), -32768, 32767);
    };
    for (int k = 0; k < kSamples; ++k)
      for (int c = 0; c < kChannels; ++c) {
        ASSERT_EQ(crossFaded[slot(k, c)], fade(at(2 * kSamples + k, c), at(kAt + k, c), k)) << k;
        at(2 * kSamples + k, c) = crossFaded[slot(k, c)];
      }
    for (int k = 0; k < kSamples; ++k)
      for (int c = 0; c < kChannels; ++c) {
        const int32_t continued = at(kAt + kSamples + k, c);
        ASSERT_EQ(fading[slot(k, c)], gain(fade(continued, continued, k), 32767 - 28 * k)) << k;
      }
  }
}

}  // namespace
}  // namespace zkaudec::mpa::testing
