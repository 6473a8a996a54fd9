// The line-spectral-pair envelope. The pairs, each -2 cos w_i in Q30, give the two polynomials
//     P(z) = (1 + 1/z) prod_even (1 + x_i / z + 1/z^2),  Q(z) = (1 - 1/z) prod_odd (1 + x_i / z + 1/z^2),
// whose mean is the prediction-error filter A(z) = 1 + sum a_m z^-m of order ten. The curve is 1 / |A| at
// w = pi k / n, in Q21 (a flat envelope is 0x200000), from the inverse square root of |A|^2: a table of 257
// values over [1/2, 1] with linear interpolation, and the power of two (and root of two) of its exponent.
#include "common/basic_op.h"
#include "common/const_math.h"
#include "decoders/wma/mdct.h"
#include "decoders/wma/standard/standard.h"

#include <algorithm>
#include <array>
#include <bit>

namespace zkaudec::wma {
namespace {

constexpr int kPolyBits = 22;                   // fractional bits of the polynomials and the filter
constexpr int32_t kPolyOne = 1 << kPolyBits;    // the polynomials' first coefficient
constexpr int kPolyOrder = int(kLspCount) + 1;  // P and Q have 12 coefficients, the last of A's is 0
constexpr int kCurveBits = 21;

// A Q30 factor times a Q22 coefficient, rounded: the polynomials lose no more than half a unit a product, which
// matters where A is small and its coefficients large (the peaks of the envelope).
constexpr int32_t MulQ30(int32_t a, int32_t b) { return Wrap32((int64_t(a) * b + (int64_t(1) << 29)) >> 30); }

// 2^30 / sqrt(x) for x = 1/2 + i/512, i = 0 .. 256, rounded, at compile time.
constexpr auto kInverseRoots = [] {
  std::array<uint32_t, 257> table{};
  for (uint32_t i = 0; i <= 256; ++i) {
    const double x = 0.5 + double(i) / 512;
    double root = 1;
    for (int k = 0; k < 60; ++k) root = (root + x / root) / 2;
    table[i] = uint32_t(const_math::Round(double(1 << 30) / root));
  }
  return table;
}();
constexpr uint64_t kRoot2Q30 = 1518500250;  // sqrt(2) in Q30

}  // namespace

// p is symmetric, so only the first half of the product is computed and the rest mirrored.
void WmaDecPolyMulSym(int32_t* p, int order, int32_t x) {
  const int next = order + 2;
  for (int m = next / 2; m >= 0; --m) {
    const int32_t middle = m >= 1 && m - 1 <= order ? MulQ30(x, p[m - 1]) : 0;
    const int32_t low = m >= 2 ? p[m - 2] : 0;
    const int32_t own = m <= order ? p[m] : 0;
    p[m] = WrapAdd(WrapAdd(own, middle), low);
  }
  for (int m = next / 2 + 1; m <= next; ++m) p[m] = p[next - m];
}

void WmaDecLspToLpc(const int32_t* lsp, int32_t* lpc) {
  // Each product of the five quadratic factors of one parity, degree 10, symmetric.
  std::array<int32_t, kPolyOrder + 1> even{}, odd{};
  even[0] = odd[0] = kPolyOne;
  for (int i = 0; i < int(kLspCount) / 2; ++i) {
    WmaDecPolyMulSym(even.data(), 2 * i, lsp[2 * i]);
    WmaDecPolyMulSym(odd.data(), 2 * i, lsp[2 * i + 1]);
  }
  // P = (1 + 1/z) even and Q = (1 - 1/z) odd, of degree 11: sums and differences of neighbouring coefficients.
  // P is symmetric and Q antisymmetric, so that a_m = (P_m + Q_m) / 2 and a_(11-m) = (P_m - Q_m) / 2.
  for (size_t i = 0; i < kLspCount / 2; ++i) {
    const int32_t p = WrapAdd(even[i + 1], even[i]);
    const int32_t q = WrapSub(odd[i + 1], odd[i]);
    // The filter enters negated, as the prediction coefficients -a_m.
    lpc[i] = WrapSub(-(q >> 1), p >> 1);
    lpc[kLspCount - 1 - i] = WrapSub(q >> 1, p >> 1);
  }
}

uint32_t WmaDecInvMagnitude(int64_t re, int64_t im) {
  uint64_t r = uint64_t(re < 0 ? -re : re), i = uint64_t(im < 0 ? -im : im);
  // A filter's gain stays below 2^11: at most 2^33 in Q22, brought below 2^31 so that the squares fit.
  const int drop = std::max(0, int(std::bit_width(std::max(r, i))) - 31);
  r >>= drop, i >>= drop;
  const uint64_t s = r * r + i * i;  // in Q(2 f), f = 22 - drop
  if (s == 0) return UINT32_MAX;
  // s = x 2^(64 - lz), x in [1/2, 1), and 1 / sqrt(x) from the table.
  const int lz = std::countl_zero(s);
  const uint64_t normal = s << lz;
  const auto index = uint32_t(normal >> 55) & 0xFF, fraction = uint32_t(normal >> 47) & 0xFF;
  const uint32_t low = kInverseRoots[index], high = kInverseRoots[index + 1];
  uint64_t v = low - ((uint64_t(low - high) * fraction) >> 8);  // Q30
  if (lz & 1) v = (v * kRoot2Q30) >> 30;
  // 2^(21 + f) / sqrt(s) = v 2^(lz / 2 + 21 + f - 32 - 30), the root of two of an odd lz taken above.
  const int shift = lz / 2 + kCurveBits + kPolyBits - drop - 32 - 30;
  if (shift >= 0) return shift >= 31 || (v >> (32 - shift)) != 0 ? UINT32_MAX : uint32_t(v << shift);
  return uint32_t(std::min<uint64_t>(v >> std::min(-shift, 63), UINT32_MAX));
}

uint32_t WmaDecLspCurve(const int32_t* lpc, uint32_t n, uint32_t* curve) {
  // A's coefficients a_m = -lpc[m - 1], m = 1 .. 10, in Q22.
  int32_t a[kLspCount];
  for (uint32_t m = 0; m < kLspCount; ++m) a[m] = Wrap32(-int64_t(lpc[m]));
  // The points k, n/2 + k, n - k and n/2 - k share the powers e^-jmw of w = pi k / n: with the sums T_r over the
  // orders m = r mod 4, A at those points is 1 + T0 + T1 + T2 + T3, 1 + T0 - jT1 - T2 + jT3, and the conjugates
  // of 1 + T0 - T1 + T2 - T3 and 1 + T0 + jT1 - T2 - jT3.
  const WmaDecRotationStep step = WmaDecRotationStepOf(n);
  int32_t c = INT32_MAX, s = 0;  // cos w and sin w, Q31, stepped by pi / n
  uint32_t most = 0;
  const auto put = [&](uint32_t k, int64_t re, int64_t im) {
    if (k >= n) return;
    curve[k] = WmaDecInvMagnitude(re, im);
    most = std::max(most, curve[k]);
  };
  for (uint32_t k = 0; k <= n / 4; ++k) {
    int64_t t[4][2] = {};
    int64_t er = int64_t(1) << 30, ei = 0;  // e^-jmw, Q30
    for (uint32_t m = 1; m <= kLspCount; ++m) {
      const int64_t r = (er * c + ei * s) >> 31, i = (ei * c - er * s) >> 31;
      er = r, ei = i;
      t[m % 4][0] += a[m - 1] * er;
      t[m % 4][1] += a[m - 1] * ei;
    }
    int64_t q[4][2];
    for (int r = 0; r < 4; ++r) q[r][0] = t[r][0] >> 30, q[r][1] = t[r][1] >> 30;
    const int64_t one = kPolyOne;
    put(k, one + q[0][0] + q[1][0] + q[2][0] + q[3][0], q[0][1] + q[1][1] + q[2][1] + q[3][1]);
    // -j (x + jy) = y - jx; +j (x + jy) = -y + jx.
    put(n / 2 + k, one + q[0][0] + q[1][1] - q[2][0] - q[3][1], q[0][1] - q[1][0] - q[2][1] + q[3][0]);
    if (k > 0) {
      put(n - k, one + q[0][0] - q[1][0] + q[2][0] - q[3][0], q[0][1] - q[1][1] + q[2][1] - q[3][1]);
      put(n / 2 - k, one + q[0][0] - q[1][1] - q[2][0] + q[3][1], q[0][1] + q[1][0] - q[2][1] - q[3][0]);
    }
    const int64_t nc = (int64_t(c) * step.cos - int64_t(s) * step.sin) >> 31;
    const int64_t ns = (int64_t(s) * step.cos + int64_t(c) * step.sin) >> 31;
    c = int32_t(std::clamp<int64_t>(nc, INT32_MIN, INT32_MAX)),
    s = int32_t(std::clamp<int64_t>(ns, INT32_MIN, INT32_MAX));
  }
  return most;
}

}  // namespace zkaudec::wma
