// A compressed element: adaptive Golomb-Rice residuals, the adaptive FIR predictor, and the conversion of the
// rebuilt channels to 16-bit values. Sample arithmetic wraps at 32 bits.
#include <bit>

#include "decoders/lossless/alac/state.h"

namespace zkaudec {
namespace {

constexpr uint32_t kEscapePrefix = 9;
constexpr uint32_t kMeanShift = 9;
constexpr uint32_t kRunMeanLimit = 128;
constexpr uint32_t kLargeValue = 65535;
constexpr uint32_t kRunEscapeBits = 16;
constexpr uint32_t kWholeRunPredictor = 31;
// A value's Rice parameter is floor(log2(mean / 2^9 + 3)); a run's is 7 + floor((mean + 16) / 64) - floor(log2
// mean); both at most the cookie's kb.
constexpr uint32_t kValueMeanBias = 3;
constexpr uint32_t kRunParameterBase = 7;
constexpr uint32_t kRunMeanRounding = 16;
constexpr uint32_t kRunMeanShift = 6;

inline uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }
inline int32_t S(uint32_t v) { return static_cast<int32_t>(v); }

// Sign extension from `width` bits (0 gives 0).
inline int32_t Extend(uint32_t v, uint32_t width) {
  if (width == 0) return 0;
  return S(v << (32 - width)) >> (32 - width);
}

inline int32_t Sign(int32_t v) { return (v > 0) - (v < 0); }

uint32_t FloorLog2(uint32_t v) { return v == 0 ? 0 : 31 - std::countl_zero(v); }

// A value of prefix `pre` and suffix width `k` (1 to 24): the suffix takes k bits, or k - 1 when its top k - 1
// bits are 0.
uint32_t AlacReadCodedValue(lossless::BitWindow& window, uint32_t pre, uint32_t k) {
  if (k == 1) return pre;
  window.Fill();
  const uint32_t v = window.Peek(k);
  const uint32_t step = (1u << k) - 1;
  if (v >= 2) {
    window.Skip(k);
    return pre * step + v - 1;
  }
  window.Skip(k - 1);
  return pre * step;
}

[[gnu::noinline]] uint32_t ReadValueSlowly(lossless::BitWindow& window, uint32_t k, uint32_t escapeBits) {
  const uint32_t pre = window.ReadOnes(kEscapePrefix);
  return pre == kEscapePrefix ? window.ReadLong(escapeBits) : AlacReadCodedValue(window, pre, k);
}

// One coded value: a unary prefix of up to nine ones (nine: `escapeBits` plain bits follow), then the suffix.
// Codes that the window holds whole are taken apart at once; the rest, and the end of the data, go the long way
// on a copy, so that the window itself can stay in registers.
inline uint32_t ReadValue(lossless::BitWindow& window, uint32_t k, uint32_t escapeBits) {
  window.Fill();
  const uint32_t cache = window.Cache();
  const uint32_t pre = static_cast<uint32_t>(std::countl_one(cache));
  if (pre < kEscapePrefix && pre + 1 + k <= window.Bits()) {
    if (k == 1) {
      window.Drop(pre + 1);
      return pre;
    }
    const uint32_t v = (cache << (pre + 1)) >> (32 - k);
    const uint32_t step = (1u << k) - 1;
    if (v >= 2) {
      window.Drop(pre + 1 + k);
      return pre * step + v - 1;
    }
    window.Drop(pre + k);
    return pre * step;
  }
  lossless::BitWindow copy = window;
  const uint32_t value = ReadValueSlowly(copy, k, escapeBits);
  window = copy;
  return value;
}

}  // namespace

void AlacDecodeResidual(int32_t* out, uint32_t count, uint32_t chanBits, uint32_t mb, uint32_t kb, uint32_t pbFactor,
                        BitStream& reader) {
  lossless::BitWindow window(reader.Data(), reader.Size(), reader.BitsUsed());
  uint32_t mean = mb;
  uint32_t zeroRun = 0;
  for (uint32_t s = 0; s < count; ++s) {
    uint32_t k = FloorLog2((mean >> kMeanShift) + kValueMeanBias);
    if (k > kb) k = kb;
    const uint32_t d = ReadValue(window, k, chanBits) + zeroRun;
    const int32_t magnitude = S((d + 1) >> 1);
    out[s] = (d & 1) ? -magnitude : magnitude;
    mean = mean + pbFactor * d - ((pbFactor * mean) >> kMeanShift);
    if (d > kLargeValue) mean = kLargeValue;
    zeroRun = 0;
    if (mean < kRunMeanLimit && s + 1 < count) {
      k = kRunParameterBase + ((mean + kRunMeanRounding) >> kRunMeanShift) - FloorLog2(mean);
      if (k > kb) k = kb;
      uint32_t run = ReadValue(window, k, kRunEscapeBits);
      if (run > 0) {
        if (run > count - s - 1) run = count - s - 1;
        for (uint32_t i = 1; i <= run; ++i) out[s + i] = 0;
        s += run;
      }
      zeroRun = run > kLargeValue ? 0 : 1;
      mean = 0;
    }
    // Past the end of the data every code reads as 0; a frame length from damaged set-up data can be huge.
    if (window.Overrun()) break;
  }
  if (window.Overrun()) {
    reader.MarkOverrun();
  } else {
    reader.SeekBit(window.BitsUsed());
  }
}

