// DAB audio frames (ETSI EN 300 401): the header profile, the F-PAD and the scale-factor CRCs at the end of each
// layer II frame, and the check of the next frame's scale factors against them.
#include "decoders/mpa/decoder.h"

namespace zkaudec::mpa {
namespace {

constexpr uint8_t kNoScaleFactorCrc = 62;  // the "last scale factor" of a subband without allocation
constexpr uint32_t kFpadBytes = 2;

struct Group {
  int first, last;
};

// Reads bits backwards through the frame: most significant bit first within a byte, bytes from the end.
struct BackwardBits {
  // Read does no bounds check, so the caller must make sure enough bytes lie before the starting
  // index. From bit 0, Read(8) returns one whole byte in its normal bit order, then steps to the
  // byte before it.
  const uint8_t* frame;
  int32_t byte;  // current byte index, counting down
  int bit;       // bits of the current byte already read

  uint32_t Read(int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) {
      value = value << 1 | ((frame[byte] >> (7 - bit)) & 1);
      if (++bit == 8) bit = 0, --byte;
    }
    return value;
  }
};

bool MpaDecDabHeaderOk(const MpaDecHeaderFields& f) {
  // Index 0 is free format and 15 is forbidden; sampling index 1 is 48 kHz, or 24 kHz at the lower
  // sampling frequencies, the two rates for which MpaDecDabCrcCount gives a nonzero count.
  return f.bitRateIndex != 0 && f.bitRateIndex != 15 && f.samplingIndex == 1 && f.padding == 0 && f.emphasis == 0;
}

}  // namespace

// Feeds only bits 5 to 3 of a six-bit index into an 8-bit CRC with generator 0x1D, so a change in
// the low three bits goes unnoticed. From a zero register, 8 (001000) gives 0x1D and 7 leaves 0.
uint32_t MpaDecScfCrcUpdate(uint32_t value, uint32_t& crc) {
  for (int i = 5; i >= 3; --i) {
    const uint32_t bit = (value >> i) & 1, top = (crc >> 7) & 1;
    crc = (crc << 1) & 0xFF;
    if (bit != top) crc ^= 0x1D;
  }
  return value;
}

int MpaDecDabCrcCount(uint32_t sampleRate, uint32_t bitRatePerChannel) {
  if (sampleRate == 48000) return bitRatePerChannel < 56000 ? 2 : 4;
  return sampleRate == 24000 ? 4 : 0;
}

void MpaDecDabReadFpad(MpaDecState& s, const uint8_t* frame, uint32_t bytesUsed) {
  const MpaDecHeader& h = s.header;
  MpaDecDabState& dab = s.dab;
  // Cleared first, so that after any early return the next MpaDecDabScfCheck skips the comparison
  // instead of using stale bytes.
  dab.valid = false;
  const int count = MpaDecDabCrcCount(h.sampleRate, h.bitRate / uint32_t(h.channels));
  // Must precede the unsigned subtraction, which would otherwise wrap to a huge remainder.
  if (bytesUsed >= h.frameBytes) return;
  const uint32_t remaining = h.frameBytes - bytesUsed;
  if (remaining < uint32_t(count) + kFpadBytes) return;
  BackwardBits bits{frame, int32_t(h.frameBytes) - 1, 0};
  // Every accepted path consumes exactly 16 bits: 8 here, 2 for the type and 6 in its branch. The
  // CRC bytes read afterwards are therefore byte-aligned, the first at frameBytes - 3 and the rest
  // at falling addresses.
  bits.Read(6), bits.Read(1), bits.Read(1);
  const uint32_t type = bits.Read(2);
  if (type == 0) {
    bits.Read(2), bits.Read(4);
  } else if (type == 2) {
    const uint32_t kind = bits.Read(2);
    if (kind == 1) {
      bits.Read(2), bits.Read(2);
    } else {
      bits.Read(4);
    }
  } else {
    return;
  }
  for (int i = 0; i < count; ++i) dab.crcBytes[i] = uint8_t(bits.Read(8));
  dab.crcCount = count;
  dab.valid = count >= 1;
}

Result MpaDecDabScfCheck(MpaDecState& s) {
  const MpaDecHeader& h = s.header;
  MpaDecDabState& dab = s.dab;
  dab.groups = 0;
  if (!MpaDecDabHeaderOk(h.fields)) return CodecErrBadData;
  // With nothing to compare against, the frame passes, and groups stays 0.
  if (!dab.valid || s.frameCounter == 0) return 0;
  const MpaDecLayer12Work& w = s.work.layer12;
  const bool fourGroups = h.lsf || h.perChannelIndex > 2;
  // Subband ranges, both ends inclusive.
  const Group groups[4] = {{0, 3}, {4, 7}, {8, 15}, {16, h.lsf ? 29 : 26}};
  const int count = fourGroups ? 4 : 2;
  dab.groups = count < dab.crcCount ? count : dab.crcCount;
  dab.groupResults = 0;
  bool mismatch = false;
  const bool conceal = s.config.conceal == 1 && s.conceal;
  for (int g = 0; g < dab.groups; ++g) {
    // Each group has its own CRC, starting from zero.
    uint32_t crc = 0;
    int32_t last[kMaxChannels][kSubbands];
    for (int sb = groups[g].first; sb <= groups[g].last; ++sb) {
      for (int ch = 0; ch < h.channels; ++ch) {
        last[ch][sb] = kNoScaleFactorCrc;
        if (!w.allocation[ch][sb]) continue;
        const uint8_t* parts[3] = {&w.scaleIndex[ch][0][sb], &w.scaleIndex[ch][1][sb], &w.scaleIndex[ch][2][sb]};
        // Only the scale factors that the selection says were transmitted enter the CRC, in
        // transmission order; repeated ones are left out.
        switch (w.selection[ch][sb]) {
          case 0:
            for (const uint8_t* p : parts) MpaDecScfCrcUpdate(*p, crc);
            last[ch][sb] = *parts[2];
            break;
          case 1:
            MpaDecScfCrcUpdate(*parts[0], crc), MpaDecScfCrcUpdate(*parts[2], crc);
            last[ch][sb] = *parts[2];
            break;
          case 2:
            MpaDecScfCrcUpdate(*parts[0], crc);
            break;
          default:
            MpaDecScfCrcUpdate(*parts[0], crc), MpaDecScfCrcUpdate(*parts[1], crc);
            break;
        }
      }
    }
    const bool match = crc == dab.crcBytes[g];
    if (match) dab.groupResults |= uint8_t(1 << g);
    mismatch |= !match;
    if (!conceal) continue;
    // Fetched only past the test above, since s.conceal may be null without concealment.
    int32_t(*saved)[kSubbands] = MpaDecConcealSavedScaleFactors(*s.conceal);
    MpaDecLayer12Work& edit = s.work.layer12;
    for (int sb = groups[g].first; sb <= groups[g].last; ++sb) {
      for (int ch = 0; ch < h.channels; ++ch) {
        if (match) {
          saved[ch][sb] = last[ch][sb];
        } else {
          // One saved index replaces all three parts, in the same work area the CRC was computed
          // from; the mask keeps it to six bits.
          for (int part = 0; part < 3; ++part) edit.scaleIndex[ch][part][sb] = uint8_t(saved[ch][sb] & 63);
        }
      }
    }
  }
  if (!mismatch) return 0;
  // The error is returned even when saved scale factors have been substituted.
  if (conceal) {
    s.pendingError = true;
    dab.groupFlag = false;
  }
  return CodecErrBadData;
}

}  // namespace zkaudec::mpa
