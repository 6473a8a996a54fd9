// The AMR-WB speech decoder: ISF decoding, the 12.8 kHz ACELP core with its enhancers and concealment, and the
// synthesis at 16 kHz with the generated high band.
#include "decoders/amr/wb/speech.h"

#include "decoders/amr/wb/ops.h"
#include "decoders/amr/wb/tables_dispersion.h"
#include "decoders/amr/wb/tables_filters.h"
#include "decoders/amr/wb/tables_frames.h"
#include "decoders/amr/wb/tables_gains.h"
#include "decoders/amr/wb/tables_isf.h"
#include "platform/dsp.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::amrwb {
namespace {

constexpr int kBits[10] = {132, 177, 253, 285, 317, 365, 397, 461, 477, 35};
constexpr int kFirstBits[9] = {63, 81, 100, 108, 116, 128, 136, 152, 156};
constexpr int16_t kIspInit[kOrder] = {32138, 30274,  27246,  23170,  18205,  12540,  6393,   0,
                                      -6393, -12540, -18205, -23170, -27246, -30274, -32138, 1475};
constexpr int16_t kIsfInit[kOrder] = {1024, 2048,  3072,  4096,  5120,  6144,  7168,  8192,
                                      9216, 10240, 11264, 12288, 13312, 14336, 15360, 3840};
constexpr int16_t kInterpolation[4] = {14746, 26214, 31457, 32767};
constexpr int16_t kHpGain[16] = {3624,  4673,  5597,  6479,  7425,  8378,  9324,  10264,
                                 11210, 12206, 13391, 14844, 16770, 19655, 24289, 32728};
constexpr int16_t kFir6k7k[31] = {-32,    47,   32,    -27,    -369,  1122,   -1421, 0,    3798,   -8880, 12349,
                                  -10984, 3548, 7766,  -18001, 22118, -18001, 7766,  3548, -10984, 12349, -8880,
                                  3798,   0,    -1421, 1122,   -369,  -27,    32,    47,   -32};
constexpr int16_t kFir7k[31] = {-21,   47,   -89,   146,  -203,  229,  -177,  0,    335,   -839, 1485,
                                -2211, 2931, -3542, 3953, 28682, 3953, -3542, 2931, -2211, 1485, -839,
                                335,   0,    -177,  229,  -203,  146,  -89,   47,   -21};
constexpr int16_t kHp50[5] = {16211, -8021, 4053, -8106, 4053};
constexpr int16_t kHp400[5] = {29280, -14160, 915, -1830, 915};
constexpr int16_t kPitchAttUnusable[7] = {32767, 31130, 29491, 24576, 7537, 1638, 328};
constexpr int16_t kPitchAttBad[7] = {32767, 32113, 31457, 24576, 7537, 1638, 328};
constexpr int16_t kCodeAttUnusable[7] = {32767, 16384, 8192, 8192, 8192, 4915, 3277};
constexpr int16_t kCodeAttBad[7] = {32767, 32113, 32113, 32113, 32113, 32113, 22938};
constexpr int16_t kPredictor[4] = {4096, 3277, 2458, 1638};

// ---- Bit words ------------------------------------------------------------------------------------------------

struct Reader {
  const int16_t* bits;
  int left;
  int16_t Read(int n) {
    int value = 0;
    for (int i = 0; i < n; ++i) {
      const bool one = left > 0 && *bits == 127;
      if (left > 0) ++bits, --left;
      value = 2 * value + one;
    }
    return int16_t(value);
  }
};

// ---- Vector kernels ---------------------------------------------------------------------------------------------

int32_t DotProduct12(const int16_t* x, const int16_t* y, int n, int16_t* exponent) {
  int32_t sum = 1;
  for (int i = 0; i < n; i += 8) {
    int32_t block = 0;
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) block += int32_t(x[i + k]) * y[i + k];
    sum = BasicOpLAddSat(sum, Sat32(2 * int64_t(block)));
  }
  const int s = BasicOpNormL(sum);
  *exponent = int16_t(30 - s);
  return int32_t(uint32_t(sum) << s);
}

void ScaleSig(int16_t* x, int n, int exp) {
  for (int i = 0; i < n; ++i) {
    const int32_t value = BasicOpDepositHigh(x[i]);
    if (exp >= 0) {
      x[i] = BasicOpRound(BasicOpLShl(value, exp));
    } else {
      x[i] = BasicOpRound(-exp >= 32 ? (value < 0 ? -1 : 0) : value >> -exp);
    }
  }
}

int16_t Round2(int64_t t) { return int16_t(Sat32(32768 + int64_t(Sat32(2 * t))) >> 16); }
// The same for a value already within 32 bits, on the processor's saturating additions.
int16_t Round2(int32_t t) { return int16_t(dsp::QAdd(dsp::QAdd(t, t), 32768) >> 16); }

void InterpolateIsf(const int16_t* isfOld, const int16_t* isfNew, int16_t* out, int16_t fac) {
  for (int i = 0; i < kOrder; ++i) out[i] = Round2(int64_t(isfOld[i]) * (32767 - fac) + int64_t(isfNew[i]) * fac);
}

void CombineExc(const int16_t* code, int16_t* exc, int16_t gainCode, int16_t gainPit) {
  for (int i = 0; i < kSubframe; ++i) {
    int32_t t = Sat32(int64_t(code[i]) * gainCode * 64);
    t = Sat32(int64_t(t) + Sat32(2 * int64_t(exc[i]) * gainPit));
    exc[i] = Round2(t);
  }
}

void PitchEnhance(const int16_t* code, int16_t* out, int16_t tmp) {
  for (int i = 0; i < kSubframe; ++i) {
    const int32_t neighbours = (i > 0 ? code[i - 1] : 0) + (i < kSubframe - 1 ? code[i + 1] : 0);
    out[i] = BasicOpRound(Sat32(int64_t(BasicOpDepositHigh(code[i])) - Sat32(2 * int64_t(neighbours) * tmp)));
  }
}

void PreemphCode(int16_t* x, int16_t mu) {
  for (int i = kSubframe - 1; i >= 0; --i) {
    const int16_t previous = i > 0 ? x[i - 1] : 0;
    x[i] = BasicOpRound(Sat32(int64_t(BasicOpDepositHigh(x[i])) - Sat32(2 * int64_t(previous) * mu)));
  }
}

// ---- ISF and LP filters ---------------------------------------------------------------------------------------

void ReorderIsf(int16_t* isf, int16_t minDist, int n) {
  int16_t low = minDist;
  for (int i = 0; i < n - 1; ++i) {
    if (isf[i] < low) isf[i] = low;
    low = BasicOpAdd(isf[i], minDist);
  }
}

void DecodeIsf(SpeechState& s, bool bits36, const int16_t* index, bool bfi, int16_t* isf) {
  if (!bfi) {
    std::memcpy(isf, kDico1Isf[index[0] & 255], 9 * sizeof(int16_t));
    std::memcpy(isf + 9, kDico2Isf[index[1] & 255], 7 * sizeof(int16_t));
    auto add = [&](const int16_t* v, int start, int n) {
      for (int i = 0; i < n; ++i) isf[start + i] = BasicOpAdd(isf[start + i], v[i]);
    };
    if (bits36) {
      add(kDico21Isf36b[index[2] & 127], 0, 5);
      add(kDico22Isf36b[index[3] & 127], 5, 4);
      add(kDico23Isf36b[index[4] & 63], 9, 7);
    } else {
      add(kDico21Isf[index[2] & 63], 0, 3);
      add(kDico22Isf[index[3] & 127], 3, 3);
      add(kDico23Isf[index[4] & 127], 6, 3);
      add(kDico24Isf[index[5] & 31], 9, 3);
      add(kDico25Isf[index[6] & 31], 12, 4);
    }
    for (int i = 0; i < kOrder; ++i) {
      const int16_t r = isf[i];
      isf[i] = BasicOpAdd(BasicOpAdd(r, kMeanIsf[i]), BasicOpMult(10923, s.pastIsfq[i]));
      s.pastIsfq[i] = r;
    }
    std::memmove(s.isfBuf[1], s.isfBuf[0], 2 * kOrder * sizeof(int16_t));
    std::memcpy(s.isfBuf[0], isf, kOrder * sizeof(int16_t));
  } else {
    for (int i = 0; i < kOrder; ++i) {
      int32_t sum = BasicOpLMult(kMeanIsf[i], 8192);
      for (int j = 0; j < 3; ++j) sum = BasicOpLMac(sum, s.isfBuf[j][i], 8192);
      const int16_t ref = BasicOpRound(sum);
      isf[i] = BasicOpAdd(BasicOpMult(s.isfOld[i], 29491), BasicOpMult(ref, 3277));
      const int16_t predicted = BasicOpAdd(ref, BasicOpMult(s.pastIsfq[i], 10923));
      s.pastIsfq[i] = BasicOpShr(BasicOpSub(isf[i], predicted), 1);
    }
  }
  ReorderIsf(isf, 128, kOrder);
}