namespace {

// One step of the adaptive predictor at sample j >= p + 1, for a tap count fixed at compile time or not.
template <uint32_t kTaps>
inline void AlacPredictStep(int32_t* x, uint32_t j, uint32_t p, int16_t* a, uint32_t chanBits, uint32_t half,
                            uint32_t denShift) {
  const uint32_t taps = kTaps != 0 ? kTaps : p;
  const int32_t top = x[j - taps - 1];
  uint32_t sum = 0;
#pragma GCC unroll 8
  for (uint32_t k = 0; k < taps; ++k) sum += U(a[k]) * (U(x[j - 1 - k]) - U(top));
  const int32_t residual = x[j];
  x[j] = Extend(U(residual) + U(top) + U(S(sum + half) >> denShift), chanBits);
  // The coefficients lean towards the taps that would have shrunk the error, the oldest first, until the error
  // has been accounted for.
  int32_t e = residual;
  if (e > 0) {
#pragma GCC unroll 8
    for (uint32_t i = 0; i < taps; ++i) {
      const uint32_t k = taps - 1 - i;
      const int32_t diff = S(U(top) - U(x[j - 1 - k]));
      const int32_t g = Sign(diff);
      const uint32_t magnitude = diff < 0 ? 0u - U(diff) : U(diff);  // g x diff
      a[k] = static_cast<int16_t>(a[k] - g);
      e = S(U(e) - (taps - k) * U(S(magnitude) >> denShift));
      if (e <= 0) break;
    }
  } else if (e < 0) {
#pragma GCC unroll 8
    for (uint32_t i = 0; i < taps; ++i) {
      const uint32_t k = taps - 1 - i;
      const int32_t diff = S(U(top) - U(x[j - 1 - k]));
      const int32_t g = Sign(diff);
      const uint32_t magnitude = diff < 0 ? 0u - U(diff) : U(diff);
      a[k] = static_cast<int16_t>(a[k] + g);
      e = S(U(e) - (taps - k) * U(S(0u - magnitude) >> denShift));  // -g x diff
      if (e >= 0) break;
    }
  }
}

template <uint32_t kTaps>
void AlacPredictRun(int32_t* x, uint32_t count, uint32_t p, int16_t* a, uint32_t chanBits, uint32_t half,
                    uint32_t denShift) {
  for (uint32_t j = p + 1; j < count; ++j) AlacPredictStep<kTaps>(x, j, p, a, chanBits, half, denShift);
}

}  // namespace

void AlacRestorePrediction(int32_t* x, uint32_t count, uint32_t chanBits, int16_t* a, uint32_t numCoefs,
                           uint32_t denShift) {
  if (count == 0 || numCoefs == 0) return;
  const uint32_t p = numCoefs;
  if (p == kWholeRunPredictor) {
    for (uint32_t j = 1; j < count; ++j) x[j] = Extend(U(x[j]) + U(x[j - 1]), chanBits);
    return;
  }
  const uint32_t warmUp = p < count ? p + 1 : count;
  for (uint32_t j = 1; j < warmUp; ++j) x[j] = Extend(U(x[j]) + U(x[j - 1]), chanBits);
  const uint32_t half = denShift == 0 ? 0 : 1u << (denShift - 1);
  // The usual tap counts get bodies of their own, unrolled with the coefficients in registers.
  switch (p) {
    case 4:
      return AlacPredictRun<4>(x, count, p, a, chanBits, half, denShift);
    case 8:
      return AlacPredictRun<8>(x, count, p, a, chanBits, half, denShift);
    default:
      return AlacPredictRun<0>(x, count, p, a, chanBits, half, denShift);
  }
}

