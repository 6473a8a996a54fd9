// The per-call driver.
#include "decoders/mpa/frame.h"

#include "common/sample_store.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::mpa {
namespace {

// Takes the input through two steps. MpaDecFindFrame locates a header and reports how many bytes
// precede it. MpaDecDecodeFrame then parses that header, checks the output space, runs the layer's
// decoder and conceals or silences a failed frame. The state carries the reservoir, the sync
// record and the error flags from call to call.
uint32_t OutputBytes(const MpaDecHeader& h) { return h.samplesPerFrame * uint32_t(MpaDecOutputChannels(h)) * 2; }

// A layer III frame that is not decoded still hands its main data to the reservoir, so that the frames after
// it find the bytes they begin in.
void KeepMainData(MpaDecState& s, const uint8_t* frame) {
  const MpaDecHeader& h = s.header;
  const uint32_t offset = MpaDecMainDataOffset(h);
  // Keeps the unsigned subtraction below from wrapping when the side information alone would
  // exceed the frame.
  if (offset > h.frameSize) return;
  MpaDecReservoir& r = s.reservoir;
  const uint32_t bytes = h.frameSize - offset;
  // Main data that does not fit is dropped whole, leaving the reservoir as it was.
  if (bytes > kReservoirBytes - r.count) return;
  std::memcpy(r.bytes + r.count, frame + offset, bytes);
  MpaDecKeepTail(r, 0, r.count + bytes);
}

Result MpaDecDecodeLayer(MpaDecState& s, const uint8_t* frame, int16_t* out) {
  MpaDecFrameBits bits;
  // The size passed is the frame's own, so the bit reader ends with this frame and not with the
  // caller's input.
  if (Failed(MpaDecParseHeader(frame, s.header.frameSize, s.config.monoToStereo == 1, s.header, bits)))
    return CodecErrBadData;
  Result r = 0;
  switch (s.header.fields.layer) {
    case 1:
      r = MpaDecLayer1Frame(s, bits, out);
      break;
    case 2:
      r = MpaDecLayer2Frame(s, bits, out);
      // The FPAD is located through the bytes the layer has consumed, so it can be read only after
      // a successful decode.
      if (r == 0 && s.config.dabChecks && s.dab.groupFlag && s.crcOk) {
        MpaDecDabReadFpad(s, frame, bits.BytesUsed());
      } else {
        s.dab.valid = false;
      }
      return r;
    default:
      r = MpaDecLayer3Frame(s, bits, frame, out);
      break;
  }
  if (s.config.dabChecks) s.dab.valid = false;
  return Failed(r) ? CodecErrBadData : 0;
}

}  // namespace

uint32_t MpaDecFrameSizeAt(const uint8_t* b) {
  MpaDecHeader h;
  MpaDecFrameBits bits;
  return Failed(MpaDecParseHeader(b, 4, false, h, bits)) ? 0 : h.frameSize;
}

void MpaDecCheckCrc(MpaDecState& s, uint32_t crc) {
  s.crcPresent = s.header.fields.crc;
  // A frame without a CRC word leaves crcOk at its earlier value.
  if (!s.crcPresent) return;
  s.crcOk = crc == s.header.crcWord;
  if (!s.crcOk && s.config.conceal == 1) {
    // MpaDecDecodeFrame tests this flag before decoding, so a mismatch found here does not fail
    // the current frame; a flag still set at the next call replaces that frame with concealment.
    s.pendingError = true;
    s.dab.groupFlag = false;
  }
}

Result MpaDecFindFrame(MpaDecState& s, const uint8_t* data, uint32_t size, uint32_t& skip) {
  skip = 0;
  if (size < 4) return CodecErrNeedInput;
  // Once layer III data is held or a start was confirmed, a header must match the recorded
  // version, layer and sampling index.
  const bool strict = s.reservoir.count != 0 || s.sync.confirmed;
  uint32_t offset = 0;
  if (Result r = MpaDecSyncHeader(data, size, s.sync, strict, offset); Failed(r)) {
    if (s.config.conceal == 1) {
      s.dab.valid = false;
      s.crcOk = false;
    }
    // Without a usable header the whole input is given up; on CodecErrNeedInput skip stays 0, so
    // the same bytes can be offered again with more behind them.
    if (r == CodecErrBadData) skip = size;
    return r;
  }
  if (offset > 0 && s.sync.layer == 3) {
    // A new start: what came before is junk or a cut stream, but its last bytes may be main data.
    std::memset(s.overlap, 0, sizeof s.overlap);
    MpaDecResetSynthesis(s.synthesis);
    // At most kMaxMainDataBegin bytes directly before the header replace the reservoir; with a
    // smaller offset, say 100, all 100 are kept.
    const uint32_t keep = offset < kMaxMainDataBegin ? offset : kMaxMainDataBegin;
    std::memcpy(s.reservoir.bytes, data + offset - keep, keep);
    s.reservoir.count = keep;
  }
  skip = offset;
  return 0;
}

