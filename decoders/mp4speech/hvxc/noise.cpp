// The noise part of voiced frames: windowed Gaussian noise, its spectrum reshaped band by band to a noise
// envelope taken from the harmonic amplitudes, transformed back and overlap-added with power normalisation.
#include "common/transform.h"
#include "decoders/mp4speech/hvxc/basic_ops.h"
#include "decoders/mp4speech/hvxc/core.h"

#include <algorithm>

namespace zkaudec::hvxc {
namespace {

constexpr int kBlock = 256;
constexpr int kBins = kBlock / 2;
constexpr int kPadding = 32;
constexpr int kPadded = kBlock + 2 * kPadding;
// A band shaped to the envelope value N carries the power of a harmonic of amplitude N.
constexpr int kBandScale = 6;

// The factor sqrt(-ln s / s) of the polar method for s < 2^30, as a mantissa and an exponent.
Mp4HvxcDecRoot PolarFactor(int32_t s) {
  const int a = LeadingZeros(uint32_t(s)) - 1;
  const int32_t h = int32_t(uint32_t(s) << a) >> 16;
  const int32_t t = -Mp4HvxcDecLog(h, a - 1);
  const int b = LeadingZeros(Magnitude(t)) - 17;
  int32_t tn = ShiftRight(t, -b);
  int k = b - 7;
  if (tn > h) tn >>= 1, k -= 1;
  const int32_t q = tn == h ? 32767 : RestoringDivide(tn, h);
  k = k - (a - 1) - 1;
  if (q == 0) return {0, 0};
  return Mp4HvxcDecSqrt(q * 65536, k);
}

// One pair of the polar method from the generator (without its re-seed): x of the pair, and x^2 + y^2.
int32_t DrawPair(uint32_t& seed, int32_t& x) {
  const uint32_t u = seed * 1103515245u + 12345u, v = u * 1103515245u + 12345u;
  seed = v;
  x = 2 * int32_t((u >> 16) & 32767) - 32767;
  const int32_t y = 2 * int32_t((v >> 16) & 32767) - 32767;
  return x * x + y * y;
}

// Moves the generator on as Mp4HvxcDecGaussBlock does.
void SkipGaussBlock(uint32_t& seed) {
  for (int stored = 0; stored < kBlock;) {
    int32_t x = 0;
    stored += DrawPair(seed, x) <= (1 << 30);
  }
}

// 256 Gaussian samples from pairs of the generator (without its re-seed); returns their block exponent.
int Mp4HvxcDecGaussBlock(uint32_t& seed, int16_t* out) {
  int32_t s[kBlock], x[kBlock];
  int32_t smallest = 1 << 30;
  for (int stored = 0; stored < kBlock;) {
    int32_t xu = 0;
    const int32_t sum = DrawPair(seed, xu);
    if (sum > (1 << 30)) continue;
    s[stored] = sum, x[stored] = xu, ++stored;
    smallest = std::min(smallest, sum);
  }
  const int exponent = PolarFactor(smallest).exponent;
  for (int i = 0; i < kBlock; ++i) {
    const Mp4HvxcDecRoot r = PolarFactor(s[i]);
    const int32_t g = r.exponent > exponent ? ShiftRight(r.mantissa, r.exponent - exponent)
                                            : ShiftRight(r.mantissa, -(exponent - r.exponent));
    out[i] = Wrap16((x[i] * int32_t(Wrap16(g))) >> 15);
  }
  return exponent;
}

// The complex product (re + j im)(c + j s) of 32-bit values by a Q15 twiddle word, doubled with saturation.
void Rotate(int32_t re, int32_t im, uint32_t word, int32_t& outRe, int32_t& outIm) {
  const int32_t c = int16_t(word & 0xFFFF), s = int16_t(word >> 16);
  outRe = Saturate32(2 * (int64_t(MulHigh(re, c)) - MulHigh(im, s)));
  outIm = Saturate32(2 * (int64_t(MulHigh(re, s)) + MulHigh(im, c)));
}

struct Spectrum {
  int16_t magnitude[kBins + 1];
  int16_t phasorRe[kBins + 1], phasorIm[kBins + 1];
};

// The forward transform of 256 real samples by a 128-point complex FFT and the real split; magnitudes and unit
// phasors of bins 0 to 128.
void Mp4HvxcDecRealSpectrum(const int32_t* x, int exponent, Spectrum& out) {
  int32_t z[2 * kBins];
  std::copy_n(x, kBlock, z);
  FftComplexRadix4(z, kBins, true, kTwiddles128.data());
  int32_t bins[2 * kBlock];
  for (int k = 0; k < kBins; ++k) {
    const int m = (kBins - k) & (kBins - 1);
    const int32_t zr = z[2 * k], zi = z[2 * k + 1], cr = z[2 * m], ci = -z[2 * m + 1];
    const int32_t er = (zr >> 1) + (cr >> 1), ei = (zi >> 1) + (ci >> 1);
    // (Z - conj Z') / 2j = ((zi - ci) - j (zr - cr)) / 2
    const int32_t orr = (zi >> 1) - (ci >> 1), oi = (cr >> 1) - (zr >> 1);
    int32_t tr = 0, ti = 0;
    Rotate(orr, oi, kTwiddles256[k], tr, ti);
    bins[2 * k] = Saturate32(int64_t(er) + tr), bins[2 * k + 1] = Saturate32(int64_t(ei) + ti);
    bins[2 * (k + kBins)] = Saturate32(int64_t(er) - tr), bins[2 * (k + kBins) + 1] = Saturate32(int64_t(ei) - ti);
  }
  int q = 31;
  for (int32_t v : bins) q = std::min(q, LeadingZeros(Magnitude(v)) - 1);
  for (int i = 0; i <= kBins; ++i) {
    const int32_t re = Wrap16(ShiftRight(bins[2 * i], 16 - q)), im = Wrap16(ShiftRight(bins[2 * i + 1], 16 - q));
    const int64_t power = int64_t(re) * re + int64_t(im) * im;
    const int32_t p = int32_t(std::min<int64_t>(power, INT32_MAX));
    if (p == 0) {
      out.magnitude[i] = out.phasorRe[i] = out.phasorIm[i] = 0;
      continue;
    }
    const int c = LeadingZeros(uint32_t(p)) - 1;
    int32_t y = NewtonRoot(int32_t((uint32_t(p) << c) & 0xFFFF0000u));
    int k = c + 2 * q + 2 * exponent - 19;
    if (k & 1) y = (y * 23170) >> 15, k -= 1;
    k /= 2;
    out.magnitude[i] = k + 6 >= 0 ? int16_t(y >> std::min(k + 6, 31)) : Saturate16(ShiftRight(y, k + 6));
    int16_t* phasor[2] = {&out.phasorRe[i], &out.phasorIm[i]};
    const int32_t parts[2] = {re, im};
    for (int part = 0; part < 2; ++part) {
      const int32_t v = parts[part];
      const int a = LeadingZeros(Magnitude(v)) - 17;
      int32_t vn = ShiftRight(v, -a);
      int d = a + q + exponent - 8;  // a unit phasor in Q14, whatever the block exponent
      if (std::abs(vn) >= y) vn >>= 1, d -= 1;
      int32_t u = RestoringDivide(std::abs(vn), y);
      if (v < 0) u = -u;
      d -= k;
      *phasor[part] = d > 0 ? int16_t(ShiftRight(u, d)) : Saturate16(ShiftRight(u, d));
    }
  }
}

// Scales each harmonic band of the spectrum to the noise envelope.
void Mp4HvxcDecShapeBands(int16_t* magnitude, const int16_t* envelope, int32_t spacing, int h) {
  int first = 0;
  for (int k = 0; k <= h && first <= kBins; ++k) {
    int last = k == h ? kBlock - 1 : int((k * spacing + (spacing >> 1)) >> 10);
    if (last > kBins - 1) last = kBins;
    if (last < first) continue;
    int32_t power = 0;
    for (int i = first; i <= last; ++i) power = BasicOpLAddSat(power, magnitude[i] * magnitude[i]);
    const int32_t mean = power / (last - first + 1);
    const Mp4HvxcDecRoot root = Mp4HvxcDecSqrt(mean, 0);
    int32_t g = root.mantissa > 0 ? int32_t((uint32_t(1) << 29) / uint32_t(root.mantissa)) : 0;
    g = root.exponent > 5 ? Saturate16(int64_t(g) << std::min(root.exponent - 5, 31)) : g >> (5 - root.exponent);
    for (int i = first; i <= last; ++i)
      magnitude[i] = Saturate16((int64_t(g) * ((envelope[k] * magnitude[i]) >> 4)) >> (12 + kBandScale));
    first = last + 1;
  }
}

// The analysis window padded with 32 zeros on each side, and the power of the two windows that overlap at n.
int32_t WindowAt(int n) { return n < kPadding || n >= kPadding + kBlock ? 0 : kNoiseWindow[n - kPadding]; }
int32_t Power(int n) { return WindowAt(n) * WindowAt(n) + WindowAt(n + kFrame) * WindowAt(n + kFrame); }

// (a 2^18) / b on normalised mantissas, b > 0.
int16_t Quotient(int32_t a, int32_t b) {
  if (b <= 0 || a == 0) return 0;
  const int na = LeadingZeros(Magnitude(a)) - 1, nb = LeadingZeros(uint32_t(b)) - 1;
  int32_t an = int32_t(uint32_t(a) << na) >> 16;
  const int32_t bn = int32_t(uint32_t(b) << nb) >> 16;
  int s = na - nb - 3;
  if (std::abs(an) > bn) an >>= 1, s -= 1;
  int32_t q = std::min(RestoringDivide(std::abs(an), bn), 65535);
  if (a < 0) q = -q;
  return s >= 0 ? Wrap16(q >> std::min(s, 31)) : Saturate16(ShiftRight(q, s));
}

}  // namespace

void Mp4HvxcDecInverseFft(int32_t* re, int32_t* im, int m) {
  const int n = 1 << m;
  int32_t data[2 * kBlock];
  for (int i = 0; i < n; ++i) data[2 * i] = re[i], data[2 * i + 1] = Wrap32(-int64_t(im[i]));
  if (n == kBlock)
    FftComplexRadix4(data, n, false, kTwiddles256.data());
  else
    FftComplexRadix4(data, n, true, kTwiddles128.data());
  for (int i = 0; i < n; ++i) re[i] = data[2 * i] >> m, im[i] = Wrap32(-int64_t(data[2 * i + 1])) >> m;
}

void Mp4HvxcDecVoicedNoise(const int16_t* pitch, const int16_t* amplitudes, const int16_t* vuv, int frameMode,
                           int16_t* out, Mp4HvxcDecSynthesis& syn, Mp4HvxcDecRandomState& random) {
  const int32_t c1 = frameMode == 0 ? 22938 : 26214;
  const int16_t g1 = frameMode == 0 ? 13107 : 9830;
  const int va = vuv[0], vb = vuv[1];
  const int32_t p1 = std::max<int32_t>(pitch[1], 8);
  const int k = BasicOpNormL(p1) - 16;
  const int16_t v = BasicOpDivL(0x1000000, p1 << k);
  const int32_t spacing = 5 - k >= 0 ? v >> (5 - k) : BasicOpShl(v, k - 5);
  const int h = p1 >> 1;

  int16_t envelope[kHarmonics] = {};
  for (int i = 0; i <= h; ++i) envelope[i] = int16_t((amplitudes[i] * 20480) >> 15);
  const int half = Ceil23(int64_t(h) << 22);
  if (vb == 1) {
    std::fill_n(envelope, half, int16_t(0));
    for (int i = half; i <= h; ++i) envelope[i] = BasicOpMult(envelope[i], g1);
  } else if (vb == 2) {
    const int i1 = Ceil23(int64_t(h) * 7130368);
    std::fill_n(envelope, half, int16_t(0));
    for (int i = 0; i < i1 && i <= h; ++i) envelope[i] = BasicOpMult(envelope[i], 9830);
    for (int i = i1; i <= h; ++i) envelope[i] = BasicOpMult(envelope[i], 16384);
  } else if (vb == 3) {
    const int start = std::min(Ceil23(int64_t(c1) * h * 256), h + 1);
    std::fill_n(envelope, start, int16_t(0));
    for (int i = start; i <= h; ++i) envelope[i] = BasicOpMult(envelope[i], 6554);
  }

  const int16_t* prev = syn.noiseMemory;
  std::fill_n(out, kFrame, int16_t(0));
  if (vb == 0) {
    // This frame's block is heard in no output (the next frame starts unvoiced): the generator still moves on.
    SkipGaussBlock(random.seed);
    if (va != 0)
      for (int n = 0; n < 128; ++n) out[n] = Quotient(WindowAt(n + kFrame) * prev[n + kFrame], Power(n));
    return;
  }
  int16_t gauss[kBlock];
  const int exponent = Mp4HvxcDecGaussBlock(random.seed, gauss);
  int32_t windowed[kBlock];
  for (int i = 0; i < kBlock; ++i) windowed[i] = (kNoiseWindow[i] * gauss[i]) >> 11;
  Spectrum spectrum;
  Mp4HvxcDecRealSpectrum(windowed, exponent, spectrum);
  Mp4HvxcDecShapeBands(spectrum.magnitude, envelope, spacing, h);

  int32_t re[kBlock], im[kBlock];
  for (int i = 0; i <= kBins; ++i) {
    im[i] = (spectrum.phasorIm[i] * spectrum.magnitude[i]) >> 5;
    re[i] = (spectrum.phasorRe[i] * spectrum.magnitude[i]) >> 5;
  }
  for (int i = 1; i < kBins; ++i) re[kBlock - i] = re[i], im[kBlock - i] = -im[i];
  im[0] = im[kBins] = 0;
  Mp4HvxcDecInverseFft(re, im, 8);
  int16_t fresh[kPadded] = {};
  for (int i = 0; i < kBlock; ++i) fresh[kPadding + i] = Saturate16(re[i] >> 9);
  const int cls = (va != 0) * 2 + 1;
  for (int n = 0; n < kFrame; ++n) {
    if (cls == 3) {
      out[n] = Quotient(WindowAt(n) * fresh[n] + WindowAt(n + kFrame) * prev[n + kFrame], Power(n));
    } else if (n >= kPadding) {
      out[n] = Quotient(WindowAt(n) * fresh[n], Power(n));
    }
  }
  std::copy_n(fresh, kPadded, syn.noiseMemory);
}

}  // namespace zkaudec::hvxc
