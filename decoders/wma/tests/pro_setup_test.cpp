// The 9 Professional engine's set-up and gains against double-precision mathematics.
#include "decoders/wma/pro/gain.h"
#include "decoders/wma/pro/pro.h"
#include "decoders/wma/pro/stages.h"
#include "decoders/wma/state.h"
#include "decoders/wma/tests/bit_writer.h"
#include "decoders/wma/tests/pro_synthetic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zkaudec::wma::pro {
namespace {

using test::BitWriter;

constexpr double kPi = 3.14159265358979323846;

// A stream of `channels` channels at 44.1 kHz in frames of 2048 samples, one subframe each.
WmaDecState OneSubframeStream(uint16_t channels, uint16_t bitsPerSample = 16) {
  WmaDecState s{};
  s.channels = channels;
  s.frameLength = 2048;
  s.sampleRate = 44100;
  s.maxSubframes = 1;
  s.minBlockLength = 2048;
  s.bitsPerSample = bitsPerSample;
  return s;
}

TEST(WmaProSetup, DecibelGains) {
  // 10^(a / 20) within the truncation of the two mantissas, over the whole table and beyond it both ways.
  for (int32_t a : {0, -1, -40, -41, -60, 19, 20, 259, 260, 300, 1000}) {
    const WmaDecProGain g = WmaDecProDecibelGain(a);
    EXPECT_GE(g.mantissa, 16384) << a;
    EXPECT_LT(g.mantissa, 32768) << a;
    const double value = g.mantissa / 32768.0 * std::pow(2.0, -g.exponent);
    // Each multiplication by 10 beyond the table truncates once more.
    EXPECT_NEAR(value / std::pow(10.0, a / 20.0), 1.0, a > 300 ? 3e-3 : 4e-4) << a;
  }
  EXPECT_EQ(WmaDecProDecibelGain(0).mantissa, 16384);
  EXPECT_EQ(WmaDecProDecibelGain(0).exponent, -1);
  EXPECT_TRUE(WmaDecProGainGreater(WmaDecProDecibelGain(3), WmaDecProDecibelGain(2)));
}

TEST(WmaProSetup, BandsOfEverySubframeLength) {
  WmaDecState s{};
  s.frameLength = 2048;
  s.sampleRate = 44100;
  s.streamMask = 0x3F;
  WmaDecProLayout layout{};
  WmaDecProSetup(s, layout);
  ASSERT_EQ(layout.lengthIndices, 6u);  // 2048 down to 64
  const uint32_t first[] = {0, 8, 20, 28, 36, 48};
  for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(layout.bands[0].edge[k], first[k]);
  for (uint32_t i = 0; i < layout.lengthIndices; ++i) {
    const WmaDecProBandTable& t = layout.bands[i];
    EXPECT_EQ(t.edge[t.count], 2048u >> i) << i;
    for (uint32_t b = 0; b < t.count; ++b) {
      EXPECT_LT(t.edge[b], t.edge[b + 1]);
      EXPECT_EQ(t.edge[b] % 4, 0u);
      EXPECT_EQ(layout.mapping[i][i][b], b);
      // The band of the other length holds this band's centre.
      for (uint32_t k = 0; k < layout.lengthIndices; ++k) {
        const double centre = (t.edge[b] + t.edge[b + 1]) / 2.0 * (1 << i);
        const WmaDecProBandTable& o = layout.bands[k];
        const uint32_t m = layout.mapping[i][k][b];
        EXPECT_LE(o.edge[m] * (1 << k), centre + (1 << i)) << i << " " << k << " " << b;
        EXPECT_GE(o.edge[m + 1] * (1 << k), centre - (1 << i)) << i << " " << k << " " << b;
      }
    }
  }
  EXPECT_EQ(layout.lfe, 3u);
  EXPECT_EQ(layout.lfeCutoff[0], 20u);  // 4096 x 220 / 44100 + 0.5
  // Band j of length index i maps to the band of index k below whose edges lie, on the frame's scale, fewer than
  // 2^i (start + end - 1) / 2: the band that holds its centre, the last band at most.
  for (uint32_t i = 0; i < layout.lengthIndices; ++i) {
    for (uint32_t k = 0; k < layout.lengthIndices; ++k) {
      const WmaDecProBandTable& t = layout.bands[i];
      const WmaDecProBandTable& o = layout.bands[k];
      for (uint32_t b = 0; b < t.count; ++b) {
        const double centre = double(1 << i) * (t.edge[b] + t.edge[b + 1] - 1) / 2;
        uint32_t below = 0;
        for (uint32_t m = 1; m <= o.count; ++m) below += double(o.edge[m]) * (1 << k) < centre;
        EXPECT_EQ(layout.mapping[i][k][b], std::min(below, o.count - 1)) << i << " " << k << " " << b;
      }
    }
  }
}

// The low-frequency channel is the one of mask bit 3, counted among the channels present below it; it keeps the
// bins up to round(220 W / rate) of each length index (W twice the subframe length), 4 at least.
TEST(WmaProSetup, LowFrequencyChannelAndItsCutoff) {
  const struct { uint32_t mask, lfe; } masks[] = {{0x3F, 3}, {0x0F, 3}, {0x0B, 2}, {0x08, 0}, {0x637, kNoLfe}};
  for (const auto& m : masks) {
    WmaDecState s{};
    s.frameLength = 2048;
    s.sampleRate = 44100;
    s.streamMask = m.mask;
    WmaDecProLayout layout{};
    WmaDecProSetup(s, layout);
    EXPECT_EQ(layout.lfe, m.lfe) << m.mask;
  }
  for (const uint32_t rate : {44100u, 48000u, 96000u}) {
    WmaDecState s{};
    s.frameLength = rate > 48000 ? 4096 : 2048;
    s.sampleRate = rate;
    WmaDecProLayout layout{};
    WmaDecProSetup(s, layout);
    for (uint32_t i = 0; i < layout.lengthIndices; ++i) {
      const double width = 2.0 * s.frameLength / (1 << i);
      const auto expected = std::clamp<int64_t>(std::lround(width * 220 / rate), 4, int64_t(width / 2));
      EXPECT_EQ(layout.lfeCutoff[i], uint32_t(expected)) << rate << " " << i;
    }
  }
}

// Six channels of mask 0x3F may take the fixed post-processing matrix: front left, right, low frequency and the
// back pair pass (1.0 in Q15, held as 32767), and the centre is half of front left and right. Other layouts have
// none, and the matrix is off.
TEST(WmaProSetup, TheFixedPostProcessingMatrix) {
  const WmaDecProTables none = {};
  for (const uint32_t mask : {0x3Fu, 0x63Cu}) {
    WmaDecState s = OneSubframeStream(6);
    s.streamMask = mask;
    s.frameLengthLog2 = 12;
    ASSERT_EQ(WmaDecProAllocate(s, &none), S_OK);
    WmaDecProEngine& e = *s.pro;
    BitWriter w;
    w.Put(1, 1);  // post-processing on
    w.Put(0, 1);  // not sent: the fixed matrix
    w.Put(0, 1);  // no trims
    w.Put(0, 8);
    BitReader r;
    BitReaderInit(r, w.bytes.data(), uint32_t(w.bytes.size()));
    ASSERT_EQ(WmaDecProFrameHeader(r, s, e), S_OK) << mask;
    EXPECT_EQ(BitReaderBitsUsed(r), 3u);
    ASSERT_EQ(e.post.on, mask == 0x3F) << mask;
    if (mask != 0x3F) continue;
    for (uint32_t i = 0; i < 6; ++i) {
      for (uint32_t j = 0; j < 6; ++j) {
        const int16_t expected = i == j && i != 2 ? 32767 : i == 2 && j < 2 ? 16384 : 0;
        EXPECT_EQ(e.post.current[i][j], expected) << i << " " << j;
      }
    }
  }
}

// The transforms of channel groups, read from a subframe header: every row of a fixed or rotation matrix is a
// unit vector at right angles to the others (the fixed ones within their rounding to multiples of 128: the
// largest departure is 0.7%, in row 1 of the six-channel matrix), and seven or eight channels have no fixed
// transform.
TEST(WmaProSetup, GroupTransformsAreOrthonormal) {
  const WmaDecProTables none = {};
  for (uint32_t n = 2; n <= 8; ++n) {
    for (WmaDecProTransform type : {WmaDecProTransform::Fixed, WmaDecProTransform::Rotation}) {
      if (n == 2 && type == WmaDecProTransform::Fixed) continue;
      WmaDecState s = OneSubframeStream(uint16_t(n));
      ASSERT_EQ(WmaDecProAllocate(s, &none), S_OK);
      WmaDecProEngine& e = *s.pro;
      BitWriter w;
      w.Put(0, 3);                         // no extension, a transform subframe, one pass
      if (n > 2) w.Put((1u << n) - 1, n);  // one group of every channel
      w.Put(type == WmaDecProTransform::Fixed ? 2 : 3, 2);
      if (type == WmaDecProTransform::Rotation) {
        for (uint32_t k = 0; k < n * (n - 1) / 2; ++k) w.Put((k * 23 + 5) % 64, 6);
        w.Put(0x55, n);  // signs
      }
      w.Put(1, 1);  // every band on
      w.Put(0, n);  // no channel coded
      BitReader r;
      BitReaderInit(r, w.bytes.data(), uint32_t(w.bytes.size()));
      const WmaDecTiling tiling = {1, {{0, 2048, (1u << n) - 1}}};
      WmaDecProSubframe sub{};
      sub.tile = &tiling.tile[0];
      const Result result = WmaDecProSubframeHeader(r, s, e, sub);
      if (type == WmaDecProTransform::Fixed && n > 6) {
        EXPECT_EQ(result, CodecErrBadData) << n;
        continue;
      }
      ASSERT_EQ(result, S_OK) << n;
      ASSERT_EQ(sub.group[0].count, n);
      const auto& m = sub.group[0].matrix;
      // The fixed ones hold the cosines of an inverse DCT-II, within their rounding: row i, column j is
      // c_j cos(pi j (2p + 1) / 2n), c_0 = sqrt(1 / n), c_j = sqrt(2 / n), with p = i (but rows 1 and 2 of the
      // three-channel matrix, which stand the other way round).
      for (uint32_t i = 0; i < n && type == WmaDecProTransform::Fixed; ++i) {
        const uint32_t p = n == 3 && i > 0 ? 3 - i : i;
        for (uint32_t j = 0; j < n; ++j) {
          const double c = std::sqrt((j == 0 ? 1.0 : 2.0) / n) * std::cos(kPi * j * (2 * p + 1) / (2 * n));
          EXPECT_NEAR(m[i][j], 32768 * c, 64) << n << " " << i << " " << j;
        }
      }
      for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t k = 0; k < n; ++k) {
          double dot = 0;
          for (uint32_t j = 0; j < n; ++j) dot += double(m[i][j]) * m[k][j] / (32768.0 * 32768.0);
          EXPECT_NEAR(dot, i == k ? 1.0 : 0.0, 8e-3) << n << " " << int(type) << " " << i << " " << k;
        }
      }
    }
  }
}

