// The 9 Professional engine's set-up and gains against double-precision mathematics.
#include "decoders/wma/pro/gain.h"
#include "decoders/wma/pro/stages.h"
#include "decoders/wma/state.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zkaudec::wma::pro {
namespace {

TEST(WmaProSetup, DecibelGains) {
  // 10^(a / 20) within the truncation of the two mantissas, over the whole table and beyond it both ways.
  for (int32_t a : {0, -1, -40, -41, -60, 19, 20, 259, 260, 300, 1000}) {
    const PseudoFloat g = DecibelGain(a);
    EXPECT_GE(g.mantissa, 16384) << a;
    EXPECT_LT(g.mantissa, 32768) << a;
    const double value = g.mantissa / 32768.0 * std::pow(2.0, -g.exponent);
    // Each multiplication by 10 beyond the table truncates once more.
    EXPECT_NEAR(value / std::pow(10.0, a / 20.0), 1.0, a > 300 ? 3e-3 : 4e-4) << a;
  }
  EXPECT_EQ(DecibelGain(0).mantissa, 16384);
  EXPECT_EQ(DecibelGain(0).exponent, -1);
  EXPECT_TRUE(PfGreater(DecibelGain(3), DecibelGain(2)));
}

TEST(WmaProSetup, BandsOfEverySubframeLength) {
  State s{};
  s.frameLength = 2048;
  s.sampleRate = 44100;
  s.streamMask = 0x3F;
  Layout layout{};
  SetupLayout(s, layout);
  ASSERT_EQ(layout.lengthIndices, 6u);  // 2048 down to 64
  const uint32_t first[] = {0, 8, 20, 28, 36, 48};
  for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(layout.bands[0].edge[k], first[k]);
  for (uint32_t i = 0; i < layout.lengthIndices; ++i) {
    const BandTable& t = layout.bands[i];
    EXPECT_EQ(t.edge[t.count], 2048u >> i) << i;
    for (uint32_t b = 0; b < t.count; ++b) {
      EXPECT_LT(t.edge[b], t.edge[b + 1]);
      EXPECT_EQ(t.edge[b] % 4, 0u);
      EXPECT_EQ(layout.mapping[i][i][b], b);
      // The band of the other length holds this band's centre.
      for (uint32_t k = 0; k < layout.lengthIndices; ++k) {
        const double centre = (t.edge[b] + t.edge[b + 1]) / 2.0 * (1 << i);
        const BandTable& o = layout.bands[k];
        const uint32_t m = layout.mapping[i][k][b];
        EXPECT_LE(o.edge[m] * (1 << k), centre + (1 << i)) << i << " " << k << " " << b;
        EXPECT_GE(o.edge[m + 1] * (1 << k), centre - (1 << i)) << i << " " << k << " " << b;
      }
    }
  }
  EXPECT_EQ(layout.lfe, 3u);
  EXPECT_EQ(layout.lfeCutoff[0], 20u);  // 4096 x 220 / 44100 + 0.5
}

}  // namespace
}  // namespace zkaudec::wma::pro
