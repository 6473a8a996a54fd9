// Standard engine bit-stream syntax: a block's lengths, channel flags, total gain, noise flags and levels,
// exponents (Huffman-coded band values or ten line-spectral pairs) and run-level coded coefficients.
#include "common/basic_op.h"
#include "decoders/wma/standard/standard.h"

#include <algorithm>
#include <bit>

namespace zkaudec::wma {
namespace {

// Reads one block's side information in bit-stream order and leaves it in the engine, then decodes
// the levels of a coded channel. The header settles the block lengths first, because the band
// layout and noise limits depend on them, then the coded flags, the gain, the noise data and the
// exponents. From these come the coefficient count, the code table and the escape width that the
// level decoder uses, so it must run after the header. Reads may pass the end of the data; a
// negative count of bits left is then turned into an error.
constexpr uint32_t kSmallestBlock = 128;
constexpr uint32_t kGainContinues = 127;
// 37 bits for one envelope. The 3-bit entries match the table rows that hold only 8 values.
constexpr uint32_t kLspWidths[kLspCount] = {3, 4, 4, 4, 4, 4, 4, 4, 3, 3};
// 1.0 in Q21, the scale of the envelope curve.
constexpr uint32_t kFlatEnvelope = 0x200000;

bool Overread(const BitReader& r) { return r.bitsLeft < 0; }

uint32_t Log2(uint32_t v) { return uint32_t(std::bit_width(v) - 1); }

// Width of an escaped level; it shrinks as the gain grows: 13 bits at gain 14, 12 at 15, 9 from 45
// on.
uint32_t CoefficientBits(uint32_t gain) {
  return gain < 15 ? 13 : gain < 32 ? 12 : gain < 40 ? 11 : gain < 45 ? 10 : 9;
}

// The noise flags of the bands from the first noise band, counting the levels of the others.
void WmaDecStdNoise(BitReader& r, const WmaDecStdEngine& e, WmaDecStdChannel& ch) {
  const WmaDecStdBandLayout& bands = *e.bands;
  // Replaces the full count that the header set: the coefficients below the noise start are always
  // coded.
  ch.coefficientCount = e.noiseStartBin - e.blockCoefficientStart;
  for (uint32_t j = e.firstNoiseBand; j < bands.count; ++j) {
    // The first noise band may begin below the noise start, and that part is already counted. A
    // band from 148 to 180 with the start at 154 adds 26 if it is coded.
    const uint32_t start = std::max<uint32_t>(bands.edges[j], e.noiseStartBin);
    if (start > e.blockCoefficientEnd) break;
    const uint32_t end = std::min<uint32_t>(e.blockCoefficientEnd, bands.edges[j + 1]);
    // The bit is read even when the band has no coefficients left within the block's limits;
    // skipping it would shift everything after it.
    ch.noiseBand[j] = BitReaderReadBit(r) != 0;
    if (!ch.noiseBand[j] && end > start) ch.coefficientCount += end - start;
  }
}

// The levels of the bands replaced by noise: the first in 7 bits, the others as differences.
void WmaDecStdNoiseLevels(BitReader& r, const WmaDecStdEngine& e, WmaDecStdChannel& ch) {
  bool first = true;
  int32_t level = 0;
  for (uint32_t j = e.firstNoiseBand; j < e.bands->count; ++j) {
    // Bands without noise carry no level, so a difference refers to the last noise band, not to
    // the neighbouring band.
    if (!ch.noiseBand[j]) continue;
    level = first ? int32_t(BitReaderRead(r, 7)) - 19 : level + int32_t(WmaDecHuffDecode(r, e.tables->noiseLevel)) - 18;
    ch.noiseLevel[j] = Saturate16(level);
    first = false;
  }
}

void WmaDecStdExpHuffman(BitReader& r, const WmaDecState& s, WmaDecStdEngine& e) {
  for (uint32_t c = 0; c < s.channels; ++c) {
    WmaDecStdChannel& ch = e.channel[c];
    if (ch.coded && e.exponentsPresent) {
      const WmaDecStdBandLayout& bands = *e.bands;
      int32_t value =
          s.version == 1 ? int32_t(BitReaderRead(r, 5)) + 10 : int32_t(WmaDecHuffDecode(r, e.tables->exponent)) - 24;
      int32_t most = -32768;
      for (uint32_t j = 0; j < bands.count; ++j) {
        if (j > 0) value += int32_t(WmaDecHuffDecode(r, e.tables->exponent)) - 60;
        // The saturated value is also the base of the next difference.
        value = Saturate16(value);
        ch.exponent[j] = int16_t(value);
        most = std::max(most, value);
      }
      ch.maxExponent = int16_t(most);
      // Remembers the length at which these values were read, so that a later block without
      // exponents still pairs them with their own layout.
      e.exponentBlockLength = e.currentLength;
    }
    if (ch.coded) {
      ch.exponentBands = e.layouts[Log2(s.frameLength) - Log2(e.exponentBlockLength)];
    } else if (e.exponentsPresent) {
      // An uncoded channel loses its old exponents when the block brings new ones, so later blocks
      // cannot reuse them.
      std::fill(std::begin(ch.exponent), std::end(ch.exponent), int16_t(0));
      ch.maxExponent = 0;
    }
  }
}

// Keeps every k-th value of a longer curve, or repeats each value k times for a shorter one, in place.
void WmaDecCurveResample(WmaDecStdChannel& ch, uint32_t length) {
  const uint32_t from = ch.curveLength;
  if (from == 0) {
    // No envelope since the reset: a flat one.
    std::fill(ch.curve, ch.curve + length, kFlatEnvelope);
    ch.curveMax = kFlatEnvelope;
  }
  if (from == length || from == 0) {
    ch.curveLength = length;
    return;
  }
  uint32_t* v = ch.curve;
  if (from > length) {
    const uint32_t step = from / length;
    // Runs upward: the source index is never below the target, so no value is overwritten before
    // it is read.
    for (uint32_t i = 0; i < length; ++i) v[i] = v[i * step];
  } else {
    const uint32_t repeat = length / from;
    // Runs downward for the same reason: going from 128 to 512 values, v[511] takes v[127] first,
    // while an upward pass would destroy v[1] before it is copied.
    for (uint32_t i = length; i-- > 0;) v[i] = v[i / repeat];
  }
  ch.curveLength = length;
}

Result WmaDecStdExpLsp(BitReader& r, const WmaDecState& s, WmaDecStdEngine& e) {
  for (uint32_t c = 0; c < s.channels; ++c) {
    WmaDecStdChannel& ch = e.channel[c];
    if (e.exponentsPresent && !ch.coded) {
      std::fill(ch.curve, ch.curve + e.currentLength, kFlatEnvelope);
      ch.curveLength = e.currentLength;
    } else if (e.exponentsPresent) {
      int32_t lsp[kLspCount];
      for (uint32_t i = 0; i < kLspCount; ++i) lsp[i] = e.tables->lsp[i][BitReaderRead(r, int(kLspWidths[i]))];
      // Without the block-length envelope a new envelope stands at the frame length, and a shorter block reads
      // its first values as they are.
      const uint32_t n = e.blockLengthEnvelope ? e.currentLength : s.frameLength;
      int32_t lpc[kLspCount];
      WmaDecLspToLpc(lsp, lpc);
      ch.curveMax = WmaDecLspCurve(lpc, n, ch.curve);
      ch.curveLength = n;
      if (ch.curveMax == 0) return CodecErrBadData;
    } else {
      // A block without exponents carries the envelope from the length at which it stands to its own.
      WmaDecCurveResample(ch, e.currentLength);
    }
  }
  return Overread(r) ? CodecErrBadData : S_OK;
}

}  // namespace

Result WmaDecStdBlockHeader(WmaDecState& s, WmaDecStdEngine& e) {
  BitReader& r = s.frameReader;
  const uint32_t n = s.frameLength;
  if (e.variableBlocks) {
    // The first block after a packet header states its previous and current lengths itself; other
    // blocks read only the next length. Each code is a shift: with a frame of 2048, code 2 means
    // 512.
    if (s.newPacket) {
      const uint32_t previous = BitReaderRead(r, int(e.blockCodeBits));
      const uint32_t current = BitReaderRead(r, int(e.blockCodeBits));
      s.newPacket = false;
      e.previousLength = n >> previous;
      e.currentLength = n >> current;
      if (e.previousLength < kSmallestBlock || e.currentLength < kSmallestBlock) return CodecErrBadData;
    }
    e.nextLength = n >> BitReaderRead(r, int(e.blockCodeBits));
    if (e.currentLength < n) ++e.shortBlocks;
    if (e.nextLength < s.minBlockLength) return CodecErrBadData;
  }
  // Needs the checked current length, and must come before the noise flags, which use the limits
  // it sets.
  WmaDecStdBlockLimits(s, e);
  if (s.channels == 1) {
    e.midSide = false;
    e.channel[0].coded = BitReaderReadBit(r) != 0;
  } else {
    e.midSide = BitReaderReadBit(r) != 0;
    e.channel[0].coded = BitReaderReadBit(r) != 0;
    e.channel[1].coded = BitReaderReadBit(r) != 0;
  }
  const WmaDecCoefTable* set = e.tables->coefficients[e.tableSet];
  e.coefficientTable[0] = &set[0];
  e.coefficientTable[1] = &set[e.midSide ? 1 : 0];
  bool anyCoded = false;
  for (uint32_t c = 0; c < s.channels; ++c) anyCoded |= e.channel[c].coded;
  if (!anyCoded) {
    if (e.huffmanExponents) return Overread(r) ? CodecErrBadData : S_OK;
    // No bits are read on this path. The envelopes are only kept in step: flat ones if no short
    // block was counted, else the old ones resampled to this length.
    e.exponentsPresent = e.shortBlocks == 0;
    return WmaDecStdExpLsp(r, s, e);
  }
  uint32_t gain = 1;
  for (;;) {
    const uint32_t step = BitReaderRead(r, 7);
    // Steps add up while they equal 127: 127, 127, 5 gives 1 + 259 = 260. The cap and the overread
    // test bound the loop on bad data.
    gain = std::min<uint32_t>(gain + step, 0xFFFF);
    if (step != kGainContinues || Overread(r)) break;
  }
  e.totalGain = gain;
  e.coefficientBits = CoefficientBits(gain);
  for (uint32_t c = 0; c < s.channels; ++c) {
    WmaDecStdChannel& ch = e.channel[c];
    if (!ch.coded) continue;
    // The flag reader writes only some of the bands, but the level reader looks at all from the
    // first noise band on; a stale flag would make it consume bits that are not there.
    std::fill(std::begin(ch.noiseBand), std::end(ch.noiseBand), false);
    ch.coefficientCount = e.blockCoefficientEnd - e.blockCoefficientStart;
  }
  if (e.noise) {
    // Every coded channel's flags come first, then their levels.
    for (uint32_t c = 0; c < s.channels; ++c)
      if (e.channel[c].coded) WmaDecStdNoise(r, e, e.channel[c]);
    for (uint32_t c = 0; c < s.channels; ++c)
      if (e.channel[c].coded) WmaDecStdNoiseLevels(r, e, e.channel[c]);
  }
  e.exponentsPresent = true;
  // This block is already counted, so a short block itself reads the flag; before any short block,
  // exponents are implied.
  if (e.variableBlocks && e.shortBlocks > 0) e.exponentsPresent = BitReaderReadBit(r) != 0;
  if (e.huffmanExponents) {
    WmaDecStdExpHuffman(r, s, e);
    return Overread(r) ? CodecErrBadData : S_OK;
  }
  return WmaDecStdExpLsp(r, s, e);
}

Result WmaDecStdCoefficients(BitReader& r, const WmaDecState& s, WmaDecStdEngine& e, uint32_t c) {
  const WmaDecCoefTable& table = *e.coefficientTable[c];
  const uint32_t count = e.channel[c].coefficientCount;
  int32_t* levels = e.channel[c].block;
  // Depends on the frame length, not the block's: 11 bits at 2048, even in a block of 128.
  const int escapeRunBits = int(Log2(s.frameLength));
  // Only nonzero levels are stored, so the block must be cleared beforehand. A block that fills
  // its count ends without an end symbol.
  for (uint32_t position = 0; position < count;) {
    const uint32_t symbol = WmaDecHuffDecode(r, table.code);
    if (symbol == 1) break;
    uint32_t level, run;
    if (symbol == 0) {
      level = BitReaderRead(r, int(e.coefficientBits));
      run = BitReaderRead(r, escapeRunBits);
    } else {
      if (symbol >= table.symbols) return CodecErrBadData;
      // A symbol above every bound takes the last range's shift.
      uint32_t shift = table.ranges[table.rangeCount - 1].shift;
      for (uint32_t i = 0; i < table.rangeCount; ++i) {
        if (table.ranges[i].bound >= symbol) {
          shift = table.ranges[i].shift;
          break;
        }
      }
      const uint32_t packed = table.runLevel[symbol];
      // With a shift of 4, for instance, 0x35 splits into level 3 and run 5.
      level = packed >> shift;
      run = packed - (level << shift);
    }
    const bool positive = BitReaderReadBit(r) != 0;
    if (Overread(r)) return CodecErrBadData;
    // A run that reaches the count would store past the channel's coefficients.
    if (position + run >= count) break;
    levels[position + run] = positive ? int32_t(level) : -int32_t(level);
    // The run counts the zeros before the level: from position 10, a run of 3 stores at 13 and
    // goes on at 14.
    position += run + 1;
  }
  if (s.version == 1) BitReaderAlign(r);
  return Overread(r) ? CodecErrBadData : S_OK;
}

}  // namespace zkaudec::wma
