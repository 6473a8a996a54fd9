// The frame driver: parameters from the bit words, the ACELP excitation with its erasure concealment, and the
// synthesis filter with its overflow rescaling.
#include "decoders/speech/g729/tables/excitation.h"
#include "decoders/speech/g729/basic_ops.h"
#include "decoders/speech/g729/constants.h"
#include "decoders/speech/g729/core.h"
#include "decoders/speech/g729/tables/lsf.h"

#include <cstring>

namespace zkaudec::g729 {
namespace {

// These add up to 80, the bit count that G729DecParameters takes as speech. The SID widths below
// add up to 15, so the last of that frame's 16 bits goes into no field.
constexpr int kSpeechWidths[11] = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};
constexpr int kSidWidths[4] = {1, 5, 4, 5};
// Q14 limits, about 0.2 and 0.79. The upper one doubled is 26034, so the change to Q15 before use
// stays within 16 bits.
constexpr int16_t kSharpeningMin = 3277;
constexpr int16_t kSharpeningMax = 13017;

void G729DecReadFields(const int16_t* bits, const int* widths, int count, int16_t* fields) {
  for (int f = 0; f < count; ++f) {
    int value = 0;
    // The first bit on the line is the highest of its field.
    for (int b = 0; b < widths[f]; ++b) value = (value << 1) | (*bits++ == kBitOne ? 1 : 0);
    fields[f] = int16_t(value);
  }
}

// 1 when the parity bit does not match the six high bits of the first lag.
int16_t G729DecParityError(int16_t lag, int16_t parity) {
  // Starting from 1 makes the check one of odd parity: lag 4 has one of the six bits set, so
  // parity 0 gives a sum of 2 and no error, while parity 1 gives 3 and an error.
  int sum = 1 + parity;
  for (int bit = 2; bit < 8; ++bit) sum += (lag >> bit) & 1;
  return int16_t(sum & 1);
}

// Sets the pitch gain (Q14) and code gain (Q1) for the subframe and pushes one new entry into the
// energy history. The code vector must already be sharpened, since its energy enters the
// prediction.
void G729DecGains(G729DecState& state, int16_t index, const int16_t* code, bool erased) {
  int16_t* memory = state.energyHistory;
  if (erased) {
    // Without a usable index the last gains fade, the pitch gain by 0.9 and the code gain by 0.98
    // per subframe.
    state.pitchGain = BasicOpMult(state.pitchGain, 29491);
    if (state.pitchGain > 29491) state.pitchGain = 29491;
    state.codeGain = BasicOpMult(state.codeGain, 32111);
    // The history gets its own mean less 4 dB (4096 in Q10), but not below -14 dB, so that
    // prediction after the loss starts low. Four entries of 0 push -4096.
    int32_t sum = 0;
    for (int k = 0; k < 4; ++k) sum += memory[k];
    int16_t mean = int16_t((sum >> 2) - 4096);
    if (mean < -14336) mean = -14336;
    for (int k = 3; k > 0; --k) memory[k] = memory[k - 1];
    memory[0] = mean;
    return;
  }
  // Bits 4 to 6 select the first stage and bits 0 to 3 the second, both through maps. Index 53
  // splits into 3 and 5, which give rows 4 and 15.
  const int16_t* first = kGainStage1[kGainMap1[(index >> 4) & 7]];
  const int16_t* second = kGainStage2[kGainMap2[index & 15]];
  state.pitchGain = BasicOpAdd(first[0], second[0]);
  const int32_t factor = int32_t(first[1]) + second[1];

  // The code vector's energy predicted from the past quantised energies.
  int32_t energy = 0;
  for (int i = 0; i < kSubframe; ++i) energy = BasicOpLMac(energy, code[i], code[i]);
  int16_t exponent = 0, fraction = 0;
  BasicOpLog2(energy, &exponent, &fraction);
  // Turns the log2 of the energy into -10 log10 in Q14, with 24660 being 3.0103 in Q13. The
  // constant added next is 127.3 dB: 30 dB plus the 97.3 dB that come from 40 samples in Q13 with
  // a doubled product... less the doubling that the table of scales already counts.
  int32_t acc = BasicOpMpy32x16Dpf(exponent, fraction, -24660);
  acc = BasicOpLMac(acc, 32588, 32);
  acc = BasicOpLShl(acc, 10);
  for (int k = 0; k < 4; ++k) acc = BasicOpLMac(acc, kEnergyPredictor[k], memory[k]);
  int16_t predicted = BasicOpExtractHigh(acc);
  // Divides dB in Q8 by about 6.02 to get a power of two in Q16, which is then split into whole
  // part e0 and Q15 fraction f0.
  acc = BasicOpLShr(BasicOpLMult(predicted, 5439), 8);
  const int16_t e0 = BasicOpExtractHigh(acc);
  const int16_t f0 = BasicOpExtractLow(BasicOpLMsu(BasicOpLShr(acc, 1), e0, 16384));
  predicted = BasicOpExtractLow(BasicOpPow2(14, f0));
  const int16_t shift = int16_t(14 - e0);
  // The shift brings the product to Q17, whose high word is Q1. It is negative for e0 below 10: e0
  // = 5 gives shift 9 and a count of -5, a shift to the right.
  state.codeGain = BasicOpExtractHigh(BasicOpLShl(BasicOpLMult(BasicOpExtractLow(factor >> 1), predicted), 4 - shift));

  // The history moves on only after the prediction above has read it.
  for (int k = 3; k > 0; --k) memory[k] = memory[k - 1];
  // The new entry is 20 log10 of the factor in Q10; subtracting 13 removes the Q13 scale. A factor
  // of 16384, or 2.0, has exponent 14 and yields 6165, about 6.02 dB.
  BasicOpLog2(factor, &exponent, &fraction);
  const int32_t composed = BasicOpLAddSat(BasicOpDepositHigh(int16_t(exponent - 13)), int32_t(fraction) * 2);
  memory[0] = BasicOpMult(BasicOpExtractHigh(BasicOpLShl(composed, 13)), 24660);
}

// Synthesis of one subframe; on overflow the whole excitation history is scaled down and the subframe redone.
void G729DecSynthesise(G729DecState& state, G729DecFrameWork& work, const int16_t* a, int start) {
  int16_t* excitation = state.excitation + kHistory + start;
  int16_t* out = work.synthesis + kOrder + start;
  // The first attempt goes to scratch with a copy of the filter memory, so `out` is written once,
  // from whichever run is kept.
  BasicOpCopy(out - kOrder, work.scratch, kOrder);
  if (!G729DecSynthesisFilter(a, excitation, work.scratch + kOrder, kSubframe)) {
    BasicOpCopy(work.scratch + kOrder, out, kSubframe);
    return;
  }
  // History and current frame are divided by 4 together, so later adaptive vectors see one common
  // scale. The second run's result is kept even if it clips again.
  for (int16_t& word : state.excitation) word = BasicOpShr(word, 2);
  G729DecSynthesisFilter(a, excitation, out, kSubframe);
}

void G729DecSpeechFrame(G729DecState& state, G729DecFrameWork& work) {
  G729DecFrameParameters& p = work.parameters;
  const bool erased = p.erased != 0;
  // Each speech frame restores the seed, so the noise after any stretch of speech starts from the
  // same value.
  state.noiseSeed = 11111;
  int16_t lsp[kOrder];
  G729DecLspDecode(state, p.fields, p.erased, lsp);
  // Interpolation needs the previous frame's LSPs, so they are replaced only afterwards.
  G729DecInterpolateLpc(state.previousLsp, lsp, work.lpc);
  BasicOpCopy(lsp, state.previousLsp, kOrder);

  int16_t lag = 0;
  for (int subframe = 0; subframe < 2; ++subframe) {
    const int start = subframe * kSubframe;
    const int16_t* fields = p.fields + (subframe == 0 ? 2 : 7);
    int16_t fraction = 0;
    // A parity error in the first lag conceals that lag alone; positions, signs and gains still
    // come from the bits. An erased frame repeats the lag in both subframes.
    const bool repeat = subframe == 0 ? (p.erased + p.fields[3]) != 0 : erased;
    if (!repeat) {
      G729DecPitchLag(fields[0], subframe, &lag, &fraction);
      state.previousLag = lag;
    } else {
      lag = state.previousLag;
      // Each repeat lengthens the stored lag by one, up to 143: from 60, an erased frame uses 60
      // and 61 and leaves 62.
      state.previousLag = state.previousLag < kMaxLag ? int16_t(state.previousLag + 1) : int16_t(kMaxLag);
    }
    work.lags[subframe] = lag;
    G729DecAdaptiveVector(state.excitation + kHistory + start, lag, fraction);

    int16_t positions = fields[subframe == 0 ? 2 : 1];
    int16_t signs = fields[subframe == 0 ? 3 : 2];
    const int16_t gainIndex = fields[subframe == 0 ? 4 : 3];
    if (erased) {
      // The masks match the 13-bit and 4-bit fields. Both draws advance one seed, so swapping them
      // would change the concealed signal.
      positions = int16_t(BasicOpRandom(&state.erasureSeed) & 0x1FFF);
      signs = int16_t(BasicOpRandom(&state.erasureSeed) & 0xF);
    }
    G729DecFixedVector(signs, positions, work.code);
    const int16_t sharpening = int16_t(state.sharpening * 2);
    // Runs upwards so that sharpened words feed later ones: at lag 19, code[38] takes code[19],
    // which already includes code[0]. Lags of 40 or more change nothing.
    for (int i = lag; i < kSubframe; ++i)
      work.code[i] = BasicOpAdd(work.code[i], BasicOpMult(work.code[i - lag], sharpening));

    G729DecGains(state, gainIndex, work.code, erased);
    // Set after the code vector has used the old value, so sharpening follows the previous
    // subframe's gain.
    state.sharpening = state.pitchGain < kSharpeningMin   ? kSharpeningMin
                       : state.pitchGain > kSharpeningMax ? kSharpeningMax
                                                          : state.pitchGain;
    int16_t* excitation = state.excitation + kHistory + start;
    for (int i = 0; i < kSubframe; ++i) {
      // Sample times Q14 and Q13 code times Q1 gain both become Q15 when doubled; the shift by one
      // then puts the result in the high word for rounding.
      const int32_t acc = BasicOpLMac(BasicOpLMult(excitation[i], state.pitchGain), work.code[i], state.codeGain);
      excitation[i] = BasicOpRound(BasicOpLShl(acc, 1));
    }
    G729DecSynthesise(state, work, work.lpc[subframe], start);
  }
}

}  // namespace

