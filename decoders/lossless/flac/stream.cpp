// The stream marker and the metadata blocks, parsed across as many inputs as the host cuts them into.
#include "decoders/lossless/flac/state.h"
#include "platform/heap.h"

namespace zkaudec::flac {
namespace {

enum BlockType : uint32_t { kStreamInfo = 0, kSeekTable = 3 };
constexpr uint32_t kSeekPointBytes = 18;
constexpr uint64_t kPlaceholderPoint = ~uint64_t{0};
constexpr uint32_t kHintGranule = 4096;

struct BlockHeader {
  bool last;
  uint32_t type;
  uint32_t length;  // bytes
};

BlockHeader ReadBlockHeader(BitStream& reader) {
  BlockHeader header;
  header.last = reader.ReadBit() != 0;
  header.type = reader.Read(7);
  header.length = reader.Read(24);
  return header;
}

// Reads one STREAMINFO body of `bodyBits` (at least 272) into `info`; the bits beyond the fields are skipped.
Status ReadStreamInfo(BitStream& reader, uint32_t bodyBits, StreamInfo& info) {
  info.minBlockSize = reader.Read(16);
  info.maxBlockSize = reader.Read(16);
  reader.Skip(24);  // minimum frame size
  info.maxFrameSize = reader.Read(24);
  info.sampleRate = reader.Read(20);
  const uint32_t channels = reader.Read(3) + 1;
  info.bitsPerSample = reader.Read(5) + 1;
  info.totalSamplesHigh = reader.Read(32);
  info.totalSamplesLow = reader.Read(4);
  reader.Skip(128);  // MD5 signature, never checked
  reader.Skip(bodyBits - kStreamInfoBits);
  if (channels > kMaxChannels) return Status::kUnsupported;
  if ((info.minBlockSize >= 1 && info.minBlockSize < 16) || info.sampleRate == 0 || info.bitsPerSample < 4) {
    return Status::kData;
  }
  info.channels = channels;
  info.seen = true;
  return Status::kOk;
}

// Takes STREAMINFO's values into the state as the parameters of the frames to come.
void AdoptStreamInfo(DecoderState& state, const StreamInfo& info) {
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
Status ReadSeekTable(BitStream reader, uint32_t length, const StreamInfo& info, SeekTable& table) {
  const uint32_t count = length / kSeekPointBytes;
  if (count == 0) return Status::kOk;
  auto* points = static_cast<FlacSeekPoint*>(HeapAllocate(count * sizeof(FlacSeekPoint)));
  if (points == nullptr) return Status::kMemory;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t sample = static_cast<uint64_t>(reader.Read(32)) << 32 | reader.Read(32);
    reader.Skip(32);  // the offset's top half
    const uint32_t offset = reader.Read(32);
    reader.Skip(16);  // samples in the target frame
    if (sample == kPlaceholderPoint || info.sampleRate == 0) continue;
    points[kept++] = {static_cast<uint32_t>(sample * 1000 / info.sampleRate), offset};
  }
  HeapFree(table.points);
  table.points = points;
  table.count = kept;
  return Status::kOk;
}

}  // namespace

uint32_t BufferHint(const StreamInfo& info) {
  uint32_t bytes = info.maxFrameSize;
  if (bytes == 0)
    bytes = static_cast<uint32_t>(uint64_t{info.maxBlockSize} * (info.bitsPerSample + 7) * info.channels / 8);
  return (bytes + kHintGranule - 1) / kHintGranule * kHintGranule;
}

Status ReadStreamHeader(DecoderState& state, BitStream& reader, StreamInfo& info) {
  info = {};
  if (reader.BitsLeft() < 32) return Status::kNeedInput;
  if (reader.Read(32) != kStreamMarker) return Status::kData;
  if (reader.BitsLeft() < 32) return Status::kNeedInput;
  const BlockHeader header = ReadBlockHeader(reader);
  if (header.type != kStreamInfo) return Status::kData;
  const uint32_t bodyBits = header.length * 8;
  if (bodyBits < kStreamInfoBits) return Status::kData;
  if (reader.BitsLeft() < bodyBits) return Status::kNeedInput;
  if (Status status = ReadStreamInfo(reader, bodyBits, info); status != Status::kOk) return status;
  AdoptStreamInfo(state, info);
  return Status::kOk;
}

Status ReadMetadata(DecoderState& state, BitStream& reader, StreamInfo& info, SeekTable* seekTable) {
  if (state.phase == MetadataPhase::kMarker) {
    info = {};
    if (reader.BitsLeft() < 32) return Status::kNeedInput;
    if (reader.Read(32) != kStreamMarker) return Status::kData;
    state.phase = MetadataPhase::kBlocks;
    info.metadataBytes += 4;
  }
  if (state.pendingSkipBits > 0) {
    if (reader.BitsLeft() < state.pendingSkipBits) {
      state.pendingSkipBits -= reader.BitsLeft();
      reader.Skip(reader.BitsLeft());
      return Status::kNeedInput;
    }
    reader.Skip(state.pendingSkipBits);
    state.pendingSkipBits = 0;
    if (state.phase == MetadataPhase::kLastBlock) {
      state.mode = Mode::kFrames;
      return Status::kOk;
    }
  }
  for (;;) {
    if (reader.BitsLeft() < 32) return Status::kNeedInput;
    const uint32_t blockStart = reader.BitsUsed();
    const BlockHeader header = ReadBlockHeader(reader);
    const uint32_t bodyBits = header.length * 8;
    if (header.type == kStreamInfo) {
      // A body shorter than its fields would make every later block header land inside it.
      if (bodyBits < kStreamInfoBits) return Status::kData;
      if (reader.BitsLeft() < bodyBits) {
        // The host passes the block again with more data.
        reader.SeekByte(blockStart / 8);
        return Status::kNeedInput;
      }
      info.metadataBytes += 4 + header.length;
      if (Status status = ReadStreamInfo(reader, bodyBits, info); status != Status::kOk) return status;
      AdoptStreamInfo(state, info);
      if (header.last) {
        state.mode = Mode::kFrames;
        return Status::kOk;
      }
      continue;
    }
    if (header.type == kSeekTable && seekTable != nullptr && header.length >= kSeekPointBytes) {
      if (reader.BitsLeft() < bodyBits) {
        reader.SeekByte(blockStart / 8);
        return Status::kNeedInput;
      }
      if (Status status = ReadSeekTable(reader, header.length, info, *seekTable); status != Status::kOk) {
        return status;
      }
    }
    info.metadataBytes += 4 + header.length;
    if (header.last) state.phase = MetadataPhase::kLastBlock;
    if (reader.BitsLeft() < bodyBits) {
      state.pendingSkipBits = bodyBits - reader.BitsLeft();
      reader.Skip(reader.BitsLeft());
      return Status::kNeedInput;
    }
    reader.Skip(bodyBits);
    if (state.phase == MetadataPhase::kLastBlock) {
      state.mode = Mode::kFrames;
      return Status::kOk;
    }
  }
}

}  // namespace zkaudec::flac
