#include "decoders/pcm_adpcm/g711/conceal.h"

#include "common/basic_op.h"

#include <algorithm>
#include <cstdlib>

namespace zkaudec {
namespace {

constexpr int32_t kCorrelationWindow = 160;
constexpr int32_t kLagSpan = kG711PitchMax - kG711PitchMin;
constexpr int64_t kEnergyMin = 250;          // keeps the score of a silent window defined
constexpr int32_t kOverlapGrowth = 32;       // samples added to the closing cross-fade per further lost frame
constexpr int32_t kFrameAttenuation = 6554;  // 0.2 in Q15
constexpr int32_t kSampleAttenuation = 81;   // 0.0025 in Q15
constexpr int32_t kGainFirstFrame = 39321;   // 1.2 in Q15: the gain after e lost frames is 1.2 - 0.2 e
constexpr int32_t kSilentFrom = 6;           // lost frames from the seventh on are silent

// Entry n - 1 is the Q15 step of an n-sample cross-fade.
constexpr std::array<int16_t, kG711FrameSamples> kRamp = [] {
  std::array<int16_t, kG711FrameSamples> ramp{};
  for (int32_t n = 1; n <= kG711FrameSamples; ++n) ramp[n - 1] = static_cast<int16_t>(32767 / n);
  return ramp;
}();
static_assert(kRamp[0] == 32767 && kRamp[1] == 16383 && kRamp[79] == 409);

// ---- Scores of the pitch search: 16-bit fractions with an exponent, value = mantissa / 2^15 * 2^exponent.

struct Score {
  int16_t mantissa;
  int32_t exponent;
};

uint64_t Magnitude(int64_t value) {
  return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

// BasicOpNorm64 of the magnitude, so that negative sums are measured too: the left shift that brings the
// magnitude's top bit to bit 62; 63 for 0.
int32_t G711DecNorm64(int64_t value) {
  const uint64_t magnitude = Magnitude(value);
  return BasicOpNorm64(static_cast<uint32_t>(magnitude >> 32), static_cast<uint32_t>(magnitude));
}

// The left shift that brings a 32-bit magnitude's top bit to bit 30, 0 to 31.
int32_t G711DecNorm32(uint32_t magnitude) {
  if (magnitude == 0) return 31;
  return std::max(dsp::Clz(magnitude) - 1, 0);
}

// The square root of (mantissa / 2^31) 2^exponent for a mantissa normalised to [2^30, 2^31). The iteration
// x += (m - x^2) / 2 converges from either side without overshooting, so x stays a 16-bit fraction.
Score G711DecSqrt(int32_t mantissa, int32_t exponent) {
  constexpr int32_t kStart = 0x5E00;
  constexpr int32_t kHalfRoot2 = 23170;  // 1 / sqrt 2 in Q15
  int32_t x = kStart;
  for (int step = 0; step < 5; ++step) x += (mantissa - 2 * x * x) >> 17;
  if (exponent & 1) return {static_cast<int16_t>((x * kHalfRoot2) >> 15), (exponent + 1) >> 1};
  return {static_cast<int16_t>(x), exponent >> 1};
}

// numerator / 2^31 divided by denominator / 2^15, in Q15: one integer step and fifteen fraction steps of
// restoring division on the magnitudes. A quotient of 1 or more gives 32767; a zero denominator gives 0.
int16_t G711DecDivide(int32_t numerator, int16_t denominator) {
  if (denominator == 0) return 0;
  const bool negative = (numerator < 0) != (denominator < 0);
  const uint32_t n = numerator < 0 ? 0u - static_cast<uint32_t>(numerator) : static_cast<uint32_t>(numerator);
  const uint64_t d = static_cast<uint64_t>(std::abs(static_cast<int32_t>(denominator))) << 16;
  int32_t quotient = 32767;
  if (n < d) {
    uint64_t rest = n;
    quotient = 0;
    for (int step = 0; step < 16; ++step) {
      quotient <<= 1;
      if (rest >= d) rest -= d, quotient |= 1;
      rest <<= 1;
    }
  }
  return static_cast<int16_t>(negative ? -quotient : quotient);
}

// correlation / sqrt(max(energy, 250)).
Score WindowScore(int64_t correlation, int64_t energy) {
  if (correlation == 0) return {0, 0};
  const int64_t floored = std::max(energy, kEnergyMin);
  const int32_t energyShift = G711DecNorm64(floored);
  const auto energyMantissa = static_cast<int32_t>((static_cast<uint64_t>(floored) << energyShift) >> 32);
  const Score root = G711DecSqrt(energyMantissa, 63 - energyShift);

  const int32_t shift = G711DecNorm64(correlation);
  const uint64_t magnitude = Magnitude(correlation);
  // Two places down, so that the numerator's upper half stays below any root mantissa (16384 or more).
  const auto numerator = static_cast<int32_t>(((magnitude << shift) >> 32) >> 2);
  const int16_t quotient = G711DecDivide(correlation < 0 ? -numerator : numerator, root.mantissa);
  // The quotient stays below 2^15 in magnitude, so it is raised by 0 places or more.
  const int32_t raise =
      std::max(G711DecNorm32(static_cast<uint32_t>(std::abs(static_cast<int32_t>(quotient)))) - 16, 0);
  const auto mantissa = static_cast<int16_t>(quotient * (1 << raise));
  return {mantissa, 65 - shift - root.exponent - raise};
}

// 1 when a ranks above b, 0 when equal, -1 below.
int32_t Compare(Score a, Score b) {
  return PseudoFloatCompare(a.mantissa, static_cast<int16_t>(-a.exponent), b.mantissa,
                            static_cast<int16_t>(-b.exponent));
}

// Correlation and energy of the window of `r` that starts at `j`, over every `step`th sample.
struct Window {
  int64_t correlation;
  int64_t energy;
};

Window MeasureWindow(const int16_t* l, const int16_t* r, int32_t j, int32_t step) {
  Window window{0, 0};
  for (int32_t i = 0; i < kCorrelationWindow; i += step) {
    window.correlation += int64_t{r[j + i]} * l[i];
    window.energy += int64_t{r[j + i]} * r[j + i];
  }
  return window;
}

int64_t Correlation(const int16_t* l, const int16_t* r, int32_t j, int32_t step) {
  int64_t sum = 0;
  for (int32_t i = 0; i < kCorrelationWindow; i += step) sum += int64_t{r[j + i]} * l[i];
  return sum;
}

// Searches lags first..last by `step`: the energy slides along, and a later window wins a tie only when
// `laterWinsTies`. Returns the best j.
int32_t BestWindow(const int16_t* l, const int16_t* r, int32_t first, int32_t last, int32_t step, bool laterWinsTies) {
  Window window = MeasureWindow(l, r, first, step);
  int32_t best = first;
  Score bestScore = WindowScore(window.correlation, window.energy);
  for (int32_t j = first + step; j <= last; j += step) {
    const int16_t leaving = r[j - step], entering = r[j - step + kCorrelationWindow];
    window.energy += int64_t{entering} * entering - int64_t{leaving} * leaving;
    const Score score = WindowScore(Correlation(l, r, j, step), window.energy);
    const int32_t order = Compare(score, bestScore);
    if (order > 0 || (order == 0 && laterWinsTies)) best = j, bestScore = score;
  }
  return best;
}

// ---- The pitch buffer and the history.

// History moves one frame on, the frame goes in at the end, and the frame 30 samples older comes back in its place.
void SaveFrame(G711DecPlcState& state, G711Frame frame) {
  auto& history = state.history;
  constexpr int32_t kKept = kG711HistorySamples - kG711FrameSamples;
  std::copy(history.begin() + kG711FrameSamples, history.end(), history.begin());
  std::copy(frame.begin(), frame.end(), history.begin() + kKept);
  const auto delayed = history.begin() + kKept - kG711OverlapMax;
  std::copy(delayed, delayed + kG711FrameSamples, frame.begin());
}

// Cross-fades the end of the repeated part into its start, so that going round it leaves no step.
void SmoothPitchJoin(G711DecPlcState& state) {
  int16_t* buffer = state.pitchBuffer.data();
  G711DecOverlapAdd(state.lastQuarter.data(), buffer + state.pitchStart - state.overlap,
                    buffer + kG711HistorySamples - state.overlap, state.overlap);
}

// Fades by 0.2 a frame from the second lost frame on and by 0.0025 a sample within the frame.
void Attenuate(G711Frame frame, int32_t eraseCount) {
  auto gain = static_cast<int16_t>(kGainFirstFrame - kFrameAttenuation * eraseCount);
  for (int16_t& sample : frame) {
    sample = BasicOpMult(sample, gain);
    gain = static_cast<int16_t>(gain - kSampleAttenuation);
  }
}

}  // namespace

void G711DecPlcInit(G711DecPlcState& state) {
  state.eraseCount = 0;
  state.history.fill(0);
}

void G711DecOverlapAdd(const int16_t* left, const int16_t* right, int16_t* output, int32_t count) {
  if (count <= 0) return;
  const int32_t step = kRamp[count - 1];
  int32_t leftWeight = 32767 - step, rightWeight = step;
  for (int32_t i = 0; i < count; ++i) {
    output[i] = BasicOpSaturate(BasicOpLAddSat(left[i] * leftWeight, right[i] * rightWeight) >> 15);
    leftWeight -= step;
    rightWeight += step;
  }
}

void G711DecPlcReadPitchBuffer(G711DecPlcState& state, int16_t* output, int32_t count) {
  while (count > 0) {
    const int32_t run = std::min(count, state.pitchLength - state.pitchOffset);
    const int16_t* from = state.pitchBuffer.data() + state.pitchStart + state.pitchOffset;
    std::copy(from, from + run, output);
    output += run;
    count -= run;
    state.pitchOffset += run;
    if (state.pitchOffset == state.pitchLength) state.pitchOffset = 0;
  }
}

int32_t G711DecPitchSearch(const G711DecPlcState& state) {
  const int16_t* end = state.pitchBuffer.data() + kG711HistorySamples;
  const int16_t* l = end - kCorrelationWindow;
  const int16_t* r = end - kCorrelationWindow - kG711PitchMax;
  const int32_t coarse = BestWindow(l, r, 0, kLagSpan, 2, true);
  const int32_t fine = BestWindow(l, r, std::max(coarse - 1, 0), std::min(coarse + 1, kLagSpan), 1, false);
  return kG711PitchMax - fine;
}

void G711DecConceal(G711DecPlcState& state, G711Frame frame) {
  const int32_t eraseCount = state.eraseCount;
  if (eraseCount == 0) {
    state.pitchBuffer = state.history;
    state.pitch = G711DecPitchSearch(state);
    state.overlap = state.pitch / 4;
    const auto tail = state.pitchBuffer.end() - state.overlap;
    std::copy(tail, state.pitchBuffer.end(), state.lastQuarter.begin());
    state.pitchOffset = 0;
    state.pitchLength = state.pitch;
    state.pitchStart = kG711HistorySamples - state.pitchLength;
    SmoothPitchJoin(state);
    // The smoothed end has not been played yet (it is within the delay), so the history takes it too.
    std::copy(tail, state.pitchBuffer.end(), state.history.end() - state.overlap);
    G711DecPlcReadPitchBuffer(state, frame.data(), kG711FrameSamples);
  } else if (eraseCount <= 2) {
    // One more period joins the repetition; the old one's continuation fades into the new start.
    std::array<int16_t, kG711OverlapMax> tail;
    const int32_t offset = state.pitchOffset;
    G711DecPlcReadPitchBuffer(state, tail.data(), state.overlap);
    state.pitchOffset = offset;
    while (state.pitchOffset > state.pitch) state.pitchOffset -= state.pitch;
    state.pitchLength += state.pitch;
    state.pitchStart = kG711HistorySamples - state.pitchLength;
    SmoothPitchJoin(state);
    G711DecPlcReadPitchBuffer(state, frame.data(), kG711FrameSamples);
    G711DecOverlapAdd(tail.data(), frame.data(), frame.data(), state.overlap);
    Attenuate(frame, eraseCount);
  } else if (eraseCount < kSilentFrom) {
    G711DecPlcReadPitchBuffer(state, frame.data(), kG711FrameSamples);
    Attenuate(frame, eraseCount);
  } else {
    std::fill(frame.begin(), frame.end(), int16_t{0});
  }
  if (state.eraseCount < kG711EraseCountMax) ++state.eraseCount;
  SaveFrame(state, frame);
}

void G711DecPlcAddToHistory(G711DecPlcState& state, G711Frame frame) {
  if (state.eraseCount > 0) {
    // Fade from the synthetic signal, at the level it had reached, into the received one.
    const int32_t length = std::min(state.overlap + kOverlapGrowth * (state.eraseCount - 1), kG711FrameSamples);
    std::array<int16_t, kG711FrameSamples> synthetic;
    G711DecPlcReadPitchBuffer(state, synthetic.data(), length);
    const int32_t gain = std::max(kGainFirstFrame - kFrameAttenuation * state.eraseCount, 0);
    const int32_t step = kRamp[length - 1];
    const auto gainStep = static_cast<int16_t>((step * gain) >> 15);
    int32_t receivedWeight = step, syntheticWeight = gain - gainStep;
    for (int32_t i = 0; i < length; ++i) {
      frame[i] = BasicOpSaturate(BasicOpLAddSat(synthetic[i] * syntheticWeight, frame[i] * receivedWeight) >> 15);
      receivedWeight += step;
      syntheticWeight -= gainStep;
    }
    state.eraseCount = 0;
  }
  SaveFrame(state, frame);
}

}  // namespace zkaudec
