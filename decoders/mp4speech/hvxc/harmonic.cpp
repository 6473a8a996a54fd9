// The harmonic part of the voiced excitation: one pitch period from the harmonic amplitudes and phases by an
// inverse FFT, the old and the new period repeated, cross-faded and read out at a rate gliding between the lags.
#include "decoders/mp4speech/hvxc/basic_ops.h"
#include "decoders/mp4speech/hvxc/core.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::hvxc {
namespace {

// Builds a frame of 160 samples from two stored waveforms: the period kept from the previous call
// and a fresh one made from the new amplitudes and the running phases. Mp4HvxcDecHarmonicSynthesis
// updates the phases, shapes the amplitudes by voicing and swaps the stored period. Close lags are
// then blended on the 128-point grid and read at one gliding rate; distant lags are read
// separately and cross-faded as samples. Phases, stored period and vuvMemory carry over between
// calls, so frames must be synthesised in order.
constexpr int kPeriod = 128;
// A frame spans 160 / lag periods of 128 points: 1029 points at the shortest lag of 20, with room to spare.
constexpr int kShortestLag = 20;
constexpr int kPeriodWords = 1040;

// Reduces modulo 65536, one full turn, to -32767..32767: 40000 becomes -25536, and exactly half a
// turn becomes 32767.
int16_t WrapPhase(int64_t sum) {
  const int32_t t = int32_t(sum & 0xFFFF);
  if (t == 32768) return 32767;
  return int16_t(t > 32768 ? t - 65536 : t);
}

// f is the sum of the terms of the two lags, so the factor 80, half a frame, advances harmonic k
// by k times the mean frequency over 160 samples.
void Mp4HvxcDecAdvancePhases(int16_t* phases, int32_t f) {
  for (int k = 0; k < kHarmonics; ++k) phases[k] = WrapPhase(phases[k] + ((int64_t(f) * 80 * k) >> 16));
}

// Uses the same recurrence as Mp4HvxcDecRandom but steps the seed directly, so these 128 draws do
// not count towards the generator's period. The phases fall in 0..16383, the first quarter turn.
uint32_t Mp4HvxcDecRandomPhases(int16_t* phases, uint32_t seed) {
  for (int k = 0; k < kHarmonics; ++k) {
    seed = seed * 1103515245u + 12345u;
    phases[k] = int16_t((seed & 0x7FFFFFFF) >> 17);
  }
  return seed;
}

int32_t Mix(int32_t a, int32_t wa, int32_t b, int32_t wb) {
  return Saturate32(2 * (((int64_t(a) * wa) >> 16) + ((int64_t(b) * wb) >> 16)));
}

void Mp4HvxcDecCrossfade(const int32_t* a, const int32_t* b, int32_t* out) {
  for (int n = 0; n < kFrame; ++n) out[n] = Mix(a[n], kCrossfade[n], b[n], 32767 - kCrossfade[n]);
}

// The weights move from a to b. The caller's inc is 32768 / count rounded down, so c stays below
// 32768.
void Mp4HvxcDecRamp(const int32_t* a, const int32_t* b, int32_t* out, int count, int32_t inc) {
  int32_t c = 0;
  for (int n = 0; n < count; ++n, c += inc) out[n] = Mix(a[n], 32767 - c, b[n], c);
}

// Reads `in` at steps of `step` points (Q10).
void Mp4HvxcDecResample(const int32_t* in, int32_t* out, int32_t step) {
  out[0] = in[0];
  int32_t p = 0;
  for (int n = 1; n < kFrame; ++n) {
    p += step;
    const int32_t i0 = p >> 10, i1 = (p + 1023) >> 10;
    // On a whole point both weights would be 0 and the output would vanish, so the point is copied
    // directly.
    out[n] = i0 == i1 ? in[i1] : Mix(in[i1], (p - 1024 * i0) * 32, in[i0], (1024 * i1 - p) * 32);
  }
}

// Reads `in` at a step gliding from f1 to f0 (Q10) along the falling ramp.
void Mp4HvxcDecResampleGlide(const int32_t* in, int32_t* out, int32_t f0, int32_t f1) {
  out[0] = in[0];
  int32_t p = 0;
  for (int n = 1; n < kFrame; ++n) {
    const int32_t w = kRamp160[kFrame - n];
    // A Q10 rate times a Q15 weight, shifted by 10, keeps the position in Q15, so its fraction
    // serves directly as the interpolation weight.
    p += (f0 * w + f1 * (32767 - w)) >> 10;
    const int32_t i0 = p >> 15, i1 = (p + 32767) >> 15;
    out[n] = i0 == i1 ? in[i1] : Mix(in[i1], p - 32768 * i0, in[i0], 32768 * i1 - p);
  }
}

// 2^30 / x shifted to the scale of the caller: DivL of the normalised x, then 2^(k - shift).
int32_t Reciprocal(int32_t num, int32_t x, int shift) {
  const int k = BasicOpNormL(x) - 16;
  // For num = 2^30, x = 80 and shift = 12: k is 8, v is 26214 and the result is 1638, or 128 / 80
  // = 1.6 points per sample in Q10.
  const int16_t v = BasicOpDivL(num, x << k);
  const int s = shift - k;
  return s >= 0 ? v >> s : BasicOpShl(v, -s);
}

}  // namespace

