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

// Sixteen restoring steps of x / y (0 <= x < 2y): floor(x 2^15 / y), the first quotient bit worth 2^15.
int32_t RestoringDivide(int64_t x, int64_t y) {
  int32_t q = 0;
  for (int step = 0; step < 16; ++step) {
    q <<= 1;
    if (x >= y) x -= y, q |= 1;
    x <<= 1;
  }
  return q;
}

// One step-down update of a Q15 coefficient: (A(i) - k A(m - i)) / d, with d = 1 - k^2 in Q15. The numerator is
// formed in Q24, both operands are normalised and the quotient brought back to Q15.
int32_t StepDown(int32_t ai, int32_t aOpposite, int32_t kQ15, int32_t dQ15) {
  const int32_t product = int32_t(uint32_t(uint64_t(int64_t(aOpposite) * kQ15 >> 6)));
  const int32_t t = BasicOpLSubSat(int32_t(uint32_t(ai) << 9), product);
  const uint32_t magnitude = t < 0 ? 0u - uint32_t(t) : uint32_t(t);
  const int nt = (magnitude == 0 ? 32 : __builtin_clz(magnitude)) - 2;
  const int32_t tn = nt < 0 ? t >> 1 : int32_t(uint32_t(t) << nt);
  const uint32_t dMagnitude = dQ15 < 0 ? 0u - uint32_t(dQ15) : uint32_t(dQ15);
  const int nd = __builtin_clz(dMagnitude) - 17;
  const int32_t dn = int32_t(uint32_t(dQ15) << nd);
  const int64_t tnMagnitude = tn < 0 ? -int64_t(tn) : int64_t(tn);
  const int32_t q = RestoringDivide(tnMagnitude >> 1, int64_t(dn) * 32768);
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
    int32_t next[kMaxOrder + 1];
    for (int i = 1; i < m; ++i) next[i] = StepDown(a[i], a[m - i], km, d);
    for (int i = 1; i < m; ++i) a[i] = next[i];
  }
  k[0] = int16_t(a[1]);
}

}  // namespace zkaudec::mp4celp
