// One output frame: the voiced path (harmonics and noise through an LPC filter interpolated over eight
// subframes, then a formant post-filter) plus the unvoiced path (the VXC excitation through an LPC filter over
// two subframes, its post-filter and a high-pass section), then three fixed output sections.
#include "decoders/mp4speech/hvxc/basic_ops.h"
#include "decoders/mp4speech/hvxc/core.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::hvxc {
namespace {

// Renders 160 samples from one set of parameters by running two signal paths and adding them. The
// frame routine first shifts LSPs, class and pitch into two-entry histories, which both paths read
// as the start and end of the frame. LSPs become filter coefficients, an all-pole filter shapes
// the excitation, and the post-filter restores the level. Filter memories live in the synthesis
// state and carry over between frames, so frames must be rendered once and in order. The first
// call only primes the histories and gives silence.
constexpr int kCoefficients = kOrder + 1;
constexpr int16_t kLpcOne = 2048;  // Q11
constexpr int32_t kQ25 = 1 << 25;
constexpr int32_t kUnvoicedTilt = 3277;  // the unvoiced post-filter's fixed 1 - 0.1 z^-1

// Coefficients and gain are Q14; b1 and b2 weight past inputs, a1 and a2 past outputs. The leading
// terms are 1, and the gain is applied outside the recursion.
struct Section {
  int16_t b1, b2, a1, a2, gain;
};
constexpr Section kUnvoicedHighPass = {-32756, 16381, -27134, 11643, 13713};
constexpr Section kOutput1 = {9036, 2492, 14582, 3244, 20087};
constexpr Section kOutput2a = {-32736, 16384, -32159, 15868, 16384};
constexpr Section kOutput2b = {-32762, 16384, -30443, 14180, 16384};
constexpr Section kOutput3 = {32767, 16384, 23979, 9968, 12583};

// Q15 powers that widen the bandwidth of an LPC set: 0.4^k and 0.9^k for mode 0, 0.5^k and 0.8^k
// otherwise. For example 0.9 is 29491 and 0.81 is 26542.
struct Weights {
  int16_t num[kCoefficients], den[kCoefficients];
};
constexpr Weights kWeightsMode0 = {{32767, 13107, 5243, 2097, 839, 336, 134, 54, 21, 9, 3},
                                   {32767, 29491, 26542, 23888, 21499, 19349, 17414, 15673, 14106, 12695, 11425}};
constexpr Weights kWeightsOther = {{32767, 16384, 8192, 4096, 2048, 1024, 512, 256, 128, 64, 32},
                                   {32767, 26214, 20972, 16777, 13422, 10737, 8590, 6872, 5498, 4398, 3518}};

// The direct term of a section: 8x, or a previous section's accumulator.
int32_t SectionStep(Mp4HvxcDecBiquadState& s, const Section& c, int32_t direct, int32_t input) {
  const int32_t feed = Saturate32(2 * (int64_t(MulHigh(s.x1, c.b1)) + MulHigh(s.x2, c.b2)));
  const int32_t back = Saturate32(2 * (int64_t(MulHigh(s.y1, c.a1)) + MulHigh(s.y2, c.a2)));
  const int32_t acc = Saturate32(int64_t(Saturate32(int64_t(direct) + feed)) - back);
  // Inputs are kept as 16x and outputs as twice the accumulator, which is 16y. Both products then
  // have the 8x scale of the direct term.
  s.x2 = s.x1, s.x1 = 16 * input;
  s.y2 = s.y1, s.y1 = Wrap32(2 * int64_t(acc));
  return acc;
}

// The shift removes the factor 8. Saturation is needed again after the gain, as 20087 is about
// 1.23 and can push a full-scale sample over the limit.
int16_t SectionOutput(int32_t acc, int16_t gain) { return Saturate16((Saturate16(acc >> 3) * gain) >> 14); }

void Mp4HvxcDecBiquad(int16_t* x, int n, Mp4HvxcDecBiquadState& s, const Section& c) {
  for (int i = 0; i < n; ++i) x[i] = SectionOutput(SectionStep(s, c, 8 * x[i], x[i]), c.gain);
}

void OutputFilters(int16_t* x, Mp4HvxcDecSynthesis& syn) {
  Mp4HvxcDecBiquad(x, kFrame, syn.output1, kOutput1);
  for (int i = 0; i < kFrame; ++i) {
    const int32_t first = SectionStep(syn.output2a, kOutput2a, 8 * x[i], x[i]);
    const int16_t firstOut = Saturate16(first >> 3);
    // The second section takes the first one's accumulator as its direct term and so keeps three
    // fraction bits; only its input history sees the rounded sample.
    x[i] = SectionOutput(SectionStep(syn.output2b, kOutput2b, first, firstOut), kOutput2b.gain);
  }
  Mp4HvxcDecBiquad(x, kFrame, syn.output3, kOutput3);
}

// Half-scale LSPs to A(z) = 1 + sum a_k z^-k in Q11.
void LpcOf(const int16_t* lsp, int16_t* a) {
  Mp4HvxcDecLspToLpc(lsp, a);
  // The conversion writes entries 1 to 10 only, as predictor coefficients, whose signs are turned
  // below.
  a[0] = kLpcOne;
  for (int k = 1; k < kCoefficients; ++k) a[k] = Saturate16(-int32_t(a[k]));
}

// y = x - sum a_j y[n - j] with the memory holding 16 y, newest first.
int32_t AllPole(int32_t x, const int16_t* a, Mp4HvxcDecAllPoleMemory& memory) {
  // Below 2^27 a word gives products below 2^26, and ten of them cannot reach the saturation of the sum.
  constexpr int32_t kLarge = 1 << 27;
  const int32_t* m = memory.line.Taps();
  int32_t sum = 0;
  if (memory.large == 0) {
    for (int j = 0; j < kOrder; ++j) sum += MulHigh(m[j], a[j + 1]);
  } else {
    for (int j = 0; j < kOrder; ++j) sum = BasicOpLAddSat(sum, MulHigh(m[j], a[j + 1]));
    --memory.large;
  }
  const int32_t y = Saturate32(int64_t(x) - Saturate32(2 * int64_t(sum)));
  const int32_t word = Saturate32(16 * int64_t(y));
  memory.line.Push(word);
  // A large word stays among the taps for the next ten calls, so that many calls use the
  // saturating sum before the plain one returns.
  if (word >= kLarge || word <= -kLarge) memory.large = kOrder;
  return y;
}

// An energy in block form: the value is `sum` times 2^exponent, the sum kept below 2^30.
struct Energy {
  int32_t sum;
  int exponent;
};

Energy BlockEnergy(const int16_t* x, int n) {
  Energy e{0, 0};
  for (int i = 0; i < n; ++i) {
    e.sum = BasicOpLAddSat(e.sum, (x[i] * x[i]) >> e.exponent);
    // One halving is enough: the saturated sum is at most 2^31 - 1, which halves to below 2^30.
    // Later squares are shifted by the new exponent to match.
    if (e.sum >= (1 << 30)) e.sum >>= 1, ++e.exponent;
  }
  return e;
}

// sqrt(in / out) in Q14; 0 for a near-silent output.
int16_t PostGain(Energy in, Energy out) {
  constexpr int32_t kSilentEnergy = 2560;
  const int k = std::max(in.exponent, out.exponent);
  // Both energies are brought to the larger exponent so that their mantissas compare directly; the
  // silence threshold is shifted in the same way.
  const int32_t a = in.sum >> (k - in.exponent), b = out.sum >> (k - out.exponent);
  if (b < (kSilentEnergy >> std::min(k, 31)) || b <= 0 || a <= 0) return 0;
  const int na = BasicOpNormL(a), nb = BasicOpNormL(b);
  int32_t an = int32_t(uint32_t(a) << na) >> 16;
  const int32_t bn = int32_t(uint32_t(b) << nb) >> 16;
  int e = 30 + na - nb;
  // The fractional division needs a numerator no larger than the denominator; the halving is made
  // good in the exponent.
  if (an > bn) an >>= 1, e -= 1;
  const int16_t q = BasicOpDivL(an * 65536, bn);
  const Mp4HvxcDecRoot root = Mp4HvxcDecSqrt(q * 65536, e);
  return Saturate16(ShiftRight(root.mantissa, root.exponent - 14));
}

struct PostPass {
  Mp4HvxcDecDelayLine fir;
  Mp4HvxcDecAllPoleMemory iir;
};

// One pole-zero pass: FIR with `num` on u, then IIR with `den`; the memories are those of the pass.
int16_t PoleZero(int32_t u, const int16_t* num, const int16_t* den, PostPass& m) {
  // The pre-stage keeps u below 2^20, so that the sum of the products never saturates.
  int32_t sum = 0;
  // Taps hold 16 times the sample and coefficients are Q11, so the high product doubled is back at
  // sample scale. The leading coefficient is taken as 1, so num[0] and den[0] are not read.
  const int32_t* taps = m.fir.Taps();
  for (int j = 0; j < kOrder; ++j) sum += MulHigh(taps[j], num[j + 1]);
  const int16_t y = Saturate16(Saturate32(int64_t(u >> 4) + Saturate32(2 * int64_t(sum))));
  m.fir.Push(u);
  return Saturate16(AllPole(y, den, m.iir));
}

// The post-filter over `sets` subframes: pole-zero with the current and the previous subframe's weighted
// coefficients, a first-order pre-stage, and a gain that cross-fades from the last frame's over `fade` samples.
void PostFilterFrame(int16_t* x, const int16_t (*a)[kCoefficients], int sets, const Weights& w, bool tiltFromLpc,
                     int frameMode, int fade, Mp4HvxcDecPostFilter& pf) {
  const int length = kFrame / sets;
  int16_t cur[kFrame], alt[kFrame];
  for (int k = 0; k < sets; ++k) {
    int16_t num[kCoefficients], den[kCoefficients];
    for (int j = 0; j < kCoefficients; ++j)
      num[j] = BasicOpMult(a[k][j], w.num[j]), den[j] = BasicOpMult(a[k][j], w.den[j]);
    int32_t t = 0;
    if (tiltFromLpc) {
      // The pre-stage is x[n] + t / 2048 * x[n - 1], with t limited to -0.5 to 0. In a mode other
      // than 0, a first coefficient of -1800 gives about -270, a factor of -0.13.
      t = frameMode != 0 ? BasicOpMult(4915, a[k][1]) : BasicOpMult(9830, a[k][1]) - 205;
      t = std::clamp<int32_t>(t, -1024, 0);
    }
    PostPass current{}, previous{};
    current.fir = pf.fir;
    current.iir = pf.iir;
    // Both passes start from the same memories, but only those of the current filter are kept
    // afterwards.
    previous = current;
    for (int n = k * length; n < (k + 1) * length; ++n) {
      const int32_t last = pf.tilt;
      int32_t u;
      if (tiltFromLpc)
        u = Saturate32(2048 * int64_t(x[n]) + Saturate32(2 * ((int64_t(last) * 32768 * t) >> 16))) >> 7;
      else
        u = Saturate32(32768 * int64_t(x[n]) - Saturate32(2 * ((int64_t(last) * 32768 * kUnvoicedTilt) >> 16))) >> 11;
      pf.tilt = x[n];
      cur[n] = PoleZero(u, num, den, current);
      // The previous subframe's filter is heard only while the gain cross-fades.
      if (n < fade) alt[n] = PoleZero(u, pf.previousNum, pf.previousDen, previous);
    }
    pf.fir = current.fir;
    pf.iir = current.iir;
    // On the voiced path the fade of 40 samples spans two subframes of 20, so in the second one
    // the previous filter is that of the first subframe, not of the last frame.
    std::copy_n(num, kCoefficients, pf.previousNum);
    std::copy_n(den, kCoefficients, pf.previousDen);
  }
  // Must come before the loop below, which overwrites x with the filtered signal.
  const int16_t r = PostGain(BlockEnergy(x, kFrame), BlockEnergy(cur, kFrame));
  for (int n = 0; n < kFrame; ++n) {
    if (n < fade) {
      // The new filter's weight in Q15, rounded: with a fade of 40, sample 0 gives 0, sample 20
      // gives 16384 and sample 39 gives 31949.
      const int32_t wn = (32768 * n + fade / 2) / fade;
      const int32_t rw = Saturate32(2 * int64_t(r) * wn) >> 16,
                    pw = Saturate32(2 * int64_t(pf.previousGain) * (32767 - wn)) >> 16;
      x[n] = Saturate16(Saturate32(int64_t(rw) * cur[n] + int64_t(pw) * alt[n]) >> 14);
    } else {
      x[n] = Saturate16((cur[n] * r) >> 14);
    }
  }
  pf.previousGain = r;
}

void Mp4HvxcDecVoicedPath(Mp4HvxcDecState& state, const int16_t* amplitudes, int16_t* out) {
  Mp4HvxcDecSynthesis& syn = state.synthesis;
  int32_t harmonic[kFrame];
  int16_t noise[kFrame];
  // Harmonics come before noise because both are handed the same random state; another order could
  // change the numbers drawn.
  Mp4HvxcDecHarmonicSynthesis(syn.pitch, amplitudes, syn.vuv, state.frameMode, harmonic, syn, state.random);
  Mp4HvxcDecVoicedNoise(syn.pitch, amplitudes, syn.vuv, state.frameMode, noise, syn, state.random);
  // With no voicing at either end the filter runs on a flat, uniform set, so its memory goes on
  // without the unvoiced spectrum.
  const bool unvoiced = syn.vuv[0] == 0 && syn.vuv[1] == 0;
  const int16_t* from = unvoiced ? kHalfUniformLsp : syn.lsp[0];
  const int16_t* to = unvoiced ? kHalfUniformLsp : syn.lsp[1];
  int16_t a[8][kCoefficients];
  for (int k = 0; k < 8; ++k) {
    // Weights at the subframe centres, from 1/16 for k = 0 to 15/16 for k = 7.
    const int32_t c = 2048 + 4096 * k;
    int16_t set[kOrder];
    for (int i = 0; i < kOrder; ++i) set[i] = int16_t((from[i] * (32767 - c) + to[i] * c) >> 15);
    LpcOf(set, a[k]);
  }
  for (int n = 0; n < kFrame; ++n) {
    const int32_t e = BasicOpLAddSat(harmonic[n], noise[n]);
    out[n] = Saturate16(AllPole(e >> 3, a[n / 20], syn.voicedMemory));
  }
  PostFilterFrame(out, a, 8, state.frameMode == 0 ? kWeightsMode0 : kWeightsOther, true, state.frameMode, 40,
                  syn.voicedPost);
}

void Mp4HvxcDecUnvoicedPath(Mp4HvxcDecState& state, const int16_t* excitation, int16_t* out) {
  Mp4HvxcDecSynthesis& syn = state.synthesis;
  int16_t v[kFrame];
  // The excitation is played half a frame late: the stored second half of the last one, then the
  // first half of this one. The store is refreshed whatever the class, so a change of class finds
  // it filled.
  std::copy_n(syn.delay, 80, v);
  std::copy_n(excitation, 80, v + 80);
  std::copy_n(excitation + 80, 80, syn.delay);
  const bool before = syn.vuv[0] != 0, now = syn.vuv[1] != 0;
  // A change of class applies one of two windows from the table. Unvoiced at both ends passes
  // unchanged, and voiced at both ends feeds zeros while the filters ring out.
  if (!before && now) {
    for (int i = 0; i < kFrame; ++i) v[i] = BasicOpMult(v[i], kUnvoicedWindows[180 + i]);
  } else if (before && !now) {
    for (int i = 0; i < kFrame; ++i) v[i] = BasicOpMult(v[i], kUnvoicedWindows[i]);
  } else if (before && now) {
    std::fill_n(v, kFrame, int16_t(0));
  }
  int16_t a[2][kCoefficients];
  LpcOf(syn.lsp[0], a[0]);
  LpcOf(syn.lsp[1], a[1]);
  for (int n = 0; n < kFrame; ++n) out[n] = Saturate16(AllPole(v[n], a[n / 80], syn.unvoicedMemory));
  PostFilterFrame(out, a, 2, kWeightsOther, false, state.frameMode, 20, syn.unvoicedPost);
  Mp4HvxcDecBiquad(out, kFrame, syn.unvoicedHighPass, kUnvoicedHighPass);
}

}  // namespace

