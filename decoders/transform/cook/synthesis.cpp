// cook synthesis: the inverse transform (pre-rotation, FFT, post-rotation), the windowed overlap with optional
// gain control, and the frame driver that ties them to the frame reader.
#include "common/basic_op.h"
#include "common/const_math.h"
#include "decoders/transform/cook/core.h"
#include "platform/dsp.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zkaudec::cook {
namespace {

using const_math::kPi;

constexpr int32_t Q31(double x) {
  return int32_t(const_math::Limit(const_math::Round(x * 2147483648.0), INT32_MIN, INT32_MAX));
}

constexpr int32_t Neg(int32_t a) { return int32_t(0u - uint32_t(a)); }
inline int32_t High(int32_t a, int32_t b) { return dsp::MulHigh(a, b); }
inline int32_t SatAdd(int32_t a, int32_t b) { return dsp::QAdd(a, b); }
inline int32_t SatSub(int32_t a, int32_t b) { return dsp::QSub(a, b); }
constexpr int32_t kMax30 = (1 << 30) - 1, kMin30 = -(1 << 30);
constexpr int32_t Limit30(int32_t x) { return std::clamp(x, kMin30, kMax30); }
// The exact sum or difference, halved (floor) and limited to 31 bits, without a wider type.
constexpr int32_t HalfAdd(int32_t a, int32_t b) { return Limit30(int32_t((a >> 1) + (b >> 1) + (a & b & 1))); }
constexpr int32_t HalfSub(int32_t a, int32_t b) { return Limit30(int32_t((a >> 1) - (b >> 1) - (~a & b & 1))); }
static_assert(HalfAdd(3, 4) == 3 && HalfAdd(-3, -4) == -4 && HalfSub(3, 4) == -1 && HalfSub(4, 3) == 0 &&
              HalfSub(-4, -3) == -1 && HalfAdd(INT32_MAX, INT32_MAX) == kMax30 &&
              HalfSub(INT32_MIN, INT32_MAX) == kMin30);

// x >> count, arithmetic; 32 or more gives 0 or -1, and a negative count shifts left with saturation.
constexpr int32_t ShiftRight(int32_t x, int count) {
  if (count >= 0) return x >> std::min(count, 31);
  const int left = std::min(-count, 32);
  return int32_t(std::clamp<int64_t>(int64_t(x) * (int64_t(1) << left), INT32_MIN, INT32_MAX));
}
static_assert(ShiftRight(-5, 40) == -1 && ShiftRight(5, 31) == 0 && ShiftRight(3, -31) == INT32_MAX &&
              ShiftRight(-1, -32) == INT32_MIN && ShiftRight(-3, -2) == -12);

// Window pairs (sin t, cos t), t = (2k + 1) pi / (4n), k < n/2.
template <int n>
struct Window {
  int32_t pairs[n / 2][2];
  constexpr Window() : pairs{} {
    for (int k = 0; k < n / 2; ++k) {
      const double t = (2 * k + 1) * kPi / (4 * n);
      pairs[k][0] = Q31(const_math::Sin(t));
      pairs[k][1] = Q31(const_math::Cos(t));
    }
  }
};

// Wrapping a - 2 b, as the rotations combine their constants.
constexpr int32_t LessTwice(int32_t a, int32_t b) { return WrapSub(a, WrapAdd(b, b)); }

// Pre-rotation (P, Q, R, S, P - 2Q, R - 2S) for k < n/4: A (cos t + sin t), A sin t, A (cos u + sin u), A cos u,
// with t = (4k + 1) pi / (4n), u = (4k + 3) pi / (4n) and A = sqrt(n / 2048).
template <int n>
struct PreRotation {
  int32_t values[n / 4][6];
  constexpr PreRotation() : values{} {
    const double a = const_math::Sqrt(n / 2048.0);
    for (int k = 0; k < n / 4; ++k) {
      const double t = (4 * k + 1) * kPi / (4 * n), u = (4 * k + 3) * kPi / (4 * n);
      values[k][0] = Q31(a * (const_math::Cos(t) + const_math::Sin(t)));
      values[k][1] = Q31(a * const_math::Sin(t));
      values[k][2] = Q31(a * (const_math::Cos(u) + const_math::Sin(u)));
      values[k][3] = Q31(a * const_math::Cos(u));
      values[k][4] = LessTwice(values[k][0], values[k][1]);
      values[k][5] = LessTwice(values[k][2], values[k][3]);
    }
  }
};

// Post-rotation (0.5 (cos p + sin p), 0.5 sin p, their difference less the second), p = j pi / 1024.
struct PostRotation {
  int32_t values[257][3];
  constexpr PostRotation() : values{} {
    for (int j = 0; j <= 256; ++j) {
      const double p = j * kPi / 1024;
      values[j][0] = Q31(0.5 * (const_math::Cos(p) + const_math::Sin(p)));
      values[j][1] = Q31(0.5 * const_math::Sin(p));
      values[j][2] = LessTwice(values[j][0], values[j][1]);
    }
  }
};

// FFT twiddles of the radix-4 stages that combine blocks of 4c points, c from `first` up to a quarter of
// `points`, one stage after another: for k < c, w^(2k), w^k and w^(3k) of w = e^(-j 2 pi / 4c), each as
// (U, V, U + 2V) = (0.5 (re - im), 0.5 im, 0.5 (re + im)) as the products take them.
template <int first, int points>
struct Twiddles {
  int32_t values[2 * points][3];
  constexpr Twiddles() : values{} {
    int index = 0;
    for (int c = first; c < points; c *= 4) {
      for (int k = 0; k < c; ++k) {
        for (int power : {2 * k, k, 3 * k}) {
          const double angle = -2 * kPi * power / (4 * c);
          const double re = const_math::Cos(angle), im = const_math::Sin(angle);
          values[index][0] = Q31(0.5 * (re - im));
          values[index][1] = Q31(0.5 * im);
          values[index][2] = WrapAdd(values[index][0], WrapAdd(values[index][1], values[index][1]));
          ++index;
        }
      }
    }
  }
};

// Gain steps: 2^(k / 128), Q30.
struct GainSteps {
  int32_t values[128];
  constexpr GainSteps() : values{} {
    for (int k = 0; k < 128; ++k) values[k] = int32_t(const_math::Round(const_math::Exp2(k / 128.0) * (1 << 30)));
  }
};

constexpr Window<256> kWindow256;
constexpr Window<512> kWindow512;
constexpr Window<1024> kWindow1024;
constexpr PreRotation<256> kPre256;
constexpr PreRotation<512> kPre512;
constexpr PreRotation<1024> kPre1024;
constexpr PostRotation kPost;
constexpr Twiddles<8, 512> kOddTwiddles;   // FFTs of 128 and 512 points
constexpr Twiddles<4, 256> kEvenTwiddles;  // the FFT of 256 points
constexpr GainSteps kGainSteps;
static_assert(kPost.values[0][0] == 1 << 30 && kPost.values[0][1] == 0);

struct WindowView {
  const int32_t (*pairs)[2];  // (sine, cosine)
};
WindowView WindowOf(int n) {
  if (n == 256) return {kWindow256.pairs};
  if (n == 512) return {kWindow512.pairs};
  return {kWindow1024.pairs};
}
const int32_t (*PreRotationOf(int n))[6] {
  return n == 256 ? kPre256.values : n == 512 ? kPre512.values : kPre1024.values;
}

struct Complex {
  int32_t re, im;
};

// The pairs (i, bit-reverse(i)) with i below its reverse, for an FFT of `points` points; the reversed index
// counts up from its top bit.
template <int points>
struct ReversedPairs {
  static constexpr int kCount = [] {
    int count = 0;
    for (int i = 0, reversed = 0; i < points; ++i) {
      count += i < reversed;
      int bit = points >> 1;
      while ((reversed & bit) != 0) reversed ^= bit, bit >>= 1;
      reversed |= bit;
    }
    return count;
  }();
  uint16_t pairs[kCount][2];
  constexpr ReversedPairs() : pairs{} {
    for (int i = 0, reversed = 0, count = 0; i < points; ++i) {
      if (i < reversed) pairs[count][0] = uint16_t(i), pairs[count][1] = uint16_t(reversed), ++count;
      int bit = points >> 1;
      while ((reversed & bit) != 0) reversed ^= bit, bit >>= 1;
      reversed |= bit;
    }
  }
};
constexpr ReversedPairs<128> kReversed128;
constexpr ReversedPairs<256> kReversed256;
constexpr ReversedPairs<512> kReversed512;
static_assert(kReversed128.kCount == 56 && kReversed512.pairs[0][0] == 1 && kReversed512.pairs[0][1] == 256);

template <int points>
void SwapPairs(int32_t* x, const ReversedPairs<points>& table) {
  for (const auto& pair : table.pairs) {
    int32_t* a = x + 2 * pair[0];
    int32_t* b = x + 2 * pair[1];
    std::swap(a[0], b[0]);
    std::swap(a[1], b[1]);
  }
}

// Exchanges point i with point bit-reverse(i), each pair once.
void BitReverse(int32_t* x, int points, int) {
  if (points == 128) return SwapPairs(x, kReversed128);
  if (points == 256) return SwapPairs(x, kReversed256);
  SwapPairs(x, kReversed512);
}

void FirstRadix4(int32_t* x, int points) {
  for (int g = 0; g < points; g += 4) {
    int32_t* p = x + 2 * g;
    const Complex x0{p[0], p[1]}, x1{p[2], p[3]}, x2{p[4], p[5]}, x3{p[6], p[7]};
    const Complex s01{SatAdd(x0.re, x1.re), SatAdd(x0.im, x1.im)}, d01{SatSub(x0.re, x1.re), SatSub(x0.im, x1.im)};
    const Complex s23{SatAdd(x2.re, x3.re), SatAdd(x2.im, x3.im)}, d23{SatSub(x2.re, x3.re), SatSub(x2.im, x3.im)};
    p[0] = SatAdd(s01.re, s23.re), p[1] = SatAdd(s01.im, s23.im);
    p[2] = SatAdd(d01.re, d23.im), p[3] = SatSub(d01.im, d23.re);
    p[4] = SatSub(s01.re, s23.re), p[5] = SatSub(s01.im, s23.im);
    p[6] = SatSub(d01.re, d23.im), p[7] = SatAdd(d01.im, d23.re);
  }
}

// The first stage of an odd-sized FFT: radix 8, outputs halved.
void FirstRadix8(int32_t* x, int points) {
  constexpr int32_t c = 0x5A82799A;  // 1 / sqrt 2
  for (int g = 0; g < points; g += 8) {
    int32_t* p = x + 2 * g;
    Complex v[8];
    for (int i = 0; i < 8; ++i) v[i] = {p[2 * i], p[2 * i + 1]};
    auto sum = [](Complex a, Complex b) { return Complex{SatAdd(a.re, b.re), SatAdd(a.im, b.im)}; };
    auto diff = [](Complex a, Complex b) { return Complex{SatSub(a.re, b.re), SatSub(a.im, b.im)}; };
    const Complex s01 = sum(v[0], v[1]), s23 = sum(v[2], v[3]), s45 = sum(v[4], v[5]), s67 = sum(v[6], v[7]);
    const Complex d01 = diff(v[0], v[1]), d23 = diff(v[2], v[3]), d45 = diff(v[4], v[5]), d67 = diff(v[6], v[7]);
    const Complex e0{HalfAdd(s01.re, s23.re), HalfAdd(s01.im, s23.im)};
    const Complex e1{HalfAdd(s45.re, s67.re), HalfAdd(s45.im, s67.im)};
    Complex out[8];
    out[0] = {SatAdd(e0.re, e1.re), SatAdd(e0.im, e1.im)};
    out[4] = {SatSub(e0.re, e1.re), SatSub(e0.im, e1.im)};
    const int32_t f0 = HalfSub(s01.re, s23.re), f1 = HalfSub(s45.im, s67.im);
    const int32_t f2 = HalfSub(s01.im, s23.im), f3 = HalfSub(s45.re, s67.re);
    out[2] = {SatAdd(f0, f1), SatSub(f2, f3)};
    out[6] = {SatSub(f0, f1), SatAdd(f2, f3)};
    const int32_t pp = SatAdd(d45.re, d67.im), q = SatSub(d45.im, d67.re);
    const int32_t r = SatSub(d45.re, d67.im), s = SatAdd(d45.im, d67.re);
    const int32_t g0 = HalfAdd(d01.re, d23.im), g1 = HalfSub(d01.im, d23.re);
    const int32_t h0 = HalfSub(d01.re, d23.im), h1 = HalfAdd(d01.im, d23.re);
    const int32_t pq = High(SatAdd(pp, q), c), pmq = High(SatSub(pp, q), c);
    const int32_t rms = High(SatSub(r, s), c), rps = High(SatAdd(r, s), c);
    out[1] = {SatAdd(g0, pq), SatSub(g1, pmq)};
    out[5] = {SatSub(g0, pq), SatAdd(g1, pmq)};
    out[3] = {SatSub(h0, rms), SatSub(h1, rps)};
    out[7] = {SatAdd(h0, rms), SatAdd(h1, rps)};
    for (int i = 0; i < 8; ++i) p[2 * i] = out[i].re, p[2 * i + 1] = out[i].im;
  }
}

// x times the twiddle (U, V, U + 2V), at half scale; `plain` leaves the outer sum and difference unsaturated.
inline Complex Twiddle(Complex x, const int32_t* w, bool plain) {
  const int32_t t = High(w[1], SatAdd(x.re, x.im));
  const int32_t a = High(x.re, w[2]), b = High(x.im, w[0]);
  if (plain) return {WrapSub(a, t), WrapAdd(t, b)};
  return {SatSub(a, t), SatAdd(t, b)};
}

void RaG2DecFft(int32_t* x, int points, int log2) {
  BitReverse(x, points, log2);
  int c;
  const int32_t(*twiddles)[3];
  if (log2 % 2 == 0) {
    FirstRadix4(x, points);
    c = 4, twiddles = kEvenTwiddles.values;
  } else {
    FirstRadix8(x, points);
    c = 8, twiddles = kOddTwiddles.values;
  }
  for (; c < points; twiddles += 3 * c, c *= 4) {
    // Butterflies of one stage touch disjoint points: walking k outside the groups loads each twiddle once.
    for (int k = 0; k < c; ++k) {
      const int32_t(*w)[3] = twiddles + 3 * k;
      const int quarter = 2 * c;  // one quarter of a group, in words
      for (int32_t* p0 = x + 2 * k; p0 < x + 2 * points; p0 += 4 * quarter) {
        int32_t* p1 = p0 + quarter;
        int32_t* p2 = p1 + quarter;
        int32_t* p3 = p2 + quarter;
        const Complex a{p0[0] >> 2, p0[1] >> 2};
        const Complex b = Twiddle({p1[0], p1[1]}, w[0], false);
        const Complex cc = Twiddle({p2[0], p2[1]}, w[1], true);
        const Complex d = Twiddle({p3[0], p3[1]}, w[2], false);
        const Complex sab{SatAdd(a.re, b.re), SatAdd(a.im, b.im)}, dab{SatSub(a.re, b.re), SatSub(a.im, b.im)};
        const Complex scd{SatAdd(cc.re, d.re), SatAdd(cc.im, d.im)}, dcd{SatSub(cc.re, d.re), SatSub(cc.im, d.im)};
        p0[0] = SatAdd(sab.re, scd.re), p0[1] = SatAdd(sab.im, scd.im);
        p1[0] = SatAdd(dab.re, dcd.im), p1[1] = SatSub(dab.im, dcd.re);
        p2[0] = SatSub(sab.re, scd.re), p2[1] = SatSub(sab.im, scd.im);
        p3[0] = SatSub(dab.re, dcd.im), p3[1] = SatAdd(dab.im, dcd.re);
      }
    }
  }
}

// The gain curve of a record in log2 units at the nine edges of the frame's eighths, from `last` at the end.
void RaG2DecGainCurve(const RaG2DecGainRecord& record, int32_t offset, int32_t last, int32_t (&curve)[9]) {
  curve[8] = last;
  for (int j = 7; j >= 0; --j) {
    curve[j] = curve[j + 1];
    for (int k = 0; k < record.count; ++k)
      if (record.locations[k] == j) curve[j] = record.levels[k] + offset;
  }
}

int32_t CurveMaximum(const int32_t (&curve)[9]) { return std::max(0, *std::max_element(curve, curve + 9)); }

void ShiftArea(int32_t* values, int count, int left) {
  for (int i = 0; i < count; ++i) values[i] = Limit30(ShiftRight(values[i], -left));
}

struct GainOverlap {
  int n, stride;
  WindowView window;
  int32_t* y;
  int32_t* o;
  int16_t* out;
};

// The gains of segment q (of four, n/8 samples each): the front samples run upward from the curve's edge q to
// q + 1, the back ones downward from edge 8 - q to 7 - q; a ramp steps in 128ths of a doubling.
struct SegmentRamps {
  int32_t frontStart, backStart, frontStep, backStep;
};
SegmentRamps RampsOf(const int32_t (&curve)[9], int q, int segmentBits) {
  const int32_t scale = 1 << (7 - segmentBits);
  return {curve[q], curve[8 - q], (curve[q + 1] - curve[q]) * scale, (curve[7 - q] - curve[8 - q]) * scale};
}

// 4 x, wrapping; for a gain step (below 2, Q30) times a windowed value (below 2^30) it fits in 32 bits.
inline int32_t Quadruple(int32_t x) { return int32_t(uint32_t(x) << 2); }

// Output of the frame through the previous frame's gain curve.
// `narrow`: s is at most 16.
template <bool narrow>
void RaG2DecGainApply(const GainOverlap& g, const int32_t (&curve)[9], int32_t m, int sA, int sO, int s) {
  const int segment = g.n / 8, segmentBits = __builtin_ctz(unsigned(segment));
  const int32_t rounding = s > 0 ? int32_t(1) << (s - 1) : 0;
  const int half = g.n / 2;
  // A sum beyond 32 bits, shifted by at most 16, is beyond 16 bits too: saturating it early gives the same sample.
  auto output = [s, sO, rounding](int32_t a, int32_t o) {
    if constexpr (narrow) return Saturate16(SatAdd(SatAdd(a, o >> sO), rounding) >> s);
    return Saturate16((int64_t(a) + (o >> sO) + rounding) >> s);
  };
  for (int q = 0; q < 4; ++q) {
    const auto [frontStart, backStart, frontStep, backStep] = RampsOf(curve, q, segmentBits);
    int32_t front = 128 * frontStart, back = 128 * backStart;
    // Constant gains: the counts are at least 0, as m is the curve's maximum (or 0).
    const bool constant = frontStep == 0 && backStep == 0;
    const int frontShift = std::clamp(sA - frontStart + m, 0, 31), backShift = std::clamp(sA - backStart + m, 0, 31);
    for (int k = q * segment; k < (q + 1) * segment && constant; ++k) {
      const int32_t y = g.y[half - 1 - k];
      g.out[k * g.stride] = output(High(g.window.pairs[k][0], y) >> frontShift, g.o[k]);
      g.out[(g.n - 1 - k) * g.stride] = output(High(g.window.pairs[k][1], y) >> backShift, g.o[g.n - 1 - k]);
    }
    for (int k = q * segment; k < (q + 1) * segment && !constant; ++k) {
      const int32_t y = g.y[half - 1 - k];
      const int32_t windowedFront = High(g.window.pairs[k][0], y), windowedBack = High(g.window.pairs[k][1], y);
      back += backStep;
      // The gain steps stay below 2, so each product fits in 32 bits.
      const int32_t a =
          ShiftRight(Quadruple(High(kGainSteps.values[front & 127], windowedFront)), sA - (front >> 7) + m);
      const int32_t b = ShiftRight(Quadruple(High(kGainSteps.values[back & 127], windowedBack)), sA - (back >> 7) + m);
      front += frontStep;
      g.out[k * g.stride] = output(a, g.o[k]);
      g.out[(g.n - 1 - k) * g.stride] = output(b, g.o[g.n - 1 - k]);
    }
  }
}

// The overlap for the next frame through the current frame's gain curve. Both ramps step before use, as the
// output's do, so that the aliasing of the two frames cancels.
void RaG2DecGainNext(const GainOverlap& g, const int32_t (&curve)[9], int32_t m) {
  const int segment = g.n / 8, segmentBits = __builtin_ctz(unsigned(segment));
  const int half = g.n / 2;
  for (int q = 0; q < 4; ++q) {
    const auto [frontStart, backStart, frontStep, backStep] = RampsOf(curve, q, segmentBits);
    int32_t front = 128 * frontStart, back = 128 * backStart;
    // Constant gains: m is the curve's maximum (or 0), so the counts are at least 0.
    const bool constant = frontStep == 0 && backStep == 0;
    const int frontShift = std::clamp(m - frontStart, 0, 31), backShift = std::clamp(m - backStart, 0, 31);
    // Locals, as the stores below could otherwise alias the record's sizes.
    const int32_t* const ys = g.y + half;
    const int32_t(*const window)[2] = g.window.pairs;
    int32_t* const o = g.o;
    int32_t* const last = o + g.n - 1;
    for (int k = q * segment; k < (q + 1) * segment && constant; ++k) {
      const int32_t y = ys[k];
      o[k] = High(window[k][1], y) >> frontShift;
      last[-k] = Neg(High(window[k][0], y)) >> backShift;
    }
    for (int k = q * segment; k < (q + 1) * segment && !constant; ++k) {
      const int32_t y = g.y[half + k];
      const int32_t windowedFront = High(g.window.pairs[k][1], y), windowedBack = Neg(High(g.window.pairs[k][0], y));
      back += backStep;
      const int32_t a = ShiftRight(windowedFront, m - (front >> 7));
      const int32_t b = ShiftRight(windowedBack, m - (back >> 7));
      g.o[k] = Quadruple(High(kGainSteps.values[front & 127], a));
      g.o[g.n - 1 - k] = Quadruple(High(kGainSteps.values[back & 127], b));
      front += frontStep;
    }
  }
}

void RaG2DecGainOverlap(RaG2DecChannelState& channel, const GainOverlap& g) {
  int32_t current[9], previous[9];
  RaG2DecGainCurve(channel.currentGain, 0, 0, current);
  RaG2DecGainCurve(channel.previousGain, current[0], current[0], previous);
  const int32_t maximumBefore = channel.previousGain.maximum;
  channel.previousGain.maximum = CurveMaximum(previous);
  channel.currentGain.maximum = CurveMaximum(current);

  int cc = 5 - maximumBefore - channel.previousShift;
  int dd = 5 - channel.previousGain.maximum - channel.currentShift;
  int e = 0;
  if (cc < 0 || dd < 0) {
    e = std::max(-cc, -dd);
    ShiftArea(g.y, g.n, e);
    ShiftArea(g.o, g.n, e);
    cc += e, dd += e;
  }
  int sA = 0, sO = 0, s = dd;
  if (cc < dd) {
    sA = dd - cc, s = cc;
  } else if (dd < cc) {
    sO = cc - dd;
  }
  auto* apply = s <= 16 ? RaG2DecGainApply<true> : RaG2DecGainApply<false>;
  apply(g, previous, channel.previousGain.maximum, std::min(sA, 31), std::min(sO, 31), std::min(s, 31));
  RaG2DecGainNext(g, current, channel.currentGain.maximum);
  if (e > 0) {
    for (int i = 0; i < g.n; ++i) g.y[i] >>= e, g.o[i] >>= e;
  }
}

}  // namespace

