// The FLAC decoder's records: the stream's parameters, the frame header, the decoder state and the stages' calls.
#pragma once

#include <zkaudec/lossless.h>

#include <cstdint>
#include <span>

#include "decoders/lossless/bit_stream.h"

namespace zkaudec::flac {

using lossless::BitStream;

// What a stage reports; the operations turn it into a result code.
enum class Status { kOk, kArgument, kMemory, kData, kUnsupported, kNeedInput, kOutputTooSmall };

constexpr uint32_t kStreamMarker = 0x664C6143;  // "fLaC"
constexpr uint32_t kMaxChannels = 2;
constexpr uint32_t kStreamInfoBits = 34 * 8;

enum class ChannelAssignment : uint8_t { kIndependent = 0, kLeftSide = 8, kRightSide = 9, kMidSide = 10 };

// What the metadata parsers report about the stream.
struct StreamInfo {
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
struct SeekTable {
  FlacSeekPoint* points = nullptr;  // owned, heap
  uint32_t count = 0;
};

// The fields of one frame header. They reach the state only once the header's CRC-8 matched.
struct FrameHeader {
  uint32_t blockSize = 0;
  uint32_t sampleRate = 0;
  uint32_t bitsPerSample = 0;
  uint32_t channels = 0;
  ChannelAssignment assignment = ChannelAssignment::kIndependent;
};

enum class Mode : uint8_t { kMetadata, kFrames };
enum class MetadataPhase : uint8_t { kMarker, kBlocks, kLastBlock };

struct DecoderState {
  FrameHeader frame;  // the current frame's parameters, starting from STREAMINFO's
  uint32_t maxBlockSize = 0;
  uint32_t maxFrameSize = 0;
  uint32_t bufferHint = 0;
  uint32_t totalSamplesHigh = 0;
  uint32_t totalSamplesLow = 0;
  Mode mode = Mode::kMetadata;
  MetadataPhase phase = MetadataPhase::kMarker;
  uint32_t pendingSkipBits = 0;  // of a metadata block that an earlier input ended inside
  uint32_t frameStartByte = 0;   // where both checksums begin
  int32_t* channelBuffer[kMaxChannels] = {};
  uint32_t bufferCapacity = 0;  // samples per channel
};

// Stream marker and metadata (stream.cpp).
Status ReadStreamHeader(DecoderState& state, BitStream& reader, StreamInfo& info);
Status ReadMetadata(DecoderState& state, BitStream& reader, StreamInfo& info, SeekTable* seekTable);
uint32_t BufferHint(const StreamInfo& info);

// Frame header and checksums (header.cpp).
Status ReadFrameHeader(DecoderState& state, BitStream& reader);
Status CheckFrameCrc(const DecoderState& state, BitStream& reader);
uint8_t Crc8(std::span<const uint8_t> bytes);
uint16_t Crc16(std::span<const uint8_t> bytes);

// Subframes and output (subframe.cpp, frame.cpp).
Status ReadSubframe(BitStream& reader, uint32_t blockSize, uint32_t width, int32_t* samples);
Status DecodeFrame(DecoderState& state, BitStream& reader, uint8_t* output);
void WriteOutput(const FrameHeader& frame, int32_t* const* channels, uint8_t* output);
void FreeChannelBuffers(DecoderState& state);

}  // namespace zkaudec::flac
