// AMR-NB's excitation: pitch lags and the adaptive codebook, the fixed codebooks, gains with their concealment, and
// the excitation's enhancement.
#include "decoders/amr/nb/excitation.h"

#include "decoders/amr/nb/ops.h"
#include "decoders/amr/nb/tables/dispersion.h"
#include "decoders/amr/nb/tables/excitation.h"
#include "decoders/amr/nb/tables/frames.h"
#include "decoders/amr/nb/tables/gains.h"
#include "decoders/amr/nb/tables/lsf.h"
#include "decoders/amr/nb/tables/math.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::amrnb {
namespace {

// Weights for the four past energies, newest first, the order AmrNbDecPushEnergies keeps.
constexpr int16_t kPred[4] = {5571, 4751, 2785, 1556};
constexpr int16_t kPredMr122[4] = {44, 37, 22, 12};
// Q15 damping per concealed subframe, indexed by s.state from 0 to 6. The pitch gain's factor
// falls to 0.2 by state 5, while the code gain's in the next table stays at 0.98 up to there and
// ends at 0.7.
constexpr int16_t kPdown[7] = {32767, 32112, 32112, 26214, 9830, 6553, 6553};
constexpr int16_t kCdown[7] = {32767, 32112, 32112, 32112, 32112, 32112, 22937};

// ---- Fixed codebooks ------------------------------------------------------------------------------------------

int AmrNbDecBitField(int v, int low, int high) { return (v >> low) & ((1 << (high - low + 1)) - 1); }

// ---- Gains ----------------------------------------------------------------------------------------------------

int16_t AmrNbDecMedian5(const int16_t* v) {
  int16_t sorted[5];
  std::memcpy(sorted, v, sizeof sorted);
  std::sort(sorted, sorted + 5);
  return sorted[2];
}

// Predicts the code gain from the past energies and the energy of this innovation: the louder the
// innovation, the lower the gain. The result is a log2 value, split into a whole part and a
// fraction, which callers turn back with BasicOpPow2. fracEn and expEn are written for kMr795
// alone.
void AmrNbDecGainPredict(const AmrNbDecState& s, int mode, const int16_t* code, int16_t* expGc, int16_t* fracGc,
                         int16_t* fracEn = nullptr, int16_t* expEn = nullptr) {
  const int32_t energy = Saturate32(2 * int64_t(AmrNbDecDotProduct(code, code, kSubframe)));
  if (mode == kMr122) {
    int32_t e = BasicOpLMult(BasicOpRound(energy), 26214);
    int16_t exponent, fraction;
    BasicOpLog2(e, &exponent, &fraction);
    const int32_t log = (int32_t(exponent - 30) << 16) + 2 * fraction;
    int32_t sum = 783741;
    for (int i = 0; i < 4; ++i) sum = BasicOpLMac(sum, s.pastQuaEnMr122[i], kPredMr122[i]);
    // Halving the logarithm takes the square root, which turns an energy into an amplitude gain.
    sum = BasicOpLSubSat(sum, log) >> 1;
    BasicOpLExtract(sum, expGc, fracGc);
    return;
  }
  int32_t e = energy;
  const int shift = BasicOpNormL(e);
  e = BasicOpLShl(e, shift);
  int16_t exponent, fraction;
  BasicOpLog2Norm(e, shift, &exponent, &fraction);
  int32_t sum = BasicOpMpy32x16Dpf(exponent, fraction, -24660);
  if (mode == kMr795) {
    if (fracEn) *fracEn = BasicOpExtractHigh(e);
    if (expEn) *expEn = int16_t(-11 - shift);
    sum = BasicOpLAddSat(sum, 2183936);
  } else if (mode == kMr74) {
    sum = BasicOpLAddSat(sum, 2085632);
  } else if (mode == kMr67) {
    sum = BasicOpLAddSat(sum, 2065152);
  } else {
    sum = BasicOpLAddSat(sum, 2134784);
  }
  sum = BasicOpLShl(sum, 10);
  for (int i = 0; i < 4; ++i) sum = BasicOpLMac(sum, kPred[i], s.pastQuaEn[i]);
  const int16_t gcode0 = BasicOpExtractHigh(sum);
  sum = BasicOpLMult(gcode0, mode == kMr74 ? 5439 : 5443) >> 8;
  BasicOpLExtract(sum, expGc, fracGc);
}

// Both histories move on together whatever the mode, so a switch to or from 12.2 kbit/s finds its
// predictor up to date. Predict before pushing, or the subframe would predict from itself.
void AmrNbDecPushEnergies(AmrNbDecState& s, int16_t mr122, int16_t other) {
  for (int i = 3; i > 0; --i) {
    s.pastQuaEnMr122[i] = s.pastQuaEnMr122[i - 1];
    s.pastQuaEn[i] = s.pastQuaEn[i - 1];
  }
  s.pastQuaEnMr122[0] = mr122;
  s.pastQuaEn[0] = other;
}

// Computes factor * 2^(exponent + fraction), with `places` setting the scale. Factor 4096,
// fraction 0, exponent 5 and places 10 give 2^27, shifted by 5 to 2^22, whose high half is 64: a
// gain of 32 in Q1.
int16_t AmrNbDecScaleCodeGain(int16_t factor, int16_t fraction, int16_t exponent, int places) {
  const int16_t gcode0 = BasicOpExtractLow(BasicOpPow2(14, fraction));
  const int32_t product = BasicOpLMult(factor, gcode0);
  return BasicOpExtractHigh(BasicOpLShr(product, places - exponent));
}

int16_t AmrNbDecAverage4(const int16_t* v) {
  const int32_t sum = v[0] + v[1] + v[2] + v[3];
  int32_t q = sum >> 2;
  const int32_t rest = sum & 3;
  // Rounds to nearest, ties to even: a sum of 6 gives 2, and so does 10.
  if (rest > 2 || (rest == 2 && (q & 1))) ++q;
  return int16_t(q);
}

// |mean - lsf| / mean summed over the ten LSFs, Q13.
int16_t AmrNbDecLspDistance(const int16_t* lsf, const int16_t* mean) {
  int16_t total = 0;
#pragma GCC unroll 10
  for (int i = 0; i < kOrder; ++i) {
    const int32_t d = std::abs(int32_t(mean[i]) - lsf[i]);
    const int32_t m = mean[i];
    if (d == 0 || m <= 0) continue;
    // Both terms are normalised, the numerator to one bit less so the quotient stays below 1.0.
    // For mean 8000 and lsf 7000, dn is 16000, mn 32000 and q 16384; places is 4, so 1024 is
    // added, an eighth in Q13.
    const int nd = BasicOpNormL(d) - 16, nm = BasicOpNormL(m) - 16;
    const int32_t dn = d << (nd - 1), mn = m << nm;
    const int32_t q = (dn << 15) / mn;
    const int places = 2 + (nd - 1) - nm;
    const int32_t value = places >= 0 ? q >> std::min(places, 31) : Saturate32(int64_t(q) << std::min(-places, 31));
    total = BasicOpAdd(total, BasicOpSaturate(value));
  }
  return total;
}

// ---- Excitation enhancement -------------------------------------------------------------------------------------

int32_t AmrNbDecEnergy8(const int16_t* x) {
  int64_t sum = 0;
  for (int i = 0; i < kSubframe; ++i) sum += int32_t(x[i]) * x[i];
  // Both paths return an eighth of the energy. For loud input the samples are quartered first and
  // the sum doubled, 2/16 = 1/8, so results from either path can be compared.
  if (sum < 0x3FFFFFFF) return int32_t(sum >> 3);
  int64_t scaled = 0;
  for (int i = 0; i < kSubframe; ++i) scaled += int32_t(x[i] >> 2) * (x[i] >> 2);
  return Saturate32(2 * scaled);
}

void AmrNbDecVecScale(int16_t g, int16_t* v, int s) {
  for (int i = 0; i < kSubframe; ++i) {
    const int32_t p = int32_t(g) * v[i];
    // Rounds to nearest, ties to even. With s = 10, a product of 512 gives 0 and 1536 gives 2.
    const int32_t rounded = (p + (1 << (s - 1)) - 1 + ((p >> s) & 1)) >> s;
    v[i] = BasicOpSaturate(rounded);
  }
}

}  // namespace

