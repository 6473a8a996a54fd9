// The per-call driver.
#include "decoders/mpa/frame.h"

#include "common/sample_store.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::mpa {
namespace {

uint32_t OutputBytes(const FrameHeader& h) { return h.samplesPerFrame * uint32_t(OutputChannels(h)) * 2; }

// A layer III frame that is not decoded still hands its main data to the reservoir, so that the frames after
// it find the bytes they begin in.
void KeepMainData(State& s, const uint8_t* frame) {
  const FrameHeader& h = s.header;
  const uint32_t offset = Layer3MainDataOffset(h);
  if (offset > h.frameSize) return;
  Reservoir& r = s.reservoir;
  const uint32_t bytes = h.frameSize - offset;
  if (bytes > kReservoirBytes - r.count) return;
  std::memcpy(r.bytes + r.count, frame + offset, bytes);
  KeepTail(r, 0, r.count + bytes);
}

Result DecodeLayer(State& s, const uint8_t* frame, int16_t* out) {
  FrameBits bits;
  if (Failed(ParseHeader(frame, s.header.frameSize, s.config.monoToStereo == 1, s.header, bits)))
    return CodecErrBadData;
  Result r = 0;
  switch (s.header.fields.layer) {
    case 1:
      r = DecodeLayer1(s, bits, out);
      break;
    case 2:
      r = DecodeLayer2(s, bits, out);
      if (r == 0 && s.config.dabChecks && s.dab.groupFlag && s.crcOk) {
        DabReadFrameEnd(s, frame, bits.BytesUsed());
      } else {
        s.dab.valid = false;
      }
      return r;
    default:
      r = DecodeLayer3(s, bits, frame, out);
      break;
  }
  if (s.config.dabChecks) s.dab.valid = false;
  return Failed(r) ? CodecErrBadData : 0;
}

}  // namespace

uint32_t FrameSizeAt(const uint8_t* b) {
  FrameHeader h;
  FrameBits bits;
  return Failed(ParseHeader(b, 4, false, h, bits)) ? 0 : h.frameSize;
}

void CheckCrc(State& s, uint32_t crc) {
  s.crcPresent = s.header.fields.crc;
  if (!s.crcPresent) return;
  s.crcOk = crc == s.header.crcWord;
  if (!s.crcOk && s.config.conceal == 1) {
    s.pendingError = true;
    s.dab.groupFlag = false;
  }
}

Result FindFrame(State& s, const uint8_t* data, uint32_t size, uint32_t& skip) {
  skip = 0;
  if (size < 4) return CodecErrNeedInput;
  const bool strict = s.reservoir.count != 0 || s.sync.confirmed;
  uint32_t offset = 0;
  if (Result r = SyncHeader(data, size, s.sync, strict, offset); Failed(r)) {
    if (s.config.conceal == 1) {
      s.dab.valid = false;
      s.crcOk = false;
    }
    if (r == CodecErrBadData) skip = size;
    return r;
  }
  if (offset > 0 && s.sync.layer == 3) {
    // A new start: what came before is junk or a cut stream, but its last bytes may be main data.
    std::memset(s.overlap, 0, sizeof s.overlap);
    ResetSynthesis(s.synthesis);
    const uint32_t keep = offset < kMaxMainDataBegin ? offset : kMaxMainDataBegin;
    std::memcpy(s.reservoir.bytes, data + offset - keep, keep);
    s.reservoir.count = keep;
  }
  skip = offset;
  return 0;
}

namespace {

// The frame to an output at an even address: the synthesis and the concealment store whole halfwords.
Result DecodeFrameAligned(State& s, const uint8_t* frame, uint32_t size, uint8_t* out, uint32_t outSize,
                          uint32_t& written) {
  written = 0;
  FrameHeader peek;
  FrameBits bits;
  if (Failed(ParseHeader(frame, size, s.config.monoToStereo == 1, peek, bits))) return CodecErrBadData;
  const uint32_t bytes = OutputBytes(peek);
  if (outSize < bytes) return CodecErrOutputTooSmall;
  s.header = peek;
  int16_t* pcm = reinterpret_cast<int16_t*>(out);
  const bool conceal = s.config.conceal == 1;
  const int channels = OutputChannels(peek);
  const int samples = int(peek.samplesPerFrame);
  if (conceal && !s.conceal) {
    const ConcealSettings settings{s.config.noisePercent, s.config.fadeMs, s.config.recoveryMs, peek.sampleRate,
                                   peek.samplesPerFrame};
    if (Result r = ConcealCreate(&s.conceal, settings); Failed(r)) return r;
  }
  Result result;
  if (conceal && s.pendingError) {
    s.pendingError = false;
    s.dab.valid = false;
    if (peek.fields.layer == 3) KeepMainData(s, frame);
    result = CodecErrBadData;
  } else {
    result = DecodeLayer(s, frame, pcm);
  }
  ++s.frameCounter;
  if (result == 0 && !s.pendingError) s.dab.groupFlag = true;  // a good frame re-arms the DAB checks
  s.concealed = false;
  if (conceal && s.conceal) {
    const bool shaped = Failed(result) || ConcealQuery(*s.conceal, 2) != 0;
    if (Failed(result)) std::memset(out, 0, bytes);
    Conceal(*s.conceal, !Failed(result), pcm, channels, samples);
    s.concealed = shaped;
  } else if (Failed(result)) {
    std::memset(out, 0, bytes);
  }
  written = bytes;
  return result;
}

// An output at an odd address takes the frame through an aligned copy, on a stack of its own.
[[gnu::noinline]] Result DecodeFrameStaged(State& s, const uint8_t* frame, uint32_t size, uint8_t* out,
                                           uint32_t outSize, uint32_t& written) {
  constexpr uint32_t kLargestFrameBytes = 1152 * 2 * 2;
  alignas(int16_t) uint8_t staged[kLargestFrameBytes];
  const Result result = DecodeFrameAligned(s, frame, size, staged, std::min(outSize, kLargestFrameBytes), written);
  std::memcpy(out, staged, written);
  return result;
}

}  // namespace

Result DecodeFrame(State& s, const uint8_t* frame, uint32_t size, uint8_t* out, uint32_t outSize, uint32_t& written) {
  if (SampleAligned(out)) return DecodeFrameAligned(s, frame, size, out, outSize, written);
  return DecodeFrameStaged(s, frame, size, out, outSize, written);
}

}  // namespace zkaudec::mpa
