// High-frequency generation: patches copy low bands upwards through a second-order linear prediction whose
// strength the inverse-filtering modes choose. Correlations are formed from the samples' top bits and brought
// to one normalisation, the coefficients are 15-bit fractions holding a quarter of their value, and every
// generated value is a quarter of its source's scale.
#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "common/basic_op.h"
#include "common/invariant.h"
#include "decoders/aac/sbr/channel.h"
#include "decoders/aac/sbr/mant_exp.h"
#include "zkaudec/zkaudec.h"

namespace zkaudec::aac::sbr {
namespace {

using ::zkaudec::BasicOpLAddSat;
using ::zkaudec::BasicOpLMac;
using ::zkaudec::BasicOpLMsu;
using ::zkaudec::BasicOpLSubSat;

constexpr int kLowBands = 32;  // the analysis fills bands 0 to 31
constexpr int kMaxSamples = 2 + 2 * (kMaxCoreFrame / 64) + kHistoryRows;
constexpr int32_t kChirpFloor = 0x2000000;            // 1/64: below it the factor is 0
constexpr int32_t kChirpCeiling = 0x7F800000;         // 0.99609375
constexpr int32_t kMaxCoefficientPower = 0x40000000;  // |alpha|^2 of a true magnitude of 4

// The chirp factor of a noise band from this frame's and the previous frame's inverse-filtering modes, Q31.
int32_t AacDecSbrChirp(int mode, int previousMode, int32_t previous) {
  static constexpr int32_t kLevels[4] = {0, 0x60000000, 0x73333333, 0x7D70A3D7};  // 0, 0.75, 0.9, 0.98
  constexpr int32_t kTransition = 0x4CCCCCCD;                                     // 0.6
  int32_t target = kLevels[mode & 3];
  if ((mode == 0 && previousMode == 1) || (mode == 1 && previousMode == 0)) target = kTransition;
  // 0.75 / 0.25 when falling, 0.90625 / 0.09375 otherwise.
  int32_t bw = target < previous ? BasicOpLAddSat(BasicOpMulW(target, 0x6000), BasicOpMulW(previous, 8192))
                                 : BasicOpLAddSat(BasicOpMulW(target, 0x7400), BasicOpMulW(previous, 3072));
  if (bw < kChirpFloor) bw = 0;
  if (bw >= kChirpCeiling) bw = kChirpCeiling;
  return bw;
}

// One low band's samples x(-2) to x(N - 1) at the common scale.
struct AacDecSbrSource {
  int32_t re[kMaxSamples], im[kMaxSamples];
  int count;  // N
};

// One part of a band's samples: the two saved slots and the history rows shifted right by `historyDown`, then
// the new rows by `newDown`.
void AacDecSbrLoadPart(const int32_t* saved0, const int32_t* saved1, const AacDecSbrQmfRow* rows,
                       int32_t (AacDecSbrQmfRow::*part)[kQmfBands], int k, const AacDecSbrHfLayout& g, int32_t* x) {
  constexpr int kMaxShift = 31;
  const int history = std::min(g.historyDown, kMaxShift), fresh = std::min(g.newDown, kMaxShift);
  x[0] = saved0[k] >> history, x[1] = saved1[k] >> history;
  int r = 0;
  for (; r < g.historyRows; ++r) x[r + 2] = (rows[r].*part)[k] >> history;
  for (; r < g.rowCount; ++r) x[r + 2] = (rows[r].*part)[k] >> fresh;
}

// The low band k from the saved slots and the rows, at the frame's common scale.
void AacDecSbrLoadSource(const AacDecSbrChannel& state, const AacDecSbrQmfRow* rows, const AacDecSbrHfLayout& g, int k,
                         bool complexValued, AacDecSbrSource& x) {
  x.count = g.rowCount;
  AacDecSbrLoadPart(state.savedRe[0], state.savedRe[1], rows, &AacDecSbrQmfRow::re, k, g, x.re);
  if (complexValued) AacDecSbrLoadPart(state.savedIm[0], state.savedIm[1], rows, &AacDecSbrQmfRow::im, k, g, x.im);
}

// Correlations phi(i, j) = sum over t < N of x(t - i) x(t - j) and the determinant of the real path, all at one
// normalisation.
struct AacDecSbrRealCorrelations {
  int32_t phi11, phi22, phi01, phi02, phi12, det;
};

int64_t RoundShift(int64_t v, int s) { return s <= 0 ? v : (v + (int64_t(1) << (s - 1))) >> s; }

int LeadingZeros(uint32_t v) { return v ? __builtin_clz(v) : 32; }

AacDecSbrRealCorrelations AacDecSbrHfAutoCorrReal(const int32_t* x, int count) {
  int64_t p11 = 0, p22 = 0, p01 = 0, p02 = 0, p12 = 0;
  int32_t x1 = x[1] >> 16, x2 = x[0] >> 16;  // x(t - 1) and x(t - 2), carried from the slot before
  for (int t = 0; t < count; ++t) {
    const int32_t x0 = x[t + 2] >> 16;
    p11 += int64_t(x1) * x1, p22 += int64_t(x2) * x2, p01 += int64_t(x0) * x1, p02 += int64_t(x0) * x2;
    p12 += int64_t(x1) * x2;
    x2 = x1, x1 = x0;
  }
  const int64_t larger = std::max(p11, p22);
  int down = 33 - LeadingZeros(uint32_t(uint64_t(larger) >> 32));
  // A cross term can pass both energies (a band that swells through the frame): where the energies' shift would
  // leave one outside 32 bits, or at the negative limit, which has no headroom to count, all go down further.
  constexpr int64_t kLowestKept = int64_t(INT32_MIN) + 256;
  for (const int64_t cross : {p01, p02, p12})
    while (RoundShift(cross, down) > INT32_MAX || RoundShift(cross, down) < kLowestKept) ++down;
  int64_t v[5] = {RoundShift(p11, down), RoundShift(p22, down), RoundShift(p01, down), RoundShift(p02, down),
                  RoundShift(p12, down)};
  int up = 31;
  for (int64_t value : v) {
    const int32_t top = int32_t(value) >> 8;
    up = std::min(up, LeadingZeros(scale_detail::Magnitude(top)) - 9);
  }
  for (int64_t& value : v) value = int32_t(uint32_t(int32_t(value)) << up);
  AacDecSbrRealCorrelations c{int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3]), int32_t(v[4]), 0};
  const int64_t first = (int64_t(c.phi22) * (c.phi11 >> 16)) >> 16, second = (int64_t(c.phi12) * (c.phi12 >> 16)) >> 16;
  c.det = Saturate32(2 * (first - second));
  return c;
}

