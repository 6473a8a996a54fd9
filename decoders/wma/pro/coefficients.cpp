// The quantised coefficients of a transform subframe (a vector code for the low ones, a run-level code for the
// rest) and the values of a lossless subframe.
#include "decoders/wma/pro/stages.h"

#include "common/basic_op.h"
#include "decoders/wma/fields.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zkaudec::wma::pro {
namespace {

constexpr uint32_t kQuadEscape = 1295;  // 6^4 - 1: the four magnitudes follow as two pairs
constexpr uint32_t kPairEscape = 255;   // the two magnitudes follow one by one
constexpr uint32_t kSingleEscape = 100;
constexpr uint32_t kEscapeSymbol = 0, kEndSymbol = 1;
constexpr uint32_t kPackedLevel = 6;  // run-level symbols of level 6 and up pack the run in two bits

// A large magnitude: 8, 16, 24 or 31 bits.
uint32_t WmaDecProEscape(BitReader& r) {
  // The prefix bits pick the width: 0 gives 8 bits, 10 gives 16, 110 gives 24 and 111 gives 31.
  if (!WmaDecReadBit(r)) return WmaDecReadBits(r, 8);
  if (!WmaDecReadBit(r)) return WmaDecReadBits(r, 16);
  return WmaDecReadBit(r) ? WmaDecReadBits(r, 31) : WmaDecReadBits(r, 24);
}

// A zero run after an escape: 0 means no run, 10 adds two bits for runs of 1 to 4, and 11 drops
// one more bit and reads `width` bits for runs from 4 up.
uint32_t WmaDecProRunEscape(BitReader& r, uint32_t width) {
  if (!WmaDecReadBit(r)) return 0;
  if (!WmaDecReadBit(r)) return WmaDecReadBits(r, 2) + 1;
  BitReaderSkip(r, 1);
  return WmaDecReadBits(r, width) + 4;
}

// Symbol 310 = 1 * 216 + 2 * 36 + 3 * 6 + 4 gives the magnitudes 1, 2, 3, 4. Each pair of an
// escaped group can escape again on its own.
void ReadQuad(BitReader& r, const WmaDecProTables& t, uint32_t* magnitude) {
  const uint32_t s = WmaDecHuffDecode(r, t.quad);
  if (s < kQuadEscape) {
    magnitude[0] = s / 216, magnitude[1] = s % 216 / 36, magnitude[2] = s % 36 / 6, magnitude[3] = s % 6;
    return;
  }
  for (uint32_t k = 0; k < 4; k += 2) {
    const uint32_t p = WmaDecHuffDecode(r, t.pair);
    if (p != kPairEscape) {
      magnitude[k] = p >> 4, magnitude[k + 1] = p & 15;
      continue;
    }
    for (uint32_t j = k; j < k + 2; ++j) {
      const uint32_t v = WmaDecHuffDecode(r, t.single);
      magnitude[j] = v == kSingleEscape ? WmaDecProEscape(r) + kSingleEscape : v;
    }
  }
}

// The magnitude can exceed 31 bits once 100 is added to an escape, so it is negated in 64 bits and
// wrapped.
int32_t Signed(uint32_t magnitude, bool positive) {
  return positive ? int32_t(magnitude) : Wrap32(-int64_t(magnitude));
}

// Fills `x` from the low bins up: groups of four first, then run-level codes from where the groups
// stopped. Bins skipped by a run are not written, so `x` must be zeroed beforehand, and `length`
// must be a multiple of four.
Result ReadChannel(BitReader& r, const WmaDecProTables& t, const WmaDecProChannel& ch, uint32_t length, int32_t* x) {
  const WmaDecHuffTable& runLevel = t.runLevel[WmaDecReadBit(r)];
  // For 2048 bins the limit is 8: without a coded count, the groups stop once more than 8 zeros in
  // a row end a group.
  const uint32_t zeroLimit = length >> 8;
  uint32_t position = 0, groups = 0, zeros = 0;
  while (position < length) {
    if (ch.vectorCounted && groups == ch.vectorGroups) break;
    uint32_t magnitude[4];
    ReadQuad(r, t, magnitude);
    for (uint32_t k = 0; k < 4; ++k) {
      // The sign bits follow all four magnitudes, one for each that is not zero; a set bit means
      // positive.
      x[position + k] = magnitude[k] != 0 ? Signed(magnitude[k], WmaDecReadBit(r)) : 0;
      zeros = magnitude[k] != 0 ? 0 : zeros + 1;
    }
    position += 4;
    ++groups;
    if (r.bitsLeft < 0) return CodecErrNeedInput;
    if (!ch.vectorCounted && zeros > zeroLimit) break;
  }
  const uint32_t runWidth = uint32_t(std::bit_width(length - 1));
  // The end symbol is needed even when the last bin is filled: any other symbol then fails the
  // range check below.
  for (;;) {
    if (r.bitsLeft < 0) return CodecErrNeedInput;
    const uint32_t symbol = WmaDecHuffDecode(r, runLevel);
    if (symbol == kEndSymbol) return S_OK;
    uint32_t level, run;
    if (symbol == kEscapeSymbol) {
      level = WmaDecProEscape(r);
      run = WmaDecProRunEscape(r, runWidth);
    } else {
      const uint32_t high = symbol >> 8, low = symbol & 0xFF;
      // Symbol 0x60D has high byte 6 and low byte 13, so level 13 / 4 + 6 = 9 and run 1.
      level = high == kPackedLevel ? low / 4 + kPackedLevel : high;
      run = high == kPackedLevel ? low & 3 : low;
    }
    const bool positive = WmaDecReadBit(r);
    // A coefficient beyond the subframe is no stream's.
    if (uint64_t(position) + run >= length) return CodecErrBadData;
    position += run;
    x[position++] = Signed(level, positive);
  }
}

}  // namespace

