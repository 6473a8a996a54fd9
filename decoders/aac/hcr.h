// Huffman codeword reordering of the error-resilient object types: priority codewords at the starts of segments,
// the rest in sets spread over the segments, read alternately forwards and backwards.
#pragma once

#include "decoders/aac/channel.h"

namespace zkaudec::aac {

constexpr int kMaxSegments = 512;
constexpr int kMaxCodewords = 1024;

struct HcrCodeword {
  int16_t line;  // first line of the codeword's values
  uint8_t book;
  uint8_t state;  // decoding state, 0 when complete
  uint16_t node;  // position in the codebook's code (bits read so far)
  uint32_t code;  // bits read so far
  uint8_t codeBits;
  uint8_t signsLeft;
  uint8_t escapes;  // values still to escape (bit 0 first value, bit 1 second)
  uint8_t escapeOnes;
  uint8_t escapeBits;
  uint32_t escapeWord;
};

struct HcrSegment {
  int32_t left, right;  // absolute bit positions
  int32_t remaining;
};

struct HcrState {
  uint32_t errors;
  HcrSegment segments[kMaxSegments];
  int segmentCount;
  HcrCodeword codewords[kMaxCodewords];
  int32_t reordered[kMaxFrameLength];
  uint16_t sortedSection[kMaxHcrSections];
  uint16_t sectionOffset[kMaxHcrSections];
};

// Decodes one channel's reordered spectral data into its spectrum; CodecErrBadData when the sections or lengths
// cannot be used, which fails the element. The reader ends after the reordered data.
int32_t HcrDecodeChannel(HcrState& state, Channel& channel, const BandTables& bands, Reader& reader, int elementKind);

}  // namespace zkaudec::aac