struct AacDecSbrComplexCorrelations {
  int32_t phi11, phi22, phi01re, phi01im, phi02re, phi02im, phi12re, phi12im, det;
};

AacDecSbrComplexCorrelations AacDecSbrHfAutoCorrComplex(const AacDecSbrSource& x) {
  constexpr int kTop = 18;  // the sums take 14-bit tops of both parts
  int32_t p11 = 0, p22 = 0, p01r = 0, p01i = 0, p02r = 0, p02i = 0, p12r = 0, p12i = 0;
  // x(t - 1) and x(t - 2) carried from the slot before.
  int16_t br = int16_t(x.re[1] >> kTop), bi = int16_t(x.im[1] >> kTop);
  int16_t cr = int16_t(x.re[0] >> kTop), ci = int16_t(x.im[0] >> kTop);
  for (int t = 0; t < x.count; ++t) {
    const int16_t ar = int16_t(x.re[t + 2] >> kTop), ai = int16_t(x.im[t + 2] >> kTop);
    p11 = BasicOpLMac(BasicOpLMac(p11, br, br), bi, bi);
    p22 = BasicOpLMac(BasicOpLMac(p22, cr, cr), ci, ci);
    // x(t - i) conj(x(t - j)): real part ar br + ai bi, imaginary part ai br - ar bi.
    p01r = BasicOpLMac(BasicOpLMac(p01r, ar, br), ai, bi), p01i = BasicOpLMsu(BasicOpLMac(p01i, ai, br), ar, bi);
    p02r = BasicOpLMac(BasicOpLMac(p02r, ar, cr), ai, ci), p02i = BasicOpLMsu(BasicOpLMac(p02i, ai, cr), ar, ci);
    p12r = BasicOpLMac(BasicOpLMac(p12r, br, cr), bi, ci), p12i = BasicOpLMsu(BasicOpLMac(p12i, bi, cr), br, ci);
    cr = br, ci = bi, br = ar, bi = ai;
  }
  int32_t v[8] = {p11, p22, p01r, p01i, p02r, p02i, p12r, p12i};
  uint32_t largest = 0;
  for (int32_t value : v) largest = std::max(largest, scale_detail::Magnitude(value));
  const int up = LeadingZeros(largest) - 1;
  for (int32_t& value : v) value = scale_detail::ShiftWrapping(value, up);
  AacDecSbrComplexCorrelations c{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], 0};
  if (largest == 0) return c;
  const int64_t energy = (int64_t(c.phi11) * c.phi22) >> 32;
  const uint64_t norm12 = uint64_t(int64_t(c.phi12re) * c.phi12re) + uint64_t(int64_t(c.phi12im) * c.phi12im);
  c.det = Saturate32(2 * (energy - int64_t(norm12 >> 32)));
  return c;
}

