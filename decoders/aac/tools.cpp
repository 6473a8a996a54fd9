/*
 * Turns the quantised integers of an element's one or two channels into finished spectral lines,
 * in place. AacDecApplyElementTools drives the order: rescaling of each channel, M/S on a pair,
 * then prediction and noise channel by channel, intensity, and TNS last. Band data is looked up by
 * slot, g * kMaxBands + b, so the windows of a group share one codebook and one band value, while
 * the spectrum pointer moves on by windowStride for each window. The stereo and noise steps also
 * talk through the context: mask bits, shared marks and stored seeds written by one step steer the
 * later ones.
 */
#include "decoders/aac/tools.h"

#include "common/codec.h"
#include "decoders/aac/arith.h"
#include "decoders/aac/filterbank.h"
#include "decoders/aac/tables/tool_formulas.h"

#include <cstring>

namespace zkaudec::aac {
namespace {

constexpr int32_t kFraction[4] = {268435456, 319225354, 379625062, 451452825};  // 2^(k/4) in Q28
constexpr int16_t kIntensityGain[4] = {32767, 27554, 23170, 19483};             // 2^(-k/4) in Q15
// 2^(k/4) in Q30, the quarter steps of a noise band's energy.
constexpr int32_t kNoiseFraction[4] = {1073741824, 1276901416, 1518500249, 1805811301};
constexpr int kMaxQuantised = 8191;
constexpr int kSmallMagnitudes = 16;  // the magnitudes below the escape of codebook 11

// Needs 0 <= m <= 8191. Above 1024 the table is read at m / 8 and scaled by 8^(4/3) = 16, with
// linear interpolation over the low three bits. For m = 1030, j is 128 and the result is 16 times
// entry 128 plus 6 eighths of the step to entry 129. The largest m gives j + 1 = 1024, the last
// index the direct look-up also uses.
int32_t AacDecPowerOfFourThirds(int32_t m) {
  if (m <= 1024) return kRescale[m];
  const int j = m >> 3;
  return 16 * (kRescale[j] + ((kRescale[j + 1] - kRescale[j]) >> 3) * (m & 7));
}

}  // namespace

namespace {

// |q|^(4/3) 2^(sf/4 - 22) of one value, given the band's shift and quarter-step fraction.
inline int32_t AacDecRescaleWith(int32_t q, int shift, int fraction) {
  // Clamping keeps the table index in range for a caller that has not checked the magnitude; the
  // sign is put back at the end.
  const int32_t m = q < 0 ? (q < -kMaxQuantised ? kMaxQuantised : -q) : (q > kMaxQuantised ? kMaxQuantised : q);
  const int32_t t = AacDecPowerOfFourThirds(m);
  int32_t r = 0;
  if (shift >= 0) {
    // Large scale factors saturate rather than wrap or vanish.
    if (fraction == 0) {
      r = BasicOpLShl(t, shift);
    } else {
      const int64_t product = int64_t(t) * kFraction[fraction];
      const int32_t high = static_cast<int32_t>(product >> 32);
      // The shift can reach 34 (sf 253 to 255). Comparing it with the leading zeros first sends
      // such cases to kMax32, so 32 - shift is not evaluated when it would be negative.
      r = shift > dsp::Clz(static_cast<uint32_t>(high)) - 1 ? kMax32 : static_cast<int32_t>(product >> (32 - shift));
    }
  } else {
    const int s = -shift;
    // t stays below 2^29, so the rounding addition fits 32 unsigned bits.
    const int32_t rounded = s >= 32 ? 0 : static_cast<int32_t>((static_cast<uint32_t>(t) + (1u << (s - 1))) >> s);
    r = fraction == 0 ? rounded : BasicOpMpy32x32High(rounded, kFraction[fraction]);
  }
  return q < 0 ? WrapSub(0, r) : r;
}

// Splits sf into whole powers of two and a quarter-step remainder. The two offsets differ by 4
// because multiplying by a Q28 fraction and dropping 32 bits already divides by 16: sf = 132 gives
// shift 0 and uses t as it is, sf = 133 gives shift 4 and takes t * 2^(1/4) as product >> 28. An
// sf outside 0 to 255 is treated as 0.
inline void AacDecBandScale(int sf, int& shift, int& fraction) {
  if (sf < 0 || sf > 255) sf = 0;
  fraction = sf & 3;
  shift = fraction == 0 ? sf / 4 - 33 : sf / 4 - 29;
}

}  // namespace

// Works in place and stops at the first magnitude out of range, so after an error part of the
// spectrum is rescaled and the rest still quantised.
Result AacDecInverseQuantizeChannel(AacDecChannel& channel, const AacDecBandTables& bands) {
  const AacDecIcsInfo& ics = channel.ics;
  const AacDecSideInfo& side = channel.side;
  const int16_t* offsets = AacDecIcsBandOffsets(ics, bands);
  int window = 0;
  for (int g = 0; g < ics.numWindowGroups; ++g) {
    for (int w = 0; w < ics.windowGroupLength[g]; ++w, ++window) {
      int32_t* line = channel.spectrum + window * channel.windowStride;
      for (int b = 0; b < ics.maxSfb; ++b) {
        const int slot = g * kMaxBands + b;
        const uint8_t book = side.codebooks[slot];
        // For noise and intensity books the band value is an energy or a position, read later by
        // those tools, and must not be taken as a scale factor.
        if (book == kZeroBook || (book >= kNoiseBook && book <= kIntensity)) continue;
        int shift = 0, fraction = 0;
        AacDecBandScale(side.bandValues[slot], shift, fraction);
        // Most values are small: each small magnitude of the band is rescaled once, when first met.
        int32_t small[kSmallMagnitudes];
        // Bit m is set once small[m] is filled; the array starts uninitialised, so an entry may be
        // read only after its bit is set.
        uint32_t known = 0;
        for (int k = offsets[b]; k < offsets[b + 1]; ++k) {
          const int32_t q = line[k];
          if (q == 0) continue;
          // Negating in unsigned arithmetic gives the most negative integer a magnitude of 2^31,
          // which the range check then rejects.
          const uint32_t m = q < 0 ? 0u - uint32_t(q) : uint32_t(q);
          if (m >= kSmallMagnitudes) {
            // Only a large magnitude can be out of range.
            if (m > uint32_t(kMaxQuantised)) return CodecErrBadData;
            line[k] = AacDecRescaleWith(q, shift, fraction);
            continue;
          }
          if (!(known >> m & 1)) small[m] = AacDecRescaleWith(int32_t(m), shift, fraction), known |= 1u << m;
          line[k] = q < 0 ? WrapSub(0, small[m]) : small[m];
        }
      }
    }
  }
  return 0;
}

namespace {

bool AacDecPnsIsNoiseBand(const AacDecChannel& ch, int slot) { return ch.pns.present && ch.pns.noiseBand[slot]; }

// Replaces the pair by its sum and difference where bit g of msMask[b] is set. The left channel's
// window grouping and offsets serve both channels, so the caller runs this only with a common
// window.
void AacDecApplyMs(AacDecChannel& left, AacDecChannel& right, const AacDecElementContext& context,
                   const int16_t* offsets) {
  const AacDecIcsInfo& ics = left.ics;
  int window = 0;
  for (int g = 0; g < ics.numWindowGroups; ++g) {
    for (int w = 0; w < ics.windowGroupLength[g]; ++w, ++window) {
      int32_t* l = left.spectrum + window * left.windowStride;
      int32_t* r = right.spectrum + window * right.windowStride;
      for (int b = 0; b < ics.maxSfb; ++b) {
        if (!(context.msMask[b] >> g & 1)) continue;
        for (int k = offsets[b]; k < offsets[b + 1]; ++k) {
          const int32_t a = l[k], d = r[k];
          l[k] = WrapAdd(a, d), r[k] = WrapSub(a, d);
        }
      }
    }
  }
}

// Overwrites the right channel's intensity bands with the left lines times 2^(-p/4), so the left
// channel must be complete by then.
void AacDecApplyIntensity(AacDecChannel& left, AacDecChannel& right, const AacDecElementContext& context,
                          const int16_t* offsets) {
  const AacDecIcsInfo& ics = left.ics;
  int window = 0;
  for (int g = 0; g < ics.numWindowGroups; ++g) {
    for (int w = 0; w < ics.windowGroupLength[g]; ++w, ++window) {
      const int32_t* l = left.spectrum + window * left.windowStride;
      int32_t* r = right.spectrum + window * right.windowStride;
      for (int b = 0; b < ics.maxSfb; ++b) {
        const int slot = g * kMaxBands + b;
        const uint8_t book = right.side.codebooks[slot];
        if (book != kIntensity && book != kIntensity2) continue;
        const int p = right.side.bandValues[slot];
        const bool invert = context.msMaskPresent == 1 && (context.msMask[b] >> g & 1);
        // kIntensity copies in phase and kIntensity2 with the sign flipped; a set mask bit swaps
        // the two, but only when msMaskPresent is 1.
        const bool negative = (book == kIntensity) == invert;
        // Rounding down keeps the fraction in 0 to 3 for negative positions too: p = -3 gives
        // whole -1 and fraction 1, thus a doubling times 2^(-1/4), which is 2^(3/4).
        const int whole = p >= 0 ? p / 4 : -((-p + 3) / 4);  // floor(p / 4)
        const int fraction = p - 4 * whole;
        for (int k = offsets[b]; k < offsets[b + 1]; ++k) {
          // A left shift saturates: intensity never turns a large value into a wrapped one.
          int32_t v = whole < 0 ? BasicOpLShl(l[k], -whole) : BasicOpLShrNoSat(l[k], whole);
          if (fraction) v = BasicOpMulW(v, kIntensityGain[fraction]);
          r[k] = negative ? WrapSub(0, v) : v;
        }
      }
    }
  }
}

// Must run before M/S. It records each masked slot for the noise step, then clears the mask bit
// where both channels hold noise, so that M/S leaves the band alone and the mark alone carries the
// link between the channels.
void AacDecPnsMarkMs(AacDecChannel& left, AacDecChannel& right, AacDecElementContext& context) {
  for (int g = 0; g < left.ics.numWindowGroups; ++g) {
    for (int b = 0; b < left.ics.maxSfb; ++b) {
      if (!(context.msMask[b] >> g & 1)) continue;
      const int slot = g * kMaxBands + b;
      context.sharedMarks[slot] = 1;
      if (AacDecPnsIsNoiseBand(left, slot) && AacDecPnsIsNoiseBand(right, slot))
        context.msMask[b] &= static_cast<uint8_t>(~(1u << g));
    }
  }
}

// Here k is the channel's index in the element, and channel 0 must come first because it fills
// seedSlots. In a marked slot, channel 1 starts from the seed that preceded channel 0's latest
// window of that slot, which correlates the two noises, and the element's running seed does not
// advance.
void AacDecApplyPns(AacDecChannel& ch, const AacDecElementContext& context, int k, const int16_t* offsets) {
  if (!ch.pns.present) return;
  const AacDecIcsInfo& ics = ch.ics;
  int window = 0;
  for (int g = 0; g < ics.numWindowGroups; ++g) {
    for (int w = 0; w < ics.windowGroupLength[g]; ++w, ++window) {
      int32_t* line = ch.spectrum + window * ch.windowStride;
      for (int b = 0; b < ics.maxSfb; ++b) {
        const int slot = g * kMaxBands + b;
        if (!ch.pns.noiseBand[slot]) continue;
        const int count = offsets[b + 1] - offsets[b];
        if (k >= 1 && context.sharedMarks[slot]) {
          AacDecPnsGenerate(line + offsets[b], count, context.seedSlots[slot], ch.side.bandValues[slot]);
        } else {
          context.seedSlots[slot] = *context.seed;
          AacDecPnsGenerate(line + offsets[b], count, *context.seed, ch.side.bandValues[slot]);
        }
      }
    }
  }
}

// Square root rounded down, one result bit per round, without division. For v = 10 the first bit
// is 4, leaving 6 with root 4; the next round subtracts 5 and returns 3. Zero gives 0.
uint32_t AacDecIntegerSqrt(uint32_t v) {
  uint32_t root = 0, bit = 1u << 30;
  while (bit > v) bit >>= 2;
  while (bit) {
    if (v >= root + bit) {
      v -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}

}  // namespace

// Fills a band with pseudo-random lines, then scales them by the inverse root of their own summed
// squares, so that the level follows `energy` and not the numbers drawn. The seed is advanced once
// per line in the caller's variable.
void AacDecPnsGenerate(int32_t* values, int count, uint32_t& seed, int32_t energy) {
  uint32_t total = 0;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    values[i] = static_cast<int32_t>(seed);
    total += static_cast<uint32_t>(AacDecMpy32x32(values[i], values[i]) >> 7);
  }
  const uint32_t root = AacDecIntegerSqrt(total);
  if (root == 0) {
    // A zero energy (only for a degenerate run of seeds) leaves the band silent.
    std::memset(values, 0, sizeof(int32_t) * count);
    return;
  }
  int32_t gain = static_cast<int32_t>(2147483647u / root);
  // A remainder of 0 to 3 for negative energies as well: -5 gives fraction 3 and whole -2. Four
  // energy steps double the amplitude.
  const int fraction = ((energy % 4) + 4) % 4;
  const int whole = (energy - fraction) / 4;
  gain = AacDecMpy32x32(gain, kNoiseFraction[fraction]);
  const int c = 15 - whole;
  for (int i = 0; i < count; ++i) {
    const int32_t v = AacDecMpy32x32(gain, values[i]);
    values[i] = c > 0 ? BasicOpLShrNoSat(v, c) : BasicOpLShl(v, -c);
  }
}

// Step-up recursion from reflection coefficients to a direct-form predictor in Q24, with lpc[0] =
// 1.0. Coefficients 0.5 and 0.25 give lpc[1] = 0.5 + 0.25 * 0.5 = 0.625 and lpc[2] = 0.25. The
// order may be at most 20, and lpc needs order + 1 entries.
void AacDecTnsCoefToLpc(int order, int resolution, int compress, const uint8_t* codes, int32_t* lpc) {
  const int32_t* table = resolution == 3 ? (compress ? kTnsCoef3Compressed.data() : kTnsCoef3.data())
                                         : (compress ? kTnsCoef4Compressed.data() : kTnsCoef4.data());
  lpc[0] = 1 << 24;
  int32_t previous[21];
  for (int m = 1; m <= order; ++m) {
    const int32_t k = table[codes[m - 1]];
    // Each update pairs entry j with entry m - j of the preceding order, so the old values are
    // copied before being overwritten.
    for (int j = 0; j < m; ++j) previous[j] = lpc[j];
    for (int j = 1; j < m; ++j)
      lpc[j] = WrapAdd(previous[j], static_cast<int32_t>((int64_t(k) * previous[m - j]) >> 24));
    lpc[m] = k;
  }
}

namespace {

// Highest band that TNS may reach, by sampling rate index, for each frame length and window type.
constexpr uint8_t kTnsLong[13] = {31, 31, 34, 40, 42, 51, 46, 46, 42, 42, 42, 39, 39};
constexpr uint8_t kTnsShort[13] = {9, 9, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14};
constexpr uint8_t kTns512[13] = {31, 31, 31, 31, 32, 37, 31, 31, 31, 31, 31, 31, 31};
constexpr uint8_t kTns480[13] = {31, 31, 31, 31, 32, 37, 30, 30, 30, 30, 30, 30, 30};

// All-pole filter in place: each output is the input less the weighted sum of the previous `order`
// outputs, which start at zero. A step of -1 runs it from the highest line down.
void AacDecTnsFilter(int32_t* first, int count, int step, const int32_t* lpc, int order) {
  int32_t state[40] = {};
  int head = 0;  // state[head .. head + order) are the newest outputs, newest first
  for (int n = 0; n < count; ++n, first += step) {
    // The sum wraps like the 64-bit accumulator of the hardware.
    uint64_t acc = 0;
    for (int j = 1; j <= order; ++j) acc += static_cast<uint64_t>(int64_t(lpc[j]) * state[head + j - 1]);
    const int32_t y = WrapSub(*first, static_cast<int32_t>(static_cast<int64_t>(acc) >> 24));
    *first = y;
    // The history slides down through the buffer and is moved back up only when head reaches 0.
    // With order 2, head goes 0, 2, 1, 0, 2. This uses 2 * order entries, so 40 suffice for order
    // 20.
    if (head == 0) {
      for (int j = 0; j < order - 1; ++j) state[order + 1 + j] = state[j];
      head = order;
    } else {
      --head;
    }
    state[head] = y;
  }
}

}  // namespace

void AacDecApplyTns(const AacDecTnsData& tns, const AacDecIcsInfo& ics, int32_t* spectrum,
                    const AacDecBandTables& bands, int stride, int frameLength) {
  const bool eightShort = !AacDecIcsIsLong(ics);
  const int windows = eightShort ? 8 : 1;
  const int16_t* offsets = AacDecIcsBandOffsets(ics, bands);
  const int index = bands.rateIndex < 13 ? bands.rateIndex : 12;
  int limit = frameLength == 512   ? kTns512[index]
              : frameLength == 480 ? kTns480[index]
              : eightShort         ? kTnsShort[index]
                                   : kTnsLong[index];
  if (limit > ics.numSwb) limit = ics.numSwb;
  for (int w = 0; w < windows; ++w) {
    for (int f = 0; f < tns.nFilt[w]; ++f) {
      const AacDecTnsFilterSlot& filter = tns.filters[3 * w + f];
      if (!filter.order) continue;
      int32_t lpc[21];
      AacDecTnsCoefToLpc(filter.order, filter.resolution, filter.compress, filter.coef, lpc);
      // Both edges are held to the table limit, the band count and maxSfb. With a limit of 40 and
      // maxSfb 38, a filter over bands 30 to 45 covers 30 to 37, and one lying wholly above
      // becomes empty and is skipped.
      int startBand = filter.bottom < limit ? filter.bottom : limit;
      int endBand = filter.top < limit ? filter.top : limit;
      if (startBand > ics.maxSfb) startBand = ics.maxSfb;
      if (endBand > ics.maxSfb) endBand = ics.maxSfb;
      const int start = offsets[startBand], end = offsets[endBand];
      if (end <= start) continue;
      int32_t* line = spectrum + w * stride;
      if (filter.direction) {
        AacDecTnsFilter(line + end - 1, end - start, -1, lpc, filter.order);
      } else {
        AacDecTnsFilter(line + start, end - start, 1, lpc, filter.order);
      }
    }
  }
}

int32_t AacDecApplyElementTools(AacDecChannel* const* channels, int channelCount, AacDecElementContext& context) {
  const AacDecBandTables& bands = *context.bands;
  // All channels are rescaled before any stereo step, since M/S mixes lines of both and needs them
  // on the same scale.
  for (int c = 0; c < channelCount; ++c) {
    AacDecChannel& ch = *channels[c];
    if (ch.filterBankKind == 1 || ch.filterBankKind == 2)
      if (Failed(AacDecInverseQuantizeChannel(ch, bands))) return CodecErrBadData;
  }
  if (channelCount == 2) {
    AacDecChannel& left = *channels[0];
    AacDecChannel& right = *channels[1];
    const int16_t* offsets = AacDecIcsBandOffsets(left.ics, bands);
    if (left.side.commonWindow) {
      if (left.pns.present || right.pns.present) AacDecPnsMarkMs(left, right, context);
      AacDecApplyMs(left, right, context, offsets);
    }
  }
  // Prediction and noise run first, so that intensity copies the finished left channel.
  for (int c = 0; c < channelCount; ++c) {
    AacDecChannel& ch = *channels[c];
    if (context.tools & kToolMain) AacDecMainPredict(ch, bands, context.frameLength);
    if ((context.tools & kToolLd) && ch.ics.ltpDataPresent) {
      const Result r =
          AacDecLtpPredict(ch, bands, context.frameLength, context.previousShapes[c], context.transformScratch);
      if (Failed(r)) return r;
    }
    AacDecApplyPns(ch, context, c, AacDecIcsBandOffsets(ch.ics, bands));
  }
  if (channelCount == 2)
    AacDecApplyIntensity(*channels[0], *channels[1], context, AacDecIcsBandOffsets(channels[0]->ics, bands));
  // TNS comes last, so the lines that intensity copied to the right channel pass through that
  // channel's own filters.
  for (int c = 0; c < channelCount; ++c) {
    AacDecChannel& ch = *channels[c];
    if (ch.side.tns.parsed)
      AacDecApplyTns(ch.side.tns, ch.ics, ch.spectrum, bands, ch.windowStride, context.frameLength);
  }
  return 0;
}

}  // namespace zkaudec::aac