void G729DecStateInit(G729DecState& state) {
  std::memset(&state, 0, sizeof state);
  state.sharpening = kSharpeningMin;
  state.previousLag = 60;
  BasicOpCopy(kInitialLsp, state.previousLsp, kOrder);
  state.erasureSeed = 21845;
  state.previousType = kSpeech;
  state.noiseSeed = 11111;
  state.energyExponent = 1;
  for (int16_t& word : state.energyHistory) word = -14336;
  state.sidGain = kSidGain[0];
  BasicOpCopy(kInitialSidLsp, state.sidLsp, kOrder);
  for (auto& row : state.lsfHistory) BasicOpCopy(kResetLsf, row, kOrder);
  BasicOpCopy(kResetLsf, state.lastGoodLsf, kOrder);
  // Rows 0 to 3 are copied from the first predictor; rows 4 to 7 mix 0.6 of it with 0.4 of the
  // second.
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < kOrder; ++i) {
      state.noisePredictor[k][i] = kMaPredictor[k][i];
      state.noisePredictor[4 + k][i] =
          BasicOpExtractHigh(BasicOpLMac(BasicOpLMult(kMaPredictor[k][i], 19660), kMaPredictor[4 + k][i], 13107));
    }
  }
  state.postFilter.gain = 4096;
}

