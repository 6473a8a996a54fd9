// The pitch post-filter of good speech frames, and the formant post-filter and gain scaling of every subframe.
#include "decoders/speech/g723/basic_ops.h"
#include "decoders/speech/g723/core.h"

namespace zkaudec::g723 {
namespace {

// Sharpens decoded speech in two stages that work on subframes. The pitch stage picks a shift, a
// gain and a scaling for one subframe from the unfiltered buffer, then mixes the subframe with its
// shifted copy. The formant stage filters a subframe in place and returns the energy it had
// before, which the gain scaling needs to bring the filtered words back to that level. Filter
// memories, smoothed correlation and smoothed gain persist in the state, so subframes must be
// processed in order.
constexpr int16_t kFirWeights[kOrder] = {21299, 13844, 8999, 5849, 3802, 2471, 1606, 1044, 679, 441};
constexpr int16_t kIirWeights[kOrder] = {24576, 18432, 13824, 10368, 7776, 5832, 4374, 3281, 2460, 1845};

int32_t G723DecCorrelate(const int16_t* x, const int16_t* y) {
  int32_t sum = 0;
  for (int i = 0; i < kSubframe; ++i) sum = BasicOpLMac(sum, x[i], y[i]);
  return sum;
}

// The lag from `first` to `last` (as distances) with the largest positive correlation; 0 for none.
int G723DecSearch(const int16_t* x, int first, int last, int direction, int limit) {
  int32_t best = 0;
  int found = 0;
  for (int k = first; k <= last; ++k) {
    // A forward lag past the limit would read beyond the frame; in the last subframe the limit is
    // 0, so nothing is found.
    if (direction > 0 && k > limit) break;
    const int32_t correlation = G723DecCorrelate(x, x + direction * k);
    if (correlation > best) best = correlation, found = k;
  }
  return found;
}

}  // namespace

G723DecPitchPostFilter G723DecPitchPostFilterParams(int16_t rate, const int16_t* buffer, int16_t lag, int subframe) {
  G723DecPitchPostFilter filter = {0, 0, 0x7FFF};
  if (lag > 142) lag = 142;
  const int16_t* x = buffer + kMaxLag + kSubframe * subframe;
  const int backward = G723DecSearch(x, lag - 3, lag + 3, -1, 0);
  const int forward = G723DecSearch(x, lag - 3, lag + 3, 1, kFrame - kSubframe * subframe - kSubframe);
  if (backward == 0 && forward == 0) return filter;

  int32_t values[5] = {G723DecCorrelate(x, x), 0, 0, 0, 0};
  if (backward != 0)
    values[1] = G723DecCorrelate(x, x - backward), values[2] = G723DecCorrelate(x - backward, x - backward);
  if (forward != 0)
    values[3] = G723DecCorrelate(x, x + forward), values[4] = G723DecCorrelate(x + forward, x + forward);
  int32_t largest = 0;
  // The OR has the same top bit as the largest magnitude, so one shift normalises all five values
  // and keeps their ratios.
  for (int32_t v : values) largest |= BasicOpLAbs(v);
  const int n = BasicOpNormL(largest);
  int16_t scaled[5];
  for (int i = 0; i < 5; ++i) scaled[i] = BasicOpExtractHigh(BasicOpLShl(values[i], n));
  const int16_t target = scaled[0];
  int16_t c = scaled[1], e = scaled[2];
  filter.index = int16_t(-backward);
  // Compares C^2 / E of both directions by cross-multiplying, which avoids divisions; a tie goes
  // to the forward lag.
  if (backward == 0 || (forward != 0 && BasicOpLMult(BasicOpMultR(scaled[1], scaled[1]), scaled[4]) <=
                                            BasicOpLMult(BasicOpMultR(scaled[3], scaled[3]), scaled[2]))) {
    c = scaled[3];
    e = scaled[4];
    filter.index = int16_t(forward);
  }
  // Off unless C^2 exceeds a quarter of T E; gain and scaling still hold their pass-through values
  // here.
  if (BasicOpLMult(c, c) <= BasicOpLShr(BasicOpLMult(target, e), 2)) {
    filter.index = 0;
    return filter;
  }
  const int16_t weight = rate == kRate63 ? 6144 : 8192;
  int16_t gain = c >= e ? weight : BasicOpMult(BasicOpDivS(c, e), weight);
  const int32_t t15 = int32_t(target) << 15;
  // Half of the filtered energy T + 2gC + g^2 E; dividing T / 2 by it gives the squared scaling in
  // Q15.
  const int16_t x2 =
      BasicOpRound(BasicOpLAddSat(BasicOpLMac(t15, c, gain), BasicOpLShr(BasicOpLMult(e, BasicOpMult(gain, gain)), 1)));
  const int16_t q = int64_t(t15) >= (int64_t(x2) << 16) ? int16_t(0x7FFF) : BasicOpDivL(t15, x2);
  filter.scaling = BasicOpSqrt(int32_t(q) << 16);
  filter.gain = BasicOpMult(gain, filter.scaling);
  return filter;
}

void G723DecPitchPostFilterApply(int16_t* out, const int16_t* buffer, const G723DecPitchPostFilter& filter,
                                 int subframe) {
  const int16_t* x = buffer + kMaxLag + kSubframe * subframe;
  int16_t* y = out + kSubframe * subframe;
  for (int i = 0; i < kSubframe; ++i)
    y[i] = BasicOpRound(BasicOpLMac(BasicOpLMult(x[i], filter.scaling), x[i + filter.index], filter.gain));
}

int32_t G723DecFormantPostFilter(G723DecState& state, int16_t* words, const int16_t* a) {
  int16_t fir[kOrder], iir[kOrder];
  for (int j = 0; j < kOrder; ++j) {
    fir[j] = BasicOpMultR(a[j], kFirWeights[j]);
    iir[j] = BasicOpMultR(a[j], kIirWeights[j]);
  }
  int16_t copy[kSubframe];
  BasicOpCopy(words, copy, kSubframe);
  int16_t largest = 0;
  for (int16_t w : copy) largest = BasicOpAbs(w) > largest ? BasicOpAbs(w) : largest;
  // Three bits of headroom keep words within 4096, so 60 doubled squares reach at most 2013265920
  // and fit 32 bits. A peak of 20000 gives n = -3.
  const int n = BasicOpNormS(largest) - 3;
  for (int16_t& w : copy) w = BasicOpShl(w, n);
  int32_t r0 = 0, r1 = 0;
  for (int i = 0; i < kSubframe; ++i) r0 = BasicOpLMac(r0, copy[i], copy[i]);
  for (int i = 1; i < kSubframe; ++i) r1 = BasicOpLMac(r1, copy[i], copy[i - 1]);
  // Undoes the normalisation (2n) and drops 4 more bits, matching the squares of words shifted
  // right by 2 in the gain scaling.
  const int32_t energy = BasicOpLShr(r0, 2 * n + 4);

  const int16_t k = BasicOpExtractHigh(r0);
  int16_t correlation = 0;
  if (k != 0) {
    correlation = BasicOpDivL(BasicOpLShr(BasicOpLAbs(r1), 1), k);
    if (r1 < 0) correlation = BasicOpNegate(correlation);
  }
  state.partialCorrelation =
      BasicOpRound(BasicOpLAddSat(BasicOpLMult(state.partialCorrelation, 24576), BasicOpLMult(correlation, 8192)));
  const int16_t tilt = int16_t(BasicOpShr(BasicOpNegate(state.partialCorrelation), 1) & 0xFFFC);

  // Both memories laid out oldest first in front of the subframe, so that nothing moves per sample: word j
  // of a memory (newest first) is the word j + 1 places back.
  int16_t inputs[kOrder + kSubframe], outputs[kOrder + kSubframe];
  for (int j = 0; j < kOrder; ++j) {
    inputs[kOrder - 1 - j] = state.firMemory[j];
    outputs[kOrder - 1 - j] = state.iirMemory[j];
  }
  for (int i = 0; i < kSubframe; ++i) {
    const int p = kOrder + i;
    const int16_t x = words[i];
    // Coefficients are Q13 and each multiply doubles, so 1.0 corresponds to a shift of 14; the
    // later shift by 2 brings the sum to the high word.
    int32_t acc = int32_t(x) << 14;
    for (int j = 0; j < kOrder; ++j) acc = BasicOpLMsu(acc, fir[j], inputs[p - 1 - j]);
    for (int j = 0; j < kOrder; ++j) acc = BasicOpLMac(acc, iir[j], outputs[p - 1 - j]);
    inputs[p] = x;
    acc = BasicOpLShl(acc, 2);
    outputs[p] = BasicOpRound(acc);
    // The tilt uses the previous output before tilting, so it never feeds back into the recursive
    // memory.
    words[i] = BasicOpRound(BasicOpLMac(acc, outputs[p - 1], tilt));
  }
  for (int j = 0; j < kOrder; ++j) {
    state.firMemory[j] = inputs[kOrder + kSubframe - 1 - j];
    state.iirMemory[j] = outputs[kOrder + kSubframe - 1 - j];
  }
  return energy;
}

void G723DecGainScale(G723DecState& state, int16_t* words, int32_t inputEnergy) {
  int32_t output = 0;
  for (int i = 0; i < kSubframe; ++i) {
    const int16_t w = BasicOpShr(words[i], 2);
    output = BasicOpLMac(output, w, w);
  }
  // Unity gain in Q12, kept when either energy is zero.
  int16_t target = 4096;
  if (inputEnergy != 0 && output != 0) {
    const int m = BasicOpNormL(inputEnergy), k = BasicOpNormL(output);
    // Halving the numerator keeps the quotient at or below one.
    const int16_t q = BasicOpDivL(BasicOpLShl(inputEnergy, m) >> 1, BasicOpExtractHigh(BasicOpLShl(output, k)));
    // Equal energies give q = 16384 and s = 5, and the root of 2^25 is 4096.
    int s = m - k + 5;
    if (s < 0) s = 0;
    target = BasicOpSqrt(BasicOpLShr(int32_t(q) << 16, s));
  }
  for (int i = 0; i < kSubframe; ++i) {
    state.scaleGain = BasicOpRound(BasicOpLAddSat(BasicOpLMult(state.scaleGain, 30720), BasicOpLMult(target, 2048)));
    const int16_t factor = BasicOpAdd(state.scaleGain, BasicOpShr(state.scaleGain, 4));
    // The shift makes the output factor / 2048: at a settled gain of 4096 the factor is 4352, so
    // 1000 becomes 2125.
    words[i] = BasicOpRound(BasicOpLShl(BasicOpLMult(words[i], factor), 4));
  }
}

}  // namespace zkaudec::g723