void Mp4HvxcDecPeriodFromHarmonics(const int16_t* a, const int16_t* phases, int32_t* period) {
  int32_t re[kPeriod], im[kPeriod];
  for (int k = 0; k <= 64; ++k) {
    re[k] = (a[k] * Mp4HvxcDecCos(phases[k])) >> 5;
    im[k] = (a[k] * Mp4HvxcDecSin(phases[k])) >> 5;
  }
  // The upper half mirrors the lower as complex conjugates, which makes the inverse transform
  // real; that is why only re is read afterwards. With bins 0 and 64 cleared, harmonics 1 to 63
  // are the ones that sound.
  for (int j = 1; j < 64; ++j) re[kPeriod - j] = re[j], im[kPeriod - j] = -im[j];
  re[0] = im[0] = re[64] = im[64] = 0;
  Mp4HvxcDecInverseFft(re, im, 7);
  for (int j = 0; j < kPeriod; ++j) period[j] = re[j] >> 4;
}

void Mp4HvxcDecHarmonicSynthesis(const int16_t* pitch, const int16_t* amplitudes, const int16_t* vuv, int frameMode,
                                 int32_t* out, Mp4HvxcDecSynthesis& syn, Mp4HvxcDecRandomState& random) {
  // Lags come from a 7-bit field plus 20, or 148 for unvoiced frames.
  const int32_t p0 = std::max<int32_t>(pitch[0], kShortestLag), p1 = std::max<int32_t>(pitch[1], kShortestLag);
  const int va = vuv[0], vb = vuv[1];
  const int32_t d0 = BasicOpDiv32(2, p0), d1 = BasicOpDiv32(2, p1);
  const int h = p1 >> 1;
  const int32_t c1 = frameMode == 0 ? 22938 : 26214, c2 = frameMode == 0 ? 26214 : 29491;

  // Phases restart at random only when this call's older frame and that of the previous call were
  // both unvoiced; otherwise they run on, to keep the waveform continuous.
  if (va == 0 && syn.vuvMemory == 0)
    random.seed = Mp4HvxcDecRandomPhases(syn.phases, random.seed);
  else
    Mp4HvxcDecAdvancePhases(syn.phases, d0 + d1);
  int32_t a[kHarmonics];
  for (int k = 0; k < kHarmonics; ++k) a[k] = amplitudes[k];
  const int half = Ceil23(int64_t(h) << 22);
  // Voicing class 1 scales the upper half of the harmonics by 0.8 in mode 0 and by 0.9 otherwise.
  // Class 2 uses 0.9 from half of h and 0.5 from about 0.85 h.
  if (vb == 1) {
    for (int k = half; k <= h; ++k) a[k] = (a[k] * c2) >> 15;
  } else if (vb == 2) {
    const int i1 = Ceil23(int64_t(h) * 7130368);
    for (int k = half; k < i1 && k <= h; ++k) a[k] = (a[k] * 29491) >> 15;
    for (int k = i1; k <= h; ++k) a[k] = (a[k] * 16384) >> 15;
  } else if (vb == 3) {
    // The factor is not quite 1: rounding down lowers a positive amplitude by one, so 100 becomes
    // 99. Removing the loop would change the output.
    for (int k = Ceil23(int64_t(c1) * h * 256); k <= h; ++k) a[k] = (a[k] * 32767) >> 15;
  } else {
    std::fill_n(a, h + 1, 0);
  }
  std::fill(a + h + 1, a + kHarmonics, 0);
  int16_t shaped[kHarmonics], phases[kHarmonics];
  for (int k = 0; k < kHarmonics; ++k) {
    shaped[k] = Wrap16(a[k]);
    phases[k] = syn.phases[k] == -32768 ? int16_t(32767) : syn.phases[k];
  }

  int32_t old[kPeriod], fresh[kPeriod];
  // The previous period must be copied out before the fresh one replaces it.
  std::memcpy(old, syn.lastPeriod, sizeof old);
  Mp4HvxcDecPeriodFromHarmonics(shaped, phases, fresh);
  std::memcpy(syn.lastPeriod, fresh, sizeof fresh);

  static_assert(kPeriodWords > (161 * 6554 + 1023) / 1024 + 2);
  int32_t w1[kPeriodWords] = {}, w2[kPeriodWords] = {};
  const int32_t distance = Wrap16(10 * (p0 > p1 ? p0 - p1 : p1 - p0));
  // True when the lag changes by less than a tenth of the old one: from 50 to 54 glides, from 50
  // to 55 cross-fades.
  if (distance < p0) {
    const int32_t f0 = BasicOpDivL(0x800000, p0 * 32), f1 = BasicOpDivL(0x800000, p1 * 32);
    const int32_t f = (f0 + f1) >> 1;
    const int n = (161 * f + 1023) >> 10, e = (160 * f + 1023) >> 10, s = (160 * f + 512) >> 10;
    // The fresh period is rotated so that its point 0 falls at the end of the frame, where the
    // next call starts with old[0]. With both lags at 100, f is 1310 and s is 205, so w2 starts at
    // fresh[51] and w2[205] is fresh[0].
    for (int i = 0; i < n; ++i) w1[i] = old[i & 127], w2[i] = fresh[(128 - (s & 127) + i) & 127];
    int32_t w3[kPeriodWords] = {};
    Mp4HvxcDecRamp(w1, w2, w3, e, Reciprocal(0x40000000, e, 14));
    // The ramp ends at e, but the reading position may need points beyond it; these come from the
    // fresh period alone.
    std::copy(w2 + e, w2 + n, w3 + e);
    Mp4HvxcDecResampleGlide(w3, out, f0, f1);
  } else {
    // These lags are too far apart to share a rate, so each period is resampled at its own and the
    // fade runs over output samples. The rotation by s depends on f1 only.
    const int32_t f0 = Reciprocal(0x40000000, p0, 12), f1 = Reciprocal(0x40000000, p1, 12);
    const int m0 = (160 * f0 + 1023) >> 10, m1 = (160 * f1 + 1023) >> 10;
    const int s = ((160 * f1 + 512) >> 10) & 127;
    for (int i = 0; i <= m0; ++i) w1[i] = old[i & 127];
    for (int i = 0; i <= m1; ++i) w2[i] = fresh[(128 - s + i) & 127];
    int32_t y0[kFrame], y1[kFrame];
    Mp4HvxcDecResample(w1, y0, f0);
    Mp4HvxcDecResample(w2, y1, f1);
    Mp4HvxcDecCrossfade(y0, y1, out);
  }
  // Stored last, because the phase decision above needs the value from the previous call.
  syn.vuvMemory = int16_t(va);
}

}  // namespace zkaudec::hvxc