void G729DecParameters(const int16_t* serial, G729DecFrameParameters& parameters) {
  std::memset(&parameters, 0, sizeof parameters);
  const int count = serial[1];
  const int16_t* bits = serial + 2;
  // With no bit words, the sync word alone tells an untransmitted frame from a lost one. Otherwise
  // a single zero bit word marks the whole frame erased.
  if (count == 0) {
    parameters.erased = serial[0] != kSync;
  } else {
    for (int i = 0; i < count; ++i) parameters.erased |= bits[i] == 0;
  }
  if (count == 80) {
    parameters.type = kSpeech;
    G729DecReadFields(bits, kSpeechWidths, 11, parameters.fields);
    // From here on the field holds the check's result, 1 for a mismatch, not the received bit.
    parameters.fields[3] = G729DecParityError(parameters.fields[2], parameters.fields[3]);
  } else if (count == 16) {
    parameters.type = kSid;
    G729DecReadFields(bits, kSidWidths, 4, parameters.fields);
  } else {
    parameters.type = kUntransmitted;
  }
}

void G729DecPitchLag(int16_t index, int subframe, int16_t* lag, int16_t* fraction) {
  if (subframe == 0) {
    // Steps of a third up to index 196, whole lags after that; 10923 / 32768 stands for 1/3. Index
    // 0 gives 19 1/3, index 196 gives 85 - 1/3, and index 197 gives 85.
    if (index < 197) {
      *lag = BasicOpAdd(BasicOpMult(int16_t(index + 2), 10923), 19);
      *fraction = int16_t(index - 3 * *lag + 58);
    } else {
      *lag = int16_t(index - 112);
      *fraction = 0;
    }
    return;
  }
  // The window follows the first subframe's lag, moved to stay within 20 to 143. For lag 60, tmin
  // is 55, and index 10 gives i = 3, lag 58 and fraction -1, or 57 2/3.
  int tmin = *lag - 5;
  if (tmin < 20) tmin = 20;
  if (tmin + 9 > kMaxLag) tmin = kMaxLag - 9;
  const int i = BasicOpMult(int16_t(index + 2), 10923) - 1;
  *lag = int16_t(i + tmin);
  *fraction = int16_t(index - 2 - 3 * i);
}

