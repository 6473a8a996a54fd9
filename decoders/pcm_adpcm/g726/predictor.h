// The ITU-T G.726 decoder, block by block (clause 4), in the standard's integer formats.
//
// Signals are held as signed integers: SR, SE and SEZ in 16-bit two's complement, DQ as a signed magnitude of up to
// 15 bits, Y and YU in the 13-bit scale-factor format, YL with 6 more fraction bits. The delay lines of SR and DQ
// keep the standard's floating format (sign, 4-bit exponent, 6-bit mantissa), its three fields in one word.
#pragma once

#include "common/invariant.h"
#include "platform/dsp.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace zkaudec {

// What a decoded sample becomes: a G.711 code (A-law without the even-bit inversion) or a 16-bit sample.
enum class G726DecLaw : uint8_t { MuLaw = 0, ALaw = 1, Linear = 2 };

// The tables of one rate, indexed by the magnitude k of a code (decisions by interval).
struct G726DecRate {
  int bits;                           // bits per code word, 2 to 5
  std::span<const int16_t> dqln;      // RECONST: log2 of the reconstruction levels, Q7
  std::span<const int16_t> w;         // FUNCTW: scale-factor multipliers
  std::span<const int16_t> f;         // FUNCTF: rate-of-change weights
  std::span<const int16_t> decision;  // QUAN: decision levels, Q7, ascending (SYNC only)
  int leak;                           // UPB: leak shift of the zero-section coefficients
};

// A value in the floating format: mantissa 32 to 63 (32 with exponent 0 stands for 0), exponent 0 to 15, sign.
// One word holds each field as FMULT takes it: the mantissa times 32 as the low half (a 16 x 16 multiply's
// operand as it stands), the exponent as the shift 15 - exponent in bits 16 to 23, and the sign as +1 or -1 in
// the top byte, whose top bit is the value's sign and which the zero section's update multiplies by.
struct G726DecFloat {
  uint32_t word;

  uint32_t Shift() const { return (word >> 16) & 0xFF; }
  int32_t Sign() const { return static_cast<int32_t>(word) >> 24; }
};

// State variables; every delay line holds its newest value first.
constexpr uint32_t kG726DecZeros = 6;  // sections of the zero predictor
struct G726DecPredictor {
  G726DecFloat sr[2];        // SR(k-1), SR(k-2)
  int16_t a[2];              // pole coefficients A1, A2
  int16_t b[kG726DecZeros];  // zero coefficients B1 to B6
  // DQ(k-1) to DQ(k-6) are dqRing[dqNewest] to dqRing[dqNewest + 5]: the ring holds every value twice, six
  // apart, so that the newest six always lie in a row, and a new value moves none of the others.
  G726DecFloat dqRing[2 * kG726DecZeros];
  uint32_t dqNewest;  // 0 to 5
  int32_t dms;        // short-term mean of F(I)
  int32_t dml;        // long-term mean of F(I)
  int32_t ap;         // speed control
  int32_t yu;         // unlocked scale factor
  int32_t yl;         // locked scale factor
  bool td;            // tone detected
  bool pk[2];         // signs of the partial sums p(k-1), p(k-2)
};

// The standard's reset values: SR and DQ +0, YU 544, YL 34816, everything else 0.
void G726DecPredictorReset(G726DecPredictor& state);

// What Reset clears: the older halves of the delay lines (SR(k-2), DQ(k-2) to DQ(k-6), p(k-2)).
void G726DecPredictorClearHistory(G726DecPredictor& state);

// Decodes `codes` code words of `bits` bits (2 to 5), packed MSB-first from the start of `input`, into 16-bit words at
// `output`, each written once per channel (1 or 2): 16-bit samples, or 8-bit G.711 codes with A-law's even bits
// inverted. `input` holds at least the bytes that the codes touch.
void G726DecDecodeSamples(G726DecPredictor& state, int bits, G726DecLaw law, uint32_t channels, const uint8_t* input,
                          uint32_t codes, uint8_t* output);

