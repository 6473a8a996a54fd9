#include "decoders/vorbis/codebook.h"
#include "decoders/vorbis/floor.h"
#include "decoders/vorbis/tables/floor0_tables.h"
#include "platform/dsp.h"

#include <algorithm>
#include <climits>

namespace zkaudec::vorbis {
namespace {

// The curve is computed in two number forms of its own: `Lsp` (m / 2^28) x 2^-e with bit 30 of |m| set, and
// `Half` (m / 2^15) x 2^-e with 16384 <= |m| <= 32767 (zero is (0, 0)).
struct VorbisDecLspFloat {
  int32_t m;
  int32_t e;
};

struct VorbisDecHalfFloat {
  int32_t m;
  int32_t e;
};

constexpr int32_t kOne29 = 0x20000000;  // 1.0 in Q29

// |x|, with 0x80000000 taken as 0x7FFFFFFF.
inline uint32_t Magnitude(int32_t x) {
  return x >= 0 ? static_cast<uint32_t>(x) : x == INT32_MIN ? INT32_MAX : static_cast<uint32_t>(-x);
}

inline uint32_t LeadingZeros(uint32_t x) { return static_cast<uint32_t>(dsp::Clz(x)); }

// The left shift that sets bit 30 of |x|; 0 for 0.
inline int32_t Norm(int32_t x) {
  const uint32_t magnitude = Magnitude(x);
  return magnitude == 0 ? 0 : static_cast<int32_t>(LeadingZeros(magnitude)) - 1;
}

int32_t ShiftLeft(int32_t x, int32_t shift) { return static_cast<int32_t>(static_cast<uint32_t>(x) << shift); }

// 2 x high32(a b).
int32_t DoubledHigh(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>((static_cast<int64_t>(a) * b) >> 32) << 1);
}

// The bits of the angle 2^31 = pi, folded into 0..pi: the curve is even and has period 2 pi.
int32_t CosQ31(int64_t angle) {
  uint64_t a = static_cast<uint64_t>(angle < 0 ? -angle : angle) & 0xFFFFFFFFu;
  if (a > 0x80000000u) a = 0x100000000u - a;
  const uint32_t i = static_cast<uint32_t>(a >> 22);
  if (i >= 512) return kFloor0Cosine[512];
  const int32_t base = kFloor0Cosine[i];
  const int32_t step = kFloor0Cosine[i + 1] - base;
  const auto fraction = static_cast<int32_t>((a & 0x3FFFFF) * 512);
  return base + DoubledHigh(step, fraction);
}

// X times 2d, d in Q29.
inline VorbisDecLspFloat Times(VorbisDecLspFloat x, int32_t d) {
  const int32_t s1 = Norm(d);
  const int32_t t = DoubledHigh(ShiftLeft(d, s1), x.m);
  const int32_t s2 = Norm(t);
  return {ShiftLeft(t, s2), x.e + s1 + s2 - 3};
}

// m' = normalise(2 high32(a m)); returns the shift taken.
int32_t MultiplyNormalise(int32_t& a, int32_t m) {
  const int32_t t = DoubledHigh(a, m);
  const int32_t s = Norm(t);
  a = ShiftLeft(t, s);
  return s;
}

// x^2 times the factor f in Q29 (0 to 2.0).
VorbisDecLspFloat SquareTimes(VorbisDecLspFloat x, int32_t f) {
  const int32_t s1 = Norm(f);
  int32_t t = ShiftLeft(f, s1);
  const int32_t s2 = MultiplyNormalise(t, x.m);
  const int32_t s3 = MultiplyNormalise(t, x.m);
  return {t, 2 * x.e + s1 + s2 + s3 - 5};
}

VorbisDecHalfFloat HalfOf(int64_t x) {
  if (x == 0) return {0, 0};
  const uint64_t magnitude = static_cast<uint64_t>(x < 0 ? -x : x);
  // Left shifts (right ones negative) that bring the top bit to bit 14.
  const int32_t shifts = 15 - (64 - __builtin_clzll(magnitude));
  const auto m = static_cast<int32_t>(shifts >= 0 ? magnitude << shifts : magnitude >> -shifts);
  return {x < 0 ? -m : m, shifts - 15};
}

// The Lsp value as a Half: mantissa into 0x4000..0x7FFF.
VorbisDecHalfFloat ToHalf(VorbisDecLspFloat x) {
  if (x.m == 0) return {0, 0};
  const VorbisDecHalfFloat h = HalfOf(x.m);
  return {h.m, x.e + h.e + 15 + 14};
}

VorbisDecHalfFloat Add(VorbisDecHalfFloat a, VorbisDecHalfFloat b) {
  if (a.m == 0) return b;
  if (b.m == 0) return a;
  if (a.e < b.e) std::swap(a, b);
  // a has the larger exponent (the smaller value) and is aligned to b.
  const int32_t shift = std::min(a.e - b.e, 16);
  const int32_t s = (a.m >> shift) + b.m;
  const auto g = static_cast<int32_t>(
      LeadingZeros(s < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(s)) : static_cast<uint32_t>(s)));
  const int32_t m = g < 18 ? s >> (17 - g) : ShiftLeft(s, std::min(g - 17, 31));
  return {m, b.e + g - 17};
}