void IsfIsp(const int16_t* isf, int16_t* isp, int m) {
  for (int i = 0; i < m - 1; ++i) isp[i] = isf[i];
  isp[m - 1] = BasicOpSaturate(2 * int32_t(isf[m - 1]));
  for (int i = 0; i < m; ++i) {
    // An ISF at the top of the range, or beyond it, takes the last segment of the table.
    const int value = std::clamp<int>(isp[i], 0, 16384);
    const int k = std::min(value >> 7, 127);
    const int f = value - (k << 7);
    isp[i] = int16_t(kCosine[k] + ((2 * (kCosine[k + 1] - kCosine[k]) * f) >> 8));
  }
}

int32_t MulQ16x2(int32_t f, int16_t c) { return Sat32(2 * ((int64_t(f) * c) >> 16)); }

void GetIspPol(const int16_t* isp, int32_t* f, int n, bool wide) {
  f[0] = wide ? 1 << 21 : 1 << 23;
  f[1] = -int32_t(isp[0]) * (wide ? 128 : 512);
  for (int i = 2; i <= n; ++i) {
    const int16_t c = isp[2 * (i - 1)];
    f[i] = f[i - 2];
    for (int j = i; j >= 2; --j) {
      const int32_t t = MulQ16x2(f[j - 1], c);
      f[j] = Sat32(int64_t(Sat32(int64_t(f[j]) - Sat32(2 * int64_t(t)))) + f[j - 2]);
    }
    f[1] = Sat32(int64_t(f[1]) - int64_t(c) * (wide ? 128 : 512));
  }
}

void IspAz(const int16_t* isp, int16_t* a, int m, bool adaptive) {
  const int nc = m / 2;
  int32_t f1[11], f2[11];
  if (nc > 8) {
    GetIspPol(isp, f1, nc, true);
    GetIspPol(isp + 1, f2, nc - 1, true);
    for (int i = 0; i <= nc; ++i) f1[i] = BasicOpLShl(f1[i], 2);
    for (int i = 0; i < nc; ++i) f2[i] = BasicOpLShl(f2[i], 2);
  } else {
    GetIspPol(isp, f1, nc, false);
    GetIspPol(isp + 1, f2, nc - 1, false);
  }
  for (int i = nc - 1; i >= 2; --i) f2[i] = BasicOpLSubSat(f2[i], f2[i - 2]);
  const int16_t g = isp[m - 1];
  for (int i = 0; i < nc; ++i) {
    f1[i] = BasicOpLAddSat(f1[i], MulQ16x2(f1[i], g));
    f2[i] = BasicOpLSubSat(f2[i], MulQ16x2(f2[i], g));
  }
  a[0] = 4096;
  uint32_t tmax = 1;
  auto magnitude = [](int32_t v) { return v == INT32_MIN ? uint32_t(INT32_MAX) : uint32_t(v < 0 ? -v : v); };
  for (int i = 1; i < nc; ++i) {
    const int32_t t = BasicOpLAddSat(f1[i], f2[i]), u = BasicOpLSubSat(f1[i], f2[i]);
    a[i] = BasicOpExtractLow(BasicOpLShrR(t, 12));
    a[m - i] = BasicOpExtractLow(BasicOpLShrR(u, 12));
    tmax |= magnitude(t) | magnitude(u);
  }
  int q = adaptive ? 4 - BasicOpNormL(int32_t(tmax)) : 0;
  int qs = 12;
  if (q > 0) {
    qs = 12 + q;
    for (int i = 1; i < nc; ++i) {
      a[i] = BasicOpExtractLow(BasicOpLShrR(BasicOpLAddSat(f1[i], f2[i]), qs));
      a[m - i] = BasicOpExtractLow(BasicOpLShrR(BasicOpLSubSat(f1[i], f2[i]), qs));
    }
    a[0] = int16_t(4096 >> q);
  } else {
    q = 0;
  }
  a[nc] = BasicOpExtractLow(BasicOpLShrR(BasicOpLAddSat(f1[nc], MulQ16x2(f1[nc], g)), qs));
  const int shift = 3 + q;
  a[m] = int16_t((g >> shift) + ((g >> (shift - 1)) & 1));
}

void WeightA(const int16_t* a, int16_t* ap, int16_t gamma, int m) {
  ap[0] = a[0];
  int16_t f = gamma;
  for (int i = 1; i < m; ++i) {
    ap[i] = BasicOpRound(int32_t(2 * int32_t(a[i]) * f));
    f = BasicOpRound(int32_t(2 * int32_t(f) * gamma));
  }
  ap[m] = BasicOpRound(int32_t(2 * int32_t(a[m]) * f));
}

void IsfExtrapolation(int16_t* hf) {
  hf[19] = hf[15];
  int16_t d[14];
  int16_t maxD = 0;
  for (int k = 0; k < 14; ++k) {
    d[k] = int16_t(hf[k + 1] - hf[k]);
    maxD = std::max(maxD, d[k]);
  }
  int64_t sum = 0;
  for (int k = 2; k < 14; ++k) sum += int32_t(d[k]) * 2731;
  int16_t mean = Round2(sum);
  const int e = BasicOpNormS(maxD);
  for (int16_t& v : d) v = BasicOpShl(v, e);
  mean = BasicOpShl(mean, e);
  int32_t r[5] = {};
  for (int l = 2; l <= 4; ++l) {
    for (int k = 7; k < 14; ++k) {
      const int32_t p = Sat32(2 * int64_t(d[k] - mean) * (d[k - l] - mean));
      r[l] = BasicOpLAddSat(r[l], int32_t(2 * ((int64_t(p) * p) >> 32)));
    }
  }
  int best = r[2] > r[3] ? 1 : 2;
  if (r[4] > r[best + 1]) best = 3;
  for (int i = 15; i < 19; ++i) hf[i] = BasicOpSaturate(hf[i - 1] + (hf[i - 1 - best] - hf[i - 2 - best]));
  int16_t t = BasicOpAdd(20390, BasicOpMult(int16_t(hf[2] - hf[3] - hf[4]), 5461));
  t = std::min<int16_t>(t, 19456);
  t = int16_t(t - hf[14]);
  int16_t t2 = int16_t(hf[18] - hf[14]);
  int e1 = BasicOpNormS(t) - 1;
  const int e2 = BasicOpNormS(t2);
  t = BasicOpShl(t, e1);
  t2 = BasicOpShl(t2, e2);
  const int16_t coeff = t < 0 ? 0 : t >= t2 ? 32767 : BasicOpDivS(t, t2);
  e1 = e2 - e1;
  int16_t D[4];
  for (int k = 0; k < 4; ++k) D[k] = BasicOpShl(BasicOpMult(int16_t(hf[15 + k] - hf[14 + k]), coeff), e1);
  for (int k = 1; k < 4; ++k) {
    if (D[k] + D[k - 1] < 1280) {
      if (D[k] > D[k - 1]) {
        D[k - 1] = int16_t(1280 - D[k]);
      } else {
        D[k] = int16_t(1280 - D[k - 1]);
      }
    }
  }
  for (int k = 0; k < 4; ++k) hf[15 + k] = BasicOpSaturate(hf[14 + k] + D[k]);
  for (int i = 0; i < 19; ++i) hf[i] = BasicOpMult(hf[i], 26214);
  IsfIsp(hf, hf, 20);
}

// ---- Filters ----------------------------------------------------------------------------------------------------

template <int m>
void SynFilt(const int16_t* a, const int16_t* x, int16_t* y, int n, int16_t* mem) {
  int16_t buffer[20 + 80];
  std::memcpy(buffer, mem, m * sizeof(int16_t));
  int16_t* yy = buffer + m;
  const int s = BasicOpNormS(a[0]) - 2;
  const int16_t a0 = int16_t(a[0] >> 1);
  for (int i = 0; i < n; ++i) {
    int64_t sum = 0;
#pragma GCC unroll 20
    for (int j = 1; j <= m; ++j) sum += int32_t(a[j]) * yy[i - j];
    int32_t L = Sat32(2 * int64_t(x[i]) * a0);
    L = Sat32(int64_t(L) - Sat32(2 * sum));
    yy[i] = BasicOpRound(BasicOpLShl(L, 3 + s));
  }
  std::memcpy(y, yy, n * sizeof(int16_t));
  std::memcpy(mem, yy + n - m, m * sizeof(int16_t));
}

void SynFilt32(const int16_t* a, const int16_t* exc, int qNew, int16_t* hi, int16_t* lo) {
  const int16_t a0 = int16_t(a[0] >> (4 + qNew));
  const int s = BasicOpNormS(a[0]) - 2;
  // The low words are the 12-bit fractions 0 to 4095 that this filter writes, so sixteen of their products
  // never leave 32 bits. The high words' sums stay inside too while the coefficients' sizes add up to less
  // than 2^16; otherwise they take 64 bits.
  int32_t weight = 0;
  for (int j = 1; j <= kOrder; ++j) weight += a[j] < 0 ? -a[j] : a[j];
  const bool narrow = weight < 65536;
  for (int i = 0; i < kSubframe; ++i) {
    int32_t low = 0, doubledHigh = 0;
    if (narrow) {
      int32_t high = 0;
#pragma GCC unroll 16
      for (int j = 1; j <= kOrder; ++j) {
        low = dsp::SmlaBB(low, a[j], lo[i - j]);
        high = dsp::SmlaBB(high, a[j], hi[i - j]);
      }
      doubledHigh = dsp::QAdd(high, high);
    } else {
      int64_t high = 0;
#pragma GCC unroll 16
      for (int j = 1; j <= kOrder; ++j) {
        low = dsp::SmlaBB(low, a[j], lo[i - j]);
        high += int32_t(hi[i - j]) * a[j];
      }
      doubledHigh = Sat32(2 * high);
    }
    int32_t L = dsp::QSub(0, dsp::QAdd(low, low));
    L >>= 12;
    L = dsp::QDAdd(L, exc[i] * a0);
    L = dsp::QSub(L, doubledHigh);
    L = int32_t(uint32_t(L) << (3 + s));
    hi[i] = int16_t(L >> 16);
    L >>= 4;
    lo[i] = BasicOpExtractLow(Sat32(int64_t(L) - Sat32(2 * int64_t(hi[i]) * 2048)));
  }
}

