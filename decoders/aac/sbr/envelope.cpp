// Envelope and noise-floor data to energies, concealment data, and the envelope adjuster.
#include <algorithm>
#include <array>

#include "common/basic_op.h"
#include "decoders/aac/sbr/channel.h"
#include "decoders/aac/sbr/tables.h"

namespace zkaudec::aac::sbr {
namespace {

constexpr int kNoSinusoid = 99;  // a band's sinusoid envelope where it has none
constexpr int kNoiseEntries = 512;
constexpr int kNoiseTableMask = kNoiseEntries - 1;  // positions in the noise table wrap
constexpr int kSmoothedSlots = 4;                   // the slots at an envelope's start that blend from the last gains
constexpr int kQmfToNoiseScale = 8 - 11;            // from the noise table's Q11 to the QMF values' 2^8
constexpr int kQmfScale = 8;                        // QMF values are 2^8 times the subband samples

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

// The high-resolution bands that low-resolution band j covers: first and count.
inline void AacDecSbrLowToHigh(const AacDecSbrFreqTables& t, int j, int& first, int& count) {
  const int a = 2 * t.nLow - t.nHigh;
  if (j < a) {
    first = j, count = 1;
  } else {
    first = 2 * j - a, count = 2;
  }
}

int AacDecSbrEnvelopeLimit(const AacDecSbrFrameData& d) {
  return d.coupling == 2 ? (d.ampRes ? 24 : 48) : (d.ampRes ? 35 : 70);
}

AacDecSbrValue AacDecSbrEnvelopeEnergy(int v, int ampRes) {
  if (ampRes) return Power2(6 + v);
  AacDecSbrValue e = Power2(6 + (v >> 1));
  if (v & 1) e = Mul(e, {759250125, -29});  // sqrt 2
  return e;
}

// The band of `band` in a table of borders, or -1.
int AacDecSbrBandOf(const uint8_t* borders, int count, int band) {
  for (int i = 0; i < count; ++i)
    if (band >= borders[i] && band < borders[i + 1]) return i;
  return -1;
}

// Real-valued processing: bands whose generated signal aliases into a neighbour take gains closer to their group's
// mean (groups of up to four adjacent bands without sinusoids), keeping the group's energy. `degree` and the
// arrays run over the high band's M bands.
void AacDecSbrAliasReduction(const int16_t* degree, const bool* sinGroup, const AacDecSbrValue* ec, AacDecSbrValue* g,
                             int bands) {
  auto reduce = [&](int start, int stop) {
    AacDecSbrValue sumEc{}, sumEcG{};
    for (int k = start; k < stop; ++k) sumEc = Add(sumEc, ec[k]), sumEcG = Add(sumEcG, Mul(ec[k], g[k]));
    const AacDecSbrValue target = Div(sumEcG, sumEc);
    AacDecSbrValue sumNew{};
    for (int k = start; k < stop; ++k) {
      const int16_t alpha = k < bands - 1 && degree[k + 1] > degree[k] ? degree[k + 1] : degree[k];
      g[k] = Add(Mul(target, FromInt64(alpha, -15)), Mul(g[k], FromInt64(32767 - alpha, -15)));
      sumNew = Add(sumNew, Mul(ec[k], g[k]));
    }
    const AacDecSbrValue scale = Div(sumEcG, sumNew);
    for (int k = start; k < stop; ++k) g[k] = Mul(g[k], scale);
  };
  int start = -1;
  for (int k = 0; k + 1 < bands; ++k) {
    if (degree[k + 1] != 0 && !sinGroup[k]) {
      if (start < 0) {
        start = k;
      } else if (k == start + 3) {
        reduce(start, k + 1);
        start = -1;
      }
    } else if (start >= 0) {
      reduce(start, sinGroup[k] ? k : k + 1);
      start = -1;
    }
  }
  if (start >= 0) reduce(start, bands);
}

// Real-valued processing at the odd sinusoid phases, where the complex bank would carry a sinusoid in the
// imaginary part: the sinusoids `s` of the high band's bands show as a little leakage into their neighbours
// (including the top low band and the band above the high band), with the sign of each band's spectral
// orientation. Leakage stops above the 16th band with a sinusoid. The amounts hold for a whole envelope: they are
// those of phase 1, and phase 3 takes them negated. Returns how many bands take one.
struct AacDecSbrLeakage {
  int band;
  int32_t amount;
};

int AacDecSbrLeakSinusoids(const int32_t* s, int kx, int end, AacDecSbrLeakage* leakage) {
  constexpr int64_t kLeakage = 267;  // 0.00815, Q15
  const int bands = end - kx;
  int n = 0;
  // `away` takes the amount from the band rather than adding it: negated after its rounding.
  auto leak = [&](int band, int k, int64_t x, bool away) {
    const int64_t amount = (((kx + k) & 1) ? -1 : 1) * ((x * kLeakage) >> 15);
    leakage[n++] = {band, static_cast<int32_t>(away ? -amount : amount)};
  };
  int count = 0;
  for (int k = 0; k < bands; ++k) {
    if (s[k]) ++count;
    if (k >= 1 && count > 16) break;
    if (k == 0) {
      if (kx > 0) leak(kx - 1, 0, s[0], true);
      if (bands > 1) leak(kx, 0, s[1], false);
    } else if (k < bands - 1) {
      if (s[k - 1] != s[k + 1]) leak(kx + k, k, int64_t(s[k - 1]) - s[k + 1], true);  // most bands get none
    } else {
      leak(kx + k, k, s[k - 1], true);
      if (kx + bands <= 62) leak(kx + bands, k, s[k], false);
    }
  }
  return n;
}

// What one slot adds to the high band: per QMF band the gain and noise factors and the sinusoid levels (a band
// with a sinusoid takes no noise) with their amplitudes from band kx; noise only outside transient envelopes.
struct AacDecSbrSlotMix {
  const AacDecSbrFactor* gain;
  const AacDecSbrFactor* noise;
  const AacDecSbrValue* sine;
  const int32_t* sines;
  bool noiseOn;
};

// Scales bands kx to end - 1 of a complex-valued row and adds sinusoids or noise, the sums wrapping like the
// row's words.
void AacDecSbrAssembleComplex(AacDecSbrQmfRow& row, const AacDecSbrSlotMix& mix, int kx, int end, int index,
                              int phase) {
  static constexpr int kSineRe[4] = {1, 0, -1, 0}, kSineIm[4] = {0, 1, 0, -1};
  for (int m = kx; m < end; ++m) {
    index = (index + 1) & kNoiseTableMask;
    const AacDecSbrFactor gain = mix.gain[m];
    int32_t re = Apply(gain, row.re[m]), im = Apply(gain, row.im[m]);
    if (mix.sine[m].m) {
      const int32_t s = mix.sines[m - kx];
      re = WrapAdd(re, kSineRe[phase] * s);
      im = WrapAdd(im, (m & 1 ? -1 : 1) * kSineIm[phase] * s);
    } else if (mix.noiseOn) {
      re = WrapAdd(re, Apply(mix.noise[m], kNoise.re[index]));
      im = WrapAdd(im, Apply(mix.noise[m], kNoise.im[index]));
    }
    row.re[m] = re;
    row.im[m] = im;
  }
}

// One band of complex-valued rows with fixed factors, slot by slot from noise index i on; `noisy` adds the
// noise, and the directions of the factors' shifts are fixed.
template <bool noisy, bool gainDown, bool noiseDown>
void AacDecSbrAssembleComplexBand(AacDecSbrQmfRow* rows, int slots, int m, AacDecSbrFactor gain, AacDecSbrFactor noise,
                                  int i, int step) {
  for (int l = 0; l < slots; ++l, i = (i + step) & kNoiseTableMask) {
    const int32_t x = rows[l].re[m], y = rows[l].im[m];
    int32_t re = gainDown ? ApplyDown(gain, x) : ApplyUp(gain, x);
    int32_t im = gainDown ? ApplyDown(gain, y) : ApplyUp(gain, y);
    if (noisy) {
      re = WrapAdd(re, noiseDown ? ApplyDown(noise, kNoise.re[i]) : ApplyUp(noise, kNoise.re[i]));
      im = WrapAdd(im, noiseDown ? ApplyDown(noise, kNoise.im[i]) : ApplyUp(noise, kNoise.im[i]));
    }
    rows[l].re[m] = re, rows[l].im[m] = im;
  }
}

// AacDecSbrAssembleComplex over `slots` rows whose factors stay the same, band by band, so that each band
// decides once between its sinusoid, its noise or neither; `index` and `phase` are those of the first row.
void AacDecSbrAssembleComplexRows(AacDecSbrQmfRow* rows, int slots, const AacDecSbrSlotMix& mix, int kx, int end,
                                  int index, int phase) {
  static constexpr int kSineRe[4] = {1, 0, -1, 0}, kSineIm[4] = {0, 1, 0, -1};
  using Band = void (*)(AacDecSbrQmfRow*, int, int, AacDecSbrFactor, AacDecSbrFactor, int, int);
  static constexpr Band kNoisy[2][2] = {
      {AacDecSbrAssembleComplexBand<true, false, false>, AacDecSbrAssembleComplexBand<true, false, true>},
      {AacDecSbrAssembleComplexBand<true, true, false>, AacDecSbrAssembleComplexBand<true, true, true>}};
  static constexpr Band kPlain[2] = {AacDecSbrAssembleComplexBand<false, false, false>,
                                     AacDecSbrAssembleComplexBand<false, true, false>};
  const int step = end - kx;
  for (int m = kx; m < end; ++m) {
    const AacDecSbrFactor gain = mix.gain[m];
    if (mix.sine[m].m) {
      const int32_t s = mix.sines[m - kx];
      for (int l = 0; l < slots; ++l) {
        const int p = (phase + l) & 3;
        rows[l].re[m] = WrapAdd(Apply(gain, rows[l].re[m]), kSineRe[p] * s);
        rows[l].im[m] = WrapAdd(Apply(gain, rows[l].im[m]), (m & 1 ? -1 : 1) * kSineIm[p] * s);
      }
    } else if (mix.noiseOn) {
      const AacDecSbrFactor noise = mix.noise[m];
      kNoisy[gain.shift < 0][noise.shift < 0](rows, slots, m, gain, noise, (index + 1 + m - kx) & kNoiseTableMask,
                                              step);
    } else {
      kPlain[gain.shift < 0](rows, slots, m, gain, AacDecSbrFactor{}, 0, step);
    }
  }
}

// One band of an envelope's real-valued rows scaled and, for `noisy`, given its noise from index i on, with the
// directions of the factors' shifts fixed.
template <bool noisy, bool gainDown, bool noiseDown>
void AacDecSbrAssembleRealBand(AacDecSbrQmfRow* rows, int slots, int m, AacDecSbrFactor gain, AacDecSbrFactor noise,
                               int i, int step) {
  for (int l = 0; l < slots; ++l, i = (i + step) & kNoiseTableMask) {
    const int32_t x = rows[l].re[m];
    int32_t re = gainDown ? ApplyDown(gain, x) : ApplyUp(gain, x);
    if (noisy) re = WrapAdd(re, noiseDown ? ApplyDown(noise, kNoise.re[i]) : ApplyUp(noise, kNoise.re[i]));
    rows[l].re[m] = re;
  }
}

// The same for the real-valued rows of a whole envelope, whose factors hold for all of its slots: band by band,
// so that each band decides once between its sinusoid, its noise or neither. Their imaginary parts stay zero
// from the analysis on.
void AacDecSbrAssembleReal(AacDecSbrQmfRow* rows, int slots, const AacDecSbrSlotMix& mix, int kx, int end, int index,
                           int phase) {
  using Band = void (*)(AacDecSbrQmfRow*, int, int, AacDecSbrFactor, AacDecSbrFactor, int, int);
  static constexpr Band kNoisy[2][2] = {
      {AacDecSbrAssembleRealBand<true, false, false>, AacDecSbrAssembleRealBand<true, false, true>},
      {AacDecSbrAssembleRealBand<true, true, false>, AacDecSbrAssembleRealBand<true, true, true>}};
  static constexpr Band kPlain[2] = {AacDecSbrAssembleRealBand<false, false, false>,
                                     AacDecSbrAssembleRealBand<false, true, false>};
  const int step = end - kx;
  for (int m = kx; m < end; ++m) {
    const AacDecSbrFactor gain = mix.gain[m];
    if (mix.sine[m].m) {
      const int32_t s = mix.sines[m - kx];
      for (int l = 0; l < slots; ++l) {
        const int p = (phase + l) & 3;
        const int32_t sine = p == 0 ? s : p == 2 ? WrapSub(0, s) : 0;
        rows[l].re[m] = WrapAdd(Apply(gain, rows[l].re[m]), sine);
      }
    } else if (mix.noiseOn) {
      const AacDecSbrFactor noise = mix.noise[m];
      kNoisy[gain.shift < 0][noise.shift < 0](rows, slots, m, gain, noise, (index + 1 + m - kx) & kNoiseTableMask,
                                              step);
    } else {
      kPlain[gain.shift < 0](rows, slots, m, gain, AacDecSbrFactor{}, 0, step);
    }
  }
}

}  // namespace

Result AacDecSbrDecodeDeltas(AacDecSbrFrameData& d, AacDecSbrPrevFrame& prev, const AacDecSbrFreqTables& t) {
  int16_t reference[kMaxHighBands] = {};
  for (int b = 0; b < t.nHigh; ++b) {
    int v = prev.valid ? prev.envelope[b] : 0;
    if (prev.ampRes != d.ampRes) v = d.ampRes ? v >> 1 : v * 2;
    reference[b] = static_cast<int16_t>(v);
  }
  const int limit = AacDecSbrEnvelopeLimit(d);
  bool ok = true;
  for (int e = 0; e < d.numEnv; ++e) {
    int16_t* v = d.envelope[e];
    const bool high = d.freqRes[e] != 0;
    const int bands = high ? t.nHigh : t.nLow;
    for (int j = 0; j < bands; ++j) {
      int first = j, count = 1;
      if (!high) AacDecSbrLowToHigh(t, j, first, count);
      int value = d.dfEnv[e] ? v[j] + reference[first] : j == 0 ? v[0] : v[j] + v[j - 1];
      if (value < 0) value = 0;
      if (value > limit) ok = false;
      v[j] = static_cast<int16_t>(value);
      for (int c = 0; c < count; ++c) reference[first + c] = static_cast<int16_t>(value > limit ? limit : value);
    }
  }
  const int noiseLimit = d.coupling == 2 ? 24 : 35;
  for (int q = 0; q < d.numNoise; ++q) {
    int16_t* v = d.noise[q];
    for (int j = 0; j < t.nQ; ++j) {
      const int base = q == 0 ? (prev.valid ? prev.noise[j] : 0) : d.noise[0][j];
      int value = d.dfNoise[q] ? v[j] + base : j == 0 ? v[0] : v[j] + v[j - 1];
      v[j] = static_cast<int16_t>(value < 0 ? 0 : value > noiseLimit ? noiseLimit : value);
    }
  }
  if (!ok) return CodecErrBadData;
  for (int b = 0; b < t.nHigh; ++b) prev.envelope[b] = reference[b];
  for (int j = 0; j < t.nQ; ++j) prev.noise[j] = d.noise[d.numNoise - 1][j];
  prev.ampRes = d.ampRes;
  return 0;
}

void AacDecSbrAlignFirstBorder(AacDecSbrFrameData& d, const AacDecSbrPrevFrame& prev, const AacDecSbrFreqTables& t,
                               int slots) {
  const int expected = prev.lastBorder - slots, h = d.tE[1] - expected, length = d.tE[1] - d.tE[0];
  if (h <= 0 || length <= 0 || h > 64 || length > 64 || expected == d.tE[0]) return;
  d.tE[0] = d.tQ[0] = expected;
  if (d.coupling == 2) return;
  // The first envelope's energy is spread over h slots instead of `length`: log2(length / h) in 3 dB steps, or
  // twice that in 1.5 dB steps.
  const int correction = (kLog2Q12[length] - kLog2Q12[h]) >> (12 - (d.ampRes ? 0 : 1));
  const int bands = d.freqRes[0] ? t.nHigh : t.nLow;
  for (int b = 0; b < bands; ++b) d.envelope[0][b] = static_cast<int16_t>(d.envelope[0][b] + correction);
}

void AacDecSbrAdoptCoupling(const AacDecSbrFrameData& d, AacDecSbrPrevFrame& prev, const AacDecSbrPrevFrame& other,
                            const AacDecSbrFreqTables& t) {
  if (d.coupling == prev.coupling) return;
  for (int b = 0; b < t.nHigh; ++b) {
    if (prev.coupling == 2)
      prev.envelope[b] = other.envelope[b];
    else if (d.coupling == 1)
      prev.envelope[b] = static_cast<int16_t>((other.envelope[b] + prev.envelope[b]) >> 1);
    else if (d.coupling == 2)
      prev.envelope[b] = static_cast<int16_t>(prev.ampRes ? 12 : 24);  // the centre
  }
}

void AacDecSbrConcealFrame(AacDecSbrFrameData& d, AacDecSbrPrevFrame& prev, const AacDecSbrFreqTables& t,
                           const AacDecSbrHeader& h, int slots) {
  const int coupling = prev.coupling;
  d = {};
  d.coupling = coupling;
  d.ampRes = prev.ampRes;
  d.numEnv = d.numNoise = 1;
  d.tE[0] = d.tQ[0] = prev.lastBorder - slots;
  d.tE[1] = d.tQ[1] = slots;
  d.freqRes[0] = 1;
  d.transient = -1;
  d.dfEnv[0] = d.dfNoise[0] = 1;
  for (int q = 0; q < kMaxNoiseBands; ++q) d.invf[q] = prev.invf[q];
  const int step = h.ampRes ? 1 : 2;
  const int target = coupling == 2 ? (h.ampRes ? 12 : 24) : 0;
  for (int b = 0; b < t.nHigh; ++b) d.envelope[0][b] = static_cast<int16_t>(prev.envelope[b] > target ? -step : step);
}

void AacDecSbrDequantize(const AacDecSbrFrameData& d, const AacDecSbrFreqTables& t, AacDecSbrEnergies& out) {
  for (int e = 0; e < d.numEnv; ++e) {
    const int bands = d.freqRes[e] ? t.nHigh : t.nLow;
    for (int b = 0; b < bands; ++b) out.envelope[e][b] = AacDecSbrEnvelopeEnergy(d.envelope[e][b], d.ampRes);
  }
  for (int q = 0; q < d.numNoise; ++q)
    for (int b = 0; b < t.nQ; ++b) out.noise[q][b] = Power2(6 - d.noise[q][b]);
}

void AacDecSbrUncouple(const AacDecSbrFrameData& level, const AacDecSbrFrameData& balance, const AacDecSbrFreqTables& t,
                       AacDecSbrEnergies& left, AacDecSbrEnergies& right) {
  const AacDecSbrValue one = Power2(0);
  const int pan = level.ampRes ? 12 : 24;
  for (int e = 0; e < level.numEnv; ++e) {
    const int bands = level.freqRes[e] ? t.nHigh : t.nLow;
    for (int b = 0; b < bands; ++b) {
      const AacDecSbrValue total = Mul(AacDecSbrEnvelopeEnergy(level.envelope[e][b], level.ampRes), Power2(1));
      const AacDecSbrValue r =
          Mul(AacDecSbrEnvelopeEnergy(balance.envelope[e][b] - pan, level.ampRes), Power2(-6));  // 2^(a (b - pan))
      const AacDecSbrValue share = Div(total, Add(one, r));
      right.envelope[e][b] = share;
      left.envelope[e][b] = Mul(share, r);
    }
  }
  for (int q = 0; q < level.numNoise; ++q) {
    for (int b = 0; b < t.nQ; ++b) {
      const AacDecSbrValue total = Power2(7 - level.noise[q][b]);
      const AacDecSbrValue r = Power2(balance.noise[q][b] - 12);
      const AacDecSbrValue share = Div(total, Add(one, r));
      right.noise[q][b] = share;
      left.noise[q][b] = Mul(share, r);
    }
  }
}

namespace {

// One envelope's values per QMF band (indices kx to the high band's end): reference and estimated energies, then
// gain, noise and sinusoid levels, and which bands and envelope bands hold a sinusoid.
struct AacDecSbrEnvelopeGains {
  AacDecSbrValue eo[kQmfBands], ec[kQmfBands], g[kQmfBands], q[kQmfBands], s[kQmfBands];
  bool sinBand[kQmfBands], sinGroup[kQmfBands];
};

// The envelope from which each QMF band carries a sinusoid (kNoSinusoid for none): a sinusoid that goes on from
// the previous frame starts at envelope 0, a new one at the transient. The flags become the previous frame's.
void AacDecSbrMapSinusoids(AacDecSbrChannel& state, const AacDecSbrFrameData& d, const AacDecSbrFreqTables& t,
                           int* sinusoidFrom) {
  for (int m = 0; m < kQmfBands; ++m) sinusoidFrom[m] = kNoSinusoid;
  for (int b = 0; b < t.nHigh; ++b) {
    if (d.addHarmonic[b])
      sinusoidFrom[(t.high[b] + t.high[b + 1]) >> 1] = state.sinusoids[b] ? 0 : d.transient < 0 ? 0 : d.transient;
    state.sinusoids[b] = d.addHarmonic[b];
  }
}

// The energy of the generated high band in rows `from` to `to` - 1, per QMF band, summed over the slots; a
// real-valued band counts twice, as the complex bank would carry as much again in its imaginary part.
void AacDecSbrBandEnergies(const AacDecSbrQmfRow* rows, int from, int to, int kx, int end, bool complexValued,
                           int64_t* band) {
  for (int m = kx; m < end; ++m) {
    int64_t sum = 0;
    if (complexValued) {
      for (int l = from; l < to; ++l) {
        const int64_t re = rows[l].re[m] >> 8, im = rows[l].im[m] >> 8;
        sum += re * re, sum += im * im;  // one multiply-accumulate each
      }
    } else {
      for (int l = from; l < to; ++l) {
        const int64_t re = rows[l].re[m] >> 8;
        sum += re * re;
      }
      sum *= 2;
    }
    band[m] = sum;
  }
}

// Envelope e's reference energies and the estimated energies per slot, per QMF band or, without
// bs_interpol_freq, per envelope band; and where its sinusoids lie.
void AacDecSbrEstimateEnergies(const int64_t* band, const AacDecSbrFrameData& d, const AacDecSbrValue* envelope,
                               const AacDecSbrFreqTables& t, const AacDecSbrHeader& h, const int* sinusoidFrom, int e,
                               int slots, AacDecSbrEnvelopeGains& x) {
  const uint8_t* borders = d.freqRes[e] ? t.high : t.low;
  const int bandCount = d.freqRes[e] ? t.nHigh : t.nLow;
  const AacDecSbrDivisor perSlot(FromInt64(slots));
  for (int i = 0; i < bandCount; ++i) {
    const int lo = borders[i], hi = borders[i + 1];
    bool sine = false;
    int64_t total = 0;
    for (int m = lo; m < hi; ++m) sine = sine || sinusoidFrom[m] <= e, total += band[m];
    const AacDecSbrValue mean =
        h.interpolFreq ? AacDecSbrValue{} : Div(FromInt64(total), FromInt64(int64_t(slots) * (hi - lo)));
    for (int m = lo; m < hi; ++m) {
      x.eo[m] = envelope[i];
      x.ec[m] = h.interpolFreq ? perSlot.Divide(FromInt64(band[m])) : mean;
      x.sinGroup[m] = sine;
      x.sinBand[m] = sinusoidFrom[m] <= e;
    }
  }
}

// Gain, noise and sinusoid energies per QMF band from the envelope's energies and the noise floors `noise` of
// the noise envelope in force; each noise band's 1 + q divides all of its QMF bands.
void AacDecSbrBandGains(const AacDecSbrFreqTables& t, const AacDecSbrValue* noise, bool transient,
                        AacDecSbrEnvelopeGains& x) {
  const AacDecSbrValue one = Power2(0);
  int noiseBand = -1;
  AacDecSbrValue q, q1;
  AacDecSbrDivisor overQ1(one);
  for (int m = t.kx; m < t.end; ++m) {
    int qb = AacDecSbrBandOf(t.noise, t.nQ, m);
    if (qb < 0) qb = 0;
    if (qb != noiseBand) {
      q = noise[qb], q1 = Add(one, q);
      overQ1 = AacDecSbrDivisor(q1), noiseBand = qb;
    }
    const AacDecSbrValue ec1 = Add(one, x.ec[m]), eoq = Mul(x.eo[m], q);
    x.q[m] = overQ1.Divide(eoq);
    x.s[m] = x.sinBand[m] ? overQ1.Divide(x.eo[m]) : AacDecSbrValue{};
    x.g[m] = transient && !x.sinGroup[m] ? Div(x.eo[m], ec1) : Div(x.sinGroup[m] ? eoq : x.eo[m], Mul(q1, ec1));
  }
}

struct AacDecSbrLimiterSum {
  AacDecSbrValue eo, ec;
};

// The reference and estimated energies of a limiter band, each from 2^-16 so that their quotient is defined.
AacDecSbrLimiterSum AacDecSbrLimiterSums(const AacDecSbrEnvelopeGains& x, int lo, int hi) {
  AacDecSbrLimiterSum sum{Power2(-16), Power2(-16)};
  for (int m = lo; m < hi; ++m) sum.eo = Add(sum.eo, x.eo[m]), sum.ec = Add(sum.ec, x.ec[m]);
  return sum;
}

// Limiter and boost per limiter band: gains above the band's limit are cut to it (their noise with them), then
// the band's gains, noise and sinusoids are raised together to make up its energy, by at most 2.5119.
void AacDecSbrLimitGains(const AacDecSbrFreqTables& t, const AacDecSbrHeader& h, bool transient,
                         AacDecSbrEnvelopeGains& x) {
  const AacDecSbrValue limiterGains[4] = {FromInt64(538149565, -30), Power2(0), FromInt64(2142408135, -30),
                                          Power2(33)};           // squared
  const AacDecSbrValue boostLimit = FromInt64(2697100000, -30);  // 2.5119
  for (int j = 0; j < t.nLimiter; ++j) {
    const int lo = t.limiter[j], hi = t.limiter[j + 1];
    if (lo >= hi) continue;
    const AacDecSbrLimiterSum sum = AacDecSbrLimiterSums(x, lo, hi);
    AacDecSbrValue gMax = Mul(Div(sum.eo, sum.ec), limiterGains[h.limiterGains]);
    if (Greater(gMax, Power2(33))) gMax = Power2(33);
    AacDecSbrValue denominator{};
    for (int m = lo; m < hi; ++m) {
      if (Greater(x.g[m], gMax)) {
        x.q[m] = Mul(x.q[m], Div(gMax, x.g[m]));
        x.g[m] = gMax;
      }
      denominator = Add(denominator, Mul(x.g[m], x.ec[m]));
      if (x.s[m].m)
        denominator = Add(denominator, x.s[m]);
      else if (!transient)
        denominator = Add(denominator, x.q[m]);
    }
    AacDecSbrValue boost = Div(sum.eo, denominator.m ? denominator : Power2(-16));
    if (Greater(boost, boostLimit)) boost = boostLimit;
    for (int m = lo; m < hi; ++m) x.g[m] = Mul(x.g[m], boost), x.q[m] = Mul(x.q[m], boost), x.s[m] = Mul(x.s[m], boost);
  }
}

// Energies to amplitudes; the noise and sinusoid levels go to the QMF value scale and the noise table's.
void AacDecSbrAmplitudes(AacDecSbrEnvelopeGains& x, int kx, int end) {
  for (int m = kx; m < end; ++m) {
    x.g[m] = Sqrt(x.g[m]);
    x.q[m] = TimesPower2(Sqrt(x.q[m]), kQmfToNoiseScale);
    x.s[m] = TimesPower2(Sqrt(x.s[m]), kQmfScale);
  }
}

// The sinusoid amplitudes of the high band from band kx on: true when there is any.
bool AacDecSbrSineLevels(const AacDecSbrEnvelopeGains& x, int kx, int end, int32_t* sines) {
  bool any = false;
  for (int m = kx; m < end; ++m) sines[m - kx] = x.s[m].m ? Scale(x.s[m], 1) : 0, any = any || x.s[m].m;
  return any;
}

// The noise position and the sinusoid phase of the next slot.
void AacDecSbrNextSlot(AacDecSbrChannel& state, int bands) {
  state.noiseIndex = (state.noiseIndex + bands) & kNoiseTableMask;
  state.sinePhase = (state.sinePhase + 1) & 3;
}

// Real-valued rows `from` to `to` - 1: the envelope's gains, noise and sinusoids, then, at the odd sinusoid
// phases, the sinusoids' leakage into their neighbours.
void AacDecSbrAssembleEnvelopeReal(AacDecSbrChannel& state, const AacDecSbrEnvelopeGains& x, int kx, int end,
                                   int clearTo, AacDecSbrQmfRow* rows, int from, int to, bool transient) {
  int32_t sines[kQmfBands];
  const bool anySinusoid = AacDecSbrSineLevels(x, kx, end, sines);
  AacDecSbrFactor gainFactors[kQmfBands], noiseFactors[kQmfBands];
  for (int m = kx; m < end; ++m) gainFactors[m] = ToFactor(x.g[m]), noiseFactors[m] = ToFactor(x.q[m]);
  const AacDecSbrSlotMix mix{gainFactors, noiseFactors, x.s, sines, !transient};
  AacDecSbrAssembleReal(rows + from, to - from, mix, kx, end, state.noiseIndex, state.sinePhase);
  AacDecSbrLeakage leakage[kQmfBands + 1];
  int leaks = -1;  // not yet worked out
  for (int l = from; l < to; ++l) {
    AacDecSbrQmfRow& row = rows[l];
    for (int m = end; m < clearTo; ++m) row.re[m] = 0;
    if (anySinusoid && (state.sinePhase & 1)) {
      if (leaks < 0) leaks = AacDecSbrLeakSinusoids(sines, kx, end, leakage);
      const bool negated = state.sinePhase == 3;
      for (int i = 0; i < leaks; ++i) {
        int32_t& v = row.re[leakage[i].band];
        v = Saturate32(int64_t(v) + (negated ? -int64_t(leakage[i].amount) : int64_t(leakage[i].amount)));
      }
    }
    AacDecSbrNextSlot(state, end - kx);
  }
}

// Complex-valued rows `from` to `to` - 1, slot by slot: with smoothing, the first four slots blend the gain and
// noise histories into the envelope's own, which reproduces the five-slot smoothing window of ISO/IEC 14496-3
// after a constant gain.
void AacDecSbrAssembleEnvelopeComplex(AacDecSbrChannel& state, const AacDecSbrEnvelopeGains& x, int kx, int end,
                                      int clearTo, AacDecSbrQmfRow* rows, int from, int to, bool transient,
                                      bool smoothing) {
  static constexpr int16_t kSmoothing[kSmoothedSlots] = {21845, 17949, 13191, 7096};
  const int smoothSlots = smoothing && !transient ? kSmoothedSlots : 0;
  int32_t sines[kQmfBands];
  AacDecSbrSineLevels(x, kx, end, sines);
  // The factors hold for all of the envelope's slots but the smoothed ones, which take their own.
  AacDecSbrFactor gainFactors[kQmfBands], noiseFactors[kQmfBands];
  const AacDecSbrSlotMix mix{gainFactors, noiseFactors, x.s, sines, !transient};
  const int smoothTo = std::min(from + smoothSlots, to);
  for (int l = from; l < smoothTo; ++l) {
    const int j = l - from;
    const AacDecSbrValue keep = FromInt64(kSmoothing[j], -15), take = FromInt64(32768 - kSmoothing[j], -15);
    for (int m = kx; m < end; ++m) {
      state.gainHistory[m] = Add(Mul(state.gainHistory[m], keep), Mul(x.g[m], take));
      state.noiseHistory[m] = Add(Mul(state.noiseHistory[m], keep), Mul(x.q[m], take));
      gainFactors[m] = ToFactor(state.gainHistory[m]), noiseFactors[m] = ToFactor(state.noiseHistory[m]);
    }
    AacDecSbrAssembleComplex(rows[l], mix, kx, end, state.noiseIndex, state.sinePhase);
    AacDecSbrNextSlot(state, end - kx);
  }
  // The rest take the envelope's own factors.
  for (int m = kx; m < end; ++m) gainFactors[m] = ToFactor(x.g[m]), noiseFactors[m] = ToFactor(x.q[m]);
  AacDecSbrAssembleComplexRows(rows + smoothTo, to - smoothTo, mix, kx, end, state.noiseIndex, state.sinePhase);
  for (int l = smoothTo; l < to; ++l) AacDecSbrNextSlot(state, end - kx);
  for (int l = from; l < to; ++l)
    for (int m = end; m < clearTo; ++m) rows[l].re[m] = rows[l].im[m] = 0;
}

// The bands above the high band that the adjuster clears: the high-band generator has cleared those from its last
// patch's target up in the same slots, which leaves those between the high band's end and that target (all of
// them without patches).
int AacDecSbrClearedAbove(const AacDecSbrFreqTables& t) {
  if (t.nPatches == 0) return kQmfBands;
  const int top = t.patches[t.nPatches - 1].targetStart + t.patches[t.nPatches - 1].bands;
  return std::clamp(top, t.end, kQmfBands);
}

}  // namespace

void AacDecSbrAdjustEnvelope(AacDecSbrChannel& state, const AacDecSbrFrameData& d, const AacDecSbrEnergies& energies,
                             const AacDecSbrFreqTables& t, const AacDecSbrHeader& h, AacDecSbrQmfRow* rows, int rate,
                             bool complexValued) {
  const int kx = t.kx, end = t.end;
  const int clearTo = AacDecSbrClearedAbove(t);
  int sinusoidFrom[kQmfBands];
  AacDecSbrMapSinusoids(state, d, t, sinusoidFrom);
  int noiseEnvelope = 0;
  for (int e = 0; e < d.numEnv; ++e) {
    if (d.numNoise == 2 && d.tE[e] >= d.tQ[1]) noiseEnvelope = 1;
    const bool transient = e == d.transient || e == state.prevTransient;
    const int from = d.tE[e] * rate, to = d.tE[e + 1] * rate;
    if (to <= from) continue;
    AacDecSbrEnvelopeGains x;
    int64_t band[kQmfBands] = {};
    AacDecSbrBandEnergies(rows, from, to, kx, end, complexValued, band);
    AacDecSbrEstimateEnergies(band, d, energies.envelope[e], t, h, sinusoidFrom, e, to - from, x);
    AacDecSbrBandGains(t, energies.noise[noiseEnvelope], transient, x);
    AacDecSbrLimitGains(t, h, transient, x);
    if (!complexValued) AacDecSbrAliasReduction(state.aliasDegree + kx, x.sinGroup + kx, x.ec + kx, x.g + kx, end - kx);
    AacDecSbrAmplitudes(x, kx, end);
    if (!state.historyFilled) {
      for (int m = kx; m < end; ++m) state.gainHistory[m] = x.g[m], state.noiseHistory[m] = x.q[m];
      state.historyFilled = true;
    }
    if (complexValued)
      AacDecSbrAssembleEnvelopeComplex(state, x, kx, end, clearTo, rows, from, to, transient, h.smoothingMode == 0);
    else
      AacDecSbrAssembleEnvelopeReal(state, x, kx, end, clearTo, rows, from, to, transient);
    for (int m = kx; m < end; ++m) state.gainHistory[m] = x.g[m], state.noiseHistory[m] = x.q[m];
  }
  state.prevTransient = d.transient == d.numEnv ? 0 : -1;
}

}  // namespace zkaudec::aac::sbr
