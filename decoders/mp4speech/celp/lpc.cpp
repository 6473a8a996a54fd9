// LSP vectors to LPC coefficients, their stabilisation, and the step-down recursion to reflection coefficients.
#include "decoders/mp4speech/celp/basic_ops.h"
#include "decoders/mp4speech/celp/core.h"
#include "decoders/mp4speech/celp/tables.h"

#include <algorithm>

namespace zkaudec::mp4celp {

void Mp4CelpDecStabilise(int16_t* lsp, int order, int16_t gap) {
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (int i = 0; i + 1 < order; ++i)
      if (lsp[i] > lsp[i + 1]) std::swap(lsp[i], lsp[i + 1]), swapped = true;
  }
  for (int i = 0; i < order; ++i) lsp[i] = std::max(lsp[i], gap);
  for (int i = 1; i < order; ++i)
    if (lsp[i] - lsp[i - 1] < gap) lsp[i] = BasicOpSaturate(BasicOpLAddSat(lsp[i - 1], gap));
  const int16_t top = int16_t(32767 - gap);
  for (int i = 0; i < order; ++i) lsp[i] = std::min(lsp[i], top);
  for (int i = order - 2; i >= 0; --i)
    if (lsp[i + 1] - lsp[i] < gap) lsp[i] = BasicOpSaturate(BasicOpLSubSat(lsp[i + 1], gap));
}

void Mp4CelpDecLspToLpc(const int16_t* lsp, int order, int16_t* negatedLpc) {
  int16_t c[kMaxOrder];
  for (int i = 0; i < order; ++i) {
    // A negative frequency would index before the table: the look-up is kept inside 0 .. 32767.
    const int f = std::clamp<int>(lsp[i], 0, 32767);
    const int at = f >> 7;
    c[i] = int16_t(kCosine[at] + (((kCosine[at + 1] - kCosine[at]) * ((f & 127) * 256)) >> 15));
  }
  // Two chains of second-order sections fed with an impulse: the sum and difference polynomials.
  const int half = order / 2;
  int32_t memory[2][kMaxOrder / 2][2] = {};
  int32_t previous[2] = {0, 0};
  for (int k = 0; k <= order; ++k) {
    int32_t out[2];
    for (int chain = 0; chain < 2; ++chain) {
      int32_t x = k == 0 ? 2048 << 9 : 0;
      for (int s = 0; s < half; ++s) {
        int32_t* m = memory[chain][s];
        const int32_t product =
            BasicOpLAddSat(BasicOpMulW(m[0], c[2 * s + chain]), BasicOpMulW(m[0], c[2 * s + chain]));
        const int32_t y = int32_t(uint32_t(BasicOpLSubSat(m[1], product)) + uint32_t(x));
        m[1] = m[0];
        m[0] = x;
        x = y;
      }
      out[chain] = x;
    }
    const int32_t sum = int32_t(uint32_t(out[0]) + uint32_t(previous[0]));
    const int32_t difference = int32_t(uint32_t(out[1]) - uint32_t(previous[1]));
    previous[0] = out[0];
    previous[1] = out[1];
    if (k > 0) negatedLpc[k - 1] = int16_t(-(BasicOpLAddSat(sum, difference) >> 10));
  }
}

namespace {

// The quotient of sixteen restoring division steps of x by d 2^15, the first quotient bit worth 2^15: for
// 0 <= x < 2^30 and a normalised d (2^14 .. 2^15 - 1) that is floor(x / d). One reciprocal serves every
// coefficient of an order: x r / 2^32 falls short of x / d by less than a quarter, so the estimate is the
// quotient or one below it.
struct Mp4CelpDecDivisor {
  int32_t d;
  uint32_t reciprocal;
};

Mp4CelpDecDivisor DivisorOf(int32_t d) { return {d, d > 0 ? 0xFFFFFFFFu / uint32_t(d) : 0}; }

int32_t RestoringQuotient(uint32_t x, Mp4CelpDecDivisor v) {
  // A negative divisor (k = -1 leaves 1 - k^2 below 0) passes every step's comparison.
  if (v.d <= 0) return 0xFFFF;
  uint32_t q = uint32_t((uint64_t(x) * v.reciprocal) >> 32);
  if ((q + 1) * uint32_t(v.d) <= x) ++q;
  return int32_t(q);
}

// One step-down update of a Q15 coefficient: (A(i) - k A(m - i)) / d, with d = 1 - k^2 in Q15 normalised by nd
// places. The numerator is formed in Q24 and normalised, and the quotient brought back to Q15.
int32_t StepDown(int32_t ai, int32_t aOpposite, int32_t kQ15, Mp4CelpDecDivisor d, int nd) {
  const int32_t product = int32_t(uint32_t(uint64_t(int64_t(aOpposite) * kQ15 >> 6)));
  const int32_t t = BasicOpLSubSat(int32_t(uint32_t(ai) << 9), product);
  const uint32_t magnitude = t < 0 ? 0u - uint32_t(t) : uint32_t(t);
  const int nt = (magnitude == 0 ? 32 : __builtin_clz(magnitude)) - 2;
  const int32_t tn = nt < 0 ? t >> 1 : int32_t(uint32_t(t) << nt);
  const uint32_t tnMagnitude = tn < 0 ? 0u - uint32_t(tn) : uint32_t(tn);
  const int32_t q = RestoringQuotient(tnMagnitude >> 1, d);
  const int32_t signedQ = t < 0 ? -q : q;
  const int s = nt - nd - 7;
  return s >= 0 ? signedQ >> s : BasicOpLShl(signedQ, -s);
}

}  // namespace

void Mp4CelpDecReflection(const int16_t* negatedLpc, int order, int16_t* k) {
  // The step-down recursion in Q15: A'(i) = (A(i) - k_m A(m - i)) / (1 - k_m^2), k_m the low half of A(m).
  int32_t a[kMaxOrder + 1] = {};
  for (int i = 1; i <= order; ++i) a[i] = -16 * int32_t(negatedLpc[i - 1]);
  for (int m = order; m >= 2; --m) {
    const int16_t km = int16_t(a[m]);
    k[m - 1] = km;
    const int32_t d = 32767 - ((km * km) >> 15);
    const uint32_t dMagnitude = d < 0 ? 0u - uint32_t(d) : uint32_t(d);
    const int nd = __builtin_clz(dMagnitude) - 17;
    const Mp4CelpDecDivisor divisor = DivisorOf(int32_t(uint32_t(d) << nd));
    int32_t next[kMaxOrder + 1];
    for (int i = 1; i < m; ++i) next[i] = StepDown(a[i], a[m - i], km, divisor, nd);
    for (int i = 1; i < m; ++i) a[i] = next[i];
  }
  k[0] = int16_t(a[1]);
}

}  // namespace zkaudec::mp4celp
