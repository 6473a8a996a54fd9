#include "decoders/wma/mdct.h"

#include "common/basic_op.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>

namespace zkaudec::wma {
namespace {

// Upper word of a 64-bit product or sum of products.
constexpr int32_t High(int64_t x) { return int32_t(x >> 32); }
// A Q31 result from a sum of Q31 products: the upper word doubled, bit 0 clear.
constexpr int32_t Q31(int64_t x) { return Wrap32(int64_t(High(x)) * 2); }
// A Q30 result from a product of a Q31 and a Q30 value.
constexpr int32_t Q30(int64_t x) { return Wrap32(int64_t(High(x)) * 4); }

// The FFT's products: a 32-bit value times the upper half of a Q30 twiddle, each product truncated by itself.
constexpr int32_t MulTop(int32_t x, int32_t t) { return int32_t((int64_t(x) * (t >> 16)) >> 16); }

// Seeds of the FFT's twiddle recurrence, by log2 of its length: cos(pi / 2^k) and -sin(pi / 2^k) in Q31.
constexpr int kFirstSeed = 6;
struct FftSeedTables {
  std::array<int32_t, 7> cosine;
  std::array<int32_t, 7> negatedSine;
};
constexpr FftSeedTables WmaDecFftSeeds = {
    {2144896908, 2146836865, 2147321945, 2147443221, 2147473540, 2147481120, 2147483015},
    {-105372031, -52701888, -26352928, -13176712, -6588387, -3294197, -1647099}};

// Q31 constants of the rotations around the FFT of a transform of length M. The values for 8192 follow the rule
// of the others: sines truncated, cosines one below their truncation.
struct Rotation {
  int32_t sinQuarter, cosQuarter;              // of pi / 4M
  int32_t sinThreeQuarters, cosThreeQuarters;  // of 3 pi / 4M
  int32_t sinStep, cosStep;                    // of pi / M
  int32_t twiceSinStep;                        // 2 sin(pi / M)
};
constexpr std::array<Rotation, 7> WmaDecRotationParams = {{
    {13176711, 2147443221, 39528151, 2147119824, 52701886, 2146836865, 105403773},  // 128
    {6588386, 2147473540, 19764912, 2147392689, 26352927, 2147321945, 52705855},    // 256
    {3294197, 2147481120, 9882561, 2147460907, 13176711, 2147443221, 26353423},     // 512
    {1647099, 2147483015, 4941293, 2147477962, 6588386, 2147473540, 13176773},      // 1024
    {823549, 2147483489, 2470648, 2147482225, 3294197, 2147481120, 6588394},        // 2048
    {411774, 2147483607, 1235324, 2147483291, 1647099, 2147483015, 3294198},        // 4096
    {205887, 2147483637, 617662, 2147483558, 823549, 2147483489, 1647099},          // 8192
}};

// One step of the twiddle recurrence cos(a + s) = cos(a - s) - 2 sin s sin a, and its sine counterpart, with
// k = -2 sin s in Q31. `sign` is +1 for a rotation whose pair is (cos, -sin), -1 for (cos, sin).
struct Twiddle {
  int32_t re, im, previousRe, previousIm;
  void Advance(int32_t k, int sign) {
    const int32_t re2 = Wrap32(int64_t(previousRe) - sign * int64_t(Q31(int64_t(k) * im)));
    const int32_t im2 = Wrap32(int64_t(previousIm) + sign * int64_t(Q31(int64_t(k) * re)));
    previousRe = re;
    previousIm = im;
    re = re2;
    im = im2;
  }
};

// Point k becomes (x[2k] + j x[M-1-2k]) e^(-j (4k+1) pi / 4M), two points a step from both ends.
void PreRotate(int32_t* x, uint32_t m, const Rotation& r) {
  const int32_t k = -r.twiceSinStep;
  Twiddle front = {r.cosQuarter, -r.sinQuarter, r.cosThreeQuarters, r.sinThreeQuarters};
  Twiddle back = {r.sinThreeQuarters, -r.cosThreeQuarters, -r.sinQuarter, -r.cosQuarter};
  int32_t* f = x;
  int32_t* b = x + m - 2;
  for (uint32_t step = 0; step < m / 4; ++step, f += 2, b -= 2) {
    const int64_t fr = f[0], fi = f[1], br = b[0], bi = b[1];
    f[0] = Q31(front.re * fr - front.im * bi);
    f[1] = Q31(front.re * bi + front.im * fr);
    b[0] = Q31(back.re * br - back.im * fi);
    b[1] = Q31(back.re * fi + back.im * br);
    front.Advance(k, 1);
    back.Advance(k, -1);
  }
}

// Output 2k and 1 + 2k from the front, M-1-2k and M-2-2k from the back, the twiddle moving by -pi / M a step:
// the front point of step i turns by -i pi / M and the back point by -(i + 1) pi / M, so each twiddle serves the
// back of one step and the front of the next.
void PostRotate(int32_t* x, uint32_t m, const Rotation& r) {
  const int32_t k = -r.twiceSinStep;
  Twiddle t = {0x7FFFFFFF, 0, r.cosStep, r.sinStep};
  int32_t* f = x;
  int32_t* b = x + m - 2;
  for (uint32_t step = 0; step < m / 4; ++step, f += 2, b -= 2) {
    const int64_t fr = f[0], fi = f[1], br = b[0], bi = b[1];
    f[0] = Q31(t.re * fr - t.im * fi);
    b[1] = Wrap32(-int64_t(Q31(t.im * fr + t.re * fi)));
    t.Advance(k, 1);
    f[1] = Q31(t.re * br + t.im * bi);
    b[0] = Q31(-t.im * br + t.re * bi);
  }
}

// Radix-2 decimation in frequency over n = 2^log2n complex points, each stage halving; the result is the forward
// DFT divided by n, in natural order. Twiddles are Q30 pairs (cos, -sin) made by recurrence, stage by stage.
void WmaDecFft(int32_t* x, uint32_t log2n) {
  const uint32_t n = 1u << log2n;
  int32_t c = WmaDecFftSeeds.cosine[log2n - kFirstSeed] >> 1;
  int32_t s31 = WmaDecFftSeeds.negatedSine[log2n - kFirstSeed];
  int32_t s = s31 >> 1;
  for (uint32_t group = n; group > 2; group /= 2) {
    const int32_t cosStep = Wrap32(int64_t(0x3FFFFFFF) - Q30(int64_t(s31) * s));
    const int32_t sinStep = Q30(int64_t(s31) * c);
    const int32_t ns = Wrap32(2 * int64_t(sinStep));
    c = cosStep;
    s = sinStep;
    s31 = ns;
    const uint32_t half = group / 2;
    int32_t evenCos = 0x3FFFFFFF, evenSin = 0, oddCos = cosStep, oddSin = sinStep;
    for (uint32_t j = 0; j < half; j += 2) {
      for (int pair = 0; pair < 2; ++pair) {
        const uint32_t index = j + uint32_t(pair);
        const int32_t tc = pair == 0 ? evenCos : oddCos, ts = pair == 0 ? evenSin : oddSin;
        for (uint32_t start = 0; start < n; start += group) {
          int32_t* top = x + 2 * (start + index);
          int32_t* bottom = top + 2 * half;
          const int32_t ar = top[0] >> 1, ai = top[1] >> 1, br = bottom[0] >> 1, bi = bottom[1] >> 1;
          top[0] = ar + br;
          top[1] = ai + bi;
          const int32_t dr = ar - br, di = ai - bi;
          if (index == 0) {
            bottom[0] = dr;
            bottom[1] = di;
          } else {
            bottom[0] = Wrap32(4 * (int64_t(MulTop(dr, tc)) + MulTop(-di, ts)));
            bottom[1] = Wrap32(4 * (int64_t(MulTop(dr, ts)) + MulTop(di, tc)));
          }
        }
      }
      evenCos = Wrap32(int64_t(evenCos) - Q30(int64_t(ns) * oddSin));
      evenSin = Wrap32(int64_t(evenSin) + Q30(int64_t(ns) * oddCos));
      oddSin = Wrap32(int64_t(oddSin) + Q30(int64_t(ns) * evenCos));
      oddCos = Wrap32(int64_t(oddCos) - Q30(int64_t(ns) * evenSin));
    }
  }
  for (uint32_t start = 0; start < n; start += 2) {
    int32_t* p = x + 2 * start;
    const int32_t ar = p[0] >> 1, ai = p[1] >> 1, br = p[2] >> 1, bi = p[3] >> 1;
    p[0] = ar + br;
    p[1] = ai + bi;
    p[2] = ar - br;
    p[3] = ai - bi;
  }
  for (uint32_t i = 0, j = 0; i < n; ++i) {
    if (i < j) {
      std::swap(x[2 * i], x[2 * j]);
      std::swap(x[2 * i + 1], x[2 * j + 1]);
    }
    uint32_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j |= bit;
  }
}

// sin r and cos r for 0 <= r <= pi / 4, in double precision at compile time, by their Taylor series.
constexpr double SmallSin(double r) {
  double sum = 0, term = r;
  for (int k = 1; k < 14; ++k) sum += term, term *= -r * r / double((2 * k) * (2 * k + 1));
  return sum;
}
constexpr double SmallCos(double r) {
  double sum = 0, term = 1;
  for (int k = 1; k < 14; ++k) sum += term, term *= -r * r / double((2 * k - 1) * (2 * k));
  return sum;
}

// The sine windows of half length d = 64 .. 4096, one after the other (d's table starts at d - 64). Entry i packs
// floor(32768 cos t), at most 32767, in its low half and floor(32768 sin t) in its high half, t = (2i+1) pi / 8d.
constexpr uint32_t kSmallestHalf = 64, kLargestHalf = 4096;
constexpr auto WmaDecSineWindows = [] {
  constexpr double kPi = 3.14159265358979323846264338327950288;
  std::array<uint32_t, 2 * kLargestHalf - kSmallestHalf> table{};
  for (uint32_t d = kSmallestHalf; d <= kLargestHalf; d *= 2) {
    for (uint32_t i = 0; i < d; ++i) {
      const double t = double(2 * i + 1) * kPi / double(8 * d);
      const auto cosine = std::min<int32_t>(int32_t(32768 * SmallCos(t)), 32767);
      const auto sine = int32_t(32768 * SmallSin(t));
      table[d - kSmallestHalf + i] = uint32_t(uint16_t(cosine)) | uint32_t(sine) << 16;
    }
  }
  return table;
}();

constexpr uint32_t Log2(uint32_t v) { return uint32_t(std::bit_width(v) - 1); }

}  // namespace

void WmaDecImdct(int32_t* block, uint32_t length) {
  const Rotation& r = WmaDecRotationParams[Log2(length) - Log2(kSmallestTransform)];
  PreRotate(block, length, r);
  WmaDecFft(block, Log2(length) - 1);
  PostRotate(block, length, r);
}

void WmaDecWindowOverlap(int32_t* blockStart, uint32_t previousLength, uint32_t length, bool reverseOnly) {
  std::reverse(blockStart, blockStart + length);
  if (reverseOnly) return;
  const uint32_t d = std::min(previousLength, length) / 2;
  const uint32_t* window = WmaDecSineWindows.data() + (d - kSmallestHalf);
  int32_t* first = blockStart - d;
  int32_t* second = blockStart + d - 1;
  for (uint32_t i = 0; i < d; ++i) {
    const int64_t x = first[i], y = second[-ptrdiff_t(i)];
    const int32_t wc = int16_t(window[i] & 0xFFFF), ws = int16_t(window[i] >> 16);
    const int32_t difference = Saturate32(((x * wc) >> 16) - ((y * ws) >> 16));
    first[i] = Saturate32(2 * int64_t(difference));
    second[-ptrdiff_t(i)] = Saturate32(2 * (((x * ws) >> 16) + ((y * wc) >> 16)));
  }
}

WmaDecRotationStep WmaDecRotationStepOf(uint32_t length) {
  const Rotation& r = WmaDecRotationParams[Log2(length) - Log2(kSmallestTransform)];
  return {r.cosStep, r.sinStep};
}

void WmaDecPcmOut(const int32_t* samples, int16_t* out, uint32_t start, uint32_t end, int shift, uint32_t stride) {
  const int64_t bias = shift > 0 ? int64_t(1) << (shift - 1) : 0;
  for (uint32_t i = start; i < end; ++i, out += stride) *out = Saturate16((samples[i] + bias) >> shift);
}

}  // namespace zkaudec::wma
