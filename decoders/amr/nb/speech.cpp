// The AMR-NB speech decoder: LSF decoding and interpolation, excitation, gains and their concealment,
// synthesis, post-filter and post-processing.
#include "decoders/amr/nb/speech.h"

#include "decoders/amr/nb/excitation.h"
#include "decoders/amr/nb/lpc.h"

#include "decoders/amr/nb/ops.h"
#include "decoders/amr/nb/tables_dispersion.h"
#include "decoders/amr/nb/tables_excitation.h"
#include "decoders/amr/nb/tables_frames.h"
#include "decoders/amr/nb/tables_gains.h"
#include "decoders/amr/nb/tables_lsf.h"
#include "decoders/amr/nb/tables_math.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::amrnb {
namespace {

constexpr int16_t kSharpMax = 13017;
constexpr int16_t kInitialLsp[kOrder] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};

const int8_t* const kWidths[9] = {kWidths0, kWidths1, kWidths2, kWidths3, kWidths4,
                                  kWidths5, kWidths6, kWidths7, kWidths8};
constexpr int kCounts[9] = {17, 19, 19, 19, 19, 23, 39, 57, 5};

// ---- Background noise ---------------------------------------------------------------------------------------------

int16_t AmrNbDecMedian(const int16_t* v, int n) {
  int16_t sorted[9];
  std::memcpy(sorted, v, n * sizeof(int16_t));
  std::sort(sorted, sorted + n);
  return sorted[n / 2];
}

void AmrNbDecBgnScd(AmrNbDecState& s, const int16_t* synth) {
  int64_t sum = 0;
  for (int i = 0; i < kFrame; ++i) sum += int32_t(synth[i]) * synth[i];
  const int16_t current = int16_t(std::min<int64_t>(std::min<int64_t>(sum, INT32_MAX) >> 13, 32767));
  int16_t minimum = 32767, maximum = 0, maxLast = 0;
  for (int i = 0; i < 60; ++i) minimum = std::min(minimum, s.frameEnergyHist[i]);
  const int16_t noiseFloor = int16_t(std::min<int32_t>(16 * minimum, 32767));
  for (int i = 0; i < 56; ++i) maximum = std::max(maximum, s.frameEnergyHist[i]);
  for (int i = 40; i < 60; ++i) maxLast = std::max(maxLast, s.frameEnergyHist[i]);
  if (maximum > 20 && current < 17578 && current > 20 && (current < noiseFloor || maxLast < 1953)) {
    if (s.bgHangover < 30) ++s.bgHangover;
  } else {
    s.bgHangover = 0;
  }
  s.inBackgroundNoise = s.bgHangover > 1;
  std::memmove(s.frameEnergyHist, s.frameEnergyHist + 1, 59 * sizeof(int16_t));
  s.frameEnergyHist[59] = current;
  int16_t limit = 13926;
  if (s.bgHangover > 8) limit = 15565;
  if (s.bgHangover > 15) limit = 16383;
  bool voiced = AmrNbDecMedian(s.ltpGainHistory + 4, 5) > limit;
  if (s.bgHangover > 20) voiced = AmrNbDecMedian(s.ltpGainHistory, 9) > limit;
  if (voiced) {
    s.voicedHangover = 0;
  } else if (s.voicedHangover < 10) {
    ++s.voicedHangover;
  }
}

}  // namespace

int AmrNbDecParamCount(int mode) { return mode >= 0 && mode <= 8 ? kCounts[mode] : 0; }
const int8_t* AmrNbDecParamWidths(int mode) { return kWidths[mode]; }

int16_t AmrNbDecHomingParam(int mode, int index) {
  switch (mode) {
    case 0:
      return kHoming0[index];
    case 1:
      return kHoming1[index];
    case 2:
      return kHoming2[index];
    case 3:
      return kHoming3[index];
    case 4:
      return kHoming4[index];
    case 5:
      return kHoming5[index];
    case 6:
      return kHoming6[index];
    default:
      return kHoming7[index];
  }
}