void RaG2DecImdct(int n, int32_t* x, int headroom) {
  const int prescale = headroom <= 3 ? 4 - headroom : 0;
  const int32_t(*pre)[6] = PreRotationOf(n);
  for (int k = 0; k < n / 4; ++k) {
    const int32_t g = x[2 * k] >> prescale, g2 = x[n - 1 - 2 * k] >> prescale;
    const int32_t a = x[2 * k + 1] >> prescale, b = x[n - 2 - 2 * k] >> prescale;
    const int32_t p = pre[k][0], q = pre[k][1], r = pre[k][2], s = pre[k][3];
    const int32_t t = High(WrapAdd(g, g2), q);
    x[2 * k] = WrapAdd(t, High(g, pre[k][4]));
    x[2 * k + 1] = WrapSub(High(g2, p), t);
    const int32_t u = High(WrapAdd(a, b), s);
    x[n - 1 - 2 * k] = WrapSub(High(r, a), u);
    x[n - 2 - 2 * k] = WrapAdd(u, High(pre[k][5], b));
  }
  const int log2 = n == 256 ? 7 : n == 512 ? 8 : 9;
  RaG2DecFft(x, n / 2, log2);
  const int step = 1024 / n;
  // v << prescale limited to 31 bits, in 32-bit arithmetic.
  const int32_t top = kMax30 >> prescale, bottom = kMin30 >> prescale;
  auto finish = [prescale, top, bottom](int32_t v) {
    if (prescale == 0) return v;
    return v > top ? kMax30 : v < bottom ? kMin30 : int32_t(uint32_t(v) << prescale);
  };
  for (int k = 0; k < n / 4; ++k) {
    const int32_t* pair = kPost.values[k * step];
    const int32_t* next = kPost.values[(k + 1) * step];
    const int32_t e = x[2 * k], f = x[2 * k + 1], l = x[n - 2 - 2 * k], m = Neg(x[n - 1 - 2 * k]);
    const int32_t ef = High(pair[1], WrapAdd(e, f)), lm = High(next[1], WrapAdd(l, m));
    x[2 * k] = finish(WrapAdd(ef, High(pair[2], e)));
    x[n - 1 - 2 * k] = finish(WrapSub(ef, High(pair[0], f)));
    x[2 * k + 1] = finish(WrapAdd(lm, High(next[2], l)));
    x[n - 2 - 2 * k] = finish(WrapSub(lm, High(next[0], m)));
  }
}

