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

void Mp4CelpDecReflection(const int16_t* negatedLpc, int order, int16_t* k) {
  // In Q15 the recursion A'(i) = (A(i) - k_m A(m - i)) / (1 - k_m^2), carried in 64 bits, the division by one
  // reciprocal per step.
  int64_t a[kMaxOrder + 1];
  for (int i = 1; i <= order; ++i) a[i] = -16 * int64_t(negatedLpc[i - 1]);
  constexpr int64_t kLimit = int64_t(1) << 32;
  for (int m = order; m >= 2; --m) {
    const int64_t km = std::clamp<int64_t>(a[m], -32767, 32767);
    k[m - 1] = int16_t(km);
    const int32_t d = std::max<int32_t>(32768 - int32_t((km * km) >> 15), 1);
    const int64_t reciprocal = 0x80000000u / uint32_t(d);  // 32768 / d in Q16
    int64_t next[kMaxOrder + 1];
    for (int i = 1; i < m; ++i) {
      const int64_t u = std::clamp<int64_t>(a[i] - ((a[m - i] * km) >> 15), -kLimit, kLimit);
      next[i] = std::clamp<int64_t>((u * reciprocal) >> 16, INT32_MIN, INT32_MAX);
    }
    for (int i = 1; i < m; ++i) a[i] = next[i];
  }
  k[0] = int16_t(std::clamp<int64_t>(a[1], -32767, 32767));
}

}  // namespace zkaudec::mp4celp