void Deemph32(const int16_t* hi, const int16_t* lo, int16_t* y, int16_t mu, int16_t* mem) {
  const int16_t fac = int16_t(mu >> 1);
  int16_t previous = *mem;
  for (int i = 0; i < kSubframe; ++i) {
    int32_t L = int32_t((uint32_t(int32_t(hi[i]) << 16) + uint32_t(int32_t(lo[i]) * 16)) << 3);
    L = Sat32(int64_t(L) + Sat32(2 * int64_t(previous) * fac));
    y[i] = Round2(L);
    previous = y[i];
  }
  *mem = y[kSubframe - 1];
}

void Hp50(int16_t* x, int n, int16_t* mem) {
  int16_t y2hi = mem[0], y2lo = mem[1], y1hi = mem[2], y1lo = mem[3], x0 = mem[4], x1 = mem[5];
  for (int i = 0; i < n; ++i) {
    const int16_t x2 = x1;
    x1 = x0;
    x0 = x[i];
    int32_t L = int32_t(Sat32(16384 + int64_t(Sat32(2 * (int64_t(y1lo) * kHp50[0] + int64_t(y2lo) * kHp50[1])))) >> 15);
    L = Sat32(int64_t(L) + Sat32(2 * (int64_t(y1hi) * kHp50[0] + int64_t(y2hi) * kHp50[1])));
    L = Sat32(int64_t(L) + Sat32(2 * (int64_t(x0) * kHp50[2] + int64_t(x1) * kHp50[3] + int64_t(x2) * kHp50[4])));
    L = Sat32(2 * int64_t(Sat32(2 * int64_t(L))));
    y2hi = y1hi;
    y2lo = y1lo;
    y1hi = int16_t(L >> 16);
    y1lo = int16_t((L - (int32_t(y1hi) << 16)) >> 1);
    x[i] = Round2(L);
  }
  mem[0] = y2hi, mem[1] = y2lo, mem[2] = y1hi, mem[3] = y1lo, mem[4] = x0, mem[5] = x1;
}

void Hp400(int16_t* x, int16_t* mem) {
  int16_t y2hi = mem[0], y2lo = mem[1], y1hi = mem[2], y1lo = mem[3], x0 = mem[4], x1 = mem[5];
  for (int i = 0; i < kSubframe; ++i) {
    const int16_t x2 = x1;
    x1 = x0;
    x0 = x[i];
    int32_t L = Sat32(16384 + 2 * int64_t(y1lo) * kHp400[0]);
    L = Sat32(int64_t(L) + 2 * int64_t(y2lo) * kHp400[1]) >> 15;
    L = BasicOpLMac(L, y1hi, kHp400[0]);
    L = BasicOpLMac(L, y2hi, kHp400[1]);
    L = BasicOpLMac(L, x0, kHp400[2]);
    L = BasicOpLMac(L, x1, kHp400[3]);
    L = BasicOpLMac(L, x2, kHp400[4]);
    L = Sat32(2 * int64_t(L));
    y2hi = y1hi;
    y2lo = y1lo;
    y1hi = int16_t(L >> 16);
    y1lo = int16_t((L - (int32_t(y1hi) << 16)) >> 1);
    x[i] = BasicOpRound(L);
  }
  mem[0] = y2hi, mem[1] = y2lo, mem[2] = y1hi, mem[3] = y1lo, mem[4] = x0, mem[5] = x1;
}

// The sum of a filter's coefficients' sizes: times the largest input word, a bound on every partial sum.
template <std::size_t n>
constexpr int32_t SizeSum(const int16_t (&h)[n]) {
  int32_t sum = 0;
  for (int16_t c : h) sum += c < 0 ? -c : c;
  return sum;
}
// The band filter sees words shifted down by 2, the 7 kHz one full-scale words: no sum of either leaves 32 bits,
// so the 64-bit sums and their clamp are not needed.
static_assert(int64_t(SizeSum(kFir6k7k)) * 8192 <= INT32_MAX);
static_assert(int64_t(SizeSum(kFir7k)) * 32768 <= INT32_MAX);

void Fir31(int16_t* signal, int16_t* mem, const int16_t* h, bool quarter) {
  constexpr int n = 80;
  int16_t x[30 + n];
  std::memcpy(x, mem, 30 * sizeof(int16_t));
  for (int i = 0; i < n; ++i) x[30 + i] = quarter ? int16_t((signal[i] >> 1) >> 1) : signal[i];
  int32_t c[31];
  for (int j = 0; j <= 30; ++j) c[j] = h[j];
  // Two outputs a pass, sharing the loads of their words.
  for (int i = 0; i < n; i += 2) {
    int32_t first = 0, second = 0;
#pragma GCC unroll 31
    for (int j = 0; j <= 30; ++j) {
      first = dsp::SmlaBB(first, c[j], x[i + j]);
      second = dsp::SmlaBB(second, c[j], x[i + 1 + j]);
    }
    signal[i] = Round2(first);
    signal[i + 1] = Round2(second);
  }
  std::memcpy(mem, x + n, 30 * sizeof(int16_t));
}

// No sum of the up-sampling filter over 16-bit words leaves 32 bits, at any phase.
constexpr bool UpsamplingFits() {
  for (const auto& phase : kFirUp) {
    if (int64_t(SizeSum(phase)) * 32768 > INT32_MAX) return false;
  }
  return true;
}
static_assert(UpsamplingFits());

void Oversamp16k(const int16_t* in, int16_t* out, int16_t* mem) {
  int16_t buffer[24 + kSubframe];
  std::memcpy(buffer, mem, 24 * sizeof(int16_t));
  std::memcpy(buffer + 24, in, kSubframe * sizeof(int16_t));
  const int16_t* x = buffer + 12;
  for (int j = 0; j < 80; ++j) {
    const int i = (4 * j * 6554) >> 15;
    const int16_t* phase = kFirUp[(4 + j) % 5];
    int32_t sum = 0;
#pragma GCC unroll 24
    for (int t = 0; t < 24; ++t) sum = dsp::SmlaBB(sum, phase[t], x[i - 11 + t]);
    out[j] = Round2(dsp::QAdd(sum, sum));
  }
  std::memcpy(mem, buffer + kSubframe, 24 * sizeof(int16_t));
}

// No sum of the interpolation filter over 16-bit words leaves 32 bits, at any phase.
constexpr bool InterpolationFits() {
  for (const auto& phase : kInter42) {
    if (int64_t(SizeSum(phase)) * 32768 > INT32_MAX) return false;
  }
  return true;
}
static_assert(InterpolationFits());

void PredLt4(int16_t* exc, int t0, int frac) {
  const int16_t* x = exc - t0;
  int f = -frac;
  if (f < 0) {
    f += 4;
    --x;
  }
  x -= 15;
  const int16_t* phase = kInter42[3 - f];
  int32_t c[32];
  for (int i = 0; i < 32; ++i) c[i] = phase[i];
  // Four times the sum, saturated, then rounded.
  const auto round4 = [](int32_t sum) { return BasicOpRound(dsp::QAdd(dsp::QAdd(sum, sum), dsp::QAdd(sum, sum))); };
  // Two outputs a pass: the words of the second are those of the first moved by one. The lag is at least 34, so
  // each pass reads only words written before it.
  int j = 0;
  for (; j + 1 < kSubframe + 1; j += 2) {
    int32_t first = 0, second = 0;
#pragma GCC unroll 32
    for (int i = 0; i < 32; ++i) {
      first = dsp::SmlaBB(first, c[i], x[j + i]);
      second = dsp::SmlaBB(second, c[i], x[j + 1 + i]);
    }
    exc[j] = round4(first);
    exc[j + 1] = round4(second);
  }
  int32_t last = 0;
  for (int i = 0; i < 32; ++i) last = dsp::SmlaBB(last, c[i], x[j + i]);
  exc[j] = round4(last);
}

void LowpassExc(int16_t* exc) {
  int16_t out[kSubframe];
  for (int i = 0; i < kSubframe; ++i) {
    out[i] = Round2(5898 * int64_t(exc[i - 1]) + 20972 * int64_t(exc[i]) + 5898 * int64_t(exc[i + 1]));
  }
  std::memcpy(exc, out, sizeof out);
}

