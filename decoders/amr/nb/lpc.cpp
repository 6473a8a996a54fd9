// AMR-NB's LSF decoding and interpolation, and the LP synthesis filter.
#include "decoders/amr/nb/lpc.h"

#include "decoders/amr/nb/ops.h"
#include "decoders/amr/nb/tables_dispersion.h"
#include "decoders/amr/nb/tables_excitation.h"
#include "decoders/amr/nb/tables_frames.h"
#include "decoders/amr/nb/tables_gains.h"
#include "decoders/amr/nb/tables_lsf.h"
#include "decoders/amr/nb/tables_math.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::amrnb {
namespace {

// Turns quantised LSF indices into LP coefficients and runs the synthesis filter that uses them.
// The two LSF decoders rebuild a frame's LSFs as mean plus prediction plus codebook residual,
// force them into order and convert them to LSPs, from which AmrNbDecLspToAz makes the
// coefficients. Both decoders read and rewrite pastRq and pastLsfQ in the state, so frames must be
// decoded once each and in order, bad frames included.
constexpr int16_t kLsfGap = 205;
// 0.9 and 0.1 in Q15; they add up to 32768, so repeated concealment settles towards the mean.
constexpr int16_t kAlpha = 29491, kOneAlpha = 3277;

void AmrNbDecLsfToLsp(const int16_t* lsf, int16_t* lsp) {
#pragma GCC unroll 10
  for (int i = 0; i < kOrder; ++i) {
    // The high byte picks the table entry, the low byte the place between it and the next: 640
    // lies halfway between entries 2 and 3.
    const int index = std::clamp(lsf[i] >> 8, 0, 63);
    const int offset = lsf[i] & 0xFF;
    lsp[i] = int16_t(kCosine[index] + (((kCosine[index + 1] - kCosine[index]) * offset * 2) >> 9));
  }
}

// One of the two polynomials of the LSPs (every second one from `lsp`), Q24.
void AmrNbDecLspPolynomial(const int16_t* lsp, int32_t* f) {
  f[0] = 1 << 24;
  f[1] = -1024 * lsp[0];
  for (int i = 2; i <= 5; ++i) {
    const int32_t c = lsp[2 * (i - 1)];
    // The polynomial so far is symmetric, so the coefficient not yet stored, f[i], equals f[i -
    // 2].
    f[i] = f[i - 2];
    // Multiplies by 1 - 2 c z^-1 + z^-2, with c in Q15; j runs down so that f[j - 1] and f[j - 2]
    // are still the old values.
    for (int j = i; j >= 2; --j) f[j] += f[j - 2] - 4 * int32_t((int64_t(f[j - 1]) * c) >> 16);
    f[1] -= 1024 * c;
  }
}

}  // namespace

void AmrNbDecReorderLsf(int16_t* lsf) {
  int16_t low = kLsfGap;
#pragma GCC unroll 10
  for (int i = 0; i < kOrder; ++i) {
    // Values only move up: 100 and 300 become 205 and 410.
    if (lsf[i] < low) lsf[i] = low;
    low = BasicOpAdd(lsf[i], kLsfGap);
  }
}

void AmrNbDecLsfDecode3(AmrNbDecState& s, int mode, bool bfi, const int16_t* index, int16_t* lsp) {
  int16_t lsf[kOrder];
  if (bfi) {
#pragma GCC unroll 10
    for (int i = 0; i < kOrder; ++i) {
      lsf[i] = int16_t(BasicOpMult(s.pastLsfQ[i], kAlpha) + BasicOpMult(kMeanLsf3[i], kOneAlpha));
      const int16_t predicted = mode == kModeSid ? s.pastRq[i] : BasicOpMult(s.pastRq[i], kPredFac3[i]);
      // Stores the residual that would have produced this concealed LSF, so the next good frame
      // predicts from a matching past.
      s.pastRq[i] = int16_t(lsf[i] - (kMeanLsf3[i] + predicted));
    }
  } else {
    int16_t r[kOrder];
    const bool low = mode == kMr475 || mode == kMr515;
    const int16_t* first = mode == kMr795 ? kMr7951Lsf[index[0] & 511] : kDico1Lsf3[index[0] & 255];
    const int16_t* second = kDico2Lsf3[low ? (index[1] * 2) & 511 : index[1] & 511];
    const int16_t* third = low ? kMr5153Lsf[index[2] & 127] : kDico3Lsf3[index[2] & 511];
    std::memcpy(r, first, 3 * sizeof(int16_t));
    std::memcpy(r + 3, second, 3 * sizeof(int16_t));
    std::memcpy(r + 6, third, 4 * sizeof(int16_t));
#pragma GCC unroll 10
    for (int i = 0; i < kOrder; ++i) {
      const int16_t predicted = mode == kModeSid ? s.pastRq[i] : BasicOpMult(s.pastRq[i], kPredFac3[i]);
      lsf[i] = BasicOpSaturate(r[i] + kMeanLsf3[i] + predicted);
      s.pastRq[i] = r[i];
    }
  }
  AmrNbDecReorderLsf(lsf);
  // Saved after the ordering, since the next frame's concealment and interpolation start from
  // these values.
  std::memcpy(s.pastLsfQ, lsf, sizeof lsf);
  AmrNbDecLsfToLsp(lsf, lsp);
}

