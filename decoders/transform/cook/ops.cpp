// The seven operations of the RealAudio G2 (cook) decoder: the opaque data, the cores, and the loops that trim
// the cores' start-up delay, flush what they hold and spread a multichannel stream's blocks over its channels.
#include "common/default_ops.h"
#include "common/memory.h"
#include "common/query.h"
#include "common/sample_store.h"
#include "decoders/transform/cook/cook.h"
#include "decoders/transform/cook/core.h"

#include <zkaudec/transform.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace zkaudec {
namespace {

using cook::RaG2DecCoreParameters;
using cook::RaG2DecState;

constexpr std::u16string_view kExtensions = u".rm";
constexpr char kCodecName[] = "Real G2";
constexpr uint32_t kRequiredOutputBytes = 4096;
constexpr uint32_t kHeldFrames = 2;  // every core delays its output by two frames
constexpr uint32_t kVersionJoint = 0x01000003;
constexpr uint32_t kVersionMultichannel = 0x02000000;
constexpr int kMaxBlocks = 32;
constexpr uint32_t kMaxFrameBytes = (1u << 28) - 1;
constexpr int kMaxFrameSamples = 2 * cook::kMaxSamples;

// One block of the opaque data.
struct RaG2DecOpaqueData {
  uint32_t version;
  int samplesPerFrame;
  int subbands;
  int jsStart;
  int jsBits;
  uint32_t channelMask;
};

// Big-endian fields read while bytes remain; a field past the end reads 0.
struct OpaqueReader {
  const uint8_t* data;
  uint32_t size, position;
  uint32_t Remaining() const { return size - position; }
  uint32_t Read(int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | (position < size ? data[position++] : 0);
    return value;
  }
};

Result ParseOpaqueBlock(OpaqueReader& reader, RaG2DecOpaqueData& block) {
  block = {};
  block.version = reader.Read(4);
  block.samplesPerFrame = int(reader.Read(2));
  block.subbands = int(reader.Read(2));
  if (block.version >= kVersionJoint) {
    if (reader.Remaining() < 8) return CodecErrBadData;
    reader.Read(4);
    block.jsStart = int(int16_t(reader.Read(2)));
    block.jsBits = int(int16_t(reader.Read(2)));
  }
  if (block.version == kVersionMultichannel) {
    if (reader.Remaining() < 4) return CodecErrBadData;
    block.channelMask = reader.Read(4);
  }
  return S_OK;
}

// The core's shape for a block of `channels`; CodecErrBadData when the samples do not split evenly among the
// channels or no core can take the shape.
Result ShapeOf(const RaG2DecOpaqueData& block, int channels, RaG2DecCoreParameters& shape) {
  if (channels < 1 || block.samplesPerFrame % channels != 0) return CodecErrBadData;
  shape = {block.samplesPerFrame / channels, channels, block.subbands, block.jsStart, block.jsBits};
  return cook::RaG2DecCoreShapeValid(shape) ? S_OK : CodecErrBadData;
}

struct Block {
  RaG2DecCoreParameters shape;
  int samplesPerFrame;
  std::array<uint8_t, 2> positions;  // of its channels among the stream's
  HeapPtr<RaG2DecState> core;        // made at the first frame that needs it
};

struct RaG2DecHandle {
  uint32_t sampleRate;
  int channels;
  uint32_t frameBytes;
  int samplesPerFrame;    // of the first block
  int samplesPerChannel;  // of every block
  uint32_t minOutput;
  bool twoChannelOutput;
  HeapArray<uint8_t> silentFrame;
  std::array<int16_t, kMaxFrameSamples> frame;  // one core's output
  // One or two channels: one core.
  RaG2DecCoreParameters shape;
  HeapPtr<RaG2DecState> core;
  uint32_t pending;      // frames that the core still holds
  uint32_t dropSamples;  // output samples still to discard
  // Three channels or more: one core a block. The blocks start together, so one count of frames to drop
  // serves them all.
  int blockCount;
  int totalSamples;
  std::array<Block, kMaxBlocks> blocks;
  uint32_t dropFrames;
  uint32_t heldFrames;  // frames that the blocks' cores still hold, given out by a flush
};

// The rank of each of a block's channels among the stream's channels; CodecErrBadData for a block mask that is
// empty, reaches outside the stream's or does not hold `blockChannels`.
Result RaG2DecChannelPositions(uint32_t streamMask, uint32_t blockMask, int blockChannels,
                               std::array<uint8_t, 2>& positions) {
  if (streamMask == 0 || blockMask == 0 || (blockMask & ~streamMask) != 0) return CodecErrBadData;
  int rank = 0, found = 0;
  for (int bit = 0; bit < 32; ++bit) {
    if ((streamMask >> bit & 1) == 0) continue;
    if ((blockMask >> bit & 1) != 0) {
      if (found == blockChannels) return CodecErrBadData;
      positions[found++] = uint8_t(rank);
    }
    ++rank;
  }
  return found == blockChannels ? S_OK : CodecErrBadData;
}

Result SetUpSingle(RaG2DecHandle& handle, OpaqueReader& reader) {
  RaG2DecOpaqueData block;
  if (Result r = ParseOpaqueBlock(reader, block); Failed(r)) return r;
  if (Result r = ShapeOf(block, handle.channels, handle.shape); Failed(r)) return r;
  handle.core = cook::RaG2DecCreateCore(handle.shape, handle.frameBytes);
  if (handle.core == nullptr) return E_OUTOFMEMORY;
  handle.samplesPerFrame = block.samplesPerFrame;
  handle.samplesPerChannel = handle.shape.samplesPerChannel;
  handle.pending = kHeldFrames;
  handle.dropSamples = kHeldFrames * uint32_t(block.samplesPerFrame);
  // A mono stream is written to both channels.
  handle.minOutput = (handle.channels == 1 ? 4 : 2) * uint32_t(block.samplesPerFrame);
  return S_OK;
}

Result SetUpMulti(RaG2DecHandle& handle, OpaqueReader& reader) {
  std::array<RaG2DecOpaqueData, kMaxBlocks> parsed;
  uint32_t streamMask = 0;
  int count = 0;
  while (std::popcount(streamMask) < handle.channels) {
    if (count == kMaxBlocks) return CodecErrBadData;
    if (Result r = ParseOpaqueBlock(reader, parsed[count]); Failed(r)) return r;
    if (parsed[count].version != kVersionMultichannel) return CodecErrBadData;  // a block without a mask adds nothing
    streamMask |= parsed[count++].channelMask;
  }
  if (std::popcount(streamMask) != handle.channels) return CodecErrBadData;
  handle.blockCount = count;
  for (int b = 0; b < count; ++b) {
    Block& block = handle.blocks[b];
    const int channels = std::popcount(parsed[b].channelMask);
    if (Result r = ShapeOf(parsed[b], channels, block.shape); Failed(r)) return r;
    // Every block must give the same samples a channel, or their output would not line up.
    if (b > 0 && block.shape.samplesPerChannel != handle.blocks[0].shape.samplesPerChannel) return CodecErrBadData;
    if (Result r = RaG2DecChannelPositions(streamMask, parsed[b].channelMask, channels, block.positions); Failed(r))
      return r;
    block.samplesPerFrame = parsed[b].samplesPerFrame;
    handle.totalSamples += block.samplesPerFrame;
  }
  handle.samplesPerFrame = handle.blocks[0].samplesPerFrame;
  handle.samplesPerChannel = handle.blocks[0].shape.samplesPerChannel;
  handle.minOutput =
      handle.twoChannelOutput ? 4 * uint32_t(handle.samplesPerChannel) : 2 * uint32_t(handle.totalSamples);
  return S_OK;
}

Result RaG2DecOpen(void** outHandle, const CodecOpenDefaults* defaults, const void* config, const uint8_t* data,
                   uint32_t size) {
  if (outHandle == nullptr || defaults == nullptr || config == nullptr) return E_POINTER;
  HeapPtr<RaG2DecHandle> handle = MakeOnHeap<RaG2DecHandle>();
  if (handle == nullptr) return E_OUTOFMEMORY;
  const auto& settings = *static_cast<const RaG2DecConfig*>(config);
  if (settings.opaqueData == nullptr || settings.opaqueBytes == 0) return E_INVALIDARG;
  // When the host also passes the opaque data as the codec data, its size there bounds what is read.
  const uint32_t opaqueBytes = data == settings.opaqueData && size < settings.opaqueBytes ? size : settings.opaqueBytes;
  if (opaqueBytes == 0) return E_INVALIDARG;
  HeapArray<uint8_t> opaque = MakeArrayOnHeap<uint8_t>(opaqueBytes);
  if (opaque == nullptr) return E_OUTOFMEMORY;
  std::memcpy(opaque.get(), settings.opaqueData, opaqueBytes);

  handle->sampleRate = settings.sampleRate;
  handle->channels = int(settings.channels & 0xFFFF);
  handle->frameBytes = settings.frameBytes;
  handle->twoChannelOutput = settings.twoChannelOutput == 1;
  // No channels or no bytes a frame leave nothing to divide by. A shape that no core can take fails with E_FAIL
  // (inside, as bad data); memory that runs short, with E_OUTOFMEMORY.
  if (handle->channels == 0 || handle->frameBytes == 0 || handle->frameBytes > kMaxFrameBytes) return E_FAIL;
  OpaqueReader reader{opaque.get(), opaqueBytes, 0};
  const Result setUp = handle->channels < 3 ? SetUpSingle(*handle, reader) : SetUpMulti(*handle, reader);
  if (Failed(setUp)) return setUp == CodecErrBadData ? E_FAIL : setUp;
  handle->silentFrame = MakeArrayOnHeap<uint8_t>(handle->frameBytes);
  if (handle->silentFrame == nullptr) return E_OUTOFMEMORY;
  return HandOver(std::move(handle), outHandle);
}

Result RaG2DecClose(void* handle) { return CloseState<RaG2DecHandle>(handle); }

Result RaG2DecReset(void* opaque, uint32_t) {
  if (opaque == nullptr) return E_POINTER;
  auto& handle = *StateOf<RaG2DecHandle>(opaque);
  std::memset(handle.silentFrame.get(), 0, handle.frameBytes);
  if (handle.channels < 3) {
    handle.core.reset();
    handle.core = cook::RaG2DecCreateCore(handle.shape, handle.frameBytes);
    handle.pending = kHeldFrames;
    handle.dropSamples = kHeldFrames * uint32_t(handle.samplesPerFrame);
  } else {
    for (int b = 0; b < handle.blockCount; ++b) handle.blocks[b].core.reset();
    handle.dropFrames = 0;
    handle.heldFrames = 0;
  }
  return S_OK;
}

Result DescribeStream(const RaG2DecHandle& handle, void* buffer, uint32_t size, uint32_t* outSize) {
  const uint32_t coded = uint32_t(handle.channels), channels = coded == 1 || handle.twoChannelOutput ? 2 : coded;
  const StreamValues values = {handle.sampleRate, channels, handle.frameBytes, 0, handle.minOutput,
                               handle.minOutput,  coded,    kCodecName};
  return AnswerStreamDescription(values, buffer, size, outSize);
}

constexpr BufferRequirements kBufferRequirements = {20, 0, kRequiredOutputBytes, 0, 0};

constexpr ParamAnswer kParamAnswers[] = {
    {CodecParamBufferRequirements, false, AnswerFixedRequirements<kBufferRequirements, kSizeWordKeptRules>},
    {CodecParamStreamDescription, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       return DescribeStream(*StateOf<RaG2DecHandle>(handle), buffer, size, outSize);
     }},
    {CodecParamExtensions, false, AnswerFixedExtensions<kExtensions>},
};

