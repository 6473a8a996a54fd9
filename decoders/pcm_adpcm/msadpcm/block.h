// Microsoft ADPCM blocks as WAVE files store them: a header per channel, then two 4-bit codes a byte.
#pragma once

#include <cstdint>

namespace zkaudec {

constexpr uint32_t kMsAdpcmDecHeaderBytes = 7;  // per channel: predictor index, delta, two samples

// One channel while a block is decoded. The coefficients are a quarter of the format's (prediction shifts by 6),
// held as the two halves of one word for the 16x16 multiplies; the other fields are 16-bit values.
struct MsAdpcmDecChannel {
  int32_t coefficients;  // coefficient 1 in the low half, coefficient 2 in the high half
  int32_t delta;
  int32_t sample1;  // the newest sample
  int32_t sample2;  // the one before
};

// Bytes that a block of `blockAlign` bytes decodes to: two header samples and two codes a data byte, per channel;
// just the header samples when the block holds no data.
uint64_t MsAdpcmDecOutputBytes(uint32_t channels, uint32_t blockAlign);

// Decodes one block of `blockAlign` bytes (more than the headers) into MsAdpcmDecOutputBytes bytes of interleaved
// 16-bit samples. `state` holds the channels' predictors while the block is decoded.
void MsAdpcmDecDecodeBlock(MsAdpcmDecChannel (&state)[2], uint32_t channels, const uint8_t* block, uint32_t blockAlign,
                           uint8_t* output);

// Decodes one code (0 to 15, the top bit its sign) and returns the new sample.
int16_t MsAdpcmDecDecodeCode(MsAdpcmDecChannel& channel, unsigned code);

}  // namespace zkaudec