void Agc2(const int16_t* in, int16_t* out) {
  auto energy = [](const int16_t* v) {
    int32_t sum = 0;
    for (int i = 0; i < kSubframe; i += 8) {
      int32_t block = 0;
      for (int k = 0; k < 8; ++k) block += int32_t(v[i + k] >> 1) * (v[i + k] >> 1);
      sum = BasicOpLAddSat(sum, block);
    }
    return sum;
  };
  int32_t sOut = energy(out);
  if (sOut == 0) return;
  int e = BasicOpNormL(sOut) - 1;
  const int16_t gainOut = BasicOpRound(BasicOpLShl(sOut, e));
  const int32_t sIn = energy(in);
  int16_t g0 = 0;
  if (sIn != 0) {
    const int k = BasicOpNormL(sIn);
    const int16_t gainIn = BasicOpRound(BasicOpLShl(sIn, k));
    e -= k;
    int32_t s = int32_t(BasicOpDivS(gainOut, gainIn)) << 7;
    s = e >= 0 ? s >> std::min(e, 31) : int32_t(uint32_t(s) << std::min(-e, 31));
    const int k2 = BasicOpNormL(s);
    s = int32_t(uint32_t(s) << k2);
    int16_t exponent = int16_t(31 - k2);
    BasicOpIsqrtN(&s, &exponent);
    s = exponent >= 0 ? int32_t(uint32_t(s) << std::min<int>(exponent, 31)) : s >> std::min(-exponent, 31);
    g0 = BasicOpRound(BasicOpLShl(s, 9));
  }
  for (int i = 0; i < kSubframe; ++i) out[i] = BasicOpSaturate((int32_t(out[i]) * g0) >> 13);
}

// ---- Pitch ---------------------------------------------------------------------------------------------------------

void SortLags(int16_t* v) {
  for (int i = 1; i < 5; ++i) {
    const int16_t x = v[i];
    int j = i - 1;
    while (j >= 0 && BasicOpSub(x, v[j]) < 0) {
      v[j + 1] = v[j];
      --j;
    }
    v[j + 1] = x;
  }
}

void LagConceal(SpeechState& s, int16_t* t0, bool unusable) {
  const int16_t* gains = s.decGain + 17;
  const int16_t* lags = s.lagHist;
  int16_t minLag = lags[0], maxLag = lags[0], minGain = gains[0];
  for (int i = 1; i < 5; ++i) {
    minLag = std::min(minLag, lags[i]);
    maxLag = std::max(maxLag, lags[i]);
    minGain = std::min(minGain, gains[i]);
  }
  const int16_t lastGain = gains[4], secLastGain = gains[3];
  const int lagDif = maxLag - minLag;
  auto randomised = [&]() {
    int16_t sorted[5];
    std::memcpy(sorted, lags, sizeof sorted);
    SortLags(sorted);
    const int16_t d = std::min<int16_t>(int16_t(sorted[4] - sorted[2]), 40);
    const int16_t D = BasicOpRandom(&s.seed3);
    return BasicOpAdd(BasicOpMult(int16_t(sorted[2] + sorted[3] + sorted[4]), 10923), BasicOpMult(int16_t(d >> 1), D));
  };
  if (unusable) {
    if (minGain > 8192 && lagDif < 10) {
      *t0 = s.oldT0;
    } else if (lastGain > 8192 && secLastGain > 8192) {
      *t0 = lags[0];
    } else {
      *t0 = randomised();
    }
  } else {
    int32_t total = 0;
    for (int i = 0; i < 5; ++i) total += lags[i];
    const int16_t meanLag = BasicOpMult(BasicOpSaturate(total), 6554);
    const int T = *t0;
    const bool keep = (lagDif < 10 && minLag - 5 < T && T - maxLag < 5) ||
                      (lastGain > 8192 && secLastGain > 8192 && T - lags[0] > -10 && T - lags[0] < 10) ||
                      (minGain < 6554 && lastGain == minGain && T > minLag && T < maxLag) ||
                      (lagDif < 70 && T > minLag && T < maxLag) || (T > meanLag && T < maxLag);
    if (keep) return;
    if ((minGain > 8192 && lagDif < 10) || (lastGain > 8192 && secLastGain > 8192)) {
      *t0 = lags[0];
    } else {
      *t0 = randomised();
    }
  }
  *t0 = std::clamp(*t0, minLag, maxLag);
}

// ---- Codebook ------------------------------------------------------------------------------------------------------

void Dec1p(int32_t index, int n, int offset, int* pos) {
  int p = int(index & ((1 << n) - 1)) + offset;
  if ((index >> n) & 1) p += 16;
  pos[0] = p;
}

void Dec2p(int32_t index, int n, int offset, int* pos) {
  const int mask = (1 << n) - 1;
  int p1 = int((index >> n) & mask) + offset, p2 = int(index & mask) + offset;
  const int sign = (index >> (2 * n)) & 1;
  if (p2 < p1) {
    if (sign) {
      p1 += 16;
    } else {
      p2 += 16;
    }
  } else if (sign) {
    p1 += 16;
    p2 += 16;
  }
  pos[0] = p1;
  pos[1] = p2;
}

void Dec3p(int32_t index, int n, int offset, int* pos) {
  const int j = (index >> (2 * n - 1)) & 1 ? offset + (1 << (n - 1)) : offset;
  Dec2p(index & ((1 << (2 * n - 1)) - 1), n - 1, j, pos);
  Dec1p((index >> (2 * n)) & ((1 << (n + 1)) - 1), n, offset, pos + 2);
}

void Dec4pN1(int32_t index, int n, int offset, int* pos) {
  const int j = (index >> (2 * n - 1)) & 1 ? offset + (1 << (n - 1)) : offset;
  Dec2p(index & ((1 << (2 * n - 1)) - 1), n - 1, j, pos);
  Dec2p((index >> (2 * n)) & ((1 << (2 * n + 1)) - 1), n, offset, pos + 2);
}

void Dec4p(int32_t index, int n, int offset, int* pos) {
  const int k = n - 1, j = offset + (1 << k);
  switch ((index >> (4 * n - 2)) & 3) {
    case 0:
      Dec4pN1(index, k, (index >> (4 * k + 1)) & 1 ? j : offset, pos);
      break;
    case 1:
      Dec1p(index >> (3 * k + 1), k, offset, pos);
      Dec3p(index, k, j, pos + 1);
      break;
    case 2:
      Dec2p(index >> (2 * k + 1), k, offset, pos);
      Dec2p(index, k, j, pos + 2);
      break;
    default:
      Dec3p(index >> (k + 1), k, offset, pos);
      Dec1p(index, k, j, pos + 3);
      break;
  }
}

void Dec5p(int32_t index, int n, int offset, int* pos) {
  const int k = n - 1, j = offset + (1 << k);
  Dec3p(index >> (2 * n + 1), k, (index >> (5 * n - 1)) & 1 ? j : offset, pos);
  Dec2p(index, n, offset, pos + 3);
}

void Dec6p(int32_t index, int n, int offset, int* pos) {
  const int k = n - 1, j = offset + (1 << k);
  int a = offset, b = j;
  if ((index >> (6 * n - 5)) & 1) std::swap(a, b);
  switch ((index >> (6 * n - 4)) & 3) {
    case 0:
      Dec5p(index >> n, k, a, pos);
      Dec1p(index, k, a, pos + 5);
      break;
    case 1:
      Dec5p(index >> n, k, a, pos);
      Dec1p(index, k, b, pos + 5);
      break;
    case 2:
      Dec4p(index >> (2 * k + 1), k, a, pos);
      Dec2p(index, k, b, pos + 4);
      break;
    default:
      Dec3p(index >> (3 * k + 1), k, offset, pos);
      Dec3p(index, k, j, pos + 3);
      break;
  }
}

void AddPulses(const int* pos, int count, int track, int16_t* code) {
  for (int k = 0; k < count; ++k) {
    const int i = (pos[k] & 15) * 4 + track;
    code[i] = int16_t(code[i] + ((pos[k] & 16) ? -512 : 512));
  }
}

void Acelp4p(const int32_t* ind, int bits, int16_t* code) {
  std::memset(code, 0, kSubframe * sizeof(int16_t));
  int pos[6];
  for (int t = 0; t < 4; ++t) {
    switch (bits) {
      case 20:
        Dec1p(ind[t], 4, 0, pos), AddPulses(pos, 1, t, code);
        break;
      case 36:
        Dec2p(ind[t], 4, 0, pos), AddPulses(pos, 2, t, code);
        break;
      case 44:
        if (t < 2) {
          Dec3p(ind[t], 4, 0, pos), AddPulses(pos, 3, t, code);
        } else {
          Dec2p(ind[t], 4, 0, pos), AddPulses(pos, 2, t, code);
        }
        break;
      case 52:
        Dec3p(ind[t], 4, 0, pos), AddPulses(pos, 3, t, code);
        break;
      case 64:
        Dec4p((ind[t] << 14) + ind[t + 4], 4, 0, pos), AddPulses(pos, 4, t, code);
        break;
      case 72:
        if (t < 2) {
          Dec5p((ind[t] << 10) + ind[t + 4], 4, 0, pos), AddPulses(pos, 5, t, code);
        } else {
          Dec4p((ind[t] << 14) + ind[t + 4], 4, 0, pos), AddPulses(pos, 4, t, code);
        }
        break;
      case 88:
        Dec6p((ind[t] << 11) + ind[t + 4], 4, 0, pos), AddPulses(pos, 6, t, code);
        break;
      default:
        break;
    }
  }
}

