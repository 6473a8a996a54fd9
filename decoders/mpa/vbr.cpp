// The Xing and VBRI headers that variable-bit-rate files carry in their first frame.
#include "decoders/mpa/decoder.h"
#include "decoders/mpa/tables/header.h"

#include <cstring>

namespace zkaudec::mpa {
namespace {

// Recognises a Xing or VBRI tag in a frame's bytes and copies the stream totals behind it into the
// caller's MpaDecVbrInfo. Both parsers check the length before they read the tag, and succeed only
// with a known sampling rate and nonzero frame and byte counts.
constexpr uint32_t kXingMinimum = 56;
constexpr uint32_t kXingWithTable = 160;
constexpr uint32_t kVbriOffset = 36;
// The last field read ends 18 bytes past the tag's start, so 36 + 18 = 54 bytes suffice.
constexpr uint32_t kVbriBytes = kVbriOffset + 18;

uint32_t Big32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool Tag(const uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

// The frame's sampling frequency in Hz (MPEG-2.5 a quarter of MPEG-1's).
uint32_t Rate(const uint8_t* frame) {
  const MpaDecHeaderFields f = MpaDecSplitHeader(frame);
  // Index 3 is reserved; the 0 makes both parsers return false.
  if (f.samplingIndex == 3) return 0;
  return kSampleRates[f.mpeg25 ? 2 : f.versionBit ? 0 : 1][f.samplingIndex];
}

}  // namespace

uint32_t MpaDecVbrTagOffset(const uint8_t* frame) {
  const MpaDecHeaderFields f = MpaDecSplitHeader(frame);
  const bool mpeg1 = f.versionBit && !f.mpeg25;
  // The tag follows the 4-byte header and the side information: 4 + 32 = 36 for MPEG-1 stereo, 4 +
  // 17 = 21 for mono (mode 3).
  if (mpeg1) return f.mode == 3 ? 21 : 36;
  return f.mode == 3 ? 13 : 21;
}

bool MpaDecParseXing(MpaDecVbrInfo& info, const uint8_t* frame, uint32_t bytes) {
  // Cleared before the early returns, so a short or untagged frame leaves no old flags.
  info.xingFlags = 0;
  if (bytes < kXingMinimum) return false;
  const uint8_t* p = frame + MpaDecVbrTagOffset(frame);
  if (!Tag(p, "Xing")) return false;
  const MpaDecHeaderFields f = MpaDecSplitHeader(frame);
  info.mpeg1 = f.versionBit && !f.mpeg25;
  info.sampleRate = Rate(frame);
  p += 4;
  info.xingFlags = Big32(p);
  p += 4;
  // Absent fields take no space: with flags 2 alone, the byte count sits 8 bytes past the tag's
  // start.
  if (info.xingFlags & 1) info.frames = Big32(p), p += 4;
  if (info.xingFlags & 2) info.bytes = Big32(p), p += 4;
  info.quality = -1;
  if (bytes >= kXingWithTable) {
    if (info.xingFlags & 4) std::memcpy(info.toc, p, sizeof info.toc), p += sizeof info.toc;
    info.quality = (info.xingFlags & 8) ? int32_t(Big32(p)) : -1;
  }
  return info.sampleRate && info.frames && info.bytes;
}

bool MpaDecParseVbri(MpaDecVbrInfo& info, const uint8_t* frame, uint32_t bytes) {
  if (bytes < kVbriBytes) return false;
  const uint8_t* p = frame + kVbriOffset;
  if (!Tag(p, "VBRI")) return false;
  const MpaDecHeaderFields f = MpaDecSplitHeader(frame);
  info.mpeg1 = f.versionBit && !f.mpeg25;
  info.sampleRate = Rate(frame);
  info.bytes = Big32(p + 10);
  info.frames = Big32(p + 14);
  return info.sampleRate && info.frames && info.bytes;
}

}  // namespace zkaudec::mpa
