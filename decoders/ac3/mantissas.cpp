// Mantissas of A/52 clause 7.3: grouped and plain quantiser codes to Q23 coefficients, dither for bap 0.
#include "decoders/ac3/bits.h"
#include "decoders/ac3/stages.h"
#include "decoders/ac3/tables/constants.h"

#include <algorithm>

namespace zkaudec::ac3 {
namespace {

constexpr uint32_t kDitherMultiplier = 47989;
constexpr int kDitherGain = 23170;  // 1/sqrt(2) in Q15

// A Q22 level scaled by 2^-exp into Q23.
int32_t ScaleLevel(int32_t level, int exp) { return (level * 2) >> std::min(exp, 31); }

// The level of one bin of bap 1 to 5, reading a new group where none is held.
int32_t ReadLevel(BitReader& reader, int bap, Ac3DecMantissaGroups& groups) {
  switch (bap) {
    case 1: {
      if (groups.count1 > 0) return groups.held1[--groups.count1];
      const uint16_t digits = kUngroup3[Ac3DecReadBits(reader, 5)];
      groups.held1 = {kLevels3[(digits >> 8) & 0xF], kLevels3[(digits >> 4) & 0xF]};
      groups.count1 = 2;
      return kLevels3[digits & 0xF];
    }
    case 2: {
      if (groups.count2 > 0) return groups.held2[--groups.count2];
      const uint16_t digits = kUngroup5[Ac3DecReadBits(reader, 7)];
      groups.held2 = {kLevels5[(digits >> 8) & 0xF], kLevels5[(digits >> 4) & 0xF]};
      groups.count2 = 2;
      return kLevels5[digits & 0xF];
    }
    case 3: {
      const uint32_t code = Ac3DecReadBits(reader, 3);
      return code < 7 ? kLevels7[code] : 0;
    }
    case 4: {
      if (groups.count4 > 0) {
        groups.count4 = 0;
        return groups.held4;
      }
      const uint16_t digits = kUngroup11[Ac3DecReadBits(reader, 7)];
      groups.held4 = kLevels11[(digits >> 4) & 0xF];
      groups.count4 = 1;
      return kLevels11[digits & 0xF];
    }
    default: {
      const uint32_t code = Ac3DecReadBits(reader, 4);
      return code < 15 ? kLevels15[code] : 0;
    }
  }
}

}  // namespace

int32_t Ac3DecDitherValue(uint16_t& seed) {
  const int32_t x1 = int16_t(uint16_t(uint32_t(seed) * kDitherMultiplier));
  const int32_t x2 = int16_t(uint16_t(uint32_t(x1) * kDitherMultiplier));
  seed = uint16_t(x2);
  return ((x1 + x2) * kDitherGain) >> 8;  // Q22, like the quantiser levels
}

Result Ac3DecUnpackMantissas(BitReader& source, const Ac3DecAllocChannel& channel, int32_t* coefficients,
                             uint16_t& seed, Ac3DecMantissaGroups& groups, bool dither) {
  // The groups and the seed in locals, which the coefficient stores cannot reach.
  BitReader& reader = source;
  Ac3DecMantissaGroups held = groups;
  uint16_t random = seed;
  int32_t* __restrict out = coefficients;
  const uint8_t* baps = channel.bap.data();
  const uint8_t* exps = channel.exps.data();
  for (int bin = channel.start; bin < channel.end; ++bin) {
    const int bap = baps[bin];
    const int exp = exps[bin];
    if (bap > 5) {
      // The code at the top of the word is the mantissa times 2^31; shifting it down by 8 + exp gives Q23.
      const int bits = kMantissaBits[bap];
      out[bin] = int32_t(Ac3DecReadBits(reader, bits) << (32 - bits)) >> std::min(8 + exp, 31);
    } else if (bap != 0) {
      out[bin] = ScaleLevel(ReadLevel(reader, bap, held), exp);
    } else {
      out[bin] = dither ? ScaleLevel(Ac3DecDitherValue(random), exp) : 0;
    }
  }
  groups = held;
  seed = random;
  return reader.bitsLeft < 0 ? CodecErrBadData : 0;
}

Result Ac3DecSkipMantissas(BitReader& reader, const Ac3DecAllocChannel& channel, Ac3DecMantissaGroups& groups) {
  for (int bin = channel.start; bin < channel.end; ++bin) {
    const int bap = channel.bap[bin];
    if (bap > 5) {
      BitReaderSkip(reader, kMantissaBits[bap]);
    } else if (bap != 0) {
      ReadLevel(reader, bap, groups);
    }
  }
  return reader.bitsLeft < 0 ? CodecErrBadData : 0;
}

}  // namespace zkaudec::ac3
