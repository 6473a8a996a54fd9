// AMR-WB's ISF decoding and the linear-prediction filters made from it.
#include "decoders/amr/wb/lpc.h"

#include "decoders/amr/wb/kernels.h"
#include "decoders/amr/wb/tables/filters.h"
#include "decoders/amr/wb/tables/isf.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::amrwb {

namespace {

// Turns a frame's indices, or earlier frames when it is bad, into ISFs, then into cosine-domain
// ISPs and finally into LP coefficients. The coefficients come from two symmetric polynomials, one
// built from the even-numbered ISPs and one from the odd, of which half the terms are enough.
// Decoding reads and updates the residual and ISF history in the state, but it relies on its
// caller to store the final ISFs in isfOld. For the high band, sixteen ISFs are stretched to
// twenty and leave that step already as ISPs, ready for the same polynomial code.
void AmrWbDecGetIspPol(const int16_t* isp, int32_t* f, int n, bool wide) {
  // The wide form starts two bits lower to leave headroom for the longer polynomials; the caller
  // shifts the result back up.
  f[0] = wide ? 1 << 21 : 1 << 23;
  f[1] = -int32_t(isp[0]) * (wide ? 128 : 512);
  for (int i = 2; i <= n; ++i) {
    const int16_t c = isp[2 * (i - 1)];
    f[i] = f[i - 2];
    // Multiplies by 1 - 2c z^-1 + z^-2 in place. It must run downwards, since the new f[j] needs
    // the old f[j - 1] and f[j - 2].
    for (int j = i; j >= 2; --j) {
      const int32_t t = BasicOpMulW(f[j - 1], c);
      f[j] = dsp::QAdd(dsp::QDSub(f[j], t), f[j - 2]);
    }
    f[1] = dsp::QSub(f[1], c * (wide ? 128 : 512));
  }
}

}  // namespace

// The last value is left alone. With minDist 128, a start of 100, 150, 500 becomes 128, 256, 500.
void AmrWbDecReorderIsf(int16_t* isf, int16_t minDist, int n) {
  int16_t low = minDist;
  for (int i = 0; i < n - 1; ++i) {
    if (isf[i] < low) isf[i] = low;
    low = BasicOpAdd(isf[i], minDist);
  }
}

void AmrWbDecDecodeIsf(AmrWbDecState& s, bool bits36, const int16_t* index, bool bfi, int16_t* isf) {
  if (!bfi) {
    std::memcpy(isf, kDico1Isf[index[0] & 255], 9 * sizeof(int16_t));
    std::memcpy(isf + 9, kDico2Isf[index[1] & 255], 7 * sizeof(int16_t));
    auto add = [&](const int16_t* v, int start, int n) {
      for (int i = 0; i < n; ++i) isf[start + i] = BasicOpAdd(isf[start + i], v[i]);
    };
    if (bits36) {
      add(kDico21Isf36b[index[2] & 127], 0, 5);
      add(kDico22Isf36b[index[3] & 127], 5, 4);
      add(kDico23Isf36b[index[4] & 63], 9, 7);
    } else {
      add(kDico21Isf[index[2] & 63], 0, 3);
      add(kDico22Isf[index[3] & 127], 3, 3);
      add(kDico23Isf[index[4] & 127], 6, 3);
      add(kDico24Isf[index[5] & 31], 9, 3);
      add(kDico25Isf[index[6] & 31], 12, 4);
    }
    // Adds the mean and a third (10923 in Q15) of the last frame's residual, then keeps this
    // frame's bare residual for the next prediction.
    for (int i = 0; i < kOrder; ++i) {
      const int16_t r = isf[i];
      isf[i] = BasicOpAdd(BasicOpAdd(r, kMeanIsf[i]), BasicOpMult(10923, s.pastIsfq[i]));
      s.pastIsfq[i] = r;
    }
    std::memmove(s.isfBuf[1], s.isfBuf[0], 2 * kOrder * sizeof(int16_t));
    // The history takes the ISFs before the spacing step at the end.
    std::memcpy(s.isfBuf[0], isf, kOrder * sizeof(int16_t));
  } else {
    for (int i = 0; i < kOrder; ++i) {
      int32_t sum = BasicOpLMult(kMeanIsf[i], 8192);
      for (int j = 0; j < 3; ++j) sum = BasicOpLMac(sum, s.isfBuf[j][i], 8192);
      // The reference is the average of the mean and the last three good frames, each weighted by
      // a quarter.
      const int16_t ref = BasicOpRound(sum);
      // Moves a tenth of the way to the reference: an old value of 5000 and a reference of 6000
      // give about 5100.
      isf[i] = BasicOpAdd(BasicOpMult(s.isfOld[i], 29491), BasicOpMult(ref, 3277));
      const int16_t predicted = BasicOpAdd(ref, BasicOpMult(s.pastIsfq[i], 10923));
      // Half of what the prediction misses becomes the residual, so the next good frame predicts
      // from a damped value.
      s.pastIsfq[i] = BasicOpShr(BasicOpSub(isf[i], predicted), 1);
    }
  }
  AmrWbDecReorderIsf(isf, 128, kOrder);
}