namespace {

// The plain overlap, where neither frame has gains: the window pairs of the transform's output against the
// overlap O, rounded to 16 bits.
void RaG2DecOverlap(const GainOverlap& g) {
  const int n = g.n, stride = g.stride;
  const int32_t* y = g.y;
  int32_t* o = g.o;
  int16_t* out = g.out;
  const WindowView& window = g.window;
  // sat16(sat27(x) >> 5) is sat16(x >> 5): what the 27-bit limit cuts, the 16-bit one cuts too.
  for (int k = 0; k < n / 2; ++k) {
    const int32_t v = y[n / 2 - 1 - k];
    const int32_t front = dsp::QAdd(dsp::QAdd(o[k], High(v, window.pairs[k][0])), 16);
    const int32_t back = dsp::QAdd(dsp::QAdd(o[n - 1 - k], High(v, window.pairs[k][1])), 16);
    out[k * stride] = Saturate16(front >> 5);
    out[(n - 1 - k) * stride] = Saturate16(back >> 5);
    const int32_t w = y[n / 2 + k];
    o[k] = High(w, window.pairs[k][1]);
    o[n - 1 - k] = Neg(High(w, window.pairs[k][0]));
  }
}

}  // namespace

void RaG2DecOverlapChannel(const RaG2DecState& core, RaG2DecChannelState& channel, int16_t* out, int stride) {
  const int n = core.shape.samplesPerChannel;
  int32_t* y = channel.area.data();
  int32_t* o = y + kMaxSamples;
  const WindowView window = WindowOf(n);
  const bool gains = channel.previousGain.count > 0 || channel.currentGain.count > 0 || channel.previousShift != 0 ||
                     channel.currentShift != 0;
  const GainOverlap g = {n, stride, window, y, o, out};
  if (gains)
    RaG2DecGainOverlap(channel, g);
  else
    RaG2DecOverlap(g);
  channel.previousGain = channel.currentGain;
  channel.previousShift = channel.currentShift;
}

