#include "decoders/wma/packet.h"

#include "decoders/wma/engine.h"
#include "decoders/wma/fields.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::wma {
namespace {

struct PacketHeader {
  uint32_t sequence;
  uint32_t frames;  // standard: frames that begin in the packet
  bool restart;
  bool reset;
  uint32_t offset;  // bits after the header that finish a frame begun in an earlier packet
};

PacketHeader ReadHeader(WmaDecState& state) {
  BitReader& r = state.packetReader;
  PacketHeader h;
  if (state.kind == WmaDecEngineKind::Standard) {
    // Without superframes a packet is one whole frame and has no header.
    if (!state.superframes) return {0, 1, true, false, 0};
    h.sequence = BitReaderRead(r, 4);
    h.frames = BitReaderRead(r, 4);
    h.restart = true;
    h.reset = false;
    h.offset = BitReaderRead(r, int(state.offsetBits));
    return h;
  }
  h.frames = 0;
  h.sequence = BitReaderRead(r, 4);
  h.restart = BitReaderReadBit(r) != 0;
  h.reset = BitReaderReadBit(r) != 0;
  h.offset = BitReaderRead(r, int(state.offsetBits));
  return h;
}

// 0 when the packet follows its predecessor; -1 on a gap, or while the sequence stays broken.
int WmaDecSequenceCheck(WmaDecState& state, const PacketHeader& h) {
  if (state.kind == WmaDecEngineKind::Standard) {
    // The buffered frames are those of the previous packet.
    state.framesLeft = state.packetFrameCount;
    state.packetFrameCount = uint8_t(h.frames);
    state.newPacket = true;
    if (!state.superframes) return 0;
  }
  const uint32_t previous = state.lastSequence;
  state.lastSequence = uint8_t(h.sequence);
  if (state.packetFlags & kSequenceBroken) return -1;
  if (((previous + 1) & 15) == h.sequence) return 0;
  state.packetFlags |= kSequenceBroken;
  return -1;
}

void WmaDecFrameReaderStart(WmaDecState& state) {
  const uint32_t bytes = (state.frame.bits + 7) / 8;
  state.frameReader = BitReader{};
  if (BitReaderInit(state.frameReader, state.frame.storage.get(), bytes) == 0) {
    state.frameReader.bitsLeft = int32_t(state.frame.bits);
  }
  state.frameReaderActive = true;
}

uint32_t BitsLeft(const BitReader& r) { return r.bitsLeft > 0 ? uint32_t(r.bitsLeft) : 0; }

// Drops the first `used` bits of the frame buffer, keeping the rest bit-exact.
void DropFrameBits(WmaDecFrameBuffer& frame, uint32_t used) {
  if (used >= frame.bits) {
    frame.bits = 0;
    return;
  }
  BitReader r;
  BitReaderInit(r, frame.storage.get(), (frame.bits + 7) / 8);
  r.bitsLeft = int32_t(frame.bits);
  BitReaderSkip(r, used);
  // Writing toward the start stays behind the reading position, which holds its word already.
  const uint32_t keep = frame.bits - used;
  frame.bits = 0;
  WmaDecFrameBufferAppend(r, keep, frame);
}

}  // namespace

bool WmaDecFrameBufferAppend(BitReader& reader, uint32_t n, WmaDecFrameBuffer& frame) {
  if (uint64_t(frame.bytes) * 8 - frame.bits < n) return false;
  uint8_t* storage = frame.storage.get();
  // Up to a byte boundary: the bits before the count stay, the new ones follow them, most significant first.
  if (const uint32_t offset = frame.bits & 7; offset != 0 && n > 0) {
    const uint32_t take = std::min<uint32_t>(n, 8 - offset);
    uint8_t& byte = storage[frame.bits >> 3];
    byte = uint8_t((byte & (0xFF00u >> offset)) | (BitReaderRead(reader, int(take)) << (8 - offset - take)));
    frame.bits += take;
    n -= take;
  }
  // Then whole bytes and the rest at the top of a last byte: straight from the reader's data while every bit is
  // inside it, else three bytes to a read.
  uint8_t* out = storage + (frame.bits >> 3);
  frame.bits += n;
  if (n > 0 && uint32_t(std::max(reader.bitsLeft, 0)) >= n) {
    const uint32_t used = WmaDecBitPosition(reader), bytes = n / 8, rest = n % 8, shift = used % 8;
    const uint8_t* in = reader.start + used / 8;
    // The frame buffer may append its own bits toward its start: every byte is read before it is written, the
    // last one first. A byte is read only where it holds one of the n bits.
    uint8_t last = 0;
    if (rest != 0) {
      const uint32_t pair = uint32_t(in[bytes]) << 8 | (shift + rest > 8 ? in[bytes + 1] : 0u);
      last = uint8_t((pair << shift >> 8) & (0xFF00u >> rest));
    }
    if (shift == 0) {
      std::memmove(out, in, bytes);
    } else {
      uint32_t next = in[0];
#pragma GCC unroll 4
      for (uint32_t i = 0; i < bytes; ++i) {
        const uint32_t byte = next;
        next = in[i + 1];
        out[i] = uint8_t(byte << shift | next >> (8 - shift));
      }
    }
    if (rest != 0) out[bytes] = last;
    BitReaderSkip(reader, n);
    return true;
  }
  for (; n >= 24; n -= 24, out += 3) {
    const uint32_t value = BitReaderRead(reader, 24);
    out[0] = uint8_t(value >> 16);
    out[1] = uint8_t(value >> 8);
    out[2] = uint8_t(value);
  }
  for (; n >= 8; n -= 8) *out++ = uint8_t(BitReaderRead(reader, 8));
  if (n > 0) *out = uint8_t(BitReaderRead(reader, int(n)) << (8 - n));
  return true;
}

