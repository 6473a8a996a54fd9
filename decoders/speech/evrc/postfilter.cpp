// The EVRC post-filter (tilt, formant zeros and poles, long-term filter, gain control) and the 32-bit division,
// square root and logarithm that it and the noise generator use.
#include "decoders/speech/evrc/basic_ops.h"
#include "decoders/speech/evrc/core.h"

#include <cstring>

namespace zkaudec::evrc {

int32_t EvrcDiv32(int32_t a, int32_t b) {
  if (a < 0 || a > b) return 0;
  // A reciprocal of b's upper half, one correction step, then the product.
  const int16_t c = BasicOpDivS(0x3FFF, BasicOpExtractHigh(b));
  const int32_t correction = BasicOpMpy32x16(BasicOpLSubSat(0x7FFFFFFF, BasicOpMpy32x16(b, c)), c);
  return BasicOpLShl(BasicOpMpy32(a, correction), 2);
}

int16_t EvrcSqrt(int32_t x) {
  // The series of sqrt(1 + y) in y = x - 1, in powers of c = y / 2.
  const int32_t b = BasicOpLSubSat(BasicOpLShr(x, 1), 0x40000000);
  const int16_t c = BasicOpExtractHigh(b);
  int32_t s = BasicOpLSubSat(b, kMin32);
  const int32_t d = BasicOpLMsu(0, c, c);
  const int16_t e = BasicOpExtractHigh(d);
  s = BasicOpLAddSat(s, BasicOpLShr(d, 1));
  const int32_t f = BasicOpLMsu(0, c, e);
  const int16_t g = BasicOpExtractHigh(f);
  s = BasicOpLAddSat(s, BasicOpLShr(f, 1));
  const int16_t h = BasicOpRound(BasicOpLMult(c, g));
  const int16_t l = BasicOpRound(BasicOpLMsu(0, e, g));
  return BasicOpMacR(BasicOpLAddSat(BasicOpLMsu(0, 20480, h), s), 0x7000, l);
}

int32_t EvrcLog2(int32_t x) {
  const int n = BasicOpNormL(x);
  const int16_t d = BasicOpExtractHigh(BasicOpLShl(x, n));
  const int16_t k = BasicOpNegate(BasicOpAdd(int16_t(n), 1));
  int32_t t = BasicOpLMac(BasicOpLMult(BasicOpMultR(d, d), -11050), d, 32709);
  t = BasicOpLAddSat(t, -21712 * 65536);
  t = BasicOpLShr(t, 3) & 0x03FFFFFF;  // the fraction of log2 of 2 d
  return BasicOpLAddSat(t, BasicOpShl(k, 10) * 65536);
}

int32_t EvrcLog(int32_t x) { return BasicOpMpy32x16(EvrcLog2(x), 22713); }

namespace {

// A non-negative sum in block floating point: sum x 2^exponent.
struct EvrcFloating {
  int64_t sum = 0;
  int exponent = 0;
};

// Sum of a[i] b[i], each product doubled and brought down by the exponent reached so far. The sum may fall far
// below zero, so it has 64 bits; floor(2 p / 2^e) is taken as floor(p / 2^(e - 1)).
EvrcFloating EvrcCorrelate(const int16_t* a, const int16_t* b, int length) {
  EvrcFloating r;
  int i = 0;
  // Mostly the exponent stays 0 throughout.
  for (; i < length; ++i) {
    r.sum += 2 * int64_t(int32_t(a[i]) * b[i]);
    if (r.sum > 0x3FFFFFFF) break;
  }
  if (i < length) r.sum >>= 1, r.exponent = 1, ++i;
  for (; i < length; ++i) {
    const int32_t p = int32_t(a[i]) * b[i];
    r.sum += r.exponent == 0 ? 2 * int64_t(p) : int64_t(p >> (r.exponent > 32 ? 31 : r.exponent - 1));
    if (r.sum > 0x3FFFFFFF) r.sum >>= 1, r.exponent += 1;
  }
  return r;
}

// The same for a[i] squared: never negative, and below 2^32 after every step.
EvrcFloating EvrcEnergy(const int16_t* a, int length) {
  uint32_t sum = 0;
  int exponent = 0;
  for (int i = 0; i < length; ++i) {
    const uint32_t p = uint32_t(int32_t(a[i]) * a[i]);
    sum += exponent == 0 ? 2 * p : p >> (exponent > 32 ? 31 : exponent - 1);
    if (sum > 0x3FFFFFFF) sum >>= 1, exponent += 1;
  }
  return {int64_t(sum), exponent};
}

// Brings both to the larger exponent.
void EvrcAlign(EvrcFloating& x, EvrcFloating& y) {
  if (x.exponent < y.exponent) {
    x.sum >>= y.exponent - x.exponent > 62 ? 62 : y.exponent - x.exponent, x.exponent = y.exponent;
  } else if (y.exponent < x.exponent) {
    y.sum >>= x.exponent - y.exponent > 62 ? 62 : x.exponent - y.exponent, y.exponent = x.exponent;
  }
}

bool EvrcGreater(EvrcFloating x, EvrcFloating y) {
  EvrcAlign(x, y);
  return x.sum > y.sum;
}

// sqrt(x / y) in Q30 for x >= 0 and y > 0: the mantissas' quotient normalised, its square root, and half the
// exponent, with sqrt(1/2) for an odd one.
int32_t EvrcGainRatio(EvrcFloating x, EvrcFloating y) {
  if (x.sum <= 0) return 0;
  const int nx = BasicOpNormL(int32_t(x.sum)), ny = BasicOpNormL(int32_t(y.sum));
  int32_t mx = BasicOpLShl(int32_t(x.sum), nx);
  const int32_t my = BasicOpLShl(int32_t(y.sum), ny);
  int exponent = (x.exponent - nx) - (y.exponent - ny);
  if (mx > my) mx >>= 1, exponent += 1;
  int32_t q = EvrcDiv32(mx, my);
  if (q <= 0) return 0;
  const int nq = BasicOpNormL(q);
  q = BasicOpLShl(q, nq);
  exponent -= nq;
  int16_t s = EvrcSqrt(q);
  if ((exponent & 1) != 0) s = BasicOpMultR(s, 23170), exponent += 1;
  return BasicOpLShl(int32_t(s) * 32768, exponent / 2);
}

}  // namespace

void EvrcLongTermFilter(const int16_t* history, const int16_t* u, int16_t* w, int32_t delay, int16_t factor,
                        int length) {
  const int t0 = BasicOpRound(delay);
  const int first = t0 - 3 < kMinDelay ? kMinDelay : t0 - 3, last = t0 + 3 > kMaxDelay ? kMaxDelay : t0 + 3;
  int lag = first;
  EvrcFloating best = EvrcCorrelate(u, history + kHistory - first, length);
  for (int candidate = first + 1; candidate <= last; ++candidate) {
    const EvrcFloating c = EvrcCorrelate(u, history + kHistory - candidate, length);
    if (EvrcGreater(c, best)) best = c, lag = candidate;
  }
  const int16_t* past = history + kHistory - lag;
  EvrcFloating energy = EvrcEnergy(past, length);
  EvrcAlign(best, energy);
  std::memcpy(w, u, sizeof(int16_t) * length);
  // Too weak a periodicity (a ratio below one half) leaves the signal alone.
  if (best.sum <= 0 || energy.sum == 0 || 2 * best.sum < energy.sum) return;
  int32_t gain = kMax32;
  if (best.sum < energy.sum) {
    const int n = BasicOpNormL(int32_t(energy.sum));
    gain = EvrcDiv32(BasicOpLShl(int32_t(best.sum), n), BasicOpLShl(int32_t(energy.sum), n));
  }
  const int32_t scaled = BasicOpMpy32x16(gain, factor);
  for (int i = 0; i < length; ++i) w[i] = BasicOpAdd(u[i], BasicOpRound(BasicOpMpy32x16(scaled, past[i])));
}

void EvrcPostFilter(EvrcPostFilterState& state, const int16_t* x, const int16_t* lpc, int16_t* out, int32_t delay,
                    const EvrcPostFilterSettings& settings, int length, int rate) {
  int16_t numerator[kOrder], denominator[kOrder];
  EvrcWeightLpc(numerator, lpc, settings.numerator);
  EvrcWeightLpc(denominator, lpc, settings.denominator);

  // Tilt compensation, off when neighbouring samples anticorrelate.
  int32_t neighbours = 0;
  for (int i = 0; i + 1 < length; ++i) neighbours = BasicOpLMac(neighbours, x[i], x[i + 1]);
  const int16_t tilt = neighbours < 0 ? 0 : settings.tilt;
  int16_t tilted[kMaxSubframe], u[kMaxSubframe], w[kMaxSubframe];
  for (int i = 0; i < length; ++i) {
    tilted[i] = BasicOpMsuR(BasicOpDepositHigh(x[i]), tilt, state.tiltMemory);
    state.tiltMemory = x[i];
  }
  EvrcZeroFilter(u, tilted, numerator, state.zeroMemory, length);

  int16_t* history = state.pitchHistory;
  std::memcpy(history + kHistory, u, sizeof(int16_t) * length);
  if (rate == kEighthRate) {
    std::memcpy(w, u, sizeof(int16_t) * length);
  } else {
    EvrcLongTermFilter(history, u, w, delay, settings.pitch, length);
  }

  // Gain control: the output's energy matched to the input's on a trial run of the pole filter.
  int16_t memory[kOrder], trial[kMaxSubframe];
  std::memcpy(memory, state.poleMemory, sizeof memory);
  EvrcSynthesisFilter(trial, w, denominator, memory, length);
  const EvrcFloating inputEnergy = EvrcEnergy(x, length), trialEnergy = EvrcEnergy(trial, length);
  if (trialEnergy.sum != 0) {
    const int32_t gain = EvrcGainRatio(inputEnergy, trialEnergy);
    for (int i = 0; i < length; ++i) w[i] = BasicOpRound(BasicOpLShl(BasicOpMpy32x16(gain, w[i]), 1));
  }
  EvrcSynthesisFilter(out, w, denominator, state.poleMemory, length);
  std::memmove(history, history + length, sizeof(int16_t) * kHistory);
}

}  // namespace zkaudec::evrc
