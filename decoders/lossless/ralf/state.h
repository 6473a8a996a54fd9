// The RealAudio Lossless decoder's records and the stages' calls.
#pragma once

#include <cstdint>

#include "common/basic_op.h"
#include "common/codec.h"
#include "decoders/lossless/bit_stream.h"
#include "decoders/lossless/ralf/code_tables.h"

namespace zkaudec {

using lossless::BitStream;

constexpr uint32_t kRallOpaqueBytes = 20;  // the fields read; a trailing word is not used
constexpr uint32_t kRallMaxChannels = 2;
constexpr uint32_t kRallMinBlock = 64;
constexpr uint32_t kRallMaxBlock = 4096;
constexpr uint32_t kRallMaxFilterLength = 64;
constexpr uint32_t kRallRawChannel = 642;  // filter-parameter symbol of a channel sent as plain samples

// The stream as the opaque data describes it.
struct RallOpaque {
  uint32_t channels = 0;       // 1 or 2
  uint32_t bitsPerSample = 0;  // 16
  uint32_t sampleRate = 0;     // 8000..96000
  uint32_t maxFrameBytes = 0;  // of decoded PCM: 64 to 4096 samples per channel
};

// One channel of a frame. Samples hold the residuals, then (after prediction) the channel's values without bias.
struct RallChannel {
  uint32_t filterParameter = 0;  // 0 silence, 1 residuals alone, 2..641 a filter, 642 plain samples
  int32_t bias = 0;
  uint32_t codingMode = 0;  // 0..139
  int32_t coefficients[kRallMaxFilterLength] = {};
  int32_t samples[kRallMaxBlock];
};

struct RallDecState {
  const RallCodeTables* tables = nullptr;  // null while the library lacks the format's numbers
  uint32_t describedChannels = 0;          // configuration word 3, reported as the coded channels
  uint32_t describedRate = 0;              // configuration word 6, reported as the output rate
  RallOpaque opaque;
  RallChannel channels[kRallMaxChannels];
};

// Opaque data (ops.cpp): CodecErrBadData when it is refused.
Result RallParseOpaque(const uint8_t* data, uint32_t size, RallOpaque& opaque);

// One frame into `output` (frame.cpp): its PCM bytes in *written, the bytes of input it took in *used.
Result RallDecodeFrame(RallDecState& state, const uint8_t* input, uint32_t inputSize, uint8_t* output,
                       uint32_t outputSize, uint32_t* used, uint32_t* written);

// The stages of one channel (channel.cpp).
uint32_t RallReadBlockSize(BitStream& reader);
/// A symbol of `table` (of `shape`), by one look-up of L bits and, for long codes, a walk through the tree.
uint32_t RallVlcDecode(BitStream& reader, const uint16_t* table, RallVlcShape shape);
/// An order-0 exponential-Golomb value; marks the reader overrun when it is cut off or does not fit 32 bits.
uint32_t RallReadEscape(BitStream& reader);
/// A symbol `t` of a code of range `r` (symbols 0..2r, the ends escaped), then `extra` bits below it.
int32_t RallExtend(BitStream& reader, uint32_t t, uint32_t r, uint32_t extra);
/// Extra bits per residual of a long-pair coding mode (15..139).
uint32_t RallLongPairExtraBits(uint32_t codingMode);
/// The coefficient context of a value at `precision`: -5..5.
int32_t RallFilterContext(int32_t value, uint32_t precision);
void RallDecodeChannel(const RallCodeSet& set, uint32_t setIndex, uint32_t blockLength, RallChannel& channel,
                       BitStream& reader);
/// Rebuilds the samples in place from their residuals; `width` is 16 or 17 bits.
void RallPredict(int32_t* samples, uint32_t blockLength, uint32_t width, uint32_t filterLength,
                 const int32_t* coefficients, uint32_t shift);

/// The filter precision and length of a filter-parameter symbol 2..641.
constexpr uint32_t RallFilterPrecision(uint32_t p) { return (p - 2) / kRallMaxFilterLength; }
constexpr uint32_t RallFilterLength(uint32_t p) { return (p - 2) % kRallMaxFilterLength + 1; }
/// Sample width of a code set: 16 bits, or 17 for the side channel of set 2.
constexpr uint32_t RallSampleWidth(uint32_t set) { return set == 2 ? 17 : 16; }

}  // namespace zkaudec
