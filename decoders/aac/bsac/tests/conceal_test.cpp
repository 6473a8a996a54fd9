// The concealment's state machine, its fades and its reset, on one channel of constant spectra, against the steps
// and the fade values of the format's concealment worked out by hand.
#include "decoders/aac/bsac/conceal.h"
#include "decoders/aac/bsac/tests/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <span>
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

// A fade-out that good frames end before the mute: the output of call 4 is still the second bad frame (its
// stand-in being the last good frame), the output of call 5 the first good one, at full level.
const Step kRecovery[] = {
    {true, kNormal, 7, 0},
    {false, kNormal, 7, kLevel},
    {false, kFadingOut, 0, Scaled(23170)},
    {true, kFadingOut, 1, Scaled(16384)},
    {true, kNormal, 7, kLevel},
    {true, kNormal, 7, kLevel},
};

// Two bad frames inside a fade-in: it gives way to a fade-out from its first gain, and good frames end that.
const Step kFadeInBroken[] = {
    {true, kNormal, 7, 0},
    {false, kNormal, 7, kLevel},
    {false, kFadingOut, 0, Scaled(23170)},
    {false, kFadingOut, 1, Scaled(16384)},
    {false, kFadingOut, 2, Scaled(11585)},
    {false, kMuted, 4, 0},
    {true, kMuted, 4, 0},
    {true, kFadingIn, 6, Scaled(15753)},
    {false, kFadingIn, 4, Scaled(22719)},
    {false, kFadingOut, 0, Scaled(23170)},
    {false, kFadingOut, 1, Scaled(16384)},
    {true, kFadingOut, 2, Scaled(11585)},
    {true, kNormal, 7, kLevel},
};

