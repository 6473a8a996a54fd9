// The all-pole synthesis filter shared by every excitation, and the two post-filters.
#include "decoders/mp4speech/celp/basic_ops.h"
#include "decoders/mp4speech/celp/core.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::mp4celp {
namespace {

// 2 ((y c) >> 16) in 32 bits, wrapping.
int32_t Tap(int32_t y, int16_t c) { return int32_t(uint32_t((int64_t(y) * c) >> 16) * 2u); }

int16_t ToSample(int32_t y) {
  const int64_t v = BasicOpLAddSat(y, 16384);
  const int64_t shifted = v >= 0 ? v >> 15 : -((-v) >> 15);
  // A loud sample is saturated rather than wrapped into 16 bits.
  return int16_t(std::clamp<int64_t>(shifted, -32768, 32767));
}

// An energy as a normalised 32-bit mantissa in 2^30 .. 2^31 - 1 and the left shift that made it (negative for a
// sum past 32 bits): energy = mantissa 2^-shift. Below 2^31 this is the saturating 32-bit sum normalised; the sums
// are kept in 64 bits because at ordinary speech levels (80 samples of rms 5200) the 32-bit sum stops at its limit,
// and two limited energies read as a ratio of 1 whatever the filter did.
struct Mp4CelpDecEnergy {
  int32_t m;
  int shift;
};

Mp4CelpDecEnergy NormaliseEnergy(int64_t e) {
  if (e <= 0) return {0, 0};
  int shift = 0;
  while (e > INT32_MAX) e >>= 1, --shift;
  while (e < int64_t(1) << 30) e <<= 1, ++shift;
  return {int32_t(e), shift};
}

// sqrt(a / b) for energies a >= 0, b > 0, as a pair: the normalised energies divided (the numerator halved where it
// would reach the divisor), then the square root with the exponent that the shifts leave.
Mp4CelpDecPair RootOfRatio(int64_t a, int64_t b) {
  if (a == 0) return {};
  Mp4CelpDecEnergy num = NormaliseEnergy(a);
  const Mp4CelpDecEnergy den = NormaliseEnergy(b);
  if (num.m >= den.m) num.m >>= 1, --num.shift;
  return Mp4CelpDecSqrt(BasicOpDiv32(num.m, den.m), num.shift - den.shift);
}

// The first correlation over the energy, Q15: both brought to the energy's normalisation, divided in 16 steps.
int16_t CorrelationRatio(int64_t correlation, int64_t energy) {
  if (energy == 0) return 0;
  const Mp4CelpDecEnergy e = NormaliseEnergy(energy);
  const int64_t c = e.shift >= 0 ? correlation * (int64_t(1) << e.shift) : correlation >> -e.shift;
  return BasicOpSaturate(BasicOpDivL(int32_t(c), e.m >> 16));
}

// A pair's value m 2^-(15 + e) scaled to Q14, saturated.
int16_t PairToQ14(Mp4CelpDecPair p) {
  const int shift = 1 + p.e;
  return shift >= 0 ? int16_t(p.m >> std::min(shift, 15)) : BasicOpSaturate(BasicOpLShl(p.m, -shift));
}

// x shifted right by a pair's exponent, or left (saturated) when it is not positive.
int32_t ShiftByExponent(int32_t x, int e) { return e > 0 ? x >> std::min(e, 31) : BasicOpLShl(x, -e); }

}  // namespace

