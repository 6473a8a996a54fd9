// AMR-NB discontinuous transmission: the state handler, comfort-noise decoding and the activity update that
// keeps the comfort-noise history.
#include "decoders/amr/dtx_steps.h"
#include "decoders/amr/nb/ops.h"
#include "decoders/amr/nb/speech.h"

#include "common/invariant.h"
#include "decoders/amr/nb/lpc.h"
#include "decoders/amr/nb/tables_excitation.h"
#include "decoders/amr/nb/tables_frames.h"
#include "decoders/amr/nb/tables_lsf.h"
#include "decoders/amr/nb/tables_math.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::amrnb {

namespace {

constexpr int16_t kInitialLsp[kOrder] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};
constexpr int16_t kHistMeanScale[kOrder] = {20000, 20000, 20000, 20000, 20000, 18000, 16384, 8192, 0, 0};
constexpr int16_t kLogEnAdjust[9] = {-1023, -878, -732, -586, -440, -294, -148, 0, 0};

bool AmrNbDecIsSid(AmrNbDecRxType t) { return t == kSidFirst || t == kSidUpdate || t == kSidBad; }

// Draws bits from a 31-bit shift register, the first one drawn becoming the highest bit of the
// result. Bits 0 and 28 are XORed into bit 30, so a register of zero would stay zero. Every draw
// changes the register, so the order of calls fixes the noise.
int16_t AmrNbDecPseudoNoise(int32_t* reg, int bits) {
  int16_t out = 0;
  for (int i = 0; i < bits; ++i) {
    int32_t feedback = *reg & 1;
    if (*reg & 0x10000000) feedback ^= 1;
    out = int16_t((out << 1) | (*reg & 1));
    *reg >>= 1;
    if (feedback) *reg |= 0x40000000;
  }
  return out;
}

void AmrNbDecLspToLsf(const int16_t* lsp, int16_t* lsf) {
  // The index moves only downwards over all ten coefficients, so one pass through the table is
  // enough. This needs lsp[] to fall as i rises.
  int index = 63;
  for (int i = kOrder - 1; i >= 0; --i) {
    while (index > 0 && kCosine[index] < lsp[i]) --index;
    const int32_t product = int32_t(lsp[i] - kCosine[index]) * kAcosSlope[index];
    lsf[i] = BasicOpSaturate(((product + 2048) >> 12) + (index << 8));
  }
}

// Reflection coefficients of a[1..10] (Q12) by the backward recursion; all zero when it is unstable.
void AmrNbDecAzToRefl(const int16_t* a, int16_t* refl) {
  int16_t state[kOrder], next[kOrder];
  std::memcpy(state, a + 1, sizeof state);
  for (int i = kOrder - 1; i >= 0; --i) {
    // 4096 is 1.0 in Q12. A reflection coefficient that large means an unstable filter, and 1 - k²
    // below would not be positive.
    if (std::abs(int32_t(state[i])) >= 4096) {
      std::memset(refl, 0, kOrder * sizeof(int16_t));
      return;
    }
    refl[i] = int16_t(state[i] << 3);
    int32_t acc = BasicOpLSubSat(INT32_MAX, BasicOpLMult(refl[i], refl[i]));
    const int shift = BasicOpNormL(acc);
    const int scale = 15 - shift;
    acc = BasicOpLShl(acc, shift);
    const int16_t normProd = BasicOpRound(acc);
    Invariant(normProd > 0);  // acc is positive, normalised to 2^30 or more
    // A normProd of 16384 gives 32768, one more than int16_t holds, hence the cap.
    const int16_t factor = int16_t(std::min<int32_t>((int32_t(16384) << 15) / normProd, 32767));
    for (int j = 0; j < i; ++j) {
      // The step down to the next lower order: (state[j] - k state[i-j-1]) / (1 - k²). Factor and
      // scale together do the division, as 1 - k² was normalised by shift.
      const int16_t t = BasicOpRound(BasicOpLMsu(BasicOpDepositHigh(state[j]), refl[i], state[i - j - 1]));
      const int32_t value = BasicOpLShrR(BasicOpLMult(factor, t), scale);
      if (std::abs(int64_t(value)) > 32767) {
        std::memset(refl, 0, kOrder * sizeof(int16_t));
        return;
      }
      next[j] = int16_t(value);
    }
    std::memcpy(state, next, i * sizeof(int16_t));
  }
}

}  // namespace

