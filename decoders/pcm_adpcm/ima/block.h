// IMA ADPCM blocks as WAVE files store them.
#pragma once

#include <cstdint>

#include "common/codec.h"

namespace zkaudec {

// The shape of every block of a stream.
struct ImaDecBlockFormat {
  uint32_t sampleRate;
  uint32_t channels;         // of the stream: 1 or 2
  uint32_t bits;             // per code: 3 or 4
  uint32_t blockAlign;       // bytes per block, at least the header of 4 bytes a channel
  uint32_t samplesPerBlock;  // as the configuration states it; decoding does not depend on it
  uint32_t outputChannels;   // the stream's channels, or 2 for a mono stream spread to stereo
  uint32_t outputBytes;      // bytes that one block decodes to
};

constexpr uint32_t kImaDecHeaderBytes = 4;  // per channel

// Codes per block, all channels together: floor(8 (block align - header) / bits).
uint64_t ImaDecCodesPerBlock(uint32_t channels, uint32_t bits, uint32_t blockAlign);

// Bytes that one block decodes to: every code plus one header sample a channel, each spread to stereo when asked.
uint64_t ImaDecOutputBytes(uint32_t channels, uint32_t bits, uint32_t blockAlign, uint32_t outputChannels);

// Decodes the block (blockAlign bytes) into format.outputBytes bytes of interleaved 16-bit samples; what the codes
// of the block cannot fill (data that is not a whole number of words a channel) is zero. Returns false, writing
// nothing, when a header holds a step index above 88. The format has 1 or 2 channels.
Result ImaDecDecodeBlock(const ImaDecBlockFormat& format, const uint8_t* block, uint8_t* output);

}  // namespace zkaudec