// The quantisation step: a 6-bit two's-complement value plus 90 bits-per-sample / 16 dB; 31 and -32 are followed by
// 5-bit extensions, added or subtracted, until one is not 31. A step below 1 is refused.
TEST(WmaProSetup, QuantisationStepAndItsExtensions) {
  const struct {
    uint16_t bits;
    int32_t v;
    std::vector<uint32_t> extensions;
    int32_t step;  // 0: refused (a step of 0 or below)
  } cases[] = {
      {16, 5, {}, 95},           {16, -31, {}, 59},      {16, 31, {31, 4}, 156},
      {16, -32, {7}, 51},        {16, -32, {31, 26}, 1}, {16, -32, {31, 27}, 0},
      {16, -32, {31, 31, 0}, 0}, {24, 0, {}, 135},       {24, -32, {31, 31, 31, 12}, 0},
  };
  for (const auto& c : cases) {
    WmaDecState s = OneSubframeStream(1, c.bits);
    ASSERT_EQ(WmaDecProAllocate(s, &synthetic::Set().record), S_OK);
    WmaDecProEngine& e = *s.pro;
    e.channel[0].firstSubframe = true;
    BitWriter w;
    w.Put(0, 2);  // no extension, a transform subframe
    w.Put(1, 1);  // coded
    w.Put(0, 1);  // no vector group count
    w.Put(uint32_t(c.v) & 63, 6);
    for (uint32_t x : c.extensions) w.Put(x, 5);
    w.Put(0, 3 + 1);  // no modifiers
    w.Put(0, 2);      // scale-factor step 1, then every difference 0 (the one-bit code)
    w.Put(0, 64);
    BitReader r;
    BitReaderInit(r, w.bytes.data(), uint32_t(w.bytes.size()));
    const WmaDecTile tile = {0, 2048, 1};
    WmaDecProSubframe sub{};
    sub.tile = &tile;
    const Result result = WmaDecProSubframeHeader(r, s, e, sub);
    if (c.step == 0) {
      EXPECT_EQ(result, CodecErrBadData) << c.bits << " " << c.v;
      continue;
    }
    ASSERT_EQ(result, S_OK) << c.bits << " " << c.v;
    EXPECT_EQ(sub.quantStep, c.step) << c.bits << " " << c.v;
  }
}