namespace {

// The frame to an output at an even address: the synthesis and the concealment store whole halfwords.
Result MpaDecDecodeFrameAligned(MpaDecState& s, const uint8_t* frame, uint32_t size, uint8_t* out, uint32_t outSize,
                                uint32_t& written) {
  written = 0;
  MpaDecHeader peek;
  MpaDecFrameBits bits;
  // Parsed into a local, so a rejected header or a short output leaves s.header unchanged and the
  // call can be repeated.
  if (Failed(MpaDecParseHeader(frame, size, s.config.monoToStereo == 1, peek, bits))) return CodecErrBadData;
  const uint32_t bytes = OutputBytes(peek);
  if (outSize < bytes) return CodecErrOutputTooSmall;
  s.header = peek;
  int16_t* pcm = reinterpret_cast<int16_t*>(out);
  const bool conceal = s.config.conceal == 1;
  const int channels = MpaDecOutputChannels(peek);
  const int samples = int(peek.samplesPerFrame);
  // Created at the first frame because the settings need its sample rate and length; later frames
  // reuse the object.
  if (conceal && !s.conceal) {
    const MpaDecConcealSettings settings{s.config.noisePercent, s.config.fadeMs, s.config.recoveryMs, peek.sampleRate,
                                         peek.samplesPerFrame};
    if (Result r = MpaDecConcealCreate(&s.conceal, settings); Failed(r)) return r;
  }
  Result result;
  if (conceal && s.pendingError) {
    s.pendingError = false;
    s.dab.valid = false;
    if (peek.fields.layer == 3) KeepMainData(s, frame);
    result = CodecErrBadData;
  } else {
    result = MpaDecDecodeLayer(s, frame, pcm);
  }
  ++s.frameCounter;
  // The pendingError test keeps a CRC mismatch raised during this very frame from re-arming them.
  if (result == 0 && !s.pendingError) s.dab.groupFlag = true;  // a good frame re-arms the DAB checks
  s.concealed = false;
  if (conceal && s.conceal) {
    const bool shaped = Failed(result) || MpaDecConcealQuery(*s.conceal, 2) != 0;
    // Clears partly decoded samples before the concealment receives the buffer.
    if (Failed(result)) std::memset(out, 0, bytes);
    MpaDecConceal(*s.conceal, !Failed(result), pcm, channels, samples);
    s.concealed = shaped;
  } else if (Failed(result)) {
    std::memset(out, 0, bytes);
  }
  written = bytes;
  return result;
}

// An output at an odd address takes the frame through an aligned copy, on a stack of its own.
[[gnu::noinline]] Result MpaDecDecodeFrameStaged(MpaDecState& s, const uint8_t* frame, uint32_t size, uint8_t* out,
                                                 uint32_t outSize, uint32_t& written) {
  // 1152 samples x 2 channels x 2 bytes = 4608.
  constexpr uint32_t kLargestFrameBytes = 1152 * 2 * 2;
  alignas(int16_t) uint8_t staged[kLargestFrameBytes];
  // The smaller of both sizes lets the single space check protect the caller's buffer and the
  // staged one.
  const Result result =
      MpaDecDecodeFrameAligned(s, frame, size, staged, std::min(outSize, kLargestFrameBytes), written);
  // An early error leaves written at 0 and copies nothing; a failed frame still delivers its
  // concealed or zeroed samples.
  std::memcpy(out, staged, written);
  return result;
}

}  // namespace

Result MpaDecDecodeFrame(MpaDecState& s, const uint8_t* frame, uint32_t size, uint8_t* out, uint32_t outSize,
                         uint32_t& written) {
  if (SampleAligned(out)) return MpaDecDecodeFrameAligned(s, frame, size, out, outSize, written);
  return MpaDecDecodeFrameStaged(s, frame, size, out, outSize, written);
}

}  // namespace zkaudec::mpa
