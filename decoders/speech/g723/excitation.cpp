// The frame driver: excitation from the adaptive and fixed code books, its regeneration for lost frames, and
// the synthesis filter.
#include "decoders/speech/g723/basic_ops.h"
#include "decoders/speech/g723/core.h"
#include "decoders/speech/g723/tables/adaptive_gains.h"
#include "decoders/speech/g723/tables/math.h"

#include <cstring>

namespace zkaudec::g723 {
namespace {

// Turns one frame's parameters into 240 samples. G723DecFrame settles the frame type, has the LPC
// sets and an excitation made, and then filters that excitation in place, subframe by subframe. A
// good speech frame adds pulses to the repeated past excitation and leaves behind the period,
// gain, energy and shift from which later lost or untransmitted frames start. All history lives in
// G723DecState, so frames must be decoded in stream order.
constexpr int16_t kFixedGains[24] = {1,   2,   3,   4,   6,   9,   13,   18,   26,   38,   55,   80,
                                     115, 166, 240, 348, 502, 726, 1050, 1517, 2193, 3170, 4582, 6623};
constexpr int kPulses63[4] = {6, 5, 6, 5};
// The ways to place 6 or 5 pulses in 30 slots: C(30,6) = 593775 and C(30,5) = 142506. An index at
// or above its bound names no arrangement.
constexpr int32_t kLargestPosition[4] = {593775, 142506, 593775, 142506};
constexpr int kCorrelationWords = 120;

// Normalises the buffer in place; the shift applied.
int G723DecNormalise(int16_t* words, int count) {
  int16_t largest = 0;
  for (int i = 0; i < count; ++i) {
    const int16_t magnitude = BasicOpAbs(words[i]);
    if (magnitude > largest) largest = magnitude;
  }
  // Brings a nonzero peak to between 2048 and 4096 as headroom for the correlations: a peak of
  // 1000 has norm 5, so the shift is 2 and the peak becomes 4000.
  const int shift = BasicOpNormS(largest) - 3;
  for (int i = 0; i < count; ++i) words[i] = BasicOpShl(words[i], shift);
  return shift;
}

int32_t G723DecCorrelate(const int16_t* x, const int16_t* y, int count) {
  int32_t sum = 0;
  for (int i = 0; i < count; ++i) sum = BasicOpLMac(sum, x[i], y[i]);
  return sum;
}

// The period of the last good frame for its concealment: 0 for unvoiced. Leaves the energy and the shift of
// the excitation for the comfort noise.
int16_t G723DecInterpolationIndex(G723DecState& state, int16_t* buffer, int16_t lag) {
  const int shift = G723DecNormalise(buffer, kBuffer);
  // The search reaches lag + 3, and G723DecRegenerate later reads that far back, so the cap keeps
  // the period within the 145 words of history.
  if (lag > 142) lag = 142;
  const int16_t* last = buffer + kBuffer - kCorrelationWords;
  int32_t best = 0;
  int bestLag = lag;
  for (int k = lag - 3; k <= lag + 3; ++k) {
    const int32_t correlation = G723DecCorrelate(last, last - k, kCorrelationWords);
    if (correlation > best) best = correlation, bestLag = k;
  }
  const int16_t target = BasicOpRound(G723DecCorrelate(last, last, kCorrelationWords));
  state.sidGain = target;
  state.noiseGain = int16_t(shift);
  const int16_t energy = BasicOpRound(G723DecCorrelate(last - bestLag, last - bestLag, kCorrelationWords));
  const int16_t cb = BasicOpRound(best);
  if (cb <= 0) return 0;
  // Voiced when cb x cb exceeds energy x target / 8. With both energies at 800, a correlation of
  // 300 passes (160000 - 180000 < 0) and 280 does not (160000 - 156800).
  return BasicOpLMsu(BasicOpLShr(BasicOpLMult(energy, target), 3), cb, cb) < 0 ? int16_t(bestLag) : int16_t(0);
}

// Expects the saved history in the first kMaxLag words of the buffer and leaves there what the
// next frame will see as its past. The third loss in a row mutes the output and clears that past.
void G723DecRegenerate(G723DecState& state, int16_t* buffer, int16_t* out) {
  if (state.erasureCount >= 3) {
    BasicOpSetZero(out, kFrame);
    BasicOpSetZero(buffer, kBuffer);
    return;
  }
  if (state.interpolationIndex != 0) {
    const int period = state.interpolationIndex;
    for (int i = 0; i < kFrame; ++i) buffer[kMaxLag + i] = buffer[kMaxLag + i - period];
    // A separate pass, so that the whole frame drops evenly to 0.75. Scaling inside the copy would
    // make each repeated period quieter than the one before; as it is, only the next lost frame
    // starts from the reduced level.
    for (int i = 0; i < kFrame; ++i) out[i] = buffer[kMaxLag + i] = BasicOpMult(buffer[kMaxLag + i], 0x6000);
    return;
  }
  for (int i = 0; i < kFrame; ++i) out[i] = BasicOpMult(state.interpolationGain, G723DecRandom(&state.erasureSeed));
  BasicOpSetZero(buffer, kBuffer);
}

void G723DecSynthesis(G723DecState& state, int16_t* words, const int16_t* a, bool postFilter) {
  // The memory oldest first in front of the outputs: word j of it (newest first) is j + 1 places back.
  int16_t y[kOrder + kSubframe];
  for (int j = 0; j < kOrder; ++j) y[kOrder - 1 - j] = state.synthesisMemory[j];
  for (int i = 0; i < kSubframe; ++i) {
    const int p = kOrder + i;
    // The filter runs at half level: 1000 with an empty memory becomes 1000 x 2^13 x 4 / 2^16 =
    // 500. The memory keeps that scale with or without the post-filter, and only the unfiltered
    // path doubles its output. The coefficients are Q13 and already negated, hence the additions.
    int32_t s = int32_t(words[i]) << 13;
    for (int j = 0; j < kOrder; ++j) s = BasicOpLMac(s, a[j], y[p - 1 - j]);
    y[p] = BasicOpRound(BasicOpLShl(s, 2));
    words[i] = postFilter ? y[p] : BasicOpShl(y[p], 1);
  }
  for (int j = 0; j < kOrder; ++j) state.synthesisMemory[j] = y[kOrder + kSubframe - 1 - j];
}

void G723DecSpeechExcitation(G723DecState& state, const G723DecFrameParameters& p, bool postFilter, int16_t* out) {
  const G723DecSubframe* s = p.subframes;
  if (state.erasureCount == 0) {
    // The mean gain index of the last two subframes: 10 and 13 give 11, a gain of 80. Each lost
    // frame then takes it down to 0.75 of its value.
    state.interpolationGain = kFixedGains[(s[2].fixedGain + s[3].fixedGain) >> 1];
  } else {
    state.interpolationGain = BasicOpMultR(state.interpolationGain, 0x6000);
  }
  int16_t buffer[kBuffer];
  BasicOpCopy(state.excitation, buffer, kMaxLag);
  if (state.erasureCount == 0) {
    // The subframes must run in order, since a lag shorter than the distance back to the history
    // reads excitation written by the earlier ones.
    for (int i = 0; i < 4; ++i) {
      int16_t fixed[kSubframe], adaptive[kSubframe];
      G723DecFixedVector(p.rate, s[i], p.lags[i >> 1], i, fixed);
      G723DecAdaptiveVector(p.rate, buffer + kSubframe * i + kMaxLag, p.lags[i >> 1], s[i], adaptive);
      for (int j = 0; j < kSubframe; ++j)
        buffer[kMaxLag + kSubframe * i + j] = BasicOpAdd(BasicOpShl(fixed[j], 1), adaptive[j]);
    }
    // Saved before G723DecInterpolationIndex rescales the buffer. The pitch filters are chosen on
    // the rescaled words but applied to the restored ones, and the history stored at the end is
    // the excitation without the pitch post-filter.
    BasicOpCopy(buffer + kMaxLag, out, kFrame);
    state.interpolationIndex = G723DecInterpolationIndex(state, buffer, p.lags[1]);
    if (postFilter) {
      G723DecPitchPostFilter filters[4];
      for (int i = 0; i < 4; ++i) filters[i] = G723DecPitchPostFilterParams(p.rate, buffer, p.lags[i >> 1], i);
      BasicOpCopy(state.excitation, buffer, kMaxLag);
      BasicOpCopy(out, buffer + kMaxLag, kFrame);
      for (int i = 0; i < 4; ++i) G723DecPitchPostFilterApply(out, buffer, filters[i], i);
    } else {
      BasicOpCopy(state.excitation, buffer, kMaxLag);
      BasicOpCopy(out, buffer + kMaxLag, kFrame);
    }
    // G723DecFrame has already put this frame's LSPs into previousLsp, so noise that starts
    // without a SID frame takes the envelope of the last good speech.
    BasicOpCopy(state.previousLsp, state.sidLsp, kOrder);
  } else {
    G723DecRegenerate(state, buffer, out);
  }
  BasicOpCopy(buffer + kFrame, state.excitation, kMaxLag);
  state.noiseSeed = 12345;
}

}  // namespace

void G723DecStateInit(G723DecState& state) {
  static constexpr int16_t kLspDc[kOrder] = {3131, 4721, 7690, 10806, 13872, 16495, 19752, 22260, 25484, 27718};
  std::memset(&state, 0, sizeof state);
  state.scaleGain = 4096;
  BasicOpCopy(kLspDc, state.previousLsp, kOrder);
  BasicOpCopy(kLspDc, state.sidLsp, kOrder);
  // A stream that starts with a lost frame is concealed as speech; with gain and period still 0,
  // its excitation is silent.
  state.previousType = kSpeech;
  state.noiseSeed = 12345;
}

void G723DecFixedVector(int16_t rate, const G723DecSubframe& s, int16_t lag, int number, int16_t* out) {
  BasicOpSetZero(out, kSubframe);
  const int16_t gain = kFixedGains[s.fixedGain];
  if (rate == kRate63) {
    if (s.positions < kLargestPosition[number]) {
      int32_t index = s.positions;
      int left = kPulses63[number];
      for (int slot = 0; slot < kSubframe / 2 && left > 0; ++slot) {
        // Walks the slots with a running index: a negative remainder means a pulse here, and the
        // entry is added back before the next row is used. Signs are taken from the highest bit
        // down.
        index -= kCombinatorial[6 - left][slot];
        if (index < 0) {
          index += kCombinatorial[6 - left][slot];
          out[2 * slot + s.grid] = (s.signs >> (left - 1)) & 1 ? int16_t(-gain) : gain;
          --left;
        }
      }
    }
    if (s.train && lag < kSubframe - 2) {
      int16_t original[kSubframe];
      BasicOpCopy(out, original, kSubframe);
      // Adds from the saved copy, so pulses already repeated are not repeated again: at lag 20 a
      // pulse at 5 also lands at 25 and 45. The lag must be positive for the loop to end.
      for (int shift = lag; shift < kSubframe; shift += lag)
        for (int j = 0; j + shift < kSubframe; ++j) out[shift + j] = BasicOpAdd(out[shift + j], original[j]);
    }
    return;
  }
  // A position past the subframe is legal and means no pulse.
  for (int k = 0; k < 4; ++k) {
    const int position = 8 * ((s.positions >> (3 * k)) & 7) + 2 * k + s.grid;
    // A set bit means a positive pulse here, the reverse of the 6.3 kbit/s signs. Only the last
    // two pulses can fall outside: 8 x 7 + 4 = 60.
    if (position < kSubframe) out[position] = (s.signs >> k) & 1 ? gain : int16_t(-gain);
  }
  const int t = lag + s.lagOffset - 1 + kPitchEnhancement[s.adaptiveGain][0];
  const int16_t enhancement = kPitchEnhancement[s.adaptiveGain][1];
  if (t < kSubframe - 2)
    for (int i = t; i < kSubframe; ++i) out[i] = BasicOpAdd(out[i], BasicOpMult(out[i - t], enhancement));
}

void G723DecAdaptiveVector(int16_t rate, const int16_t* history, int16_t lag, const G723DecSubframe& s, int16_t* out) {
  const int16_t* gains =
      rate == kRate63 && lag < kSubframe - 2 ? kAdaptiveGains85[s.adaptiveGain] : kAdaptiveGains170[s.adaptiveGain];
  const int period = lag + s.lagOffset - 1;
  int16_t vector[kSubframe + 4];
  // The longest period, 141 + 3 - 1 = 143, reaches exactly 145 words back, the whole history. All
  // input is read before out is written, so out may be the same address as history.
  vector[0] = history[-period - 2];
  vector[1] = history[-period - 1];
  for (int i = 0; i < kSubframe + 2; ++i) vector[2 + i] = history[-period + i % period];
  for (int i = 0; i < kSubframe; ++i) {
    int32_t sum = 0;
    for (int j = 0; j < 5; ++j) sum = BasicOpLMac(sum, vector[i + j], gains[j]);
    out[i] = BasicOpRound(BasicOpLShl(sum, 1));
  }
}

void G723DecFrame(G723DecState& state, G723DecFrameParameters& p, bool postFilter, int16_t* out) {
  if (!p.valid) p.type = state.previousType == kSpeech ? kSpeech : kUntransmitted;
  int16_t lpc[4][kOrder];
  if (p.type == kSpeech) {
    state.erasureCount = p.valid ? 0 : int16_t(state.erasureCount < 3 ? state.erasureCount + 1 : 3);
    int16_t lsp[kOrder];
    G723DecLspDecode(state.previousLsp, p.lspIndex, p.valid != 0, lsp);
    // Needs the old LSPs, so it comes before they are replaced.
    G723DecLspInterpolate(state.previousLsp, lsp, lpc);
    BasicOpCopy(lsp, state.previousLsp, kOrder);
    G723DecSpeechExcitation(state, p, postFilter, out);
  } else {
    G723DecComfortNoise(state, p, out, lpc);
  }
  // Set only now, because G723DecComfortNoise still has to see the type of the frame before.
  state.previousType = p.type;
  for (int i = 0; i < 4; ++i) {
    int16_t* words = out + kSubframe * i;
    G723DecSynthesis(state, words, lpc[i], postFilter);
    if (postFilter) {
      const int32_t energy = G723DecFormantPostFilter(state, words, lpc[i]);
      G723DecGainScale(state, words, energy);
    }
  }
}

}  // namespace zkaudec::g723