// Writes out[1] to out[10] from half-scale LSPs. Interpolates the cosine in steps of 128: v = 1000
// gives entry 7 and fraction 104, and the top value 32767 reads entry 256 as its upper neighbour.
void Mp4HvxcDecLspToLpc(const int16_t* lsp, int16_t* out) {
  int32_t q[kOrder];
  for (int k = 0; k < kOrder; ++k) {
    const int32_t v = std::abs(int32_t(Saturate16(2 * lsp[k])));
    const int i = v >> 7, f = v - 128 * i;
    q[k] = -(kCosine[i] - (((kCosine[i] - kCosine[i + 1]) * f) >> 7));
  }
  int32_t poly[2][kOrder + 1] = {};
  for (int part = 0; part < 2; ++part) {
    int32_t* p = poly[part];
    p[0] = kQ25;
    for (int m = 0; m < 5; ++m) {
      const int32_t c = q[2 * m + part];
      // Multiplies in place by 1 + 2c z^-1 + z^-2. Going down keeps p[i - 1] and p[i - 2] at their
      // old values until they have been used.
      for (int i = 2 * m + 2; i >= 1; --i) {
        const int64_t step = Saturate32(4 * int64_t(MulHigh(p[i - 1], c)));
        p[i] = Saturate32(int64_t(p[i]) + step + (i >= 2 ? p[i - 2] : 0));
      }
    }
  }
  // The sum polynomial is symmetric and the difference polynomial antisymmetric, so five steps
  // yield ten coefficients. The shift by 15 is 14 bits from Q25 to Q11 and one for the half.
  for (int k = 1; k <= 5; ++k) {
    const int32_t f = Saturate32(int64_t(poly[0][k]) + poly[0][k - 1]);
    const int32_t g = Saturate32(int64_t(poly[1][k]) - poly[1][k - 1]);
    out[k] = Saturate16(-(int64_t(f) + g) >> 15);
    out[11 - k] = Saturate16((int64_t(g) - f) >> 15);
  }
}

