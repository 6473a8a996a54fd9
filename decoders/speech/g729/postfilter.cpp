// The adaptive post-filter (long-term, short-term with tilt compensation, gain control) and the output
// high-pass filter that also doubles the signal.
#include "decoders/speech/g729/basic_ops.h"
#include "decoders/speech/g729/core.h"

#include <cstring>

namespace zkaudec::g729 {
namespace {

constexpr int kImpulse = 22;

void G729DecWeight(const int16_t* a, int16_t factor, int16_t* w) {
  w[0] = a[0];
  int16_t f = factor;
  for (int i = 1; i <= kOrder; ++i) {
    w[i] = BasicOpRound(BasicOpLMult(a[i], f));
    f = BasicOpRound(BasicOpLMult(f, factor));
  }
}

// Whether no sum of 2 c[j] x[j] over `count` coefficients can leave 32 bits for any 16-bit words x: then each
// chain of saturating products and sums below gives the exact sum.
bool G729DecSumsFit(const int16_t* c, int count) {
  int32_t weight = 0;
  for (int j = 0; j < count; ++j) weight += c[j] < 0 ? -c[j] : c[j];
  return weight < 32768;
}

// The correlations of the subframe with its past at the seven lags from tmin, doubled.
void G729DecCorrelations(const int16_t* scaled, int tmin, int32_t* correlation) {
  // Forty doubled products of words no larger than 4096 stay inside 32 bits. Each word's size less one, ORed
  // together, stays below 4096 exactly when every word does.
  int sizes = 0;
  for (int j = -tmin - 6; j < kSubframe; ++j) sizes |= scaled[j] ^ (scaled[j] >> 15);
  if (sizes < 4096) {
    int32_t sums[7] = {};
    for (int j = 0; j < kSubframe; ++j) {
      const int32_t word = scaled[j];
#pragma GCC unroll 7
      for (int k = 0; k < 7; ++k) sums[k] += word * scaled[j - tmin - k];
    }
    for (int k = 0; k < 7; ++k) correlation[k] = 2 * sums[k];
    return;
  }
  for (int k = 0; k < 7; ++k) {
    int32_t sum = 0;
    for (int j = 0; j < kSubframe; ++j) sum = BasicOpLMac(sum, scaled[j], scaled[j - tmin - k]);
    correlation[k] = sum;
  }
}

// 1 + 2 x[0]^2 + ... + 2 x[39]^2, saturated: the terms are not negative, so one clamp at the end does it.
int32_t G729DecEnergy1(const int16_t* x) {
  int64_t sum = 0;
  for (int j = 0; j < kSubframe; ++j) sum += int32_t(x[j]) * x[j];
  return Saturate32(1 + 2 * sum);
}

void G729DecLongTerm(G729DecPostFilterState& state, int lag, int16_t* filtered) {
  const int16_t* scaled = state.scaledResidual + kMaxLag;
  const int16_t* residual = state.residual + kMaxLag;
  int tmin = lag - 3;
  int tmax = tmin + 6;
  if (tmax > kMaxLag) {
    tmax = kMaxLag;
    tmin = kMaxLag - 6;
  }
  int32_t correlation[7];
  G729DecCorrelations(scaled, tmin, correlation);
  int32_t best = INT32_MIN;
  int bestLag = tmin;
  for (int k = tmin; k <= tmax; ++k) {
    if (k == tmin || BasicOpLSubSat(correlation[k - tmin], best) > 0) {
      best = correlation[k - tmin];
      bestLag = k;
    }
  }
  const int32_t delayed = G729DecEnergy1(scaled - bestLag), current = G729DecEnergy1(scaled);
  if (best < 0) best = 0;
  int32_t largest = best > delayed ? best : delayed;
  if (current > largest) largest = current;
  const int n = BasicOpNormL(largest);
  const int16_t cmax = BasicOpRound(BasicOpLShl(best, n));
  const int16_t energyDelayed = BasicOpRound(BasicOpLShl(delayed, n));
  const int16_t energyCurrent = BasicOpRound(BasicOpLShl(current, n));

  if (BasicOpLSubSat(BasicOpLMult(cmax, cmax), BasicOpLShr(BasicOpLMult(energyDelayed, energyCurrent), 1)) < 0) {
    std::memcpy(filtered, residual, kSubframe * sizeof(int16_t));  // prediction gain below 3 dB
    return;
  }
  int16_t g0 = 0, g = 0;
  if (cmax > energyDelayed) {
    g0 = 21845;
    g = 10923;
  } else {
    const int16_t c = BasicOpShr(BasicOpMult(cmax, 16384), 1);
    const int16_t e = BasicOpShr(energyDelayed, 1);
    const int16_t sum = BasicOpAdd(c, e);
    if (sum > 0) {
      g = BasicOpDivS(c, sum);
      g0 = int16_t(32767 - g);
    } else {
      g0 = 32767;
    }
  }
  for (int i = 0; i < kSubframe; ++i)
    filtered[i] = BasicOpAdd(BasicOpMult(g0, residual[i]), BasicOpMult(g, residual[i - bestLag]));
}

int16_t G729DecTilt(const int16_t* numerator, const int16_t* denominator) {
  int16_t h[kOrder + kImpulse] = {};
  int16_t x[kImpulse] = {};
  BasicOpCopy(numerator, x, kOrder + 1);
  G729DecSynthesisFilter(denominator, x, h + kOrder, kImpulse);
  const int16_t* response = h + kOrder;
  int32_t c0 = 0, c1 = 0;
  for (int i = 0; i < kImpulse; ++i) c0 = BasicOpLMac(c0, response[i], response[i]);
  for (int i = 0; i < kImpulse - 1; ++i) c1 = BasicOpLMac(c1, response[i], response[i + 1]);
  const int16_t r0 = BasicOpExtractHigh(c0), r1 = BasicOpExtractHigh(c1);
  return r1 <= 0 ? 0 : BasicOpDivS(BasicOpMult(r1, 26214), r0);
}

// x[0]^2 + ... + x[39]^2 of the words shifted down by 2, doubled and saturated (one clamp: no term is negative).
int32_t G729DecEnergy(const int16_t* x) {
  int64_t energy = 0;
  for (int i = 0; i < kSubframe; ++i) {
    const int32_t word = BasicOpShr(x[i], 2);
    energy += word * word;
  }
  return Saturate32(2 * energy);
}

void G729DecGainControl(int16_t& gain, const int16_t* input, int16_t* output) {
  const int32_t out = G729DecEnergy(output);
  if (out == 0) {
    gain = 0;
    return;
  }
  const int n = BasicOpNormL(out) - 1;
  const int16_t go = BasicOpExtractHigh(BasicOpLShl(out, n));
  const int32_t in = G729DecEnergy(input);
  int16_t g0 = 0;
  if (in != 0) {
    const int m = BasicOpNormL(in);
    const int16_t gi = BasicOpExtractHigh(BasicOpLShl(in, m));
    const int32_t quotient = (int32_t(go) << 15) / gi;
    const int32_t s = BasicOpLShr(quotient << 7, n - m);
    const int32_t v = BasicOpInvSqrt(s) >> 7;
    g0 = BasicOpMult(v > 32767 ? int16_t(32767) : int16_t(v), 3276);
  }
  for (int i = 0; i < kSubframe; ++i) {
    gain = BasicOpAdd(BasicOpMult(gain, 29491), g0);
    output[i] = G729DecHighTimes16(output[i] * gain);
  }
}

}  // namespace

void G729DecPostFilter(G729DecPostFilterState& state, int16_t* samples, const int16_t (*lpc)[kOrder + 1],
                       const int16_t* lags, int16_t type, int16_t* work) {
  // work: the synthesis history, then the frame's 80 samples.
  BasicOpCopy(state.synthesis, work, kOrder);
  std::memcpy(work + kOrder, samples, kFrame * sizeof(int16_t));
  int16_t filtered[kOrder + kSubframe];
  for (int subframe = 0; subframe < 2; ++subframe) {
    const int16_t* s = work + kOrder + subframe * kSubframe;
    int16_t numerator[kOrder + 1], denominator[kOrder + 1];
    G729DecWeight(lpc[subframe], 18022, numerator);
    G729DecWeight(lpc[subframe], 22938, denominator);

    int16_t* residual = state.residual + kMaxLag;
    if (G729DecSumsFit(numerator, kOrder + 1)) {
      // Exact sums, two outputs a pass sharing the loads of the past words.
      int32_t c[kOrder + 1];
      for (int j = 0; j <= kOrder; ++j) c[j] = numerator[j];
      for (int i = 0; i < kSubframe; i += 2) {
        int32_t first = 0, second = dsp::SmulBB(c[0], s[i + 1]);
#pragma GCC unroll 10
        for (int j = 0; j < kOrder; ++j) {
          const int32_t word = s[i - j];
          first = dsp::SmlaBB(first, c[j], word);
          second = dsp::SmlaBB(second, c[j + 1], word);
        }
        first = dsp::SmlaBB(first, c[kOrder], s[i - kOrder]);
        residual[i] = BasicOpRound(BasicOpLShl(2 * first, 3));
        residual[i + 1] = BasicOpRound(BasicOpLShl(2 * second, 3));
      }
    } else {
      for (int i = 0; i < kSubframe; ++i) {
        int32_t acc = 0;
        for (int j = 0; j <= kOrder; ++j) acc = BasicOpLMac(acc, numerator[j], s[i - j]);
        residual[i] = BasicOpRound(BasicOpLShl(acc, 3));
      }
    }
    for (int i = 0; i < kSubframe; ++i) state.scaledResidual[kMaxLag + i] = BasicOpShr(residual[i], 2);
    int16_t* x = filtered + kOrder;
    if (type == kSpeech) {
      G729DecLongTerm(state, lags[subframe], x);
    } else {
      std::memcpy(x, residual, kSubframe * sizeof(int16_t));
    }

    const int16_t tilt = G729DecTilt(numerator, denominator);
    const int16_t last = x[kSubframe - 1];
    for (int i = kSubframe - 1; i > 0; --i) x[i] = BasicOpSub(x[i], BasicOpMult(tilt, x[i - 1]));
    x[0] = BasicOpSub(x[0], BasicOpMult(tilt, state.preEmphasis));
    state.preEmphasis = last;

    BasicOpCopy(state.shortTermMemory, filtered, kOrder);
    G729DecSynthesisFilter(denominator, x, x, kSubframe);
    BasicOpCopy(x + kSubframe - kOrder, state.shortTermMemory, kOrder);

    G729DecGainControl(state.gain, s, x);
    std::memcpy(samples + subframe * kSubframe, x, kSubframe * sizeof(int16_t));
    std::memmove(state.residual, state.residual + kSubframe, kMaxLag * sizeof(int16_t));
    std::memmove(state.scaledResidual, state.scaledResidual + kSubframe, kMaxLag * sizeof(int16_t));
  }
  BasicOpCopy(work + kFrame, state.synthesis, kOrder);
}

void G729DecHighPass(G729DecHighPassState& state, int16_t* samples, int count) {
  for (int n = 0; n < count; ++n) {
    const int16_t x0 = samples[n];
    // Neither part can leave 32 bits (the 32x16 products are below 2^29 in size, the 16x16 ones below 2^30).
    const int32_t first = 7699 * state.x2 + dsp::SmulWB(state.y1, 15836) - 15398 * state.x1;
    const int32_t second = dsp::SmulWB(state.y2, -7667) + 7699 * x0;
    const int32_t acc = BasicOpLAddSat(first, second);
    const int32_t y = BasicOpLShl(acc, 3);
    samples[n] = BasicOpSaturate(y >> 15);
    state.y2 = state.y1;
    state.y1 = y;
    state.x2 = state.x1;
    state.x1 = x0;
  }
}

}  // namespace zkaudec::g729
