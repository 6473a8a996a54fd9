#include "decoders/pcm_adpcm/g711/conceal.h"
#include "tests/support/md5.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace zkaudec {
namespace {

constexpr int kFrame = kG711FrameSamples;
constexpr int kDelay = kG711OverlapMax;

// A signal that repeats every `period` samples exactly, loud enough that rounding is small beside it.
std::vector<int16_t> Periodic(int period, int frames) {
  std::vector<int16_t> one(period);
  for (int i = 0; i < period; ++i) {
    const double phase = 2 * M_PI * i / period;
    one[i] = static_cast<int16_t>(std::lround(9000 * std::sin(phase) + 4000 * std::sin(3 * phase + 1)));
  }
  std::vector<int16_t> signal(frames * kFrame);
  for (size_t i = 0; i < signal.size(); ++i) signal[i] = one[i % period];
  return signal;
}

struct Plc {
  std::unique_ptr<G711DecPlcState> state = std::make_unique<G711DecPlcState>();
  Plc() { G711DecPlcInit(*state); }

  // Runs the signal through frame by frame; the frames marked lost are concealed instead.
  std::vector<int16_t> Run(const std::vector<int16_t>& signal, const std::vector<bool>& lost) {
    std::vector<int16_t> out(signal);
    for (size_t f = 0; f * kFrame < out.size(); ++f) {
      G711Frame frame(out.data() + f * kFrame, kFrame);
      f < lost.size() && lost[f] ? G711DecConceal(*state, frame) : G711DecPlcAddToHistory(*state, frame);
    }
    return out;
  }
};

// The score that the search ranks the window at lag 120 - j by, in double precision.
double WindowScore(const int16_t* l, const int16_t* r, int j, int step) {
  double correlation = 0, energy = 0;
  for (int i = 0; i < 160; i += step) correlation += double(r[j + i]) * l[i], energy += double(r[j + i]) * r[j + i];
  return correlation / std::sqrt(std::max(energy, 250.0));
}

TEST(G711Conceal, OverlapAddFadesLinearly) {
  // One sample: the whole weight, 32767, goes to the right side.
  for (int16_t r : {int16_t(1000), int16_t(1), int16_t(0), int16_t(-1), int16_t(-1000), int16_t(32767)}) {
    const int16_t l = 12345;
    int16_t o = 0;
    G711DecOverlapAdd(&l, &r, &o, 1);
    EXPECT_EQ(o, (32767 * r) >> 15) << r;
  }
  std::vector<int16_t> left(30, 20000), right(30, -20000), out(30);
  G711DecOverlapAdd(left.data(), right.data(), out.data(), 30);
  for (int i = 0; i < 30; ++i) {
    const double w = (i + 1) / 30.0;
    EXPECT_NEAR(out[i], 20000 * (1 - w) - 20000 * w, 25) << i;
  }
}

TEST(G711Conceal, PitchSearchFindsThePeriod) {
  for (int period : {40, 41, 57, 64, 83, 119, 120}) {
    Plc plc;
    const auto signal = Periodic(period, 5);
    std::copy(signal.end() - kG711HistorySamples, signal.end(), plc.state->pitchBuffer.begin());
    // Every multiple of the period fits as well; ties go to the shorter lag where both are searched.
    EXPECT_EQ(G711DecPitchSearch(*plc.state) % period, 0) << period;
  }
}

TEST(G711Conceal, PitchSearchRanksLikeDoublePrecision) {
  std::mt19937 random(7);
  int differ = 0;
  for (int trial = 0; trial < 300; ++trial) {
    Plc plc;
    auto& buffer = plc.state->pitchBuffer;
    // Noise over a weak period, at levels from a few units to near full scale.
    const int period = 40 + random() % 81, scale = 1 << (random() % 15);
    for (int i = 0; i < kG711HistorySamples; ++i) {
      const double tone = std::sin(2 * M_PI * i / period);
      buffer[i] = static_cast<int16_t>(std::lround(scale * (tone + (int(random() % 2001) - 1000) / 800.0)) / 2);
    }
    const int16_t* l = buffer.data() + kG711HistorySamples - 160;
    const int16_t* r = l - 120;
    // The same two passes in double precision: every second lag and sample, later ties winning; then the
    // neighbours over every sample, the first of equals winning.
    int coarse = 0;
    double best = -INFINITY;
    for (int j = 0; j <= 80; j += 2) {
      if (const double score = WindowScore(l, r, j, 2); score >= best) best = score, coarse = j;
    }
    int fine = std::max(coarse - 1, 0);
    best = WindowScore(l, r, fine, 1);
    for (int j = fine + 1; j <= std::min(coarse + 1, 80); ++j) {
      if (const double score = WindowScore(l, r, j, 1); score > best) best = score, fine = j;
    }
    const int pitch = G711DecPitchSearch(*plc.state);
    if (pitch == 120 - fine) continue;
    // Only a near tie may go the other way.
    ++differ;
    EXPECT_NEAR(WindowScore(l, r, 120 - pitch, 1), best, 2e-3 * std::abs(best)) << trial;
  }
  EXPECT_LE(differ, 3);
}

TEST(G711Conceal, ReceivedFramesComeOutDelayed) {
  std::vector<int16_t> signal(6 * kFrame);
  for (size_t i = 0; i < signal.size(); ++i) signal[i] = static_cast<int16_t>(i * 37 - 9000);
  Plc plc;
  const auto out = plc.Run(signal, {});
  for (int i = 0; i < kDelay; ++i) ASSERT_EQ(out[i], 0);
  for (size_t i = kDelay; i < out.size(); ++i) ASSERT_EQ(out[i], signal[i - kDelay]) << i;
}

TEST(G711Conceal, OneLostFrameContinuesThePeriod) {
  for (int period : {43, 80, 117}) {
    const auto signal = Periodic(period, 10);
    std::vector<bool> lost(10);
    lost[6] = true;
    Plc plc;
    const auto out = plc.Run(signal, lost);
    // The repetition and the smoothed join cost a unit or two; the weights of the cross-fade back add up to
    // slightly more than 1 (its gain step is rounded down).
    for (size_t i = kDelay; i < out.size(); ++i) {
      const int tolerance = 3 + std::abs(signal[i - kDelay]) / 1000;
      ASSERT_NEAR(out[i], signal[i - kDelay], tolerance) << period << " " << i;
    }
    EXPECT_EQ(plc.state->eraseCount, 0);
  }
}

TEST(G711Conceal, LongLossFadesOutThenBackIn) {
  constexpr int kLost = 7;
  const int period = 50;
  const auto signal = Periodic(period, 4 + kLost + 2);
  std::vector<bool> lost(4 + kLost + 2);
  for (int f = 4; f < 4 + kLost; ++f) lost[f] = true;
  Plc plc;
  const auto out = plc.Run(signal, lost);
  // Gain of each sample of the lost frames, undelayed: 1, then 1 to 0.8, 0.8 to 0.6, ..., silence.
  auto gainAt = [](int lostFrame, int i) {
    if (lostFrame == 0) return 1.0;
    if (lostFrame >= 6) return 0.0;
    return (std::min(39321 - 6554 * lostFrame, 32767) - 81.0 * i) / 32768;
  };
  for (int f = 0; f < kLost; ++f) {
    for (int i = 0; i < kFrame; ++i) {
      const size_t at = (4 + f) * kFrame + i;  // before the delay
      const double want = signal[at] * gainAt(f, i);
      ASSERT_NEAR(out[at + kDelay], want, 4 + std::abs(want) * 0.002) << f << " " << i;
    }
  }
  // The first frame heard after six or more lost ones fades in from silence over a whole frame.
  const size_t back = (4 + kLost) * kFrame;
  constexpr int kStep = 32767 / 80;  // the fade's gain step, rounded down
  for (int i = 0; i < kFrame; ++i) {
    const double want = signal[back + i] * (i + 1) * kStep / 32768.0;
    ASSERT_NEAR(out[back + i + kDelay], want, 3) << i;
  }
}

// The first lost frame cross-fades the last quarter period of the history with the quarter period one period
// before it, and the delay has not played that part yet: it comes out smoothed, with the ramp's weights (step
// 32767 / 20 for the period 80). The signal drifts by a unit a sample, so that the two quarters differ.
TEST(G711Conceal, FirstLossSmoothsTheTailStillInTheDelay) {
  constexpr int kPeriod = 80, kHeard = 6;
  auto signal = Periodic(kPeriod, kHeard + 1);
  for (size_t t = 0; t < signal.size(); ++t) signal[t] = static_cast<int16_t>(signal[t] + int(t));
  std::vector<bool> lost(kHeard + 1);
  lost[kHeard] = true;
  Plc plc;
  const auto out = plc.Run(signal, lost);
  ASSERT_EQ(plc.state->pitch, kPeriod);
  const int overlap = kPeriod / 4, step = 32767 / overlap, end = kHeard * kFrame;
  for (int i = 0; i < overlap; ++i) {
    const int weight = step * (i + 1);
    const int want =
        (signal[end - overlap + i] * (32767 - weight) + signal[end - overlap - kPeriod + i] * weight) >> 15;
    EXPECT_EQ(out[end - overlap + kDelay + i], want) << i;
  }
}

// The fade back from the synthetic signal lasts a quarter of the period after one lost frame and 32 samples more
// for each further one. The signal stops where the loss starts, so the first frame heard is silence: the faded
// frame holds the synthetic signal, faded, exactly over that length (20 and 52 samples for the period 80) and
// nothing after it.
TEST(G711Conceal, FadeBackLengthGrowsWithTheLoss) {
  constexpr int kPeriod = 80, kHeard = 6;
  for (const int lostFrames : {1, 2}) {
    const int length = kPeriod / 4 + 32 * (lostFrames - 1);
    auto signal = Periodic(kPeriod, kHeard + lostFrames + 2);
    std::fill(signal.begin() + kHeard * kFrame, signal.end(), int16_t{0});
    std::vector<bool> lost(kHeard + lostFrames);
    std::fill(lost.begin() + kHeard, lost.end(), true);
    Plc plc;
    const auto out = plc.Run(signal, lost);
    ASSERT_EQ(plc.state->pitch, kPeriod);
    const auto faded = out.begin() + (kHeard + lostFrames) * kFrame + kDelay;
    int loudest = 0;
    for (int i = length - 8; i < length; ++i) loudest = std::max(loudest, std::abs(int(faded[i])));
    EXPECT_GT(loudest, 100) << lostFrames;
    for (int i = length; i < kFrame; ++i) ASSERT_EQ(faded[i], 0) << lostFrames << " " << i;
  }
}

TEST(G711Conceal, LossAfterSilenceOrAtLengthStaysSilentAndBounded) {
  Plc plc;
  std::vector<int16_t> signal(30 * kFrame, 0);
  const auto out = plc.Run(signal, std::vector<bool>(30, true));
  for (int16_t sample : out) ASSERT_EQ(sample, 0);
  EXPECT_EQ(plc.state->eraseCount, kG711EraseCountMax);
  EXPECT_GE(plc.state->pitch, 40);
  EXPECT_LE(plc.state->pitch, 120);
}

TEST(G711Conceal, OutputIsPinned) {
  // A triangle wave whose period drifts, with noise; losses of one, two and eight frames. Integers only, so
  // that the input is the same everywhere.
  std::mt19937 random(11);
  std::vector<int16_t> signal(30 * kFrame);
  for (int i = 0, phase = 0; i < int(signal.size()); ++i) {
    const int period = 50 + i / 40 % 60;
    phase = (phase + 1) % period;
    const int triangle = std::abs(2 * phase - period) * 24000 / period - 12000;
    signal[i] = static_cast<int16_t>(triangle + int(random() % 1001) - 500);
  }
  std::vector<bool> lost(30);
  for (int f : {5, 9, 10, 14, 15, 16, 17, 18, 19, 20, 21}) lost[f] = true;
  Plc plc;
  const auto out = plc.Run(signal, lost);
  // Measured on x86-64 and on ARMv5TE alike.
  EXPECT_EQ(testing::Md5Hex({reinterpret_cast<const uint8_t*>(out.data()), out.size() * 2}),
            "c5ec8b09b5898bcd19d1c2239e7983d9");
}

}  // namespace
}  // namespace zkaudec
