#include "common/transform.h"

#include "platform/dsp.h"

#include <array>
#include <bit>
#include <utility>

namespace zkaudec {
namespace {

constexpr int32_t Neg(int32_t a) { return int32_t(0u - uint32_t(a)); }
inline int32_t Double(int32_t a) { return dsp::QAdd(a, a); }

using Complex = FftPoint;

inline Complex Load(const int32_t* point) { return {point[0], point[1]}; }
inline void Store(int32_t* point, Complex value) { point[0] = value.re, point[1] = value.im; }

// (x + jy)(c + js) in the radix-4 stages: the imaginary inner sum wraps.
inline Complex Twiddle(Complex x, uint32_t word) {
  const int32_t w = int32_t(word);
  return {Double(dsp::QSub(dsp::SmulWB(x.re, w), dsp::SmulWT(x.im, w))),
          Double(dsp::SmlaWB(dsp::SmulWT(x.re, w), x.im, w))};
}

inline Complex Rotate(int32_t x, int32_t y, uint32_t word) {
  Complex out;
  RotatePoint(x, y, word, out.re, out.im);
  return out;
}

inline void Butterfly(Complex& x0, Complex& x1, Complex& x2, Complex& x3) { FftButterflyPoints(x0, x1, x2, x3); }

// The first radix-4 stage: four adjacent points, no twiddles.
[[gnu::always_inline]] inline void FirstStage(int32_t* data, int points) {
  for (int group = 0; group < points; group += 4) {
    int32_t* p0 = data + 2 * group;
    Complex x0 = Load(p0), x1 = Load(p0 + 2), x2 = Load(p0 + 4), x3 = Load(p0 + 6);
    Butterfly(x0, x1, x2, x3);
    Store(p0, x0), Store(p0 + 2, x1), Store(p0 + 4, x2), Store(p0 + 6, x3);
  }
}

// The last stage of a transform of 2 * 4^n points, where both inner sums of the twiddle products saturate.
[[gnu::always_inline]] inline void Radix2Stage(int32_t* data, int points, const uint32_t* twiddles) {
  const int half = points / 2;
  for (int k = 0; k < half; ++k) {
    Complex a = Load(data + 2 * k), b = Load(data + 2 * (k + half));
    FftRadix2Butterfly(a, b, twiddles[k]);
    Store(data + 2 * k, a);
    Store(data + 2 * (k + half), b);
  }
}

// The radix-4 stages after the first, for a size given at run time or, inlined, fixed at compile time.
[[gnu::always_inline]] inline void LaterRadix4Stages(int32_t* data, int points, bool radix2, const uint32_t* twiddles) {
  const int radix4Points = radix2 ? points / 2 : points;
  // The later stages run through each twiddle triple once, over all groups.
  for (int quarter = 4, stride = points / 16; quarter < radix4Points; quarter *= 4, stride /= 4) {
    const int span = 4 * quarter;
    // Unrolled where the size is fixed: the twiddles and offsets become constants, the first triple drops out.
#pragma GCC unroll 4
    for (int j = 0; j < quarter; ++j) {
      const uint32_t w1 = twiddles[2 * j * stride], w2 = twiddles[j * stride], w3 = twiddles[3 * j * stride];
      for (int group = j; group < points; group += span) {
        int32_t* p0 = data + 2 * group;
        int32_t* p1 = p0 + 2 * quarter;
        int32_t* p2 = p1 + 2 * quarter;
        int32_t* p3 = p2 + 2 * quarter;
        Complex x0 = Load(p0), x1 = Load(p1), x2 = Load(p2), x3 = Load(p3);
        if (j > 0) {
          // The pairing of twiddles with points follows from the bit-reversed order.
          x1 = Twiddle(x1, w1);
          x2 = Twiddle(x2, w2);
          x3 = Twiddle(x3, w3);
        }
        Butterfly(x0, x1, x2, x3);
        Store(p0, x0), Store(p1, x1), Store(p2, x2), Store(p3, x3);
      }
    }
  }
}

// The stages after the first.
[[gnu::always_inline]] inline void LaterStages(int32_t* data, int points, bool radix2, const uint32_t* twiddles) {
  LaterRadix4Stages(data, points, radix2, twiddles);
  if (radix2) Radix2Stage(data, points, twiddles);
}

// One stage after the first for a size fixed at compile time, with the operations of LaterStages: the offsets
// between the four points are constants, so one pointer walks the butterflies.
template <int points, int quarter>
[[gnu::always_inline]] inline void FixedStage(int32_t* data, const uint32_t* twiddles) {
  constexpr int span = 4 * quarter, stride = points / span, offset = 2 * quarter;
  int32_t* const end = data + 2 * points;
  for (int32_t* p = data; p < end; p += 2 * span) {
    Complex x0 = Load(p), x1 = Load(p + offset), x2 = Load(p + 2 * offset), x3 = Load(p + 3 * offset);
    Butterfly(x0, x1, x2, x3);
    Store(p, x0), Store(p + offset, x1), Store(p + 2 * offset, x2), Store(p + 3 * offset, x3);
  }
  for (int j = 1; j < quarter; ++j) {
    const uint32_t w1 = twiddles[2 * j * stride], w2 = twiddles[j * stride], w3 = twiddles[3 * j * stride];
    for (int32_t* p = data + 2 * j; p < end; p += 2 * span) {
      Complex x0 = Load(p), x1 = Twiddle(Load(p + offset), w1), x2 = Twiddle(Load(p + 2 * offset), w2),
              x3 = Twiddle(Load(p + 3 * offset), w3);
      Butterfly(x0, x1, x2, x3);
      Store(p, x0), Store(p + offset, x1), Store(p + 2 * offset, x2), Store(p + 3 * offset, x3);
    }
  }
}

template <int points, bool radix2, int quarter = 4>
[[gnu::always_inline]] inline void FixedLaterStages(int32_t* data, const uint32_t* twiddles) {
  constexpr int radix4Points = radix2 ? points / 2 : points;
  if constexpr (quarter < radix4Points) {
    FixedStage<points, quarter>(data, twiddles);
    FixedLaterStages<points, radix2, 4 * quarter>(data, twiddles);
  } else if constexpr (radix2) {
    Radix2Stage(data, points, twiddles);
  }
}

// The stages after the reordering.
[[gnu::always_inline]] inline void Stages(int32_t* data, int points, bool radix2, const uint32_t* twiddles) {
  const int radix4Points = radix2 ? points / 2 : points;
  if (radix4Points > 1) FirstStage(data, points);
  LaterStages(data, points, radix2, twiddles);
}

}  // namespace

void FftBitReverse(int32_t* data, int points) {
  for (int i = 0, reversed = 0; i < points; ++i) {
    if (i < reversed) {
      std::swap(data[2 * i], data[2 * reversed]);
      std::swap(data[2 * i + 1], data[2 * reversed + 1]);
    }
    // Adds one to the reversed counter, carrying from its top bit down; past the last point it is 0 again.
    int bit = points >> 1;
    while ((reversed & bit) != 0) reversed ^= bit, bit >>= 1;
    reversed |= bit;
  }
}

void FftComplexRadix4(int32_t* data, int points, bool radix2, const uint32_t* twiddles) {
  FftBitReverse(data, points);
  FftComplexRadix4Reversed(data, points, radix2, twiddles);
}

void FftComplexRadix4Reversed(int32_t* data, int points, bool radix2, const uint32_t* twiddles) {
  Stages(data, points, radix2, twiddles);
}

void FftComplexRadix4AfterFirstStage(int32_t* data, int points, bool radix2, const uint32_t* twiddles) {
  // The long inverse MDCT, its halves and the short one run with their bounds fixed.
  if (points == 512 && radix2) return FixedLaterStages<512, true>(data, twiddles);
  if (points == 256 && !radix2) return FixedLaterStages<256, false>(data, twiddles);
  if (points == 64 && !radix2) return FixedLaterStages<64, false>(data, twiddles);
  LaterStages(data, points, radix2, twiddles);
}

template <int points>
void FftComplexRadix4Reversed(int32_t* data, const uint32_t* twiddles) {
  static_assert(points == 16 || points == 32);
  Stages(data, points, points == 32, twiddles);
}
template void FftComplexRadix4Reversed<16>(int32_t*, const uint32_t*);
template void FftComplexRadix4Reversed<32>(int32_t*, const uint32_t*);

template <int points>
void FftComplexRadix4AfterFirstStage(int32_t* data, const uint32_t* twiddles) {
  static_assert(points == 16 || points == 32);
  LaterStages(data, points, points == 32, twiddles);
}
template void FftComplexRadix4AfterFirstStage<16>(int32_t*, const uint32_t*);
template void FftComplexRadix4AfterFirstStage<32>(int32_t*, const uint32_t*);

void FftComplexRadix4MiddleStages32(int32_t* data, const uint32_t* twiddles) {
  LaterRadix4Stages(data, 32, true, twiddles);
}

void FftRadix4Butterfly(int32_t* a, int32_t* b, int32_t* c, int32_t* d) {
  Complex x0 = Load(a), x1 = Load(b), x2 = Load(c), x3 = Load(d);
  Butterfly(x0, x1, x2, x3);
  Store(a, x0), Store(b, x1), Store(c, x2), Store(d, x3);
}

// Points k and count/4 - 1 - k read and write the same four words, so each pass takes both and the
// rotations work in place.
void MdctPreRotate(const int32_t* input, int32_t* output, int count, const uint32_t* rotation) {
  const int half = count / 2, quarter = count / 4;
  for (int k = 0; k < quarter / 2; ++k) {
    const int j = quarter - 1 - k;
    const int32_t xk = input[2 * k], yk = input[half - 1 - 2 * k];
    const int32_t xj = input[2 * j], yj = input[half - 1 - 2 * j];
    Store(output + 2 * k, Rotate(xk, yk, rotation[k]));
    Store(output + 2 * j, Rotate(xj, yj, rotation[j]));
  }
}

// Point count/4 - 1 - k goes to the index of k's reversed bits, complemented, so one counter serves the pair.
void MdctPreRotateReversed(const int32_t* input, int32_t* output, int count, const uint32_t* rotation) {
  const int half = count / 2, quarter = count / 4;
  for (int k = 0, reversed = 0; k < quarter / 2; ++k) {
    const int j = quarter - 1 - k;
    Store(output + 2 * reversed, Rotate(input[2 * k], input[half - 1 - 2 * k], rotation[k]));
    Store(output + 2 * (quarter - 1 - reversed), Rotate(input[2 * j], input[half - 1 - 2 * j], rotation[j]));
    // Adds one to the reversed counter, carrying from its top bit down.
    int bit = quarter / 2;
    while (bit != 0 && (reversed & bit) != 0) reversed ^= bit, bit >>= 1;
    reversed |= bit;
  }
}

// Group g of the first stage holds the points whose indices, reversed, are 4g to 4g + 3: k0, k0 + P/2, k0 + P/4
// and k0 + 3P/4 of the P = count/4, with k0 the group number reversed in two bits fewer.
namespace {

// Group numbers of up to 7 bits, reversed: the long transform of 1024 lines has 128 groups.
constexpr int kReversedBits = 7;
constexpr auto kReversed = [] {
  std::array<uint8_t, 1 << kReversedBits> table{};
  for (int i = 0; i < int(table.size()); ++i) {
    int reversed = 0;
    for (int b = 0; b < kReversedBits; ++b) reversed |= (i >> b & 1) << (kReversedBits - 1 - b);
    table[std::size_t(i)] = uint8_t(reversed);
  }
  return table;
}();

// Group g of the pre-rotation and the first stage, its first point k0.
[[gnu::always_inline]] inline void PreRotateGroup(const int32_t* input, int32_t* output, int half, int quarter,
                                                  const uint32_t* rotation, int g, int k0) {
  const int32_t* head = input + 2 * k0;
  const int32_t* tail = input + (half - 1 - 2 * k0);
  const uint32_t* word = rotation + k0;
  // Point k0 + m quarter.
  const auto rotated = [&](int m) { return Rotate(head[2 * m * quarter], tail[-2 * m * quarter], word[m * quarter]); };
  Complex x0 = rotated(0), x1 = rotated(2), x2 = rotated(1), x3 = rotated(3);
  Butterfly(x0, x1, x2, x3);
  int32_t* p0 = output + 8 * g;
  Store(p0, x0), Store(p0 + 2, x1), Store(p0 + 4, x2), Store(p0 + 6, x3);
}

// The body of MdctPreRotateReversedFirstStage, inlined where the count is a constant so that the distances
// between the four points become immediate offsets.
[[gnu::always_inline]] inline void PreRotateFirstStage(const int32_t* input, int32_t* output, int count,
                                                       const uint32_t* rotation) {
  const int half = count / 2, points = count / 4, quarter = points / 4;
  if (quarter <= (1 << kReversedBits)) {
    const int shift = kReversedBits - std::countr_zero(unsigned(quarter));
    for (int g = 0; g < quarter; ++g)
      PreRotateGroup(input, output, half, quarter, rotation, g, kReversed[std::size_t(g)] >> shift);
    return;
  }
  for (int g = 0, k0 = 0; g < quarter; ++g) {
    PreRotateGroup(input, output, half, quarter, rotation, g, k0);
    // Adds one to the reversed group counter, carrying from its top bit down.
    int bit = quarter / 2;
    while (bit != 0 && (k0 & bit) != 0) k0 ^= bit, bit >>= 1;
    k0 |= bit;
  }
}

}  // namespace

void MdctPreRotateReversedFirstStage(const int32_t* input, int32_t* output, int count, const uint32_t* rotation) {
  // The long and the short inverse MDCT of 1024 and 128 lines.
  if (count == 2048) return PreRotateFirstStage(input, output, 2048, rotation);
  if (count == 256) return PreRotateFirstStage(input, output, 256, rotation);
  PreRotateFirstStage(input, output, count, rotation);
}

void MdctPostRotate(const int32_t* input, int32_t* output, int count, const uint32_t* rotation) {
  const int half = count / 2, quarter = count / 4;
  for (int k = 0; k < quarter / 2; ++k) {
    const int j = quarter - 1 - k;
    const Complex pk = Load(input + 2 * k), pj = Load(input + 2 * j);
    const Complex uk = Rotate(pk.re, pk.im, rotation[k]), uj = Rotate(pj.re, pj.im, rotation[j]);
    output[2 * k] = uk.re;
    output[half - 1 - 2 * k] = Neg(uk.im);
    output[2 * j] = uj.re;
    output[half - 1 - 2 * j] = Neg(uj.im);
  }
}

}  // namespace zkaudec