// Works in place too, as the extrapolation uses it.
void AmrWbDecIsfIsp(const int16_t* isf, int16_t* isp, int m) {
  for (int i = 0; i < m - 1; ++i) isp[i] = isf[i];
  isp[m - 1] = BasicOpSaturate(2 * int32_t(isf[m - 1]));
  for (int i = 0; i < m; ++i) {
    // An ISF at the top of the range, or beyond it, takes the last segment of the table.
    const int value = std::clamp<int>(isp[i], 0, 16384);
    const int k = std::min(value >> 7, 127);
    const int f = value - (k << 7);
    // At 16384, k is 127 and f is 128, so the interpolation lands exactly on the table's last
    // entry.
    isp[i] = int16_t(kCosine[k] + ((2 * (kCosine[k + 1] - kCosine[k]) * f) >> 8));
  }
}

void AmrWbDecIspAz(const int16_t* isp, int16_t* a, int m, bool adaptive) {
  const int nc = m / 2;
  int32_t f1[11], f2[11];
  if (nc > 8) {
    AmrWbDecGetIspPol(isp, f1, nc, true);
    AmrWbDecGetIspPol(isp + 1, f2, nc - 1, true);
    for (int i = 0; i <= nc; ++i) f1[i] = BasicOpLShl(f1[i], 2);
    for (int i = 0; i < nc; ++i) f2[i] = BasicOpLShl(f2[i], 2);
  } else {
    AmrWbDecGetIspPol(isp, f1, nc, false);
    AmrWbDecGetIspPol(isp + 1, f2, nc - 1, false);
  }
  // Multiplies by 1 - z^-2, downwards so that f2[i - 2] is still the old value.
  for (int i = nc - 1; i >= 2; --i) f2[i] = BasicOpLSubSat(f2[i], f2[i - 2]);
  const int16_t g = isp[m - 1];
  for (int i = 0; i < nc; ++i) {
    f1[i] = BasicOpLAddSat(f1[i], BasicOpMulW(f1[i], g));
    f2[i] = BasicOpLSubSat(f2[i], BasicOpMulW(f2[i], g));
  }
  a[0] = 4096;
  uint32_t tmax = 1;
  auto magnitude = [](int32_t v) { return v == INT32_MIN ? uint32_t(INT32_MAX) : uint32_t(v < 0 ? -v : v); };
  for (int i = 1; i < nc; ++i) {
    const int32_t t = BasicOpLAddSat(f1[i], f2[i]), u = BasicOpLSubSat(f1[i], f2[i]);
    a[i] = BasicOpExtractLow(BasicOpLShrR(t, 12));
    a[m - i] = BasicOpExtractLow(BasicOpLShrR(u, 12));
    tmax |= magnitude(t) | magnitude(u);
  }
  // A sum of 2^27 or more would not fit 16 bits after the shift by 12. With a bit at 2^28 the norm
  // is 2, so q is 2, the shift 14 and a[0] 1024.
  int q = adaptive ? 4 - BasicOpNormL(int32_t(tmax)) : 0;
  int qs = 12;
  if (q > 0) {
    qs = 12 + q;
    for (int i = 1; i < nc; ++i) {
      a[i] = BasicOpExtractLow(BasicOpLShrR(BasicOpLAddSat(f1[i], f2[i]), qs));
      a[m - i] = BasicOpExtractLow(BasicOpLShrR(BasicOpLSubSat(f1[i], f2[i]), qs));
    }
    a[0] = int16_t(4096 >> q);
  } else {
    q = 0;
  }
  a[nc] = BasicOpExtractLow(BasicOpLShrR(BasicOpLAddSat(f1[nc], BasicOpMulW(f1[nc], g)), qs));
  const int shift = 3 + q;
  // Rounds by adding the highest bit shifted out: with q at 0, g = 1479 gives 184 + 1 = 185.
  a[m] = int16_t((g >> shift) + ((g >> (shift - 1)) & 1));
}