void ReadCodebook(Reader& r, int mode, int16_t* code) {
  if (mode == 0) {
    const int index = r.Read(12);
    std::memset(code, 0, kSubframe * sizeof(int16_t));
    code[(index >> 5) & 0x3E] = (index >> 11) & 1 ? -512 : 512;
    code[2 * (index & 0x1F) + 1] = (index >> 5) & 1 ? -512 : 512;
    return;
  }
  static constexpr int kFields[9][8] = {{0},
                                        {5, 5, 5, 5},
                                        {9, 9, 9, 9},
                                        {13, 13, 9, 9},
                                        {13, 13, 13, 13},
                                        {2, 2, 2, 2, 14, 14, 14, 14},
                                        {10, 10, 2, 2, 10, 10, 14, 14},
                                        {11, 11, 11, 11, 11, 11, 11, 11},
                                        {11, 11, 11, 11, 11, 11, 11, 11}};
  static constexpr int kCodeBits[9] = {0, 20, 36, 44, 52, 64, 72, 88, 88};
  int32_t ind[8] = {};
  for (int k = 0; k < 8 && kFields[mode][k] != 0; ++k) ind[k] = r.Read(kFields[mode][k]);
  Acelp4p(ind, kCodeBits[mode], code);
}

// ---- Gains and enhancers
// ---------------------------------------------------------------------------------------------

int16_t Median5(const int16_t* x) {
  int16_t v[5];
  std::memcpy(v, x, sizeof v);
  std::sort(v, v + 5);
  return v[2];
}

void Push(int16_t* history, int16_t value) {
  std::memmove(history, history + 1, 4 * sizeof(int16_t));
  history[4] = value;
}

void DecodeGain(SpeechState& s, int index, int bits, const int16_t* code, int16_t* gainPit, int32_t* gainCode, bool bfi,
                bool unusable) {
  int16_t* mem = s.decGain;
  int16_t e;
  int32_t L = DotProduct12(code, code, kSubframe, &e);
  e = int16_t(e - 24);
  BasicOpIsqrtN(&L, &e);
  const int16_t gInov = BasicOpExtractHigh(BasicOpLShl(L, e - 3));
  if (bfi) {
    mem[4] = std::min<int16_t>(Median5(mem + 7), 15565);
    *gainPit = BasicOpMult((unusable ? kPitchAttUnusable : kPitchAttBad)[s.bfiState], mem[4]);
    const int16_t t = Median5(mem + 12);
    mem[5] = s.vadHist > 2 ? t : BasicOpMult((unusable ? kCodeAttUnusable : kCodeAttBad)[s.bfiState], t);
    int32_t sum = 0;
    for (int i = 0; i < 4; ++i) sum = BasicOpLMac(sum, 8192, mem[i]);
    const int16_t energy = std::max<int16_t>(BasicOpSub(BasicOpExtractHigh(sum), 3072), -14336);
    std::memmove(mem + 1, mem, 3 * sizeof(int16_t));
    mem[0] = energy;
    Push(mem + 12, mem[5]);
    Push(mem + 7, mem[4]);
    *gainCode = BasicOpLMult(mem[5], gInov);
    return;
  }
  L = 30 << 24;
  for (int i = 0; i < 4; ++i) L = BasicOpLMac(L, kPredictor[i], mem[i]);
  int16_t g0 = BasicOpExtractHigh(L);
  L = BasicOpLShr(BasicOpLMult(g0, 5443), 8);
  int16_t exponent, fraction;
  BasicOpLExtract(L, &exponent, &fraction);
  g0 = BasicOpExtractLow(BasicOpPow2(14, fraction));
  exponent = int16_t(exponent - 14);
  const int16_t* entry = bits == 6 ? kGain6bit[index & 63] : kGain7bit[index & 127];
  *gainPit = entry[0];
  const int16_t gCode = entry[1];
  *gainCode = BasicOpLShl(BasicOpLMult(gCode, g0), exponent + 4);
  if (s.prevBfi) {
    const int32_t limit = BasicOpLMult(mem[6], 5120);
    if (*gainCode > limit && *gainCode > 6553600) *gainCode = limit;
  }
  mem[5] = mem[6] = BasicOpRound(BasicOpLShl(*gainCode, 3));
  mem[4] = *gainPit;
  Push(mem + 12, mem[5]);
  Push(mem + 7, mem[4]);
  Push(mem + 17, mem[4]);
  int16_t hi, lo;
  BasicOpLExtract(*gainCode, &hi, &lo);
  *gainCode = BasicOpLShl(BasicOpMpy32x16Dpf(hi, lo, gInov), 3);
  BasicOpLog2(gCode, &exponent, &fraction);
  exponent = int16_t(exponent - 11);
  const int16_t energy = BasicOpExtractLow(BasicOpLShr(BasicOpMpy32x16Dpf(exponent, fraction, 24660), 3));
  std::memmove(mem + 1, mem, 3 * sizeof(int16_t));
  mem[0] = energy;
}

void PhaseDispersion(int16_t gainCode, int16_t gainPit, int16_t* code, int level, int16_t* mem) {
  int state = gainPit < 9830 ? 0 : gainPit < 14746 ? 1 : 2;
  std::memmove(mem + 3, mem + 2, 5 * sizeof(int16_t));
  mem[2] = gainPit;
  if (BasicOpSub(gainCode, mem[1]) > BasicOpShl(mem[1], 1)) {
    if (state < 2) ++state;
  } else {
    int low = 0;
    for (int i = 0; i < 6; ++i) low += mem[2 + i] < 9830;
    if (low > 2) state = 0;
    if (state - mem[0] > 1) --state;
  }
  mem[1] = gainCode;
  mem[0] = int16_t(state);
  const int total = state + level;
  if (total >= 2) return;
  const int16_t* response = total == 0 ? kDispLow : kDispMid;
  int16_t buffer[2 * kSubframe] = {};
  for (int i = 0; i < kSubframe; ++i) {
    if (code[i] == 0) continue;
    for (int j = 0; j < kSubframe; ++j) buffer[i + j] = BasicOpAdd(buffer[i + j], BasicOpMultR(code[i], response[j]));
  }
  for (int i = 0; i < kSubframe; ++i) code[i] = BasicOpAdd(buffer[i], buffer[i + kSubframe]);
}

int16_t VoiceFactor(const int16_t* exc, int qExc, int16_t gainPit, const int16_t* code, int16_t gainCode) {
  int16_t x1, x2;
  int16_t e1 = BasicOpExtractHigh(DotProduct12(exc, exc, kSubframe, &x1));
  x1 = int16_t(x1 - 2 * qExc);
  const int32_t p = BasicOpLMult(gainPit, gainPit);
  int k = BasicOpNormL(p);
  e1 = BasicOpMult(e1, BasicOpExtractHigh(BasicOpLShl(p, k)));
  x1 = int16_t(x1 - k - 10);
  int16_t e2 = BasicOpExtractHigh(DotProduct12(code, code, kSubframe, &x2));
  k = BasicOpNormS(gainCode);
  const int16_t t = BasicOpShl(gainCode, k);
  e2 = BasicOpMult(e2, BasicOpMult(t, t));
  x2 = int16_t(x2 - 2 * k);
  const int d = x1 - x2;
  if (d >= 0) {
    e1 = int16_t(e1 >> 1);
    e2 = BasicOpShr(e2, d + 1);
  } else {
    e1 = BasicOpShr(e1, 1 - d);
    e2 = int16_t(e2 >> 1);
  }
  const int16_t diff = BasicOpSub(e1, e2), sum = BasicOpAdd(BasicOpAdd(e1, e2), 1);
  return diff >= 0 ? BasicOpDivS(std::min(diff, sum), sum)
                   : BasicOpNegate(BasicOpDivS(std::min<int16_t>(BasicOpNegate(diff), sum), sum));
}

// ---- Synthesis
// --------------------------------------------------------------------------------------------------------

