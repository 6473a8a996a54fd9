// Parametric-stereo parameters across envelopes and frames: the 34-to-20 band map in full, class-1 borders that
// must rise, and a frame without data that repeats the last envelope.
#include <gtest/gtest.h>

#include <cstring>

#include "decoders/aac/ps/ps.h"

namespace zkaudec::aac::ps {
namespace {

// Each of the 20 bands from its 34-band members, weights as the standard's map gives them (the two outer bands
// of each of the first two pairs count twice), the means truncated toward zero.
TEST(PsParameterMap, EveryBandTakesTheMeanOfItsMembers) {
  struct Out {
    int members[4];
    int weights[4];
  };
  static constexpr Out kMap[20] = {{{0, 1}, {2, 1}},
                                   {{1, 2}, {1, 2}},
                                   {{3, 4}, {2, 1}},
                                   {{4, 5}, {1, 2}},
                                   {{6, 7}, {1, 1}},
                                   {{8, 9}, {1, 1}},
                                   {{10}, {1}},
                                   {{11}, {1}},
                                   {{12, 13}, {1, 1}},
                                   {{14, 15}, {1, 1}},
                                   {{16}, {1}},
                                   {{17}, {1}},
                                   {{18}, {1}},
                                   {{19}, {1}},
                                   {{20, 21}, {1, 1}},
                                   {{22, 23}, {1, 1}},
                                   {{24, 25}, {1, 1}},
                                   {{26, 27}, {1, 1}},
                                   {{28, 29, 30, 31}, {1, 1, 1, 1}},
                                   {{32, 33}, {1, 1}}};
  static constexpr int8_t kRows[2][34] = {{-5, 7, -2, 4,  -9, 11,  -3,  1, 6,  -6, 13, -15, 2,  3, -4, -1, 8,
                                           -8, 5, 0,  15, 14, -13, -11, 9, 10, -7, 1,  3,   -4, 4, 4,  -2, -3},
                                          {7, -5, 4, -2, 11, -9,  1,   -3, -6, 6, -15, 13, 3,  2, -1, -4, -8,
                                           8, 0,  5, 14, 15, -11, -13, 10, 9,  1, -7,  -4, -4, 4, -3, -3, -2}};
  for (const auto& in : kRows) {
    int8_t row[34];
    std::memcpy(row, in, sizeof row);
    AacDecPsMap34To20(row);
    for (int b = 0; b < 20; ++b) {
      int sum = 0, weight = 0;
      for (int m = 0; m < 4 && kMap[b].weights[m]; ++m) sum += kMap[b].weights[m] * in[kMap[b].members[m]];
      for (int m = 0; m < 4; ++m) weight += kMap[b].weights[m];
      EXPECT_EQ(row[b], sum / weight) << b;  // C++ division truncates toward zero
    }
  }
}

// Class 1 with borders 5, 5 and 3 for 32 slots: each border must lie above the one before, so they become 5, 6
// and 7, and an envelope ending at 32 is appended.
TEST(PsParameterBorders, ClassOneBordersRise) {
  static AacDecPsState s;
  AacDecPsInit(s, 32);
  s.dataValid = true, s.frameClass = 1, s.numEnv = 3;
  s.border[1] = 5, s.border[2] = 5, s.border[3] = 3;
  AacDecPsDecodeParameters(s);
  ASSERT_EQ(s.numEnv, 4);
  const int expected[5] = {0, 5, 6, 7, 32};
  for (int e = 0; e <= 4; ++e) EXPECT_EQ(s.border[e], expected[e]) << e;
}

// A frame with two envelopes of different IID and ICC values, then a frame without data: it repeats the second
// envelope's values, not the first's.
TEST(PsParameterBorders, AFrameWithoutDataRepeatsTheLastEnvelope) {
  static AacDecPsState s;
  AacDecPsInit(s, 32);
  s.enableIid = s.enableIcc = true, s.iidMode = s.iccMode = 1;
  s.dataValid = true, s.frameClass = 0, s.numEnv = 2;
  std::memset(s.iid, 0, sizeof s.iid), std::memset(s.icc, 0, sizeof s.icc);
  s.iid[0][0] = 2, s.icc[0][0] = 1;   // frequency-differential: 2 and 1 in every band
  s.iid[1][0] = -3, s.icc[1][0] = 4;  // -3 and 4
  AacDecPsDecodeParameters(s);
  ASSERT_EQ(s.iid[1][19], -3);
  AacDecPsDecodeParameters(s);  // no data
  ASSERT_EQ(s.numEnv, 1);
  for (int b = 0; b < kBands; ++b) {
    EXPECT_EQ(s.iid[0][b], -3) << b;
    EXPECT_EQ(s.icc[0][b], 4) << b;
  }
}

}  // namespace
}  // namespace zkaudec::aac::ps