void AmrNbDecLsfToLspFast(const int16_t* lsf, int16_t* lsp) {
  for (int i = 0; i < kOrder; ++i) {
    const int index = std::clamp(lsf[i] >> 8, 0, 63);
    // The clamped index lets the offset pass 255: lsf 16384 gives index 63, offset 256 and so
    // kCosine[63] - 38. A negative lsf gives kCosine[0].
    const int offset = std::max(lsf[i] - (index << 8), 0) & 0x1FF;
    const int slope = index == 63 ? -38 : kCosine[index + 1] - kCosine[index];
    lsp[i] = BasicOpSaturate(kCosine[index] + ((slope * offset * 2) >> 9));
  }
}

void AmrNbDecBuildCnParam(int16_t* seed, int mode, int16_t* params) {
  *seed = int16_t(int32_t(*seed) * 31821 + 13849);
  // A seed of 0 becomes 13849, so reading starts at table entry 25. The masks below then hold each
  // parameter to its field width.
  const int start = *seed & 127;
  const int8_t* widths = AmrNbDecParamWidths(mode);
  for (int i = 0; i < AmrNbDecParamCount(mode); ++i)
    params[i] = int16_t(kWindow20040[start + i] & ((1 << widths[i]) - 1));
}

void AmrNbDecDtxCountersReset(AmrNbDecDtxState& d) {
  d.sinceLastSid2 = 0;
  d.hangoverCount2 = 7;
  d.elapsedCount2 = 32767;
  d.dataUpdated2 = 0;
}

void AmrNbDecDtxReset(AmrNbDecDtxState& d) {
  // The period counter outlives the reset, unlike the rest of the state.
  const int16_t periodCount = d.sidPeriodCount;
  std::memset(&d, 0, sizeof d);
  d.sidPeriodCount = periodCount;
  d.trueSidPeriodInv = 8192;
  d.logEn = d.oldLogEn = 3500;
  d.pnSeed = 0x70816958;
  std::memcpy(d.lsp, kInitialLsp, sizeof d.lsp);
  std::memcpy(d.lspOld, kInitialLsp, sizeof d.lspOld);
  for (int r = 0; r < 8; ++r) std::memcpy(d.lsfHist + r * kOrder, kMeanLsf5, kOrder * sizeof(int16_t));
  std::fill_n(d.logEnHist, 8, int16_t(3500));
  d.hangoverCount = 7;
  d.elapsedCount = 32767;
  d.dtxGlobalState = kDtx;
  AmrNbDecDtxCountersReset(d);
}

