// Frame headers: their fields, the decoder's synchronisation and the probe's chain of frames.
#include "decoders/mpa/tables/header.h"
#include "decoders/mpa/decoder.h"

namespace zkaudec::mpa {
namespace {

// Splits the four header bytes into fields and derives frame length, table choices and stereo
// bounds from them. Two searches build on this. MpaDecSyncHeader serves the decoder and records
// the accepted stream's parameters in a sync record that later strict searches compare against.
// MpaDecProbeChain keeps no state and accepts a start by following consecutive frames or by
// finding a VBR tag. Both reject reserved indices before reading the rate tables.
constexpr uint32_t kHeaderBytes = 4;
constexpr uint32_t kFreeFormat = 0;
constexpr int kBadBitRate = 15;
constexpr int kBadSampling = 3;

uint32_t SampleRate(bool lsf, bool mpeg25, int samplingIndex) {
  // mpeg25 is tested first because callers set lsf for MPEG-2.5 as well. The index must be below
  // 3.
  return kSampleRates[mpeg25 ? 2 : lsf ? 1 : 0][samplingIndex];
}

uint32_t KbitRate(bool lsf, int layer, int index) { return kBitRates[(lsf ? 3 : 0) + layer - 1][index]; }

// The first tests of every search: sync, and neither a forbidden bit rate nor a reserved sampling index.
bool Plausible(const uint8_t* b) {
  return MpaDecHasSync(b) && (b[2] >> 4) != kBadBitRate && ((b[2] >> 2) & 3) != kBadSampling;
}

}  // namespace

// Eleven set bits, not twelve: the twelfth is clear in MPEG-2.5 headers.
bool MpaDecHasSync(const uint8_t* b) { return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0; }

MpaDecHeaderFields MpaDecSplitHeader(const uint8_t* b) {
  MpaDecHeaderFields f;
  f.versionBit = (b[1] >> 3) & 1;
  f.mpeg25 = (b[1] & 0x10) == 0;
  // The field counts downwards: 3 is layer I, 1 is layer III, and the reserved 0 becomes 4, which
  // callers reject.
  f.layer = 4 - ((b[1] >> 1) & 3);
  // The bit is inverted: 0 means that a CRC word follows the header.
  f.crc = (b[1] & 1) == 0;
  f.bitRateIndex = b[2] >> 4;
  f.samplingIndex = (b[2] >> 2) & 3;
  f.padding = (b[2] >> 1) & 1;
  f.privateBit = b[2] & 1;
  f.mode = b[3] >> 6;
  f.modeExtension = (b[3] >> 4) & 3;
  f.copyright = (b[3] >> 3) & 1;
  f.original = (b[3] >> 2) & 1;
  f.emphasis = b[3] & 3;
  return f;
}

uint32_t MpaDecFrameBytes(int layer, bool lsf, uint32_t kbps, uint32_t rate) {
  if (layer == 1) return 4 * (12000 * kbps / rate);
  if (layer == 3 && lsf) return 72000 * kbps / rate;
  return 144000 * kbps / rate;
}

// The CRC starts at 0xFFFF and takes in the last two header bytes, leaving out the two that hold
// sync, version and layer.
uint32_t MpaDecHeaderCrc(const uint8_t* frame) {
  uint32_t crc = 0xFFFF;
  MpaDecCrcUpdate(frame[2], 8, crc);
  MpaDecCrcUpdate(frame[3], 8, crc);
  return crc;
}

Result MpaDecParseHeader(const uint8_t* frame, uint32_t size, bool monoToStereo, MpaDecHeader& h,
                         MpaDecFrameBits& bits) {
  if (size < kHeaderBytes || !MpaDecHasSync(frame)) return CodecErrBadData;
  MpaDecHeaderFields f = MpaDecSplitHeader(frame);
  // A free-format header does not state its bit rate, so no length could be derived. All these
  // tests come before the table lookups and before h or bits is written.
  if (f.layer == 4 || f.samplingIndex == kBadSampling || f.bitRateIndex == kBadBitRate ||
      f.bitRateIndex == int(kFreeFormat) || (f.mpeg25 && f.versionBit))
    return CodecErrBadData;
  h.fields = f;
  h.lsf = f.mpeg25 || !f.versionBit;
  h.channels = f.mode == 3 ? 1 : 2;
  if (h.channels == 2) {
    // Index of the layer II rate left to one channel: 128 kbit/s stereo is index 8, and 64 kbit/s
    // is index 4. Index 5, 80 kbit/s, has no entry for its half and gets 0. Indices 1 to 3 turn
    // negative and still fall into class 0 below.
    h.perChannelIndex = f.bitRateIndex == 4 ? 1 : f.bitRateIndex == 5 ? 0 : f.bitRateIndex - 4;
  } else {
    h.perChannelIndex = f.bitRateIndex;
  }
  h.tableClass = h.perChannelIndex < 3 ? 0 : 1;
  h.sampleRate = SampleRate(h.lsf, f.mpeg25, f.samplingIndex);
  const uint32_t kbps = KbitRate(h.lsf, f.layer, f.bitRateIndex);
  h.bitRate = kbps * 1000;
  h.frameBytes = MpaDecFrameBytes(f.layer, h.lsf, kbps, h.sampleRate);
  h.frameSize = h.frameBytes + (f.padding ? (f.layer == 1 ? 4 : 1) : 0);
  h.samplesPerFrame = MpaDecSamplesPerFrame(f.layer, h.lsf);
  // Three rows per version: MPEG-1 from 0, MPEG-2 from 3, MPEG-2.5 from 6. MPEG-2 with sampling
  // index 1 uses row 4.
  h.bandRow = (h.lsf ? 1 + f.mpeg25 : 0) * 3 + f.samplingIndex;

  if (f.layer == 1) {
    h.sblimit = kSubbands;
  } else if (h.lsf) {
    h.tableClass = 2;
    h.sblimit = 30;
  } else if (h.tableClass == 0) {
    h.sblimit = f.samplingIndex == 2 ? 12 : 8;
  } else {
    h.sblimit = (f.samplingIndex == 1 || (h.perChannelIndex >= 3 && h.perChannelIndex <= 5)) ? 27 : 30;
  }
  h.bound = f.mode == 3 ? 0 : f.mode == 1 ? (f.modeExtension + 1) * 4 : h.sblimit;
  // Joint stereo can name a bound above the coded subbands: extension 3 gives 16, which a limit of
  // 8 cuts to 8.
  if (h.bound > h.sblimit) h.bound = h.sblimit;

  if (h.lsf) {
    h.allocationTable = 4;
  } else {
    const uint32_t rate = h.sampleRate, perChannel = kbps / h.channels;
    // Chosen by rate per channel. At 44100 Hz stereo, 128 kbit/s leaves 64 and picks table 0, 192
    // leaves 96 and picks 1, and 96 leaves 48 and picks 2; at 32000 Hz those 48 pick 3.
    if ((rate == 48000 && (perChannel == 0 || perChannel > 55)) || (perChannel >= 56 && perChannel <= 80)) {
      h.allocationTable = 0;
    } else if (rate == 48000 || (perChannel > 0 && perChannel < 96)) {
      h.allocationTable = (rate == 32000 || perChannel > 48) ? 3 : 2;
    } else {
      h.allocationTable = 1;
    }
  }
  h.outputMode = h.channels == 2 ? MpaDecOutputMode::kStereo
                 : monoToStereo  ? MpaDecOutputMode::kMonoAsStereo
                                 : MpaDecOutputMode::kMono;

  bits = MpaDecFrameBits(frame, size);
  bits.Read(32);
  h.crcWord = 0;
  if (f.crc) {
    // The high byte needs its own statement, as the operands of | have no fixed order of
    // evaluation.
    const uint32_t high = bits.Read(8);
    h.crcWord = uint16_t(high << 8 | bits.Read(8));
  }
  return 0;
}

Result MpaDecSyncHeader(const uint8_t* data, uint32_t size, MpaDecSyncRecord& sync, bool strict, uint32_t& offset) {
  // The size test comes first because size - kHeaderBytes would wrap on shorter input.
  for (uint32_t p = 0; size >= kHeaderBytes && p <= size - kHeaderBytes; ++p) {
    const uint8_t* b = data + p;
    if (!Plausible(b)) continue;
    const MpaDecHeaderFields f = MpaDecSplitHeader(b);
    if ((f.mpeg25 && f.versionBit) || f.layer == 4 || f.bitRateIndex == int(kFreeFormat)) continue;
    if (f.mpeg25 && f.layer != 3) continue;
    if (strict && (f.versionBit != sync.versionBit || f.layer != sync.layer || f.mpeg25 != sync.mpeg25 ||
                   f.samplingIndex != sync.samplingIndex))
      continue;
    if (!strict && f.layer == 3) {
      // A loose layer III start must be confirmed by the next header.
      const bool lsf = f.mpeg25 || !f.versionBit;
      const uint32_t rate = SampleRate(lsf, f.mpeg25, f.samplingIndex);
      uint32_t next = p + MpaDecFrameBytes(3, lsf, KbitRate(lsf, 3, f.bitRateIndex), rate) + f.padding;
      // next > size is tested first so that size - next cannot wrap. The search stops here instead
      // of trying later bytes, since the candidate cannot be judged yet.
      if (next > size || size - next < kHeaderBytes) return CodecErrNeedInput;
      while (size - next > 3 && data[next] == 0) ++next;
      if (size - next < kHeaderBytes) return CodecErrNeedInput;
      const uint8_t* n = data + next;
      if (!MpaDecHasSync(n)) continue;
      const MpaDecHeaderFields g = MpaDecSplitHeader(n);
      // The bit rate is not compared, as it may change from frame to frame.
      if (g.layer != 3 || g.samplingIndex == kBadSampling || g.mpeg25 != f.mpeg25 || g.versionBit != f.versionBit ||
          g.samplingIndex != f.samplingIndex)
        continue;
      // MpaDecFindFrame reads this flag and makes its later searches strict.
      sync.confirmed = true;
    }
    sync.found = true;
    sync.versionBit = f.versionBit;
    sync.mpeg25 = f.mpeg25;
    sync.layer = f.layer;
    sync.samplingIndex = f.samplingIndex;
    offset = p;
    return 0;
  }
  return CodecErrBadData;
}

namespace {

// The probe's own reading of a plausible header: its length with padding, or 0 when a field is reserved.
struct ProbeHeader {
  int layerField;
  int samplingIndex;
  uint32_t length;
};

ProbeHeader ProbeRead(const uint8_t* b) {
  // The two version bits together: 3 is MPEG-1, 2 is MPEG-2, 0 is MPEG-2.5 and 1 is reserved.
  const int version = (b[1] >> 3) & 3, layerField = (b[1] >> 1) & 3, samplingIndex = (b[2] >> 2) & 3;
  const int index = b[2] >> 4, padding = (b[2] >> 1) & 1;
  ProbeHeader h{layerField, samplingIndex, 0};
  if (version == 1 || layerField == 0 || index == 0 || index == kBadBitRate || samplingIndex == kBadSampling) return h;
  // MPEG-2.5 is allowed with every layer here.
  const bool mpeg1 = version == 3, mpeg25 = version == 0;
  const int layer = 4 - layerField;
  const uint32_t rate = SampleRate(!mpeg1, mpeg25, samplingIndex);
  const uint32_t coefficient = layer == 1 ? 12 : (layer == 3 && !mpeg1) ? 72 : 144;
  const uint32_t slot = layer == 1 ? 4 : 1;
  h.length = (coefficient * KbitRate(!mpeg1, layer, index) * 1000 / rate + padding) * slot;
  return h;
}

// Skips the zero bytes after a frame while four bytes remain; false when fewer than four remain.
bool SkipZeros(const uint8_t* data, uint32_t size, uint32_t& at) {
  while (size - at > kHeaderBytes && data[at] == 0) ++at;
  // Needs at <= size, or the difference wraps; MpaDecProbeChain checks each frame length against
  // the remaining input first.
  return size - at >= kHeaderBytes;
}

bool HasVbrTag(const uint8_t* frame, uint32_t length) {
  // The tag search reads length bytes, so the frame must lie wholly in the input.
  if (length <= 7) return false;
  for (uint32_t at = 3; at + 4 <= length; ++at) {
    const uint8_t* t = frame + at;
    if ((t[0] == 'X' && t[1] == 'i' && t[2] == 'n' && t[3] == 'g') ||
        (t[0] == 'V' && t[1] == 'B' && t[2] == 'R' && t[3] == 'I'))
      return true;
  }
  return false;
}

}  // namespace

Result MpaDecProbeChain(const uint8_t* data, uint32_t size, uint32_t& offset) {
  for (uint32_t i = 0; size >= kHeaderBytes && i <= size - kHeaderBytes; ++i) {
    while (!Plausible(data + i)) {
      // Bounds i before the loop condition reads the next four bytes.
      if (++i > size - kHeaderBytes) return CodecErrNeedInput;
    }
    const ProbeHeader first = ProbeRead(data + i);
    if (first.length == 0) continue;
    if (first.length > size - i) return CodecErrNeedInput;
    uint32_t at = i + first.length;
    if (!SkipZeros(data, size, at)) return CodecErrNeedInput;
    if (!Plausible(data + at)) {
      // A tag in the first frame is enough to accept it when no plausible header follows.
      if (HasVbrTag(data + i, first.length)) {
        offset = i;
        return 0;
      }
      continue;
    }
    // Frames two and three must agree with the one before; a fourth header must follow.
    ProbeHeader previous = first;
    bool chained = true;
    // Each pass steps over one frame and looks at the header behind it. Three frames of 417 bytes
    // from offset 0 thus need 1251 + 4 = 1255 bytes of input.
    for (int frame = 2; frame <= 3 && chained; ++frame) {
      const ProbeHeader h = ProbeRead(data + at);
      if (h.length == 0 || h.layerField != previous.layerField || h.samplingIndex != previous.samplingIndex) {
        chained = false;
        break;
      }
      if (h.length > size - at) return CodecErrNeedInput;
      at += h.length;
      if (!SkipZeros(data, size, at)) return CodecErrNeedInput;
      if (!Plausible(data + at)) chained = false;
      previous = h;
    }
    if (chained) {
      offset = i;
      return 0;
    }
  }
  // Running out of candidates asks for more input, where MpaDecSyncHeader reports bad data.
  return CodecErrNeedInput;
}

}  // namespace zkaudec::mpa
