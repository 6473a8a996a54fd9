// The unvoiced excitation: sparse shape books with gains, or Gaussian noise at 2.0 kbit/s variable rate; and the
// decoder's random generator.
#include "decoders/mp4speech/hvxc/basic_ops.h"
#include "decoders/mp4speech/hvxc/core.h"

#include <algorithm>

namespace zkaudec::hvxc {
namespace {

// Produces excitation for the unvoiced frames among the two that Mp4HvxcDecExcitation handles per
// call, and zeros for the others. Fixed rate sums a half-frame stage and an optional quarter-frame
// stage from the books; variable rate uses the half-frame stage or normalised Gaussian noise. The
// noise draws from the shared random state, so the number and order of draws decide all later
// output that uses it.
constexpr int kHalf = 80;
constexpr int kQuarter = 40;
constexpr int16_t kGain1[16] = {65,   164,  325,  764,  1505, 2069, 2428,  3257,
                                4132, 4687, 5729, 6294, 7137, 8037, 11402, 18768};
constexpr int16_t kGain2[8] = {29, 351, 1523, 820, 16956, 2571, 7670, 4303};
constexpr int kDeadZone = 5;

// Entries 0 and 1 select the shapes and entries 2 and 3 their gains. It overwrites x, so it has to
// run before anything is added on top.
void Halves(const Mp4HvxcDecBooks& books, const int16_t* indices, int16_t* x) {
  for (int h = 0; h < 2; ++h) {
    const int32_t gain = kGain1[indices[2 + h] & 15];
    const int16_t* shape = books.vxShape1[indices[h] & 63];
    for (int j = 0; j < kHalf; ++j) x[kHalf * h + j] = int16_t((gain * shape[j]) >> 17);
  }
}

void Mp4HvxcDecFixedFrameExcitation(const Mp4HvxcDecState& s, int vuv, const int16_t* indices, int16_t* x) {
  std::fill_n(x, kFrame, int16_t(0));
  if (vuv != 0) return;
  Halves(*s.books, indices, x);
  // Mode 2 refines only the first three quarters; samples 120 to 159 keep the half-frame stage
  // alone.
  const int quarters = s.frameMode == 1 ? 4 : s.frameMode == 2 ? 3 : 0;
  for (int q = 0; q < quarters; ++q) {
    const int16_t* shape = s.books->vxShape2[indices[4 + q] & 31];
    const int32_t gain = kGain2[indices[8 + q] & 7];
    int16_t* at = x + kQuarter * q;
    // Adds in Q16 so that the fraction of the product takes part before the shift; the sum
    // saturates instead of wrapping.
    for (int j = 0; j < kQuarter; ++j) at[j] = Saturate16(BasicOpLAddSat(shape[j] * gain, at[j] * 65536) >> 16);
  }
}

void Mp4HvxcDecVariableFrameExcitation(Mp4HvxcDecState& s, int vuv, const int16_t* indices, int16_t* x) {
  std::fill_n(x, kFrame, int16_t(0));
  if (vuv != 0) return;
  if (s.rateMode == 1 || s.rateMode == 2 || s.scalable) {
    Halves(*s.books, indices, x);
    return;
  }
  for (int h = 0; h < 2; ++h) {
    int16_t v[kHalf];
    Mp4HvxcDecGaussNoise(s.random, v, kHalf);
    // Moves samples towards zero by 5 and zeroes the small ones: 7 becomes 2, -3 becomes 0. This
    // changes the energy, so normalisation must follow it.
    for (int16_t& d : v) d = std::abs(d) < kDeadZone ? int16_t(0) : int16_t(d > 0 ? d - kDeadZone : d + kDeadZone);
    Mp4HvxcDecNormalizeNoise(v, kHalf);
    const int32_t gain = kGain1[indices[2 + h] & 15];
    for (int j = 0; j < kHalf; ++j) x[kHalf * h + j] = int16_t((v[j] * gain) >> 17);
  }
}

}  // namespace

uint32_t Mp4HvxcDecRandom(Mp4HvxcDecRandomState& r) {
  // A period of 0 turns the restart off. Otherwise the call that brings count up to period first
  // goes back to reseed, then steps as usual.
  if (r.period != 0 && ++r.count == r.period) r.count = 0, r.seed = r.reseed;
  r.seed = r.seed * 1103515245u + 12345u;
  return r.seed & 0x7FFFFFFF;
}

void Mp4HvxcDecSeedRandom(Mp4HvxcDecRandomState& r, uint32_t a, uint32_t period) {
  r.seed = r.reseed = a + 1;
  r.period = period;
  r.count = 0;
}

void Mp4HvxcDecGaussNoise(Mp4HvxcDecRandomState& random, int16_t* out, int n) {
  for (int i = 0; i < n; ++i) {
    int32_t x = 0, y = 0, s = 0;
    // Both values are odd, from -32767 to 32767, so s is at least 2 and the logarithm never sees
    // 0; the largest s still fits 32 bits. Rejected pairs make the number of draws per sample
    // vary.
    do {
      x = int16_t(int32_t(Mp4HvxcDecRandom(random) >> 16) * 2 - 32767);
      y = int16_t(int32_t(Mp4HvxcDecRandom(random) >> 16) * 2 - 32767);
      s = x * x + y * y;
    } while (s > (1 << 30));
    // The polar method: x sqrt(-ln s / s), with s / 2^30 below 1.
    const int ns = BasicOpNormL(s);
    const int32_t sn = int32_t(uint32_t(s) << ns) >> 16;
    const int32_t t = -Mp4HvxcDecLog(sn, ns - 1);
    const int s2 = BasicOpNormL(t) - 16;
    int32_t tn = ShiftRight(t, -s2);
    int k2 = s2 - 7;
    // Keeps the quotient within 1 for the division; k2 carries the lost factor of two.
    if (tn > sn) tn >>= 1, k2 -= 1;
    const int16_t q = BasicOpDivL(tn * 65536, sn);
    const Mp4HvxcDecRoot root = Mp4HvxcDecSqrt(q * 65536, k2 - (ns - 1) - 1);
    const int k = root.exponent + 11;
    const int16_t f = k >= 0 ? int16_t(root.mantissa >> (k > 15 ? 15 : k)) : BasicOpShl(root.mantissa, -k);
    out[i] = BasicOpMult(x, f);
  }
}

// Scales v to unit energy in Q15, that is v / sqrt(sum of squares): two equal non-zero samples
// among zeros each become about 23170. The gain applied afterwards then sets the level alone.
void Mp4HvxcDecNormalizeNoise(int16_t* v, int n) {
  int32_t energy = 0;
  for (int i = 0; i < n; ++i) energy = BasicOpLAddSat(energy, v[i] * v[i]);
  const int shift = BasicOpNormL(energy) - 16;
  const Mp4HvxcDecRoot root = Mp4HvxcDecSqrt(ShiftRight(energy, -shift) * 65536, shift - 7);
  // All-zero input, possible after the dead zone, would otherwise divide by zero.
  if (root.mantissa == 0) {
    std::fill_n(v, n, int16_t(0));
    return;
  }
  for (int i = 0; i < n; ++i) {
    const int a = BasicOpNormL(v[i]) - 16;
    int32_t vn = Wrap16(ShiftRight(v[i], -a));
    int c = a - 11;
    // On the magnitude: a large negative sample must stay inside the division's domain.
    if (std::abs(vn) > root.mantissa) vn >>= 1, c -= 1;
    const int16_t q = BasicOpDivL(vn * 65536, root.mantissa);
    const int d = c - root.exponent;
    v[i] = d >= 0 ? int16_t(q >> (d > 15 ? 15 : d)) : BasicOpShl(q, -d);
  }
}

void Mp4HvxcDecExcitation(Mp4HvxcDecState& s, uint32_t e, int16_t* lspPair, int16_t* excitation) {
  const Mp4HvxcDecParams& p = s.params;
  // Picks two neighbouring ring slots, older first: e = 5 takes slots 3 and 0. The masks stay
  // right when e wraps, because 2^32 is a multiple of the ring size.
  std::copy_n(p.lspRing[(e + 2) & 3], kOrder, lspPair);
  std::copy_n(p.lspRing[(e - 1) & 3], kOrder, lspPair + kOrder);
  // The older half has to be generated even though the frame driver takes its excitation from the
  // newer one: its noise draws advance s.random, so skipping it would change later frames.
  for (int half = 0; half < 2; ++half) {
    const int16_t* indices = p.excitationIndices[(e + uint32_t(half)) & 1];
    int16_t* x = excitation + kFrame * half;
    if (s.varMode == 1)
      Mp4HvxcDecVariableFrameExcitation(s, p.vuv[half], indices, x);
    else
      Mp4HvxcDecFixedFrameExcitation(s, p.vuv[half], indices, x);
  }
  // Concealment gain in Q14: 16384 leaves the samples as they are, 8192 halves them. Variable-rate
  // excitation is not scaled here.
  if (s.varMode == 0)
    for (int i = 0; i < 2 * kFrame; ++i) excitation[i] = Wrap16((excitation[i] * s.conceal.gain) >> 14);
}

}  // namespace zkaudec::hvxc
