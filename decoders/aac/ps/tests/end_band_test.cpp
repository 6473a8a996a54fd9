// A high band whose end moves down and up again: the bands that come back start their decorrelation from silence,
// while the bands that stayed ring on.
#include <gtest/gtest.h>

#include <vector>

#include "decoders/aac/ps/ps.h"

namespace zkaudec::aac::ps {
namespace {

struct Slot {
  sbr::AacDecSbrQmfRow rows[kHybridLookAhead + 1] = {}, right = {};
};

// One slot mixed by IID 0 and ICC 7 (rho = -1): the left channel is the decorrelated signal, the right its
// negative, so a band with silent input puts out only what its delays and all-pass links still hold.
Slot MixSlot(AacDecPsState& s, int endBand, int32_t level, int lowestLoud) {
  s.numEnv = 1, s.border[0] = 0, s.border[1] = 1;
  for (int b = 0; b < kBands; ++b) s.iid[0][b] = 0, s.icc[0][b] = 7;
  AacDecPsSetupEnvelope(s, 0, endBand);
  Slot slot;
  for (int k = lowestLoud; k < 64; ++k) slot.rows[0].re[k] = (k & 1) ? level : -level, slot.rows[0].im[k] = level / 2;
  sbr::AacDecSbrQmfScale scale;  // every band range at the state's scale
  scale.lowBand = scale.prevLowBand = scale.highBand = scale.stereo = int16_t(s.scale);
  AacDecPsProcessSlot(s, slot.rows, slot.right, scale, kHybridLookAhead, 32);
  return slot;
}

// Sixteen slots with every band loud (the all-pass bands 3 to 22 silent in the last two, so that their 2-slot
// delays hold nothing), two slots with the end band at 10, then the end band back at 64 and silence: bands 10 and
// up, whose links, 14-slot and 1-slot delays were cleared when they came back, stay silent; each band below 10,
// which never left, still rings.
TEST(PsEndBand, BandsThatComeBackStartFromSilence) {
  static AacDecPsState s;
  AacDecPsInit(s, 32);
  constexpr int32_t kLevel = 1 << 22;
  for (int l = 0; l < 16; ++l) MixSlot(s, 64, kLevel, l < 14 ? 3 : 23);
  for (int l = 16; l < 18; ++l) MixSlot(s, 10, 0, 64);
  bool ringing[10] = {};
  for (int l = 18; l < 32; ++l) {
    const Slot slot = MixSlot(s, 64, 0, 64);
    for (int k = 10; k < 64; ++k) {
      ASSERT_EQ(slot.rows[0].re[k], 0) << "slot " << l << " band " << k;
      ASSERT_EQ(slot.rows[0].im[k], 0) << "slot " << l << " band " << k;
      ASSERT_EQ(slot.right.re[k], 0) << "slot " << l << " band " << k;
      ASSERT_EQ(slot.right.im[k], 0) << "slot " << l << " band " << k;
    }
    for (int k = 3; k < 10; ++k) ringing[k] = ringing[k] || slot.rows[0].re[k] != 0 || slot.rows[0].im[k] != 0;
  }
  for (int k = 3; k < 10; ++k) EXPECT_TRUE(ringing[k]) << k;
}

}  // namespace
}  // namespace zkaudec::aac::ps