void AmrNbDecLag3(int index, int t0Min, int t0Max, bool relative, bool fourBits, int* t0, int* frac) {
  if (!relative) {
    // The lag is t0 + frac/3. Index 0 gives 19 and 1, index 196 gives 85 and -1; from 197 on, lags
    // are whole, starting at 85.
    if (index < 197) {
      *t0 = (index + 2) / 3 + 19;
      *frac = index - 3 * *t0 + 58;
    } else {
      *t0 = index - 112;
      *frac = 0;
    }
  } else if (!fourBits) {
    *t0 = t0Min + (index + 2) / 3 - 1;
    *frac = (index + 2) % 3 - 1;
  } else {
    // The sixteen codes reach from c - 5 to c + 4, so these bounds keep them within t0Min to
    // t0Max. Steps are thirds of a sample between c - 2 and c + 1, and whole samples outside.
    const int c = std::min(t0Min + 5, t0Max - 4);
    if (index < 4) {
      *t0 = c - 5 + index;
      *frac = 0;
    } else if (index < 12) {
      *t0 = c + (index + 1) / 3 - 3;
      *frac = (index + 1) % 3 - 1;
    } else {
      *t0 = c + index - 11;
      *frac = 0;
    }
  }
}

void AmrNbDecLag6(int index, int oldT0, bool relative, int* t0, int* frac) {
  if (!relative) {
    // The lag is t0 + frac/6. Index 0 gives 17 and 3, so 17.5; index 462 gives 94.5, and whole
    // lags follow from 95.
    if (index < 463) {
      *t0 = (index + 5) / 6 + 17;
      *frac = index - 6 * *t0 + 105;
    } else {
      *t0 = index - 368;
      *frac = 0;
    }
  } else {
    // Centres the window on the previous lag but holds its start to 18 to 134. Index 0 lies half a
    // sample below t.
    const int t = std::clamp(oldT0 - 5, 18, 134);
    *t0 = t + (index + 5) / 6 - 1;
    *frac = (index + 5) % 6 - 2;
  }
}

