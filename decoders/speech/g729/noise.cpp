// Comfort noise for SID and untransmitted frames: the envelope of the last SID frame, reached by interpolation,
// and a random excitation at a smoothed level.
#include "decoders/speech/g729/basic_ops.h"
#include "decoders/speech/g729/constants.h"
#include "decoders/speech/g729/core.h"
#include "decoders/speech/g729/tables/lsf.h"

namespace zkaudec::g729 {
namespace {

// Builds the excitation and the LPC sets of a frame that carries no speech. A SID frame refreshes
// the stored gain and envelope, while the first untransmitted frame after speech derives its gain
// from the measured speech energy. The gain is then smoothed and drives one excitation per
// subframe, mixed from a past-excitation vector, Gaussian noise and four pulses sized to reach an
// energy target. The LSF history is the one speech frames use, and the random seed runs on from
// subframe to subframe, so the order of calls and draws affects all later output.
void G729DecSidLsfDecode(G729DecState& state, const int16_t* fields) {
  const int mode = fields[0] & 1;
  const int16_t* first = kLsfStage1[kSidMap1[fields[1] & 31]];
  const int16_t* lower = kLsfStage2[kSidMap2[0][fields[2] & 15]];
  const int16_t* upper = kLsfStage2[kSidMap2[1][fields[2] & 15]];
  int16_t v[kOrder];
  for (int i = 0; i < 5; ++i) v[i] = BasicOpAdd(first[i], lower[i]);
  for (int i = 5; i < kOrder; ++i) v[i] = BasicOpAdd(first[i], upper[i]);
  for (int j = 1; j < kOrder; ++j) {
    // The high word is (v[j - 1] - v[j] + 10) >> 1, the same split as in G729DecLsfExpand, but
    // with a single pass.
    const int32_t acc = BasicOpLMac(BasicOpLMac(BasicOpLMult(v[j - 1], 16384), v[j], -16384), 10, 16384);
    const int16_t k = BasicOpExtractHigh(acc);
    if (k > 0) {
      v[j - 1] = BasicOpSub(v[j - 1], k);
      v[j] = BasicOpAdd(v[j], k);
    }
  }
  int16_t lsf[kOrder];
  G729DecLsfPredict(v, &state.noisePredictor[4 * mode], kNoiseComplement[mode], state.lsfHistory, lsf);
  G729DecLsfHistoryPush(state.lsfHistory, v);
  G729DecLsfStabilise(lsf);
  G729DecLsfToLsp(lsf, state.sidLsp);
}

// Twelve 16-bit draws sum to at most 393216 in size, and the shift by 7 brings that to 3072, so
// the result fits a word.
int16_t G729DecGaussian(int16_t* seed) {
  int32_t sum = 0;
  for (int i = 0; i < 12; ++i) sum += BasicOpRandom(seed);
  return BasicOpExtractLow(sum >> 7);
}

// The largest x with 2 x x (by BasicOpLMult) not above d, bit by bit from 0x4000 down to 0x0002.
int16_t G729DecSquareRoot(int32_t d) {
  // A negative d leaves 0. For d = 200, bit 8 is kept (128), 12 fails (288) and 10 is kept (200).
  int16_t q = 0;
  for (int16_t bit = 0x4000; bit >= 2; bit = int16_t(bit >> 1)) {
    const int16_t trial = int16_t(q + bit);
    if (BasicOpLMult(trial, trial) <= d) q = trial;
  }
  return q;
}

void G729DecNoiseExcitation(int16_t gain, int16_t* excitation, int16_t* seed) {
  int16_t r = BasicOpRandom(seed);
  int fraction = (r & 3) - 1;
  // Folds the fourth value onto 0, so fraction 0 comes up for two of the four bit patterns.
  if (fraction == 2) fraction = 0;
  const int lag = ((r >> 2) & 63) + 40;
  int position[4], sign[4];
  // The four positions have different remainders modulo 5, so no two pulses coincide; the energy
  // equation below relies on that.
  position[0] = 5 * ((r >> 8) & 7);
  sign[0] = (r >> 11) & 1;
  position[1] = 5 * ((r >> 12) & 7) + 1;
  sign[1] = (r >> 15) & 1;
  r = BasicOpRandom(seed);
  position[2] = 5 * (r & 7) + 2;
  sign[2] = (r >> 3) & 1;
  position[3] = 5 * ((r >> 5) & 7) + 3 + ((r >> 4) & 1);
  sign[3] = (r >> 8) & 1;
  const int16_t pitchGain = int16_t((BasicOpRandom(seed) & 0x1FFF) * 2);

  int16_t gaussian[kSubframe];
  int32_t energy = 0;
  for (int16_t& word : gaussian) {
    word = G729DecGaussian(seed);
    energy = BasicOpLMac(energy, word, word);
  }
  const int32_t inverse = BasicOpInvSqrt(BasicOpLShr(energy, 1));
  const int32_t level = G729DecMultSplit(inverse, BasicOpAdd(gain, BasicOpMultR(gain, 19043)));
  // `scale` keeps the leading bits of `level`, and the shift by n - 14 takes the normalisation out
  // again; a negative count shifts left.
  const int n = BasicOpNormL(level);
  const int16_t scale = BasicOpExtractHigh(BasicOpLShl(level, n));
  for (int16_t& word : gaussian) word = BasicOpShrR(BasicOpMultR(word, scale), n - 14);

  G729DecAdaptiveVector(excitation, lag, fraction);
  int16_t largest = 0;
  for (int i = 0; i < kSubframe; ++i) {
    excitation[i] = BasicOpAdd(BasicOpMultR(excitation[i], pitchGain), gaussian[i]);
    const int16_t magnitude = BasicOpAbs(excitation[i]);
    if (magnitude > largest) largest = magnitude;
  }

  // The pulse amplitude x that brings the subframe's energy to its target: x^2 + 2 b x + N - K = 0.
  int k = 0;
  // Brings every word down to at most 4096 in size, so that forty doubled squares fit 32 bits: a
  // peak of 20000 has norm 0 and gives k = 3.
  if (largest != 0) k = 3 - BasicOpNormS(largest);
  if (k < 0) k = 0;
  int32_t energyScaled = 0;
  for (int i = 0; i < kSubframe; ++i) {
    const int16_t word = BasicOpShr(excitation[i], k);
    energyScaled = BasicOpLMac(energyScaled, word, word);
  }
  int16_t b = 0;
  for (int i = 0; i < 4; ++i) {
    const int16_t word = BasicOpShr(excitation[position[i]], k);
    b = sign[i] ? BasicOpAdd(b, word) : BasicOpSub(b, word);
  }
  // b is half the signed sum at the pulse positions, which makes the unknown x twice the pulse
  // amplitude.
  b = BasicOpShr(b, 1);
  const int32_t target = BasicOpLMult(gain, BasicOpExtractLow(BasicOpLShr(BasicOpLMult(gain, 40), 6)));
  int32_t d = BasicOpLMac(BasicOpLSubSat(BasicOpLShr(target, 1 + 2 * k), energyScaled), b, b);
  // From here k also counts the halving of b, as it does when the branch below sets it.
  ++k;
  // No real root exists, so the past-excitation part is dropped and the pulses are fitted to the
  // Gaussian part alone.
  if (d < 0) {
    BasicOpCopy(gaussian, excitation, kSubframe);
    int16_t bits = 0;
    for (int i = 0; i < 4; ++i) bits = int16_t(bits | BasicOpAbs(gaussian[position[i]]));
    // The shift keeps the sum of four words within 16 bits: each is below 8192 after it.
    k = (bits & 0x4000) == 0 ? 1 : 2;
    b = 0;
    for (int i = 0; i < 4; ++i) {
      const int16_t word = BasicOpShr(gaussian[position[i]], k);
      b = sign[i] ? BasicOpAdd(b, word) : BasicOpSub(b, word);
    }
    d = BasicOpLMac(BasicOpLShr(G729DecMultSplit(target, 24576), 2 * k - 1), b, b);
  }
  const int16_t q = G729DecSquareRoot(d);
  const int16_t x1 = BasicOpSub(q, b);
  const int16_t x2 = BasicOpNegate(BasicOpAdd(b, q));
  // Takes the root of smaller size: q = 500 and b = 200 give 300 and -700, so 300 is used.
  int16_t pulse = BasicOpAbs(x2) < BasicOpAbs(x1) ? x2 : x1;
  // Undoes the scaling and the factor 2 of x: with k = 1 a root of 600 becomes 300, with k = 3 it
  // becomes 1200.
  pulse = BasicOpShrR(pulse, 2 - k);
  if (pulse > 5000) pulse = 5000;
  if (pulse < -5000) pulse = -5000;
  for (int i = 0; i < 4; ++i) {
    int16_t& word = excitation[position[i]];
    word = sign[i] ? BasicOpAdd(word, pulse) : BasicOpSub(word, pulse);
  }
}

}  // namespace

int16_t G729DecSidGainQuantise(int16_t mantissa, int16_t exponent) {
  const int32_t energy = G729DecMultSplit(BasicOpLShl(mantissa, exponent), 410);
  int16_t power = 0, fraction = 0;
  BasicOpLog2(energy, &power, &fraction);
  const int16_t h = BasicOpAdd(BasicOpShl(power, 10), BasicOpMultR(fraction, 1024));
  if (h <= -2721) return 0;
  if (h > 22111) return 31;
  // Two linear ranges with different steps, each with a floor so that they don't overlap: h = 4763
  // computes 5 and is raised to 6, while h = 10000 gives 13.
  if (h <= 4762) {
    const int16_t index = BasicOpMult(BasicOpAdd(h, 3401), 24);
    return index < 1 ? 1 : index;
  }
  const int16_t index = int16_t(BasicOpShr(BasicOpMult(BasicOpSub(h, 340), 193), 2) - 1);
  return index < 6 ? 6 : index;
}

void G729DecComfortNoise(G729DecState& state, const G729DecFrameParameters& parameters, int16_t* excitation,
                         int16_t (*lpc)[kOrder + 1]) {
  if (parameters.type == kSid) {
    state.sidGain = kSidGain[parameters.fields[3] & 31];
    G729DecSidLsfDecode(state, parameters.fields);
  } else if (state.previousType == kSpeech) {
    state.sidGain = kSidGain[G729DecSidGainQuantise(state.energyMantissa, state.energyExponent) & 31];
  }
  if (state.previousType == kSpeech) {
    state.noiseGain = state.sidGain;
  } else {
    // Moves an eighth of the way to the SID gain: 800 towards 1600 gives 700 + 200 = 900.
    state.noiseGain = BasicOpAdd(BasicOpMultR(state.noiseGain, 28672), BasicOpMultR(state.sidGain, 4096));
  }
  if (state.noiseGain == 0) {
    BasicOpSetZero(excitation, kFrame);
  } else {
    for (int start = 0; start < kFrame; start += kSubframe)
      G729DecNoiseExcitation(state.noiseGain, excitation + start, &state.noiseSeed);
  }
  // Must come before the copy, since the first subframe lies halfway between the previous envelope
  // and this one.
  G729DecInterpolateLpc(state.previousLsp, state.sidLsp, lpc);
  BasicOpCopy(state.sidLsp, state.previousLsp, kOrder);
}

}  // namespace zkaudec::g729