void WmaDecEndPacket(WmaDecState& state) {
  state.frameReaderActive = false;
  state.packetFlags &= uint8_t(~kRemainderPending);
}

Result WmaDecDecodePacket(WmaDecState& state, const uint8_t* in, uint32_t n, uint32_t* used, uint8_t* out,
                          uint32_t outSize, uint32_t* written, bool* lost, WmaDecFrameDecoder decodeFrame) {
  if (outSize < state.outputChannels * state.frameLength * 2) return CodecErrOutputTooSmall;
  *used = 0;
  *written = 0;
  *lost = false;
  WmaDecFrameBuffer& frame = state.frame;
  if (n != 0) {
    if (n < state.blockAlign) return CodecErrNeedInput;
    n = state.blockAlign;
  } else {
    // Draining: the frames left in the buffer come out one per call. The packet of an earlier call is gone.
    if (frame.bits == 0) return CodecErrNeedInput;
    state.packetFlags &= uint8_t(~kRemainderPending);
    if (!state.frameReaderActive) {
      WmaDecFrameReaderStart(state);
      state.newPacket = true;
      state.framesLeft = state.packetFrameCount;
    }
  }
  const bool draining = n == 0;

  if (!state.frameReaderActive) {
    BitReader& packet = state.packetReader;
    BitReaderInit(packet, in, n);
    const PacketHeader header = ReadHeader(state);
    const int gap = WmaDecSequenceCheck(state, header);
    if (header.reset || gap != 0) {
      WmaDecEngineReset(state);
      if (gap != 0 && !header.restart) {
        state.packetFlags |= kSequenceBroken;
        *used = n;
        return S_OK;
      }
    }
    state.packetFlags &= uint8_t(~(kSequenceBroken | kRemainderPending));
    const uint32_t offset = header.offset;
    bool storeOnly = false;
    if (offset != 0 && gap != 0) {
      // The tail of a frame whose start was lost; an offset beyond the packet leaves nothing to store.
      BitReaderSkip(packet, offset);
      storeOnly = frame.bits == 0;
      // The frame that straddled the gap is lost; the count stops at none.
      if (!storeOnly && state.framesLeft > 0) --state.framesLeft;
    } else if (offset != 0) {
      if (state.headerBits + state.offsetBits + uint64_t(offset) >= uint64_t(n) * 8) {
        storeOnly = true;  // no frame begins in this packet
      } else {
        WmaDecFrameBufferAppend(packet, offset, frame);
      }
    } else {
      storeOnly = frame.bits == 0;
    }
    if (storeOnly) {
      // Standard: frames still buffered are decoded with the next packet, which counts only its own.
      if (state.kind == WmaDecEngineKind::Standard && frame.bits != 0) {
        state.packetFrameCount = uint8_t(state.packetFrameCount + state.framesLeft);
      }
      WmaDecFrameBufferAppend(packet, BitsLeft(packet), frame);
      *used = n;
      return S_OK;
    }
    state.packetFlags |= kRemainderPending;
    state.packetBitsUsed = BitReaderBitsUsed(packet);
    WmaDecFrameReaderStart(state);
  }

  // A drain between packets meets the frame that the next packet completes: it waits for it, undecoded.
  const uint32_t startBits = uint32_t(std::max(state.frameReader.bitsLeft, 0));
  const bool kept = draining && WmaDecEngineSave(state);
  const Result result = decodeFrame(state, out, written);
  if (kept && result == CodecErrNeedInput) {
    WmaDecEngineRestore(state);
    *written = 0;
    DropFrameBits(frame, frame.bits - startBits);
    state.frameReaderActive = false;
    return CodecErrNeedInput;
  }
  if (result != S_OK) {
    // Nothing of a corrupt frame is output; the same packet, passed again, is taken as after a gap.
    *written = 0;
    *lost = true;
    state.frameReaderActive = false;
    state.packetFlags = uint8_t((state.packetFlags & ~kRemainderPending) | kSequenceBroken);
    frame.bits = 0;
    return S_OK;
  }
  if (state.frameReader.bitsLeft > 0 && state.moreFrames) return S_OK;
  frame.bits = 0;
  if (state.packetFlags & kRemainderPending) {
    BitReader& packet = state.packetReader;
    BitReaderInit(packet, in, n);
    BitReaderSkip(packet, state.packetBitsUsed);
    WmaDecFrameBufferAppend(packet, BitsLeft(packet), frame);
    *used = n;
    state.packetFlags &= uint8_t(~kRemainderPending);
  }
  state.frameReaderActive = false;
  return S_OK;
}

}  // namespace zkaudec::wma