void Synthesis(SpeechState& s, const int16_t* aq, int16_t* exc, int qNew, int16_t* out, int hfIndex, int16_t* hfIsf,
               int bits, DtxState dtxState, bool bfi) {
  int16_t hi[kOrder + kSubframe], lo[kOrder + kSubframe];
  std::memcpy(hi, s.memSynHi, sizeof s.memSynHi);
  std::memcpy(lo, s.memSynLo, sizeof s.memSynLo);
  SynFilt32(aq, exc, qNew, hi + kOrder, lo + kOrder);
  std::memcpy(s.memSynHi, hi + kSubframe, sizeof s.memSynHi);
  std::memcpy(s.memSynLo, lo + kSubframe, sizeof s.memSynLo);
  int16_t synth[kSubframe];
  Deemph32(hi + kOrder, lo + kOrder, synth, 22282, &s.memDeemph);
  Hp50(synth, kSubframe, s.memHp50);
  Oversamp16k(synth, out, s.memOversamp);

  int16_t hf[80];
  for (int16_t& v : hf) v = int16_t(BasicOpRandom(&s.seed2) >> 3);
  ScaleSig(exc, kSubframe, -3);
  const int q = qNew - 3;
  int16_t eE, eH;
  const int16_t ener = BasicOpExtractHigh(DotProduct12(exc, exc, kSubframe, &eE));
  eE = int16_t(eE - 2 * q);
  int16_t t = BasicOpExtractHigh(DotProduct12(hf, hf, 80, &eH));
  if (t > ener) {
    t = int16_t(t >> 1);
    ++eH;
  }
  int32_t L = int32_t(BasicOpDivS(std::min(t, ener), ener)) << 16;
  int16_t e = int16_t(eH - eE);
  BasicOpIsqrtN(&L, &e);
  L = BasicOpLShl(L, e + 1);
  const int16_t g = BasicOpExtractHigh(L);
  for (int16_t& v : hf) v = int16_t((int32_t(v) * g) >> 15);

  Hp400(synth, s.memHp400);
  int32_t e0 = 1, e1 = 1;
  for (int i = 0; i < kSubframe; ++i) e0 = BasicOpLMac(e0, synth[i], synth[i]);
  for (int i = 1; i < kSubframe; ++i) e1 = BasicOpLMac(e1, synth[i], synth[i - 1]);
  const int k = BasicOpNormL(e0);
  const int16_t r0 = BasicOpExtractHigh(BasicOpLShl(e0, k)), r1 = BasicOpExtractHigh(BasicOpLShl(e1, k));
  const int16_t tilt = r1 > 0 ? BasicOpDivS(std::min(r1, r0), r0) : 0;
  const int16_t g1 = int16_t(32767 - tilt);
  const int16_t g2 = BasicOpShl(BasicOpMult(g1, 20480), 1);
  const int16_t w1 = s.vadHist > 0 ? 0 : 32767, w2 = s.vadHist > 0 ? 32767 : 0;
  int16_t gain = BasicOpAdd(BasicOpMult(w1, g1), BasicOpMult(w2, g2));
  if (gain != 0) gain = BasicOpAdd(gain, 1);
  gain = std::max<int16_t>(gain, 3277);
  if (bits >= 477 && !bfi) {
    for (int16_t& v : hf) v = int16_t(2 * BasicOpMult(v, kHpGain[hfIndex & 15]));
  } else {
    for (int16_t& v : hf) v = int16_t((int32_t(v) * gain) >> 15);
  }
  int16_t ap[21];
  if (bits <= 132 && dtxState == kDtxSpeech) {
    int16_t hfA[21];
    IsfExtrapolation(hfIsf);
    IspAz(hfIsf, hfA, 20, false);
    WeightA(hfA, ap, 29491, 20);
    SynFilt<20>(ap, hf, hf, 80, s.memSynHf);
  } else {
    WeightA(aq, ap, 19661, 16);
    SynFilt<16>(ap, hf, hf, 80, s.memSynHf + 4);
  }
  Fir31(hf, s.memHfBand, kFir6k7k, true);
  if (bits >= 477) Fir31(hf, s.memHf7k, kFir7k, false);
  for (int i = 0; i < 80; ++i) out[i] = BasicOpAdd(out[i], hf[i]);
}

// ---- DTX
// ----------------------------------------------------------------------------------------------------------------

void DtxReset(DtxDecState& d) {
  std::memset(&d, 0, sizeof d);
  d.trueSidPeriodInv = 8192;
  d.logEn = d.oldLogEn = 3500;
  std::memcpy(d.isf, kIsfInit, sizeof d.isf);
  std::memcpy(d.isfOld, kIsfInit, sizeof d.isfOld);
  d.cngSeed = 21845;
  for (auto& row : d.isfHist) std::memcpy(row, kIsfInit, sizeof row);
  std::fill_n(d.logEnHist, 8, int16_t(3500));
  d.hangoverCount = 7;
  d.elapsedCount = 32767;
  d.ditherSeed = 21845;
}

DtxState DtxHandler(DtxDecState& d, RxType rx) {
  const bool inDtx = d.globalState == kDtx || d.globalState == kDtxMute;
  DtxState state;
  if (rx == kSidFirst || rx == kSidUpdate || rx == kSidBad ||
      (inDtx && (rx == kNoData || rx == kSpeechBad || rx == kSpeechLost))) {
    state = kDtx;
    if (d.globalState == kDtxMute && (rx == kSidBad || rx == kSidFirst || rx == kSpeechLost || rx == kNoData)) {
      state = kDtxMute;
    }
    d.sinceLastSid = BasicOpAdd(d.sinceLastSid, 1);
    if (rx != kSidUpdate && d.sinceLastSid > 50) state = kDtxMute;
  } else {
    state = kDtxSpeech;
    d.sinceLastSid = 0;
  }
  if (d.dataUpdated == 0 && rx == kSidUpdate) d.elapsedCount = 0;
  d.elapsedCount = BasicOpAdd(d.elapsedCount, 1);
  d.hangoverAdded = 0;
  if (rx == kSidFirst || rx == kSidUpdate || rx == kSidBad || rx == kNoData) {
    if (d.elapsedCount > 30) {
      d.hangoverAdded = 1;
      d.elapsedCount = 0;
      d.hangoverCount = 0;
    } else if (d.hangoverCount == 0) {
      d.elapsedCount = 0;
    } else {
      --d.hangoverCount;
    }
  } else {
    d.hangoverCount = 7;
  }
  if (state != kDtxSpeech) {
    d.sidFrame = d.validData = 0;
    if (rx == kSidFirst) {
      d.sidFrame = 1;
    } else if (rx == kSidUpdate) {
      d.sidFrame = d.validData = 1;
    } else if (rx == kSidBad) {
      d.sidFrame = 1;
      d.hangoverAdded = 0;
    }
  }
  return state;
}

void CnDithering(int16_t* isf, int32_t* logEn, int16_t* seed) {
  auto random = [&]() {
    const int16_t a = int16_t(BasicOpRandom(seed) >> 1);
    const int16_t b = int16_t(BasicOpRandom(seed) >> 1);
    return BasicOpAdd(a, b);
  };
  *logEn = std::max(BasicOpLAddSat(*logEn, BasicOpLMult(random(), 75)), 0);
  int16_t factor = 256;
  isf[0] = std::max<int16_t>(BasicOpAdd(isf[0], BasicOpMultR(random(), factor)), 128);
  for (int i = 1; i < kOrder - 1; ++i) {
    factor = int16_t(factor + 2);
    isf[i] = BasicOpAdd(isf[i], BasicOpMultR(random(), factor));
    if (isf[i] < isf[i - 1] + 448) isf[i] = BasicOpAdd(isf[i - 1], 448);
  }
  isf[kOrder - 2] = std::min<int16_t>(isf[kOrder - 2], 16384);
}

void DtxDecode(DtxDecState& d, int16_t* exc, DtxState state, int16_t* isfOut, Reader& r) {
  if (d.hangoverAdded && d.sidFrame) {
    const int next = (d.histIndex + 1) & 7;
    std::memcpy(d.isfHist[next], d.isfHist[d.histIndex], sizeof d.isfHist[0]);
    d.logEnHist[next] = d.logEnHist[d.histIndex];
    int32_t sum = 0;
    for (int16_t v : d.logEnHist) sum += v;
    d.logEn = int16_t(std::max<int32_t>((sum >> 1) + 1024, 0));
    for (int i = 0; i < kOrder; ++i) {
      int32_t total = 0;
      for (const auto& row : d.isfHist) total += row[i];
      d.isf[i] = int16_t(total >> 3);
    }
  }
  if (d.sidFrame) {
    std::memcpy(d.isfOld, d.isf, sizeof d.isf);
    d.oldLogEn = d.logEn;
    if (d.validData) {
      const int n = std::min<int>(d.sinceLastSid, 32);
      d.trueSidPeriodInv = n >= 2 ? BasicOpDivS(1024, int16_t(n * 1024)) : 16384;
      int16_t index[5];
      constexpr int kWidths[5] = {6, 6, 6, 5, 5};
      for (int i = 0; i < 5; ++i) index[i] = r.Read(kWidths[i]);
      const int16_t* parts[5] = {kDico1IsfNoise[index[0] & 63], kDico2IsfNoise[index[1] & 63],
                                 kDico3IsfNoise[index[2] & 63], kDico4IsfNoise[index[3] & 31],
                                 kDico5IsfNoise[index[4] & 31]};
      constexpr int kStart[5] = {0, 2, 5, 8, 12}, kLength[5] = {2, 3, 3, 4, 4};
      for (int p = 0; p < 5; ++p)
        for (int i = 0; i < kLength[p]; ++i) d.isf[kStart[p] + i] = parts[p][i];
      for (int i = 0; i < kOrder; ++i) d.isf[i] = BasicOpAdd(d.isf[i], kMeanIsfNoise[i]);
      ReorderIsf(d.isf, 128, kOrder);
      const int16_t energyIndex = r.Read(6);
      d.logEn = BasicOpMult(int16_t(energyIndex * 512), 12483);
      d.cnDith = r.Read(1);
      if (d.dataUpdated == 0 || d.globalState == kDtxSpeech) {
        std::memcpy(d.isfOld, d.isf, sizeof d.isf);
        d.oldLogEn = d.logEn;
      }
    }
  }
  if (d.sidFrame && d.validData) d.sinceLastSid = 0;
  int16_t f = BasicOpMult(BasicOpShl(d.sinceLastSid, 10), d.trueSidPeriodInv);
  f = int16_t(std::min<int16_t>(f, 1024) * 16);
  int32_t L = BasicOpLMult(f, d.logEn);
  for (int i = 0; i < kOrder; ++i) isfOut[i] = BasicOpMult(f, d.isf[i]);
  const int16_t g = int16_t(16384 - f);
  L = BasicOpLMac(L, g, d.oldLogEn);
  for (int i = 0; i < kOrder; ++i) isfOut[i] = BasicOpShl(BasicOpAdd(isfOut[i], BasicOpMult(g, d.isfOld[i])), 1);
  if (d.cnDith) CnDithering(isfOut, &L, &d.ditherSeed);
  L = BasicOpLShr(L, 9);
  const int16_t e = BasicOpExtractHigh(L);
  const int16_t m = BasicOpExtractLow((L - (int32_t(e) << 16)) >> 1);
  const int32_t level32 = BasicOpPow2(int16_t(e + 15), m);
  const int k = BasicOpNormL(level32);
  const int16_t level = BasicOpExtractHigh(BasicOpLShl(level32, k));
  const int ek = 15 - k;
  for (int i = 0; i < kFrame; ++i) exc[i] = int16_t(BasicOpRandom(&d.cngSeed) >> 4);
  int16_t ee;
  int32_t E = DotProduct12(exc, exc, kFrame, &ee);
  BasicOpIsqrtN(&E, &ee);
  const int16_t gain = BasicOpMult(level, BasicOpExtractHigh(E));
  const int shift = ek + ee + 4;
  for (int i = 0; i < kFrame; ++i) exc[i] = BasicOpShl(BasicOpMult(exc[i], gain), shift);
  if (state == kDtxMute) {
    int n = std::min<int>(d.sinceLastSid, 32);
    if (n <= 0) n = 8;
    d.trueSidPeriodInv = BasicOpDivS(1024, int16_t(n * 1024));
    d.sinceLastSid = 0;
    d.oldLogEn = d.logEn;
    d.logEn = BasicOpSub(d.logEn, 64);
  }
  if (d.sidFrame && (d.validData || d.hangoverAdded)) {
    d.sinceLastSid = 0;
    d.dataUpdated = 1;
  }
}