namespace {

// Words no larger than this keep the adaptive vector's doubled sums inside 32 bits, at each phase.
constexpr int kExactPeak = 16384;
constexpr bool G729DecInterpolationFits() {
  for (int phase = 0; phase < 3; ++phase) {
    int64_t weight = 0;
    for (int i = 0; i < kInterpolationTaps; ++i) {
      const int a = kInterpolation[phase + 3 * i], b = kInterpolation[3 - phase + 3 * i];
      weight += (a < 0 ? -a : a) + (b < 0 ? -b : b);
    }
    // With a peak of 16384 the weights may add up to 65535 at most; a table beyond that stops the
    // build.
    if (2 * weight * kExactPeak > INT32_MAX) return false;
  }
  return true;
}
static_assert(G729DecInterpolationFits());

}  // namespace

void G729DecAdaptiveVector(int16_t* excitation, int lag, int fraction) {
  const int16_t* x0 = excitation - lag;
  // A fraction of 1 means a third further back, which becomes one whole word back and phase 2; a
  // fraction of -1 becomes phase 1.
  int phase = -fraction;
  if (phase < 0) {
    phase += 3;
    --x0;
  }
  // Output j weighs the words x0[j - 9] to x0[j + 10]; w[k] is the weight of x0[j - 9 + k].
  constexpr int kTaps = 2 * kInterpolationTaps;
  int32_t w[kTaps];
  for (int i = 0; i < kInterpolationTaps; ++i) {
    w[kInterpolationTaps - 1 - i] = kInterpolation[phase + 3 * i];
    w[kInterpolationTaps + i] = kInterpolation[3 - phase + 3 * i];
  }
  // While no word of a window is larger than kExactPeak, the doubled sum is exact in 32 bits and equals the
  // chain of saturating products. The windows reach past words first and then this call's own outputs (the lag
  // is at least 19), so the bound takes in each output as it is written. `sizes` ORs each word's size less
  // one: it stays below kExactPeak exactly when every word does.
  int sizes = 0;
  // Stops at `excitation`, since the words from there on are not yet written by this call.
  for (const int16_t* p = x0 - (kInterpolationTaps - 1); p < excitation && p < x0 + kSubframe + kInterpolationTaps;
       ++p) {
    sizes |= *p ^ (*p >> 15);
  }
  // A pair is possible because the second window ends at x0[j + 11], which with a lag of at least
  // 19 lies before excitation[j].
  for (int j = 0; j < kSubframe; j += 2) {
    const int16_t* window = x0 + j - (kInterpolationTaps - 1);
    if (sizes < kExactPeak) {
      int32_t first = 0, second = 0;
#pragma GCC unroll 20
      for (int k = 0; k < kTaps; ++k) {
        first = dsp::SmlaBB(first, w[k], window[k]);
        second = dsp::SmlaBB(second, w[k], window[k + 1]);
      }
      excitation[j] = BasicOpRound(2 * first);
      excitation[j + 1] = BasicOpRound(2 * second);
    } else {
      // The saturating chain, in its own order: outward from the point between x0[n] and x0[n + 1].
      for (int n = j; n < j + 2; ++n) {
        int32_t sum = 0;
        for (int i = 0; i < kInterpolationTaps; ++i) {
          sum = BasicOpLMac(sum, x0[n - i], kInterpolation[phase + 3 * i]);
          sum = BasicOpLMac(sum, x0[n + 1 + i], kInterpolation[3 - phase + 3 * i]);
        }
        excitation[n] = BasicOpRound(sum);
      }
    }
    sizes |= (excitation[j] ^ (excitation[j] >> 15)) | (excitation[j + 1] ^ (excitation[j + 1] >> 15));
  }
}

