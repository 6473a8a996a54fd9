// The concealment of one channel frame by frame: the delay line, the fade-out with random signs, comfort noise,
// the fade-in, and the conversions between the two fades, against the settings' gains and the sign table.
#include "decoders/aac/conceal.h"
#include "decoders/aac/bands.h"
#include "decoders/aac/filterbank.h"
#include "decoders/aac/tests/test_channel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zkaudec::aac::testing {
namespace {

constexpr int kN = 960;  // not a multiple of the 512 sign bits: each concealed frame starts further into the table

// Bit k of word w negates value 16 w + k.
constexpr uint16_t kSigns[32] = {0x3CE9, 0xDEE2, 0xD738, 0x96C8, 0x0BCA, 0x2F88, 0xB737, 0x9D54, 0x563E, 0xA4EB, 0x3DA8,
                                 0xD9EA, 0xAA2B, 0xC291, 0x35F3, 0x4753, 0x1586, 0x3FAC, 0x8568, 0x4EB4, 0x925B, 0x7093,
                                 0x5631, 0xB610, 0xDF81, 0xE2CF, 0x5481, 0xF3AB, 0x1686, 0x63CC, 0x6AEC, 0x458D};

bool Negated(int index) { return kSigns[(index % 512) / 16] >> (index % 16) & 1; }

// A Q15 gain as the 32 x 16 high product, doubled.
int32_t Faded(int32_t v, int gain) { return 2 * static_cast<int32_t>(std::floor(double(v) * gain / 65536)); }

struct Concealed {
  AacDecConcealSettings settings{};
  AacDecConcealChannelState state{};
  std::vector<int32_t> storage = std::vector<int32_t>(kMaxFrameLength, 0);
  TestChannel ch;
  AacDecBandTables bands{};
  uint32_t seed = 1;
  int signedFrames = 0;  // concealed frames with random signs since the last good one
  Concealed() {
    AacDecConcealDefaults(settings);
    AacDecConcealInitChannel(state, storage.data());
    EXPECT_EQ(AacDecSetBandTables(bands, kN, 3), 0);
    ch->filterBankKind = 1;
  }
  int Frame(bool good, int32_t value, uint8_t sequence) {
    if (good) {
      for (int i = 0; i < kN; ++i) ch->spectrum[i] = value;
      ch->ics.windowSequence = sequence;
      ch->ics.windowShape = static_cast<uint8_t>(value / 1000 % 2);  // odd thousands take the KBD shape
    }
    return AacDecConcealChannel(state, settings, *ch, kN, good, bands, seed);
  }
};

// One frame in, and what the channel then holds. `gain` 0 leaves the value unscaled; `out` is the spectrum
// value before signs and gain, or kNoise for comfort noise. The window shape travels with the spectrum.
constexpr int32_t kNoise = -1;
struct Step {
  bool good;
  int32_t in;
  uint8_t sequenceIn;
  int32_t out;
  int gain;
  bool signs;
  int flagged;
  uint8_t state;
  int step;
  uint8_t sequenceOut;
};

void Conceal(const std::vector<Step>& steps) {
  Concealed c;
  for (size_t f = 0; f < steps.size(); ++f) {
    const Step& s = steps[f];
    SCOPED_TRACE(::testing::Message() << "frame " << f + 1);
    EXPECT_EQ(c.Frame(s.good, s.in, s.sequenceIn), s.flagged);
    EXPECT_EQ(c.state.state, s.state);
    if (s.state != kConcealNormal && s.state != kConcealMuted) {
      EXPECT_EQ(c.state.step, s.step);
    }
    EXPECT_EQ(c.ch->ics.windowSequence, s.sequenceOut);
    if (s.good) c.signedFrames = 0;
    if (s.out == kNoise) {
      // Unit energy per band at 2^(45/4), times 8.
      for (int b : {0, 20, c.bands.numLong - 1}) {
        double energy = 0;
        for (int k = c.bands.longOffsets[b]; k < c.bands.longOffsets[b + 1]; ++k)
          energy += double(c.ch->spectrum[k]) * c.ch->spectrum[k];
        EXPECT_NEAR(std::sqrt(energy), 8 * std::pow(2.0, 45 / 4.0), 8 * std::pow(2.0, 45 / 4.0) * 0.03) << b;
      }
      continue;
    }
    EXPECT_EQ(c.ch->ics.windowShape, s.out / 1000 % 2);
    const int start = s.signs ? (c.signedFrames++ * kN) % 512 : 0;
    int wrong = 0;
    for (int i = 0; i < kN; ++i) {
      const int32_t v = s.signs && Negated(start + i) ? -s.out : s.out;
      wrong += c.ch->spectrum[i] != (s.gain ? Faded(v, s.gain) : v);
    }
    EXPECT_EQ(wrong, 0) << c.ch->spectrum[0];
  }
}

// Seven bad frames after two good ones: the pending good frame, five repeats of the last good spectrum with
// random signs at the fade-out gains, then comfort noise in a long window (LONG_STOP after EIGHT_SHORT). Four good
// frames beyond the threshold of three start the fade-in at step 4; a bad frame while fading in after a good one
// takes the fade-in gain of its step without signs, and a second converts fade-in step 2 (11585) to fade-out
// step 3, the step after the one of the same gain.
TEST(AacConcealmentSteps, FadeOutComfortNoiseAndFadeIn) {
  const uint8_t normal = kConcealNormal, in = kConcealFadeIn, out = kConcealFadeOut, muted = kConcealMuted;
  Conceal({
      {true, 1000, kOnlyLong, 0, 0, false, 0, normal, 0, kOnlyLong},
      {true, 2000, kEightShort, 1000, 0, false, 0, normal, 0, kOnlyLong},
      {false, 0, 0, 2000, 0, false, 0, normal, 0, kEightShort},
      {false, 0, 0, 2000, 23170, true, 1, out, 0, kEightShort},
      {false, 0, 0, 2000, 16384, true, 1, out, 1, kEightShort},
      {false, 0, 0, 2000, 11585, true, 1, out, 2, kEightShort},
      {false, 0, 0, 2000, 8192, true, 1, out, 3, kEightShort},
      {false, 0, 0, 2000, 5792, true, 1, out, 4, kEightShort},
      {false, 0, 0, kNoise, 0, false, 1, muted, 0, kLongStop},
      {true, 3000, kOnlyLong, 2000, 0, false, 0, muted, 0, kEightShort},
      {true, 4000, kOnlyLong, 3000, 0, false, 0, muted, 0, kOnlyLong},
      {true, 5000, kOnlyLong, 4000, 0, false, 0, muted, 0, kOnlyLong},
      {true, 6000, kOnlyLong, 5000, 0, false, 0, muted, 0, kOnlyLong},
      {true, 7000, kOnlyLong, 6000, 0, false, 0, in, 4, kOnlyLong},
      {false, 0, 0, 7000, 8192, false, 1, in, 3, kOnlyLong},
      {false, 0, 0, 7000, 8192, true, 1, out, 3, kOnlyLong},
  });
}

// Good frames during the fade-out: the step keeps rising and, with the count past the threshold, fade-out step
// 4 (5792) converts to fade-in step 3, the step before the one of the same gain; good frames then count the step
// down to normal, and a bad frame in between takes the fade-in gain of its step.
TEST(AacConcealmentSteps, GoodFramesTurnAFadeOutIntoAFadeIn) {
  const uint8_t normal = kConcealNormal, in = kConcealFadeIn, out = kConcealFadeOut;
  Conceal({
      {true, 1000, kOnlyLong, 0, 0, false, 0, normal, 0, kOnlyLong},
      {true, 2000, kOnlyLong, 1000, 0, false, 0, normal, 0, kOnlyLong},
      {false, 0, 0, 2000, 0, false, 0, normal, 0, kOnlyLong},
      {false, 0, 0, 2000, 23170, true, 1, out, 0, kOnlyLong},
      {true, 3000, kOnlyLong, 2000, 0, false, 0, out, 1, kOnlyLong},
      {true, 4000, kOnlyLong, 3000, 0, false, 0, out, 2, kOnlyLong},
      {true, 5000, kOnlyLong, 4000, 0, false, 0, out, 3, kOnlyLong},
      {true, 6000, kOnlyLong, 5000, 0, false, 0, out, 4, kOnlyLong},
      {true, 7000, kOnlyLong, 6000, 0, false, 0, in, 3, kOnlyLong},
      {false, 0, 0, 7000, 11585, false, 1, in, 2, kOnlyLong},
      {true, 8000, kOnlyLong, 7000, 0, false, 0, in, 1, kOnlyLong},
      {true, 9000, kOnlyLong, 8000, 0, false, 0, in, 0, kOnlyLong},
      {true, 9500, kOnlyLong, 9000, 0, false, 0, normal, 0, kOnlyLong},
      {false, 0, 0, 9500, 0, false, 0, normal, 0, kOnlyLong},
  });
}

// Comfort noise always takes a long window: LONG_STOP after a stored LONG_START or EIGHT_SHORT, else ONLY_LONG.
TEST(AacConcealmentSteps, ComfortNoiseTakesALongWindow) {
  const uint8_t rows[4][2] = {
      {kOnlyLong, kOnlyLong}, {kLongStart, kLongStop}, {kEightShort, kLongStop}, {kLongStop, kOnlyLong}};
  for (const auto& row : rows) {
    Concealed c;
    c.Frame(true, 1000, kOnlyLong);
    c.Frame(true, 1000, row[0]);
    for (int f = 0; f < 7; ++f) c.Frame(false, 0, 0);
    EXPECT_EQ(c.state.state, kConcealMuted) << int(row[0]);
    EXPECT_EQ(c.ch->ics.windowSequence, row[1]) << int(row[0]);
  }
}

}  // namespace
}  // namespace zkaudec::aac::testing