// Classifies the frame and updates the counters that AmrNbDecDtxDecode works from. dtxGlobalState
// is read as the state before this frame and is not written here. Decoding also tests it for the
// step out of speech, so the new state must be stored after decoding.
AmrNbDecDtxMode AmrNbDecDtxHandler(AmrNbDecDtxState& d, AmrNbDecRxType rx) {
  const bool afterDtx = d.dtxGlobalState == kDtx || d.dtxGlobalState == kDtxMute;
  AmrNbDecDtxMode state;
  bool hangoverAdded2 = false;
  if (AmrNbDecIsSid(rx) || ((rx == kNoData || rx == kSpeechBad || rx == kOnset) && afterDtx)) {
    state = kDtx;
    d.sinceLastSid2 = BasicOpAdd(d.sinceLastSid2, 1);
    // Mute is kept through these frames; a SID_UPDATE or a bad speech frame leads back to kDtx.
    if (d.dtxGlobalState == kDtxMute && (rx == kSidBad || rx == kSidFirst || rx == kOnset || rx == kNoData)) {
      state = kDtxMute;
    }
    // SID frames clear the counter further down, so muting starts on the 51st frame in a row
    // without one.
    if (rx != kSidUpdate && d.sinceLastSid2 > 50) {
      state = kDtxMute;
      d.sinceLastSid2 = 0;
    }
  } else {
    state = kDtxSpeech;
    d.sinceLastSid2 = 0;
  }
  if (rx == kSidUpdate && d.dataUpdated2 == 0) d.elapsedCount2 = 0;
  d.elapsedCount2 = BasicOpAdd(d.elapsedCount2, 1);
  if (rx == kSpeechGood || rx == kSpeechDegraded || rx == kSpeechBad || (rx == kNoData && state == kDtxSpeech)) {
    d.hangoverCount2 = 7;
  } else {
    hangoverAdded2 = amr::AmrCountHangover(d.elapsedCount2, d.hangoverCount2);
  }
  if (state != kDtxSpeech) {
    if (rx == kSidFirst) {
      d.sinceLastSid2 = 0;
      if (hangoverAdded2) d.dataUpdated2 = 1;
    } else if (rx == kSidUpdate) {
      d.sinceLastSid2 = 0;
      d.dataUpdated2 = 1;
    } else if (rx == kSidBad) {
      d.sinceLastSid2 = 0;
    }
  }
  // Comes after the first set of counters, which needs the verdict above. From here on a kNoData
  // frame counts as non-speech, even straight after speech.
  if (rx == kNoData) state = kDtxNoData;

  if (state != kDtxSpeech) {
    d.sidPeriodCount = d.dtxGlobalState == kDtxSpeech ? 3 : int16_t(d.sidPeriodCount - 1);
    d.sinceLastSid = BasicOpAdd(d.sinceLastSid, 1);
  } else {
    d.sinceLastSid = 0;
  }
  d.elapsedCount = BasicOpAdd(d.elapsedCount, 1);
  d.hangoverAdded = 0;
  // This return leaves sidFrame and validData untouched, so they describe the current frame only
  // when the state is not kDtxSpeech.
  if (state == kDtxSpeech) {
    d.hangoverCount = 7;
    return state;
  }
  d.hangoverAdded = amr::AmrCountHangover(d.elapsedCount, d.hangoverCount);
  d.sidFrame = state == kDtx;
  // New comfort-noise parameters come from a good SID_UPDATE frame, and only from one: another frame's fields
  // would have speech widths.
  d.validData = rx == kSidUpdate;
  if (d.sidPeriodCount <= 0 && state != kDtxNoData) d.sidPeriodCount = 8;
  return state;
}