void AmrNbDecStateReset(AmrNbDecState& s, int mode) {
  std::memset(s.oldExc, 0, sizeof s.oldExc);
  s.sharp = 0;
  s.oldT0 = 40;
  s.prevBf = s.prevPdf = s.state = 0;
  s.t0LagBuff = 40;
  s.inBackgroundNoise = s.voicedHangover = 0;
  std::memset(s.ltpGainHistory, 0, sizeof s.ltpGainHistory);
  std::memset(s.frameEnergyHist, 0, sizeof s.frameEnergyHist);
  s.bgHangover = 0;
  s.nodataSeed = 21845;
  std::memset(s.cbGainHistory, 0, sizeof s.cbGainHistory);
  s.hangVar = s.hangCount = 0;
  std::memset(s.pastRq, 0, sizeof s.pastRq);
  std::memcpy(s.pastLsfQ, kMeanLsf5, sizeof s.pastLsfQ);
  std::fill_n(s.pbuf, 5, int16_t(1640));
  s.pastGainPit = 0;
  s.prevGp = 16384;
  std::fill_n(s.gbuf, 5, int16_t(1));
  s.pastGainCode = 0;
  s.prevGc = 1;
  std::memset(s.gainMem, 0, sizeof s.gainMem);
  s.prevState = s.prevCbGain = s.lockFull = s.onset = 0;
  AmrNbDecDtxCountersReset(s.dtx);
  if (mode != kModeSid) {
    std::memset(s.memSyn, 0, sizeof s.memSyn);
    std::memcpy(s.lspOld, kInitialLsp, sizeof s.lspOld);
    std::memset(s.excEnergyHist, 0, sizeof s.excEnergyHist);
    std::memcpy(s.lspMeanSave, kMeanLsf5, sizeof s.lspMeanSave);
    std::fill_n(s.pastQuaEn, 4, int16_t(-14336));
    std::fill_n(s.pastQuaEnMr122, 4, int16_t(-2381));
    AmrNbDecDtxReset(s.dtx);
  }
}

void AmrNbDecCoreReset(AmrNbDecCore& core) {
  std::memset(&core, 0, sizeof core);
  core.postFilter.pastGain = 4096;
  AmrNbDecStateReset(core.speech, 0);
}

