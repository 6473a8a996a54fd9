// The FLAC decoder's records: the stream's parameters, the frame header, the decoder state and the stages' calls.
#pragma once

#include <zkaudec/lossless.h>

#include <cstdint>
#include <span>

#include "decoders/lossless/bit_stream.h"

namespace zkaudec {

using lossless::BitStream;

// What a stage reports; the operations turn it into a result code (5 is not used).
enum FlacStatus : uint8_t {
  FlacOk = 0,
  FlacErrArgument = 1,
  FlacErrMemory = 2,
  FlacErrData = 3,
  FlacErrUnsupported = 4,
  FlacErrNeedInput = 6,
  FlacErrOutputTooSmall = 7,
};

constexpr uint32_t kFlacStreamMarker = 0x664C6143;  // "fLaC"
constexpr uint32_t kFlacMaxChannels = 2;
constexpr uint32_t kFlacStreamInfoBits = 34 * 8;

enum class FlacChannelAssignment : uint8_t { kIndependent = 0, kLeftSide = 8, kRightSide = 9, kMidSide = 10 };

// What the metadata parsers report about the stream.
struct FlacStreamInfo {
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  uint32_t bitsPerSample = 0;
  uint32_t minBlockSize = 0;
  uint32_t maxBlockSize = 0;
  uint32_t maxFrameSize = 0;  // bytes, 0 when unknown
  uint32_t totalSamplesHigh = 0;
  uint32_t totalSamplesLow = 0;  // 0..15
  uint32_t metadataBytes = 0;    // marker and metadata block headers and bodies seen
  bool seen = false;             // a STREAMINFO block was parsed
};

// The seek points of a SEEKTABLE as read: placeholder points are left out, and offsets still count from the
// first frame.
struct FlacSeekTable {
  FlacSeekPoint* points = nullptr;  // owned, heap
  uint32_t count = 0;
};

// The fields of one frame header. They reach the state only once the header's CRC-8 matched.
struct FlacFrameHeader {
  uint32_t blockSize = 0;
  uint32_t sampleRate = 0;
  uint32_t bitsPerSample = 0;
  uint32_t channels = 0;
  FlacChannelAssignment assignment = FlacChannelAssignment::kIndependent;
};

enum class FlacMode : uint8_t { kMetadata, kFrames };
enum class FlacMetadataPhase : uint8_t { kMarker, kBlocks, kLastBlock };

struct FlacDecState {
  FlacFrameHeader frame;  // the current frame's parameters, starting from STREAMINFO's
  uint32_t maxBlockSize = 0;
  uint32_t maxFrameSize = 0;
  uint32_t bufferHint = 0;
  uint32_t totalSamplesHigh = 0;
  uint32_t totalSamplesLow = 0;
  FlacMode mode = FlacMode::kMetadata;
  FlacMetadataPhase phase = FlacMetadataPhase::kMarker;
  uint32_t pendingSkipBits = 0;  // of a metadata block that an earlier input ended inside
  uint32_t frameStartByte = 0;   // where both checksums begin
  int32_t* channelBuffer[kFlacMaxChannels] = {};
  uint32_t bufferCapacity = 0;  // samples per channel
};

// Stream marker and metadata (stream.cpp).
FlacStatus FlacReadStreamHeader(FlacDecState& state, BitStream& reader, FlacStreamInfo& info);
FlacStatus FlacReadMetadata(FlacDecState& state, BitStream& reader, FlacStreamInfo& info, FlacSeekTable* seekTable);
uint32_t FlacBufferHint(const FlacStreamInfo& info);

// Frame header and checksums (header.cpp).
FlacStatus FlacReadFrameHeader(FlacDecState& state, BitStream& reader);
FlacStatus FlacCheckFrameCrc(const FlacDecState& state, BitStream& reader);
uint8_t FlacCrc8(std::span<const uint8_t> bytes);
uint16_t FlacCrc16(std::span<const uint8_t> bytes);

// Subframes and output (subframe.cpp, frame.cpp).
FlacStatus FlacReadSubframe(BitStream& reader, uint32_t blockSize, uint32_t width, int32_t* samples);
FlacStatus FlacDecodeFrame(FlacDecState& state, BitStream& reader, uint8_t* output);
void FlacWriteOutput(const FlacFrameHeader& frame, int32_t* const* channels, uint8_t* output);
void FlacFreeChannelBuffers(FlacDecState& state);

}  // namespace zkaudec
