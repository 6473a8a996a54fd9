// The AMR-NB speech decoder: LSF decoding and interpolation, excitation, gains and their concealment,
// synthesis, post-filter and post-processing.
#include "decoders/amr/nb/speech.h"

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

constexpr int kMr475 = 0, kMr515 = 1, kMr59 = 2, kMr67 = 3, kMr74 = 4, kMr795 = 5, kMr102 = 6, kMr122 = 7;
constexpr int16_t kSharpMax = 13017;
constexpr int16_t kLsfGap = 205;
constexpr int16_t kAlpha = 29491, kOneAlpha = 3277;
constexpr int16_t kInitialLsp[kOrder] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};
constexpr int16_t kPred[4] = {5571, 4751, 2785, 1556};
constexpr int16_t kPredMr122[4] = {44, 37, 22, 12};
constexpr int16_t kPdown[7] = {32767, 32112, 32112, 26214, 9830, 6553, 6553};
constexpr int16_t kCdown[7] = {32767, 32112, 32112, 32112, 32112, 32112, 22937};

const int8_t* const kWidths[9] = {kWidths0, kWidths1, kWidths2, kWidths3, kWidths4,
                                  kWidths5, kWidths6, kWidths7, kWidths8};
constexpr int kCounts[9] = {17, 19, 19, 19, 19, 23, 39, 57, 5};

// ---- LSF and LPC --------------------------------------------------------------------------------------------

void ReorderLsf(int16_t* lsf) {
  int16_t low = kLsfGap;
#pragma GCC unroll 10
  for (int i = 0; i < kOrder; ++i) {
    if (lsf[i] < low) lsf[i] = low;
    low = BasicOpAdd(lsf[i], kLsfGap);
  }
}

void LsfToLsp(const int16_t* lsf, int16_t* lsp) {
#pragma GCC unroll 10
  for (int i = 0; i < kOrder; ++i) {
    const int index = std::clamp(lsf[i] >> 8, 0, 63);
    const int offset = lsf[i] & 0xFF;
    lsp[i] = int16_t(kCosine[index] + (((kCosine[index + 1] - kCosine[index]) * offset * 2) >> 9));
  }
}

void LsfDecode3(SpeechState& s, int mode, bool bfi, const int16_t* index, int16_t* lsp) {
  int16_t lsf[kOrder];
  if (bfi) {
#pragma GCC unroll 10
    for (int i = 0; i < kOrder; ++i) {
      lsf[i] = int16_t(BasicOpMult(s.pastLsfQ[i], kAlpha) + BasicOpMult(kMeanLsf3[i], kOneAlpha));
      const int16_t predicted = mode == kModeSid ? s.pastRq[i] : BasicOpMult(s.pastRq[i], kPredFac3[i]);
      s.pastRq[i] = int16_t(lsf[i] - (kMeanLsf3[i] + predicted));
    }
  } else {
    int16_t r[kOrder];
    const bool low = mode == kMr475 || mode == kMr515;
    const int16_t* first = mode == kMr795 ? kMr7951Lsf[index[0] & 511] : kDico1Lsf3[index[0] & 255];
    const int16_t* second = kDico2Lsf3[low ? (index[1] * 2) & 511 : index[1] & 511];
    const int16_t* third = low ? kMr5153Lsf[index[2] & 127] : kDico3Lsf3[index[2] & 511];
    std::memcpy(r, first, 3 * sizeof(int16_t));
    std::memcpy(r + 3, second, 3 * sizeof(int16_t));
    std::memcpy(r + 6, third, 4 * sizeof(int16_t));
#pragma GCC unroll 10
    for (int i = 0; i < kOrder; ++i) {
      const int16_t predicted = mode == kModeSid ? s.pastRq[i] : BasicOpMult(s.pastRq[i], kPredFac3[i]);
      lsf[i] = BasicOpSaturate(r[i] + kMeanLsf3[i] + predicted);
      s.pastRq[i] = r[i];
    }
  }
  ReorderLsf(lsf);
  std::memcpy(s.pastLsfQ, lsf, sizeof lsf);
  LsfToLsp(lsf, lsp);
}