VorbisDecHalfFloat Mul(VorbisDecHalfFloat a, VorbisDecHalfFloat b) {
  const int32_t p = a.m * b.m;
  if (p == 0) return {0, 0};
  const int32_t d = static_cast<int32_t>(LeadingZeros(Magnitude(p))) - 2;
  const int32_t m = d <= 15 ? p >> (15 - d) : ShiftLeft(p, d - 15);
  return {m, a.e + b.e + d};
}

VorbisDecHalfFloat Sqrt(VorbisDecHalfFloat a) {
  if (a.m == 0) return {0, a.e};
  int32_t r = 0x5E00;
  for (int i = 0; i < 5; ++i) {
    const int64_t square = std::min<int64_t>(2 * static_cast<int64_t>(r) * r, INT32_MAX);
    const int64_t difference = std::clamp<int64_t>(static_cast<int64_t>(a.m) * 65536 - square, INT32_MIN, INT32_MAX);
    r += static_cast<int32_t>(difference >> 17);
  }
  if ((a.e & 1) != 0) r = (r * 23170) >> 15;
  return {r, (a.e - (a.e & 1)) / 2};
}

// The 16-bit quotient of (|x| >> 1) by d, d in 0x4000..0x7FFF.
int32_t Div(int32_t x, int32_t d) {
  if (d == (x >> 16)) return 0x7FFF;
  const int32_t q = std::min<int32_t>((Magnitude(x) >> 1) / static_cast<uint32_t>(d), 0x7FFF);
  return x < 0 ? -q : q;
}

// 2^(a / 2^15) for a 16-bit a.
VorbisDecHalfFloat Pow2(int32_t a) {
  const int32_t i = (a < 0 ? a + 32768 : a) >> 7;
  const int32_t step = kFloor0Power[i + 1] - kFloor0Power[i];
  const int32_t fraction = (a & 0x7F) << 8;
  // The 16 x 16 fractional product 2 step fraction, then its high half.
  const int32_t m = kFloor0Power[i] + ((2 * step * fraction) >> 16);
  return {m, a >= 0 ? -1 : 0};
}

// 2^V in Q30, saturating.
int32_t Power(VorbisDecHalfFloat v) {
  const int32_t scale = v.e + 15;  // v = v.m / 2^scale
  int64_t whole = 0;
  int64_t remainder = 0;
  if (scale <= 0) {
    whole = static_cast<int64_t>(v.m) << std::min(-scale, 32);
  } else if (scale < 32) {
    whole = v.m / (int64_t{1} << scale);
    remainder = v.m - whole * (int64_t{1} << scale);
  } else {
    remainder = v.m;
  }
  // The fraction in Q15: remainder x 2^-v.e.
  int64_t fraction = 0;
  if (scale > 0 && scale < 48) fraction = v.e >= 0 ? remainder >> std::min(v.e, 62) : remainder << -v.e;
  const VorbisDecHalfFloat f = Pow2(static_cast<int16_t>(fraction));
  const int64_t shift = whole - f.e + 15;
  if (shift >= 17) return INT32_MAX;
  if (shift >= 1) return f.m << shift;
  if (shift <= -31) return 0;
  return f.m >> -shift;
}

}  // namespace

