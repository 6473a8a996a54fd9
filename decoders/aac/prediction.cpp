/*
 * Adds predictions to the spectrum of long-window frames in two independent ways. The first keeps
 * six packed 16-bit floats per spectral line and adapts them from the reconstructed values, so it
 * has to run on each frame, whether or not a band uses the prediction. The second windows and
 * transforms a stretch of past output, then adds the result in the bands flagged for it; between
 * frames it keeps only the lag.
 */
#include "common/codec.h"
#include "decoders/aac/arith.h"
#include "decoders/aac/filterbank.h"
#include "decoders/aac/tools.h"

#include <array>

namespace zkaudec::aac {
namespace {

constexpr uint8_t kPredictorBands[12] = {33, 33, 38, 40, 40, 40, 41, 41, 37, 37, 37, 34};
constexpr int16_t kAlpha = 0x7400;  // 0.90625
constexpr int16_t kA = 0x7A00;      // 0.953125
constexpr uint16_t kPackedZero = 127;
// In the order r0, r1, cor0, cor1, var0, var1. The first four are zero; 255 is exponent -1 with
// mantissa 0x4000, so both variances start at 0.5 * 2 = 1.
constexpr uint16_t kResetValues[6] = {127, 127, 127, 127, 255, 255};

// value = (m / 32768) * 2^(-e)
struct AacDecPredFloat {
  int16_t m;
  int16_t e;
};

// Moves the leading bit of s to the top of a 16-bit mantissa and corrects the exponent by the same
// shift. s = 3 with exponent 0 has 29 bits of headroom and becomes m = 24576, e = 13.
AacDecPredFloat AacDecPredNormalise(int32_t s, int exponent) {
  if (s == 0) return {0, 0};
  const int d = BasicOpNormL(s);
  const int32_t m = d >= 16 ? s << (d - 16) : s >> (16 - d);
  return {static_cast<int16_t>(m), static_cast<int16_t>(exponent + d - 16)};
}

// The packed word holds the sign in bit 15, seven fraction bits below an implied leading one, and
// a signed exponent in the low byte. 0x4003 gives m = 0x6000, e = 3, or 0.75 / 8.
AacDecPredFloat AacDecPredUnpack(uint16_t packed) {
  if ((packed & 0xFF) == kPackedZero) return {0, 0};
  int32_t m = 0x4000 | ((packed & 0x7F00) >> 1);
  if (packed & 0x8000) m = -m;
  return {static_cast<int16_t>(m), static_cast<int16_t>(static_cast<int8_t>(packed & 0xFF))};
}

// Normalises again, since scaling and halving leave mantissas below 0x4000, and then cuts to seven
// fraction bits. The magnitude is 32-bit because -32768 has no 16-bit opposite.
uint16_t AacDecPredPack(AacDecPredFloat v) {
  if (v.m == 0) return kPackedZero;
  const int32_t magnitude = v.m < 0 ? -int32_t(v.m) : v.m;
  const int d = BasicOpNormL(magnitude);
  const int32_t n = d >= 16 ? magnitude << (d - 16) : magnitude >> (16 - d);
  const uint16_t bits = static_cast<uint16_t>(((n >> 7) & 0x7F) << 8);
  const uint8_t exponent = static_cast<uint8_t>(v.e + d - 16);
  return static_cast<uint16_t>((v.m < 0 ? 0x8000 : 0) | bits | exponent);
}

AacDecPredFloat AacDecPredMultiply(AacDecPredFloat a, AacDecPredFloat b) {
  return {BasicOpMult(a.m, b.m), static_cast<int16_t>(a.e + b.e)};
}

// A larger e means a smaller value, so the operand with the larger e is shifted right to match the
// other. 0.5 {0x4000, 0} plus 0.125 {0x4000, 2} adds 0x4000 and 0x1000 to give {0x5000, 0}, or
// 0.625. Zeros return early because their exponent carries no meaning.
AacDecPredFloat AacDecPredAdd(AacDecPredFloat a, AacDecPredFloat b) {
  if (a.m == 0) return b;
  if (b.m == 0) return a;
  int32_t ma = a.m, mb = b.m;
  const int difference = a.e - b.e;
  int smaller = a.e;
  if (difference > 0) {
    ma >>= difference < 16 ? difference : 16;
    smaller = b.e;
  } else {
    mb >>= -difference < 16 ? -difference : 16;
  }
  return AacDecPredNormalise(ma + mb, smaller);
}

int AacDecPredCompare(AacDecPredFloat a, AacDecPredFloat b) {
  int32_t ma = a.m, mb = b.m;
  if (ma && mb) {
    const int difference = a.e - b.e;
    if (difference > 0) {
      ma >>= difference < 16 ? difference : 16;
    } else {
      mb >>= -difference < 16 ? -difference : 16;
    }
  }
  return ma < mb ? -1 : ma > mb ? 1 : 0;
}

AacDecPredFloat AacDecPredFromInteger(int32_t x) {
  if (x == 0) return {0, 0};
  const int d = BasicOpNormL(x);
  const int32_t m = d >= 16 ? x << (d - 16) : x >> (16 - d);
  return {static_cast<int16_t>(m), static_cast<int16_t>(d - 31)};
}

int32_t AacDecPredToInteger(AacDecPredFloat v) { return BasicOpLShrNoSat(v.m, v.e + 15); }

// 0.953125 / VAR for an unpacked, positive VAR: its mantissa has only the 128 values 0x4000 | k << 7, so the
// quotients floor(15616 x 32768 / m) come from a table.
constexpr auto kReciprocals = [] {
  std::array<int16_t, 128> table{};
  for (int k = 0; k < 128; ++k) table[k] = static_cast<int16_t>((15616 * 32768) / (0x4000 | k << 7));
  return table;
}();

// `var` must come straight from unpacking and be positive, or the table index is wrong; callers
// compare it with one first. The table holds half the quotient, hence the -1: for 2 = {0x4000, -2}
// the result is {31232, 1}, about 0.4766.
AacDecPredFloat AacDecPredReciprocal(AacDecPredFloat var) {
  return {kReciprocals[(var.m - 0x4000) >> 7], static_cast<int16_t>(-1 - var.e)};
}

AacDecPredFloat AacDecPredNegate(AacDecPredFloat v) {
  return {static_cast<int16_t>(v.m == -32768 ? 32767 : -v.m), v.e};
}
AacDecPredFloat AacDecPredScale(AacDecPredFloat v, int16_t factor) { return {BasicOpMult(v.m, factor), v.e}; }

void AacDecMainPredictLine(AacDecPredState& state, int32_t& value, bool used) {
  AacDecPredFloat r0 = AacDecPredUnpack(state.values[0]), r1 = AacDecPredUnpack(state.values[1]);
  AacDecPredFloat cor0 = AacDecPredUnpack(state.values[2]), cor1 = AacDecPredUnpack(state.values[3]);
  AacDecPredFloat var0 = AacDecPredUnpack(state.values[4]), var1 = AacDecPredUnpack(state.values[5]);
  constexpr AacDecPredFloat kOne{32767, 0};
  const AacDecPredFloat k1 =
      AacDecPredCompare(var0, kOne) > 0 ? AacDecPredMultiply(cor0, AacDecPredReciprocal(var0)) : AacDecPredFloat{0, 0};
  // Only the output needs k2; the state update below uses k1 alone and runs for unused lines too.
  if (used) {
    const AacDecPredFloat k2 = AacDecPredCompare(var1, kOne) > 0 ? AacDecPredMultiply(cor1, AacDecPredReciprocal(var1))
                                                                 : AacDecPredFloat{0, 0};
    const AacDecPredFloat prediction = AacDecPredAdd(AacDecPredMultiply(k1, r0), AacDecPredMultiply(k2, r1));
    value = WrapAdd(value, AacDecPredToInteger(prediction));
  }
  // Taken after the prediction was added, so the state adapts to the reconstructed value and not
  // to the transmitted residual.
  const AacDecPredFloat e0 = AacDecPredFromInteger(value);
  const AacDecPredFloat e1 = AacDecPredAdd(e0, AacDecPredNegate(AacDecPredMultiply(k1, r0)));
  AacDecPredFloat sum0 = AacDecPredAdd(AacDecPredMultiply(r0, r0), AacDecPredMultiply(e0, e0));
  // Halving the mantissa makes the sum of squares a mean; the next addition restores the normal
  // form.
  sum0.m = static_cast<int16_t>(sum0.m >> 1);
  AacDecPredFloat sum1 = AacDecPredAdd(AacDecPredMultiply(r1, r1), AacDecPredMultiply(e1, e1));
  sum1.m = static_cast<int16_t>(sum1.m >> 1);
  var0 = AacDecPredAdd(AacDecPredScale(var0, kAlpha), sum0);
  var1 = AacDecPredAdd(AacDecPredScale(var1, kAlpha), sum1);
  cor0 = AacDecPredAdd(AacDecPredScale(cor0, kAlpha), AacDecPredMultiply(r0, e0));
  cor1 = AacDecPredAdd(AacDecPredScale(cor1, kAlpha), AacDecPredMultiply(r1, e1));
  // r1 needs the old r0, so it has to be computed before r0 is replaced.
  r1 = AacDecPredScale(AacDecPredAdd(r0, AacDecPredNegate(AacDecPredMultiply(k1, e0))), kA);
  r0 = AacDecPredScale(e0, kA);
  state.values[0] = AacDecPredPack(r0), state.values[1] = AacDecPredPack(r1);
  state.values[2] = AacDecPredPack(cor0), state.values[3] = AacDecPredPack(cor1);
  state.values[4] = AacDecPredPack(var0), state.values[5] = AacDecPredPack(var1);
}

void AacDecPredResetLine(AacDecPredState& state) {
  for (int i = 0; i < 6; ++i) state.values[i] = kResetValues[i];
}

}  // namespace

void AacDecPredResetAll(AacDecPredState* states, int count) {
  for (int i = 0; i < count; ++i) AacDecPredResetLine(states[i]);
}

void AacDecMainPredict(AacDecChannel& channel, const AacDecBandTables& bands, int frameLength) {
  AacDecPredState* states = channel.predictor;
  if (!states) return;
  const AacDecIcsInfo& ics = channel.ics;
  if (!AacDecIcsIsLong(ics)) {
    // A short-window frame has no matching lines to adapt from, so all predictors start afresh.
    AacDecPredResetAll(states, frameLength);
    return;
  }
  const int limit = bands.rateIndex < 12 ? kPredictorBands[bands.rateIndex] : 0;
  const int16_t* offsets = bands.longOffsets;
  for (int b = 0; b < limit && b < bands.numLong; ++b) {
    const bool used = ics.predictorDataPresent && b < ics.predMaxSfb && ics.predictionUsed[b];
    for (int k = offsets[b]; k < offsets[b + 1] && k < frameLength; ++k)
      AacDecMainPredictLine(states[k], channel.spectrum[k], used);
  }
  if (ics.predictorDataPresent && ics.predictorReset) {
    const int group = ics.predictorResetGroup;
    // Group g covers lines g - 1, g + 29, g + 59 and so on. Group 0 starts at -1 and resets
    // nothing.
    for (int k = group - 1; k >= 0 && k < frameLength; k += 30) AacDecPredResetLine(states[k]);
  }
  // Noise bands restart their predictors.
  for (int b = 0; b < ics.maxSfb; ++b) {
    // Noise lines are generated in the decoder, so an encoder could not track predictors adapted
    // to them.
    if (channel.side.codebooks[b] != kNoiseBook) continue;
    for (int k = offsets[b]; k < offsets[b + 1]; ++k) AacDecPredResetLine(states[k]);
  }
}

Result AacDecLtpPredict(AacDecChannel& channel, const AacDecBandTables& bands, int n, uint8_t previousShape,
                        int32_t* scratch) {
  static constexpr int16_t kLtpCoefficient[8] = {9352, 11413, 13320, 14931, 16137, 17496, 19572, 22438};
  AacDecIcsInfo& ics = channel.ics;
  if (!AacDecIcsIsLong(ics) || !channel.ltpHistory) return 0;
  if (ics.ltpLagUpdate) channel.ltpLag = ics.ltpLag;
  const int lag = channel.ltpLag;
  // A lag beyond the history would reach before it.
  if (lag > 2 * n) return CodecErrBadData;
  // The transform reads 2n samples from here. With n = 1024, lag 2048 starts at index 0 and lag 0
  // at 2048, so the history must hold 4n samples.
  const int16_t* history = channel.ltpHistory + 2 * n - lag;
  const int16_t coefficient = kLtpCoefficient[ics.ltpCoef & 7];
  // The rising half takes the previous frame's window shape and the falling half this frame's, as
  // in the overlap of the two frames.
  const int16_t* rise = AacDecWindowTable(previousShape, n, true);
  const int16_t* fall = AacDecWindowTable(ics.windowShape, n, true);
  int32_t* x = scratch;                 // 2N windowed values
  int32_t* spectrum = scratch + 2 * n;  // N coefficients
  // The three areas together need 5n values of scratch.
  int32_t* work = scratch + 3 * n;      // 2N for the transform
  for (int i = 0; i < 2 * n; ++i) {
    const int32_t v = int32_t(coefficient) * history[i];
    const int16_t w = i < n ? rise[i] : fall[2 * n - 1 - i];
    x[i] = static_cast<int32_t>((int64_t(v) * w) >> 15);
  }
  AacDecMdct(x, spectrum, n, work);
  const int16_t* offsets = bands.longOffsets;
  const int count = ics.maxSfb < 40 ? ics.maxSfb : 40;
  for (int b = 0; b < count; ++b) {
    if (!ics.ltpLongUsed[b]) continue;
    for (int k = offsets[b]; k < offsets[b + 1]; ++k) channel.spectrum[k] = WrapAdd(channel.spectrum[k], spectrum[k]);
  }
  return 0;
}

}  // namespace zkaudec::aac