namespace {

void AmrNbDecFrame(AmrNbDecState& s, int mode, AmrNbDecRxType rxType, const int16_t* input, int16_t* synth,
                   int16_t* az) {
  int16_t params[kMaxParams];
  std::memcpy(params, input, sizeof params);
  const bool bfi = rxType == kSpeechBad || rxType == kOnset;
  const bool pdfi = rxType == kSpeechDegraded;
  if (rxType == kOnset) AmrNbDecBuildCnParam(&s.nodataSeed, mode, params);
  if (bfi) {
    if (s.state < 6) ++s.state;
  } else {
    s.state = s.state == 6 ? 5 : 0;
  }
  if (s.dtx.dtxGlobalState == kDtx) {
    s.state = 5;
    s.prevBf = 0;
  } else if (s.dtx.dtxGlobalState == kDtxMute) {
    s.state = 5;
    s.prevBf = 1;
  }

  int16_t previousLsf[kOrder];
  std::memcpy(previousLsf, s.pastLsfQ, sizeof previousLsf);
  int16_t lsp[4][kOrder];
  const int16_t* p = params;
  if (mode == kMr122) {
    int16_t mid[kOrder];
    AmrNbDecLsfDecode5(s, bfi, p, mid, lsp[3]);
#pragma GCC unroll 10
    for (int i = 0; i < kOrder; ++i) {
      lsp[0][i] = int16_t((s.lspOld[i] >> 1) + (mid[i] >> 1));
      lsp[1][i] = mid[i];
      lsp[2][i] = int16_t((mid[i] >> 1) + (lsp[3][i] >> 1));
    }
    p += 5;
  } else {
    AmrNbDecLsfDecode3(s, mode, bfi, p, lsp[3]);
    const int16_t* o = s.lspOld;
    const int16_t* n = lsp[3];
#pragma GCC unroll 10
    for (int i = 0; i < kOrder; ++i) {
      lsp[0][i] = int16_t((n[i] >> 2) + (o[i] - (o[i] >> 2)));
      lsp[1][i] = int16_t((o[i] >> 1) + (n[i] >> 1));
      lsp[2][i] = int16_t((o[i] >> 2) + (n[i] - (n[i] >> 2)));
    }
    p += 3;
  }
  std::memcpy(s.lspOld, lsp[3], sizeof s.lspOld);
  for (int k = 0; k < 4; ++k) AmrNbDecLspToAz(lsp[k], az + 11 * k);

  int16_t* exc = s.oldExc + kHistory;
  for (int sub = 0; sub < 4; ++sub) {
    const bool even = (sub & 1) == 0;
    const bool relative = !(sub == 0 || (sub == 2 && mode != kMr475 && mode != kMr515));
    // Pitch lag and adaptive vector.
    const int index = *p++;
    int t0 = 0, frac = 0;
    if (mode != kMr122) {
      const int span = mode == kMr795 ? 10 : 5;
      int t0Min = std::max(s.oldT0 - span, 20);
      int t0Max = t0Min + 2 * span - 1;
      if (t0Max > kPitchMax) {
        t0Max = kPitchMax;
        t0Min = t0Max - 2 * span + 1;
      }
      if (!bfi) {
        AmrNbDecLag3(index, t0Min, t0Max, relative, mode <= kMr67, &t0, &frac);
        s.t0LagBuff = int16_t(t0);
      } else {
        if (s.oldT0 < kPitchMax) ++s.oldT0;
        t0 = s.oldT0;
        frac = 0;
        if (mode <= kMr59 && s.inBackgroundNoise && s.voicedHangover > 4) t0 = s.t0LagBuff;
      }
      AmrNbDecPredLt(exc, t0, frac, true);
    } else {
      AmrNbDecLag6(index, s.oldT0, relative, &t0, &frac);
      if (bfi || (relative && index > 60)) {
        s.t0LagBuff = int16_t(t0);
        t0 = s.oldT0;
        frac = 0;
      }
      AmrNbDecPredLt(exc, t0, frac, false);
    }
    t0 = std::clamp(t0, 18, kPitchMax);

    // Fixed codebook and pitch sharpening.
    int16_t code[kSubframe];
    int16_t gainPit = 0, gainCode = 0;
    int16_t factor;
    if (mode == kMr122) {
      gainPit = bfi ? AmrNbDecConcealPitchGain(s) : int16_t(kQuaGainPitch[p[0] & 15] & 0xFFFC);
      AmrNbDecUpdatePitchGain(s, bfi, &gainPit);
      ++p;
      AmrNbDecFixedCodebook(p, sub, mode, code);
      p += 10;
      factor = BasicOpShl(gainPit, 1);
    } else {
      AmrNbDecFixedCodebook(p, sub, mode, code);
      p += mode == kMr102 ? 7 : 2;
      factor = BasicOpShl(s.sharp, 1);
    }
    if (t0 < kSubframe) {
      for (int i = t0; i < kSubframe; ++i) code[i] = BasicOpAdd(code[i], BasicOpMult(code[i - t0], factor));
    }

    // Gains.
    if (mode == kMr122) {
      gainCode = bfi ? AmrNbDecConcealCodeGain(s) : AmrNbDecDecodeCodeGain(s, mode, *p, code);
      ++p;
      AmrNbDecUpdateCodeGain(s, bfi, &gainCode);
    } else if (mode == kMr795) {
      gainPit = bfi ? AmrNbDecConcealPitchGain(s) : kQuaGainPitch[p[0] & 15];
      AmrNbDecUpdatePitchGain(s, bfi, &gainPit);
      gainCode = bfi ? AmrNbDecConcealCodeGain(s) : AmrNbDecDecodeCodeGain(s, mode, p[1], code);
      AmrNbDecUpdateCodeGain(s, bfi, &gainCode);
      p += 2;
    } else {
      // Mode 0 reads its joint index in even subframes; the odd one takes the same index again.
      const int gainIndex = mode == kMr475 ? (even ? p[0] : p[-4]) : p[0];
      if (!bfi) {
        AmrNbDecDecodeGains(s, mode, gainIndex, code, even, &gainPit, &gainCode);
      } else {
        gainPit = AmrNbDecConcealPitchGain(s);
        gainCode = AmrNbDecConcealCodeGain(s);
      }
      AmrNbDecUpdatePitchGain(s, bfi, &gainPit);
      AmrNbDecUpdateCodeGain(s, bfi, &gainCode);
      if (mode != kMr475 || even) ++p;
    }
    int16_t pitSharp = mode == kMr122 ? gainPit : std::min(gainPit, kSharpMax);
    if (mode == kMr102 && s.oldT0 > 45) pitSharp = int16_t(pitSharp >> 2);
    if (!(mode == kMr475 && even)) s.sharp = std::min(gainPit, kSharpMax);
    pitSharp = BasicOpShl(pitSharp, 1);

    int16_t excp[kSubframe];
    if (pitSharp > 16384) {
      for (int i = 0; i < kSubframe; ++i) {
        int32_t product = BasicOpLMult(BasicOpMult(exc[i], pitSharp), gainPit);
        if (mode == kMr122) product >>= 1;
        excp[i] = BasicOpRound(product);
      }
    }
    if (!bfi) {
      std::memmove(s.ltpGainHistory, s.ltpGainHistory + 1, 8 * sizeof(int16_t));
      s.ltpGainHistory[8] = gainPit;
    }
    if (mode <= kMr59 && (bfi || s.prevBf) && s.inBackgroundNoise && gainPit > 12288) {
      gainPit = std::min<int16_t>(int16_t((gainPit >> 1) + 6144), 14745);
    }

    // Mixed code gain.
    int16_t lsfSub[kOrder];
#pragma GCC unroll 10
    for (int i = 0; i < kOrder; ++i) {
      const int16_t o = previousLsf[i], n = s.pastLsfQ[i];
      switch (sub) {
        case 0:
          lsfSub[i] = int16_t((n >> 2) + (o - (o >> 2)));
          break;
        case 1:
          lsfSub[i] = int16_t((o >> 1) + (n >> 1));
          break;
        case 2:
          lsfSub[i] = int16_t((o >> 2) + (n - (n >> 2)));
          break;
        default:
          lsfSub[i] = n;
          break;
      }
    }
    int16_t gainCodeMix = AmrNbDecCbGainAverage(s, mode, gainCode, lsfSub, bfi, pdfi);
    if (mode == kMr74 || mode == kMr795 || mode == kMr122) gainCodeMix = gainCode;

    // Total excitation, dispersion, energy control.
    const int16_t pitchFactor = mode == kMr122 ? int16_t(gainPit >> 1) : gainPit;
    const int shift = mode == kMr122 ? 2 : 1;
    int16_t enhanced[kSubframe];
    std::memcpy(enhanced, exc, sizeof enhanced);
    AmrNbDecExcMix(code, gainCode, exc, pitchFactor, exc, 15 - shift);
    s.lockFull = mode <= kMr59 && s.voicedHangover > 3 && s.inBackgroundNoise && bfi;
    AmrNbDecPhaseDispersion(s, mode, enhanced, gainCodeMix, gainPit, code, pitchFactor, shift);

    int16_t sqrtExponent;
    const int32_t root = BasicOpSqrtLExp(AmrNbDecDotProduct(enhanced, enhanced, kSubframe), &sqrtExponent);
    const int16_t excEnergy = int16_t(BasicOpLShr(root, std::min((sqrtExponent >> 1) + 17, 31)));
    if (mode <= kMr59 && s.voicedHangover > 5 && s.inBackgroundNoise && s.state < 4 &&
        ((pdfi && s.prevPdf) || bfi || s.prevBf)) {
      AmrNbDecExControl(enhanced, excEnergy, s.excEnergyHist, s.voicedHangover, s.prevBf, pdfi && !bfi);
    }
    if (!(s.inBackgroundNoise && (bfi || s.prevBf) && s.state < 4)) {
      std::memmove(s.excEnergyHist, s.excEnergyHist + 1, 8 * sizeof(int16_t));
      s.excEnergyHist[8] = excEnergy;
    }

    // Synthesis.
    int16_t* out = synth + sub * kSubframe;
    if (pitSharp > 16384) {
      for (int i = 0; i < kSubframe; ++i) excp[i] = BasicOpAdd(excp[i], enhanced[i]);
      AmrNbDecAgc2(enhanced, excp);
      AmrNbDecSynthesis(az + 11 * sub, excp, out, kSubframe, s.memSyn, true);
    } else {
      AmrNbDecSynthesis(az + 11 * sub, enhanced, out, kSubframe, s.memSyn, true);
    }
    std::memmove(s.oldExc, s.oldExc + kSubframe, kHistory * sizeof(int16_t));
    s.oldT0 = int16_t(t0);
  }
  AmrNbDecBgnScd(s, synth);
  AmrNbDecDtxActivityUpdate(s.dtx, s.pastLsfQ, synth);
  s.prevBf = bfi;
  s.prevPdf = pdfi;
}

}  // namespace

void AmrNbDecDecodeParams(AmrNbDecCore& core, int mode, AmrNbDecRxType rxType, const int16_t* params, int16_t* out) {
  AmrNbDecState& s = core.speech;
  const AmrNbDecDtxMode state = AmrNbDecDtxHandler(s.dtx, rxType);
  int16_t synth[kFrame];
  int16_t az[4 * 11];
  if (state != kDtxSpeech) {
    AmrNbDecStateReset(s, kModeSid);
    AmrNbDecDtxDecode(s, state, mode, params, synth, az);
    AmrNbDecLsfToLspFast(s.pastLsfQ, s.lspOld);
  } else {
    AmrNbDecFrame(s, mode, rxType, params, synth, az);
  }
#pragma GCC unroll 10
  for (int i = 0; i < kOrder; ++i) {
    s.lspMeanSave[i] = BasicOpSaturate((5243 * s.pastLsfQ[i] + 27525 * s.lspMeanSave[i] + 16384) >> 15);
  }
  s.dtx.dtxGlobalState = state;
  AmrNbDecPostFilter(core.postFilter, az, synth, out, mode);
  AmrNbDecPostProcess(core.postProcess, out);
}

}  // namespace zkaudec::amrnb