// Interpolates past excitation with 20 taps and writes over exc in place. It must run forwards:
// for lags shorter than a subframe it reads samples this loop has just made. The d + 9 samples
// before exc must hold valid history.
void AmrNbDecPredLt(int16_t* exc, int t0, int frac, bool third) {
  int f = -frac;
  if (third) f *= 2;
  int d = t0;
  // Makes the phase non-negative by lengthening the lag. A lag of 20 1/3 has f = -2, which becomes
  // 4 with d = 21: 21 - 4/6.
  if (f < 0) {
    f += 6;
    d += 1;
  }
  for (int n = 0; n < kSubframe; ++n) {
    int32_t sum = 16384;
    const int16_t* x1 = exc + n - d;
    const int16_t* x2 = exc + n - d + 1;
#pragma GCC unroll 10
    for (int k = 0; k < 10; ++k) sum += int32_t(x1[-k]) * kInter6[f + 6 * k] + int32_t(x2[k]) * kInter6[6 - f + 6 * k];
    exc[n] = BasicOpSaturate(sum >> 15);
  }
}

void AmrNbDecFixedCodebook(const int16_t* p, int subframe, int mode, int16_t* code) {
  std::memset(code, 0, kSubframe * sizeof(int16_t));
  // Sets the pulse rather than adding it, so when two pulses share a position the later one wins.
  auto place = [&](int position, bool positive) { code[position] = positive ? 8191 : -8192; };
  switch (mode) {
    case kMr475:
    case kMr515: {
      const int v = p[0], sign = p[1];
      const int row = 4 * AmrNbDecBitField(v, 6, 6) + subframe;
      place(5 * AmrNbDecBitField(v, 0, 2) + kStartPos[row][0], sign & 1);
      place(5 * AmrNbDecBitField(v, 3, 5) + kStartPos[row][1], sign & 2);
      break;
    }
    case kMr59: {
      constexpr int kSecond[4] = {0, 1, 2, 4};
      const int v = p[0], sign = p[1];
      place(5 * AmrNbDecBitField(v, 1, 3) + 1 + 2 * AmrNbDecBitField(v, 0, 0), sign & 1);
      place(5 * AmrNbDecBitField(v, 6, 8) + kSecond[AmrNbDecBitField(v, 4, 5)], sign & 2);
      break;
    }
    case kMr67: {
      const int v = p[0], sign = p[1];
      place(5 * AmrNbDecBitField(v, 0, 2), sign & 1);
      place(5 * AmrNbDecBitField(v, 4, 6) + 1 + 2 * AmrNbDecBitField(v, 3, 3), sign & 2);
      place(5 * AmrNbDecBitField(v, 8, 10) + 2 + 2 * AmrNbDecBitField(v, 7, 7), sign & 4);
      break;
    }
    case kMr74:
    case kMr795: {
      const int v = p[0], sign = p[1];
      place(5 * kDgray[AmrNbDecBitField(v, 0, 2)], sign & 1);
      place(5 * kDgray[AmrNbDecBitField(v, 3, 5)] + 1, sign & 2);
      place(5 * kDgray[AmrNbDecBitField(v, 6, 8)] + 2, sign & 4);
      place(5 * kDgray[AmrNbDecBitField(v, 10, 12)] + 3 + AmrNbDecBitField(v, 9, 9), sign & 8);
      break;
    }
    case kMr102: {
      int q[8];
      auto three = [&](int v, int* a, int* b, int* c) {
        // h packs three base-5 digits, so 124 is its top value. A code of 125 to 127 would give a
        // third digit of 5 and a position past the subframe.
        const int h = std::min(v >> 3, 124);
        *a = 2 * (h % 5) + AmrNbDecBitField(v, 0, 0);
        *b = 2 * (h / 5 % 5) + AmrNbDecBitField(v, 1, 1);
        *c = 2 * (h / 25) + AmrNbDecBitField(v, 2, 2);
      };
      three(p[4], &q[0], &q[4], &q[1]);
      three(p[5], &q[2], &q[6], &q[5]);
      const int v = p[6];
      // Maps the 32 codes onto 0 to 24: 31 gives 787 >> 5 = 24.
      const int h = ((v >> 2) * 25 + 12) >> 5;
      q[7] = 2 * (h / 5) + AmrNbDecBitField(v, 1, 1);
      // Odd rows run backwards, so h = 4 and h = 5 both give r = 4.
      const int r = (h / 5) & 1 ? 4 - h % 5 : h % 5;
      q[3] = 2 * r + AmrNbDecBitField(v, 0, 0);
      for (int t = 0; t < 4; ++t) {
        const int first = 4 * q[t] + t, second = 4 * q[t + 4] + t;
        const int amplitude = p[t] & 1 ? -8191 : 8191;
        // Pulses add up here, as both of a track may share a position. The second takes the
        // opposite sign if it lies before the first, so the order of positions carries its sign. A
        // set sign bit means negative, unlike in `place`.
        code[first] = int16_t(code[first] + amplitude);
        const int other = second < first ? -amplitude : amplitude;
        code[second] = int16_t(code[second] + other);
      }
      break;
    }
    default: {
      for (int t = 0; t < 5; ++t) {
        const int first = 5 * kDgray[p[t] & 7] + t, second = 5 * kDgray[p[t + 5] & 7] + t;
        const int amplitude = p[t] & 8 ? -4096 : 4096;
        code[first] = int16_t(code[first] + amplitude);
        const int other = second < first ? -amplitude : amplitude;
        code[second] = int16_t(code[second] + other);
      }
      break;
    }
  }
}