void G729DecFixedVector(int16_t signs, int16_t positions, int16_t* code) {
  // Each pulse has its own remainder modulo 5, so no two share a place; bit 9 lets the last one
  // choose between 3 and 4. Positions 0x1FFF give 35, 36, 37 and 39.
  const int place[4] = {5 * (positions & 7), 5 * ((positions >> 3) & 7) + 1, 5 * ((positions >> 6) & 7) + 2,
                        5 * ((positions >> 10) & 7) + 3 + ((positions >> 9) & 1)};
  BasicOpSetZero(code, kSubframe);
  for (int k = 0; k < 4; ++k) code[place[k]] = (signs >> k) & 1 ? 8191 : -8192;
}

bool G729DecSynthesisFilter(const int16_t* a, const int16_t* x, int16_t* y, int count) {
  // With small enough coefficients no sum can leave 32 bits, and only the final scaling can saturate.
  int32_t weight = 0;
  for (int j = 0; j <= kOrder; ++j) weight += a[j] < 0 ? -a[j] : a[j];
  // Holds for coefficient sizes adding up to 65535 or less, just under 16.0 in Q12; 0x800 is the
  // rounding term.
  const bool narrow = int64_t(weight) * 32768 + 0x800 <= INT32_MAX;
  bool saturated = false;
  // The high word of the sum times 16, saturated.
  const auto scale = [&saturated](int32_t acc) {
    // One unsigned compare tests for -2^27 <= acc < 2^27, the range whose shift by 12 fits 16
    // bits.
    if (uint32_t(acc) + (1u << 27) < (1u << 28)) return int16_t(acc >> 12);
    saturated = true;
    return acc > 0 ? kMax16 : kMin16;
  };
  int n = 0;
  if (narrow) {
    // Two outputs a pass: each past output is loaded once for both sums, and the second sum takes the first
    // output last. Both inputs are read before the first output is stored, so y may be x.
    int32_t c[kOrder + 1];
    for (int j = 0; j <= kOrder; ++j) c[j] = a[j];
    for (; n + 1 < count; n += 2) {
      const int32_t first = x[n] * c[0] + 0x800, second = x[n + 1] * c[0] + 0x800;
      int32_t past0 = dsp::SmulBB(c[kOrder], y[n - kOrder]), past1 = 0;
#pragma GCC unroll 10
      for (int j = kOrder - 1; j >= 1; --j) {
        const int32_t past = y[n - j];
        past0 = dsp::SmlaBB(past0, c[j], past);
        past1 = dsp::SmlaBB(past1, c[j + 1], past);
      }
      y[n] = scale(first - past0);
      y[n + 1] = scale(second - dsp::SmlaBB(past1, c[1], y[n]));
    }
  }
  // Takes the odd sample left by the pairs, or all samples when the coefficients are large.
  for (; n < count; ++n) {
    int32_t acc = 0;
    if (narrow) {
      acc = int32_t(x[n]) * a[0];
      for (int j = 1; j <= kOrder; ++j) acc -= int32_t(a[j]) * y[n - j];
      acc += 0x800;
    } else {
      int64_t s = int64_t(x[n]) * a[0];
      for (int j = 1; j <= kOrder; ++j) s -= int64_t(a[j]) * y[n - j];
      s += 0x800;
      // The 64-bit sum is clamped once, at the end, and a clamp here counts as saturation too.
      acc = Saturate32(s);
      saturated |= acc != s;
    }
    y[n] = scale(acc);
  }
  return saturated;
}