Result RaG2DecGetParam(void* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerParam(kParamAnswers, handle, id, buffer, size, outSize);
}

Result RaG2DecProbe(void* handle, const uint8_t* data, uint32_t, uint32_t mode, const char16_t* name, uint32_t,
                    uint32_t* score, StreamDescription* description) {
  return ProbeByName(handle, kExtensions, data, mode, name, score, description, kCodecName);
}

// Writes a core's frame after the start-up trim; returns the bytes written. A mono frame goes to both channels.
uint32_t EmitSingle(RaG2DecHandle& handle, uint8_t* out) {
  const uint32_t produced = uint32_t(handle.samplesPerFrame);
  const uint32_t dropped = std::min(handle.dropSamples, produced);
  handle.dropSamples -= dropped;
  const uint32_t kept = produced - dropped;
  const int16_t* frame = handle.frame.data() + dropped;
  // The core's samples are interleaved already: two channels go out as they are, one to both channels.
  if (handle.channels != 1) {
    std::memcpy(out, frame, 2 * size_t(kept));
    return 2 * kept;
  }
  StoreInterleaved(out, kept, 2, [&](uint32_t k, uint32_t) { return frame[k]; });
  return 4 * kept;
}

Result RaG2DecDecodeSingle(RaG2DecHandle& handle, bool flush, const uint8_t* in, uint32_t inSize, uint32_t* used,
                           uint8_t* out, uint32_t outSize, uint32_t* written) {
  const uint32_t frameOut = (handle.channels == 1 ? 4 : 2) * uint32_t(handle.samplesPerFrame);
  if (handle.core == nullptr) return E_OUTOFMEMORY;  // Reset could not make it again
  if (flush) {
    if (handle.pending == 0) return CodecErrNeedInput;
    // The held frames come out as concealment of silence; a buffer for fewer takes them over several calls.
    const uint32_t frames = std::min(handle.pending, outSize / frameOut);
    for (uint32_t f = 0; f < frames; ++f) {
      cook::RaG2DecSynthFrame(*handle.core, handle.silentFrame.get(), handle.frameBytes, true, handle.frame.data());
      *written += EmitSingle(handle, out + *written);
    }
    handle.pending -= frames;
    return S_OK;
  }
  if (inSize == 0) return CodecErrNeedInput;
  if (inSize % handle.frameBytes != 0) return CodecErrBadData;
  const uint32_t frames = std::min(inSize / handle.frameBytes, outSize / frameOut);
  for (uint32_t f = 0; f < frames; ++f) {
    if (const Result r = cook::RaG2DecSynthFrame(*handle.core, in + f * handle.frameBytes, handle.frameBytes, false,
                                                 handle.frame.data());
        Failed(r)) {
      // The frames before a bad one stand; the bad one fails the next call.
      if (f == 0) return r;
      break;
    }
    *used += handle.frameBytes;
    *written += EmitSingle(handle, out + *written);
  }
  return S_OK;
}

