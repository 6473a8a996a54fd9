// The stream marker and the metadata blocks, parsed across as many inputs as the host cuts them into.
#include "decoders/lossless/flac/state.h"
#include "platform/heap.h"

namespace zkaudec {
namespace {

// Parses the marker and the metadata blocks in two ways. FlacReadStreamHeader wants the marker and
// a whole STREAMINFO in one input and leaves the parsing position in the state untouched.
// FlacReadMetadata walks all the blocks and can stop and resume between inputs, with `phase` and
// `pendingSkipBits` carrying its place. Both store STREAMINFO through the same two helpers, so
// frames start from the same parameters, and the end of the last block turns the mode to kFrames.
enum BlockType : uint32_t { kStreamInfo = 0, kSeekTable = 3 };
// 8 bytes of sample number, 8 of offset and 2 of samples in the frame.
constexpr uint32_t kSeekPointBytes = 18;
constexpr uint64_t kPlaceholderPoint = ~uint64_t{0};
constexpr uint32_t kHintGranule = 4096;
constexpr uint32_t kMarkerBits = 32;
constexpr uint32_t kBlockHeaderBits = 32;
// STREAMINFO's least values: a minimum block size of 0 means it is not known.
constexpr uint32_t kMinBlockSize = 16;
constexpr uint32_t kMinBitsPerSample = 4;
constexpr uint64_t kMillisecondsPerSecond = 1000;

struct FlacBlockHeader {
  bool last;
  uint32_t type;
  // Leaves out the 4 header bytes. At most 2^24 - 1, so the length in bits still fits 32 bits.
  uint32_t length;  // bytes
};

// The caller makes sure that 32 bits are left. A first byte of 0x84 gives last = true and type 4.
FlacBlockHeader FlacReadBlockHeader(BitStream& reader) {
  FlacBlockHeader header;
  header.last = reader.ReadBit() != 0;
  header.type = reader.Read(7);
  header.length = reader.Read(24);
  return header;
}

// Reads one STREAMINFO body of `bodyBits` (at least 272) into `info`; the bits beyond the fields are skipped.
FlacStatus FlacReadStreamInfo(BitStream& reader, uint32_t bodyBits, FlacStreamInfo& info) {
  info.minBlockSize = reader.Read(16);
  info.maxBlockSize = reader.Read(16);
  reader.Skip(24);  // minimum frame size
  info.maxFrameSize = reader.Read(24);
  info.sampleRate = reader.Read(20);
  const uint32_t channels = reader.Read(3) + 1;
  info.bitsPerSample = reader.Read(5) + 1;
  // The 36-bit total is split into its top 32 bits and low 4: 1000005 samples are stored as 62500
  // and 5, since 62500 * 16 + 5 = 1000005.
  info.totalSamplesHigh = reader.Read(32);
  info.totalSamplesLow = reader.Read(4);
  reader.Skip(128);  // MD5 signature, never checked
  // The fields above add up to 272 bits. A smaller `bodyBits` would wrap around here, so both
  // callers check it first.
  reader.Skip(bodyBits - kFlacStreamInfoBits);
  // A refusal comes after the whole body is consumed and leaves `channels` and `seen` in `info` as
  // they were, though the other fields are already overwritten.
  if (channels > kFlacMaxChannels) return FlacErrUnsupported;
  if ((info.minBlockSize >= 1 && info.minBlockSize < kMinBlockSize) || info.sampleRate == 0 ||
      info.bitsPerSample < kMinBitsPerSample) {
    return FlacErrData;
  }
  info.channels = channels;
  info.seen = true;
  return FlacOk;
}

// Takes STREAMINFO's values into the state as the parameters of the frames to come.
void FlacAdoptStreamInfo(FlacDecState& state, const FlacStreamInfo& info) {
  state.frame.sampleRate = info.sampleRate;
  state.frame.bitsPerSample = info.bitsPerSample;
  state.frame.channels = info.channels;
  state.maxBlockSize = info.maxBlockSize;
  state.maxFrameSize = info.maxFrameSize;
  state.totalSamplesHigh = info.totalSamplesHigh;
  state.totalSamplesLow = info.totalSamplesLow;
  if (info.minBlockSize == info.maxBlockSize) state.frame.blockSize = info.maxBlockSize;
}

// Reads the seek points of a whole SEEKTABLE body, leaving out placeholders. Times need STREAMINFO's rate.
FlacStatus FlacReadSeekPoints(BitStream reader, uint32_t length, const FlacStreamInfo& info, FlacSeekTable& table) {
  // `reader` is a copy, so the caller's position stays at the start of the body. A remainder is
  // ignored: 40 bytes give 2 points and leave 4 bytes unread.
  const uint32_t count = length / kSeekPointBytes;
  if (count == 0) return FlacOk;
  auto* points = static_cast<FlacSeekPoint*>(HeapAllocate(count * sizeof(FlacSeekPoint)));
  if (points == nullptr) return FlacErrMemory;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t sample = static_cast<uint64_t>(reader.Read(32)) << 32 | reader.Read(32);
    reader.Skip(32);  // the offset's top half
    const uint32_t offset = reader.Read(32);
    reader.Skip(16);  // samples in the target frame
    // A point is dropped only after all its 18 bytes are read, which keeps the next one aligned.
    // The rate check also guards the division below.
    if (sample == kPlaceholderPoint || info.sampleRate == 0) continue;
    // Milliseconds, rounded down: sample 100000 at 44100 Hz becomes 2267.
    points[kept++] = {static_cast<uint32_t>(sample * kMillisecondsPerSecond / info.sampleRate), offset};
  }
  // The old points go only once the new ones are complete, so a later SEEKTABLE replaces an
  // earlier one and a failed allocation leaves the table as it was.
  HeapFree(table.points);
  table.points = points;
  table.count = kept;
  return FlacOk;
}

}  // namespace

