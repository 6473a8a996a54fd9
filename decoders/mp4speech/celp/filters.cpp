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

// sqrt(num / den) 2^(shift / 2), for non-negative energies, without overflow.
int64_t RootOfRatio(int64_t num, int64_t den, int shift) {
  while (num >= (int64_t(1) << 32)) num >>= 1, den >>= 1;
  return int64_t(SquareRoot(uint64_t((num << shift) / std::max<int64_t>(den, 1))));
}

}  // namespace

uint64_t SquareRoot(uint64_t x) {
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

void Synthesise(const int32_t* x, int16_t* out, const int16_t* c, int order, int n, int32_t* y) {
  // y[0] is the newest output, y[k - 1] the k-th before the pair being made.
  for (int i = 0; i + 1 < n; i += 2) {
    uint32_t s0 = uint32_t(BasicOpLAddSat(x[i] >> 4, Tap(y[0], c[0])));
    for (int k = 2; k <= order; ++k) s0 += uint32_t(Tap(y[k - 1], c[k - 1]));
    const int32_t y0 = int32_t(s0 * 16u);
    uint32_t s1 = uint32_t(x[i + 1] >> 4);
    for (int k = 2; k <= order; ++k) s1 += uint32_t(Tap(y[k - 2], c[k - 1]));
    const int32_t doubled = int32_t(std::clamp<int64_t>(2 * ((int64_t(y0) * c[0]) >> 16), INT32_MIN, INT32_MAX));
    const int32_t y1 = int32_t(uint32_t(BasicOpLAddSat(int32_t(s1), doubled)) * 16u);
    std::memmove(y + 2, y, sizeof(int32_t) * (order - 2));
    y[1] = y0;
    y[0] = y1;
    out[i] = ToSample(y0);
    out[i + 1] = ToSample(y1);
  }
}

void FilterMpe(const int16_t* x, int16_t* out, const int16_t* negatedLpc, int order, int n, MpePostFilter& f) {
  int16_t numerator[kMaxOrder], denominator[kMaxOrder];
  int16_t w1 = 18022, w2 = 22938;
  for (int k = 0; k < order; ++k) {
    const int16_t a = int16_t(-negatedLpc[k]);
    numerator[k] = int16_t(BasicOpMult(a, w1));
    denominator[k] = int16_t(BasicOpMult(a, w2));
    w1 = int16_t(BasicOpMult(w1, 18022));
    w2 = int16_t(BasicOpMult(w2, 22938));
  }
  int16_t y2[kMaxFrame];
  for (int i = 0; i < n; ++i) {
    int32_t acc = 2048 * x[i];
    for (int k = 0; k < order; ++k) acc = BasicOpLAddSat(acc, numerator[k] * f.input[k]);
    const int16_t y1 = BasicOpSaturate(acc >> 11);
    std::memmove(f.input + 1, f.input, sizeof(int16_t) * (order - 1));
    f.input[0] = x[i];
    int32_t den = 2048 * y1;
    for (int k = 0; k < order; ++k) den = BasicOpLSubSat(den, denominator[k] * f.output[k]);
    y2[i] = BasicOpSaturate(den >> 11);
    std::memmove(f.output + 1, f.output, sizeof(int16_t) * (order - 1));
    f.output[0] = y2[i];
  }
  // Tilt from the first correlation of the input, smoothed.
  int64_t energy = 0, correlation = 0;
  for (int i = 0; i < n; ++i) {
    energy += int64_t(x[i]) * x[i];
    if (i + 1 < n) correlation += int64_t(x[i]) * x[i + 1];
  }
  const int32_t r1 = energy == 0 ? 0 : int32_t(std::clamp<int64_t>(correlation * 32768 / energy, -32768, 32767));
  f.tilt = BasicOpSaturate((f.tilt * 24576 + r1 * 8192) >> 15);
  const int16_t mu = int16_t(BasicOpMult(8192, f.tilt));
  int64_t ex = 1, ey = 1;
  int16_t y3[kMaxFrame];
  for (int i = 0; i < n; ++i) {
    y3[i] = BasicOpSaturate(BasicOpLSubSat(y2[i] * 32768, f.previous * mu) >> 15);
    f.previous = y2[i];
    ex += int64_t(x[i]) * x[i];
    ey += int64_t(y3[i]) * y3[i];
  }
  const int32_t h = ey < 2 ? 16384 : int32_t(std::min<int64_t>(RootOfRatio(ex, ey, 28), 32767));
  for (int i = 0; i < n; ++i) {
    f.gain = BasicOpSaturate((h * 1638 + f.gain * 31130) >> 15);
    out[i] = BasicOpSaturate((f.gain * y3[i]) >> 14);
  }
}

void FilterRpe(const int16_t* x, int16_t* out, const int16_t* c, int order, int n, RpePostFilter& f) {
  int16_t w1[kMaxOrder], w2[kMaxOrder];
  w1[0] = 21299;
  w2[0] = 24576;
  for (int i = 1; i < order; ++i) {
    w1[i] = int16_t(BasicOpMult(w1[i - 1], 21299));
    w2[i] = int16_t(BasicOpMult(w2[i - 1], 24576));
  }
  int64_t in = 0, outEnergy = 0;
  for (int j = 0; j < n; ++j) {
    int32_t b = x[j] * 2048;
    for (int i = 0; i < order; ++i) {
      const int32_t t = BasicOpLSubSat(f.input[i] * w1[i], w2[i] * f.output[i]);
      b = BasicOpLSubSat(b, BasicOpMulW(t, c[i]));
    }
    const int16_t l = BasicOpSaturate(BasicOpLAddSat(b, 1024) >> 11);
    const int32_t e = BasicOpLSubSat(b, (f.previous * 9830) >> 4);
    const int64_t g = (int64_t(e) * f.gain) >> 15;
    const int32_t filtered = int32_t(std::clamp<int64_t>(g, INT32_MIN, INT32_MAX));
    out[j] = BasicOpSaturate(BasicOpLAddSat(filtered, 1024) >> 11);
    f.previous = l;
    std::memmove(f.input + 1, f.input, sizeof(int16_t) * (order - 1));
    std::memmove(f.output + 1, f.output, sizeof(int16_t) * (order - 1));
    f.input[0] = x[j];
    f.output[0] = l;
    if (x[j] + out[j] != 0) {
      in += int64_t(x[j]) * x[j];
      outEnergy += int64_t(out[j]) * out[j];
    }
  }
  // Automatic gain: G = 0.9375 G + sqrt(Ein / Eout) / 16.
  const int64_t ratio = outEnergy > 0 ? RootOfRatio(in, outEnergy, 30) : 32768;  // Q15
  f.gain = int32_t(std::min<int64_t>((int64_t(f.gain) * 30720 >> 15) + ratio / 16, INT32_MAX));
}

}  // namespace zkaudec::mp4celp