// Decodes one multichannel frame into `out`, or with `frame` null conceals one from silence to give out what the
// cores hold; fails when the frame does not split into its blocks or a block fails.
Result DecodeMultiFrame(RaG2DecHandle& handle, const uint8_t* frame, uint8_t* out, uint32_t& bytes) {
  const uint32_t blocks = uint32_t(handle.blockCount), frameBytes = handle.frameBytes;
  std::array<uint32_t, kMaxBlocks> sizes;
  sizes.fill(frameBytes);
  if (frame != nullptr) {
    if (frameBytes < blocks - 1) return CodecErrBadData;
    // The last B - 1 bytes give the sizes of sub-frames 2 to B in pairs of bytes; the first takes the rest.
    uint32_t others = blocks - 1;
    for (uint32_t k = 1; k < blocks; ++k) others += (sizes[k] = 2u * frame[frameBytes - blocks + k]);
    if (others >= frameBytes) return CodecErrBadData;
    sizes[0] = frameBytes - others;
    for (uint32_t k = 1; k < blocks; ++k)
      if (sizes[k] == 0) return CodecErrBadData;
    for (uint32_t b = 0; b < blocks; ++b) {
      if (handle.blocks[b].core != nullptr) continue;
      handle.blocks[b].core = cook::RaG2DecCreateCore(handle.blocks[b].shape, frameBytes);
      if (handle.blocks[b].core == nullptr) return E_OUTOFMEMORY;
      handle.dropFrames = handle.heldFrames = kHeldFrames;
    }
  } else {
    for (uint32_t b = 0; b < blocks; ++b)
      if (handle.blocks[b].core == nullptr) return E_OUTOFMEMORY;  // a core that could not be made holds nothing
  }
  const int spc = handle.samplesPerChannel;
  const int outChannels = handle.twoChannelOutput ? 2 : handle.channels;
  const bool keep = handle.dropFrames == 0;
  const bool aligned = SampleAligned(out);
  uint32_t offset = 0;
  for (uint32_t b = 0; b < blocks; ++b) {
    Block& block = handle.blocks[b];
    const uint8_t* data = frame != nullptr ? frame + offset : handle.silentFrame.get();
    if (Result r = cook::RaG2DecSynthFrame(*block.core, data, sizes[b], frame == nullptr, handle.frame.data());
        Failed(r))
      return r;
    offset += sizes[b];
    if (!keep) continue;
    const int channels = block.shape.channels;
    for (int c = 0; c < channels; ++c) {
      const int position = block.positions[c];
      if (position >= outChannels) continue;
      uint8_t* at = out + 2 * size_t(position);
      const size_t step = 2 * size_t(outChannels);
      if (aligned) {
        for (int t = 0; t < spc; ++t, at += step) StoreSample<true>(at, handle.frame[t * channels + c]);
      } else {
        for (int t = 0; t < spc; ++t, at += step) StoreSample(at, handle.frame[t * channels + c]);
      }
    }
  }
  if (!keep) {
    --handle.dropFrames;
    bytes = 0;
  } else {
    bytes = 2 * uint32_t(spc) * uint32_t(outChannels);
  }
  return S_OK;
}

