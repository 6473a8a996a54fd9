// The WMA decoder object: stream constants from the format record, the output layout, the packet layer's frame
// buffer and readers, and the engine.
#pragma once

#include "common/bit_reader.h"
#include "common/codec.h"
#include "common/memory.h"
#include "decoders/wma/downmix.h"
#include "decoders/wma/lossless_engine.h"
#include "decoders/wma/pro/engine.h"
#include "decoders/wma/standard/engine.h"

#include <zkaudec/wma.h>

#include <cstdint>

namespace zkaudec::wma {

enum class WmaDecEngineKind : uint8_t { Standard = 1, Pro = 2, Lossless = 3 };

enum : uint8_t {
  kSequenceBroken = 2,    // packet flags: packets are dropped until one has its restart bit
  kRemainderPending = 4,  // packet flags: the packet's rest joins the frame buffer once its frames are out
};

// Whole frames that straddle packets are joined here, bit-exactly.
struct WmaDecFrameBuffer {
  HeapArray<uint8_t> storage;
  uint32_t bytes;
  uint32_t bits;  // valid bits from the start
};

struct WmaDecState {
  // From the format record.
  uint32_t sampleRate;
  uint16_t formatTag;
  uint16_t channels;
  uint16_t bitsPerSample;
  uint16_t blockAlign;
  uint32_t bytesPerSecond;
  uint32_t encodeOptions;
  uint32_t advancedOptions;
  uint32_t proExtra;
  uint32_t streamMask;
  WmaDecEngineKind kind;
  uint8_t version;
  // Output layout.
  uint32_t outputMask;
  uint32_t outputChannels;
  uint32_t mixedInputs;  // input channels that the mix reads
  bool mixing;
  WmaDecMixMatrix matrix;
  // Stream constants.
  uint32_t frameLength;
  uint32_t frameLengthLog2;  // floor(log2) + 1: the width of a trim
  uint32_t maxSubframes;
  uint32_t minBlockLength;
  uint32_t offsetBits;  // width of the packet header's first-frame offset
  uint32_t headerBits;  // packet header bits before the offset
  bool lengthPrefix;    // each frame starts with a length field that is skipped
  bool byteField;       // each frame header carries an 8-bit field that is skipped
  bool extendedPredictors;
  // Packet layer.
  WmaDecFrameBuffer frame;
  BitReader packetReader;
  uint32_t packetBitsUsed;  // where the packet's rest begins; the reader is set anew over each call's bytes
  BitReader frameReader;
  bool frameReaderActive;
  uint8_t packetFlags;
  uint8_t lastSequence;
  bool moreFrames;
  // Standard packets: the frames that begin in a packet, counted down as they are decoded; and whether the next
  // frame is the first since a packet header (its first block then carries two more block lengths).
  bool superframes;
  uint8_t framesLeft;
  uint8_t packetFrameCount;
  bool newPacket;
  // Engine.
  HeapPtr<WmaDecLosslessEngine> lossless;
  HeapPtr<WmaDecStdEngine> standard;
  HeapPtr<pro::WmaDecProEngine> pro;
};

}  // namespace zkaudec::wma