Result AlacReadCompressed(AlacDecState& state, const AlacElementHeader& header, BitStream& reader, uint32_t channels,
                          uint32_t first) {
  struct Predictor {
    uint32_t mode, denShift, pbFactor, numCoefs;
    int16_t coefs[32];
  } predictors[2];
  const AlacCookie& cookie = state.cookie;
  for (uint32_t c = 0; c < channels; ++c) {
    Predictor& p = predictors[c];
    p.mode = reader.Read(4);
    p.denShift = reader.Read(4);
    p.pbFactor = reader.Read(3);
    p.numCoefs = reader.Read(5);
    for (uint32_t k = 0; k < p.numCoefs; ++k) p.coefs[k] = static_cast<int16_t>(reader.Read(16));
  }
  if (reader.Overrun()) return CodecErrNeedInput;
  const uint32_t count = header.sampleCount;
  if (header.bytesShifted > 0) {
    const uint32_t bits = 8 * header.bytesShifted;
    for (uint32_t s = 0; s < count; ++s) {
      for (uint32_t c = 0; c < channels; ++c) state.lowBits[first + c][s] = reader.Read(bits);
    }
    if (reader.Overrun()) return CodecErrNeedInput;
  }
  for (uint32_t c = 0; c < channels; ++c) {
    const Predictor& p = predictors[c];
    int32_t* x = state.channel[first + c];
    AlacDecodeResidual(x, count, header.chanBits, cookie.mb, cookie.kb, p.pbFactor * (cookie.pb >> 2), reader);
    // Residuals that ran out of data leave the frame unusable: no prediction over a length that damaged set-up
    // data may have made huge.
    if (reader.Overrun()) return CodecErrNeedInput;
    if (p.mode != 0) {
      for (uint32_t j = 1; j < count; ++j) x[j] = Extend(U(x[j]) + U(x[j - 1]), header.chanBits);
    }
    AlacRestorePrediction(x, count, header.chanBits, predictors[c].coefs, p.numCoefs, p.denShift);
  }
  if (reader.Overrun()) return CodecErrNeedInput;
  return 0;
}

namespace {

// Puts the uncoded low bits back and keeps the top 16 bits of a sample of the stream's depth.
inline int32_t AlacTo16(int32_t v, uint32_t bitDepth, uint32_t shift, uint32_t low) {
  switch (bitDepth) {
    case 20:
      return v >> 4;
    case 24:
      return shift == 0 ? v >> 8 : S(U(v) << shift | low) >> 8;
    case 32:
      return shift == 0 ? v >> 16 : S(U(v) << shift | low) >> 16;
    default:
      return v;
  }
}

}  // namespace

void AlacConvertSingle(AlacDecState& state, const AlacElementHeader& header, uint32_t channel) {
  const uint32_t depth = state.cookie.bitDepth;
  const uint32_t shift = 8 * header.bytesShifted;
  int32_t* x = state.channel[channel];
  const uint32_t* low = state.lowBits[channel];
  for (uint32_t s = 0; s < header.sampleCount; ++s) x[s] = AlacTo16(x[s], depth, shift, shift ? low[s] : 0);
}

void AlacConvertPair(AlacDecState& state, const AlacElementHeader& header, uint32_t first) {
  const uint32_t depth = state.cookie.bitDepth;
  if (depth != 16 && depth != 20 && depth != 24 && depth != 32) return;
  const uint32_t shift = 8 * header.bytesShifted;
  int32_t* u = state.channel[first];
  int32_t* v = state.channel[first + 1];
  if (depth == 16) {
    // 16-bit samples only need unmixing.
    if (header.mixRes == 0) return;
    for (uint32_t s = 0; s < header.sampleCount; ++s) {
      const int32_t e = S(U(u[s]) - U(S(U(header.mixRes) * U(v[s])) >> header.mixBits));
      u[s] = S(U(e) + U(v[s]));
      v[s] = e;
    }
    return;
  }
  const uint32_t* lowU = state.lowBits[first];
  const uint32_t* lowV = state.lowBits[first + 1];
  for (uint32_t s = 0; s < header.sampleCount; ++s) {
    int32_t left = u[s];
    int32_t right = v[s];
    if (header.mixRes != 0) {
      const int32_t e = S(U(u[s]) - U(S(U(header.mixRes) * U(v[s])) >> header.mixBits));
      left = S(U(e) + U(v[s]));
      right = e;
    }
    u[s] = AlacTo16(left, depth, shift, shift ? lowU[s] : 0);
    v[s] = AlacTo16(right, depth, shift, shift ? lowV[s] : 0);
  }
}

}  // namespace zkaudec