int32_t Magnitude32(int32_t v) { return v < 0 ? BasicOpLNegate(v) : v; }

// A part of alpha1, num / det as a quarter value, when it is below 1 in magnitude; else `valid` goes false.
int16_t AacDecSbrQuotient(int32_t num, int32_t det, bool& valid) {
  const int32_t quarter = num >> 2;
  if (Magnitude32(quarter) < Magnitude32(det)) return AacDecDivFrac(quarter, det);
  valid = false;
  return 0;
}

// The prediction coefficients of a band, 15-bit fractions of a quarter of their value, with its reflection
// coefficient (real path).
struct AacDecSbrPrediction {
  int16_t a0re = 0, a0im = 0, a1re = 0, a1im = 0;
  int16_t reflection = 0;
};

AacDecSbrPrediction AacDecSbrPredictReal(const AacDecSbrRealCorrelations& c) {
  AacDecSbrPrediction p;
  bool valid = true;
  if (c.det != 0) {
    const int32_t num = BasicOpLSubSat(AacDecMpy32x32(c.phi01, c.phi12), AacDecMpy32x32(c.phi02, c.phi11));
    p.a1re = AacDecSbrQuotient(num, c.det, valid);
  }
  if (c.phi11 != 0) {
    const int32_t w = BasicOpLAddSat(c.phi01 >> 2, BasicOpMulW(c.phi12, p.a1re));
    if (Magnitude32(w) >= c.phi11 || !valid)
      p.a0re = p.a1re = 0;
    else
      p.a0re = AacDecDivFrac(BasicOpLNegate(w), c.phi11);
    if (Magnitude32(c.phi01) < Magnitude32(c.phi11))
      p.reflection = int16_t(-AacDecDivFrac(c.phi01, c.phi11));
    else
      p.reflection = (c.phi01 < 0) != (c.phi11 < 0) ? kMax16 : kMin16;
  } else if (!valid) {
    p.a0re = p.a1re = 0;
  }
  return p;
}

int32_t Power(int16_t re, int16_t im) { return (BasicOpLMult(re, re) >> 1) + (BasicOpLMult(im, im) >> 1); }