uint64_t Mp4CelpDecSquareRoot(uint64_t x) {
  uint64_t r = 0, bit = uint64_t(1) << 62;
  while (bit > x) bit >>= 2;
  for (; bit != 0; bit >>= 2) {
    if (x >= r + bit) {
      x -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
  }
  return r;
}

void Mp4CelpDecSynthesise(const int32_t* x, int16_t* out, const int16_t* c, int order, int n, int32_t* y) {
  // The past outputs, oldest first, then this subframe's: now[i - k] is the k-th output before sample i. The
  // memory y holds the newest first.
  int32_t line[kMaxOrder + kMaxFrame];
  for (int k = 0; k < order; ++k) line[order - 1 - k] = y[k];
  int32_t* now = line + order;
  for (int i = 0; i + 1 < n; i += 2) {
    const int32_t* p = now + i;
    uint32_t s0 = uint32_t(BasicOpLAddSat(x[i] >> 4, Tap(p[-1], c[0])));
    for (int k = 2; k <= order; ++k) s0 += uint32_t(Tap(p[-k], c[k - 1]));
    const int32_t y0 = int32_t(s0 * 16u);
    uint32_t s1 = uint32_t(x[i + 1] >> 4);
    for (int k = 2; k <= order; ++k) s1 += uint32_t(Tap(p[1 - k], c[k - 1]));
    const int32_t doubled = int32_t(std::clamp<int64_t>(2 * ((int64_t(y0) * c[0]) >> 16), INT32_MIN, INT32_MAX));
    const int32_t y1 = int32_t(uint32_t(BasicOpLAddSat(int32_t(s1), doubled)) * 16u);
    now[i] = y0;
    now[i + 1] = y1;
    out[i] = ToSample(y0);
    out[i + 1] = ToSample(y1);
  }
  for (int k = 0; k < order; ++k) y[k] = now[(n & ~1) - 1 - k];
}

void Mp4CelpDecFilterMpe(const int16_t* x, int16_t* out, const int16_t* negatedLpc, int order, int n,
                         Mp4CelpDecMpePostFilter& f) {
  int16_t numerator[kMaxOrder], denominator[kMaxOrder];
  int16_t w1 = 18022, w2 = 22938;
  for (int k = 0; k < order; ++k) {
    const int16_t a = int16_t(-negatedLpc[k]);
    numerator[k] = int16_t(BasicOpMult(a, w1));
    denominator[k] = int16_t(BasicOpMult(a, w2));
    w1 = int16_t(BasicOpMult(w1, 18022));
    w2 = int16_t(BasicOpMult(w2, 22938));
  }
  // The past inputs and outputs, oldest first, then this subframe's; the memories hold the newest first.
  int16_t xs[kMaxOrder + kMaxFrame], ys[kMaxOrder + kMaxFrame];
  for (int k = 0; k < order; ++k) xs[order - 1 - k] = f.input[k], ys[order - 1 - k] = f.output[k];
  std::memcpy(xs + order, x, sizeof(int16_t) * n);
  int16_t* y2 = ys + order;
  for (int i = 0; i < n; ++i) {
    const int16_t* pastX = xs + order + i - 1;
    const int16_t* pastY = y2 + i - 1;
    int32_t acc = 2048 * x[i];
    for (int k = 0; k < order; ++k) acc = BasicOpLAddSat(acc, numerator[k] * pastX[-k]);
    const int16_t y1 = BasicOpSaturate(acc >> 11);
    int32_t den = 2048 * y1;
    for (int k = 0; k < order; ++k) den = BasicOpLSubSat(den, denominator[k] * pastY[-k]);
    y2[i] = BasicOpSaturate(den >> 11);
  }
  for (int k = 0; k < order; ++k) f.input[k] = xs[order + n - 1 - k], f.output[k] = y2[n - 1 - k];
  // Tilt from the first correlation of the input, smoothed.
  int64_t energy = 0, correlation = 0;
  for (int i = 0; i < n; ++i) {
    energy += int32_t(x[i]) * x[i];
    if (i + 1 < n) correlation += int32_t(x[i]) * x[i + 1];
  }
  const int16_t r1 = CorrelationRatio(correlation, energy);
  f.tilt = BasicOpSaturate((f.tilt * 24576 + r1 * 8192) >> 15);
  const int16_t mu = int16_t(BasicOpMult(8192, f.tilt));
  int64_t ex = 1, ey = 1;
  int16_t y3[kMaxFrame];
  for (int i = 0; i < n; ++i) {
    y3[i] = BasicOpSaturate(BasicOpLSubSat(y2[i] * 32768, f.previous * mu) >> 15);
    f.previous = y2[i];
    ex += int32_t(x[i]) * x[i];
    ey += int32_t(y3[i]) * y3[i];
  }
  const int32_t h = ey < 2 ? 16384 : PairToQ14(RootOfRatio(ex, ey));
  for (int i = 0; i < n; ++i) {
    f.gain = BasicOpSaturate((h * 1638 + f.gain * 31130) >> 15);
    out[i] = BasicOpSaturate((f.gain * y3[i]) >> 14);
  }
}

void Mp4CelpDecFilterRpe(const int16_t* x, int16_t* out, const int16_t* c, int order, int n,
                         Mp4CelpDecRpePostFilter& f) {
  int16_t w1[kMaxOrder], w2[kMaxOrder];
  w1[0] = 21299;
  w2[0] = 24576;
  for (int i = 1; i < order; ++i) {
    w1[i] = int16_t(BasicOpMult(w1[i - 1], 21299));
    w2[i] = int16_t(BasicOpMult(w2[i - 1], 24576));
  }
  // The past inputs and unfiltered outputs, oldest first, then this subframe's; the memories hold the newest first.
  int16_t xs[kMaxOrder + kMaxFrame], ls[kMaxOrder + kMaxFrame];
  for (int i = 0; i < order; ++i) xs[order - 1 - i] = f.input[i], ls[order - 1 - i] = f.output[i];
  std::memcpy(xs + order, x, sizeof(int16_t) * n);
  int64_t in = 0, outEnergy = 0;
  for (int j = 0; j < n; ++j) {
    const int16_t* pastX = xs + order + j - 1;
    const int16_t* pastL = ls + order + j - 1;
    int32_t b = x[j] * 2048;
    for (int i = 0; i < order; ++i) {
      const int32_t t = BasicOpLSubSat(pastX[-i] * w1[i], w2[i] * pastL[-i]);
      b = BasicOpLSubSat(b, BasicOpMulW(t, c[i]));
    }
    const int16_t l = BasicOpSaturate(BasicOpLAddSat(b, 1024) >> 11);
    const int32_t e = BasicOpLSubSat(b, (f.previous * 9830) >> 4);
    const int32_t filtered = ShiftByExponent(BasicOpMulW(e, f.gain.m), f.gain.e);
    out[j] = BasicOpSaturate(BasicOpLAddSat(filtered, 1024) >> 11);
    f.previous = l;
    ls[order + j] = l;
    if (x[j] + out[j] != 0) {
      in += int32_t(x[j]) * x[j];
      outEnergy += int32_t(out[j]) * out[j];
    }
  }
  for (int i = 0; i < order; ++i) f.input[i] = xs[order + n - 1 - i], f.output[i] = ls[order + n - 1 - i];
  // Automatic gain: G = 0.9375 G + sqrt(Ein / Eout) / 16; with no output energy the ratio is 1.
  const Mp4CelpDecPair ratio = outEnergy > 0 ? RootOfRatio(in, outEnergy) : Mp4CelpDecPair{16384, -1};
  const int32_t kept = BasicOpMult(f.gain.m, 30720);
  const int k = kept == 0 ? 0 : BasicOpNormL(kept) - 16;
  const Mp4CelpDecPair decayed{int16_t(k > 0 ? kept << k : kept >> -k), int16_t(f.gain.e + k)};
  f.gain = Mp4CelpDecPseudoFloatAdd(decayed, {ratio.m, int16_t(ratio.e + 4)});
}

}  // namespace zkaudec::mp4celp