Result RaG2DecSynthFrame(RaG2DecState& core, const uint8_t* data, uint32_t frameBytes, bool lost, int16_t* out) {
  const int n = core.shape.samplesPerChannel, channels = core.shape.channels;
  if (!lost) {
    if (const Result r = RaG2DecParseAndDequantise(core, data, frameBytes); Failed(r)) {
      std::memset(out, 0, sizeof(int16_t) * size_t(n) * size_t(channels));
      for (RaG2DecChannelState& channel : core.channel) {
        channel.area.fill(0);
        channel.previousShift = channel.currentShift = 0;
      }
      return r;
    }
    for (int c = 0; c < channels; ++c) RaG2DecImdct(n, core.channel[c].area.data(), core.channel[c].headroom);
  } else {
    // A lost frame repeats the last transform output at three quarters.
    for (int c = 0; c < channels; ++c) {
      int32_t* y = core.channel[c].area.data();
      for (int i = 0; i < n; ++i) y[i] = (y[i] >> 2) + (y[i] >> 1);
    }
  }
  for (int c = 0; c < channels; ++c) RaG2DecOverlapChannel(core, core.channel[c], out + c, channels);
  return S_OK;
}

bool RaG2DecCoreShapeValid(const RaG2DecCoreParameters& shape) {
  const int n = shape.samplesPerChannel;
  if (shape.channels < 1 || shape.channels > 2 || (n != 256 && n != 512 && n != 1024)) return false;
  if (shape.subbands < 1 || shape.subbands > kMaxSubbands || shape.subbands * kSubbandValues > n) return false;
  if (shape.jsBits != 0 && (shape.jsBits < 2 || shape.jsBits > 6)) return false;
  return shape.jsStart >= 0 && shape.jsStart <= shape.subbands && shape.subbands + shape.jsStart <= kMaxCodedSubbands;
}

HeapPtr<RaG2DecState> RaG2DecCreateCore(const RaG2DecCoreParameters& shape, uint32_t maxFrameBytes) {
  HeapPtr<RaG2DecState> core = MakeOnHeap<RaG2DecState>();
  if (core == nullptr) return nullptr;
  core->unmasked = MakeArrayOnHeap<uint8_t>(std::max<uint32_t>(maxFrameBytes, 1));
  if (core->unmasked == nullptr) return nullptr;
  core->unmaskedBytes = maxFrameBytes;
  core->shape = shape;
  core->jointStereo = shape.channels == 2 && shape.jsBits > 0;
  if (!core->jointStereo) core->shape.jsStart = core->shape.jsBits = 0;
  const int n = shape.samplesPerChannel;
  core->controlBits = core->jointStereo && n > 512 ? 7 : core->jointStereo && n > 256 ? 6 : 5;
  core->codedSubbands = core->shape.subbands + core->shape.jsStart;
  core->sizeIndex = n == 256 ? 0 : n == 512 ? 1 : 2;
  for (RaG2DecChannelState& channel : core->channel) channel.dither = kDitherSeed;
  return core;
}

}  // namespace zkaudec::cook
