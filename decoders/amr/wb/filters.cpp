// AMR-WB's filters: synthesis, de-emphasis, high-pass, band and up-sampling filters, pitch interpolation and gain
// control.
#include "decoders/amr/wb/filters.h"

#include "decoders/amr/wb/tables/filters.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::amrwb {

namespace {

constexpr int16_t kHp50[5] = {16211, -8021, 4053, -8106, 4053};
constexpr int16_t kHp400[5] = {29280, -14160, 915, -1830, 915};

// A second-order high-pass section's words at one sample: its last two outputs in high words and 15-bit low
// words, and its last three inputs. Each is a 16-bit value, held in a full word.
struct AmrWbDecHighPassWords {
  int32_t y1hi, y1lo, y2hi, y2lo, x0, x1, x2;
};

// A section's new output at 32 bits, and the sample written for it.
struct AmrWbDecHighPassStep {
  int32_t y;
  int16_t sample;
};

// Runs a section over n samples in place; `step` is its arithmetic. The memory keeps {y2 high, y2 low, y1 high,
// y1 low, x0, x1} from one call to the next.
template <typename Step>
void AmrWbDecHighPass(int16_t* x, int n, int16_t* mem, Step step) {
  AmrWbDecHighPassWords w = {mem[2], mem[3], mem[0], mem[1], mem[4], mem[5], 0};
  for (int i = 0; i < n; ++i) {
    w.x2 = w.x1;
    w.x1 = w.x0;
    w.x0 = x[i];
    const AmrWbDecHighPassStep out = step(w);
    w.y2hi = w.y1hi;
    w.y2lo = w.y1lo;
    w.y1hi = out.y >> 16;
    w.y1lo = (out.y - w.y1hi * 65536) >> 1;
    x[i] = out.sample;
  }
  mem[0] = int16_t(w.y2hi), mem[1] = int16_t(w.y2lo), mem[2] = int16_t(w.y1hi), mem[3] = int16_t(w.y1lo);
  mem[4] = int16_t(w.x0), mem[5] = int16_t(w.x1);
}

// The sum of a filter's coefficients' sizes: times the largest input word, a bound on every partial sum.
template <std::size_t n>
constexpr int32_t AmrWbDecSizeSum(const int16_t (&h)[n]) {
  int32_t sum = 0;
  for (int16_t c : h) sum += c < 0 ? -c : c;
  return sum;
}

// The band filter sees words shifted down by 2, the 7 kHz one full-scale words: no sum of either leaves 32 bits,
// so the 64-bit sums and their clamp are not needed.
static_assert(int64_t(AmrWbDecSizeSum(kFir6k7k)) * 8192 <= INT32_MAX);
static_assert(int64_t(AmrWbDecSizeSum(kFir7k)) * 32768 <= INT32_MAX);

// No sum of the up-sampling filter over 16-bit words leaves 32 bits, at any phase.
constexpr bool AmrWbDecUpsamplingFits() {
  for (const auto& phase : kFirUp) {
    if (int64_t(AmrWbDecSizeSum(phase)) * 32768 > INT32_MAX) return false;
  }
  return true;
}

static_assert(AmrWbDecUpsamplingFits());

// No sum of the interpolation filter over 16-bit words leaves 32 bits, at any phase.
constexpr bool AmrWbDecInterpolationFits() {
  for (const auto& phase : kInter42) {
    if (int64_t(AmrWbDecSizeSum(phase)) * 32768 > INT32_MAX) return false;
  }
  return true;
}

static_assert(AmrWbDecInterpolationFits());

}  // namespace

namespace {

// Two 16-bit words in one, the first in the low half: what the paired multiplies take.
constexpr int32_t AmrWbDecPair(int16_t low, int16_t high) {
  return int32_t(uint32_t(uint16_t(low)) | uint32_t(uint16_t(high)) << 16);
}

// The pair of words at a 4-byte boundary.
inline int32_t AmrWbDecLoadPair(const int16_t* at) {
  int32_t pair;
  std::memcpy(&pair, __builtin_assume_aligned(at, 4), sizeof pair);
  return pair;
}

}  // namespace