AacDecSbrPrediction AacDecSbrPredictComplex(const AacDecSbrComplexCorrelations& c) {
  AacDecSbrPrediction p;
  bool valid = true;
  if (c.det != 0) {
    const int32_t re =
        BasicOpLSubSat(BasicOpLSubSat(AacDecMpy32x32(c.phi01re, c.phi12re), AacDecMpy32x32(c.phi01im, c.phi12im)),
                       AacDecMpy32x32(c.phi02re, c.phi11));
    const int32_t im =
        BasicOpLSubSat(BasicOpLAddSat(AacDecMpy32x32(c.phi01re, c.phi12im), AacDecMpy32x32(c.phi01im, c.phi12re)),
                       AacDecMpy32x32(c.phi02im, c.phi11));
    p.a1re = AacDecSbrQuotient(re, c.det, valid);
    p.a1im = AacDecSbrQuotient(im, c.det, valid);
  }
  if (c.phi11 != 0) {
    const int32_t nr =
        BasicOpLAddSat(BasicOpLAddSat(c.phi01re >> 2, BasicOpMulW(c.phi12re, p.a1re)), BasicOpMulW(c.phi12im, p.a1im));
    const int32_t ni =
        BasicOpLSubSat(BasicOpLAddSat(c.phi01im >> 2, BasicOpMulW(c.phi12re, p.a1im)), BasicOpMulW(c.phi12im, p.a1re));
    if (Magnitude32(nr) >= c.phi11 || Magnitude32(ni) >= c.phi11) {
      p = {};
      return p;
    }
    p.a0re = AacDecDivFrac(BasicOpLNegate(nr), c.phi11);
    p.a0im = AacDecDivFrac(BasicOpLNegate(ni), c.phi11);
  }
  if (!valid || Power(p.a0re, p.a0im) >= kMaxCoefficientPower || Power(p.a1re, p.a1im) >= kMaxCoefficientPower) p = {};
  return p;
}

// A band's coefficients weighted by its target's chirp factor bw (its upper 16 bits): bw alpha0 and bw^2 alpha1.
struct AacDecSbrFilter {
  int16_t c0re, c0im, c1re, c1im;
  bool copy;  // bw^2 is 0: a plain quarter of the source
};

AacDecSbrFilter AacDecSbrChirpFilter(const AacDecSbrPrediction& p, int32_t chirp) {
  const int16_t bw = int16_t(chirp >> 16), bw2 = BasicOpMult(bw, bw);
  return {BasicOpMult(bw, p.a0re), BasicOpMult(bw, p.a0im), BasicOpMult(bw2, p.a1re), BasicOpMult(bw2, p.a1im),
          bw2 <= 0};
}

// Slots first to last - 1 of band `target` from the source x.
void AacDecSbrHfFilterReal(AacDecSbrQmfRow* rows, const AacDecSbrSource& x, int first, int last,
                           const AacDecSbrFilter& f, int target) {
  if (f.copy) {
    for (int l = first; l < last; ++l) rows[l].re[target] = x.re[l + 2] >> 2;
    return;
  }
  for (int l = first; l < last; ++l) {
    const int32_t* s = x.re + l + 2;  // x(l)
    const int64_t sum = int64_t(s[0] >> 3) + ((int64_t(s[-1]) * f.c0re) >> 16) + ((int64_t(s[-2]) * f.c1re) >> 16);
    rows[l].re[target] = Saturate32(2 * sum);
  }
}