// Changes to factors read before: symbols level << 5 | run (a code of our own, with a run of 20), the escape's
// 8-bit level and 5-bit run, each with a sign; each change lands `run` bands past the one after the last.
TEST(WmaProSetup, ScaleFactorChangesAsRunsAndLevels) {
  const synthetic::Code changes({{1, 2}, {0, 3}, {1 << 5 | 3, 3}, {2 << 5 | 20, 3}}, 3, 8);
  WmaDecProTables tables = synthetic::Set().record;
  tables.scaleFactorRunLevel = changes.table();
  WmaDecState s = OneSubframeStream(1);
  ASSERT_EQ(WmaDecProAllocate(s, &tables), S_OK);
  WmaDecProEngine& e = *s.pro;
  const uint32_t bands = e.layout.bands[0].count;
  ASSERT_GE(bands, 26u);
  WmaDecProChannel& ch = e.channel[0];
  ch.scaleRead = true;
  ch.scaleStep = 1;
  std::vector<int32_t> expected(bands);
  for (uint32_t b = 0; b < bands; ++b) ch.scale[b] = expected[b] = 40 + int32_t(b % 7);
  const auto put = [&](BitWriter& w, uint32_t symbol) {
    const auto [length, bits] = changes[symbol];
    w.Put(bits, length);
  };
  BitWriter w;
  w.Put(0, 2);                                       // no extension, a transform subframe
  w.Put(1, 1), w.Put(0, 1);                          // coded, no vector group count
  w.Put(0, 6), w.Put(0, 3 + 1);                      // step 0, no modifiers
  w.Put(1, 1);                                       // factors sent
  put(w, 1 << 5 | 3), w.Put(1, 1);                   // +1 at band 3
  put(w, 2 << 5 | 20), w.Put(0, 1);                  // -2 at band 24
  put(w, 0), w.Put(5, 8), w.Put(0, 5), w.Put(1, 1);  // +5 at band 25
  put(w, 1);
  w.Put(0, 32);
  expected[3] += 1, expected[24] -= 2, expected[25] += 5;
  BitReader r;
  BitReaderInit(r, w.bytes.data(), uint32_t(w.bytes.size()));
  const WmaDecTile tile = {0, 2048, 1};
  WmaDecProSubframe sub{};
  sub.tile = &tile;
  ASSERT_EQ(WmaDecProSubframeHeader(r, s, e, sub), S_OK);
  EXPECT_EQ(std::vector<int32_t>(ch.scale, ch.scale + bands), expected);
  EXPECT_EQ(ch.maxScale, *std::max_element(expected.begin(), expected.end()));
}

}  // namespace
}  // namespace zkaudec::wma::pro
