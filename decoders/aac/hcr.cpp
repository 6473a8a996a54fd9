/*
 * Decodes Huffman-coded spectral values whose codewords are spread over segments of the bitstream,
 * then restores their line order. AacDecHcrDecode drives it: AacDecHcrBuildSections lists the
 * sections, these are sorted by priority class, and codewords get a segment each while room lasts.
 * AacDecHcrCodewordBit advances a codeword one bit at a time, so it can pause when a segment runs
 * dry and go on in another. The working data sit in the caller's AacDecHcrState, and bits are
 * fetched by absolute position, so the reader itself moves only at the very end.
 */
#include "decoders/aac/hcr.h"

#include "common/codec.h"
#include "decoders/aac/codebooks.h"
#include "decoders/aac/tables/codes.h"

#include <cstring>

namespace zkaudec::aac {
namespace {

// A children array holds two entries per node. AacDecHcrCodewordBit indexes it with 2 * node + bit
// and finds either the next node or a flagged leaf with the symbol.
constexpr auto kTree1 = AacDecMakeCodeTree<kSpectrumCodes1>();
constexpr auto kTree2 = AacDecMakeCodeTree<kSpectrumCodes2>();
constexpr auto kTree3 = AacDecMakeCodeTree<kSpectrumCodes3>();
constexpr auto kTree4 = AacDecMakeCodeTree<kSpectrumCodes4>();
constexpr auto kTree5 = AacDecMakeCodeTree<kSpectrumCodes5>();
constexpr auto kTree6 = AacDecMakeCodeTree<kSpectrumCodes6>();
constexpr auto kTree7 = AacDecMakeCodeTree<kSpectrumCodes7>();
constexpr auto kTree8 = AacDecMakeCodeTree<kSpectrumCodes8>();
constexpr auto kTree9 = AacDecMakeCodeTree<kSpectrumCodes9>();
constexpr auto kTree10 = AacDecMakeCodeTree<kSpectrumCodes10>();
constexpr auto kTree11 = AacDecMakeCodeTree<kSpectrumCodes11>();

// Any book outside 1 to 10 falls to tree 11, so book 0 must be dropped beforehand; AacDecHcrDecode
// starts no codeword for it.
const uint16_t* AacDecHcrTreeOf(int book) {
  switch (book) {
    case 1:
      return kTree1.children.data();
    case 2:
      return kTree2.children.data();
    case 3:
      return kTree3.children.data();
    case 4:
      return kTree4.children.data();
    case 5:
      return kTree5.children.data();
    case 6:
      return kTree6.children.data();
    case 7:
      return kTree7.children.data();
    case 8:
      return kTree8.children.data();
    case 9:
      return kTree9.children.data();
    case 10:
      return kTree10.children.data();
    default:
      return kTree11.children.data();
  }
}

// Indexed by the section's own book, before books 16 to 31 are mapped to 11, so that each of them
// keeps its own bound. The channel's longest codeword caps it further when segments are laid out.
constexpr uint8_t kMaxLength[32] = {0,  11, 9,  20, 16, 13, 11, 14, 12, 17, 14, 49, 0,  0,  0,  0,
                                    14, 17, 21, 21, 25, 25, 29, 29, 29, 29, 33, 33, 33, 37, 37, 41};
constexpr int16_t kLargest[12] = {0, 1, 1, 2, 2, 4, 4, 7, 7, 12, 12, 8191};

// A higher class is decoded earlier. Book 11 comes first with 22, books 31 down to 16 give 21 to
// 6, and books 1 to 10 share classes in pairs: 9 and 10 give 5, 1 and 2 give 1. Class 0 is for
// sections without codewords.
int AacDecHcrPriorityClass(int book) {
  if (book == 11) return 22;
  if (book >= 16) return book - 10;
  if (book >= 1 && book <= 10) return (book + 1) / 2;
  return 0;
}
// The array ends at book 11, so books 12 to 15 must not get here; AacDecHcrDecode turns noise and
// intensity books into 0 first.
int AacDecHcrLargest(int book) { return book >= 16 ? kVirtualCodebookLimit[book - 16] : kLargest[book]; }
// Codebooks 16 to 31 decode with codebook 11's code and values.
int AacDecHcrCodebook(int book) { return book >= 16 ? kEscBook : book; }

enum AacDecHcrError : uint32_t {
  kSegmentsLeft = 1u << 0,
  kBadSections = 0x1FCu,  // the set-up checks
  kPriorityOverrun = 1u << 31,
  kNonPriorityOverrun = 1u << 9,
  kBadEscape = 1u << 16,
  kTooLarge = 1u << 1,
};

// A codeword goes from kBody to kSigns if it has signs to read, then for codebook 11 through
// kEscapePrefix and kEscapeWord once per escaped value. States with nothing to read are passed
// over.
enum AacDecHcrCodewordState : uint8_t { kBody = 1, kSigns = 3, kEscapePrefix = 6, kEscapeWord = 7, kDone = 0 };

// Bits count from the top of each byte: position 10 is byte 1, shifted right by 5. Positions past
// the data read as 0 instead of touching memory.
uint32_t AacDecHcrBitAt(const AacDecReader& reader, uint32_t position) {
  const uint32_t byte = position >> 3;
  return byte < reader.size ? (reader.data[byte] >> (7 - (position & 7))) & 1 : 0;
}

// One bit of a segment in the given direction; false when the segment has none left.
bool AacDecHcrReadSegmentBit(const AacDecReader& reader, AacDecHcrSegment& segment, bool backwards, uint32_t& bit) {
  // The count, not a comparison of left and right, ends a segment. Both directions draw on it, so
  // a forward and a backward reader can share one segment without reading a bit twice.
  if (segment.remaining <= 0) return false;
  --segment.remaining;
  bit = AacDecHcrBitAt(reader, backwards ? segment.right-- : segment.left++);
  return true;
}

// Fills lines and books with the sections in bitstream order. Long windows take the list that
// AacDecParseSectionData recorded; eight short windows need it rebuilt from the codebooks, because
// there the data are interleaved.
bool AacDecHcrBuildSections(AacDecHcrState& s, const AacDecChannel& channel, const AacDecBandTables& bands) {
  const AacDecIcsInfo& ics = channel.ics;
  const AacDecSideInfo& side = channel.side;
  s.sectionCount = 0;
  if (AacDecIcsIsLong(ics)) {
    if (side.sectionCount < 1 || side.sectionCount > 64) return false;
    for (int i = 0; i < side.sectionCount; ++i) {
      const int book = side.sectionBooks[i];
      if (book > 31 || book == kReservedBook || side.sectionLines[i] < 1 || side.sectionLines[i] > 1024) return false;
      s.lines[i] = side.sectionLines[i];
      s.books[i] = static_cast<uint8_t>(book);
    }
    s.sectionCount = side.sectionCount;
    return true;
  }
  // Eight short windows: the reordered data interleave 4-line units of every window band by band.
  const int16_t* offsets = bands.shortOffsets;
  // Reading offsets[b + 1] relies on maxSfb being no larger than the band count, which
  // AacDecParseIcsInfo checks.
  for (int b = 0; b < ics.maxSfb; ++b) {
    for (int unit = 0; unit < (offsets[b + 1] - offsets[b]) / 4; ++unit) {
      for (int g = 0; g < ics.numWindowGroups; ++g) {
        const int book = side.codebooks[g * kMaxBands + b];
        if (book > 31 || book == kReservedBook) return false;
        for (int w = 0; w < ics.windowGroupLength[g]; ++w) {
          // Neighbouring units with the same book join into one section, even across bands. With
          // groups of 3 and 5 windows using books 1 and 5, a 4-line band gives sections of 12 and
          // 20 lines.
          if (s.sectionCount > 0 && s.books[s.sectionCount - 1] == book) {
            if (s.lines[s.sectionCount - 1] + 4 > 1024) return false;
            s.lines[s.sectionCount - 1] = static_cast<uint16_t>(s.lines[s.sectionCount - 1] + 4);
          } else {
            if (s.sectionCount >= kMaxHcrUnits) return false;
            s.lines[s.sectionCount] = 4;
            s.books[s.sectionCount++] = static_cast<uint8_t>(book);
          }
        }
      }
    }
  }
  return s.sectionCount >= 1;
}

// Advances a codeword by one bit; returns false on an over-long escape.
bool AacDecHcrCodewordBit(AacDecHcrState& s, AacDecHcrCodeword& c, uint32_t bit) {
  int32_t* values = s.values + c.line;
  const int dimension = AacDecBookDimension(c.book);
  switch (c.state) {
    case kBody: {
      // The node is kept in the codeword, so the walk down the tree can resume in a later segment.
      const uint16_t next = AacDecHcrTreeOf(c.book)[2 * c.node + bit];
      if (!(next & kLeaf)) {
        c.node = next;
        return true;
      }
      int v[4];
      AacDecUnpackSymbol(c.book, next & ~kLeaf, v);
      bool any = false;
      for (int i = 0; i < dimension; ++i) values[i] = v[i], any = any || v[i];
      c.signLine = 0;
      // Unsigned books send a sign bit for each nonzero value after the body; an all-zero codeword
      // has none and is complete here.
      c.state = AacDecBookUnsigned(c.book) && any ? kSigns : kDone;
      break;
    }
    case kSigns:
      if (bit) values[c.signLine] = -values[c.signLine];
      ++c.signLine;
      break;
    case kEscapePrefix:
      if (bit) {
        if (++c.escapeOnes > kMaxEscapePrefix) return false;
        return true;
      }
      // The number of leading ones sets the word's length. No ones means 4 bits and magnitudes 16
      // to 31; two ones mean 6 bits and 64 to 127.
      c.escapeBits = static_cast<uint8_t>(c.escapeOnes + 4);
      c.escapeWord = 0;
      c.state = kEscapeWord;
      return true;
    case kEscapeWord: {
      c.escapeWord = c.escapeWord << 1 | static_cast<int32_t>(bit);
      if (--c.escapeBits) return true;
      const int32_t magnitude = (1 << (c.escapeOnes + 4)) + c.escapeWord;
      // The sign was read before the escape and is held by the placeholder value, so it carries
      // over to the full magnitude.
      values[c.escapeLine] = values[c.escapeLine] < 0 ? -magnitude : magnitude;
      ++c.escapeLine;
      c.state = kSigns;  // look for the next escape below
      // With signLine at the end, the code below skips the sign search and goes straight to
      // looking for another escape.
      c.signLine = static_cast<uint8_t>(dimension);
      break;
    }
    default:
      return true;
  }
  // After the body or a sign: skip to the next value that needs a sign, then to the escapes.
  if (c.state == kSigns) {
    while (c.signLine < dimension && values[c.signLine] == 0) ++c.signLine;
    if (c.signLine < dimension) return true;
    c.state = kDone;
    if (c.book == kEscBook) {
      while (c.escapeLine < dimension &&
             (values[c.escapeLine] != kEscapeValue && values[c.escapeLine] != -kEscapeValue))
        ++c.escapeLine;
      if (c.escapeLine < dimension) {
        c.state = kEscapePrefix;
        c.escapeOnes = 0;
      }
    }
  }
  return true;
}

void AacDecHcrStartCodeword(AacDecHcrCodeword& c, int book, int line) {
  // Clearing everything puts node at the tree's root and escapeLine at the first value.
  c = {};
  c.book = static_cast<uint8_t>(AacDecHcrCodebook(book));
  c.line = static_cast<uint16_t>(line);
  c.state = kBody;
}

}  // namespace

int32_t AacDecHcrDecode(AacDecHcrState& s, AacDecChannel& channel, const AacDecBandTables& bands, AacDecReader& reader,
                        int) {
  const AacDecSideInfo& side = channel.side;
  const uint32_t length = side.reorderedLength;
  const uint32_t longest = side.longestCodeword;
  if (length == 0) return 0;
  s.errors = 0;
  if (!AacDecHcrBuildSections(s, channel, bands) || length < longest) return CodecErrBadData;
  for (int i = 0; i < s.sectionCount; ++i)
    if (s.books[i] >= kNoiseBook && s.books[i] <= kIntensity) s.books[i] = 0;
  // Sections in decoding order: by priority class, highest first, in section order within a class.
  uint32_t line = 0;
  for (int i = 0; i < s.sectionCount; ++i) {
    // The offset is the section's place before sorting; it is what brings the values home at the
    // end.
    s.offset[i] = static_cast<uint16_t>(line);
    line += s.lines[i];
    if (line > kMaxFrameLength) return CodecErrBadData;
  }
  int sorted = 0;
  for (int cls = 22; cls >= 0; --cls)
    for (int i = 0; i < s.sectionCount; ++i)
      if (AacDecHcrPriorityClass(s.books[i]) == cls) s.order[sorted++] = static_cast<uint16_t>(i);
  // Codewords in decoding order, and one segment for each as long as they fit.
  const uint32_t start = reader.position;
  s.codewordCount = 0;
  s.segmentCount = 0;
  uint32_t position = start;
  bool segmenting = true;
  int valueAt = 0;
  for (int k = 0; k < s.sectionCount; ++k) {
    const int i = s.order[k];
    const int book = s.books[i];
    const int dimension = AacDecBookDimension(AacDecHcrCodebook(book));
    // Such a section takes up lines but no bits; its values stay 0 from the memset below.
    if (book == 0) {
      valueAt += s.lines[i];
      continue;
    }
    for (int w = 0; w < s.lines[i] / dimension; ++w) {
      if (s.codewordCount >= kMaxHcrUnits) return CodecErrBadData;
      AacDecHcrStartCodeword(s.codewords[s.codewordCount++], book, valueAt);
      valueAt += dimension;
      if (!segmenting) continue;
      // Example: with length 100 and widths of 14, seven segments cover 98 bits. The eighth would
      // not fit, so the seventh is stretched to bit 99 and holds 16 bits. Later codewords get no
      // segment of their own.
      const uint32_t width = kMaxLength[book] < longest ? kMaxLength[book] : longest;
      if (position - start + width > length) {
        if (s.segmentCount > 0) {
          AacDecHcrSegment& last = s.segments[s.segmentCount - 1];
          last.right = start + length - 1;
          last.remaining = static_cast<int32_t>(last.right - last.left + 1);
        }
        segmenting = false;
        continue;
      }
      s.segments[s.segmentCount++] = {position, position + width - 1, static_cast<int32_t>(width)};
      position += width;
    }
  }
  std::memset(s.values, 0, sizeof s.values);
  const int segments = s.segmentCount;
  if (segments > 0) {
    // Priority codewords: codeword i from the start of segment i.
    const int first = s.codewordCount < segments ? s.codewordCount : segments;
    for (int i = 0; i < first; ++i) {
      AacDecHcrCodeword& c = s.codewords[i];
      uint32_t bit = 0;
      while (c.state != kDone) {
        // A priority codeword must end inside its own segment; it may not borrow from another.
        if (!AacDecHcrReadSegmentBit(reader, s.segments[i], false, bit)) {
          s.errors |= kPriorityOverrun;
          return CodecErrBadData;
        }
        if (!AacDecHcrCodewordBit(s, c, bit)) return CodecErrBadData;
      }
    }
    // The other codewords, a set of up to one per segment at a time, each set read the other way.
    bool backwards = true;
    // The direction flips from set to set, starting backwards, because the priority codewords were
    // read from the left ends.
    for (int base = first; base < s.codewordCount; base += segments, backwards = !backwards) {
      const int count = s.codewordCount - base < segments ? s.codewordCount - base : segments;
      for (int trial = 0; trial < segments; ++trial) {
        for (int seg = 0; seg < segments; ++seg) {
          // In each trial codeword c tries segment c + trial, wrapping round. With 3 segments and
          // trial 1, segment 0 serves codeword 2. Adding segments keeps the remainder from being
          // negative.
          const int c = ((seg - trial) % segments + segments) % segments;
          if (c >= count) continue;
          AacDecHcrCodeword& codeword = s.codewords[base + c];
          uint32_t bit = 0;
          // The state is tested first so that a finished codeword takes no bit from the segment.
          while (codeword.state != kDone && AacDecHcrReadSegmentBit(reader, s.segments[seg], backwards, bit))
            if (!AacDecHcrCodewordBit(s, codeword, bit)) return CodecErrBadData;
        }
      }
    }
    for (int i = 0; i < segments; ++i)
      if (s.segments[i].remaining) s.errors |= kSegmentsLeft;
  }
  // Back to line order.
  std::memset(s.reordered, 0, sizeof s.reordered);
  int at = 0;
  for (int k = 0; k < s.sectionCount; ++k) {
    const int i = s.order[k];
    const int largest = AacDecHcrLargest(s.books[i]);
    for (int j = 0; j < s.lines[i]; ++j, ++at) {
      const int32_t v = s.values[at];
      if (v > largest || v < -largest) return CodecErrBadData;
      s.reordered[s.offset[i] + j] = v;
    }
  }
  if (AacDecIcsIsLong(channel.ics)) {
    std::memcpy(channel.spectrum, s.reordered, sizeof(int32_t) * kMaxFrameLength);
  } else {
    const int stride = channel.windowStride;
    for (int w = 0; w < 8; ++w)
      for (int u = 0; u < stride / 4; ++u)
        for (int i = 0; i < 4; ++i) channel.spectrum[w * stride + 4 * u + i] = s.reordered[32 * u + 4 * w + i];
  }
  // The reader steps over the whole reordered block, whether or not all its bits were used.
  reader.position = start;
  AacDecSkipBits(reader, length);
  return 0;
}

}  // namespace zkaudec::aac
