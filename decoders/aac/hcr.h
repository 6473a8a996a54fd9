// Huffman codeword reordering of the error-resilient object types: priority codewords at the starts of segments,
// the rest in sets spread over the segments, read alternately forwards and backwards.
#pragma once

#include "decoders/aac/channel.h"

namespace zkaudec::aac {

constexpr int kMaxHcrUnits = 512;  // sections of an eight-short channel, and codewords of any channel

struct AacDecHcrSegment {
  uint32_t left, right;  // absolute bit positions of the next bit either way
  int32_t remaining;
};

struct AacDecHcrCodeword {
  uint16_t line;  // first output position of its values (sorted order)
  uint8_t book;
  uint8_t state;       // what the next bit is for; kDone when complete
  uint16_t node;       // tree node reached so far
  uint8_t signLine;    // value whose sign comes next
  uint8_t escapeLine;  // value whose escape is being read
  uint8_t escapeOnes;
  uint8_t escapeBits;  // bits of the escape word still to read
  int32_t escapeWord;
};

struct AacDecHcrState {
  uint32_t errors;  // flags of what went wrong; only some fail the element
  int sectionCount;
  uint16_t lines[kMaxHcrUnits];
  uint8_t books[kMaxHcrUnits];
  uint16_t order[kMaxHcrUnits];   // sections in decoding order
  uint16_t offset[kMaxHcrUnits];  // each section's first line in the unsorted order
  int segmentCount;
  AacDecHcrSegment segments[kMaxHcrUnits];
  int codewordCount;
  AacDecHcrCodeword codewords[kMaxHcrUnits];
  int32_t values[kMaxFrameLength];     // in decoding order
  int32_t reordered[kMaxFrameLength];  // in line order of the reordered data
};

// Decodes one channel's reordered spectral data into its spectrum. CodecErrBadData fails the element: unusable
// sections or lengths, an overrun priority codeword, a value beyond its codebook or an over-long escape. Reading
// runs over the reordered data only; the reader then stands after it.
int32_t AacDecHcrDecode(AacDecHcrState& state, AacDecChannel& channel, const AacDecBandTables& bands,
                        AacDecReader& reader, int elementKind);

}  // namespace zkaudec::aac