// QUAN at `bits` bits (2 to 5): the code of a difference d whose log, less the scale, is n.
unsigned G726DecQuantize(int bits, int32_t d, int32_t n);

// Whether QUAN gives `code` for d and n, by a test on the code's own interval and sign.
bool G726DecRequantizes(int bits, unsigned code, int32_t d, int32_t n);

// ---- Blocks of the standard, exact and self-contained ---------------------------------------------------------

// len(m): the bit length of a non-negative value.
inline int G726DecLength(int32_t m) { return 32 - dsp::Clz(static_cast<uint32_t>(m)); }

// A value from its fields: mantissa 32 to 63, exponent 0 to 15.
constexpr G726DecFloat G726DecMakeFloat(bool negative, uint32_t exponent, uint32_t mantissa) {
  return {mantissa << 5 | (15 - exponent) << 16 | (negative ? 0xFFu : 0x01u) << 24};
}

// FLOATA, FLOATB: a magnitude of up to 15 bits in the floating format. Taken at the top of a word, where the
// shift drops a 16th bit (0 for -32768, as 16-bit arithmetic has it), with 0 as the value 1/2 like FMULT's
// coefficient: the leading zeros are then the shift 15 - exponent itself.
inline G726DecFloat G726DecToFloat(bool negative, uint32_t m) {
  uint32_t top = m << 17;
  if (top == 0) top = 1u << 16;
  const auto shift = static_cast<uint32_t>(dsp::Clz(top));
  const uint32_t mantissa32 = ((top << shift) >> 26) << 5;
  return {mantissa32 | shift << 16 | (negative ? 0xFFu : 0x01u) << 24};
}

// FMULT: a 16-bit coefficient times a value in the floating format, giving a 16-bit product.
inline int32_t G726DecFmult(int16_t coefficient, G726DecFloat value) {
  // The 13 bits of |c >> 2| at the top of a word, where a shift cuts them without a mask. A zero coefficient takes
  // mantissa 32 and exponent 0, which is the value 1/2: its one bit stands just below the 13.
  uint32_t top = static_cast<uint32_t>(std::abs(coefficient >> 2)) << 19;
  if (top == 0) top = 1u << 18;
  // The coefficient's exponent is 13 - z, its mantissa the 6 bits from the leading one.
  const int z = dsp::Clz(top);
  const uint32_t coefficientMantissa = (top << z) >> 26;
  // The standard's ((m m' + 48) >> 4) << 7, shifted right by 26 - e or left by e - 26 (e, the sum of the
  // exponents, is at most 28) and cut to 15 bits: here it is taken two bits higher, as m 32m' + 1536 with the
  // four bits above the five low zero bits cleared, so that one right shift by 28 - e = z + (15 - the value's
  // exponent) gives both.
  const int32_t mantissas = dsp::SmulBB(static_cast<int32_t>(coefficientMantissa), static_cast<int32_t>(value.word));
  const uint32_t product = static_cast<uint32_t>(mantissas + 1536) & ~(15u << 5);
  const int32_t magnitude = static_cast<int32_t>(product >> (z + value.Shift())) & 32767;
  return (coefficient ^ static_cast<int32_t>(value.word)) < 0 ? -magnitude : magnitude;
}

// MIX with LIMA: the quantizer scale factor Y from the unlocked and locked factors and the speed control.
constexpr int32_t G726DecMix(int32_t yu, int32_t yl, int32_t ap) {
  const int32_t al = ap >= 256 ? 64 : ap >> 2;
  const int32_t locked = yl >> 6;
  const int32_t difference = yu - locked;
  // The standard's product of a magnitude, given the difference's sign: a division rounded towards zero, which
  // for a negative product is the floor of the product plus 63.
  const int32_t product = difference * al;
  return locked + ((product + (product < 0 ? 63 : 0)) >> 6);
}