void LsfDecode5(SpeechState& s, bool bfi, const int16_t* index, int16_t* lspMid, int16_t* lspNew) {
  constexpr int16_t kPredFac = 21299;
  int16_t lsf1[kOrder], lsf2[kOrder];
  if (bfi) {
#pragma GCC unroll 10
    for (int i = 0; i < kOrder; ++i) {
      lsf1[i] = lsf2[i] = int16_t(BasicOpMult(s.pastLsfQ[i], kAlpha) + BasicOpMult(kMeanLsf5[i], kOneAlpha));
      s.pastRq[i] = int16_t(lsf2[i] - (kMeanLsf5[i] + BasicOpMult(s.pastRq[i], kPredFac)));
    }
  } else {
    int16_t r1[kOrder], r2[kOrder];
    const int16_t* rows[5] = {kDico1Lsf5[index[0] & 127], kDico2Lsf5[index[1] & 255], kDico3Lsf5[(index[2] >> 1) & 255],
                              kDico4Lsf5[index[3] & 255], kDico5Lsf5[index[4] & 63]};
    for (int k = 0; k < 5; ++k) {
      const int sign = (k == 2 && (index[2] & 1)) ? -1 : 1;
      r1[2 * k] = int16_t(sign * rows[k][0]);
      r1[2 * k + 1] = int16_t(sign * rows[k][1]);
      r2[2 * k] = int16_t(sign * rows[k][2]);
      r2[2 * k + 1] = int16_t(sign * rows[k][3]);
    }
#pragma GCC unroll 10
    for (int i = 0; i < kOrder; ++i) {
      const int predicted = kMeanLsf5[i] + BasicOpMult(s.pastRq[i], kPredFac);
      lsf1[i] = BasicOpSaturate(r1[i] + predicted);
      lsf2[i] = BasicOpSaturate(r2[i] + predicted);
      s.pastRq[i] = r2[i];
    }
  }
  ReorderLsf(lsf1);
  ReorderLsf(lsf2);
  std::memcpy(s.pastLsfQ, lsf2, sizeof lsf2);
  LsfToLsp(lsf1, lspMid);
  LsfToLsp(lsf2, lspNew);
}

// One of the two polynomials of the LSPs (every second one from `lsp`), Q24.
void LspPolynomial(const int16_t* lsp, int32_t* f) {
  f[0] = 1 << 24;
  f[1] = -1024 * lsp[0];
  for (int i = 2; i <= 5; ++i) {
    const int32_t c = lsp[2 * (i - 1)];
    f[i] = f[i - 2];
    for (int j = i; j >= 2; --j) f[j] += f[j - 2] - 4 * int32_t((int64_t(f[j - 1]) * c) >> 16);
    f[1] -= 1024 * c;
  }
}

void LspToAz(const int16_t* lsp, int16_t* a) {
  int32_t f1[6], f2[6];
  LspPolynomial(lsp, f1);
  LspPolynomial(lsp + 1, f2);
  for (int i = 5; i >= 1; --i) {
    f1[i] += f1[i - 1];
    f2[i] -= f2[i - 1];
  }
  a[0] = 4096;
  for (int i = 1; i <= 5; ++i) {
    a[i] = BasicOpExtractLow(BasicOpLShrR(f1[i] + f2[i], 13));
    a[11 - i] = BasicOpExtractLow(BasicOpLShrR(f1[i] - f2[i], 13));
  }
}

// Order-10 synthesis 1/A(z) over n samples, memory updated with the last 10 outputs.
void Synthesis(const int16_t* a, const int16_t* x, int16_t* y, int n, int16_t* mem, bool update) {
  int16_t buffer[kFrame + kOrder];
  std::memcpy(buffer, mem, kOrder * sizeof(int16_t));
  int16_t* out = buffer + kOrder;
  int32_t total = 0;
#pragma GCC unroll 10
  for (int k = 0; k <= kOrder; ++k) total += a[k] < 0 ? -a[k] : a[k];
  for (int i = 0; i < n; ++i) {
    if (total < 32768) {
      // No sum of these products can leave 31 bits.
      int32_t sum = int32_t(a[0]) * x[i];
#pragma GCC unroll 10
      for (int k = 1; k <= kOrder; ++k) sum -= int32_t(a[k]) * out[i - k];
      out[i] = BasicOpSaturate((sum + 2048) >> 12);
    } else {
      int64_t sum = int32_t(a[0]) * x[i];
#pragma GCC unroll 10
      for (int k = 1; k <= kOrder; ++k) sum -= int32_t(a[k]) * out[i - k];
      out[i] = BasicOpSaturate(int32_t(std::clamp<int64_t>((sum + 2048) >> 12, -40000, 40000)));
    }
  }
  std::memcpy(y, out, n * sizeof(int16_t));
  if (update) std::memcpy(mem, out + n - kOrder, kOrder * sizeof(int16_t));
}

// ---- Pitch --------------------------------------------------------------------------------------------------