void AmrWbDecSynFilt32(const int16_t* a, const int16_t* exc, int qNew, int16_t* hi, int16_t* lo) {
  const int16_t a0 = int16_t(a[0] >> (4 + qNew));
  const int s = BasicOpNormS(a[0]) - 2;
  // The low words are the 12-bit fractions 0 to 4095 that this filter writes, so sixteen of their products
  // never leave 32 bits. The high words' sums stay inside too while the coefficients' sizes add up to less
  // than 2^16; otherwise they take 64 bits.
  int32_t weight = 0;
  for (int j = 1; j <= kOrder; ++j) weight += a[j] < 0 ? -a[j] : a[j];
  const bool narrow = weight < 65536;
  // The past words in pairs at 4-byte boundaries (hi and lo start at one): an even output's sixteen past words
  // are eight pairs, word i - 16 + 2m taking a[16 - 2m] and the next a[15 - 2m]; an odd output's are seven
  // pairs from word i - 15 and the two ends alone. Wrapping sums do not depend on their order.
  int32_t evenPairs[8], oddPairs[7];
  for (int m = 0; m < 8; ++m) evenPairs[m] = AmrWbDecPair(a[16 - 2 * m], a[15 - 2 * m]);
  for (int m = 0; m < 7; ++m) oddPairs[m] = AmrWbDecPair(a[15 - 2 * m], a[14 - 2 * m]);
  for (int i = 0; i < kSubframe; ++i) {
    int32_t low = 0, doubledHigh = 0;
    if (narrow) {
      int32_t high = 0;
      if ((i & 1) == 0) {
        const int16_t* h = hi + i - 16;
        const int16_t* l = lo + i - 16;
#pragma GCC unroll 8
        for (int m = 0; m < 8; ++m) {
          const int32_t c = evenPairs[m], hw = AmrWbDecLoadPair(h + 2 * m), lw = AmrWbDecLoadPair(l + 2 * m);
          high = dsp::SmlaTT(dsp::SmlaBB(high, c, hw), c, hw);
          low = dsp::SmlaTT(dsp::SmlaBB(low, c, lw), c, lw);
        }
      } else {
        const int16_t* h = hi + i - 15;
        const int16_t* l = lo + i - 15;
        high = dsp::SmlaBB(dsp::SmulBB(a[16], hi[i - 16]), a[1], hi[i - 1]);
        low = dsp::SmlaBB(dsp::SmulBB(a[16], lo[i - 16]), a[1], lo[i - 1]);
#pragma GCC unroll 7
        for (int m = 0; m < 7; ++m) {
          const int32_t c = oddPairs[m], hw = AmrWbDecLoadPair(h + 2 * m), lw = AmrWbDecLoadPair(l + 2 * m);
          high = dsp::SmlaTT(dsp::SmlaBB(high, c, hw), c, hw);
          low = dsp::SmlaTT(dsp::SmlaBB(low, c, lw), c, lw);
        }
      }
      doubledHigh = dsp::QAdd(high, high);
    } else {
      int64_t high = 0;
#pragma GCC unroll 16
      for (int j = 1; j <= kOrder; ++j) {
        low = dsp::SmlaBB(low, a[j], lo[i - j]);
        high += int32_t(hi[i - j]) * a[j];
      }
      doubledHigh = Saturate32(2 * high);
    }
    int32_t L = dsp::QSub(0, dsp::QAdd(low, low));
    L >>= 12;
    L = BasicOpLMac(L, exc[i], a0);
    L = dsp::QSub(L, doubledHigh);
    L = int32_t(uint32_t(L) << (3 + s));
    hi[i] = int16_t(L >> 16);
    L >>= 4;
    lo[i] = int16_t(L - int32_t(hi[i]) * 4096);  // the 12 bits below the high word: 0 to 4095
  }
}

