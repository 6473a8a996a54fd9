// The magic cookie, a packet's syntax elements, verbatim elements and the hand-out of decoded samples.
#include <algorithm>

#include "common/basic_op.h"
#include "common/sample_store.h"
#include "decoders/lossless/alac/state.h"

namespace zkaudec {
namespace {

constexpr uint32_t kAtomType = 0x616C6163;  // "alac"
// The most samples per channel that a cookie may announce. Its field has room for 2^30, and Open allocates 8
// bytes per sample and coded channel for whatever it says: the field alone could ask for 64 GiB. Streams use
// frames of a few thousand samples (4096 is the usual); 2^16 leaves them ample room and bounds the decoder's
// buffers at 4 MiB for eight channels. A cookie beyond it is refused as bad data, like one beyond 2^30.
constexpr uint32_t kMaxFrameLength = 1u << 16;
constexpr uint32_t kMaxDepth = 32;
constexpr uint32_t kMaxCompressedBits = 25;
constexpr uint32_t kMaxMixBits = 31;
constexpr uint32_t kReservedBytesShifted = 3;  // the 2-bit field's last value is not used
// A data element's byte count of 255, and a fill element's of 15, continue in the next byte.
constexpr uint32_t kDataCountEscape = 255;
constexpr uint32_t kFillCountEscape = 15;

// Where the cookie's fields lie: big-endian words and single bytes.
enum CookieOffset : uint32_t {
  kTypeAt = 4,
  kFrameLengthAt = 12,
  kBitDepthAt = 17,
  kPbAt = 18,
  kMbAt = 19,
  kKbAt = 20,
  kChannelsAt = 21,
  kMaxFrameBytesAt = 24,
  kAvgBitRateAt = 28,
  kSampleRateAt = 32,
};

enum ElementTag : uint32_t { kSce = 0, kCpe = 1, kCce = 2, kLfe = 3, kDse = 4, kPce = 5, kFil = 6, kEnd = 7 };

Result AlacReadElementHeader(BitStream& reader, const AlacCookie& cookie, uint32_t channels,
                             AlacElementHeader& header) {
  reader.Skip(4);  // instance tag
  const uint32_t unused = reader.Read(12);
  const bool partial = reader.ReadBit() != 0;
  header.bytesShifted = reader.Read(2);
  header.verbatim = reader.ReadBit() != 0;
  header.sampleCount = partial ? reader.Read(32) : cookie.frameLength;
  header.mixBits = header.verbatim ? 0 : reader.Read(8);
  header.mixRes = header.verbatim ? 0 : static_cast<int8_t>(reader.Read(8));
  if (reader.Overrun()) return CodecErrNeedInput;
  if (unused != 0 || header.bytesShifted == kReservedBytesShifted) return CodecErrBadData;
  if (header.verbatim) header.bytesShifted = 0;
  // Taken as an unsigned byte, so that a width below zero is refused too.
  header.chanBits = static_cast<uint8_t>(cookie.bitDepth - 8 * header.bytesShifted + (channels - 1));
  // The width limit is the entropy coder's; verbatim elements carry up to 32 bits a sample.
  if (!header.verbatim && (header.chanBits > kMaxCompressedBits || header.mixBits > kMaxMixBits)) {
    return CodecErrBadData;
  }
  if (header.sampleCount > cookie.frameLength) return CodecErrBadData;
  return 0;
}

Result AlacReadVerbatim(AlacDecState& state, const AlacElementHeader& header, BitStream& reader, uint32_t channels,
                        uint32_t first) {
  const uint32_t depth = state.cookie.bitDepth;
  // Data too short for the element fails at once rather than after reading zeros to its end.
  if (uint64_t{header.sampleCount} * channels * depth > reader.BitsLeft()) return CodecErrNeedInput;
  for (uint32_t s = 0; s < header.sampleCount; ++s) {
    for (uint32_t c = 0; c < channels; ++c) {
      state.channel[first + c][s] = depth == 0 ? 0 : reader.ReadSigned(depth);
    }
  }
  return reader.Overrun() ? CodecErrNeedInput : 0;
}

// One SCE or LFE (one channel) or CPE (two) into the channels from `first`.
Result AlacDecodeElement(AlacDecState& state, BitStream& reader, uint32_t channels, uint32_t first,
                         uint32_t decoded[kAlacMaxChannels]) {
  AlacElementHeader header;
  if (Result r = AlacReadElementHeader(reader, state.cookie, channels, header); Failed(r)) return r;
  if (header.verbatim) {
    if (Result r = AlacReadVerbatim(state, header, reader, channels, first); Failed(r)) return r;
  } else {
    // With no room for a suffix the Rice code would step back one bit.
    if (state.cookie.kb == 0) return CodecErrBadData;
    if (Result r = AlacReadCompressed(state, header, reader, channels, first); Failed(r)) return r;
  }
  if (channels == 1) {
    AlacConvertSingle(state, header, first);
  } else {
    AlacConvertPair(state, header, first);
  }
  for (uint32_t c = 0; c < channels; ++c) decoded[first + c] = header.sampleCount;
  state.packetSamples = header.sampleCount;
  return 0;
}

void AlacSkipData(BitStream& reader) {
  reader.Skip(4);  // instance tag
  const bool align = reader.ReadBit() != 0;
  uint32_t count = reader.Read(8);
  if (count == kDataCountEscape) count += reader.Read(8);
  if (align) reader.Align();
  reader.Skip(8 * count);
}

void AlacSkipFill(BitStream& reader) {
  uint32_t count = reader.Read(4);
  if (count == kFillCountEscape) count += reader.Read(8) - 1;
  reader.Skip(8 * count);
}

}  // namespace

Result AlacParseCookie(const uint8_t* data, uint32_t size, AlacCookie& cookie) {
  if (size < kAlacCookieBytes) return CodecErrNeedInput;
  if (lossless::LoadBigEndian32(data + kTypeAt) != kAtomType) return CodecErrBadData;
  cookie.frameLength = lossless::LoadBigEndian32(data + kFrameLengthAt);
  cookie.bitDepth = data[kBitDepthAt];
  cookie.pb = data[kPbAt];
  cookie.mb = data[kMbAt];
  cookie.kb = data[kKbAt];
  cookie.numChannels = data[kChannelsAt];
  cookie.maxFrameBytes = lossless::LoadBigEndian32(data + kMaxFrameBytesAt);
  cookie.avgBitRate = lossless::LoadBigEndian32(data + kAvgBitRateAt);
  cookie.sampleRate = lossless::LoadBigEndian32(data + kSampleRateAt);
  // No channels or no samples would leave nothing to hand out, and a hand-out that divides by zero.
  if (cookie.frameLength == 0 || cookie.frameLength > kMaxFrameLength || cookie.bitDepth > kMaxDepth ||
      cookie.numChannels == 0) {
    return CodecErrBadData;
  }
  if (cookie.numChannels > kAlacMaxChannels) return CodecErrUnsupported;
  return 0;
}

AlacChannelLayout AlacLayoutOf(bool stereoOutput, uint32_t numChannels) {
  if (!stereoOutput) return {numChannels, numChannels, {0, 1}};
  if (numChannels == 1) return {1, 2, {0, 0}};
  if (numChannels == 2) return {2, 2, {0, 1}};
  if (numChannels < 8) return {3, 2, {1, 2}};
  return {5, 2, {3, 4}};
}

Result AlacDecodePacket(AlacDecState& state, const uint8_t* data, uint32_t size) {
  BitStream reader(data, size);
  const AlacCookie& cookie = state.cookie;
  uint32_t decoded[kAlacMaxChannels] = {};
  state.packetSamples = 0;
  uint32_t next = 0;
  while (next < state.layout.toDecode) {
    const uint32_t tag = reader.Read(3);
    if (tag == kSce || tag == kLfe || tag == kCpe) {
      const uint32_t channels = tag == kCpe ? 2 : 1;
      if (next + channels > cookie.numChannels) return CodecErrBadData;
      if (Result r = AlacDecodeElement(state, reader, channels, next, decoded); Failed(r)) return r;
      next += channels;
    } else if (tag == kDse || tag == kFil) {
      tag == kDse ? AlacSkipData(reader) : AlacSkipFill(reader);
      if (reader.Overrun()) return CodecErrBadData;
    } else if (tag == kEnd) {
      reader.Align();
      if (reader.Overrun()) return CodecErrBadData;
      break;
    } else {
      return CodecErrBadData;  // coupling channels and program configurations have no place here
    }
  }
  if (next == 0) return CodecErrBadData;
  // What this packet did not rebuild must not repeat an earlier packet's samples.
  for (uint32_t c = 0; c < state.layout.toDecode; ++c) {
    if (decoded[c] < state.packetSamples) {
      std::fill(state.channel[c] + decoded[c], state.channel[c] + state.packetSamples, 0);
    }
  }
  return 0;
}

uint32_t AlacHandOut(AlacDecState& state, uint8_t* output, uint32_t outputSize) {
  const AlacChannelLayout& layout = state.layout;
  const uint32_t frameBytes = 2 * layout.outputs;
  const uint32_t frames = std::min(state.pendingSamples, outputSize / frameBytes);
  const uint32_t start = state.readIndex;
  if (state.stereoOutput || layout.outputs == 2) {
    const int32_t* left = state.channel[layout.picks[0]] + start;
    const int32_t* right = state.channel[layout.picks[1]] + start;
    StoreInterleaved(output, frames, 2, [&](uint32_t i, uint32_t c) { return Wrap16(c == 0 ? left[i] : right[i]); });
  } else {
    StoreInterleaved(output, frames, layout.outputs,
                     [&](uint32_t i, uint32_t c) { return Wrap16(state.channel[c][start + i]); });
  }
  state.readIndex += frames;
  state.pendingSamples -= frames;
  return frames * frameBytes;
}

}  // namespace zkaudec
