// The EVRC frame driver: classification of the packet, the good full- and half-rate frame, and the concealment
// of erased and bad frames.
#include "decoders/speech/evrc/basic_ops.h"
#include "decoders/speech/evrc/core.h"
#include "decoders/speech/evrc/tables/constants.h"

#include <cstring>

namespace zkaudec::evrc {

int16_t EvrcUnpackBits(EvrcUnpacker& unpacker, int bits) {
  int32_t value = 0;
  for (; bits > 0;) {
    if (unpacker.word >= kDataWords) return int16_t(value << bits);  // past the packet: zeros
    const int take = bits < unpacker.bitsLeft ? bits : unpacker.bitsLeft;
    value = value << take | ((unpacker.words[unpacker.word] >> (unpacker.bitsLeft - take)) & ((1 << take) - 1));
    bits -= take;
    unpacker.bitsLeft -= take;
    if (unpacker.bitsLeft == 0) ++unpacker.word, unpacker.bitsLeft = 16;
  }
  return int16_t(value);
}

namespace {

constexpr int16_t kLspSpacing = 261;    // about 64 Hz
constexpr int16_t kLspStep = 1573;      // the evenly spaced vector: (k + 1) x 1573
constexpr int kDelayJump = 15;          // delays further apart are not interpolated
constexpr int16_t kFirstGoodFrame = 2;  // postErasureCount of the first good frame after an erasure

// Q15 factors.
constexpr int16_t kThreeQuarters = 24576;
constexpr int16_t kThird = 10923;        // the adaptive gain's mean over three subframes
constexpr int16_t kTwentyFourth = 1365;  // the fixed gain's, an eighth of it
constexpr int16_t kErasureGainRise = 6554, kErasureGainFall = 1638;
constexpr int16_t kNoiseLevel = 3277;  // a tenth
// Mean adaptive gains (Q14) of a concealed frame: below 0.3 it repeats at fixed delays, below 0.4 noise joins.
constexpr int16_t kWeakPeriodicity = 4915;
constexpr int16_t kNoPeriodicity = 6554;

// Subframe delays of a concealed frame whose periodicity was weak.
constexpr int16_t kFixedContours[kSubframes][3] = {{55, 80, 39}, {80, 39, 71}, {39, 71, 33}};

struct EvrcFrameFields {
  int16_t lpcFlag = 0;
  int16_t delay = 0;
  int16_t delta = 0;
};

// Sets the erased and bad flags and gives the rate that the frame is decoded or concealed at: 1, 3 or 4.
int EvrcClassifyFrame(EvrcDecState& state, int rate, const uint16_t* data) {
  // Every data word 0, not merely a zero sum: signed words that cancel belong to good packets.
  bool empty = true;
  for (int i = 0; i < kDataWords; ++i) empty = empty && data[i] == 0;
  if (empty && rate != kEighthRate) rate = kBlank;
  state.erased = state.bad = false;
  if (rate == kEighthRate && data[0] == 0xFFFF) {
    state.eighthErasureRun = int16_t(state.eighthErasureRun + 1);
    if (state.eighthErasureRun <= 2) {
      state.erased = true;
    } else {
      state.eighthErasureRun = 3;
    }
  } else if (rate == kEighthRate || rate == kHalfRate || rate == kFullRate) {
    state.eighthErasureRun = 0;
  } else {
    (rate == kBlank ? state.erased : state.bad) = true;
    state.eighthErasureRun = 0;
  }
  // Eighth rate straight after a good full-rate frame cannot be a real transition.
  if (rate == kEighthRate && state.lastGoodRate == kFullRate && !state.previousBad) {
    state.erased = state.bad = true;
    rate = kFullRate;
  }
  if (!state.erased && !state.bad) {
    state.lastGoodRate = int16_t(rate);
    return rate;
  }
  return state.lastGoodRate == kEighthRate ? kEighthRate : kFullRate;
}

bool EvrcSpacedApart(const int16_t* lsp, int rate) {
  static constexpr int kFullGaps[] = {1, 3, 6}, kHalfGaps[] = {2, 5};
  const int* gaps = rate == kFullRate ? kFullGaps : kHalfGaps;
  const int count = rate == kFullRate ? 3 : 2;
  for (int i = 0; i < count; ++i)
    if (BasicOpAdd(lsp[gaps[i]], kLspSpacing) >= lsp[gaps[i] + 1]) return false;
  return true;
}

// Synthesis and, when on, the post-filter of one full- or half-rate subframe; doubled into `out`.
void EvrcSynthesise(EvrcDecState& state, const int16_t* excitation, const int16_t* lpc, const int32_t* contour,
                    int rate, int16_t* out, int length) {
  int16_t speech[kMaxSubframe], filtered[kMaxSubframe];
  EvrcSynthesisFilter(speech, excitation, lpc, state.synthesisMemory, length);
  const int16_t* result = speech;
  if (state.postFilter != 0) {
    const EvrcPostFilterSettings& settings = rate == kFullRate ? kFullRatePostFilter : kHalfRatePostFilter;
    const int32_t delay = int32_t((int64_t(contour[0]) + contour[1]) >> 1);
    EvrcPostFilter(state.post, speech, lpc, filtered, delay, settings, length, rate);
    result = filtered;
  }
  for (int i = 0; i < length; ++i) out[i] = BasicOpShl(result[i], 1);
}

// Runs the adaptive codebook over the erased frame again, now that its end delay is known.
void EvrcRebuildErasedExcitation(EvrcDecState& state, const EvrcFrameFields& fields) {
  const int16_t previous = int16_t(fields.delay - (fields.delta - 16));
  state.savedDelay = state.previousDelay;
  state.previousDelay = previous;
  if (previous - state.savedDelay > kDelayJump || state.savedDelay - previous > kDelayJump) state.savedDelay = previous;
  std::memcpy(state.excitation, state.savedExcitation, sizeof state.savedExcitation);
  for (int subframe = 0; subframe < kSubframes; ++subframe) {
    int32_t contour[3];
    EvrcDelayContour(contour, state.savedDelay, state.previousDelay, subframe);
    EvrcAdaptiveCodebook(state.excitation, state.averageAcbGain, contour, EvrcSubframeLength(subframe));
    EvrcShiftExcitation(state.excitation, EvrcSubframeLength(subframe));
  }
}

// A full- or half-rate frame; sets `bad` (and writes nothing) when its contents fail their checks.
void EvrcDecodeGoodFrame(EvrcDecState& state, int rate, EvrcUnpacker& unpacker, int16_t* lsp, int16_t* out) {
  const bool full = rate == kFullRate;
  EvrcFrameFields fields;
  if (full) fields.lpcFlag = EvrcUnpackBits(unpacker, 1);
  const EvrcLspBookSet books = EvrcLspBooks(*state.tables, rate);
  int16_t indices[4] = {};
  for (int i = 0; i < books.count; ++i) indices[i] = EvrcUnpackBits(unpacker, books.bits[i]);
  EvrcDecodeLsp(books, indices, lsp);
  fields.delay = int16_t(EvrcUnpackBits(unpacker, 7) + kMinDelay);
  if (full) fields.delta = EvrcUnpackBits(unpacker, 5);
  const int previous = fields.delay - (fields.delta - 16);
  if (!EvrcLspRising(lsp) || !EvrcSpacedApart(lsp, rate) || fields.delay > kMaxDelay ||
      (fields.delta != 0 && (previous < kMinDelay || previous > kMaxDelay))) {
    state.bad = true;
    return;
  }
  if (fields.delta != 0 && state.postErasureCount == kFirstGoodFrame) EvrcRebuildErasedExcitation(state, fields);
  if (fields.delay - state.previousDelay > kDelayJump || state.previousDelay - fields.delay > kDelayJump)
    state.previousDelay = fields.delay;  // no interpolation across a jump

  state.averageAcbGain = state.averageFcbGain = 0;
  int16_t* current = state.excitation + kHistory;
  for (int subframe = 0, offset = 0; subframe < kSubframes; offset += EvrcSubframeLength(subframe++)) {
    const int length = EvrcSubframeLength(subframe);
    int16_t lpc[kOrder];
    EvrcSubframeLpc(lpc, state.previousLsp, lsp, subframe);
    if (full && fields.lpcFlag != 0 && state.postErasureCount == kFirstGoodFrame)
      EvrcWeightLpc(lpc, lpc, kThreeQuarters);
    int32_t contour[3];
    EvrcDelayContour(contour, state.previousDelay, fields.delay, subframe);

    const int16_t acbIndex = EvrcUnpackBits(unpacker, 3);
    int16_t words[4] = {};
    for (int i = 0; i < (full ? 4 : 1); ++i) words[i] = EvrcUnpackBits(unpacker, full ? (i == 3 ? 11 : 8) : 10);
    const int16_t fcbIndex = EvrcUnpackBits(unpacker, full ? 5 : 4);

    const int16_t acbGain = kAcbGains[acbIndex];
    state.averageAcbGain = BasicOpAdd(state.averageAcbGain, BasicOpMultR(acbGain, kThird));
    EvrcAdaptiveCodebook(state.excitation, acbGain, contour, length);
    const int16_t fcbGain = full ? kFullRateFcbGains[fcbIndex] : kHalfRateFcbGains[fcbIndex];
    state.averageFcbGain = BasicOpAdd(state.averageFcbGain, BasicOpMultR(fcbGain, kTwentyFourth));

    int16_t vector[kFixedVector] = {};
    if (full) {
      EvrcFullRateFcb(words, vector, length);
    } else {
      EvrcHalfRateFcb(words[0], vector, length);
    }
    for (int16_t& v : vector) v = BasicOpShl(v, 11);
    EvrcPitchEnhance(vector, contour, acbGain, length);
    for (int i = 0; i < length; ++i) current[i] = BasicOpAdd(current[i], BasicOpMultR(fcbGain, vector[i]));
    state.erasureGain = BasicOpAdd(state.erasureGain, kErasureGainRise);
    EvrcShiftExcitation(state.excitation, length);
    EvrcSynthesise(state, state.excitation + kHistory - length, lpc, contour, rate, out + offset, length);
  }
  state.previousDelay = fields.delay;
}

// A concealed frame in the manner of `rate`: the LSPs drift toward an even spread, the excitation repeats at
// the last delay with falling gain.
void EvrcConcealFrame(EvrcDecState& state, int rate, int16_t* lsp, int16_t* out) {
  if (state.postErasureCount == 3) {
    state.averageAcbGain = BasicOpMultR(state.averageAcbGain, kThreeQuarters);  // consecutive erasures
  } else {
    state.concealSeed = BasicOpShl(state.previousLsp[kOrder - 1], 1);
  }
  state.postErasureCount = 3;
  for (int k = 0; k < kOrder; ++k) {
    const int16_t previous = state.previousLsp[k];
    const int32_t kept = BasicOpLMsu(BasicOpDepositHigh(previous), previous, 4096);
    lsp[k] = BasicOpRound(BasicOpLMac(kept, int16_t((k + 1) * kLspStep), 4096));
  }
  if (rate == kEighthRate) {
    EvrcEighthRateFrame(state, nullptr, lsp, out);
    return;
  }
  if (rate == kFullRate) std::memcpy(state.savedExcitation, state.excitation, sizeof state.savedExcitation);
  const int16_t delay = state.previousDelay;
  int16_t* current = state.excitation + kHistory;
  for (int subframe = 0, offset = 0; subframe < kSubframes; offset += EvrcSubframeLength(subframe++)) {
    const int length = EvrcSubframeLength(subframe);
    int16_t lpc[kOrder];
    EvrcSubframeLpc(lpc, state.previousLsp, lsp, subframe);
    int32_t contour[3];
    EvrcDelayContour(contour, state.previousDelay, delay, subframe);
    if (state.averageAcbGain < kWeakPeriodicity) {
      for (int j = 0; j < 3; ++j) contour[j] = kFixedContours[subframe][j] * 65536;
    }
    EvrcAdaptiveCodebook(state.excitation, state.averageAcbGain, contour, length);
    for (int i = 0; i < length; ++i) current[i] = BasicOpMultR(current[i], state.erasureGain);
    state.erasureGain = BasicOpSub(state.erasureGain, kErasureGainFall);
    if (state.erasureGain < 0) state.erasureGain = 0;
    EvrcShiftExcitation(state.excitation, length);
    // Noise for a frame without periodicity, after the history has taken the excitation.
    int16_t excitation[kMaxSubframe];
    std::memcpy(excitation, state.excitation + kHistory - length, sizeof(int16_t) * length);
    if (state.averageAcbGain < kNoPeriodicity) {
      const int16_t level = BasicOpMultR(kNoiseLevel, state.averageFcbGain);
      for (int i = 0; i < length; ++i) {
        const int16_t noise = BasicOpRound(BasicOpLMult(EvrcGaussian(state, state.concealSeed), level));
        excitation[i] = BasicOpAdd(excitation[i], noise);
      }
    }
    EvrcSynthesise(state, excitation, lpc, contour, rate, out + offset, length);
  }
  state.previousDelay = delay;
}

}  // namespace

void EvrcInitDecoder(EvrcDecState& state) {
  state.lastGoodRate = kEighthRate;
  state.previousBad = false;
  state.frameCount = 0;
  std::memset(state.synthesisMemory, 0, sizeof state.synthesisMemory);
  for (int k = 0; k < kOrder; ++k) state.previousLsp[k] = int16_t((k + 1) * kLspStep);
  std::memset(state.excitation, 0, sizeof state.excitation);
  std::memset(state.savedExcitation, 0, sizeof state.savedExcitation);
  state.erasureGain = kMax16;
  state.previousDelay = 40;
  state.averageAcbGain = state.averageFcbGain = state.postErasureCount = 0;
  state.erased = state.bad = false;
}

void EvrcDecodeFrame(EvrcDecState& state, const uint16_t* packet, int16_t* out) {
  const uint16_t* data = packet + 1;
  const int rate = EvrcClassifyFrame(state, int16_t(packet[0]), data);
  bool frameBad = state.erased || state.bad;
  bool done = false;
  int16_t lsp[kOrder];
  if (!frameBad) {
    EvrcUnpacker unpacker{data};
    if (state.postErasureCount > 0) --state.postErasureCount;
    if (rate == kEighthRate) {
      // An eighth-rate frame that fails its checks conceals itself from the previous LSPs.
      EvrcEighthRateFrame(state, &unpacker, lsp, out);
      done = true;
    } else {
      EvrcDecodeGoodFrame(state, rate, unpacker, lsp, out);
    }
    frameBad = state.bad;
  }
  if (frameBad && !done) EvrcConcealFrame(state, rate, lsp, out);
  std::memcpy(state.previousLsp, lsp, sizeof lsp);
  state.lastRate = int16_t(rate);
  state.frameCount += 1;
  state.previousBad = frameBad;
}

}  // namespace zkaudec::evrc