// Joint pitch and code gain of modes 0 to 4 and 6.
void AmrNbDecDecodeGains(AmrNbDecState& s, int mode, int index, const int16_t* code, bool evenSubframe,
                         int16_t* gainPitQ14, int16_t* gainCodeQ1) {
  int16_t factor, quaMr122, qua;
  if (mode == kMr475) {
    const int16_t* entry = kTableGainMR475[index & 255] + (evenSubframe ? 0 : 2);
    *gainPitQ14 = entry[0];
    factor = entry[1];
    // This table holds no energies, so they are derived from the gain factor's log2. A factor of
    // 4096 is 1.0 and gives 0; 8192 gives a quaMr122 of 1024.
    int16_t exponent, fraction;
    BasicOpLog2(factor, &exponent, &fraction);
    exponent = int16_t(exponent - 12);
    quaMr122 = int16_t((fraction >> 5) + (exponent << 10));
    qua = BasicOpRound(BasicOpLShl(BasicOpMpy32x16Dpf(exponent, fraction, 24660), 13));
  } else {
    const int16_t* entry =
        mode == kMr515 || mode == kMr59 ? kTableGainLowrates[index & 63] : kTableGainHighrates[index & 127];
    *gainPitQ14 = entry[0];
    factor = entry[1];
    quaMr122 = entry[2];
    qua = entry[3];
  }
  int16_t expGc, fracGc;
  AmrNbDecGainPredict(s, mode, code, &expGc, &fracGc);
  *gainCodeQ1 = AmrNbDecScaleCodeGain(factor, fracGc, expGc, 10);
  AmrNbDecPushEnergies(s, quaMr122, qua);
}

