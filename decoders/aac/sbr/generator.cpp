// High-frequency generation: patches copy low bands upwards through a second-order linear prediction whose
// strength the inverse-filtering modes choose.
#include <algorithm>

#include "common/basic_op.h"

#include "common/invariant.h"
#include "decoders/aac/sbr/channel.h"

namespace zkaudec::aac::sbr {
namespace {

constexpr int32_t kQ30 = 1 << 30;

// The chirp factor of a noise band from this frame's and the previous frame's inverse-filtering modes, Q30.
int32_t AacDecSbrChirp(int mode, int previousMode, int32_t previous) {
  static constexpr int32_t kLevels[4] = {0, 805306368, 966367642, 1052266988};  // 0, 0.75, 0.9, 0.98
  constexpr int32_t kTransition = 644245094;                                    // 0.6
  int32_t target = kLevels[mode];
  if (mode == 0 && previousMode == 1) target = kTransition;
  if (mode == 1 && previousMode == 0) target = kTransition;
  int64_t bw =
      target < previous ? (int64_t(target) * 3 + previous) / 4 : (int64_t(target) * 29 + int64_t(previous) * 3) / 32;
  if (bw < (kQ30 >> 6)) bw = 0;
  if (bw > 1069547520) bw = 1069547520;  // 0.99609375
  return static_cast<int32_t>(bw);
}

struct AacDecSbrComplex {
  AacDecSbrValue re, im;
};

AacDecSbrComplex Times(AacDecSbrComplex a, AacDecSbrComplex b) {
  return {Sub(Mul(a.re, b.re), Mul(a.im, b.im)), Add(Mul(a.re, b.im), Mul(a.im, b.re))};
}
AacDecSbrComplex Minus(AacDecSbrComplex a, AacDecSbrComplex b) { return {Sub(a.re, b.re), Sub(a.im, b.im)}; }
AacDecSbrComplex Over(AacDecSbrComplex a, AacDecSbrValue d) { return {Div(a.re, d), Div(a.im, d)}; }
AacDecSbrValue Norm(AacDecSbrComplex a) { return Add(Mul(a.re, a.re), Mul(a.im, a.im)); }

// A coefficient below 4 in magnitude as Q28.
int32_t Q28(AacDecSbrValue v) { return Scale(v, int64_t(1) << 28); }

struct AacDecSbrCoefficients {
  int32_t a0re, a0im, a1re, a1im;  // Q28
};

// The covariances phi_ij = sum x(t - i) x*(t - j), t < count, of a band's samples x(-2) to x(count - 1) after
// a common shift: 32 x 32-bit products (each sample fits 25 bits after it), summed in 64 bits.
struct AacDecSbrCovariances {
  int64_t r01 = 0, i01 = 0, r02 = 0, i02 = 0, r12 = 0, i12 = 0, p11 = 0, p22 = 0;
};

// The magnitude of a sample, as the covariances' shift takes it.
inline uint32_t Magnitude(int32_t x) { return static_cast<uint32_t>(x < 0 ? -int64_t(x) : x); }

// re, im hold x(-2) to x(count - 1); im is null for real-valued bands, whose imaginary sums are zero. `largest` is
// 1 or'ed with the magnitudes of all of the samples.
AacDecSbrCovariances AacDecSbrHfAutoCorr(const int32_t* re, const int32_t* im, int count, uint32_t largest) {
  const int shift = std::max(0, Bits64(largest) - 24);
  int64_t r01 = 0, i01 = 0, r02 = 0, i02 = 0, r12 = 0, i12 = 0, p11 = 0, p22 = 0;
  auto mul = [](int32_t a, int32_t b) { return int64_t(a) * b; };
  // The sums over x(t - 1) x*(t - 2) are those over x(t) x*(t - 1) one slot earlier: the exact sums differ by
  // their first and last products only, and likewise the energies of x(t - 2) and x(t - 1).
  const int last = count;  // x(count - 2) at index count, x(count - 1) at count + 1
  if (!im) {
    // x(t - 1) and x(t - 2) carried from the slot before: one sample read and shifted a slot.
    int32_t c = re[0] >> shift, b = re[1] >> shift;
    for (int t = 0; t < count; ++t) {
      const int32_t a = re[t + 2] >> shift;
      r01 += mul(a, b), r02 += mul(a, c), p11 += mul(b, b);
      c = b, b = a;
    }
    const int32_t x0 = re[0] >> shift, x1 = re[1] >> shift, y0 = re[last] >> shift, y1 = re[last + 1] >> shift;
    r12 = r01 + mul(x1, x0) - mul(y1, y0);
    p22 = p11 + mul(x0, x0) - mul(y0, y0);
  } else {
    // Two passes, each with its sums and the samples it carries from slot to slot in registers: first the lag-1
    // sums and the energy, then the lag-2 sums.
    int32_t br = re[1] >> shift, bi = im[1] >> shift;
    for (int t = 0; t < count; ++t) {
      const int32_t ar = re[t + 2] >> shift, ai = im[t + 2] >> shift;
      r01 += mul(ar, br) + mul(ai, bi), i01 += mul(ai, br) - mul(ar, bi);
      p11 += mul(br, br) + mul(bi, bi);
      br = ar, bi = ai;
    }
    int32_t cr = re[0] >> shift, ci = im[0] >> shift;
    br = re[1] >> shift, bi = im[1] >> shift;
    for (int t = 0; t < count; ++t) {
      const int32_t ar = re[t + 2] >> shift, ai = im[t + 2] >> shift;
      r02 += mul(ar, cr) + mul(ai, ci), i02 += mul(ai, cr) - mul(ar, ci);
      cr = br, ci = bi, br = ar, bi = ai;
    }
    const int32_t x0r = re[0] >> shift, x0i = im[0] >> shift, x1r = re[1] >> shift, x1i = im[1] >> shift;
    const int32_t y0r = re[last] >> shift, y0i = im[last] >> shift;
    const int32_t y1r = re[last + 1] >> shift, y1i = im[last + 1] >> shift;
    r12 = r01 + (mul(x1r, x0r) + mul(x1i, x0i)) - (mul(y1r, y0r) + mul(y1i, y0i));
    i12 = i01 + (mul(x1i, x0r) - mul(x1r, x0i)) - (mul(y1i, y0r) - mul(y1r, y0i));
    p22 = p11 + (mul(x0r, x0r) + mul(x0i, x0i)) - (mul(y0r, y0r) + mul(y0i, y0i));
  }
  return {r01, i01, r02, i02, r12, i12, p11, p22};
}

AacDecSbrCoefficients AacDecSbrPredict(const AacDecSbrCovariances& v) {
  const auto [r01, i01, r02, i02, r12, i12, p11, p22] = v;
  const AacDecSbrComplex phi01{FromInt64(r01), FromInt64(i01)}, phi02{FromInt64(r02), FromInt64(i02)};
  const AacDecSbrComplex phi12{FromInt64(r12), FromInt64(i12)};
  const AacDecSbrValue phi11 = FromInt64(p11), phi22 = FromInt64(p22);
  // det = phi11 phi22 - |phi12|^2 / (1 + 1e-6)
  AacDecSbrValue norm12 = Norm(phi12);
  norm12 = Sub(norm12, Mul(norm12, Power2(-20)));
  const AacDecSbrValue det = Sub(Mul(phi11, phi22), norm12);
  AacDecSbrComplex a1{}, a0{};
  if (det.m != 0) a1 = Over(Minus(Times(phi01, phi12), {Mul(phi02.re, phi11), Mul(phi02.im, phi11)}), det);
  if (phi11.m != 0) {
    const AacDecSbrComplex sum{Add(phi01.re, Times(a1, {phi12.re, Neg(phi12.im)}).re),
                               Add(phi01.im, Times(a1, {phi12.re, Neg(phi12.im)}).im)};
    a0 = {Neg(Div(sum.re, phi11)), Neg(Div(sum.im, phi11))};
  }
  const AacDecSbrValue sixteen = Power2(4);
  if (!Greater(sixteen, Norm(a0)) || !Greater(sixteen, Norm(a1))) return {};
  return {Q28(a0.re), Q28(a0.im), Q28(a1.re), Q28(a1.im)};
}

inline int32_t Clamp30(int64_t x) {
  constexpr int64_t kLimit = int64_t(1) << 30;
  return static_cast<int32_t>(x > kLimit ? kLimit : x < -kLimit ? -kLimit : x);
}

// The first-order reflection coefficient -phi01 / phi11 of a real band, Q15, limited to [-1, 1).
int16_t AacDecSbrReflection(const AacDecSbrCovariances& v) {
  const int64_t phi01 = v.r01, phi11 = v.p11;
  if (phi11 == 0) return 0;
  const int64_t magnitude = phi01 < 0 ? -phi01 : phi01;
  if (magnitude >= phi11) return phi01 < 0 ? kMax16 : kMin16;
  const int top = Bits64(uint64_t(phi11)) - 15;
  const int16_t q = BasicOpDivS(static_cast<int16_t>(top > 0 ? magnitude >> top : magnitude),
                                static_cast<int16_t>(top > 0 ? phi11 >> top : phi11));
  return static_cast<int16_t>(phi01 < 0 ? q : -q);
}

// Alias degrees of the low bands from their reflection coefficients, carried to the patches' targets but for
// each patch's first band. A band whose spectrum tilts against its neighbour's aliases when its gain differs.
void AacDecSbrAliasDegrees(AacDecSbrChannel& state, const AacDecSbrFreqTables& t, const AacDecSbrCovariances* sums,
                           int low, int high) {
  int16_t* degree = state.aliasDegree;
  std::fill(degree, degree + kQmfBands, int16_t(0));
  if (low >= high) return;
  int16_t reflection[32] = {};
  for (int k = std::max(low - 2, 0); k < high; ++k) reflection[k] = AacDecSbrReflection(sums[k]);
  for (int k = std::max(low, 2); k < high; ++k) {
    const int16_t r = reflection[k], r1 = reflection[k - 1], r2 = reflection[k - 2];
    const int16_t d = BasicOpSub(kMax16, BasicOpMult(r1, r1));
    degree[k] = 0;
    const bool even = (k & 1) == 0;
    // Even bands alias with a falling, odd bands with a rising coefficient.
    const int sign = even ? -1 : 1;
    if (r * sign <= 0) continue;
    if (r1 * sign > 0) {
      degree[k] = kMax16;
      if (r2 * sign < 0) degree[k - 1] = d;
    } else if (r2 * sign < 0) {
      degree[k] = d;
    }
  }
  for (int p = 0; p < t.nPatches; ++p) {
    const AacDecSbrPatch& patch = t.patches[p];
    const int shift = patch.targetStart - patch.sourceStart;
    for (int i = 1; i < patch.bands; ++i) {
      const int j = patch.sourceStart + i;
      if (j >= 0 && j < 32 && j + shift < kQmfBands) degree[j + shift] = degree[j];
    }
  }
}

}  // namespace

namespace {

constexpr int kLowBands = 32;  // the analysis fills bands 0 to 31

// A low band's samples x(-2) to x(rowCount - 1), real-valued ones without imaginary parts: returns 1 or'ed with
// their magnitudes.
uint32_t AacDecSbrSourceColumn(const AacDecSbrChannel& state, const AacDecSbrQmfRow* rows, int rowCount,
                               bool complexValued, int k, int32_t* re, int32_t* im) {
  re[0] = state.savedRe[0][k], re[1] = state.savedRe[1][k];
  uint32_t largest = 1 | Magnitude(re[0]) | Magnitude(re[1]);
  for (int r = 0; r < rowCount; ++r) re[r + 2] = rows[r].re[k], largest |= Magnitude(re[r + 2]);
  if (!complexValued) return largest;
  im[0] = state.savedIm[0][k], im[1] = state.savedIm[1][k];
  largest |= Magnitude(im[0]) | Magnitude(im[1]);
  for (int r = 0; r < rowCount; ++r) im[r + 2] = rows[r].im[k], largest |= Magnitude(im[r + 2]);
  return largest;
}

// The chirp factor of each noise band, Q30, which becomes the previous frame's.
void AacDecSbrChirpFactors(AacDecSbrChannel& state, const AacDecSbrFrameData& data, const AacDecSbrFreqTables& t,
                           int32_t* chirp) {
  Invariant(t.nQ >= 1);  // the noise bands are never fewer than 1
  for (int q = 0; q < t.nQ; ++q) {
    chirp[q] = AacDecSbrChirp(data.invf[q], state.prev.invf[q], state.chirp[q]);
    state.chirp[q] = chirp[q];
  }
}

// A band's prediction coefficients weighted by its target's chirp factor bw: bw alpha0 and bw^2 alpha1, Q28.
struct AacDecSbrBandFilter {
  int32_t c0re, c0im, c1re, c1im;
};

AacDecSbrBandFilter AacDecSbrChirpCoefficients(const AacDecSbrCoefficients& c, int64_t bw) {
  const int64_t bw2 = (bw * bw) >> 30;
  // Below 2^30 in magnitude: a factor below 1 times a coefficient below 4 in Q28.
  return {int32_t((bw * c.a0re) >> 30), int32_t((bw * c.a0im) >> 30), int32_t((bw2 * c.a1re) >> 30),
          int32_t((bw2 * c.a1im) >> 30)};
}

inline int64_t Product(int32_t a, int32_t b) { return int64_t(a) * b; }

// Slots `first` to `last` - 1 of band `target` from low band k through the filter; x(l - 1) and x(l - 2) are
// carried from the slots before (the saved ones before row 0).
void AacDecSbrHfFilterReal(const AacDecSbrChannel& state, AacDecSbrQmfRow* rows, int k, int target, int first, int last,
                           const AacDecSbrBandFilter& f) {
  int32_t zr = first >= 2 ? rows[first - 2].re[k] : state.savedRe[first][k];
  int32_t yr = first >= 1 ? rows[first - 1].re[k] : state.savedRe[first + 1][k];
  for (int l = first; l < last; ++l) {
    const int32_t xr = rows[l].re[k];
    rows[l].re[target] = Clamp30(int64_t(xr) + ((Product(f.c0re, yr) + Product(f.c1re, zr)) >> 28));
    zr = yr, yr = xr;
  }
}

void AacDecSbrHfFilterComplex(const AacDecSbrChannel& state, AacDecSbrQmfRow* rows, int k, int target, int first,
                              int last, const AacDecSbrBandFilter& f) {
  int32_t zr = first >= 2 ? rows[first - 2].re[k] : state.savedRe[first][k];
  int32_t yr = first >= 1 ? rows[first - 1].re[k] : state.savedRe[first + 1][k];
  int32_t zi = first >= 2 ? rows[first - 2].im[k] : state.savedIm[first][k];
  int32_t yi = first >= 1 ? rows[first - 1].im[k] : state.savedIm[first + 1][k];
  // The subtracted products as added ones of the negated coefficients (below 2^30 in magnitude), so that each
  // sum is one chain of multiply-accumulates.
  const int32_t c0imNegated = -f.c0im, c1imNegated = -f.c1im;
  for (int l = first; l < last; ++l) {
    const int32_t xr = rows[l].re[k], xi = rows[l].im[k];
    int64_t re = Product(f.c0re, yr);
    re += Product(c0imNegated, yi), re += Product(f.c1re, zr), re += Product(c1imNegated, zi);
    int64_t im = Product(f.c0re, yi);
    im += Product(f.c0im, yr), im += Product(f.c1re, zi), im += Product(f.c1im, zr);
    rows[l].re[target] = Clamp30(int64_t(xr) + (re >> 28));
    rows[l].im[target] = Clamp30(int64_t(xi) + (im >> 28));
    zr = yr, zi = yi, yr = xr, yi = xi;
  }
}

// The filter with no coefficients: slots `first` to `last` - 1 of band `target` are low band k's, clamped.
void AacDecSbrHfCopy(AacDecSbrQmfRow* rows, int k, int target, int first, int last, bool complexValued) {
  for (int l = first; l < last; ++l) {
    rows[l].re[target] = Clamp30(rows[l].re[k]);
    if (complexValued) rows[l].im[target] = Clamp30(rows[l].im[k]);
  }
}

// Bands above the last patch's target are cleared in the slots generated.
void AacDecSbrClearAbovePatches(const AacDecSbrFreqTables& t, AacDecSbrQmfRow* rows, int first, int last,
                                bool complexValued) {
  const int top = t.nPatches ? t.patches[t.nPatches - 1].targetStart + t.patches[t.nPatches - 1].bands : t.kx;
  for (int l = first; l < last; ++l) {
    for (int b = top; b < kQmfBands; ++b) rows[l].re[b] = 0;
    if (complexValued)
      for (int b = top; b < kQmfBands; ++b) rows[l].im[b] = 0;
  }
}

// Covariances of every band of the frame, taken once: a low band feeds several patches.
struct AacDecSbrSourceSums {
  AacDecSbrCovariances sums[kLowBands];
  bool summed[kLowBands];
};

// Real-valued processing takes the covariances of every low band from the two below the sources up to kx, for
// the alias degrees.
void AacDecSbrRealAliasDegrees(AacDecSbrChannel& state, const AacDecSbrFreqTables& t, const AacDecSbrQmfRow* rows,
                               int rowCount, AacDecSbrSourceSums& s) {
  int32_t re[2 + 64 + kHistoryRows];
  int low = kLowBands, high = 0;
  for (int p = 0; p < t.nPatches; ++p) {
    low = std::min(low, t.patches[p].sourceStart);
    high = std::max(high, t.patches[p].sourceStart + t.patches[p].bands);
  }
  // The degrees run over the whole low band: a band's degree can come from the band above it, so the last
  // source band takes its degree from the first band above the sources.
  low = std::max(low, 0), high = std::min(std::max(high, t.kx), kLowBands);
  for (int k = std::max(low - 2, 0); k < high; ++k) {
    const uint32_t largest = AacDecSbrSourceColumn(state, rows, rowCount, false, k, re, nullptr);
    s.sums[k] = AacDecSbrHfAutoCorr(re, nullptr, rowCount, largest), s.summed[k] = true;
  }
  AacDecSbrAliasDegrees(state, t, s.sums, low, high);
}

}  // namespace

void AacDecSbrHfGenerate(AacDecSbrChannel& state, const AacDecSbrFrameData& data, const AacDecSbrFreqTables& t,
                         AacDecSbrQmfRow* rows, int rowCount, int first, int last, bool complexValued) {
  AacDecSbrSourceSums s;
  for (bool& summed : s.summed) summed = false;
  if (!complexValued) AacDecSbrRealAliasDegrees(state, t, rows, rowCount, s);
  int32_t chirp[kMaxNoiseBands];
  AacDecSbrChirpFactors(state, data, t, chirp);
  int32_t re[2 + 64 + kHistoryRows], im[2 + 64 + kHistoryRows];
  AacDecSbrCoefficients coefficients[kLowBands];
  bool predicted[kLowBands] = {};
  for (int p = 0; p < t.nPatches; ++p) {
    const AacDecSbrPatch& patch = t.patches[p];
    for (int i = 0; i < patch.bands; ++i) {
      const int k = patch.sourceStart + i, target = patch.targetStart + i;
      if (k < 0 || k >= kLowBands || target >= kQmfBands) continue;
      int q = 0;
      while (q + 1 < t.nQ && target >= t.noise[q + 1]) ++q;
      // Without chirp the filter is nothing: the band is a clamped copy, and needs no prediction.
      if (chirp[q] == 0) {
        AacDecSbrHfCopy(rows, k, target, first, last, complexValued);
        continue;
      }
      if (!s.summed[k]) {
        const uint32_t largest = AacDecSbrSourceColumn(state, rows, rowCount, complexValued, k, re, im);
        s.sums[k] = AacDecSbrHfAutoCorr(re, complexValued ? im : nullptr, rowCount, largest), s.summed[k] = true;
      }
      if (!predicted[k]) coefficients[k] = AacDecSbrPredict(s.sums[k]), predicted[k] = true;
      const AacDecSbrBandFilter f = AacDecSbrChirpCoefficients(coefficients[k], chirp[q]);
      if (complexValued)
        AacDecSbrHfFilterComplex(state, rows, k, target, first, last, f);
      else
        AacDecSbrHfFilterReal(state, rows, k, target, first, last, f);
    }
  }
  AacDecSbrClearAbovePatches(t, rows, first, last, complexValued);
}

}  // namespace zkaudec::aac::sbr