// ADDA, ANTILOG and FLOATA together: the magnitude of the quantized difference from its log (Q7) and the scale
// factor, and its floating form. Y is at most 5120 and dqln at most 566, so the exponent l >> 7 never exceeds 14.
// The magnitude's bit length is that exponent plus one, known before the magnitude: its floating form needs no
// count of leading zeros.
struct G726DecDifference {
  int32_t magnitude;
  G726DecFloat value;
};

inline G726DecDifference G726DecAntilogFloat(int32_t dqln, int32_t y, bool negative) {
  const int32_t l = dqln + (y >> 2);
  if (l < 0) return {0, G726DecMakeFloat(negative, 0, 32)};
  const int32_t shift = 14 - (l >> 7);  // 15 - the exponent
  const int32_t magnitude = ((128 + (l & 127)) << 7) >> shift;
  const auto exponent = static_cast<uint32_t>(15 - shift);
  return {magnitude, G726DecMakeFloat(negative, exponent, (static_cast<uint32_t>(magnitude) << 6) >> exponent)};
}

// COMPRESS: SR as a G.711 level. `negative` is the sign, `level` segment << 4 | step (0 to 127).
struct G726DecLevel {
  bool negative;
  int level;
};

inline G726DecLevel G726DecCompress(int16_t sr, G726DecLaw law) {
  // The magnitude in 16-bit arithmetic: -32768 has magnitude 0.
  const int32_t m = std::abs(static_cast<int32_t>(sr)) & ~0x8000;
  // Each segment has 16 steps over a span whose leading bit is one place higher than the last one's. A value x
  // of bit length L, shifted right by s = L - 5, leaves its leading bit as bit 4 over the step: the level is
  // segment << 4 plus that quotient less 16, where the segment is s - 1 (mu-law) or s (A-law). Past the largest
  // level it goes on rising, so a cut at 127 clamps it.
  int x, shift, segment;
  if (law == G726DecLaw::MuLaw) {
    x = m + 33;  // 33 to 32800; up to 8158 + 33 within the segments
    Invariant(x >= 33);
    shift = G726DecLength(x) - 5;
    segment = shift - 1;
  } else {
    // Halved, a negative value less one first: (m - 1) >> 1, which is 0 for m 0 as well.
    x = sr >= 0 ? m >> 1 : std::max(m - 1, 0) >> 1;
    // Segment 0 is as wide as segment 1, so its shift is 1 as well: the length is taken as at least 6.
    shift = G726DecLength(x | 32) - 5;
    segment = shift;
  }
  const int level = std::min(((segment - 1) << 4) + (x >> shift), 127);
  return {sr < 0, level};
}

// The 8-bit G.711 code of a level: mu-law complemented, A-law without the even-bit inversion.
constexpr int G726DecCode(G726DecLevel level, G726DecLaw law) {
  if (law == G726DecLaw::MuLaw) return (level.negative ? 0x7F : 0xFF) ^ level.level;
  return (level.negative ? 0x00 : 0x80) | level.level;
}

// EXPAND: the 16-bit linear value of a level (G.711's expansion).
constexpr int32_t G726DecExpand(G726DecLevel level, G726DecLaw law) {
  const int segment = level.level >> 4, step = level.level & 15;
  int32_t t;
  if (law == G726DecLaw::MuLaw) {
    t = ((step * 8 + 132) << segment) - 132;
  } else {
    t = segment == 0 ? step * 16 + 8 : (step * 16 + 0x108) << (segment - 1);
  }
  return level.negative ? -t : t;
}

// LOG: the log (Q7) of a non-negative difference magnitude.
inline int32_t G726DecLog(int32_t magnitude) {
  const int exponent = std::max(G726DecLength(magnitude) - 1, 0);
  return (exponent << 7) + (((magnitude << 7) >> exponent) & 127);
}

}  // namespace zkaudec