int16_t AmrNbDecDecodeCodeGain(AmrNbDecState& s, int mode, int index, const int16_t* code) {
  const int16_t* entry = kQuaGainCode[index & 31];
  int16_t expGc, fracGc, gain;
  AmrNbDecGainPredict(s, mode, code, &expGc, &fracGc);
  if (mode == kMr122) {
    // Reaches the same Q1 scale by another route: a predicted gain of 32 becomes 512, and an entry
    // of 2048 makes it 32, then 64.
    const int16_t g0 = BasicOpShl(BasicOpExtractLow(BasicOpPow2(expGc, fracGc)), 4);
    gain = BasicOpShl(BasicOpMult(g0, entry[0]), 1);
  } else {
    gain = AmrNbDecScaleCodeGain(entry[0], fracGc, expGc, 9);
  }
  AmrNbDecPushEnergies(s, entry[1], entry[2]);
  return gain;
}

// Damps the smaller of the recent median and the last gain. AmrNbDecUpdatePitchGain should follow,
// so the damped value enters the history and repeated losses fade further.
int16_t AmrNbDecConcealPitchGain(const AmrNbDecState& s) {
  return BasicOpMult(std::min(AmrNbDecMedian5(s.pbuf), s.pastGainPit), kPdown[s.state]);
}

void AmrNbDecUpdatePitchGain(AmrNbDecState& s, bool bfi, int16_t* gain) {
  if (!bfi) {
    // The first good frame after a bad one may not exceed the last good gain, which holds back a
    // jump in level. Bad frames leave prevGp alone.
    if (s.prevBf && *gain > s.prevGp) *gain = s.prevGp;
    s.prevGp = *gain;
  }
  // The history is capped at 1.0 in Q14, while the caller's gain keeps its value.
  s.pastGainPit = std::min<int16_t>(*gain, 16384);
  std::memmove(s.pbuf, s.pbuf + 1, 4 * sizeof(int16_t));
  s.pbuf[4] = s.pastGainPit;
}

int16_t AmrNbDecConcealCodeGain(AmrNbDecState& s) {
  const int16_t gain = BasicOpMult(std::min(AmrNbDecMedian5(s.gbuf), s.pastGainCode), kCdown[s.state]);
  // With no energies received, the mean of the last four is pushed, held above a floor, so the
  // predictor still moves on by one subframe.
  const int16_t mr122 = std::max<int16_t>(AmrNbDecAverage4(s.pastQuaEnMr122), -2381);
  const int16_t other = std::max<int16_t>(AmrNbDecAverage4(s.pastQuaEn), -14336);
  AmrNbDecPushEnergies(s, mr122, other);
  return gain;
}

void AmrNbDecUpdateCodeGain(AmrNbDecState& s, bool bfi, int16_t* gain) {
  if (!bfi) {
    if (s.prevBf && *gain > s.prevGc) *gain = s.prevGc;
    s.prevGc = *gain;
  }
  s.pastGainCode = *gain;
  std::memmove(s.gbuf, s.gbuf + 1, 4 * sizeof(int16_t));
  s.gbuf[4] = *gain;
}