Result WmaDecProCoefficients(BitReader& r, const WmaDecState& s, WmaDecProEngine& e, const WmaDecProSubframe& sub) {
  const uint32_t length = sub.tile->length;
  Result result = S_OK;
  WmaDecForEachChannel(sub.tile->channelMask, [&](uint32_t c) {
    WmaDecProChannel& ch = e.channel[c];
    int32_t* x = WmaDecProRun(s, ch, *sub.tile);
    std::memset(x, 0, length * sizeof *x);
    // After a failure the remaining channels are only zeroed, as the reader's position no longer
    // means anything.
    if (ch.coded && result == S_OK) result = ReadChannel(r, *e.tables, ch, length, x);
  });
  return result;
}

Result WmaDecProLosslessValues(BitReader& r, const WmaDecState& s, WmaDecProEngine& e, const WmaDecProSubframe& sub) {
  const uint32_t length = sub.tile->length, bits = s.bitsPerSample;
  Result result = S_OK;
  WmaDecForEachChannel(sub.tile->channelMask, [&](uint32_t c) {
    WmaDecProChannel& ch = e.channel[c];
    int32_t* x = WmaDecProRun(s, ch, *sub.tile);
    std::memset(x, 0, length * sizeof *x);
    if (!ch.coded || result != S_OK) return;
    if (sub.raw) {
      // Raw samples are stored doubled: a coded -3 becomes -6.
      for (uint32_t k = 0; k < length; ++k) x[k] = Wrap32(int64_t(WmaDecSignExtend(WmaDecReadBits(r, bits), bits)) * 2);
    } else {
      if (sub.predictorOn) {
        const uint32_t width = sub.predictorPrecision + sub.predictorShift;
        for (uint32_t k = 0; k < sub.predictorOrder; ++k)
          ch.predictor[k] = WmaDecSignExtend(WmaDecReadBits(r, width), width);
      }
      const uint32_t k = WmaDecReadBits(r, 5);
      uint32_t j = 0;
      // The channel's first value in a frame is sent whole, one bit wider than a sample, and
      // bypasses the prefix code below.
      if (ch.firstSubframe) x[j++] = WmaDecSignExtend(WmaDecReadBits(r, bits + 1), bits + 1);
      for (; j < length && r.bitsLeft >= 0; ++j) {
        uint32_t q = 0;
        while (WmaDecReadBit(r) && r.bitsLeft >= 0) ++q;
        // With k = 3, two 1 bits, a 0 and then the low bits 101 give 5 + (2 << 3) = 21. No sign is
        // taken out here.
        x[j] = Wrap32(int64_t(WmaDecReadBits(r, k)) + (int64_t(q) << k));
      }
    }
    // Running out of bits ends the loops above early; a draining WmaDecDecodePacket relies on this
    // code to restore its saved state and wait for the next packet.
    if (r.bitsLeft < 0) result = CodecErrNeedInput;
  });
  return result;
}

}  // namespace zkaudec::wma::pro