void DtxActivityUpdate(DtxDecState& d, const int16_t* isf, const int16_t* exc) {
  d.histIndex = int16_t((d.histIndex + 1) & 7);
  std::memcpy(d.isfHist[d.histIndex], isf, sizeof d.isfHist[0]);
  int32_t E = 0;
  for (int i = 0; i < kFrame; ++i) E = BasicOpLMac(E, exc[i], exc[i]);
  E >>= 1;
  int16_t exponent, fraction;
  BasicOpLog2(E, &exponent, &fraction);
  d.logEnHist[d.histIndex] = int16_t(exponent * 128 + (fraction >> 8) - 1024);
}

}  // namespace

int FrameBits(int mode) { return mode >= 0 && mode <= 9 ? kBits[mode] : 0; }
int FirstSubframeBits(int mode) { return mode >= 0 && mode <= 8 ? kFirstBits[mode] : 0; }

void StateReset(SpeechState& s, bool full) {
  std::memset(s.oldExc, 0, sizeof s.oldExc);
  std::memset(s.pastIsfq, 0, sizeof s.pastIsfq);
  s.oldT0Frac = 0;
  s.oldT0 = 64;
  s.firstFrame = 1;
  s.gcThreshold = 0;
  s.tiltCode = 0;
  std::memset(s.dispMem, 0, sizeof s.dispMem);
  s.qOld = 8;
  std::fill_n(s.qSubfr, 4, int16_t(8));
  if (!full) return;
  std::fill_n(s.decGain, 4, int16_t(-14336));
  std::fill_n(s.decGain + 4, 18, int16_t(0));
  std::memset(s.memOversamp, 0, sizeof s.memOversamp);
  std::memset(s.memHp50, 0, sizeof s.memHp50);
  std::memset(s.memHfBand, 0, sizeof s.memHfBand);
  std::memset(s.memHf7k, 0, sizeof s.memHf7k);
  std::memset(s.memHp400, 0, sizeof s.memHp400);
  std::fill_n(s.lagHist, 5, int16_t(64));
  std::memcpy(s.ispOld, kIspInit, sizeof s.ispOld);
  std::memcpy(s.isfOld, kIsfInit, sizeof s.isfOld);
  for (auto& row : s.isfBuf) std::memcpy(row, kIsfInit, sizeof row);
  s.memDeemph = 0;
  s.seed = s.seed2 = s.seed3 = 21845;
  s.bfiState = s.prevBfi = 0;
  std::memset(s.memSynHf, 0, sizeof s.memSynHf);
  std::memset(s.memSynHi, 0, sizeof s.memSynHi);
  std::memset(s.memSynLo, 0, sizeof s.memSynLo);
  DtxReset(s.dtx);
  s.vadHist = 0;
}