VorbisDecFloorOutcome VorbisDecDecodeFloor0(VorbisDecState& state, const VorbisDecFloor0& floor, uint32_t blockFlag,
                                            int32_t* vector, uint32_t lines) {
  VorbisDecPacketReader& reader = state.reader;
  const uint32_t amplitude = VorbisDecReadBits(reader, floor.amplitudeBits);
  if (amplitude == 0) return VorbisDecFloorOutcome::kNoCurve;
  uint32_t number = VorbisDecReadBits(reader, VorbisDecIlog(floor.bookCount));
  if (VorbisDecReaderPastEnd(reader)) return VorbisDecFloorOutcome::kNoCurve;
  if (number >= floor.bookCount) number = 0;
  const VorbisDecCodebook& book = state.codebooks[floor.books[number]];
  if (!book.hasValues()) return VorbisDecFloorOutcome::kFailed;

  // Line spectral frequencies, each vector adding to the last value of the one before.
  int32_t* coefficients = state.floor0Coefficients;
  int32_t last = 0;
  for (uint32_t i = 0; i < floor.order; i += book.dimensions) {
    const int32_t entry = VorbisDecHuffDecode(reader, book);
    if (entry == kCodeEnd) return VorbisDecFloorOutcome::kNoCurve;
    if (entry < 0) return VorbisDecFloorOutcome::kFailed;
    const int32_t* values = book.q24 + static_cast<uint32_t>(entry) * book.dimensions;
    for (uint32_t k = 0; k < book.dimensions; ++k) {
      coefficients[i + k] = static_cast<int32_t>(static_cast<uint32_t>(last) + static_cast<uint32_t>(values[k]));
    }
    last = coefficients[i + book.dimensions - 1];
  }

  // About 2^31 / barkMapSize: the angle step of one bark position, pi = 2^31.
  const int32_t s = Norm(floor.barkMapSize);
  uint64_t remainder = 0x40000000;
  const uint64_t divisor = static_cast<uint64_t>(floor.barkMapSize) << s;
  uint64_t quotient = 0;
  for (int i = 0; i < 31; ++i) {
    const bool take = remainder >= divisor;
    quotient = 2 * quotient + (take ? 1 : 0);
    remainder = 2 * (take ? remainder - divisor : remainder);
  }
  const int64_t inverse = s <= 29 ? static_cast<int64_t>(quotient >> (29 - s)) : static_cast<int64_t>(quotient << 1);

  // Q24 radians to the angle form (1/pi in Q32), then their cosines in Q29.
  for (uint32_t i = 0; i < floor.order; ++i) {
    coefficients[i] = CosQ31((static_cast<int64_t>(coefficients[i]) * 0x517CC1B7) >> 25) >> 2;
  }

  const VorbisDecHalfFloat scale = HalfOf((int64_t{1} << floor.amplitudeBits) - 1);
  const int64_t product = static_cast<int64_t>(floor.amplitudeOffset) * amplitude;
  // The product with bit 29 set, and the shift that put it there.
  int32_t productShift = 0;
  int32_t productNormalised = 0;
  if (product != 0) {
    productShift = 29 - (63 - __builtin_clzll(static_cast<uint64_t>(product)));
    productNormalised = static_cast<int32_t>(productShift >= 0 ? product << productShift : product >> -productShift);
  }
  const VorbisDecHalfFloat offset = HalfOf(-static_cast<int64_t>(floor.amplitudeOffset));

  const int32_t* map = floor.barkMap[blockFlag];
  const uint32_t length = std::min(floor.barkMapLength[blockFlag], lines);
  const uint32_t pairs = floor.order / 2;
  for (uint32_t j = 0; j < length;) {
    const int32_t w = map[j];
    const int32_t c = CosQ31(w * inverse) >> 2;
    VorbisDecLspFloat p = {0x10000000, 0};
    VorbisDecLspFloat q = {0x10000000, 0};
    for (uint32_t k = 0; k < pairs; ++k) {
      q = Times(q, coefficients[2 * k] - c);
      p = Times(p, coefficients[2 * k + 1] - c);
    }
    if ((floor.order & 1) == 0) {
      p = SquareTimes(p, kOne29 - c);
      q = SquareTimes(q, c + kOne29);
    } else {
      q = Times(q, c - coefficients[floor.order - 1]);
      const int32_t t = DoubledHigh(q.m, q.m);
      const int32_t sq = Norm(t);
      q = {ShiftLeft(t, sq), 2 * q.e + sq - 2};
      const int32_t s1 = Norm(kOne29 - c);
      const int32_t s2 = Norm(c + kOne29);
      int32_t f = ShiftLeft(kOne29 - c, s1);
      const int32_t s3 = MultiplyNormalise(f, ShiftLeft(c + kOne29, s2));
      const int32_t s4 = MultiplyNormalise(f, p.m);
      const int32_t s5 = MultiplyNormalise(f, p.m);
      p = {f, 2 * p.e + s1 + s2 + s3 + s4 + s5 - 8};
    }
    const VorbisDecHalfFloat sum = Add(ToHalf(p), ToHalf(q));
    const VorbisDecHalfFloat divisorHalf = Mul(scale, Sqrt(sum));
    VorbisDecHalfFloat v = divisorHalf.m == 0 ? VorbisDecHalfFloat{0x7FFF, -16}
                                              : VorbisDecHalfFloat{Div(productNormalised, divisorHalf.m),
                                                                   productShift - divisorHalf.e - 31};
    v = Add(v, offset);
    v = Mul(v, {30180, 3});
    v = Mul(v, {23637, -1});
    const int32_t value = Power(v);
    // One value per run of equal bark positions.
    do {
      vector[j++] = value;
    } while (j < length && map[j] == w);
  }
  return VorbisDecFloorOutcome::kCurve;
}

}  // namespace zkaudec::vorbis
