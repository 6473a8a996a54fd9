// DRA frame syntax: the header, the window sequence, codebook segments, quantisation indices with escapes, step
// indices, sum/difference flags, joint-intensity steps and the fill bits.
#include "common/huffman.h"
#include "decoders/transform/dra/frame.h"

#include <algorithm>

namespace zkaudec::dra {
namespace {

// Turns a bit stream into the fields and quantisation indices that rebuild one frame.
// DraParseHeader finds the sync word and clears the header, and DraParseBody then fills its
// channels in stream order: windows, segments, indices, band counts, steps, then the stereo data
// of the second channel. Each stage relies on fields the earlier ones stored in DraChannel, so the
// order is fixed. Reads may run past the data; the count of bits left then turns negative, and
// RanOut is tested between stages to report CodecErrNeedInput.
constexpr uint32_t kSync = 0x7FFF;
constexpr int kMaxPositionDepth = 16;

bool RanOut(const BitReader& r) { return r.bitsLeft < 0; }
uint32_t BitsUsed(const BitReader& r) { return r.size * 8 - uint32_t(r.bitsLeft); }

// Adds a decoded difference to the previous value, modulo table.value. With a modulus of 116,
// previous 110 and symbol 10 give 120, which wraps to 4. One subtraction is enough while both
// terms are below the modulus.
int DraHuffDecodeWrap(const DraHuffmanTable& table, BitReader& r, int previous) {
  const int symbol = DraHuffDecode(table, r);
  if (symbol < 0) return -1;
  const int v = previous + symbol;
  return v >= table.value ? v - table.value : v;
}

// Escaped values: the symbol after any run of escapes, plus the escape for each. The run ends with the data.
int DraHuffDecodeEscape(const DraHuffmanTable& table, BitReader& r) {
  // Two escapes followed by symbol 3 give 3 + 2 * table.value. Past the data the padding zeros
  // could decode as an escape for ever, hence the RanOut test in the loop.
  int escapes = 0, symbol;
  while ((symbol = DraHuffDecode(table, r)) == table.value && !RanOut(r)) ++escapes;
  if (symbol < 0) return -1;
  return symbol + table.value * escapes;
}

Result ReadWindows(const DraHuffmanTables& tables, BitReader& r, const DraFrameHeader& header, DraChannel& ch) {
  ch.windowType = int(BitReaderRead(r, 4));
  if (ch.windowType > 12) return CodecErrBadData;
  ch.isLong = ch.windowType < kFirstShortWindow;
  if (ch.isLong) {
    ch.clusters = 1;
    ch.clusterLength[0] = 1;
  } else {
    // Transient frames are laid out for eight short blocks.
    if (header.shortBlocks != 8) return CodecErrBadData;
    ch.clusters = int(BitReaderRead(r, 2)) + 1;
    int sum = 0;
    for (int k = 0; k + 1 < ch.clusters; ++k) {
      const int symbol = DraHuffDecode(tables.clusterLength, r);
      if (symbol < 0) return CodecErrBadData;
      sum += (ch.clusterLength[k] = symbol + 1);
    }
    // The last length is not coded but is what remains of the eight blocks. Coded symbols 1 and 2
    // with three clusters give lengths 2, 3 and 3, and so first bins 0, 256 and 640. A remainder
    // of zero or less means the coded lengths already use up all the blocks.
    ch.clusterLength[ch.clusters - 1] = header.shortBlocks - sum;
    if (ch.clusterLength[ch.clusters - 1] <= 0) return CodecErrBadData;
  }
  for (int k = 0, blocks = 0; k < ch.clusters; blocks += ch.clusterLength[k++])
    ch.clusterStart[k] = kShortBins * blocks;
  return S_OK;
}

// The segment lengths of all clusters come before the first codebook, so two passes are needed.
// Ends are running totals within a cluster, and the 5-bit count of at most 31 fits kMaxSegments.
Result ReadSegments(const DraHuffmanKind& kind, BitReader& r, DraChannel& ch) {
  for (int k = 0; k < ch.clusters; ++k) {
    ch.segments[k] = int(BitReaderRead(r, 5));
    for (int j = 0, end = 0; j < ch.segments[k]; ++j) {
      const int length = DraHuffDecodeEscape(kind.segmentLength, r);
      if (length < 0) return CodecErrBadData;
      end += length + 1;
      ch.segmentEnd[k][j] = end;
      if (RanOut(r)) return CodecErrNeedInput;
    }
  }
  for (int k = 0; k < ch.clusters; ++k) {
    if (ch.segments[k] == 0) continue;
    int codebook = int(BitReaderRead(r, 4));
    for (int j = 0; j < ch.segments[k]; ++j) {
      if (j > 0) {
        const int s = DraHuffDecode(kind.codebookDelta, r);
        if (s < 0) return CodecErrBadData;
        // Symbols 0 to 8 mean -9 to -1 and symbols from 9 up mean +1 and more. A difference of
        // zero cannot be coded, so neighbouring segments always differ in codebook: from 3, symbol
        // 10 leads to 5 and symbol 7 to 1.
        codebook += s >= 9 ? s - 8 : s - 9;
      }
      if (codebook < 0 || codebook > 9) return CodecErrBadData;
      ch.codebook[k][j] = codebook;
    }
  }
  return S_OK;
}

Result ReadIndices(const DraHuffmanKind& kind, BitReader& r, DraChannel& ch, std::array<int32_t, kBins>& q) {
  q.fill(0);
  int escapeWidth = 0;
  for (int k = 0; k < ch.clusters; ++k) {
    for (int j = 0; j < ch.segments[k]; ++j) {
      const int begin = ch.clusterStart[k] + 4 * (j > 0 ? ch.segmentEnd[k][j - 1] : 0);
      const int end = ch.clusterStart[k] + 4 * ch.segmentEnd[k][j];
      // Keeps every write below inside q, since segment ends come straight from the stream.
      if (end > kBins) return CodecErrBadData;
      const int codebook = ch.codebook[k][j];
      // Codebook 0 has no bits in the stream; its bins keep the zeros from the fill.
      if (codebook == 0) continue;
      const DraHuffmanTable& table = kind.codebooks[codebook - 1];
      if (codebook <= 4) {
        // One symbol packs several values, lowest field first, each stored with table.value added.
        // With 2-bit fields and an offset of 1, symbol 36 (binary 100100) holds 0, 1, 2 and yields
        // -1, 0, 1.
        const int fieldBits = codebook == 1 ? 2 : 5;
        const int values = table.dimension;
        for (int bin = begin; bin < end; bin += values) {
          const int symbol = DraHuffDecode(table, r);
          if (symbol < 0) return CodecErrBadData;
          // The last symbol may hold more values than the segment has bins left; the surplus is
          // dropped.
          for (int i = 0; i < values && bin + i < end; ++i)
            q[bin + i] = ((symbol >> (fieldBits * i)) & ((1 << fieldBits) - 1)) - table.value;
        }
      } else if (codebook <= 8) {
        for (int bin = begin; bin < end; ++bin) {
          const int symbol = DraHuffDecode(table, r);
          if (symbol < 0) return CodecErrBadData;
          q[bin] = symbol - table.value;
        }
      } else {
        // Codebook 9 codes magnitudes. The stream holds all magnitudes of the segment, then one
        // escape width if needed, then the escaped remainders, then the signs, so each needs its
        // own loop.
        bool escaped = false;
        for (int bin = begin; bin < end; ++bin) {
          const int symbol = DraHuffDecode(table, r);
          if (symbol < 0) return CodecErrBadData;
          q[bin] = symbol;
          escaped |= symbol == table.value;
        }
        if (escaped) {
          // The width is coded as a difference from the last segment that had escapes, across
          // clusters too, so escapeWidth must outlive the segment loop.
          escapeWidth = DraHuffDecodeWrap(kind.escapeWidth, r, escapeWidth);
          if (escapeWidth < 0 || escapeWidth > 15) return CodecErrBadData;
          for (int bin = begin; bin < end; ++bin) {
            if (q[bin] != table.value) continue;
            // Up to 255 x 2^16 + 255: more than 16 bits.
            const int32_t o = int32_t(BitReaderRead(r, escapeWidth + 1));
            const int h = DraHuffDecode(table, r);
            if (h < 0) return CodecErrBadData;
            // With table.value 255, o = 2 and h = 7 give 255 * 3 + 7 = 772.
            q[bin] = int32_t(table.value) * (o + 1) + h;
          }
        }
        // Only nonzero magnitudes have a sign bit, and a 0 bit means negative.
        for (int bin = begin; bin < end; ++bin)
          if (q[bin] != 0 && BitReaderRead(r, 1) == 0) q[bin] = -q[bin];
      }
      if (RanOut(r)) return CodecErrNeedInput;
    }
  }
  return S_OK;
}

// The number of bands is not in the stream but follows from the last coded bin, shared among the
// cluster's blocks and rounded up. An end of 25 is 100 bins; over 3 blocks that needs 34 bins per
// block, so bands are added until their widths reach 34. ReadSteps reads one step for each.
Result CountBands(const DraFrameHeader& header, DraChannel& ch) {
  const DraBandWidths widths = DraBandWidthsOf(ch.isLong, header.rateIndex);
  for (int k = 0; k < ch.clusters; ++k) {
    ch.bands[k] = 0;
    if (ch.segments[k] == 0) continue;
    const int coded = 4 * ch.segmentEnd[k][ch.segments[k] - 1];
    const int length = ch.clusterLength[k];
    const int needed = coded / length + (coded % length > 0 ? 1 : 0);
    int sum = 0, bands = 0;
    while (sum < needed) {
      if (bands == widths.count) return CodecErrBadData;
      sum += widths.widths[bands++];
    }
    ch.bands[k] = bands;
  }
  return S_OK;
}

Result ReadSteps(const DraHuffmanKind& kind, BitReader& r, DraChannel& ch) {
  // The running step carries over from one cluster to the next and starts at 0 for each channel.
  int previous = 0;
  for (int k = 0; k < ch.clusters; ++k) {
    for (int j = 0; j < ch.bands[k]; ++j) {
      previous = DraHuffDecodeWrap(kind.step, r, previous);
      if (previous < 0 || previous > kMaxStep) return CodecErrBadData;
      ch.stepIndex[k][j] = previous;
    }
  }
  return S_OK;
}

// The count of bands that sum/difference covers in a cluster of the second channel.
int SumDiffBands(const DraFrameHeader& header, int k) {
  // Needs the band counts of both channels, so it is valid only after CountBands has run for the
  // second. Counts 20 and 24 with a joint-intensity start of 16 give 16; without joint intensity
  // they give 24.
  const int count = std::max(header.channel[0].bands[k], header.channel[1].bands[k]);
  return header.jicStartBand > 0 && header.jicStartBand < count ? header.jicStartBand : count;
}

}  // namespace

const uint32_t kDraSampleRates[kRates] = {8000,  11025, 12000, 16000, 22050,  24000, 32000,
                                          44100, 48000, 88200, 96000, 176400, 192000};

// Walks a multi-level table. Bit 15 of an entry marks a symbol, bits 11 to 14 hold a bit count and
// the low 11 bits the symbol or an offset. Entry 0x1005 at position 3 asks for 2 more bits; if
// they are 01, the next position is 3 + 5 + 1 = 9.
int DraHuffDecode(const DraHuffmanTable& table, BitReader& r) {
  int width = table.firstWidth;
  uint32_t position = BitReaderPeekPadded(r, width);
  // The depth limit ends the walk even if an entry leads back to itself through a zero offset and
  // width.
  for (int depth = 0; depth < kMaxPositionDepth; ++depth) {
    if (position >= table.size) return -1;
    const uint16_t entry = table.entries[position];
    const int bits = (entry >> 11) & 15;
    if ((entry & 0x8000) != 0) {
      // The symbol's own bit count may be less than the width peeked at; the other bits stay for
      // the next code.
      BitReaderSkip(r, uint32_t(bits));
      return entry & 0x7FF;
    }
    BitReaderSkip(r, uint32_t(width));
    width = bits;
    position += (entry & 0x7FFu) + BitReaderPeekPadded(r, width);
  }
  return -1;
}

Result DraParseHeader(BitReader& r, DraFrameHeader& header) {
  BitReaderAlign(r);
  for (;;) {
    // Stops with the last byte unread, as it may be the first half of a sync word.
    if (r.bitsLeft < 16) return CodecErrNeedInput;
    if (BitReaderPeek(r, 16) == kSync) break;
    BitReaderSkip(r, 8);
  }
  // Clearing matters: flags, steps and band counts that the stream leaves out must read as zero,
  // as sumDiff and jointIntensity do with an extended header.
  header = {};
  header.frameStart = BitsUsed(r);
  BitReaderSkip(r, 16);
  const bool extended = BitReaderRead(r, 1) != 0;
  header.frameWords = BitReaderRead(r, extended ? 13 : 10);
  header.shortBlocks = 1 << BitReaderRead(r, 2);
  header.rateIndex = int(BitReaderRead(r, 4));
  // Tested before the rate is judged, so that cut-off data asks for more input instead of counting
  // as bad.
  if (RanOut(r)) return CodecErrNeedInput;
  if (header.rateIndex >= kRates) return CodecErrBadData;
  header.normalChannels = int(BitReaderRead(r, extended ? 6 : 3)) + 1;
  header.lfeChannels = int(BitReaderRead(r, extended ? 2 : 1));
  if (RanOut(r)) return CodecErrNeedInput;
  // The channel and index arrays hold two entries, so this limit also bounds the loop in
  // DraParseBody.
  if (header.normalChannels + header.lfeChannels > 2) return CodecErrUnsupported;
  header.auxData = BitReaderRead(r, 1) != 0;
  if (!extended && header.normalChannels >= 2) {
    header.sumDiff = BitReaderRead(r, 1) != 0;
    header.jointIntensity = BitReaderRead(r, 1) != 0;
  }
  if (header.jointIntensity) header.jicStartBand = int(BitReaderRead(r, 5)) + 1;
  return RanOut(r) ? CodecErrNeedInput : S_OK;
}

Result DraParseBody(const DraHuffmanTables& tables, BitReader& r, DraFrameHeader& header,
                    std::array<std::array<int32_t, kBins>, 2>& indices) {
  for (int c = 0; c < header.normalChannels; ++c) {
    DraChannel& ch = header.channel[c];
    Result status = S_OK;
    // Paired channels share one window layout, so the second has none in the stream and takes over
    // the first's.
    if (c > 0 && (header.sumDiff || header.jointIntensity)) {
      const DraChannel& first = header.channel[0];
      ch.windowType = first.windowType, ch.isLong = first.isLong, ch.clusters = first.clusters;
      ch.clusterLength = first.clusterLength, ch.clusterStart = first.clusterStart;
    } else {
      status = ReadWindows(tables, r, header, ch);
    }
    const DraHuffmanKind& kind = tables.kinds[ch.isLong ? 1 : 0];
    if (!Failed(status) && !RanOut(r)) status = ReadSegments(kind, r, ch);
    if (!Failed(status) && !RanOut(r)) status = ReadIndices(kind, r, ch, indices[c]);
    if (!Failed(status) && !RanOut(r)) status = CountBands(header, ch);
    if (!Failed(status) && !RanOut(r)) status = ReadSteps(kind, r, ch);
    if (!Failed(status) && !RanOut(r) && c % 2 == 1 && header.sumDiff) {
      for (int k = 0; k < ch.clusters && !RanOut(r); ++k) {
        const int count = SumDiffBands(header, k);
        if (count == 0) continue;
        const bool off = BitReaderRead(r, 1) != 0;
        // When off is set, the short circuit reads no bits for the bands.
        for (int j = 0; j < count; ++j) ch.sumDiffOn[k][j] = !off && BitReaderRead(r, 1) != 0;
      }
    }
    if (!Failed(status) && !RanOut(r) && c > 0 && header.jointIntensity) {
      // Joint steps are differences too, but start from 57 and cover the first channel's bands
      // from jicStartBand on.
      int previous = 57;
      for (int k = 0; k < ch.clusters; ++k) {
        for (int j = header.jicStartBand; j < header.channel[0].bands[k]; ++j) {
          previous = DraHuffDecodeWrap(kind.step, r, previous);
          if (previous < 0 || previous > kMaxStep) return CodecErrBadData;
          ch.jointStep[k][j] = previous;
        }
      }
    }
    if (Failed(status)) return status;
    if (RanOut(r)) return CodecErrNeedInput;
  }
  // Fill bits up to the next word of the frame are all 1; a low-frequency channel's data follows directly, so
  // they are looked for only without one. Then the rest of the frame is passed over.
  const uint32_t used = BitsUsed(r) - header.frameStart;
  const uint32_t end = 32 * header.frameWords;
  // With 100 bits used, filled is 128 and 28 one bits must follow. The fill is at most 31 bits,
  // which keeps the shift below defined.
  const uint32_t filled = header.lfeChannels == 0 ? (used + 31) / 32 * 32 : used;
  if (filled > end) return CodecErrBadData;  // the frame is shorter than what was read
  if (filled > used) {
    const int fill = int(filled - used);
    if (fill > r.bitsLeft) return CodecErrNeedInput;
    if (BitReaderRead(r, fill) != (1u << fill) - 1) return CodecErrBadData;
  }
  // Cannot wrap, since filled is no greater than end here.
  const uint32_t rest = end - filled;
  if (int64_t(rest) > r.bitsLeft) return CodecErrNeedInput;
  BitReaderSkip(r, rest);
  return S_OK;
}

}  // namespace zkaudec::dra