int16_t AmrNbDecCbGainAverage(AmrNbDecState& s, int mode, int16_t gainCodeQ1, const int16_t* lsf, bool bfi, bool pdfi) {
  std::memmove(s.cbGainHistory, s.cbGainHistory + 1, 6 * sizeof(int16_t));
  s.cbGainHistory[6] = gainCodeQ1;
  const int16_t diff = AmrNbDecLspDistance(lsf, s.lspMeanSave);
  if (diff > 5325) {
    // More than ten differing subframes without a similar one between them restart the count of
    // stable ones. History and counters run in every mode, so they are current after a mode
    // switch.
    if (++s.hangVar > 10) s.hangCount = 0;
  } else {
    s.hangVar = 0;
  }
  int16_t result = gainCodeQ1;
  if (mode <= kMr67 || mode == kMr102) {
    const bool noisy =
        mode <= kMr59 && (bfi || s.prevBf || pdfi || s.prevPdf) && s.voicedHangover > 1 && s.inBackgroundNoise;
    // Each range is 2048 wide, so mix runs from 0 to 8192. When not noisy, a diff of 4301 gives 4
    // * 1024 = 4096, half gain and half mean.
    const int low = noisy ? 4506 : 3277, high = noisy ? 6554 : 5325;
    int16_t mix = diff <= low ? 0 : diff >= high ? 8192 : int16_t(4 * (diff - low));
    // 8192 means the gain as decoded: averaging waits for 40 subframes and stops at once when the
    // spectrum moves.
    if (s.hangCount < 40 || diff > 5325) mix = 8192;
    int32_t mean;
    if (noisy) {
      int32_t sum = 0;
      for (int i = 0; i < 7; ++i) sum += s.cbGainHistory[i];
      mean = (4681 * sum + 16384) >> 15;
    } else {
      int32_t sum = 0;
      for (int i = 2; i < 7; ++i) sum += s.cbGainHistory[i];
      mean = (6554 * sum + 16384) >> 15;
    }
    mean = std::clamp<int32_t>(mean, -32768, 32767);
    result = BasicOpSaturate(int32_t((int64_t(mix) * (gainCodeQ1 - mean) + 8192 * int64_t(mean) + 4096) >> 13));
  }
  s.hangCount = BasicOpAdd(s.hangCount, 1);
  return result;
}

void AmrNbDecExcMix(const int16_t* a, int16_t ga, const int16_t* b, int16_t gb, int16_t* out, int shift) {
  for (int i = 0; i < kSubframe; ++i) {
    const int64_t sum = int64_t(a[i]) * ga + int64_t(b[i]) * gb + (int64_t(1) << (shift - 1));
    // Clamping in 64 bits first keeps the narrowing to int32_t from wrapping. Each sample is read
    // before it is written, so `out` may be one of the inputs.
    out[i] = BasicOpSaturate(int32_t(std::clamp<int64_t>(sum >> shift, -40000, 40000)));
  }
}

// Anti-sparseness: chooses the dispersion level and spreads the innovation, then forms the enhanced excitation
// from it and the adaptive vector in `x`.
void AmrNbDecPhaseDispersion(AmrNbDecState& s, int mode, int16_t* x, int16_t cbGain, int16_t ltpGain, int16_t* inno,
                             int16_t pitchFactor, int shift) {
  std::memmove(s.gainMem + 1, s.gainMem, 4 * sizeof(int16_t));
  s.gainMem[0] = ltpGain;
  // Level 0 spreads with the low response, 1 with the middle one and 2 not at all. The limits are
  // 0.9 and 0.6 in Q14.
  int level = ltpGain >= 14746 ? 2 : ltpGain > 9830 ? 1 : 0;
  const bool onsetNow = cbGain > BasicOpShl(s.prevCbGain, 1);
  if (onsetNow) {
    s.onset = 2;
  } else if (s.onset > 0) {
    --s.onset;
  }
  // Outside an onset, three or more low pitch gains among the last five force level 0, and the
  // level climbs by at most one per subframe. An onset, which lasts two subframes, raises it by
  // one instead.
  if (s.onset == 0) {
    int low = 0;
    for (int i = 0; i < 5; ++i) low += s.gainMem[i] < 9830;
    if (low > 2) level = 0;
    if (level > s.prevState + 1) --level;
  } else if (level < 2) {
    ++level;
  }
  // These two tests come last so that they override the choice above; lockFull has the final word.
  if (cbGain < 10) level = 2;
  if (s.lockFull) level = 0;
  s.prevState = int16_t(level);
  s.prevCbGain = cbGain;
  if (mode != kMr74 && mode != kMr102 && mode != kMr122 && level < 2) {
    const int16_t* response = level == 0 ? (mode == kMr795 ? kDispLowMode5 : kDispLow) : kDispMid;
    int16_t saved[kSubframe];
    std::memcpy(saved, inno, sizeof saved);
    std::memset(inno, 0, sizeof saved);
    for (int p = 0; p < kSubframe; ++p) {
      if (saved[p] == 0) continue;
      for (int j = 0; j < kSubframe; ++j) {
        // Circular convolution: what runs past the end wraps to the start, so position 38 with j =
        // 5 lands on 3 in a 40-sample subframe.
        int16_t& target = inno[(p + j) % kSubframe];
        target = int16_t(target + ((int32_t(saved[p]) * response[j]) >> 15));
      }
    }
  }
  AmrNbDecExcMix(inno, cbGain, x, pitchFactor, x, 15 - shift);
}