uint32_t FlacBufferHint(const FlacStreamInfo& info) {
  uint32_t bytes = info.maxFrameSize;
  // Without a known frame size, the estimate is a block at 7 bits more per sample than coded. 4096
  // samples of 16 bits in 2 channels give 4096 * 23 * 2 / 8 = 23552 bytes, rounded up below to
  // 24576.
  if (bytes == 0)
    bytes = static_cast<uint32_t>(uint64_t{info.maxBlockSize} * (info.bitsPerSample + 7) * info.channels / 8);
  return (bytes + kHintGranule - 1) / kHintGranule * kHintGranule;
}

FlacStatus FlacReadStreamHeader(FlacDecState& state, BitStream& reader, FlacStreamInfo& info) {
  info = {};
  if (reader.BitsLeft() < kMarkerBits) return FlacErrNeedInput;
  if (reader.Read(kMarkerBits) != kFlacStreamMarker) return FlacErrData;
  if (reader.BitsLeft() < kBlockHeaderBits) return FlacErrNeedInput;
  const FlacBlockHeader header = FlacReadBlockHeader(reader);
  // STREAMINFO must come first here, whereas FlacReadMetadata takes it at any place among the
  // blocks.
  if (header.type != kStreamInfo) return FlacErrData;
  const uint32_t bodyBits = header.length * 8;
  // Tested before the input's length, so that a malformed block is refused at once instead of
  // asking for more data.
  if (bodyBits < kFlacStreamInfoBits) return FlacErrData;
  if (reader.BitsLeft() < bodyBits) return FlacErrNeedInput;
  if (FlacStatus status = FlacReadStreamInfo(reader, bodyBits, info); status != FlacOk) return status;
  FlacAdoptStreamInfo(state, info);
  return FlacOk;
}

// Returns FlacOk only after setting the mode to kFrames. On FlacErrNeedInput the reader stands
// where the next input has to begin.
FlacStatus FlacReadMetadata(FlacDecState& state, BitStream& reader, FlacStreamInfo& info, FlacSeekTable* seekTable) {
  if (state.phase == FlacMetadataPhase::kMarker) {
    info = {};
    if (reader.BitsLeft() < kMarkerBits) return FlacErrNeedInput;
    if (reader.Read(kMarkerBits) != kFlacStreamMarker) return FlacErrData;
    // Moves on only after a whole marker, so a resumed call does not look for it again.
    state.phase = FlacMetadataPhase::kBlocks;
    info.metadataBytes += kMarkerBits / 8;
  }
  if (state.pendingSkipBits > 0) {
    if (reader.BitsLeft() < state.pendingSkipBits) {
      // With 600 of a block's 1000 bytes present, 3200 bits stay pending; a next input of 100
      // bytes is swallowed whole and leaves 2400.
      state.pendingSkipBits -= reader.BitsLeft();
      reader.Skip(reader.BitsLeft());
      return FlacErrNeedInput;
    }
    reader.Skip(state.pendingSkipBits);
    state.pendingSkipBits = 0;
    if (state.phase == FlacMetadataPhase::kLastBlock) {
      state.mode = FlacMode::kFrames;
      return FlacOk;
    }
  }
  for (;;) {
    if (reader.BitsLeft() < kBlockHeaderBits) return FlacErrNeedInput;
    const uint32_t blockStart = reader.BitsUsed();
    const FlacBlockHeader header = FlacReadBlockHeader(reader);
    const uint32_t bodyBits = header.length * 8;
    if (header.type == kStreamInfo) {
      // A body shorter than its fields would make every later block header land inside it.
      if (bodyBits < kFlacStreamInfoBits) return FlacErrData;
      if (reader.BitsLeft() < bodyBits) {
        // The host passes the block again with more data.
        reader.SeekByte(blockStart / 8);
        return FlacErrNeedInput;
      }
      info.metadataBytes += 4 + header.length;
      if (FlacStatus status = FlacReadStreamInfo(reader, bodyBits, info); status != FlacOk) return status;
      FlacAdoptStreamInfo(state, info);
      if (header.last) {
        state.mode = FlacMode::kFrames;
        return FlacOk;
      }
      continue;
    }
    // Without a `seekTable`, as in decoding, the block is skipped like any other and may be cut
    // between inputs; when its points are wanted, it must lie whole in one input.
    if (header.type == kSeekTable && seekTable != nullptr && header.length >= kSeekPointBytes) {
      if (reader.BitsLeft() < bodyBits) {
        reader.SeekByte(blockStart / 8);
        return FlacErrNeedInput;
      }
      if (FlacStatus status = FlacReadSeekPoints(reader, header.length, info, *seekTable); status != FlacOk) {
        return status;
      }
    }
    info.metadataBytes += 4 + header.length;
    // Must be set before the return below: the call that finishes the pending skip has no other
    // sign that this was the last block.
    if (header.last) state.phase = FlacMetadataPhase::kLastBlock;
    if (reader.BitsLeft() < bodyBits) {
      state.pendingSkipBits = bodyBits - reader.BitsLeft();
      reader.Skip(reader.BitsLeft());
      return FlacErrNeedInput;
    }
    reader.Skip(bodyBits);
    if (state.phase == FlacMetadataPhase::kLastBlock) {
      state.mode = FlacMode::kFrames;
      return FlacOk;
    }
  }
}

}  // namespace zkaudec