void G729DecFrameDecode(G729DecState& state, G729DecFrameWork& work, int16_t* out) {
  G729DecFrameParameters& p = work.parameters;
  // A lost frame continues what came before: speech is concealed as speech, while a loss after a
  // SID or untransmitted frame goes on as noise.
  if (p.erased) p.type = state.previousType == kSpeech ? kSpeech : kUntransmitted;
  BasicOpCopy(state.synthesisMemory, work.synthesis, kOrder);
  if (p.type == kSpeech) {
    G729DecSpeechFrame(state, work);
  } else {
    G729DecComfortNoise(state, p, state.excitation + kHistory, work.lpc);
    for (int subframe = 0; subframe < 2; ++subframe)
      G729DecSynthesise(state, work, work.lpc[subframe], subframe * kSubframe);
    work.lags[0] = work.lags[1] = state.previousLag;
    state.sharpening = kSharpeningMin;
  }
  // Only intact frames update the energy, measured after any rescaling. A sum of 2^20 has n = 10,
  // giving mantissa 16384 and exponent 6.
  if (!p.erased) {
    int32_t energy = 0;
    const int16_t* excitation = state.excitation + kHistory;
    for (int i = 0; i < kFrame; ++i) energy = BasicOpLMac(energy, excitation[i], excitation[i]);
    const int n = BasicOpNormL(energy);
    state.energyMantissa = BasicOpRound(BasicOpLShl(energy, n));
    state.energyExponent = int16_t(16 - n);
  }
  state.previousType = p.type;
  // Must precede the post filter and high-pass, which overwrite these samples; the next frame's
  // synthesis continues from the unfiltered ones.
  BasicOpCopy(work.synthesis + kFrame, state.synthesisMemory, kOrder);
  // The 154 words kept overlap their new place 80 words lower, hence memmove.
  std::memmove(state.excitation, state.excitation + kFrame, kHistory * sizeof(int16_t));

  int16_t* samples = work.synthesis + kOrder;
  G729DecPostFilter(state.postFilter, samples, work.lpc, work.lags, p.type, work.scratch);
  G729DecHighPass(state.highPass, samples, kFrame);
  std::memcpy(out, samples, kFrame * sizeof(int16_t));
}

}  // namespace zkaudec::g729