void AmrWbDecDeemph32(const int16_t* hi, const int16_t* lo, int16_t* y, int16_t mu, int16_t* mem) {
  const int16_t fac = int16_t(mu >> 1);
  int16_t previous = *mem;
  for (int i = 0; i < kSubframe; ++i) {
    int32_t L = int32_t((uint32_t(int32_t(hi[i]) << 16) + uint32_t(int32_t(lo[i]) * 16)) << 3);
    L = BasicOpLMac(L, previous, fac);
    y[i] = AmrWbDecRound2(L);
    previous = y[i];
  }
  *mem = y[kSubframe - 1];
}

void AmrWbDecHp50(int16_t* x, int n, int16_t* mem) {
  // Each group of products is summed exactly and saturated once; the output is taken at twice the kept scale.
  // The low words are 0 to 32767 and every coefficient is below 2^14, so each group's sum stays below 2^31 and
  // its doubling is the one saturating step.
  AmrWbDecHighPass(x, n, mem, [](const AmrWbDecHighPassWords& w) {
    int32_t L = dsp::QAdd(16384, dsp::QDAdd(0, dsp::SmlaBB(dsp::SmulBB(w.y1lo, kHp50[0]), w.y2lo, kHp50[1]))) >> 15;
    L = dsp::QDAdd(L, dsp::SmlaBB(dsp::SmulBB(w.y1hi, kHp50[0]), w.y2hi, kHp50[1]));
    L = dsp::QDAdd(L, dsp::SmlaBB(dsp::SmlaBB(dsp::SmulBB(w.x0, kHp50[2]), w.x1, kHp50[3]), w.x2, kHp50[4]));
    const int32_t doubled = dsp::QAdd(L, L);
    const int32_t y = dsp::QAdd(doubled, doubled);
    return AmrWbDecHighPassStep{y, AmrWbDecRound2(y)};
  });
}

void AmrWbDecHp400(int16_t* x, int16_t* mem) {
  // Each product of the high words and the inputs saturates on its own. The low words' products, doubled, stay
  // below 2^31 with the rounding term (32767 x 29280 x 2 + 16384), and the second one's is negative.
  AmrWbDecHighPass(x, kSubframe, mem, [](const AmrWbDecHighPassWords& w) {
    int32_t L = 16384 + 2 * dsp::SmulBB(w.y1lo, kHp400[0]);
    L = (L + 2 * dsp::SmulBB(w.y2lo, kHp400[1])) >> 15;
    L = dsp::QDAdd(L, w.y1hi * kHp400[0]);
    L = dsp::QDAdd(L, w.y2hi * kHp400[1]);
    L = dsp::QDAdd(L, w.x0 * kHp400[2]);
    L = dsp::QDAdd(L, w.x1 * kHp400[3]);
    L = dsp::QDAdd(L, w.x2 * kHp400[4]);
    const int32_t y = dsp::QAdd(L, L);
    return AmrWbDecHighPassStep{y, BasicOpRound(y)};
  });
}

void AmrWbDecFir31(int16_t* signal, int16_t* mem, const int16_t* h, bool quarter) {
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
    signal[i] = AmrWbDecRound2(first);
    signal[i + 1] = AmrWbDecRound2(second);
  }
  std::memcpy(mem, x + n, 30 * sizeof(int16_t));
}

void AmrWbDecOversamp16k(const int16_t* in, int16_t* out, int16_t* mem) {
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
    out[j] = AmrWbDecRound2(dsp::QAdd(sum, sum));
  }
  std::memcpy(mem, buffer + kSubframe, 24 * sizeof(int16_t));
}

void AmrWbDecPredLt4(int16_t* exc, int t0, int frac) {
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

void AmrWbDecLowpassExc(int16_t* exc) {
  int16_t out[kSubframe];
  for (int i = 0; i < kSubframe; ++i) {
    out[i] = AmrWbDecRound2(5898 * int64_t(exc[i - 1]) + 20972 * int64_t(exc[i]) + 5898 * int64_t(exc[i + 1]));
  }
  std::memcpy(exc, out, sizeof out);
}

void AmrWbDecAgc2(const int16_t* in, int16_t* out) {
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

}  // namespace zkaudec::amrwb