std::vector<std::vector<int32_t>> RunSteps(BsacDecConcealment& c, std::span<const Step> steps = kSteps) {
  std::vector<std::vector<int32_t>> outputs;
  int call = 0;
  for (const Step& step : steps) {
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
  // The signs come round every 512 values.
  for (int i = 0; i + 512 < kN; ++i) ASSERT_EQ(outputs[2][size_t(i)], outputs[2][size_t(i + 512)]) << i;
  // The energies kept from the last faded frame (call 5): 1 + the sum of the squared upper halves of each band.
  for (int j = 0; j < c->numLong; ++j) {
    int32_t e = 1;
    for (int i = c->longOffsets[j]; i < std::min<int>(c->longOffsets[j + 1], kN); ++i) {
      const int32_t h = outputs[4][size_t(i)] >> 16;
      e += h * h;
    }
    EXPECT_EQ(c->channel[0].energies[0][j], e) << "band " << j;
  }
  EXPECT_EQ(c->channel[0].storedBands, c->numLong);
}

TEST(BsacConcealment, FadeOutEndsWithGoodFramesAndBadFramesBreakAFadeIn) {
  for (const std::span<const Step> steps : {std::span<const Step>(kRecovery), std::span<const Step>(kFadeInBroken)}) {
    auto c = Concealment();
    RunSteps(*c, steps);
  }
}

// A single bad frame between good ones, for each pair of window kinds around it (48 kHz, 1024): the stand-in is
// the frame before it (the frame after it when that one is long and the bad one short), each band scaled by
// 2^(k/4) / 2 with k = (e1 - e2) mod 4, e the normalisation count of 1 + the sum of the squared upper halves of a
// band. The frame before holds 2^20 everywhere, the one after 23 x 2^16 (about twice the energy, one count less);
// a short frame after it holds (23 + 8 w) x 2^16 in its window w, which the short bands follow window by window; a
// short frame before a long one is measured on its last window.
TEST(BsacConcealment, ASingleBadFrameIsReshapedForEachPairOfWindowKinds) {
  const BsacDecStreamParams p = testing::Stream(1, 48000);
  constexpr int kFrame = 1024, kEighth = kFrame / 8;
  constexpr int32_t kBefore = 16 << 16, kAfter = 23 << 16;
  constexpr int kGains[4] = {16384, 19483, 23170, 27554};
  const auto norm = [](int64_t h, int width) { return std::countl_zero(uint32_t(1 + h * h * width)) - 1; };
  struct Case {
    uint8_t before, after, sequence, shape;
    bool shortBands, fromAfter;
  };
  const Case cases[] = {
      {kOnlyLong, kOnlyLong, kOnlyLong, 0, false, false},
      {kOnlyLong, kEightShort, kLongStart, 1, false, false},
      {kEightShort, kEightShort, kEightShort, 1, true, false},
      {kEightShort, kOnlyLong, kLongStop, 0, false, true},
  };
  for (const Case& k : cases) {
    BsacDecConcealment c;
    BsacDecConcealReset(c);
    ASSERT_EQ(
        BsacDecConcealConfigure(c, {10, 48000, kFrame, p.numShort, p.numLong, p.shortOffsets, p.longOffsets, 300, 300}),
        S_OK);
    std::vector<int32_t> spectrum(kMaxFrameLength);
    uint8_t shape = 0, sequence = 0;
    const auto after = [&k](int w) { return k.after == kEightShort ? kAfter + (8 * w << 16) : kAfter; };
    const auto call = [&](int32_t level, uint8_t kind, bool good) {
      std::fill(spectrum.begin(), spectrum.end(), level);
      if (level == kAfter)
        for (int i = 0; i < kFrame; ++i) spectrum[i] = after(i / kEighth);
      // Before a long frame only the short frame's last window counts: the others are louder.
      if (level == kBefore && kind == kEightShort && k.after != kEightShort)
        for (int i = 0; i < kFrame - kEighth; ++i) spectrum[i] = 2 * kBefore;
      shape = 0, sequence = kind;
      ASSERT_EQ(BsacDecConceal(c, spectrum.data(), shape, sequence, 0, good), S_OK);
    };
    call(kBefore, k.before, true);
    call(12345, k.before, false);
    call(kAfter, k.after, true);
    EXPECT_EQ(c.channel[0].state, kNormal);
    EXPECT_EQ(sequence, k.sequence) << int(k.before) << " " << int(k.after);
    EXPECT_EQ(shape, k.shape) << int(k.before) << " " << int(k.after);
    // e1 is measured on the stand-in's source, e2 on the other frame.
    // The first of a short frame's windows stands for all of it against long bands.
    const int16_t* offsets = k.shortBands ? p.shortOffsets : p.longOffsets;
    const int bands = k.shortBands ? p.numShort : p.numLong, span = k.shortBands ? kEighth : kFrame;
    int wrong = 0;
    for (int w = 0; w < kFrame / span; ++w) {
      const int32_t level = k.fromAfter ? kAfter : kBefore, other = k.fromAfter ? kBefore : after(w);
      for (int j = 0; j < bands; ++j) {
        const int width = offsets[j + 1] - offsets[j];
        const int e = (norm(level >> 16, width) - norm(other >> 16, width)) & 3;
        const int32_t want = 2 * int32_t((int64_t(level) * kGains[e]) >> 16);
        for (int i = w * span + offsets[j]; i < w * span + offsets[j + 1]; ++i) wrong += std::abs(spectrum[i]) != want;
      }
    }
    EXPECT_EQ(wrong, 0) << int(k.before) << " " << int(k.after);
  }
}

// A muted frame is noise from the generator (seed 1 after Reset: seed = seed x 196314165 + 907633515, value =
// (seed >> 12) x level / 2^15) with each band scaled by F = sqrt(E / width), E its stored energy, in Q15: band j
// holds E = width x (j % 4 + 1)^2, an exact square (F = 1 to 4), or for j % 5 == 4 twice the width (F = 46340 / 2^15).
// Whichever channel is muted, the muted flag is reported.
TEST(BsacConcealment, MutedNoiseFollowsTheGeneratorAndTheStoredEnergies) {
  auto c = Concealment();
  BsacDecConcealChannel& ch = c->channel[1];
  ch.state = kMuted;
  ch.previousGood = ch.outputGood = false;
  ch.storedBands = c->numLong;
  std::vector<double> gains(size_t(c->numLong));
  for (int j = 0; j < c->numLong; ++j) {
    const int width = c->longOffsets[j + 1] - c->longOffsets[j];
    const int root = j % 4 + 1;
    ch.energies[0][j] = j % 5 == 4 ? 2 * width : width * root * root;
    gains[size_t(j)] = j % 5 == 4 ? std::floor(std::sqrt(2.0) * 32768) / 32768 : root;
  }
  EXPECT_EQ(BsacDecConcealQuery(*c, 0), 1);
  std::vector<int32_t> spectrum(kMaxFrameLength, 12345);
  uint8_t shape = 0, sequence = kOnlyLong;
  // With nothing stored the muted frame is silence, and the generator is left alone.
  ch.storedBands = 0;
  ASSERT_EQ(BsacDecConceal(*c, spectrum.data(), shape, sequence, 1, false), S_OK);
  EXPECT_EQ(std::count(spectrum.begin(), spectrum.begin() + kN, 0), kN);
  ch.storedBands = c->numLong;
  ASSERT_EQ(BsacDecConceal(*c, spectrum.data(), shape, sequence, 1, false), S_OK);
  EXPECT_EQ(ch.state, kMuted);
  uint32_t seed = 1;
  int wrong = 0;
  for (int j = 0; j < c->numLong; ++j) {
    for (int i = c->longOffsets[j]; i < std::min<int>(c->longOffsets[j + 1], kN); ++i) {
      seed = seed * 196314165u + 907633515u;
      const double value = std::floor(double(int32_t(seed) >> 12) * 3270 / 32768);
      wrong += spectrum[size_t(i)] != int32_t(std::floor(value * gains[size_t(j)]));
    }
  }
  EXPECT_EQ(wrong, 0);
}

// A fade-out that ends on a short frame keeps eight windows of short-band energies (1 + the sum of the squared upper
// halves of each band of each window), and the muted frame after it is noise shaped window by window: louder in
// the windows that were louder.
TEST(BsacConcealment, AFadeOutOfShortWindowsKeepsTheirEnergiesWindowByWindow) {
  auto c = Concealment();
  constexpr int kEighth = kN / 8;
  std::vector<int32_t> spectrum(kMaxFrameLength);
  std::vector<std::vector<int32_t>> outputs;
  for (int call = 0; call < 6; ++call) {
    for (int i = 0; i < kN; ++i) spectrum[size_t(i)] = (1 + i / kEighth) << 18;  // window w at (w + 1) x 2^18
    uint8_t shape = 1, sequence = kEightShort;
    ASSERT_EQ(BsacDecConceal(*c, spectrum.data(), shape, sequence, 0, call == 0), S_OK);
    if (call > 0) {
      EXPECT_EQ(sequence, kEightShort) << call;  // the first gives out the zeroed history
    }
    outputs.push_back(spectrum);
  }
  const BsacDecConcealChannel& ch = c->channel[0];
  ASSERT_EQ(ch.state, kMuted);
  EXPECT_TRUE(ch.storedShort);
  EXPECT_EQ(ch.storedBands, c->numShort);
  for (int w = 0; w < 8; ++w) {
    for (int j = 0; j < c->numShort; ++j) {
      int32_t e = 1;
      for (int i = c->shortOffsets[j]; i < std::min<int>(c->shortOffsets[j + 1], kEighth); ++i) {
        const int32_t h = outputs[4][size_t(w) * kEighth + size_t(i)] >> 16;
        e += h * h;
      }
      EXPECT_EQ(ch.energies[w][j], e) << w << " " << j;
    }
  }
  double first = 0, last = 0;
  for (int i = 0; i < kEighth; ++i) {
    first += std::abs(double(outputs[5][size_t(i)]));
    last += std::abs(double(outputs[5][size_t(7 * kEighth) + size_t(i)]));
  }
  EXPECT_GT(last, 4 * first);
}

// A drain gives out the held frame as a lost one and empties the delay line: a bad frame after it stands in with
// silence and a long window of shape 0, not with the drained frame or its short windows; the emptied line holds no
// lost frame, so that one bad frame after it starts no fade.
TEST(BsacConcealment, ADrainEmptiesTheDelayLine) {
  auto c = Concealment();
  std::vector<int32_t> spectrum(kMaxFrameLength, kLevel);
  uint8_t shape = 1, sequence = kEightShort;
  ASSERT_EQ(BsacDecConceal(*c, spectrum.data(), shape, sequence, 0, true), S_OK);
  ASSERT_EQ(BsacDecConcealDrain(*c, spectrum.data(), shape, sequence, 0), S_OK);
  EXPECT_EQ(sequence, kEightShort);
  EXPECT_EQ(shape, 1);
  std::fill(spectrum.begin(), spectrum.end(), 12345);
  ASSERT_EQ(BsacDecConceal(*c, spectrum.data(), shape, sequence, 0, false), S_OK);
  EXPECT_EQ(sequence, kOnlyLong);
  EXPECT_EQ(shape, 0);
  EXPECT_EQ(std::count(spectrum.begin(), spectrum.begin() + kN, 0), kN);
  EXPECT_EQ(c->channel[0].state, kNormal);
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
