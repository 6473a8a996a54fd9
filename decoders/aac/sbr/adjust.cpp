// The envelope adjuster: estimates the energy of the generated high band, works out gains, noise and sinusoid
// levels per QMF band on mantissa/exponent pairs, limits and boosts them per limiter band, and assembles the high
// band slot by slot with gain smoothing, noise and sinusoids.
//
// Exponents: the assembly writes an envelope's values at an output exponent x (stored value = subband sample x
// 2^(31 - x), that is scale 15 - x), chosen per frame from the largest envelope energy so that the values keep
// their headroom; the rows from slot n on, which the next frame synthesises, take the next frame's exponent.
#include <algorithm>

#include "decoders/aac/sbr/channel.h"
#include "decoders/aac/sbr/mant_exp.h"

namespace zkaudec::aac::sbr {
namespace {

using ::zkaudec::BasicOpLAddSat;
using ::zkaudec::BasicOpLMac;
using ::zkaudec::BasicOpShr;
using ::zkaudec::BasicOpSub;
using ME = AacDecSbrMantExp;

constexpr int kNoSinusoid = kMaxEnvelopes;  // a band's sinusoid map entry where it has none
constexpr int kNoiseEntries = 512;
constexpr int kNoiseTableMask = kNoiseEntries - 1;
constexpr int kSmoothedSlots = 4;
constexpr int16_t kSmoothing[kSmoothedSlots] = {21845, 17949, 13191, 7096};  // Q15
constexpr int kPackedMantissa = 0xFFC0, kPackedExponent = 63;
constexpr int kEnvelopeExponentBias = 16, kNoiseExponentBias = 38;
constexpr int kScaleBase = 15;  // a value at output exponent x has the scale 15 - x
constexpr ME kOne{16384, 1};
constexpr ME kLimiterSumStart{1, -16};
constexpr ME kLimiterGains[4] = {{16423, 0}, {16384, 1}, {32690, 1}, {22204, 67}};  // squared: 0.501 to 1.0e20
constexpr ME kMaxBoost{20577, 2};                                                   // 2.5119, the square of 1.584893
constexpr int kMaxLimitedExponent = 33;
constexpr ME kMaxLimitedGain{12288, 34};
constexpr int kMaxLeakingSinusoids = 16;
constexpr int32_t kLeakage = 267;  // Q15, 0.00815
constexpr int kTopLeakBand = 62;   // the highest band that takes leakage from above the high band

// 32768 / k rounded for k = 2 to 48, and 32767 for 0 and 1 (Q15).
constexpr auto kSlotReciprocal = [] {
  std::array<int16_t, kMaxHighBands + 1> table{};
  table[0] = table[1] = 32767;
  for (int k = 2; k <= kMaxHighBands; ++k) table[k] = int16_t((65536 / k + 1) >> 1);
  return table;
}();

// The noise that fills the high band: a stand-in of 512 fixed pseudo-random complex values of mean 0 and mean
// power 1 in Q11 (the standard's own table differs from it sample for sample).
struct AacDecSbrNoiseValues {
  int16_t re[kNoiseEntries], im[kNoiseEntries];
};

constexpr AacDecSbrNoiseValues AacDecSbrMakeNoiseValues() {
  AacDecSbrNoiseValues n{};
  uint32_t x = 0x2545F491u;
  // Uniform on [-2508, 2508] has a power of 1/2 in Q11 per part; the second half negates the first.
  for (int i = 0; i < 256; ++i) {
    x = x * 1664525u + 1013904223u;
    n.re[i] = static_cast<int16_t>(int((x >> 8) % 5017u) - 2508);
    x = x * 1664525u + 1013904223u;
    n.im[i] = static_cast<int16_t>(int((x >> 8) % 5017u) - 2508);
    n.re[i + 256] = static_cast<int16_t>(-n.re[i]);
    n.im[i + 256] = static_cast<int16_t>(-n.im[i]);
  }
  return n;
}

constexpr AacDecSbrNoiseValues kNoise = AacDecSbrMakeNoiseValues();

constexpr int64_t AacDecSbrNoisePower() {
  int64_t sum = 0;
  for (int i = 0; i < kNoiseEntries; ++i)
    sum += int64_t(kNoise.re[i]) * kNoise.re[i] + int64_t(kNoise.im[i]) * kNoise.im[i];
  return sum / kNoiseEntries;
}
static_assert(AacDecSbrNoisePower() > 2048 * 2048 * 9 / 10 && AacDecSbrNoisePower() < 2048 * 2048 * 11 / 10);

ME Add(ME a, ME b) { return AacDecSbrAddMantExp(a.m, a.e, b.m, b.e); }
ME Div(ME a, ME b) { return AacDecSbrDivMantExp(a.m, a.e, b.m, b.e); }
ME Mul(ME a, ME b) { return AacDecSbrMulMantExp(a, b); }

ME EnvelopeEnergy(int16_t word) {
  return {int16_t(word & kPackedMantissa), BasicOpSub(int16_t(word & kPackedExponent), kEnvelopeExponentBias)};
}
ME NoiseFloor(int16_t word) {
  return {int16_t(word & kPackedMantissa), int16_t((word & kPackedExponent) - kNoiseExponentBias)};
}

// x shifted left by s, or right (arithmetically) for a negative s, by at most 31 places, wrapping.
int32_t Shift(int32_t x, int s) { return scale_detail::ShiftWrapping(x, s); }

// A 16-bit value shifted right by s (left, saturating, for a negative s).
int16_t Shift16Down(int16_t x, int s) { return BasicOpShr(x, s); }

// The normalisation count of a magnitude of up to 2^31.
int NormOfMagnitude(uint32_t bits) { return bits >= 0x80000000u ? 0 : BasicOpNormL(int32_t(bits)); }

// One envelope's values per band of the high band (index k for QMF band kx + k).
struct AacDecSbrEnvelopeGains {
  ME eo[kMaxHighBands], ec[kMaxHighBands], g[kMaxHighBands], q[kMaxHighBands], s[kMaxHighBands];
  bool sinGroup[kMaxHighBands], sinBand[kMaxHighBands], aliasFlag[kMaxHighBands];
  int16_t noise[kMaxHighBands];  // the noise amplitudes at the output exponent
};

// The rows, band range and scale that an energy estimate reads.
struct AacDecSbrEnergyInput {
  const AacDecSbrQmfRow* rows;
  int from, to;  // rows
  int a;         // 15 - the high band's scale
  bool complexValued;
};

// The sum of 2 (value >> shift)^2 over the input's rows for QMF band m, both parts when complex.
template <bool complexValued, typename Scale>
int32_t AacDecSbrSumSquares(const AacDecSbrEnergyInput& in, int m, Scale scale) {
  int32_t sum = 0;
  for (int l = in.from; l < in.to; ++l) {
    const int16_t re = int16_t(scale(in.rows[l].re[m]));
    sum = BasicOpLMac(sum, re, re);
    if (complexValued) {
      const int16_t im = int16_t(scale(in.rows[l].im[m]));
      sum = BasicOpLMac(sum, im, im);
    }
  }
  return sum;
}

// The shift's direction is decided once for the band: right by `shift`, or left by -shift, at most 31 places.
template <bool complexValued>
int32_t AacDecSbrBandSquaresOf(const AacDecSbrEnergyInput& in, int m, int shift) {
  constexpr int kMaxShift = 31;
  if (shift > 0) {
    const int down = std::min(shift, kMaxShift);
    return AacDecSbrSumSquares<complexValued>(in, m, [down](int32_t x) { return x >> down; });
  }
  const int up = std::min(-shift, kMaxShift);
  return AacDecSbrSumSquares<complexValued>(in, m, [up](int32_t x) { return int32_t(uint32_t(x) << up); });
}

int32_t AacDecSbrBandSquares(const AacDecSbrEnergyInput& in, int m, int shift) {
  return in.complexValued ? AacDecSbrBandSquaresOf<true>(in, m, shift) : AacDecSbrBandSquaresOf<false>(in, m, shift);
}

// The magnitudes of QMF band m over the input's rows or'ed together, and with 1.
template <bool complexValued>
uint32_t AacDecSbrBandBits(const AacDecSbrEnergyInput& in, int m) {
  uint32_t bits = 1;
  for (int l = in.from; l < in.to; ++l) {
    bits |= scale_detail::Magnitude(in.rows[l].re[m]);
    if (complexValued) bits |= scale_detail::Magnitude(in.rows[l].im[m]);
  }
  return bits;
}

int16_t SlotReciprocal(int n) { return kSlotReciprocal[std::clamp(n, 0, kMaxHighBands)]; }

// The estimated energy of QMF band m over the input's rows.
ME AacDecSbrEnergyBand(const AacDecSbrEnergyInput& in, int m) {
  const uint32_t bits = in.complexValued ? AacDecSbrBandBits<true>(in, m) : AacDecSbrBandBits<false>(in, m);
  const int f = NormOfMagnitude(bits);
  const int32_t sum = AacDecSbrBandSquares(in, m, 20 - f);
  if (sum == 0) return {};
  const int g = BasicOpNormL(sum);
  const int16_t top = int16_t(int32_t(uint32_t(sum) << g) >> 16);
  return {BasicOpMult(top, SlotReciprocal(in.to - in.from)),
          int16_t(-g + 2 * in.a - 2 * f + (in.complexValued ? 8 : 9))};
}

// The estimated energy per QMF band of the envelope band of QMF bands lo to hi - 1.
ME AacDecSbrEnergyGroup(const AacDecSbrEnergyInput& in, int lo, int hi) {
  const int e = AacDecSbrHeadroom(in.rows, lo, hi, in.from, in.to, in.complexValued);
  int32_t total = 0;
  for (int m = lo; m < hi; ++m) total = BasicOpLAddSat(total, AacDecSbrBandSquares(in, m, 20 - e) >> 10);
  const int g = BasicOpNormL(total);
  const int16_t h = int16_t(Shift(total, g - 16));
  if (h == 0) return {};
  return {BasicOpMult(BasicOpMult(h, SlotReciprocal(in.to - in.from)), SlotReciprocal(hi - lo)),
          int16_t(2 * in.a - g - 2 * e + (in.complexValued ? 18 : 19))};
}

// The envelope from which each band of the high band carries a sinusoid: one that goes on from the previous
// frame starts at envelope 0, a new one at the transient (l_A, -1 for none). The flags become the previous
// frame's.
void AacDecSbrMapSinusoids(AacDecSbrEnvAdjust& state, const AacDecSbrFrameData& d, const AacDecSbrFreqTables& t,
                           int* map) {
  std::fill(map, map + kMaxHighBands, kNoSinusoid);
  for (int b = 0; b < kMaxHighBands; ++b) {
    const bool on = b < t.nHigh && d.addHarmonic[b];
    if (on) map[((t.high[b] + t.high[b + 1]) >> 1) - t.kx] = state.sinusoids[b] ? 0 : d.transient;
    state.sinusoids[b] = on;
  }
}

// What one envelope's processing needs besides its values.
struct AacDecSbrEnvelopeContext {
  const AacDecSbrFrameData& d;
  const AacDecSbrFreqTables& t;
  const AacDecSbrHeader& h;
  const int16_t* envelope;  // the envelope's packed words
  const int16_t* noise;     // the packed noise words of the noise envelope in force
  const int* map;           // the sinusoid map
  int e;                    // the envelope
  bool transient;
};

// Reference and estimated energies, sinusoid flags and gains of every QMF band of the envelope.
void AacDecSbrBandGains(const AacDecSbrEnvelopeContext& c, const AacDecSbrEnergyInput& in, AacDecSbrEnvelopeGains& x) {
  const AacDecSbrFreqTables& t = c.t;
  const uint8_t* borders = c.d.freqRes[c.e] ? t.high : t.low;
  const int bands = c.d.freqRes[c.e] ? t.nHigh : t.nLow;
  int noiseBand = 0;
  for (int i = 0; i < bands; ++i) {
    const int lo = borders[i], hi = borders[i + 1];
    bool sine = false;
    for (int m = lo; m < hi; ++m) sine = sine || c.map[m - t.kx] <= c.e;
    const ME group = c.h.interpolFreq ? ME{} : AacDecSbrEnergyGroup(in, lo, hi);
    for (int m = lo; m < hi; ++m) {
      const int k = m - t.kx;
      while (noiseBand + 1 < t.nQ && m >= t.noise[noiseBand + 1]) ++noiseBand;
      const ME eo = EnvelopeEnergy(c.envelope[i]), noise = NoiseFloor(c.noise[noiseBand]);
      const ME ec = c.h.interpolFreq ? AacDecSbrEnergyBand(in, m) : group;
      x.eo[k] = eo, x.ec[k] = ec;
      x.sinGroup[k] = sine, x.sinBand[k] = c.map[k] <= c.e, x.aliasFlag[k] = !sine;
      const ME ec1 = Add(ec, kOne), q1 = Add(noise, kOne), eoq = Mul(eo, noise);
      x.q[k] = Div(eoq, q1);
      x.s[k] = x.sinBand[k] ? Div(eo, q1) : ME{};
      if (sine)
        x.g[k] = Div(eoq, Mul(q1, ec1));
      else
        x.g[k] = c.transient ? Div(eo, ec1) : Div(eo, Mul(q1, ec1));
    }
  }
}

// Limiter and boost over each limiter band: gains above the band's limit are cut to it (their noise with them),
// then the band's gains, noise and sinusoids are raised together to make up its energy, by at most 2.5119.
void AacDecSbrLimitAndBoost(const AacDecSbrEnvelopeContext& c, AacDecSbrEnvelopeGains& x) {
  const AacDecSbrFreqTables& t = c.t;
  const ME limiterGain = kLimiterGains[c.h.limiterGains & 3];
  for (int j = 0; j < t.nLimiter; ++j) {
    const int lo = t.limiter[j] - t.kx, hi = t.limiter[j + 1] - t.kx;
    if (lo >= hi) continue;
    ME sumEo = kLimiterSumStart, sumEc = kLimiterSumStart;
    for (int k = lo; k < hi; ++k) sumEo = Add(sumEo, x.eo[k]), sumEc = Add(sumEc, x.ec[k]);
    const ME ratio = Div(sumEo, sumEc);
    const int32_t p = BasicOpLMult(ratio.m, limiterGain.m);
    const int z = BasicOpNormL(p);
    ME gMax{int16_t(int32_t(uint32_t(p) << z) >> 16), int16_t(ratio.e + limiterGain.e - z)};
    if (gMax.e > kMaxLimitedExponent) gMax = kMaxLimitedGain;
    ME acc{};
    for (int k = lo; k < hi; ++k) {
      if (AacDecSbrGreater(x.g[k], gMax)) {
        const ME r = Div(gMax, x.g[k]);
        const int32_t product = BasicOpLMult(x.q[k].m, r.m);
        x.q[k].m = int16_t((r.e >= 0 ? BasicOpLShl(product, r.e) : product >> std::min(-r.e, 31)) >> 16);
        x.g[k] = gMax;
      }
      acc = Add(acc, Mul(x.g[k], x.ec[k]));
      if (x.s[k].m)
        acc = Add(acc, x.s[k]);
      else if (!c.transient)
        acc = Add(acc, x.q[k]);
    }
    ME boost = Div(sumEo, acc);
    if (boost.e > kMaxBoost.e || (boost.e == kMaxBoost.e && boost.m > kMaxBoost.m)) boost = kMaxBoost;
    for (int k = lo; k < hi; ++k) x.g[k] = Mul(x.g[k], boost), x.s[k] = Mul(x.s[k], boost), x.q[k] = Mul(x.q[k], boost);
  }
}

// Real-valued processing: bands whose generated signal aliases into a neighbour take gains closer to their
// group's mean (groups of up to four adjacent bands without sinusoids), keeping the group's energy.
void AacDecSbrAliasGroup(const int16_t* degree, int bands, int start, int stop, AacDecSbrEnvelopeGains& x) {
  ME sumEc{}, sumEcG{};
  for (int k = start; k < stop; ++k) sumEc = Add(sumEc, x.ec[k]), sumEcG = Add(sumEcG, Mul(x.ec[k], x.g[k]));
  const ME target = Div(sumEcG, sumEc);
  ME sumNew{};
  for (int k = start; k < stop; ++k) {
    const int16_t alpha = k < bands - 1 ? std::max(degree[k], degree[k + 1]) : degree[k];
    x.g[k] = AacDecSbrAddMantExp(BasicOpMult(alpha, target.m), target.e, BasicOpMult(int16_t(32767 - alpha), x.g[k].m),
                                 x.g[k].e);
    sumNew = Add(sumNew, Mul(x.ec[k], x.g[k]));
  }
  const ME scale = Div(sumEcG, sumNew);
  for (int k = start; k < stop; ++k) x.g[k] = Mul(x.g[k], scale);
}

void AacDecSbrAliasReduction(const int16_t* degree, int bands, AacDecSbrEnvelopeGains& x) {
  int start = -1;
  for (int k = 0; k + 1 < bands; ++k) {
    if (degree[k + 1] != 0 && x.aliasFlag[k]) {
      if (start < 0) start = k;
      if (k == start + 3) {
        AacDecSbrAliasGroup(degree, bands, start, k + 1, x);
        start = -1;
      }
    } else if (start >= 0) {
      AacDecSbrAliasGroup(degree, bands, start, x.aliasFlag[k] ? k + 1 : k, x);
      start = -1;
    }
  }
  if (start >= 0) AacDecSbrAliasGroup(degree, bands, start, bands, x);
}

}  // namespace

void AacDecSbrAlignGainHistory(int16_t& hm, int16_t& he, int16_t& gm, int16_t& ge) {
  const int d = ge - he;
  if (he < ge) {
    hm = int16_t(hm >> std::min(d, 15));
    he = ge;
  } else if (ge < he) {
    const int k = std::min(BasicOpNormL(hm) - 16, 16);
    if (d + k < 0) {
      hm = int16_t(hm * (1 << k));
      he = int16_t(he - k);
      gm = int16_t(gm >> std::min(-(d + k), 15));
      ge = int16_t(ge - (d + k));
    } else {
      hm = int16_t(hm * (1 << -d));
      he = ge;
    }
  }
}

namespace {

// The output exponents of the frame's rows and of the rows from slot n on, from the largest energy of the
// envelopes that reach them and the noise history.
void AacDecSbrOutputExponents(const AacDecSbrEnvAdjust& state, const AacDecSbrFrameData& d,
                              const AacDecSbrFreqTables& t, const AacDecSbrEnergies& energies, int timeSlots,
                              int& expFrame, int& expNext) {
  const int bands = t.end - t.kx;
  int16_t x = 0;
  for (int k = std::max(state.prevKx, t.kx) - t.kx; k < bands; ++k) x = std::max(x, state.histNoise[k]);
  expFrame = BasicOpSub(BasicOpSub(state.histScale, int16_t(AacDecNormS(x))), 16);
  expNext = 0;
  for (int e = 0; e < d.numEnv; ++e) {
    int f = 0;
    for (int b = 0; b < (d.freqRes[e] ? t.nHigh : t.nLow); ++b)
      f = std::max(f, energies.envelope[e][b] & kPackedExponent);
    const int u = (f - 3) >> 1;
    if (d.tE[e] < timeSlots) expFrame = std::max(expFrame, u);
    if (d.tE[e + 1] > timeSlots) expNext = std::max(expNext, u);
  }
}

// Energies to amplitudes; the noise becomes a plain 16-bit amplitude at the output exponent.
void AacDecSbrAmplitudes(AacDecSbrEnvelopeGains& x, int bands, int expOut) {
  for (int k = 0; k < bands; ++k) {
    x.s[k] = AacDecSbrSqrtMantExp(x.s[k]);
    x.g[k] = AacDecSbrSqrtMantExp(x.g[k]);
    const ME q = AacDecSbrSqrtMantExp(x.q[k]);
    x.noise[k] = Shift16Down(q.m, expOut - q.e - 4);
  }
}

// A sinusoid's level at the output exponent.
int32_t SineLevel(ME s, int expOut) { return Shift(s.m, s.e - (expOut - 16)); }

// One slot's settings: output exponent, gain shift, smoothing coefficient and whether noise is added.
struct AacDecSbrSlot {
  int expOut, sh;
  int16_t cs;
  bool transient;
};

// Scales one complex-valued slot of the high band and adds its sinusoids or noise.
void AacDecSbrAssembleComplex(AacDecSbrEnvAdjust& state, AacDecSbrEnvelopeGains& x, AacDecSbrQmfRow& row, int kx,
                              int bands, const AacDecSbrSlot& slot) {
  const int read = state.noiseIndex + 1;
  state.noiseIndex = (state.noiseIndex + bands) & kNoiseTableMask;
  for (int k = 0; k < bands; ++k) {
    int16_t g = x.g[k].m, q = x.noise[k];
    if (slot.cs) {
      const int16_t rest = int16_t(32767 - slot.cs);
      state.histGainM[k] = BasicOpAdd(BasicOpMult(slot.cs, state.histGainM[k]), BasicOpMult(rest, g));
      state.histNoise[k] = BasicOpAdd(BasicOpMult(slot.cs, state.histNoise[k]), BasicOpMult(rest, q));
      g = state.histGainM[k], q = state.histNoise[k];
    }
    const int m = kx + k, shift = x.g[k].e - (slot.sh - 1);
    int32_t re = Shift(BasicOpMulShr16(row.re[m], g), shift), im = Shift(BasicOpMulShr16(row.im[m], g), shift);
    if (x.s[k].m) {
      const int32_t s = SineLevel(x.s[k], slot.expOut), turned = (m & 1) ? -s : s;
      switch (state.sinePhase) {
        case 0:
          re = BasicOpLAddSat(re, s);
          break;
        case 1:
          im = BasicOpLAddSat(im, turned);
          break;
        case 2:
          re = BasicOpLSubSat(re, s);
          break;
        default:
          im = BasicOpLSubSat(im, turned);
          break;
      }
    } else if (!slot.transient) {
      const int i = (read + k) & kNoiseTableMask;
      re = BasicOpLMac(re, kNoise.re[i], q);
      im = BasicOpLMac(im, kNoise.im[i], q);
    }
    row.re[m] = re, row.im[m] = im;
  }
  state.sinePhase = (state.sinePhase + 1) & 3;
}

// The leakage L(x) = 2 x 267 x, kept in 64 bits: a sinusoid's level takes most of the 32 bits.
int64_t Leak(int64_t x) { return 2 * kLeakage * x; }

// L(x) into the high band, in its own units: L / 2^16.
int32_t LeakHigh(int64_t x) { return Saturate32(Leak(x) >> 16); }

// L(x) shifted by s to the low band's scale.
int32_t LeakLow(int64_t x, int s) {
  const int64_t l = Leak(x);
  return Saturate32(s >= 0 ? l * (int64_t(1) << std::min(s, 31)) : l >> std::min(-s, 63));
}

// Real-valued processing at the odd sinusoid phases, where the complex bank would carry a sinusoid in the
// imaginary part: a little of each sinusoid leaks into its neighbours (the top low band and the band above the
// high band too), with the sign of each band's spectral orientation. Into the high band the leakage takes the
// high band's own units (L / 2^16); into the low band it takes the low band's scale, which its rows keep at
// the analysis's.
void AacDecSbrLeakSinusoids(const int32_t* s, int bands, int kx, int negate, int lowShift, AacDecSbrQmfRow& row) {
  int count = 0;
  auto rev = [kx](int k) { return ((kx + k) & 1) ? -1 : 1; };
  auto add = [&row](int m, int sign, int32_t amount) {
    row.re[m] = BasicOpLAddSat(row.re[m], sign > 0 ? amount : BasicOpLNegate(amount));
  };
  for (int k = 0; k < bands; ++k) {
    if (s[k]) ++count;
    if (k >= 1 && count > kMaxLeakingSinusoids) break;
    const int sign = negate * rev(k);
    if (k == 0) {
      if (kx > 0) add(kx - 1, -sign, LeakLow(s[0], lowShift));
      if (bands > 1) add(kx, sign, LeakHigh(s[1]));
    } else if (k < bands - 1) {
      add(kx + k, -sign, LeakHigh(int64_t(s[k - 1]) - s[k + 1]));
    } else {
      add(kx + k, -sign, LeakHigh(s[k - 1]));
      if (kx + bands <= kTopLeakBand) add(kx + bands, sign, LeakHigh(s[k]));
    }
  }
}

// Scales one real-valued slot of the high band and adds its sinusoids or noise, and the sinusoids' leakage.
// The sinusoid levels of a slot's bands at its output exponent: whether any is not 0.
bool AacDecSbrSineLevels(const AacDecSbrEnvelopeGains& x, int bands, int expOut, int32_t* s) {
  bool any = false;
  for (int k = 0; k < bands; ++k) {
    s[k] = x.s[k].m ? SineLevel(x.s[k], expOut) : 0;
    any = any || s[k];
  }
  return any;
}

// `s` holds the sinusoid levels at the slot's output exponent (AacDecSbrSineLevels), `any` whether one is not 0.
void AacDecSbrAssembleReal(AacDecSbrEnvAdjust& state, const AacDecSbrEnvelopeGains& x, AacDecSbrQmfRow& row, int kx,
                           int bands, const AacDecSbrSlot& slot, const int32_t* s, bool any, int lowBandScale) {
  const int read = state.noiseIndex + 1;
  state.noiseIndex = (state.noiseIndex + bands) & kNoiseTableMask;
  for (int k = 0; k < bands; ++k) {
    const int m = kx + k;
    int32_t y = Shift(BasicOpMulW(row.re[m], x.g[k].m), x.g[k].e - slot.sh);
    if (s[k]) {
      if (state.sinePhase == 0) y = BasicOpLAddSat(y, s[k]);
      if (state.sinePhase == 2) y = BasicOpLSubSat(y, s[k]);
    } else if (!slot.transient) {
      y = BasicOpLMac(y, kNoise.re[(read + k) & kNoiseTableMask], x.noise[k]);
    }
    row.re[m] = y;
  }
  if (any && (state.sinePhase & 1))
    AacDecSbrLeakSinusoids(s, bands, kx, state.sinePhase == 1 ? 1 : -1,
                           (slot.expOut - 16) - (kScaleBase - lowBandScale), row);
  state.sinePhase = (state.sinePhase + 1) & 3;
}

// Where one envelope's slots lie and the exponents they take.
struct AacDecSbrEnvelopeSpan {
  int from, to;     // rows
  int n;            // the frame's QMF slots
  int expNext;      // the exponent of rows from n on
  int historyRows;  // rows whose low band is at the previous low-band scale
  bool smoothing;   // complex-valued gain smoothing of the first slots
};

// Assembles the envelope's rows slot by slot; a slot at n and after takes the next frame's exponent.
void AacDecSbrAssembleEnvelope(AacDecSbrChannel& c, AacDecSbrEnvelopeGains& x, AacDecSbrQmfRow* rows, int kx, int bands,
                               const AacDecSbrEnvelopeSpan& span, int expOut, bool transient, bool complexValued) {
  AacDecSbrEnvAdjust& state = c.adjust;
  int32_t sine[kMaxHighBands];
  bool anySine = !complexValued && AacDecSbrSineLevels(x, bands, expOut, sine);
  for (int i = span.from, j = 0; i < span.to; ++i, ++j) {
    if (i == span.n && span.from < span.n) {
      for (int k = 0; k < bands; ++k) x.noise[k] = Shift16Down(x.noise[k], span.expNext - expOut);
      expOut = span.expNext;
      if (!complexValued) anySine = AacDecSbrSineLevels(x, bands, expOut, sine);
    }
    if (expOut != state.histScale) {
      for (int k = 0; k < bands; ++k) state.histNoise[k] = Shift16Down(state.histNoise[k], expOut - state.histScale);
      state.histScale = int16_t(expOut);
    }
    const AacDecSbrSlot slot{expOut, expOut - (kScaleBase - c.scale.highBand),
                             span.smoothing && j < kSmoothedSlots ? kSmoothing[j] : int16_t(0), transient};
    if (complexValued)
      AacDecSbrAssembleComplex(state, x, rows[i], kx, bands, slot);
    else
      AacDecSbrAssembleReal(state, x, rows[i], kx, bands, slot, sine, anySine,
                            i < span.historyRows ? c.scale.prevLowBand : c.scale.lowBand);
  }
}

// The bands above the high band that the adjuster clears: the generator has cleared those from its last patch's
// target up in the same slots, which leaves those between the high band's end and that target.
int AacDecSbrClearedAbove(const AacDecSbrFreqTables& t) {
  if (t.nPatches == 0) return kQmfBands;
  const int top = t.patches[t.nPatches - 1].targetStart + t.patches[t.nPatches - 1].bands;
  return std::clamp(top, t.end, kQmfBands);
}

// Brings the high band of the frame's rows to one exponent: the rows before the first envelope from the
// previous frame's, the others from this frame's; with parametric stereo to the largest that does not overflow.
void AacDecSbrFinalScale(AacDecSbrChannel& c, AacDecSbrQmfRow* rows, int f, int n, int expFrame, int expNext,
                         const AacDecSbrAdjustLayout& layout, int kx, int end) {
  const int u = layout.stereo ? AacDecSbrHeadroom(rows, kx, end, 0, f, layout.complexValued) : 0;
  const int t = layout.stereo ? AacDecSbrHeadroom(rows, kx, end, f, n, layout.complexValued) : 0;
  const int before = kScaleBase - c.scale.prevHighBand;
  const int hi = std::max(before - u, expFrame - t);
  // Real-valued rows carry leakage into the band above the high band.
  const int top = layout.complexValued ? end : std::min(end + 1, kQmfBands);
  AacDecSbrShiftRows(rows, kx, top, 0, f, before - hi, layout.complexValued);
  AacDecSbrShiftRows(rows, kx, top, f, n, expFrame - hi, layout.complexValued);
  c.scale.prevHighBand = int16_t(kScaleBase - expNext);
  c.scale.highBand = int16_t(kScaleBase - hi);
}

}  // namespace

void AacDecSbrResetEnvAdjust(AacDecSbrEnvAdjust& state) {
  state.firstFrame = true;
  state.noiseIndex = 0;
  state.histScale = 0;
  std::fill(state.histNoise, state.histNoise + kMaxHighBands, int16_t(0));
}

void AacDecSbrAdjustEnvelope(AacDecSbrChannel& c, const AacDecSbrFrameData& d, const AacDecSbrEnergies& energies,
                             const AacDecSbrFreqTables& t, const AacDecSbrHeader& h, AacDecSbrQmfRow* rows,
                             const AacDecSbrAdjustLayout& layout) {
  AacDecSbrEnvAdjust& state = c.adjust;
  const int kx = t.kx, bands = t.end - t.kx, rate = layout.rate, n = layout.rate * layout.timeSlots;
  const int clearTo = AacDecSbrClearedAbove(t);
  int map[kMaxHighBands];
  AacDecSbrMapSinusoids(state, d, t, map);
  int expFrame = 0, expNext = 0;
  AacDecSbrOutputExponents(state, d, t, energies, layout.timeSlots, expFrame, expNext);
  int noiseEnvelope = 0;
  for (int e = 0; e < d.numEnv; ++e) {
    if (d.numNoise == 2 && d.tE[e] == d.tQ[1]) noiseEnvelope = 1;
    const bool transient = e == d.transient || e == state.prevTransient;
    const int from = d.tE[e] * rate, to = d.tE[e + 1] * rate;
    if (to <= from) continue;
    for (int l = from; l < to; ++l)
      for (int m = t.end; m < clearTo; ++m) rows[l].re[m] = rows[l].im[m] = 0;
    const AacDecSbrEnvelopeContext context{d,   t, h,        energies.envelope[e], energies.noise[noiseEnvelope],
                                           map, e, transient};
    const AacDecSbrEnergyInput in{rows, from, to, kScaleBase - c.scale.highBand, layout.complexValued};
    AacDecSbrEnvelopeGains x;
    AacDecSbrBandGains(context, in, x);
    AacDecSbrLimitAndBoost(context, x);
    if (!layout.complexValued) AacDecSbrAliasReduction(c.aliasDegree + kx, bands, x);
    const int expOut = from < n ? expFrame : expNext;
    AacDecSbrAmplitudes(x, bands, expOut);
    if (state.firstFrame) {
      state.histScale = int16_t(expOut);
      for (int k = 0; k < bands; ++k)
        state.histGainM[k] = x.g[k].m, state.histGainE[k] = x.g[k].e, state.histNoise[k] = x.noise[k];
      state.firstFrame = false;
    }
    for (int k = 0; k < bands; ++k)
      AacDecSbrAlignGainHistory(state.histGainM[k], state.histGainE[k], x.g[k].m, x.g[k].e);
    const bool smoothing = layout.complexValued && !transient && h.smoothingMode == 0;
    AacDecSbrAssembleEnvelope(c, x, rows, kx, bands, {from, to, n, expNext, layout.historyRows, smoothing}, expOut,
                              transient, layout.complexValued);
    for (int k = 0; k < bands; ++k)
      state.histGainM[k] = x.g[k].m, state.histGainE[k] = x.g[k].e, state.histNoise[k] = x.noise[k];
  }
  AacDecSbrFinalScale(c, rows, d.tE[0] * rate, n, expFrame, expNext, layout, kx, t.end);
  state.prevTransient = d.transient == d.numEnv ? 0 : -1;
  state.prevKx = kx;
}

}  // namespace zkaudec::aac::sbr