Result RaG2DecDecodeMulti(RaG2DecHandle& handle, bool flush, const uint8_t* in, uint32_t inSize, uint32_t* used,
                          uint8_t* out, uint32_t outSize, uint32_t* written) {
  if (flush) {
    // The frames that the cores hold come out, concealed from silence as a one-core stream's flush gives them;
    // without it the last two frames of every such stream would be lost.
    const uint32_t frames = std::min(handle.heldFrames, outSize / handle.minOutput);
    if (frames == 0) return CodecErrNeedInput;
    for (uint32_t f = 0; f < frames; ++f) {
      uint32_t bytes = 0;
      if (Result r = DecodeMultiFrame(handle, nullptr, out + *written, bytes); Failed(r)) return r;
      *written += bytes;
    }
    handle.heldFrames -= frames;
    return S_OK;
  }
  if (inSize == 0) return CodecErrNeedInput;
  const uint32_t frames = std::min(inSize / handle.frameBytes, outSize / handle.minOutput);
  if (frames == 0) return CodecErrBadData;
  for (uint32_t f = 0; f < frames; ++f) {
    uint32_t bytes = 0;
    const Result result = DecodeMultiFrame(handle, in + f * handle.frameBytes, out + *written, bytes);
    if (result == E_OUTOFMEMORY) return result;
    if (Failed(result)) {
      if (f == 0) return result;
      break;
    }
    *used += handle.frameBytes;
    *written += bytes;
  }
  return S_OK;
}

