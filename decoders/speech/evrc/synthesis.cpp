// EVRC signal processing: LSPs to prediction coefficients, the relaxed adaptive codebook with band-limited
// interpolation, the fixed codebooks, the eighth-rate noise, and the tenth-order filters.
#include "decoders/speech/evrc/basic_ops.h"
#include "decoders/speech/evrc/core.h"
#include "decoders/speech/evrc/tables/constants.h"
#include "decoders/speech/evrc/tables/interpolation.h"
#include "platform/dsp.h"

#include <cstring>

namespace zkaudec::evrc {

// Turns decoded indices into speech a subframe at a time. LSPs are copied out of split code books,
// blended with the previous frame's and converted to Q12 coefficients; the excitation comes from
// its own past at a gliding delay, from signed pulses or from gained noise, and the synthesis
// filter shapes it with those coefficients. The excitation buffer keeps kHistory past samples
// ahead of the current subframe, so it has to be shifted after a subframe is written and before
// the next one. The eighth-rate frame at the end runs that sequence itself, with the noise as its
// source.
EvrcLspBookSet EvrcLspBooks(const EvrcCodeTables& tables, int rate) {
  switch (rate) {
    case kFullRate:
      return {4, {2, 2, 3, 3}, {64, 64, 512, 128}, {6, 6, 9, 7}, tables.fullRateLsp};
    case kHalfRate:
      return {3, {3, 3, 4, 0}, {128, 128, 256, 0}, {7, 7, 8, 0}, tables.halfRateLsp};
    default:
      return {2, {5, 5, 0, 0}, {16, 16, 0, 0}, {4, 4, 0, 0}, tables.eighthRateLsp};
  }
}

// The books lie one after another in words, so the pointer moves on by size times length. At full
// rate, index 200 of the third book starts at word 64 x 2 + 64 x 2 + 200 x 3 = 856. The lengths of
// a set add up to the ten LSPs.
void EvrcDecodeLsp(const EvrcLspBookSet& books, const int16_t* indices, int16_t* lsp) {
  const int16_t* book = books.words;
  for (int i = 0; i < books.count; ++i) {
    // An index has exactly its book's bits, so it never leaves the book.
    std::memcpy(lsp, book + indices[i] * books.lengths[i], sizeof(int16_t) * books.lengths[i]);
    lsp += books.lengths[i];
    book += books.sizes[i] * books.lengths[i];
  }
}

// Two equal neighbours count as a failure too.
bool EvrcLspRising(const int16_t* lsp) {
  for (int k = 1; k < kOrder; ++k)
    if (lsp[k] <= lsp[k - 1]) return false;
  return true;
}

void EvrcInterpolateLsp(int16_t* out, const int16_t* previous, const int16_t* current, int subframe) {
  const int16_t w = kLspWeights[subframe];
  for (int k = 0; k < kOrder; ++k) {
    // The doubled product is in Q16, the same scale as previous x 65536. From 1573 to 1000 in
    // subframe 0: 1573 - 573 x 5462 / 32768 = 1477.49, rounded to 1477.
    const int32_t step = BasicOpLMult(w, Wrap16(int32_t(current[k]) - previous[k]));
    out[k] = BasicOpRound(Wrap32(int64_t(previous[k]) * 65536 + step));
  }
}

// The second-order expansion cos[b] - sin[b] d - cos[b] d^2 / 2 about the table entry b, with
// d = pi (x - 128 b) / 16384: 2 x 3217 is pi in Q11, 2 x 10106 is pi^2 / 2 in Q12.
int32_t EvrcCos(int16_t x) {
  constexpr int32_t kPiHalfQ11 = 3217, kPiSquaredQuarterQ12 = 10106;
  const int32_t magnitude = x < 0 ? -int32_t(x) : x;
  // LSPs lie within 0..16384 (0 to pi); anything beyond stays on the table's last entry.
  int32_t b = (magnitude > 32767 ? 32767 : magnitude) >> 7;
  if (b > 128) b = 128;
  // For x = 1573, b is 12 and q is 1536 - 1573 = -37. As q has the opposite sign to d, the sine
  // term is added in the result below, not subtracted.
  const int32_t q = Saturate32(int64_t(b) * (1 << 23) - int64_t(x) * 65536) >> 16;  // minus the remainder
  const int32_t a = EvrcMulQ15(Saturate32(2 * kPiHalfQ11 * int64_t(q)), kSine[b]);
  const int32_t k = Saturate32(2 * (kPiSquaredQuarterQ12 * int64_t(q) + 0x4000)) >> 16;
  const int32_t c = EvrcMulQ15(Saturate32(2 * int64_t(k) * q), kCosine[b]);
  return Wrap32(int64_t(kCosine[b]) * 65536 + int64_t(Wrap32(int64_t(a) - c)) * 64);
}

void EvrcLspToLpc(int16_t* lpc, const int16_t* input) {
  int16_t lsp[kOrder];
  // The guard below rewrites values, so it works on a copy.
  std::memcpy(lsp, input, sizeof lsp);
  // A vector that leaves 0..pi is spread again from its first value (by a small step: real code books do not
  // reach this).
  constexpr int16_t kGuardFirst = 721, kGuardLast = 16351, kGuardStep = 721;
  if (lsp[0] < 1 || lsp[kOrder - 1] > 16383) {
    if (lsp[0] < 1) lsp[0] = kGuardFirst;
    if (lsp[kOrder - 1] > 16383) lsp[kOrder - 1] = kGuardLast;
    // The step is 721 / 32768 of the span, about 1/45, so the rewritten vector still rises but
    // covers just a part of the band. With a first value of 0 and a last of 16000, the first
    // becomes 721 and the step 336. The last value is overwritten as well.
    const int32_t step = Saturate32(0x8000 + 2 * kGuardStep * int64_t(lsp[kOrder - 1] - lsp[0]));
    for (int k = 0; k < kOrder - 1; ++k) lsp[k + 1] = int16_t(Saturate32(int64_t(lsp[k]) * 65536 + step) >> 16);
  }
  int32_t cp[5], cq[5];
  for (int i = 0; i < 5; ++i) {
    // The even-numbered LSPs are the roots of one polynomial and the odd-numbered ones those of
    // the other; their cosines are rounded to Q15.
    cp[i] = int16_t(Saturate32(int64_t(EvrcCos(lsp[2 * i])) + 0x8000) >> 16);
    cq[i] = int16_t(Saturate32(int64_t(EvrcCos(lsp[2 * i + 1])) + 0x8000) >> 16);
  }
  // The impulse response of the two products of second-order sections, (1 + 1/z) and (1 - 1/z) ahead of them.
  int32_t w1p[5] = {}, w2p[5] = {}, w1q[5] = {}, w2q[5] = {};
  int32_t previous = 0;
  for (int m = 0; m <= kOrder; ++m) {
    const int32_t v = m == 0 ? 0x20000000 : 0;
    // An impulse of 2^29 shifted down by 4 makes 1.0 equal to 2^25, which leaves room for values
    // up to 64 in 32 bits.
    int32_t xp = Wrap32(int64_t(v) + previous) >> 4, xq = Wrap32(int64_t(v) - previous) >> 4;
    previous = v;
    for (int i = 0; i < 5; ++i) {
      // One section computes x[n] - 2 c x[n-1] + x[n-2], with w1 and w2 holding its last two
      // inputs.
      const int32_t yp = dsp::QAdd(dsp::QSub(xp, EvrcMulQ15(dsp::QAdd(w1p[i], w1p[i]), cp[i])), w2p[i]);
      // The same section, but halved first and doubled at the end, which drops the lowest bit of
      // xq. The two forms round differently, so merging them would change output bits.
      const int32_t yq = dsp::QDAdd(w2q[i], dsp::QSub(xq >> 1, EvrcMulQ15(w1q[i], cq[i])));
      // The older input must be moved before the newer one is replaced, and both before xp and xq
      // become the next section's input.
      w2p[i] = w1p[i], w1p[i] = xp, w2q[i] = w1q[i], w1q[i] = xq;
      xp = yp, xq = yq;
    }
    // The first output is the leading 1 of the polynomial, which lpc leaves out.
    if (m == 0) continue;
    const int32_t sum = dsp::QAdd(xq, xp);
    // The mean of the two polynomials: for 1.0 in both, sum is 2^26, and four times that over 2^16
    // gives 4096, 1.0 in Q12.
    lpc[m - 1] = int16_t(dsp::QDAdd(0x8000, dsp::QAdd(sum, sum)) >> 16);
  }
}

void EvrcSubframeLpc(int16_t* lpc, const int16_t* previous, const int16_t* lsp, int subframe) {
  int16_t interpolated[kOrder];
  EvrcInterpolateLsp(interpolated, previous, lsp, subframe);
  EvrcLspToLpc(lpc, interpolated);
}

// Multiplies coefficient k + 1 by g^(k + 1), and may run in place. The factor must match a table
// entry exactly: any other value leaves the coefficients as they are, so a new factor needs its
// own row in kBandwidthPowers.
void EvrcWeightLpc(int16_t* out, const int16_t* in, int16_t factor) {
  for (const BandwidthPowers& table : kBandwidthPowers) {
    if (table.factor != factor) continue;
    for (int k = 0; k < kOrder; ++k) out[k] = BasicOpMultR(in[k], table.powers[k]);
    return;
  }
  if (out != in) std::memcpy(out, in, sizeof(int16_t) * kOrder);  // 32767: no expansion
}

// Gives the delay in Q16 at three points. Going from 40 to 60, the second point of subframe 0 is
// 40 + 20 x 10856 / 32768, about 46.63. In subframe 2 the last two points are equal, so the
// samples run on past the frame keep a constant delay.
void EvrcDelayContour(int32_t* contour, int16_t previousDelay, int16_t delay, int subframe) {
  for (int j = 0; j < 3; ++j)
    contour[j] = previousDelay * 65536 + 2 * kContourPositions[subframe][j] * (delay - previousDelay);
}

// Takes the delay in Q24 and reads 17 samples centred on the nearest whole delay, so signal needs
// whole + 8 valid samples behind it. With a whole delay of 8 or less, the taps also reach signal
// itself or later samples.
int16_t EvrcBlInterpolate(const int16_t* signal, int32_t delay) {
  int32_t whole = (delay >> 24) + ((delay >> 23) & 1);                // the nearest sample
  const int32_t offset = Wrap32(int64_t(whole) * (1 << 24) - delay);  // within half a sample
  // The offset in eighths of a sample, rounded, with phase 4 for a whole delay. A delay of 60.475
  // has offset -0.475 and gives phase 0, which stands for 60.5.
  int phase = ((Wrap32(int64_t(offset) * 2) >> 16) + 288) >> 6;
  // An offset of plus one half is the same point as minus one half from the sample before, and the
  // table has that as phase 0.
  if (phase == 8) phase = 0, whole -= 1;
  const int16_t* taps = kInterpolation[phase];
  const int16_t* x = signal - (whole + 8);
  uint32_t sum = 0;  // wraps
#pragma GCC unroll 17
  for (int j = 0; j < 17; ++j) sum += uint32_t(*taps++ * *x++);
  return int16_t(dsp::QDAdd(0x8000, int32_t(sum)) >> 16);
}

void EvrcAdaptiveCodebook(int16_t* excitation, int16_t gain, const int32_t* contour, int length) {
  int16_t* current = excitation + kHistory;
  // 2^36 / length: the step of the delay per sample in Q24.
  const int32_t inverse = length == 53 ? 1296593899 : 1272582903;
  for (int part = 0; part < 2; ++part) {
    int32_t delay = Wrap32(int64_t(contour[part]) * 256);
    // The change in Q16 times 8, times 2^36 / length, over 2^31, is the change per sample in Q24.
    // A rise of 6.625 samples over 53 gives 0.125 a sample.
    const int32_t step = BasicOpMpy32(inverse, Wrap32((int64_t(contour[part + 1]) - contour[part]) * 8));
    const int begin = part == 0 ? 0 : length, end = part == 0 ? length : length + kAdaptiveExtra;
    for (int n = begin; n < end; ++n) {
      // Samples must be made in order: when the delay is shorter than the subframe, the
      // interpolation reads samples written earlier in this loop.
      current[n] = EvrcBlInterpolate(current + n, delay);
      delay = Wrap32(int64_t(delay) + step);
    }
  }
  // The gain waits until the prediction is complete; applied earlier, it would scale the repeats
  // inside the subframe twice. The extra samples past length stay unscaled.
  for (int n = 0; n < length; ++n) current[n] = Saturate16((int32_t(current[n]) * gain + 0x2000) >> 14);
}

// Expects v cleared. Words 0 to 2 each put two pulses on one track of every fifth position, and
// word 3 puts one on each of the two remaining tracks, so pulses of different words never meet. An
// index above 120 places nothing, and positions past length are dropped.
void EvrcFullRateFcb(const int16_t* words, int16_t* v, int length) {
  const int shift = (words[3] >> 9) & 3;
  for (int k = 0; k < 3; ++k) {
    const int16_t index = words[k] & 0x7F;
    if (index > 120) continue;
    const int track = (k + shift) % 5;
    const int16_t q = BasicOpMult(index, 2979);  // index / 11
    const int p1 = 5 * q + track, p2 = 5 * (index - 11 * q) + track;
    const int16_t sign = (words[k] & 0x80) != 0 ? -1 : 1;
    if (p1 < length) v[p1] = sign;
    // The order of the two positions carries the second sign. Index 14 (q = 1, r = 3) on track 0
    // gives equal signs at 5 and 15; index 34 (q = 3, r = 1) gives opposite signs at 15 and 5.
    // When both fall on one place, they add up to 2 or -2.
    if (p2 < length) v[p2] = p2 < p1 ? int16_t(-sign) : int16_t(v[p2] + sign);
  }
  const int16_t index = words[3] & 0x7F;
  if (index > 120) return;
  const int16_t q = BasicOpMult(index, 2979);
  const int p1 = 5 * q + (3 + shift) % 5, p2 = 5 * (index - 11 * q) + (4 + shift) % 5;
  if (p1 < length) v[p1] = (words[3] & 0x100) != 0 ? -1 : 1;
  if (p2 < length) v[p2] = (words[3] & 0x80) != 0 ? -1 : 1;
}

void EvrcHalfRateFcb(int16_t word, int16_t* v, int length) {
  const int16_t sign = (word & 0x200) != 0 ? -1 : 1;
  // The three tracks differ modulo 7, so the pulses cannot collide. The first can reach 53, which
  // exists in a subframe of 54 samples but not in one of 53.
  const int positions[3] = {7 * (word & 7) + 4, 7 * ((word >> 3) & 7) + 2, 7 * ((word >> 6) & 7)};
  const int16_t signs[3] = {sign, int16_t(-sign), sign};
  for (int i = 0; i < 3; ++i)
    if (positions[i] < length) v[positions[i]] = signs[i];
}

void EvrcPitchEnhance(int16_t* v, const int32_t* contour, int16_t gain, int length) {
  // Twice the adaptive gain, kept within 0.2 .. 0.9 (Q14).
  const int16_t b = BasicOpShl(gain < 3276 ? 3276 : gain > 14744 ? 14744 : gain, 1);
  int lag = BasicOpRound(BasicOpLShr(BasicOpLAddSat(contour[0], contour[1]), 1));  // the mean delay
  if (lag >= length) return;
  // Running upwards in place makes the filter recursive: with b at one half and a lag of 20, a
  // pulse of 10000 at 3 adds 5000 at 23 and 2500 at 43.
  for (int i = lag; i < length; ++i) v[i] = BasicOpRound(BasicOpLMac(BasicOpDepositHigh(v[i]), b, v[i - lag]));
}

namespace {

// sat32(8 x).
int32_t EvrcSaturate8Times(int32_t x) { return x >= (1 << 28) ? kMax32 : x < -(1 << 28) ? kMin32 : x * 8; }

}  // namespace

// Drops the oldest samples and leaves the subframe just written at kHistory - length. The ranges
// overlap, hence memmove.
void EvrcShiftExcitation(int16_t* excitation, int length) {
  std::memmove(excitation, excitation + length, sizeof(int16_t) * kHistory);
}

void EvrcSynthesisFilter(int16_t* out, const int16_t* in, const int16_t* lpc, int16_t* memory, int length) {
  int16_t y[kOrder + kMaxSubframe];
  std::memcpy(y, memory, sizeof(int16_t) * kOrder);
  for (int n = 0; n < length; ++n) {
    uint32_t sum = 0;  // wraps
#pragma GCC unroll 10
    for (int k = 1; k <= kOrder; ++k) sum += uint32_t(lpc[k - 1] * y[kOrder + n - k]);
    // The rounding add saturates, so that an overload stays at full scale.
    const int32_t u = dsp::QAdd(dsp::QDSub(in[n] * 8192, int32_t(sum)), 4096);
    y[kOrder + n] = int16_t(EvrcSaturate8Times(u) >> 16);
  }
  std::memcpy(out, y + kOrder, sizeof(int16_t) * length);
  // Keeps the last ten outputs, already saturated. For a subframe shorter than ten, this range
  // still includes the older memory.
  std::memcpy(memory, y + length, sizeof(int16_t) * kOrder);
}

void EvrcZeroFilter(int16_t* out, const int16_t* in, const int16_t* coefficients, int16_t* memory, int length) {
  int16_t x[kOrder + kMaxSubframe];
  std::memcpy(x, memory, sizeof(int16_t) * kOrder);
  std::memcpy(x + kOrder, in, sizeof(int16_t) * length);
  for (int n = 0; n < length; ++n) {
    uint32_t sum = 0;  // wraps
#pragma GCC unroll 10
    for (int k = 1; k <= kOrder; ++k) sum += uint32_t(coefficients[k - 1] * x[kOrder + n - k]);
    out[n] = Saturate16(dsp::QAdd(dsp::QDAdd(x[kOrder + n] * 8192, int32_t(sum)), 4096) >> 13);
  }
  // Unlike the synthesis filter, the memory here holds past inputs.
  std::memcpy(memory, x + length, sizeof(int16_t) * kOrder);
}

int16_t EvrcUniform(int16_t& seed) {
  // Computes 25173 x seed + 13849 modulo 2^16. The seed keeps all 16 bits while the caller gets
  // the upper 15: seed 1234 becomes 13267 and returns 6633.
  seed = Wrap16(BasicOpLMac(27698, 25173, seed) >> 1);
  return int16_t(uint16_t(seed) >> 1);
}

namespace {

// a x s x 2^half in Q12, for a and s in Q15.
int16_t EvrcScaleGaussian(int16_t a, int16_t s, int half) {
  return BasicOpRound(BasicOpLShl(BasicOpLMult(a, s), half - 3));
}

}  // namespace

// The polar branch makes two values from two draws and keeps the second in the state, so the next
// call returns it without moving the seed. The branch outside the circle takes a third draw and
// caches nothing.
int16_t EvrcGaussian(EvrcDecState& state, int16_t& seed) {
  if (state.gaussianCached) {
    state.gaussianCached = false;
    return state.cachedGaussian;
  }
  const int16_t a = BasicOpShl(BasicOpSub(EvrcUniform(seed), 16384), 1);
  const int16_t b = BasicOpShl(BasicOpSub(EvrcUniform(seed), 16384), 1);
  const int32_t r = (BasicOpLMult(a, a) >> 1) + (BasicOpLMult(b, b) >> 1);  // a^2 + b^2 in Q30
  if (r >= 0x40000000 || r == 0) {
    // Outside the unit circle: the sum of three uniform values, of the same variance.
    return BasicOpAdd(BasicOpAdd(BasicOpShr(a, 3), BasicOpShr(b, 3)),
                      BasicOpShr(BasicOpSub(EvrcUniform(seed), 16384), 2));
  }
  // The polar method's factor sqrt(-2 ln r / r): the mantissas divided, the exponents kept apart.
  const int32_t minusLog = BasicOpLNegate(EvrcLog(r * 2));  // Q26, above 0
  const int nLog = BasicOpNormL(minusLog), nR = BasicOpNormL(r);
  int16_t numerator = BasicOpExtractHigh(BasicOpLShl(minusLog, nLog));
  const int16_t denominator = BasicOpExtractHigh(BasicOpLShl(r, nR));
  // For r = 0.5, -ln r is 0.693 and the exponent starts at 1. Halving the numerator makes it 2,
  // the quotient is 0.693, its root 0.833, and doubling by half the exponent gives 1.665, the root
  // of 2 x 0.693 / 0.5.
  int exponent = (5 - nLog) - (1 - nR) + 1;  // the 2 of -2 ln r
  // Keeps the quotient at or below 1, the range of the fractional division.
  if (numerator > denominator) numerator = BasicOpShr(numerator, 1), exponent += 1;
  int32_t quotient = BasicOpDepositHigh(BasicOpDivS(numerator, denominator));
  const int nQuotient = BasicOpNormL(quotient);
  quotient = BasicOpLShl(quotient, nQuotient);
  exponent -= nQuotient;
  int16_t s = EvrcSqrt(quotient);
  if ((exponent & 1) != 0) s = BasicOpMultR(s, 23170), exponent += 1;  // sqrt(1/2)
  state.cachedGaussian = EvrcScaleGaussian(b, s, exponent / 2);
  state.gaussianCached = true;
  return EvrcScaleGaussian(a, s, exponent / 2);
}

namespace {

void EvrcEighthExcitation(EvrcDecState& state, int16_t* current, int length, int16_t gainIndex, int subframe,
                          bool bad) {
  // The gains for the whole frame are set up here and kept in the state, so subframe 0 has to come
  // first.
  if (subframe == 0) {
    // A run of eighth-rate frames continues one noise sequence; a new run starts it afresh.
    if (state.lastRate != kEighthRate) state.seed = kInitialSeed;
    if (!bad) state.eighthGainIndex = gainIndex;
    const int16_t* row = state.tables->eighthRateGains[state.eighthGainIndex];
    for (int i = 0; i < kSubframes; ++i) state.eighthGains[i] = row[i];
    if (bad) {
      int32_t mean = 0;
      // 10923 is a third in Q15: gains of 300, 600 and 900 average to 600.
      for (int i = 0; i < kSubframes; ++i) mean = BasicOpLMac(mean, row[i], 10923);
      for (int i = 0; i < kSubframes; ++i) state.eighthGains[i] = BasicOpRound(mean);
    }
  }
  const int16_t gain = state.eighthGains[subframe];
  for (int n = 0; n < length; ++n)
    current[n] = BasicOpRound(BasicOpLShr(BasicOpLMult(gain, EvrcGaussian(state, state.seed)), 5));
}

}  // namespace

// A null unpacker means an erasure: nothing is read, the caller's lsp is used as it stands, and
// the last good gain row is averaged. The state's previousLsp is not updated here, so the three
// subframes interpolate from the same start.
void EvrcEighthRateFrame(EvrcDecState& state, EvrcUnpacker* unpacker, int16_t* lsp, int16_t* out) {
  bool bad = unpacker == nullptr;
  int16_t gainIndex = state.eighthGainIndex;
  if (!bad) {
    const int16_t indices[2] = {EvrcUnpackBits(*unpacker, 4), EvrcUnpackBits(*unpacker, 4)};
    EvrcDecodeLsp(EvrcLspBooks(*state.tables, kEighthRate), indices, lsp);
    // The fifth and sixth LSPs come from different books, so their spacing is checked separately:
    // they must lie more than 261 apart.
    if (!EvrcLspRising(lsp) || BasicOpAdd(lsp[4], 261) >= lsp[5]) {
      state.bad = bad = true;
      std::memcpy(lsp, state.previousLsp, sizeof(int16_t) * kOrder);
    }
    gainIndex = EvrcUnpackBits(*unpacker, 8);
  }
  for (int subframe = 0, offset = 0; subframe < kSubframes; offset += EvrcSubframeLength(subframe++)) {
    const int length = EvrcSubframeLength(subframe);
    if (state.eighthErasureRun > 2) gainIndex = 64;
    EvrcEighthExcitation(state, state.excitation + kHistory, length, gainIndex, subframe, bad);
    EvrcShiftExcitation(state.excitation, length);
    int16_t lpc[kOrder], speech[kMaxSubframe];
    EvrcSubframeLpc(lpc, state.previousLsp, lsp, subframe);
    // The shift has already moved the new noise into the history, so the filter reads it from the
    // history's end.
    EvrcSynthesisFilter(speech, state.excitation + kHistory - length, lpc, state.synthesisMemory, length);
    if (state.postFilter != 0) {
      EvrcPostFilter(state.post, speech, lpc, out + offset, 0, kEighthRatePostFilter, length, kEighthRate);
    } else {
      std::memcpy(out + offset, speech, sizeof(int16_t) * length);  // not doubled
    }
  }
}

}  // namespace zkaudec::evrc
