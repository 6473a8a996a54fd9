// The concealment's state machine, its fades and its reset, on one channel of constant spectra, against the steps
// and the fade values of the format's concealment worked out by hand.
#include "decoders/aac/bsac/conceal.h"
#include "decoders/aac/bsac/tests/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace zkaudec::bsac {
namespace {

constexpr int32_t kLevel = 1 << 20;  // every coefficient of every frame fed in
constexpr int kN = 960;              // a frame moves the sign index by 960 mod 512

// 48 kHz frames of 960 last 20 ms: 63 ms fade out over B = 3 frames, 42 ms fade in over A = 2.
std::unique_ptr<BsacDecConcealment> Concealment() {
  const BsacDecStreamParams p = testing::Stream(1, 48000);
  auto c = std::make_unique<BsacDecConcealment>();
  BsacDecConcealReset(*c);
  EXPECT_EQ(BsacDecConcealConfigure(*c, {10, 48000, kN, p.numShort, p.numLong, p.shortOffsets, p.longOffsets, 63, 42}),
            S_OK);
  return c;
}

struct Step {
  bool good;
  int state, fadeLevel;
  int32_t magnitude;  // of every output coefficient; 0: not checked (noise)
};

// 2 floor(2^20 g / 2^16) for a Q15 gain g.
constexpr int32_t Scaled(int g) { return 32 * g; }

// Good, then bad frames: the output runs one frame late. The output of call 3 is the first bad frame: fading out
// with B's gains 23170, 16384, 11585; muted after three; two good frames end the mute, the second starts the fade
// in with A's gains 15753 and 22719 (of the fade table's second fade, 22719 and 15753, from its end); a single bad
// frame inside the fade in keeps it going, and is reshaped from its equal neighbours by 2^0 / 2.
const Step kSteps[] = {
    {true, kNormal, 7, 0},  // the zeroed history
    {false, kNormal, 7, kLevel},
    {false, kFadingOut, 0, Scaled(23170)},
    {false, kFadingOut, 1, Scaled(16384)},
    {false, kFadingOut, 2, Scaled(11585)},
    {false, kMuted, 4, 0},
    {true, kMuted, 4, 0},
    {true, kFadingIn, 6, Scaled(15753)},
    {false, kFadingIn, 4, Scaled(22719)},
    {true, kNormal, 7, kLevel / 2},
    {true, kNormal, 7, kLevel},
};

std::vector<std::vector<int32_t>> RunSteps(BsacDecConcealment& c) {
  std::vector<std::vector<int32_t>> outputs;
  int call = 0;
  for (const Step& step : kSteps) {
    std::vector<int32_t> spectrum(kMaxFrameLength, step.good ? kLevel : 12345);  // a bad frame's values are junk
    uint8_t shape = 0, sequence = kOnlyLong;
    EXPECT_EQ(BsacDecConceal(c, spectrum.data(), shape, sequence, 0, step.good), S_OK);
    ++call;
    EXPECT_EQ(c.channel[0].state, step.state) << "call " << call;
    EXPECT_EQ(BsacDecConcealQuery(c, 1), step.fadeLevel) << "call " << call;
    EXPECT_EQ(BsacDecConcealQuery(c, 0), step.state == kMuted ? 1 : 0) << "call " << call;
    int wrong = 0;
    if (step.magnitude != 0) {
      for (int i = 0; i < kN; ++i) wrong += std::abs(spectrum[size_t(i)]) != step.magnitude;
    }
    EXPECT_EQ(wrong, 0) << "call " << call;
    outputs.push_back(spectrum);
  }
  return outputs;
}

TEST(BsacConcealment, StatesFadesAndLevelsFollowTheSteps) {
  auto c = Concealment();
  const auto outputs = RunSteps(*c);
  // The muted frames are noise shaped by the band energies of the last faded frame: upper halves of 5 and, with
  // their random signs, -6, so a root of about 5.5 times the unshaped noise, whose level is 10 % of full scale
  // (3270 in Q15 of values up to 2^19).
  for (const int call : {6, 7}) {
    double sum = 0;
    for (int i = 0; i < kN; ++i)
      sum += double(outputs[size_t(call - 1)][size_t(i)]) * outputs[size_t(call - 1)][size_t(i)];
    const double rms = std::sqrt(sum / kN), unshaped = std::ldexp(1.0, 19) / std::sqrt(3.0) * 3270 / 32768;
    EXPECT_NEAR(rms / unshaped, 5.5, 0.5) << "call " << call;
  }
  // Where the output frame was good, no sign changes; where it was bad, the random signs.
  int negative = 0;
  for (int i = 0; i < kN; ++i) negative += outputs[2][size_t(i)] < 0;
  EXPECT_GT(negative, 400);
  EXPECT_LT(negative, 624);
  for (int i = 0; i < kN; ++i) ASSERT_GT(outputs[1][size_t(i)], 0) << i;
}

// Reset clears the history, the states and counters, the sign index and the noise seed: the same frames give the
// same output again, noise included.
TEST(BsacConcealment, ResetStartsTheSameAgain) {
  auto c = Concealment();
  const auto first = RunSteps(*c);
  BsacDecConcealReset(*c);
  const auto again = RunSteps(*c);
  for (size_t call = 0; call < first.size(); ++call) EXPECT_EQ(again[call], first[call]) << "call " << call + 1;
}

}  // namespace
}  // namespace zkaudec::bsac