Result RaG2DecDecode(void* opaque, const void* side, const uint8_t* in, uint32_t inSize, uint32_t* used, uint8_t* out,
                     uint32_t outSize, uint32_t* written, uint32_t, uint32_t* flags) {
  if (opaque == nullptr || side == nullptr || in == nullptr || used == nullptr || out == nullptr ||
      written == nullptr || flags == nullptr) {
    return E_POINTER;
  }
  *used = *written = *flags = 0;
  auto& handle = *StateOf<RaG2DecHandle>(opaque);
  if (outSize < handle.minOutput) return CodecErrOutputTooSmall;
  const bool flush = static_cast<const RaG2DecSide*>(side)->flush == 1;
  const Result result = handle.channels < 3
                            ? RaG2DecDecodeSingle(handle, flush, in, inSize, used, out, outSize, written)
                            : RaG2DecDecodeMulti(handle, flush, in, inSize, used, out, outSize, written);
  if (result == CodecErrNeedInput) return result;
  // The host hears E_FAIL for a frame or a core it cannot have, whatever the cause, with nothing used.
  if (Failed(result)) {
    *used = *written = 0;
    return E_FAIL;
  }
  return S_OK;
}

}  // namespace

const CodecOps kRaG2DecOps = {RaG2DecOpen,  RaG2DecClose,  RaG2DecGetParam, CodecSetParamUnsupported,
                              RaG2DecProbe, RaG2DecDecode, RaG2DecReset};

}  // namespace zkaudec
