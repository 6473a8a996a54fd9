/*
 * Splits one block holding three Vorbis header packets and turns the first and third into decoder
 * state. Splitting copies nothing: the packet pointers lead into the caller's block, which has to
 * stay valid while parsing runs. Both parsers restart the state's bit reader on their own packet
 * and consume fields strictly in stream order, so a read cannot be moved or dropped even where its
 * value is unused.
 */
#include "decoders/vorbis/headers.h"

#include "decoders/vorbis/codebook.h"
#include "decoders/vorbis/setup.h"
#include "decoders/vorbis/tables/transform_tables.h"

#include <initializer_list>

namespace zkaudec::vorbis {
namespace {

// The fields that the identification parser reads add up to 233 bits, which round up to 30 bytes.
constexpr uint32_t kIdentificationBytes = 30;
constexpr uint32_t kMaxLacedBlock = 0x7FFFFDFF;
constexpr uint8_t kIdentificationType = 1;
constexpr uint8_t kSetupType = 5;
constexpr uint32_t kTimePlaceholderBits = 16;

Result ReadSignature(VorbisDecPacketReader& reader) {
  for (const char c : {'v', 'o', 'r', 'b', 'i', 's'}) {
    if (VorbisDecReadBits(reader, 8) != static_cast<uint8_t>(c)) return CodecErrBadData;
  }
  return S_OK;
}

// The total starts at 6 for the three 2-byte length fields, so passing its test also proves that
// the current packet ends within the block. Lengths of 30, 40 and 100 need 176 bytes; anything
// after them is ignored.
Result SplitLengthPrefixed(const uint8_t* block, uint32_t size, VorbisDecHeaderPackets& packets) {
  uint64_t offset = 0;
  uint64_t total = 6;
  for (uint32_t i = 0; i < 3; ++i) {
    if (offset + 2 > size) return CodecErrBadData;
    const uint32_t length = (block[offset] << 8) | block[offset + 1];
    total += length;
    if (total > size) return CodecErrBadData;
    packets.data[i] = block + offset + 2;
    packets.size[i] = length;
    offset += 2 + length;
  }
  return S_OK;
}

Result SplitLaced(const uint8_t* block, uint32_t size, VorbisDecHeaderPackets& packets) {
  if (size < 3 || size > kMaxLacedBlock || block[0] != 2) return CodecErrBadData;
  uint32_t position = 1;
  uint64_t consumed = 3;
  uint32_t lengths[2] = {};
  for (uint32_t i = 0; i < 2; ++i) {
    // A run of 255s continues the length; the first smaller byte ends it.
    while (position < size) {
      const uint8_t lace = block[position++];
      lengths[i] += lace;
      // A 255 counts as 256: its payload bytes plus the further lacing byte it calls for. A length
      // of 600 is laced as 255, 255, 90 and adds 602. This 64-bit sum also catches runs long
      // enough to wrap the 32-bit length.
      consumed += lace == 255 ? 256 : lace;
      if (lace != 255) break;
    }
    if (consumed > size) return CodecErrBadData;
  }
  // Every lacing byte beyond the two that the count of 3 assumed is part of `consumed`; the packets follow them.
  const uint64_t start = position;
  if (start + lengths[0] + lengths[1] > size) return CodecErrBadData;
  packets.data[0] = block + start;
  packets.size[0] = lengths[0];
  packets.data[1] = packets.data[0] + lengths[0];
  packets.size[1] = lengths[1];
  packets.data[2] = packets.data[1] + lengths[1];
  // The last packet has no coded length and takes what remains, possibly nothing; the test above
  // keeps the subtraction from wrapping.
  packets.size[2] = static_cast<uint32_t>(size - start - lengths[0] - lengths[1]);
  return S_OK;
}

Result VorbisDecParseIdentification(VorbisDecState& state, const uint8_t* data, uint32_t size) {
  VorbisDecPacketReader& reader = state.reader;
  VorbisDecReaderInit(reader, data, size);
  if (VorbisDecReadBits(reader, 8) != kIdentificationType) return CodecErrBadData;
  if (Result r = ReadSignature(reader); Failed(r)) return r;
  VorbisDecReadBits(reader, 32);  // version, not tested
  state.channels = VorbisDecReadBits(reader, 8);
  state.sampleRate = VorbisDecReadBits(reader, 32);
  VorbisDecReadBits(reader, 32);  // maximum, nominal and minimum bit rates, not used
  VorbisDecReadBits(reader, 32);
  VorbisDecReadBits(reader, 32);
  state.blockLog2[0] = VorbisDecReadBits(reader, 4);
  state.blockLog2[1] = VorbisDecReadBits(reader, 4);
  if (state.channels == 0 || state.sampleRate == 0) return CodecErrBadData;
  for (uint32_t log2 : state.blockLog2) {
    if (log2 < kMinBlockLog2 || log2 > kMaxBlockLog2) return CodecErrBadData;
  }
  if (state.blockLog2[1] < state.blockLog2[0]) return CodecErrBadData;
  for (uint32_t w = 0; w < 2; ++w) {
    state.blockSize[w] = 1u << state.blockLog2[w];
    state.window[w] = VorbisDecWindow(state.blockLog2[w]);
  }
  // An 8-bit channel count times at most 2^15 stays below 2^23, so the product cannot wrap.
  if (state.channels * state.blockSize[1] > kMaxOutputBytes) return CodecErrBadData;
  if (!VorbisDecReadBit(reader)) return CodecErrBadData;

  // Two channels with a long block of 2048 give 2048 lines per vector and 1024 words of overlap.
  const uint32_t lines = state.channels * state.blockSize[1] / 2;
  state.residueVectors = state.memory.Allocate<int32_t>(lines);
  state.floorVectors = state.memory.Allocate<int32_t>(lines);
  state.overlap = state.memory.Allocate<int32_t>(lines / 2);
  state.previousLong = 0;
  return state.overlap != nullptr && state.floorVectors != nullptr && state.residueVectors != nullptr ? S_OK
                                                                                                      : E_OUTOFMEMORY;
}

Result VorbisDecParseSetup(VorbisDecState& state, const uint8_t* data, uint32_t size) {
  VorbisDecPacketReader& reader = state.reader;
  VorbisDecReaderInit(reader, data, size);
  if (VorbisDecReadBits(reader, 8) != kSetupType) return CodecErrBadData;
  if (Result r = ReadSignature(reader); Failed(r)) return r;
  if (Result r = VorbisDecParseCodebooks(state); Failed(r)) return r;
  // The count is stored less one, so 1 to 64 placeholders follow, and each must be zero.
  const uint32_t placeholders = VorbisDecReadBits(reader, 6) + 1;
  for (uint32_t i = 0; i < placeholders; ++i) {
    if (VorbisDecReadBits(reader, kTimePlaceholderBits) != 0) return CodecErrBadData;
  }
  if (Result r = VorbisDecParseFloors(state); Failed(r)) return r;
  if (Result r = VorbisDecParseResidues(state); Failed(r)) return r;
  if (Result r = VorbisDecParseMappings(state); Failed(r)) return r;
  if (Result r = VorbisDecParseModes(state); Failed(r)) return r;
  return VorbisDecReadBit(reader) ? S_OK : CodecErrBadData;  // the framing bit
}

}  // namespace

Result VorbisDecSplitHeaders(const uint8_t* block, uint32_t size, VorbisDecHeaderPackets& packets) {
  // The length 30 puts 0 in the first byte where a laced block has 2, so the forms cannot be
  // confused. Blocks of five bytes or fewer go to the laced split, which checks its own minimum.
  if (size > 5 && ((block[0] << 8) | block[1]) == kIdentificationBytes) {
    return SplitLengthPrefixed(block, size, packets);
  }
  return SplitLaced(block, size, packets);
}

Result VorbisDecParseHeaders(VorbisDecState& state, const uint8_t* block, uint32_t size) {
  VorbisDecHeaderPackets packets;
  if (Result r = VorbisDecSplitHeaders(block, size, packets); Failed(r)) return r;
  // The comment packet is skipped unread.
  Result result = VorbisDecParseIdentification(state, packets.data[0], packets.size[0]);
  if (!Failed(result)) result = VorbisDecParseSetup(state, packets.data[2], packets.size[2]);
  // Buffers from the identification step are dropped here too when only the setup packet fails.
  if (Failed(result)) state.memory.Release();
  return result;
}

}  // namespace zkaudec::vorbis