void Mp4HvxcDecSynthesizeFrame(Mp4HvxcDecState& state, int vuv, const int16_t* lsp, int16_t pitch,
                               const int16_t* amplitudes, const int16_t* excitation, int16_t* out) {
  Mp4HvxcDecSynthesis& syn = state.synthesis;
  if (!syn.started) {
    for (int end = 0; end < 2; ++end) {
      std::copy_n(lsp, kOrder, syn.lsp[end]);
      syn.vuv[end] = int16_t(vuv);
      syn.pitch[end] = pitch;
    }
    std::fill_n(out, kFrame, int16_t(0));
    syn.started = true;
  } else {
    // The old end becomes the new start before it is overwritten, and the histories must be
    // complete before either path runs.
    std::copy_n(syn.lsp[1], kOrder, syn.lsp[0]);
    std::copy_n(lsp, kOrder, syn.lsp[1]);
    Push(syn.vuv, int16_t(vuv));
    Push(syn.pitch, pitch);
    int16_t unvoiced[kFrame];
    Mp4HvxcDecVoicedPath(state, amplitudes, out);
    Mp4HvxcDecUnvoicedPath(state, excitation, unvoiced);
    for (int i = 0; i < kFrame; ++i) out[i] = Saturate16(out[i] + unvoiced[i]);
    OutputFilters(out, syn);
  }
  // The first frame of mode 3 is faded out by the ramp read backwards, entries 160 to 1, and
  // following ones are zeroed; the next frame of another mode is faded in. The paths run even
  // while muted, so their memories stay up to date.
  if (state.frameMode == 3) {
    if (syn.mute)
      std::fill_n(out, kFrame, int16_t(0));
    else
      for (int i = 0; i < kFrame; ++i) out[i] = BasicOpMult(out[i], kRamp160[kFrame - i]);
    syn.mute = true;
  } else if (syn.mute) {
    for (int i = 0; i < kFrame; ++i) out[i] = BasicOpMult(out[i], kRamp160[i]);
    syn.mute = false;
  }
}

}  // namespace zkaudec::hvxc
