// The 9 Professional engine's set-up and gains against double-precision mathematics.
#include "decoders/wma/pro/gain.h"
#include "decoders/wma/pro/pro.h"
#include "decoders/wma/pro/stages.h"
#include "decoders/wma/state.h"
#include "decoders/wma/tests/bit_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zkaudec::wma::pro {
namespace {

using test::BitWriter;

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
      WmaDecState s{};
      s.channels = uint16_t(n);
      s.frameLength = 2048;
      s.sampleRate = 44100;
      s.maxSubframes = 1;
      s.minBlockLength = 2048;
      s.bitsPerSample = 16;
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

}  // namespace
}  // namespace zkaudec::wma::pro