void Lag3(int index, int t0Min, int t0Max, bool relative, bool fourBits, int* t0, int* frac) {
  if (!relative) {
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

void Lag6(int index, int oldT0, bool relative, int* t0, int* frac) {
  if (!relative) {
    if (index < 463) {
      *t0 = (index + 5) / 6 + 17;
      *frac = index - 6 * *t0 + 105;
    } else {
      *t0 = index - 368;
      *frac = 0;
    }
  } else {
    const int t = std::clamp(oldT0 - 5, 18, 134);
    *t0 = t + (index + 5) / 6 - 1;
    *frac = (index + 5) % 6 - 2;
  }
}

void PredLt(int16_t* exc, int t0, int frac, bool third) {
  int f = -frac;
  if (third) f *= 2;
  int d = t0;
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

// ---- Fixed codebooks ------------------------------------------------------------------------------------------

int Bits(int v, int low, int high) { return (v >> low) & ((1 << (high - low + 1)) - 1); }

void FixedCodebook(const int16_t* p, int subframe, int mode, int16_t* code) {
  std::memset(code, 0, kSubframe * sizeof(int16_t));
  auto place = [&](int position, bool positive) { code[position] = positive ? 8191 : -8192; };
  switch (mode) {
    case kMr475:
    case kMr515: {
      const int v = p[0], sign = p[1];
      const int row = 4 * Bits(v, 6, 6) + subframe;
      place(5 * Bits(v, 0, 2) + kStartPos[row][0], sign & 1);
      place(5 * Bits(v, 3, 5) + kStartPos[row][1], sign & 2);
      break;
    }
    case kMr59: {
      constexpr int kSecond[4] = {0, 1, 2, 4};
      const int v = p[0], sign = p[1];
      place(5 * Bits(v, 1, 3) + 1 + 2 * Bits(v, 0, 0), sign & 1);
      place(5 * Bits(v, 6, 8) + kSecond[Bits(v, 4, 5)], sign & 2);
      break;
    }
    case kMr67: {
      const int v = p[0], sign = p[1];
      place(5 * Bits(v, 0, 2), sign & 1);
      place(5 * Bits(v, 4, 6) + 1 + 2 * Bits(v, 3, 3), sign & 2);
      place(5 * Bits(v, 8, 10) + 2 + 2 * Bits(v, 7, 7), sign & 4);
      break;
    }
    case kMr74:
    case kMr795: {
      const int v = p[0], sign = p[1];
      place(5 * kDgray[Bits(v, 0, 2)], sign & 1);
      place(5 * kDgray[Bits(v, 3, 5)] + 1, sign & 2);
      place(5 * kDgray[Bits(v, 6, 8)] + 2, sign & 4);
      place(5 * kDgray[Bits(v, 10, 12)] + 3 + Bits(v, 9, 9), sign & 8);
      break;
    }
    case kMr102: {
      int q[8];
      auto three = [&](int v, int* a, int* b, int* c) {
        const int h = std::min(v >> 3, 124);
        *a = 2 * (h % 5) + Bits(v, 0, 0);
        *b = 2 * (h / 5 % 5) + Bits(v, 1, 1);
        *c = 2 * (h / 25) + Bits(v, 2, 2);
      };
      three(p[4], &q[0], &q[4], &q[1]);
      three(p[5], &q[2], &q[6], &q[5]);
      const int v = p[6];
      const int h = ((v >> 2) * 25 + 12) >> 5;
      q[7] = 2 * (h / 5) + Bits(v, 1, 1);
      const int r = (h / 5) & 1 ? 4 - h % 5 : h % 5;
      q[3] = 2 * r + Bits(v, 0, 0);
      for (int t = 0; t < 4; ++t) {
        const int first = 4 * q[t] + t, second = 4 * q[t + 4] + t;
        const int amplitude = p[t] & 1 ? -8191 : 8191;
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

// ---- Gains ----------------------------------------------------------------------------------------------------

int16_t Median5(const int16_t* v) {
  int16_t sorted[5];
  std::memcpy(sorted, v, sizeof sorted);
  std::sort(sorted, sorted + 5);
  return sorted[2];
}

int32_t Mpy32x16(int16_t hi, int16_t lo, int16_t n) { return BasicOpMpy32x16Dpf(hi, lo, n); }

void GainPredict(const SpeechState& s, int mode, const int16_t* code, int16_t* expGc, int16_t* fracGc,
                 int16_t* fracEn = nullptr, int16_t* expEn = nullptr) {
  const int32_t energy = Sat32(2 * int64_t(DotProduct(code, code, kSubframe)));
  if (mode == kMr122) {
    int32_t e = BasicOpLMult(BasicOpRound(energy), 26214);
    int16_t exponent, fraction;
    BasicOpLog2(e, &exponent, &fraction);
    const int32_t log = (int32_t(exponent - 30) << 16) + 2 * fraction;
    int32_t sum = 783741;
    for (int i = 0; i < 4; ++i) sum = BasicOpLMac(sum, s.pastQuaEnMr122[i], kPredMr122[i]);
    sum = BasicOpLSubSat(sum, log) >> 1;
    BasicOpLExtract(sum, expGc, fracGc);
    return;
  }
  int32_t e = energy;
  const int shift = BasicOpNormL(e);
  e = BasicOpLShl(e, shift);
  int16_t exponent, fraction;
  BasicOpLog2Norm(e, shift, &exponent, &fraction);
  int32_t sum = Mpy32x16(exponent, fraction, -24660);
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

void PushEnergies(SpeechState& s, int16_t mr122, int16_t other) {
  for (int i = 3; i > 0; --i) {
    s.pastQuaEnMr122[i] = s.pastQuaEnMr122[i - 1];
    s.pastQuaEn[i] = s.pastQuaEn[i - 1];
  }
  s.pastQuaEnMr122[0] = mr122;
  s.pastQuaEn[0] = other;
}

int16_t ScaleCodeGain(int16_t factor, int16_t fraction, int16_t exponent, int places) {
  const int16_t gcode0 = BasicOpExtractLow(BasicOpPow2(14, fraction));
  const int32_t product = BasicOpLMult(factor, gcode0);
  return BasicOpExtractHigh(BasicOpLShr(product, places - exponent));
}

// Joint pitch and code gain of modes 0 to 4 and 6.
void DecodeGains(SpeechState& s, int mode, int index, const int16_t* code, bool evenSubframe, int16_t* gainPit,
                 int16_t* gainCode) {
  int16_t factor, quaMr122, qua;
  if (mode == kMr475) {
    const int16_t* entry = kTableGainMR475[index & 255] + (evenSubframe ? 0 : 2);
    *gainPit = entry[0];
    factor = entry[1];
    int16_t exponent, fraction;
    BasicOpLog2(factor, &exponent, &fraction);
    exponent = int16_t(exponent - 12);
    quaMr122 = int16_t((fraction >> 5) + (exponent << 10));
    qua = BasicOpRound(BasicOpLShl(Mpy32x16(exponent, fraction, 24660), 13));
  } else {
    const int16_t* entry =
        mode == kMr515 || mode == kMr59 ? kTableGainLowrates[index & 63] : kTableGainHighrates[index & 127];
    *gainPit = entry[0];
    factor = entry[1];
    quaMr122 = entry[2];
    qua = entry[3];
  }
  int16_t expGc, fracGc;
  GainPredict(s, mode, code, &expGc, &fracGc);
  *gainCode = ScaleCodeGain(factor, fracGc, expGc, 10);
  PushEnergies(s, quaMr122, qua);
}

int16_t DecodeCodeGain(SpeechState& s, int mode, int index, const int16_t* code) {
  const int16_t* entry = kQuaGainCode[index & 31];
  int16_t expGc, fracGc, gain;
  GainPredict(s, mode, code, &expGc, &fracGc);
  if (mode == kMr122) {
    const int16_t g0 = BasicOpShl(BasicOpExtractLow(BasicOpPow2(expGc, fracGc)), 4);
    gain = BasicOpShl(BasicOpMult(g0, entry[0]), 1);
  } else {
    gain = ScaleCodeGain(entry[0], fracGc, expGc, 9);
  }
  PushEnergies(s, entry[1], entry[2]);
  return gain;
}

int16_t ConcealPitchGain(const SpeechState& s) {
  return BasicOpMult(std::min(Median5(s.pbuf), s.pastGainPit), kPdown[s.state]);
}

void UpdatePitchGain(SpeechState& s, bool bfi, int16_t* gain) {
  if (!bfi) {
    if (s.prevBf && *gain > s.prevGp) *gain = s.prevGp;
    s.prevGp = *gain;
  }
  s.pastGainPit = std::min<int16_t>(*gain, 16384);
  std::memmove(s.pbuf, s.pbuf + 1, 4 * sizeof(int16_t));
  s.pbuf[4] = s.pastGainPit;
}

int16_t Average4(const int16_t* v) {
  const int32_t sum = v[0] + v[1] + v[2] + v[3];
  int32_t q = sum >> 2;
  const int32_t rest = sum & 3;
  if (rest > 2 || (rest == 2 && (q & 1))) ++q;
  return int16_t(q);
}

int16_t ConcealCodeGain(SpeechState& s) {
  const int16_t gain = BasicOpMult(std::min(Median5(s.gbuf), s.pastGainCode), kCdown[s.state]);
  const int16_t mr122 = std::max<int16_t>(Average4(s.pastQuaEnMr122), -2381);
  const int16_t other = std::max<int16_t>(Average4(s.pastQuaEn), -14336);
  PushEnergies(s, mr122, other);
  return gain;
}

void UpdateCodeGain(SpeechState& s, bool bfi, int16_t* gain) {
  if (!bfi) {
    if (s.prevBf && *gain > s.prevGc) *gain = s.prevGc;
    s.prevGc = *gain;
  }
  s.pastGainCode = *gain;
  std::memmove(s.gbuf, s.gbuf + 1, 4 * sizeof(int16_t));
  s.gbuf[4] = *gain;
}

// |mean - lsf| / mean summed over the ten LSFs, Q13.
int16_t LspDistance(const int16_t* lsf, const int16_t* mean) {
  int16_t total = 0;
#pragma GCC unroll 10
  for (int i = 0; i < kOrder; ++i) {
    const int32_t d = std::abs(int32_t(mean[i]) - lsf[i]);
    const int32_t m = mean[i];
    if (d == 0 || m <= 0) continue;
    const int nd = BasicOpNormL(d) - 16, nm = BasicOpNormL(m) - 16;
    const int32_t dn = d << (nd - 1), mn = m << nm;
    const int32_t q = (dn << 15) / mn;
    const int places = 2 + (nd - 1) - nm;
    const int32_t value = places >= 0 ? q >> std::min(places, 31) : Sat32(int64_t(q) << std::min(-places, 31));
    total = BasicOpAdd(total, BasicOpSaturate(value));
  }
  return total;
}

int16_t CbGainAverage(SpeechState& s, int mode, int16_t gainCode, const int16_t* lsf, bool bfi, bool pdfi) {
  std::memmove(s.cbGainHistory, s.cbGainHistory + 1, 6 * sizeof(int16_t));
  s.cbGainHistory[6] = gainCode;
  const int16_t diff = LspDistance(lsf, s.lspMeanSave);
  if (diff > 5325) {
    if (++s.hangVar > 10) s.hangCount = 0;
  } else {
    s.hangVar = 0;
  }
  int16_t result = gainCode;
  if (mode <= kMr67 || mode == kMr102) {
    const bool noisy =
        mode <= kMr59 && (bfi || s.prevBf || pdfi || s.prevPdf) && s.voicedHangover > 1 && s.inBackgroundNoise;
    const int low = noisy ? 4506 : 3277, high = noisy ? 6554 : 5325;
    int16_t mix = diff <= low ? 0 : diff >= high ? 8192 : int16_t(4 * (diff - low));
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
    result = BasicOpSaturate(int32_t((int64_t(mix) * (gainCode - mean) + 8192 * int64_t(mean) + 4096) >> 13));
  }
  s.hangCount = BasicOpAdd(s.hangCount, 1);
  return result;
}

// ---- Excitation enhancement -------------------------------------------------------------------------------------

void ExcMix(const int16_t* a, int16_t ga, const int16_t* b, int16_t gb, int16_t* out, int shift) {
  for (int i = 0; i < kSubframe; ++i) {
    const int64_t sum = int64_t(a[i]) * ga + int64_t(b[i]) * gb + (int64_t(1) << (shift - 1));
    out[i] = BasicOpSaturate(int32_t(std::clamp<int64_t>(sum >> shift, -40000, 40000)));
  }
}

// Anti-sparseness: chooses the dispersion level and spreads the innovation, then forms the enhanced excitation
// from it and the adaptive vector in `x`.
void PhaseDispersion(SpeechState& s, int mode, int16_t* x, int16_t cbGain, int16_t ltpGain, int16_t* inno,
                     int16_t pitchFactor, int shift) {
  std::memmove(s.gainMem + 1, s.gainMem, 4 * sizeof(int16_t));
  s.gainMem[0] = ltpGain;
  int level = ltpGain >= 14746 ? 2 : ltpGain > 9830 ? 1 : 0;
  const bool onsetNow = cbGain > BasicOpShl(s.prevCbGain, 1);
  if (onsetNow) {
    s.onset = 2;
  } else if (s.onset > 0) {
    --s.onset;
  }
  if (s.onset == 0) {
    int low = 0;
    for (int i = 0; i < 5; ++i) low += s.gainMem[i] < 9830;
    if (low > 2) level = 0;
    if (level > s.prevState + 1) --level;
  } else if (level < 2) {
    ++level;
  }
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
        int16_t& target = inno[(p + j) % kSubframe];
        target = int16_t(target + ((int32_t(saved[p]) * response[j]) >> 15));
      }
    }
  }
  ExcMix(inno, cbGain, x, pitchFactor, x, 15 - shift);
}

int32_t Energy8(const int16_t* x) {
  int64_t sum = 0;
  for (int i = 0; i < kSubframe; ++i) sum += int32_t(x[i]) * x[i];
  if (sum < 0x3FFFFFFF) return int32_t(sum >> 3);
  int64_t scaled = 0;
  for (int i = 0; i < kSubframe; ++i) scaled += int32_t(x[i] >> 2) * (x[i] >> 2);
  return Sat32(2 * scaled);
}

// Scales `out` to the energy of `in`.
void Agc2(const int16_t* in, int16_t* out) {
  int32_t s = Energy8(out);
  if (s == 0) return;
  int exponent = BasicOpNormL(s) - 1;
  const int16_t gainOut = BasicOpRound(BasicOpLShl(s, exponent));
  s = Energy8(in);
  int16_t g0 = 0;
  if (s != 0) {
    const int i = BasicOpNormL(s);
    const int16_t gainIn = BasicOpRound(BasicOpLShl(s, i));
    exponent -= i;
    int32_t ratio = gainOut >= gainIn ? 32767 : BasicOpDivS(gainOut, gainIn);
    ratio = BasicOpLShr(BasicOpLShl(ratio, 7), exponent);
    g0 = BasicOpRound(BasicOpLShl(BasicOpInvSqrt(ratio), 9));
  }
  for (int i = 0; i < kSubframe; ++i) out[i] = BasicOpExtractHigh(BasicOpLShl(BasicOpLMult(out[i], g0), 3));
}

void VecScale(int16_t g, int16_t* v, int s) {
  for (int i = 0; i < kSubframe; ++i) {
    const int32_t p = int32_t(g) * v[i];
    const int32_t rounded = (p + (1 << (s - 1)) - 1 + ((p >> s) & 1)) >> s;
    v[i] = BasicOpSaturate(rounded);
  }
}

void ExControl(int16_t* exc, int16_t excEnergy, const int16_t* hist, int16_t voicedHangover, int16_t prevBf,
               bool careful) {
  int16_t sorted[9];
  std::memcpy(sorted, hist, sizeof sorted);
  std::sort(sorted, sorted + 9);
  int16_t target = sorted[4];
  const int16_t prevEnergy = std::min<int16_t>(hist[8], int16_t((hist[7] + hist[8]) >> 1));
  if (!(excEnergy > 5 && excEnergy < target)) return;
  int16_t test = BasicOpShl(prevEnergy, 2);
  if (voicedHangover < 7 || prevBf) test = BasicOpSub(test, prevEnergy);
  target = std::min(target, test);
  const int n = BasicOpNormL(excEnergy) - 16;
  const int16_t normalised = int16_t(excEnergy << n);
  const int32_t inverse = (int32_t(16383) << 15) / normalised;
  int32_t scale = (int32_t(target) * inverse) >> (19 - n);
  scale = std::min<int32_t>(scale, 32767);
  if (careful) scale = std::min<int32_t>(scale, 3072);
  VecScale(int16_t(scale), exc, 10);
}

// ---- Background noise ---------------------------------------------------------------------------------------------

int16_t MedianN(const int16_t* v, int n) {
  int16_t sorted[9];
  std::memcpy(sorted, v, n * sizeof(int16_t));
  std::sort(sorted, sorted + n);
  return sorted[n / 2];
}

void BackgroundNoise(SpeechState& s, const int16_t* synth) {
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
  bool voiced = MedianN(s.ltpGainHistory + 4, 5) > limit;
  if (s.bgHangover > 20) voiced = MedianN(s.ltpGainHistory, 9) > limit;
  if (voiced) {
    s.voicedHangover = 0;
  } else if (s.voicedHangover < 10) {
    ++s.voicedHangover;
  }
}

}  // namespace

void LsfDecode3Sid(SpeechState& s, const int16_t* index, int16_t* lsp) { LsfDecode3(s, kModeSid, false, index, lsp); }
void LspToAzCoefficients(const int16_t* lsp, int16_t* a) { LspToAz(lsp, a); }
void SynthesisFilter(const int16_t* a, const int16_t* x, int16_t* y, int16_t* mem) {
  Synthesis(a, x, y, kSubframe, mem, true);
}
void ReorderLsfGap(int16_t* lsf) { ReorderLsf(lsf); }

int ParamCount(int mode) { return mode >= 0 && mode <= 8 ? kCounts[mode] : 0; }
const int8_t* ParamWidths(int mode) { return kWidths[mode]; }

int16_t HomingParam(int mode, int index) {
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

void SpeechReset(SpeechState& s, int mode) {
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
  DtxCountersReset(s.dtx);
  if (mode != kModeSid) {
    std::memset(s.memSyn, 0, sizeof s.memSyn);
    std::memcpy(s.lspOld, kInitialLsp, sizeof s.lspOld);
    std::memset(s.excEnergyHist, 0, sizeof s.excEnergyHist);
    std::memcpy(s.lspMeanSave, kMeanLsf5, sizeof s.lspMeanSave);
    std::fill_n(s.pastQuaEn, 4, int16_t(-14336));
    std::fill_n(s.pastQuaEnMr122, 4, int16_t(-2381));
    DtxReset(s.dtx);
  }
}

void CoreReset(Core& core) {
  std::memset(&core, 0, sizeof core);
  core.postFilter.pastGain = 4096;
  SpeechReset(core.speech, 0);
}

namespace {

void SpeechFrame(SpeechState& s, int mode, RxType rxType, const int16_t* input, int16_t* synth, int16_t* az) {
  int16_t params[kMaxParams];
  std::memcpy(params, input, sizeof params);
  const bool bfi = rxType == kSpeechBad || rxType == kOnset;
  const bool pdfi = rxType == kSpeechDegraded;
  if (rxType == kOnset) BuildCnParam(&s.nodataSeed, mode, params);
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
    LsfDecode5(s, bfi, p, mid, lsp[3]);
#pragma GCC unroll 10
    for (int i = 0; i < kOrder; ++i) {
      lsp[0][i] = int16_t((s.lspOld[i] >> 1) + (mid[i] >> 1));
      lsp[1][i] = mid[i];
      lsp[2][i] = int16_t((mid[i] >> 1) + (lsp[3][i] >> 1));
    }
    p += 5;
  } else {
    LsfDecode3(s, mode, bfi, p, lsp[3]);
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
  for (int k = 0; k < 4; ++k) LspToAz(lsp[k], az + 11 * k);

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
        Lag3(index, t0Min, t0Max, relative, mode <= kMr67, &t0, &frac);
        s.t0LagBuff = int16_t(t0);
      } else {
        if (s.oldT0 < kPitchMax) ++s.oldT0;
        t0 = s.oldT0;
        frac = 0;
        if (mode <= kMr59 && s.inBackgroundNoise && s.voicedHangover > 4) t0 = s.t0LagBuff;
      }
      PredLt(exc, t0, frac, true);
    } else {
      Lag6(index, s.oldT0, relative, &t0, &frac);
      if (bfi || (relative && index > 60)) {
        s.t0LagBuff = int16_t(t0);
        t0 = s.oldT0;
        frac = 0;
      }
      PredLt(exc, t0, frac, false);
    }
    t0 = std::clamp(t0, 18, kPitchMax);

    // Fixed codebook and pitch sharpening.
    int16_t code[kSubframe];
    int16_t gainPit = 0, gainCode = 0;
    int16_t factor;
    if (mode == kMr122) {
      gainPit = bfi ? ConcealPitchGain(s) : int16_t(kQuaGainPitch[p[0] & 15] & 0xFFFC);
      UpdatePitchGain(s, bfi, &gainPit);
      ++p;
      FixedCodebook(p, sub, mode, code);
      p += 10;
      factor = BasicOpShl(gainPit, 1);
    } else {
      FixedCodebook(p, sub, mode, code);
      p += mode == kMr102 ? 7 : 2;
      factor = BasicOpShl(s.sharp, 1);
    }
    if (t0 < kSubframe) {
      for (int i = t0; i < kSubframe; ++i) code[i] = BasicOpAdd(code[i], BasicOpMult(code[i - t0], factor));
    }

    // Gains.
    if (mode == kMr122) {
      gainCode = bfi ? ConcealCodeGain(s) : DecodeCodeGain(s, mode, *p, code);
      ++p;
      UpdateCodeGain(s, bfi, &gainCode);
    } else if (mode == kMr795) {
      gainPit = bfi ? ConcealPitchGain(s) : kQuaGainPitch[p[0] & 15];
      UpdatePitchGain(s, bfi, &gainPit);
      gainCode = bfi ? ConcealCodeGain(s) : DecodeCodeGain(s, mode, p[1], code);
      UpdateCodeGain(s, bfi, &gainCode);
      p += 2;
    } else {
      // Mode 0 reads its joint index in even subframes; the odd one takes the same index again.
      const int gainIndex = mode == kMr475 ? (even ? p[0] : p[-4]) : p[0];
      if (!bfi) {
        DecodeGains(s, mode, gainIndex, code, even, &gainPit, &gainCode);
      } else {
        gainPit = ConcealPitchGain(s);
        gainCode = ConcealCodeGain(s);
      }
      UpdatePitchGain(s, bfi, &gainPit);
      UpdateCodeGain(s, bfi, &gainCode);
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
    int16_t gainCodeMix = CbGainAverage(s, mode, gainCode, lsfSub, bfi, pdfi);
    if (mode == kMr74 || mode == kMr795 || mode == kMr122) gainCodeMix = gainCode;

    // Total excitation, dispersion, energy control.
    const int16_t pitchFactor = mode == kMr122 ? int16_t(gainPit >> 1) : gainPit;
    const int shift = mode == kMr122 ? 2 : 1;
    int16_t enhanced[kSubframe];
    std::memcpy(enhanced, exc, sizeof enhanced);
    ExcMix(code, gainCode, exc, pitchFactor, exc, 15 - shift);
    s.lockFull = mode <= kMr59 && s.voicedHangover > 3 && s.inBackgroundNoise && bfi;
    PhaseDispersion(s, mode, enhanced, gainCodeMix, gainPit, code, pitchFactor, shift);

    int16_t sqrtExponent;
    const int32_t root = BasicOpSqrtLExp(DotProduct(enhanced, enhanced, kSubframe), &sqrtExponent);
    const int16_t excEnergy = int16_t(BasicOpLShr(root, std::min((sqrtExponent >> 1) + 17, 31)));
    if (mode <= kMr59 && s.voicedHangover > 5 && s.inBackgroundNoise && s.state < 4 &&
        ((pdfi && s.prevPdf) || bfi || s.prevBf)) {
      ExControl(enhanced, excEnergy, s.excEnergyHist, s.voicedHangover, s.prevBf, pdfi && !bfi);
    }
    if (!(s.inBackgroundNoise && (bfi || s.prevBf) && s.state < 4)) {
      std::memmove(s.excEnergyHist, s.excEnergyHist + 1, 8 * sizeof(int16_t));
      s.excEnergyHist[8] = excEnergy;
    }

    // Synthesis.
    int16_t* out = synth + sub * kSubframe;
    if (pitSharp > 16384) {
      for (int i = 0; i < kSubframe; ++i) excp[i] = BasicOpAdd(excp[i], enhanced[i]);
      Agc2(enhanced, excp);
      Synthesis(az + 11 * sub, excp, out, kSubframe, s.memSyn, true);
    } else {
      Synthesis(az + 11 * sub, enhanced, out, kSubframe, s.memSyn, true);
    }
    std::memmove(s.oldExc, s.oldExc + kSubframe, kHistory * sizeof(int16_t));
    s.oldT0 = int16_t(t0);
  }
  BackgroundNoise(s, synth);
  DtxActivityUpdate(s.dtx, s.pastLsfQ, synth);
  s.prevBf = bfi;
  s.prevPdf = pdfi;
}

}  // namespace

void DecodeFrame(Core& core, int mode, RxType rxType, const int16_t* params, int16_t* out) {
  SpeechState& s = core.speech;
  const DtxState state = DtxHandler(s.dtx, rxType);
  int16_t synth[kFrame];
  int16_t az[4 * 11];
  if (state != kDtxSpeech) {
    SpeechReset(s, kModeSid);
    DtxDecode(s, state, mode, params, synth, az);
    LsfToLspFast(s.pastLsfQ, s.lspOld);
  } else {
    SpeechFrame(s, mode, rxType, params, synth, az);
  }
#pragma GCC unroll 10
  for (int i = 0; i < kOrder; ++i) {
    s.lspMeanSave[i] = BasicOpSaturate((5243 * s.pastLsfQ[i] + 27525 * s.lspMeanSave[i] + 16384) >> 15);
  }
  s.dtx.dtxGlobalState = state;
  PostFilter(core.postFilter, az, synth, out, mode);
  PostProcess(core.postProcess, out);
}

}  // namespace zkaudec::amrnb