void AacDecSbrHfFilterComplex(AacDecSbrQmfRow* rows, const AacDecSbrSource& x, int first, int last,
                              const AacDecSbrFilter& f, int target) {
  if (f.copy) {
    for (int l = first; l < last; ++l) rows[l].re[target] = x.re[l + 2] >> 2, rows[l].im[target] = x.im[l + 2] >> 2;
    return;
  }
  for (int l = first; l < last; ++l) {
    const int32_t *r = x.re + l + 2, *i = x.im + l + 2;
    int32_t yr = BasicOpLAddSat(r[0] >> 2, BasicOpMulW(r[-1], f.c0re));
    yr = BasicOpLSubSat(yr, BasicOpMulW(i[-1], f.c0im));
    yr = BasicOpLAddSat(yr, BasicOpMulW(r[-2], f.c1re));
    yr = BasicOpLSubSat(yr, BasicOpMulW(i[-2], f.c1im));
    int32_t yi = BasicOpLAddSat(i[0] >> 2, BasicOpMulW(r[-1], f.c0im));
    yi = BasicOpLAddSat(yi, BasicOpMulW(i[-1], f.c0re));
    yi = BasicOpLAddSat(yi, BasicOpMulW(r[-2], f.c1im));
    yi = BasicOpLAddSat(yi, BasicOpMulW(i[-2], f.c1re));
    rows[l].re[target] = yr, rows[l].im[target] = yi;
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

// The lowest source start and the highest source end of the patches.
void AacDecSbrSourceRange(const AacDecSbrFreqTables& t, int& low, int& high) {
  low = kLowBands, high = 0;
  for (int p = 0; p < t.nPatches; ++p) {
    low = std::min(low, t.patches[p].sourceStart);
    high = std::max(high, t.patches[p].sourceStart + t.patches[p].bands);
  }
  low = std::max(low, 0), high = std::min(high, kLowBands);
}

// The noise band of a target band.
int AacDecSbrNoiseBandOf(const AacDecSbrFreqTables& t, int target) {
  int q = 0;
  while (q + 1 < t.nQ && target >= t.noise[q + 1]) ++q;
  return q;
}

// Whether low band k feeds a target whose chirp factor makes a filter (bw^2 above 0).
bool AacDecSbrNeedsPrediction(const AacDecSbrFreqTables& t, const int32_t* chirp, int k) {
  for (int j = 0; j < t.nPatches; ++j) {
    const AacDecSbrPatch& patch = t.patches[j];
    if (k < patch.sourceStart || k >= patch.sourceStart + patch.bands) continue;
    const int target = k + patch.targetStart - patch.sourceStart;
    if (target < t.kx || target >= kQmfBands) continue;
    const int16_t bw = int16_t(chirp[AacDecSbrNoiseBandOf(t, target)] >> 16);
    if (BasicOpMult(bw, bw) > 0) return true;
  }
  return false;
}

// Writes low band k into every patch's target that it feeds, through its chirp-weighted filter.
void AacDecSbrPatchBand(const AacDecSbrFreqTables& t, const int32_t* chirp, const AacDecSbrPrediction& p,
                        const AacDecSbrSource& x, AacDecSbrQmfRow* rows, int first, int last, int k,
                        bool complexValued) {
  for (int j = 0; j < t.nPatches; ++j) {
    const AacDecSbrPatch& patch = t.patches[j];
    if (k < patch.sourceStart || k >= patch.sourceStart + patch.bands) continue;
    const int target = k + patch.targetStart - patch.sourceStart;
    if (target < t.kx || target >= kQmfBands) continue;
    const AacDecSbrFilter f = AacDecSbrChirpFilter(p, chirp[AacDecSbrNoiseBandOf(t, target)]);
    if (complexValued)
      AacDecSbrHfFilterComplex(rows, x, first, last, f, target);
    else
      AacDecSbrHfFilterReal(rows, x, first, last, f, target);
  }
}

// Real-valued processing: how strongly each band's generated signal aliases, from the reflection coefficients
// of the low bands, carried to the patches' targets but for each patch's first band.
void AacDecSbrAliasDegrees(const AacDecSbrFreqTables& t, const int16_t* reflection, int from, int kx, int low, int high,
                           int16_t* degree) {
  for (int k = std::max(from, 2); k < kx; ++k) {
    const int16_t r = reflection[k], r1 = reflection[k - 1], r2 = reflection[k - 2];
    const int16_t d = int16_t(kMax16 - BasicOpMult(r1, r1));
    degree[k] = 0;
    // Even bands alias with a falling, odd bands with a rising coefficient.
    const int sign = (k & 1) == 0 ? -1 : 1;
    if (r * sign <= 0) continue;
    if (r1 * sign > 0) {
      degree[k] = kMax16;
      if (r2 * sign < 0) degree[k - 1] = d;
    } else if (r2 * sign < 0) {
      degree[k] = d;
    }
  }
  for (int j = low; j < high; ++j) {
    for (int p = 0; p < t.nPatches; ++p) {
      const AacDecSbrPatch& patch = t.patches[p];
      const int shift = patch.targetStart - patch.sourceStart;
      if (j < patch.sourceStart || j >= patch.sourceStart + patch.bands) continue;
      if (j + shift < kQmfBands && j + shift != patch.targetStart) degree[j + shift] = degree[j];
    }
  }
}

// Whether a patch reaches a target beyond band 64. A target of 64 itself lies outside the row and is not
// written.
bool AacDecSbrPatchBeyondTop(const AacDecSbrFreqTables& t) {
  constexpr int kTopTarget = 64;
  for (int p = 0; p < t.nPatches; ++p)
    if (t.patches[p].targetStart + t.patches[p].bands - 1 > kTopTarget) return true;
  return false;
}

}  // namespace

Result AacDecSbrHfGenerate(AacDecSbrChannel& state, const AacDecSbrFrameData& data, const AacDecSbrFreqTables& t,
                           AacDecSbrQmfRow* rows, const AacDecSbrHfLayout& g, int first, int last, bool complexValued) {
  Invariant(t.nQ >= 1 && g.rowCount + 2 <= kMaxSamples);  // the noise bands are never fewer than 1
  if (AacDecSbrPatchBeyondTop(t)) return E_FAIL;
  int32_t chirp[kMaxNoiseBands];
  for (int q = 0; q < t.nQ; ++q) chirp[q] = AacDecSbrChirp(data.invf[q], state.prev.invf[q], state.chirp[q]);
  AacDecSbrClearAbovePatches(t, rows, first, last, complexValued);
  int low = 0, high = 0;
  AacDecSbrSourceRange(t, low, high);
  AacDecSbrSource x;
  if (complexValued) {
    for (int k = low; k < high; ++k) {
      AacDecSbrLoadSource(state, rows, g, k, true, x);
      // A band whose every target has a chirp factor of 0 is copied: its coefficients are not needed.
      const AacDecSbrPrediction p = AacDecSbrNeedsPrediction(t, chirp, k)
                                        ? AacDecSbrPredictComplex(AacDecSbrHfAutoCorrComplex(x))
                                        : AacDecSbrPrediction{};
      AacDecSbrPatchBand(t, chirp, p, x, rows, first, last, k, true);
    }
  } else {
    int16_t* degree = state.aliasDegree;
    std::fill(degree, degree + kQmfBands, int16_t(0));
    int16_t reflection[kLowBands] = {};
    const int from = std::max(1, low - 2);
    for (int k = from; k < std::min(t.kx, kLowBands); ++k) {
      AacDecSbrLoadSource(state, rows, g, k, false, x);
      const AacDecSbrPrediction p = AacDecSbrPredictReal(AacDecSbrHfAutoCorrReal(x.re, x.count));
      reflection[k] = p.reflection;
      AacDecSbrPatchBand(t, chirp, p, x, rows, first, last, k, false);
    }
    AacDecSbrAliasDegrees(t, reflection, from, std::min(t.kx, kLowBands), low, high, degree);
  }
  for (int q = 0; q < t.nQ; ++q) state.chirp[q] = chirp[q];
  return 0;
}

}  // namespace zkaudec::aac::sbr
