#include <gtest/gtest.h>

#include "decoders/aac/sbr/channel.h"

namespace zkaudec::aac::sbr {
namespace {

// After a concealed frame the first envelope starts where the previous frame ended, when it reaches past that
// point, and its values change by log2 of the old over the new length (3 dB steps, or 1.5 dB steps doubled).
TEST(SbrConcealment, FirstBorderMovesToThePreviousEnd) {
  struct Case {
    int previousEnd, first, second, ampRes, coupling;
    int wantFirst, wantChange;
  };
  static constexpr Case kCases[] = {
      {16, 2, 6, 1, 0, 0, -1},  // 4 slots become 6: log2(4/6) floored is -1
      {16, 0, 8, 1, 0, 0, 0},   // already continuous
      {18, 0, 8, 1, 0, 2, 0},   // 8 slots become 6: +0.415, floored
      {16, 4, 8, 0, 0, 0, -2},  // 4 slots become 8, in 1.5 dB steps
      {16, 4, 8, 1, 2, 0, 0},   // a balance channel moves its border but keeps its values
      {24, 2, 6, 1, 0, 2, 0},   // the second border lies before the previous end: nothing changes
  };
  FreqTables t{};
  t.nHigh = 4, t.nLow = 2;
  for (const Case& c : kCases) {
    FrameData d{};
    d.numEnv = 2, d.tE[0] = d.tQ[0] = c.first, d.tE[1] = c.second, d.tE[2] = 16;
    d.freqRes[0] = 1, d.ampRes = c.ampRes, d.coupling = c.coupling;
    for (int b = 0; b < 4; ++b) d.envelope[0][b] = 20;
    PrevFrame prev{};
    prev.lastBorder = c.previousEnd;
    AlignFirstBorder(d, prev, t, 16);
    EXPECT_EQ(d.tE[0], c.wantFirst) << c.previousEnd << " " << c.first;
    EXPECT_EQ(d.tQ[0], c.wantFirst) << c.previousEnd << " " << c.first;
    for (int b = 0; b < 4; ++b) EXPECT_EQ(d.envelope[0][b], 20 + c.wantChange) << c.previousEnd << " " << c.first;
  }
}

// A pair that turns from plain to coupled stereo after a concealment: the balance channel's reference becomes the
// centre and the level channel's the mean of both.
TEST(SbrConcealment, CouplingChangeRebuildsTheReferences) {
  FreqTables t{};
  t.nHigh = 2;
  PrevFrame left{}, right{};
  left.envelope[0] = 10, left.envelope[1] = 20, right.envelope[0] = 30, right.envelope[1] = 21;
  left.ampRes = right.ampRes = 1;
  FrameData level{}, balance{};
  level.coupling = 1, balance.coupling = 2;
  AdoptCoupling(level, left, right, t);
  AdoptCoupling(balance, right, left, t);
  EXPECT_EQ(left.envelope[0], 20);
  EXPECT_EQ(left.envelope[1], 20);
  EXPECT_EQ(right.envelope[0], 12);
  EXPECT_EQ(right.envelope[1], 12);
}

}  // namespace
}  // namespace zkaudec::aac::sbr