void AmrNbDecLsfDecode5(AmrNbDecState& s, bool bfi, const int16_t* index, int16_t* lspMid, int16_t* lspNew) {
  constexpr int16_t kPredFac = 21299;
  int16_t lsf1[kOrder], lsf2[kOrder];
  if (bfi) {
#pragma GCC unroll 10
    for (int i = 0; i < kOrder; ++i) {
      lsf1[i] = lsf2[i] = int16_t(BasicOpMult(s.pastLsfQ[i], kAlpha) + BasicOpMult(kMeanLsf5[i], kOneAlpha));
      s.pastRq[i] = int16_t(lsf2[i] - (kMeanLsf5[i] + BasicOpMult(s.pastRq[i], kPredFac)));
    }
  } else {
    int16_t r1[kOrder], r2[kOrder];
    // The lowest bit of index[2] is a sign and the rest the row: 7 takes row 3, negated.
    const int16_t* rows[5] = {kDico1Lsf5[index[0] & 127], kDico2Lsf5[index[1] & 255], kDico3Lsf5[(index[2] >> 1) & 255],
                              kDico4Lsf5[index[3] & 255], kDico5Lsf5[index[4] & 63]};
    for (int k = 0; k < 5; ++k) {
      const int sign = (k == 2 && (index[2] & 1)) ? -1 : 1;
      r1[2 * k] = int16_t(sign * rows[k][0]);
      r1[2 * k + 1] = int16_t(sign * rows[k][1]);
      r2[2 * k] = int16_t(sign * rows[k][2]);
      r2[2 * k + 1] = int16_t(sign * rows[k][3]);
    }
#pragma GCC unroll 10
    for (int i = 0; i < kOrder; ++i) {
      const int predicted = kMeanLsf5[i] + BasicOpMult(s.pastRq[i], kPredFac);
      lsf1[i] = BasicOpSaturate(r1[i] + predicted);
      lsf2[i] = BasicOpSaturate(r2[i] + predicted);
      // Only the second set's residual is kept; both sets share one prediction from the frame
      // before.
      s.pastRq[i] = r2[i];
    }
  }
  AmrNbDecReorderLsf(lsf1);
  AmrNbDecReorderLsf(lsf2);
  std::memcpy(s.pastLsfQ, lsf2, sizeof lsf2);
  AmrNbDecLsfToLsp(lsf1, lspMid);
  AmrNbDecLsfToLsp(lsf2, lspNew);
}

void AmrNbDecLspToAz(const int16_t* lsp, int16_t* a) {
  int32_t f1[6], f2[6];
  AmrNbDecLspPolynomial(lsp, f1);
  AmrNbDecLspPolynomial(lsp + 1, f2);
  for (int i = 5; i >= 1; --i) {
    f1[i] += f1[i - 1];
    f2[i] -= f2[i - 1];
  }
  a[0] = 4096;
  for (int i = 1; i <= 5; ++i) {
    // Q24 to Q12 takes 12 places, and halving the sum one more.
    a[i] = BasicOpExtractLow(BasicOpLShrR(f1[i] + f2[i], 13));
    a[11 - i] = BasicOpExtractLow(BasicOpLShrR(f1[i] - f2[i], 13));
  }
}

// Order-10 synthesis 1/A(z) over n samples, memory updated with the last 10 outputs.
void AmrNbDecSynthesis(const int16_t* a, const int16_t* x, int16_t* y, int n, int16_t* mem, bool update) {
  // The output is built here and copied at the end, so x and y may be the same array; n must not
  // exceed kFrame.
  int16_t buffer[kFrame + kOrder];
  std::memcpy(buffer, mem, kOrder * sizeof(int16_t));
  int16_t* out = buffer + kOrder;
  int32_t total = 0;
#pragma GCC unroll 10
  for (int k = 0; k <= kOrder; ++k) total += a[k] < 0 ? -a[k] : a[k];
  for (int i = 0; i < n; ++i) {
    if (total < 32768) {
      // No sum of these products can leave 31 bits.
      int32_t sum = int32_t(a[0]) * x[i];
#pragma GCC unroll 10
      for (int k = 1; k <= kOrder; ++k) sum -= int32_t(a[k]) * out[i - k];
      out[i] = BasicOpSaturate((sum + 2048) >> 12);
    } else {
      int64_t sum = int32_t(a[0]) * x[i];
#pragma GCC unroll 10
      for (int k = 1; k <= kOrder; ++k) sum -= int32_t(a[k]) * out[i - k];
      // The clamp brings the 64-bit sum into int range; 40000 lies outside 16 bits, so the
      // saturated result is unchanged.
      out[i] = BasicOpSaturate(int32_t(std::clamp<int64_t>((sum + 2048) >> 12, -40000, 40000)));
    }
  }
  std::memcpy(y, out, n * sizeof(int16_t));
  if (update) std::memcpy(mem, out + n - kOrder, kOrder * sizeof(int16_t));
}

}  // namespace zkaudec::amrnb
