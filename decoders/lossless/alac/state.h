// The ALAC decoder's records: the magic cookie's values, the element header, the state and the stages' calls.
#pragma once

#include <zkaudec/lossless.h>

#include <cstdint>
#include <memory>

#include "common/codec.h"
#include "common/memory.h"
#include "decoders/lossless/bit_stream.h"
#include "platform/heap.h"

namespace zkaudec {

using lossless::BitStream;

constexpr uint32_t kAlacCookieBytes = 36;
constexpr uint32_t kAlacMaxChannels = 8;

// The stream as the magic cookie describes it.
struct AlacCookie {
  uint32_t frameLength = 0;  // samples per channel of a full packet
  uint32_t bitDepth = 0;     // 1..32
  uint32_t pb = 0;           // rice history multiplier
  uint32_t mb = 0;           // rice initial mean
  uint32_t kb = 0;           // rice parameter limit
  uint32_t numChannels = 0;  // 1..8
  uint32_t maxFrameBytes = 0;
  uint32_t avgBitRate = 0;
  uint32_t sampleRate = 0;
};

// The header of one channel element (SCE, CPE or LFE).
struct AlacElementHeader {
  uint32_t sampleCount = 0;
  uint32_t bytesShifted = 0;  // low bytes carried uncoded, 0..2
  bool verbatim = false;
  uint32_t chanBits = 0;  // width of the coded samples
  uint32_t mixBits = 0;   // 0..31
  int32_t mixRes = 0;
};

// Which coded channels are rebuilt and handed out.
struct AlacChannelLayout {
  uint32_t toDecode = 0;
  uint32_t outputs = 0;
  uint32_t picks[2] = {};  // coded channels on the left and right output when two are picked
};

// Sample blocks are not zeroed: every sample handed out is written by the packet that carries it, or zeroed
// when the packet does not, and a damaged cookie's frame length costs no time until samples are decoded.
struct AlacHeapFreeDeleter {
  void operator()(void* block) const { HeapFree(block); }
};
template <class T>
using AlacRawArray = std::unique_ptr<T[], AlacHeapFreeDeleter>;

struct AlacDecState {
  bool stereoOutput = false;
  AlacCookie cookie;
  AlacChannelLayout layout;
  uint32_t pendingSamples = 0;  // per channel, decoded and not yet handed out
  uint32_t readIndex = 0;
  uint32_t packetSamples = 0;
  AlacRawArray<int32_t> samples;   // frameLength per coded channel: residuals, then samples, then 16-bit values
  AlacRawArray<uint32_t> shifted;  // frameLength per coded channel: the uncoded low bits
  int32_t* channel[kAlacMaxChannels] = {};
  uint32_t* lowBits[kAlacMaxChannels] = {};
};

// Cookie and layout (packet.cpp).
Result AlacParseCookie(const uint8_t* data, uint32_t size, AlacCookie& cookie);
AlacChannelLayout AlacLayoutOf(bool stereoOutput, uint32_t numChannels);
// One packet into the channel buffers; sets packetSamples and zeroes what the packet did not carry.
Result AlacDecodePacket(AlacDecState& state, const uint8_t* data, uint32_t size);
// Copies up to `outputSize` bytes of whole frames out; returns the bytes written.
uint32_t AlacHandOut(AlacDecState& state, uint8_t* output, uint32_t outputSize);

// A compressed element body and the conversion to 16 bits (compressed.cpp).
Result AlacReadCompressed(AlacDecState& state, const AlacElementHeader& header, BitStream& reader, uint32_t channels,
                          uint32_t first);
void AlacConvertSingle(AlacDecState& state, const AlacElementHeader& header, uint32_t channel);
void AlacConvertPair(AlacDecState& state, const AlacElementHeader& header, uint32_t first);

// The stages inside a compressed body, for tests.
void AlacDecodeResidual(int32_t* out, uint32_t count, uint32_t chanBits, uint32_t mb, uint32_t kb, uint32_t pbFactor,
                        BitStream& reader);
void AlacRestorePrediction(int32_t* samples, uint32_t count, uint32_t chanBits, int16_t* coefs, uint32_t numCoefs,
                           uint32_t denShift);

}  // namespace zkaudec