void AmrWbDecWeightA(const int16_t* a, int16_t* ap, int16_t gamma, int m) {
  ap[0] = a[0];
  int16_t f = gamma;
  for (int i = 1; i < m; ++i) {
    ap[i] = BasicOpRound(int32_t(2 * int32_t(a[i]) * f));
    f = BasicOpRound(int32_t(2 * int32_t(f) * gamma));
  }
  ap[m] = BasicOpRound(int32_t(2 * int32_t(a[m]) * f));
}

void AmrWbDecIsfExtrapolation(int16_t* hf) {
  // The last ISF stays last at order 20; slots 15 to 18 are filled below.
  hf[19] = hf[15];
  int16_t d[14];
  int16_t maxD = 0;
  for (int k = 0; k < 14; ++k) {
    d[k] = int16_t(hf[k + 1] - hf[k]);
    maxD = std::max(maxD, d[k]);
  }
  int64_t sum = 0;
  for (int k = 2; k < 14; ++k) sum += int32_t(d[k]) * 2731;
  int16_t mean = AmrWbDecRound2(sum);
  const int e = BasicOpNormS(maxD);
  for (int16_t& v : d) v = BasicOpShl(v, e);
  mean = BasicOpShl(mean, e);
  int32_t r[5] = {};
  for (int l = 2; l <= 4; ++l) {
    for (int k = 7; k < 14; ++k) {
      const int32_t p = Saturate32(2 * int64_t(d[k] - mean) * (d[k - l] - mean));
      // Squaring makes the sum grow with the strength of the match, whatever its sign.
      r[l] = BasicOpLAddSat(r[l], int32_t(2 * ((int64_t(p) * p) >> 32)));
    }
  }
  int best = r[2] > r[3] ? 1 : 2;
  if (r[4] > r[best + 1]) best = 3;
  // Repeats the spacing found best + 1 places earlier: with best at 1, hf[15] is hf[14] + hf[13] -
  // hf[12].
  for (int i = 15; i < 19; ++i) hf[i] = BasicOpSaturate(hf[i - 1] + (hf[i - 1 - best] - hf[i - 2 - best]));
  int16_t t = BasicOpAdd(20390, BasicOpMult(int16_t(hf[2] - hf[3] - hf[4]), 5461));
  t = std::min<int16_t>(t, 19456);
  t = int16_t(t - hf[14]);
  int16_t t2 = int16_t(hf[18] - hf[14]);
  // One place less than full keeps a positive t below a positive t2 for the division. Distances
  // 3000 and 2000 become 12000 and 32000, ratio 0.375, and the shift by 2 below restores 1.5.
  int e1 = BasicOpNormS(t) - 1;
  const int e2 = BasicOpNormS(t2);
  t = BasicOpShl(t, e1);
  t2 = BasicOpShl(t2, e2);
  const int16_t coeff = t < 0 ? 0 : t >= t2 ? 32767 : BasicOpDivS(t, t2);
  e1 = e2 - e1;
  int16_t D[4];
  for (int k = 0; k < 4; ++k) D[k] = BasicOpShl(BasicOpMult(int16_t(hf[15 + k] - hf[14 + k]), coeff), e1);
  for (int k = 1; k < 4; ++k) {
    // Two neighbouring gaps must total at least 1280, and the smaller is widened: 700 and 300
    // become 700 and 580.
    if (D[k] + D[k - 1] < 1280) {
      if (D[k] > D[k - 1]) {
        D[k - 1] = int16_t(1280 - D[k]);
      } else {
        D[k] = int16_t(1280 - D[k - 1]);
      }
    }
  }
  for (int k = 0; k < 4; ++k) hf[15 + k] = BasicOpSaturate(hf[14 + k] + D[k]);
  // Multiplies by 0.8, the ratio of 12.8 kHz to 16 kHz, so the ISFs keep their frequencies at the
  // higher rate.
  for (int i = 0; i < 19; ++i) hf[i] = BasicOpMult(hf[i], 26214);
  AmrWbDecIsfIsp(hf, hf, 20);
}

}  // namespace zkaudec::amrwb