int16_t AmrNbDecAgcGain(int32_t outEnergy, int32_t inEnergy) {
  if (inEnergy == 0) return 0;
  // One bit less than full normalisation keeps gainOut at or below gainIn, as the fractional
  // division needs. Equality, which rounding can cause, is taken as 32767.
  const int outShift = BasicOpNormL(outEnergy) - 1;
  const int16_t gainOut = BasicOpRound(BasicOpLShl(outEnergy, outShift));
  const int inShift = BasicOpNormL(inEnergy);
  const int16_t gainIn = BasicOpRound(BasicOpLShl(inEnergy, inShift));
  int32_t ratio = gainOut >= gainIn ? 32767 : BasicOpDivS(gainOut, gainIn);
  ratio = BasicOpLShr(BasicOpLShl(ratio, 7), outShift - inShift);
  return BasicOpRound(BasicOpLShl(BasicOpInvSqrt(ratio), 9));
}

void AmrNbDecAgc2(const int16_t* in, int16_t* out) {
  const int32_t energy = AmrNbDecEnergy8(out);
  // A silent `out` is left as it is, as no gain could raise it; this also meets AmrNbDecAgcGain's
  // demand for a nonzero energy.
  if (energy == 0) return;
  const int16_t g0 = AmrNbDecAgcGain(energy, AmrNbDecEnergy8(in));
  // The gain is Q12: at four times the energy of `in`, g0 is 2048 and a sample of 1000 becomes
  // 500.
  for (int i = 0; i < kSubframe; ++i) out[i] = BasicOpExtractHigh(BasicOpLShl(BasicOpLMult(out[i], g0), 3));
}

// Works only on an excitation whose energy is above 5 and below the median of the nine past
// values, and scales it towards a target. `hist` runs from oldest to newest.
void AmrNbDecExControl(int16_t* exc, int16_t excEnergy, const int16_t* hist, int16_t voicedHangover, int16_t prevBf,
                       bool careful) {
  int16_t sorted[9];
  std::memcpy(sorted, hist, sizeof sorted);
  std::sort(sorted, sorted + 9);
  int16_t target = sorted[4];
  const int16_t prevEnergy = std::min<int16_t>(hist[8], int16_t((hist[7] + hist[8]) >> 1));
  if (!(excEnergy > 5 && excEnergy < target)) return;
  // The target is also limited to four times the recent energy, or three times with little voicing
  // behind it or after a bad frame, so the level cannot leap.
  int16_t test = BasicOpShl(prevEnergy, 2);
  if (voicedHangover < 7 || prevBf) test = BasicOpSub(test, prevEnergy);
  target = std::min(target, test);
  const int n = BasicOpNormL(excEnergy) - 16;
  const int16_t normalised = int16_t(excEnergy << n);
  const int32_t inverse = (int32_t(16383) << 15) / normalised;
  // This is target / excEnergy in Q10. For 400 and 100, n is 8, the inverse 20970 and the scale
  // 4095, close to 4.0; `careful` would hold it to 3.0.
  int32_t scale = (int32_t(target) * inverse) >> (19 - n);
  scale = std::min<int32_t>(scale, 32767);
  if (careful) scale = std::min<int32_t>(scale, 3072);
  AmrNbDecVecScale(int16_t(scale), exc, 10);
}

}  // namespace zkaudec::amrnb