// Makes one frame of comfort noise: refreshes the target spectrum and level, interpolates towards
// them, then drives the synthesis filter with random pulses. Needs the flags that
// AmrNbDecDtxHandler set for the same frame. Fills az with four copies of the filter, 44 values.
void AmrNbDecDtxDecode(AmrNbDecState& s, AmrNbDecDtxMode state, int mode, const int16_t* params, int16_t* synth,
                       int16_t* az) {
  AmrNbDecDtxState& d = s.dtx;
  mode = std::clamp(mode, 0, 8);
  if (d.hangoverAdded && d.sidFrame) {
    d.logEnAdjust = kLogEnAdjust[mode];
    // Repeats the newest entry in the next slot, so it weighs twice and the oldest drops out.
    // histIndex stays put, so the next activity update overwrites the copy.
    const int next = (d.histIndex + 1) & 7;
    std::memcpy(d.lsfHist + next * kOrder, d.lsfHist + d.histIndex * kOrder, kOrder * sizeof(int16_t));
    d.logEnHist[next] = d.logEnHist[d.histIndex];
    int16_t logEn = 0;
    int16_t mean[kOrder];
    for (int i = 0; i < 8; ++i) logEn = BasicOpAdd(logEn, int16_t(d.logEnHist[i] >> 3));
    for (int j = 0; j < kOrder; ++j) {
      int32_t sum = 0;
      for (int i = 0; i < 8; ++i) sum += d.lsfHist[i * kOrder + j];
      mean[j] = int16_t(sum >> 3);
    }
    AmrNbDecLsfToLspFast(mean, d.lsp);
    // The mode's offset is taken out here and added back in smoothed form below, so a mode change
    // shifts the level gradually.
    d.logEn = BasicOpSub(logEn, d.logEnAdjust);
    for (int j = 0; j < kOrder; ++j) {
      for (int i = 0; i < 8; ++i) {
        int32_t t = BasicOpMult(BasicOpSub(d.lsfHist[i * kOrder + j], mean[j]), kHistMeanScale[j]);
        const bool negative = t < 0;
        t = std::abs(t);
        // Beyond 655 only a quarter of the excess counts: 1055 becomes 755. The cap of 1310 is
        // reached from 3275 on.
        if (t > 655) t = 655 + ((t - 655) >> 2);
        t = std::min<int32_t>(t, 1310);
        d.lsfHistMean[i * kOrder + j] = int16_t(negative ? -t : t);
      }
    }
  }
  if (d.sidFrame) {
    // The last target becomes the new starting point, so it must be saved before new parameters
    // overwrite it.
    std::memcpy(d.lspOld, d.lsp, sizeof d.lsp);
    d.oldLogEn = d.logEn;
    if (d.validData) {
      // The interpolation towards the new parameters starts again at this frame.
      d.trueSidPeriodInv = d.sinceLastSid >= 2 ? amr::AmrSidPeriodInverse(d.sinceLastSid) : 16384;
      d.sinceLastSid = 0;
      std::memcpy(s.pastRq, kPastRqInit[params[0] & 7], sizeof s.pastRq);
      AmrNbDecLsfDecode3(s, kModeSid, false, params + 1, d.lsp);
      std::memset(s.pastRq, 0, sizeof s.pastRq);
      const int index = params[4] & 63;
      d.logEn = index == 0 ? int16_t(-32768) : int16_t(index * 512 - 5120);
      // Without earlier parameters, or straight after speech, there is nothing useful to
      // interpolate from, so both ends are made equal.
      if (!d.dataUpdated || d.dtxGlobalState == kDtxSpeech) {
        std::memcpy(d.lspOld, d.lsp, sizeof d.lsp);
        d.oldLogEn = d.logEn;
      }
    }
    // Loads the gain predictor's history from the noise level, which AmrNbDecGainPredict then
    // starts from when speech returns. A logEn of 3500 gives 1750 - 9000 = -7250.
    int16_t init = std::min<int16_t>(int16_t((d.logEn >> 1) - 9000), 0);
    init = std::max<int16_t>(init, -14436);
    std::fill_n(s.pastQuaEn, 4, init);
    std::fill_n(s.pastQuaEnMr122, 4, BasicOpMult(5443, init));
  }
  // Smooths with weights of 0.9 and 0.1 in Q15. The shift by 5 keeps precision and still fits:
  // -1023 * 32 = -32736.
  d.logEnAdjust =
      BasicOpAdd(BasicOpMult(d.logEnAdjust, 29491), int16_t(BasicOpMult(BasicOpShl(kLogEnAdjust[mode], 5), 3277) >> 5));

  const int16_t weight = amr::AmrSidWeight(BasicOpAdd(1, d.sinceLastSid), d.trueSidPeriodInv);
  int16_t lspInt[kOrder];
  int32_t logEnInt = amr::AmrInterpolateSid(weight, d.lsp, d.lspOld, kOrder, d.logEn, d.oldLogEn, lspInt);

  // The higher the mean prediction gain of earlier frames, the weaker the random LSF variation. A
  // logPgMean of 12457 gives 4096 - 2999 = 1097, then 8776, about 0.27 in Q15.
  int16_t factor = BasicOpSub(4096, BasicOpMult(BasicOpSub(d.logPgMean, 2457), 9830));
  factor = BasicOpShl(std::clamp<int16_t>(factor, 0, 4096), 3);
  const int row = AmrNbDecPseudoNoise(&d.pnSeed, 3);
  int16_t lsfInt[kOrder], lsfVar[kOrder];
  AmrNbDecLspToLsf(lspInt, lsfInt);
  for (int i = 0; i < kOrder; ++i)
    lsfVar[i] = BasicOpAdd(lsfInt[i], BasicOpMult(factor, d.lsfHistMean[row * kOrder + i]));
  AmrNbDecReorderLsf(lsfInt);
  AmrNbDecReorderLsf(lsfVar);
  // Stores the LSFs without the random part, so the variation is not carried on through this
  // history.
  std::memcpy(s.pastLsfQ, lsfInt, sizeof lsfInt);
  int16_t lspVar[kOrder], a[11], aVar[11];
  AmrNbDecLsfToLspFast(lsfInt, lspInt);
  AmrNbDecLsfToLspFast(lsfVar, lspVar);
  AmrNbDecLspToAz(lspInt, a);
  AmrNbDecLspToAz(lspVar, aVar);
  for (int sub = 0; sub < 4; ++sub) std::memcpy(az + 11 * sub, a, sizeof a);

  int16_t refl[kOrder];
  AmrNbDecAzToRefl(a, refl);
  int16_t predErr = 32767;
  for (int i = 0; i < kOrder; ++i) predErr = BasicOpMult(predErr, BasicOpSub(32767, BasicOpMult(refl[i], refl[i])));
  int16_t exponent, fraction;
  BasicOpLog2(predErr, &exponent, &fraction);
  int16_t logPg = BasicOpShl(BasicOpSub(exponent, 15), 12);
  // Minus half the log2 of the prediction error is the filter's amplitude gain in Q12. An error of
  // 8192, a quarter, gives -2 and then 4096, a gain of two.
  logPg = int16_t(BasicOpSub(0, BasicOpAdd(logPg, int16_t(fraction >> 3))) >> 1);
  d.logPgMean = BasicOpAdd(BasicOpMult(29491, d.logPgMean), BasicOpMult(3277, logPg));

  logEnInt = BasicOpLShr(logEnInt, 10);
  logEnInt = BasicOpLAddSat(logEnInt, 4 * 65536);
  logEnInt = BasicOpLSubSat(logEnInt, BasicOpLShl(logPg, 4));
  logEnInt = BasicOpLAddSat(logEnInt, BasicOpLShl(d.logEnAdjust, 5));
  // Splits the Q16 logarithm into a whole part and a Q15 fraction: 5.5 gives 5 and 16384, so a
  // level of 45.
  const int16_t levelExp = BasicOpExtractHigh(logEnInt);
  const int16_t levelFrac = BasicOpExtractLow(BasicOpLShr(BasicOpLSubSat(logEnInt, BasicOpDepositHigh(levelExp)), 1));
  const int16_t level = BasicOpExtractLow(BasicOpPow2(levelExp, levelFrac));

  for (int sub = 0; sub < 4; ++sub) {
    int16_t code[kSubframe] = {};
    for (int k2 = 0; k2 < 10; ++k2) {
      // k2 fixes the position modulo 10, so the ten pulses of a subframe cannot meet.
      const int position = AmrNbDecPseudoNoise(&d.pnSeed, 2) * 10 + k2;
      code[position] = AmrNbDecPseudoNoise(&d.pnSeed, 1) > 0 ? 4096 : -4096;
    }
    for (int16_t& c : code) c = BasicOpMult(level, c);
    AmrNbDecSynthesis(aVar, code, synth + sub * kSubframe, kSubframe, s.memSyn, true);
  }
  // With hangCount at 0, AmrNbDecCbGainAverage passes gains through unaveraged for at least its
  // next 40 calls.
  s.hangVar = 20;
  s.hangCount = 0;
  if (state == kDtxMute) {
    d.trueSidPeriodInv = amr::AmrSidPeriodInverse(d.sinceLastSid > 0 ? d.sinceLastSid : 8);
    d.sinceLastSid = 0;
    std::memcpy(d.lspOld, d.lsp, sizeof d.lsp);
    d.oldLogEn = d.logEn;
    // Each mute frame lowers the target by an eighth of a doubling in amplitude, about 0.75 dB.
    d.logEn = BasicOpSub(d.logEn, 256);
  }
  if (d.sidFrame && (d.validData || d.hangoverAdded)) {
    d.sinceLastSid = 0;
    d.dataUpdated = 1;
  }
}

void AmrNbDecDtxActivityUpdate(AmrNbDecDtxState& d, const int16_t* lsf, const int16_t* synth) {
  // Advancing first keeps histIndex on the newest entry, the one AmrNbDecDtxDecode repeats.
  d.histIndex = int16_t((d.histIndex + 1) & 7);
  std::memcpy(d.lsfHist + d.histIndex * kOrder, lsf, kOrder * sizeof(int16_t));
  int32_t energy = 0;
  for (int i = 0; i < kFrame; ++i) energy = BasicOpLMac(energy, synth[i], synth[i]);
  int16_t exponent, fraction;
  BasicOpLog2(energy, &exponent, &fraction);
  d.logEnHist[d.histIndex] = int16_t(BasicOpShl(exponent, 10) + (fraction >> 5) - 8521);
}

}  // namespace zkaudec::amrnb
