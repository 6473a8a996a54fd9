// The frame driver: ER order, error flags and concealment, the parameters of the received frame, then one output
// frame from the playback clock, one received frame late.
#include "decoders/mp4speech/hvxc/core.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::hvxc {
namespace {

constexpr int16_t kUnity = 256;  // speed and pitch factors, Q8
constexpr int16_t kGainOne = 16384;
constexpr int16_t kGainRecovering = 13107;

// Gains of the states 0 to 6, Q14.
constexpr int16_t kConcealGain[7] = {16384, 13107, 11469, 8192, 4096, 2048, 0};

struct Transition {
  int16_t next;
  uint8_t first, second;
};
// By state: the step on a bad frame and on a good one.
constexpr Transition kOnBad[8] = {{1, 2, 0}, {2, 2, 1}, {3, 2, 1}, {4, 2, 2},
                                  {5, 2, 3}, {6, 2, 3}, {6, 4, 4}, {1, 16, 1}};
constexpr Transition kOnGood[8] = {{0, 0, 7},  {7, 16, 1}, {7, 16, 1}, {7, 16, 1},
                                   {7, 16, 1}, {7, 16, 1}, {7, 16, 1}, {0, 16, 0}};

// Parameters of one output frame at fraction 256: the newer frame's.
struct Selected {
  int16_t vuv, pitch;
  const int16_t* amplitudes;
  const int16_t* lsp;
  const int16_t* excitation;
};

Selected Mp4HvxcDecSelectParams(const Mp4HvxcDecParams& p, const int16_t* lspPair, const int16_t* excitation) {
  static constexpr int16_t kSilent[kFrame > kHarmonics ? kFrame : kHarmonics] = {};
  if (p.vuv[1] != 0) return {p.vuv[1], p.pitch[1], p.amplitudes[1], lspPair + kOrder, kSilent};
  return {0, kUnvoicedLag, kSilent, lspPair + kOrder, excitation + kFrame};
}

}  // namespace

void Mp4HvxcDecConcealStep(Mp4HvxcDecConceal& c) {
  const Transition t = c.currentFlag != 0 ? kOnBad[c.state] : kOnGood[c.state];
  const int16_t previousGain = c.gain;
  c.previousState = c.state;
  c.state = t.next;
  c.gain =
      c.state == 7 ? int16_t(std::min((previousGain + kGainOne) >> 1, int(kGainRecovering))) : kConcealGain[c.state];
  c.status[0] = t.first;
  c.status[1] = t.second;
}

void Mp4HvxcDecStateInit(Mp4HvxcDecState& state, const Mp4HvxcDecLayout& layout, const Mp4HvxcDecBooks* books) {
  state = {};
  state.books = books;
  state.varMode = layout.varMode;
  state.rateMode = layout.rateMode;
  state.extensionFlag = layout.extensionFlag;
  state.scalable = layout.scalableState;
  // 2 + 2 kbit/s decodes as 4.0 kbit/s.
  state.frameMode = layout.rateMode == 0 && layout.enhancement ? int16_t(1) : layout.rateMode;
  state.speed = state.pitchFactor = kUnity;
  state.conceal.gain = kGainOne;
  Mp4HvxcDecSeedRandom(state.random, 0, 0);
  Mp4HvxcDecParams& p = state.params;
  for (auto& slot : p.lspRing) std::copy_n(kHalfUniformLsp, kOrder, slot);
  std::copy_n(kUniformLsp, kOrder, p.previousLsp);
  std::copy_n(kUniformLsp, kOrder, p.beforePreviousLsp);
  p.lspPrediction = true;
}

bool Mp4HvxcDecFrameNeedsBooks(const Mp4HvxcDecState& state, const uint8_t* frame) {
  // A 2.0 kbit/s variable-rate pause without update reads no index: its LSPs are interpolated from the history,
  // its excitation is Gaussian noise and, after an unvoiced frame, it has no envelope.
  if (state.varMode != 1 || state.frameMode != 0 || state.scalable) return true;
  return (frame[0] >> 6) != 1 || state.params.lastVuv != 0;
}

Result Mp4HvxcDecDecodeFrame(Mp4HvxcDecState& state, uint8_t* frame, const int16_t* errorFlags, bool errorFlagMode,
                             int16_t* out) {
  if (state.extensionFlag == 1) {
    std::memcpy(state.received, frame, kFrameBytes);
    Mp4HvxcDecErOrder(state.received, frame, state.frameMode, state.varMode, state.scalable);
  }
  if (state.books == nullptr && Mp4HvxcDecFrameNeedsBooks(state, frame)) return CodecErrUnsupported;
  if (state.extensionFlag == 1 && errorFlagMode) {
    Mp4HvxcDecConceal& c = state.conceal;
    c.previousFlag = c.currentFlag;
    c.currentFlag = errorFlags[0];
    c.badFrames = c.previousFlag == 0 ? 0 : int16_t(std::min(c.badFrames + 1, 10));
    if (state.rateMode == 1) c.enhancementError = errorFlags[1];
    const int i = state.rateMode == 1 ? 2 : 1;
    c.classError = int16_t(errorFlags[i] & errorFlags[i + 1]);
    Mp4HvxcDecConcealStep(c);
  }
  const int decoded =
      state.varMode == 1 ? Mp4HvxcDecDecodeVariableParams(frame, state) : Mp4HvxcDecDecodeFixedParams(frame, state);
  if (decoded < 0) return E_FAIL;
  // At speed 256 the loop makes exactly one output frame per received frame.
  Mp4HvxcDecClock& clock = state.clock;
  for (int16_t* at = out; clock.ahead == 0 && at < out + kFrame; at += kFrame) {
    const uint32_t e = clock.next - 1;
    int16_t lspPair[2 * kOrder], excitation[2 * kFrame];
    Mp4HvxcDecExcitation(state, e, lspPair, excitation);
    const Selected s = Mp4HvxcDecSelectParams(state.params, lspPair, excitation);
    Mp4HvxcDecSynthesizeFrame(state, s.vuv, s.lsp, s.pitch, s.amplitudes, s.excitation, at);
    clock.lead += state.speed;
    const int32_t ahead = (clock.lead + 255) >> 8;
    clock.next += uint32_t(ahead - clock.ahead);
    clock.ahead = ahead;
  }
  clock.lead -= kUnity;
  clock.ahead -= 1;
  return S_OK;
}

}  // namespace zkaudec::hvxc