void DecodeFrame(SpeechState& s, int mode, RxType rxType, const int16_t* bits, int16_t* out) {
  const int b = FrameBits(mode);
  Reader r{bits, kMaxBits};
  const DtxState newState = DtxHandler(s.dtx, rxType);
  int16_t excCn[kFrame];
  int16_t isf[kOrder];
  if (newState != kDtxSpeech) DtxDecode(s.dtx, excCn, newState, isf, r);
  const bool bfi = rxType == kSpeechBad || rxType == kSpeechDegraded || rxType == kNoData || rxType == kSpeechLost;
  const bool unusable = rxType == kNoData || rxType == kSpeechLost;
  s.bfiState = bfi ? int16_t(std::min(s.bfiState + 1, 6)) : int16_t(s.bfiState >> 1);
  if (s.dtx.globalState == kDtx) {
    s.bfiState = 5;
    s.prevBfi = 0;
  } else if (s.dtx.globalState == kDtxMute) {
    s.bfiState = 5;
    s.prevBfi = 1;
  }
  if (newState != kDtxSpeech) {
    int16_t isp[kOrder], aq[kOrder + 1], isfTmp[kOrder];
    IsfIsp(isf, isp, kOrder);
    IspAz(isp, aq, kOrder, true);
    std::memcpy(isfTmp, s.isfOld, sizeof isfTmp);
    for (int k = 0; k < 4; ++k) {
      int16_t hfIsf[20];
      InterpolateIsf(isfTmp, isf, hfIsf, kInterpolation[k]);
      Synthesis(s, aq, excCn + kSubframe * k, 0, out + 80 * k, 1, hfIsf, b, newState, bfi);
    }
    StateReset(s, false);
    std::memcpy(s.isfOld, isf, sizeof isf);
    s.prevBfi = bfi;
    s.dtx.globalState = int16_t(newState);
    return;
  }
  const int16_t vad = r.Read(1);
  if (!bfi) s.vadHist = vad ? 0 : BasicOpAdd(s.vadHist, 1);

  int16_t index[7];
  const bool bits36 = b <= 132;
  if (bits36) {
    constexpr int kW[5] = {8, 8, 7, 7, 6};
    for (int i = 0; i < 5; ++i) index[i] = r.Read(kW[i]);
  } else {
    constexpr int kW[7] = {8, 8, 6, 7, 7, 5, 5};
    for (int i = 0; i < 7; ++i) index[i] = r.Read(kW[i]);
  }
  DecodeIsf(s, bits36, index, bfi, isf);
  int16_t ispNew[kOrder];
  IsfIsp(isf, ispNew, kOrder);
  if (s.firstFrame) {
    std::memcpy(s.ispOld, ispNew, sizeof ispNew);
    s.firstFrame = 0;
  }
  int16_t aq[4][kOrder + 1];
  for (int k = 0; k < 3; ++k) {
    int16_t isp[kOrder];
    const int16_t f = kInterpolation[k];
    for (int i = 0; i < kOrder; ++i)
      isp[i] = BasicOpRound(BasicOpLMac(BasicOpLMult(s.ispOld[i], int16_t(32767 - f + 1)), ispNew[i], f));
    IspAz(isp, aq[k], kOrder, false);
  }
  IspAz(ispNew, aq[3], kOrder, false);
  std::memcpy(s.ispOld, ispNew, sizeof ispNew);

  int32_t L = 0;
  for (int i = 0; i < kOrder - 1; ++i) {
    const int16_t d = int16_t(isf[i] - s.isfOld[i]);
    L = BasicOpLMac(L, d, d);
  }
  int16_t stab = BasicOpShl(BasicOpSub(20480, BasicOpMult(BasicOpExtractHigh(BasicOpLShl(L, 8)), 26214)), 1);
  stab = std::max<int16_t>(stab, 0);
  int16_t isfTmp[kOrder];
  std::memcpy(isfTmp, s.isfOld, sizeof isfTmp);
  std::memcpy(s.isfOld, isf, sizeof isf);

  int16_t buffer[kHistory + kFrame + 1];
  std::memcpy(buffer, s.oldExc, sizeof s.oldExc);
  int16_t* exc = buffer + kHistory;
  int t0Min = 0;
  int qNew = 0;
  for (int sub = 0; sub < 4; ++sub) {
    const int start = sub * kSubframe;
    int16_t t0;
    int frac;
    const bool absolute = sub == 0 || (sub == 2 && b > 132);
    if (absolute) {
      if (b <= 177) {
        const int i = r.Read(8);
        if (i < 116) {
          t0 = int16_t(34 + (i >> 1));
          frac = 2 * (i - 2 * (t0 - 34));
        } else {
          t0 = int16_t(i - 24);
          frac = 0;
        }
      } else {
        const int i = r.Read(9);
        if (i < 376) {
          t0 = int16_t(34 + (i >> 2));
          frac = i - 4 * (t0 - 34);
        } else if (i < 440) {
          const int j = i - 376;
          t0 = int16_t(128 + (j >> 1));
          frac = 2 * (j - 2 * (t0 - 128));
        } else {
          t0 = int16_t(i - 280);
          frac = 0;
        }
      }
      t0Min = std::max(t0 - 8, 34);
      if (t0Min + 15 > 231) t0Min = 216;
    } else if (b <= 177) {
      const int i = r.Read(5);
      t0 = int16_t(t0Min + (i >> 1));
      frac = 2 * (i - 2 * (t0 - t0Min));
    } else {
      const int i = r.Read(6);
      t0 = int16_t(t0Min + (i >> 2));
      frac = i - 4 * (t0 - t0Min);
    }
    if (bfi) {
      LagConceal(s, &t0, unusable);
      frac = 0;
    }
    t0 = std::clamp<int16_t>(t0, 34, 231);
    PredLt4(exc + start, t0, frac);
    const int select = unusable ? 1 : b <= 177 ? 0 : r.Read(1);
    if (select == 0) LowpassExc(exc + start);

    int16_t code[kSubframe];
    if (unusable) {
      for (int16_t& c : code) c = BasicOpShr(BasicOpRandom(&s.seed), 3);
    } else {
      // The paths follow the frame's bit count: a speech frame in the SID's mode takes the smallest codebook.
      ReadCodebook(r, b <= 132 ? 0 : mode, code);
    }
    PreemphCode(code, s.tiltCode);
    const int sharpLag = frac > 2 ? t0 + 1 : t0;
    for (int i = sharpLag; i < kSubframe; ++i)
      code[i] = BasicOpRound(BasicOpLMac(BasicOpDepositHigh(code[i]), code[i - sharpLag], 27853));

    const int gainBits = b <= 177 ? 6 : 7;
    const int gainIndex = r.Read(gainBits);
    int16_t gainPit;
    int32_t gainCode32;
    DecodeGain(s, gainIndex, gainBits, code, &gainPit, &gainCode32, bfi, unusable);

    int m = 8;
    for (int16_t q : s.qSubfr) m = std::min<int>(m, q);
    qNew = 0;
    int32_t scaled = gainCode32;
    while (BasicOpLSubSat(scaled, 0x08000000) < 0 && qNew < m) {
      scaled = BasicOpLShl(scaled, 1);
      ++qNew;
    }
    int16_t gainCode = BasicOpRound(scaled);
    ScaleSig(exc + start - kHistory, kHistory + kSubframe, qNew - s.qOld);
    s.qOld = int16_t(qNew);
    if (!bfi) {
      std::memmove(s.lagHist + 1, s.lagHist, 4 * sizeof(int16_t));
      s.lagHist[0] = t0;
      s.oldT0 = t0;
      s.oldT0Frac = 0;
    }

    int16_t exc2[kSubframe], excp[kSubframe];
    std::memcpy(exc2, exc + start, sizeof exc2);
    ScaleSig(exc2, kSubframe, -3);
    int16_t pitSharp = 0;
    if (b <= 177) {
      pitSharp = BasicOpShl(gainPit, 1);
      if (pitSharp > 16384) {
        for (int i = 0; i < kSubframe; ++i) {
          const int32_t product = int32_t(2 * int32_t(BasicOpMult(exc2[i], pitSharp)) * gainPit);
          excp[i] = BasicOpRound(BasicOpLShr(product, 1));
        }
      }
    }
    const int16_t voice = VoiceFactor(exc2, -3, gainPit, code, gainCode);
    s.tiltCode = BasicOpAdd(BasicOpShr(voice, 2), 8192);
    std::memcpy(exc2, exc + start, sizeof exc2);
    CombineExc(code, exc + start, gainCode, gainPit);
    int16_t mx = 1;
    for (int i = 0; i < kSubframe; ++i) mx = std::max(mx, BasicOpAbs(exc[start + i]));
    std::memmove(s.qSubfr + 1, s.qSubfr, 3 * sizeof(int16_t));
    s.qSubfr[0] = int16_t(BasicOpAdd(int16_t(BasicOpNormS(mx)), int16_t(qNew)) - 1);

    int16_t gcHi, gcLo;
    BasicOpLExtract(gainCode32, &gcHi, &gcLo);
    PhaseDispersion(gcHi, gainPit, code, b <= 132 ? 0 : b <= 177 ? 1 : 2, s.dispMem);

    const int16_t tv = int16_t(16384 - (voice >> 1));
    const int16_t fNoise = BasicOpMult(stab, tv);
    int32_t threshold;
    if (gainCode32 < s.gcThreshold) {
      threshold = std::min(BasicOpLAddSat(gainCode32, BasicOpMpy32x16Dpf(gcHi, gcLo, 6226)), s.gcThreshold);
    } else {
      threshold = std::max(BasicOpMpy32x16Dpf(gcHi, gcLo, 27536), s.gcThreshold);
    }
    s.gcThreshold = threshold;
    int16_t thHi, thLo;
    BasicOpLExtract(threshold, &thHi, &thLo);
    gainCode32 =
        BasicOpLAddSat(BasicOpMpy32x16Dpf(gcHi, gcLo, int16_t(32767 - fNoise)), BasicOpMpy32x16Dpf(thHi, thLo, fNoise));

    int16_t code2[kSubframe];
    PitchEnhance(code, code2, BasicOpAdd(BasicOpShr(voice, 3), 4096));
    gainCode = BasicOpRound(BasicOpLShl(gainCode32, qNew));
    CombineExc(code2, exc2, gainCode, gainPit);
    if (b <= 177 && pitSharp > 16384) {
      for (int i = 0; i < kSubframe; ++i) excp[i] = BasicOpAdd(excp[i], exc2[i]);
      Agc2(exc2, excp);
      std::memcpy(exc2, excp, sizeof exc2);
    }
    int16_t hfIsf[20] = {};
    if (b <= 132) {
      const int16_t f = kInterpolation[sub];
      for (int i = 0; i < kOrder; ++i) {
        hfIsf[i] = BasicOpRound(BasicOpLMac(int32_t(2 * int32_t(isfTmp[i]) * (32767 - f)), isf[i], f));
      }
    } else {
      std::memset(s.memSynHf, 0, 4 * sizeof(int16_t));
    }
    const int hfIndex = b >= 477 ? r.Read(4) : 0;
    Synthesis(s, aq[sub], exc2, qNew, out + 5 * start / 4, hfIndex, hfIsf, b, newState, bfi);
  }
  std::memcpy(s.oldExc, buffer + kFrame, sizeof s.oldExc);
  ScaleSig(exc, kFrame, -qNew);
  DtxActivityUpdate(s.dtx, isf, exc);
  s.dtx.globalState = int16_t(newState);
  s.prevBfi = bfi;
}

bool HomingTest(const int16_t* bits, int mode, int count) {
  const int16_t* table;
  switch (mode) {
    case 0:
      table = kHoming0;
      break;
    case 1:
      table = kHoming1;
      break;
    case 2:
      table = kHoming2;
      break;
    case 3:
      table = kHoming3;
      break;
    case 4:
      table = kHoming4;
      break;
    case 5:
      table = kHoming5;
      break;
    case 6:
      table = kHoming6;
      break;
    case 7:
      table = kHoming7;
      break;
    case 8:
      table = kHoming8;
      break;
    default:
      return false;
  }
  Reader r{bits, kMaxBits};
  auto masked = [&](int p, int16_t v) {
    if (mode != 8) return v;
    if (p == 10) return int16_t(v & 0x61FF);
    if (p == 17) return int16_t(v & 0xE0FF);
    if (p == 24) return int16_t(v & 0x7F0F);
    return v;
  };
  int whole, lastBits;
  if (mode == 8 && count == kBits[8]) {
    whole = 31;
    lastBits = 8;
  } else {
    whole = 0;
    while (count - 15 > 15 * whole) ++whole;
    lastBits = count - 15 * whole;
  }
  for (int p = 0; p < whole; ++p) {
    if (masked(p, r.Read(15)) != masked(p, table[p])) return false;
  }
  const int shift = 15 - lastBits;
  const int16_t last = masked(whole, int16_t(r.Read(lastBits) << (shift < 0 ? 0 : shift)));
  const int16_t expected =
      masked(whole, int16_t(table[whole] & (0x7FFF >> (shift < 0 ? 0 : 0)) & ~((1 << (shift < 0 ? 0 : shift)) - 1)));
  return last == expected;
}

}  // namespace zkaudec::amrwb
