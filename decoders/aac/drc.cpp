/*
 * Reads dynamic range gains from the bit stream and scales spectra by them. Parse fills the
 * state's single payload, Assign then chooses the channels that follow it and takes over its
 * reference level, and Apply scales one channel's spectrum in place, band by band. Create leaves
 * dataPresent zero, and Apply changes nothing while it is zero.
 */
#include "decoders/aac/drc.h"

#include "decoders/aac/arith.h"
#include "decoders/aac/tables/tool_formulas.h"

#include <cstring>

namespace zkaudec::aac {
namespace {

constexpr uint8_t kDefaultLevel = 108;
constexpr uint8_t kNoPayload = 255;

void AacDecDrcReadPayload(AacDecReader& reader, AacDecDrcPayload& p, int& n) {
  std::memset(&p, 0, sizeof p);
  p.excludedPresent = static_cast<uint8_t>(AacDecReadBit(reader));
  if (p.excludedPresent) {
    int channel = 0;
    do {
      // Seven flags and the continuation bit make up one byte of n. Flags past kDrcChannels are
      // still read, to keep the bit position, but dropped.
      for (int i = 0; i < 7; ++i, ++channel) {
        const uint8_t bit = static_cast<uint8_t>(AacDecReadBit(reader));
        if (channel < kDrcChannels) p.excluded[channel] = bit;
      }
      ++n;
    } while (AacDecReadBit(reader) && reader.bitsLeft > 0);
  }
  p.numBands = 1;
  if (AacDecReadBit(reader)) {
    p.numBands = static_cast<uint8_t>(p.numBands + AacDecReadBits(reader, 4));
    AacDecReadBits(reader, 4);
    for (int i = 0; i < p.numBands; ++i) p.bandTop[i] = static_cast<uint8_t>(AacDecReadBits(reader, 8));
    n += p.numBands + 1;
  }
  p.refLevelPresent = static_cast<uint8_t>(AacDecReadBit(reader));
  if (p.refLevelPresent) {
    p.refLevel = static_cast<uint8_t>(AacDecReadBits(reader, 7));
    AacDecReadBit(reader);
    n += 1;
  }
  for (int i = 0; i < p.numBands; ++i) {
    p.sign[i] = static_cast<uint8_t>(AacDecReadBit(reader));
    p.control[i] = static_cast<uint8_t>(AacDecReadBits(reader, 7));
  }
  n += p.numBands;
}

}  // namespace

void AacDecDrcCreate(AacDecDrcState& s, int frameLength) {
  std::memset(&s, 0, sizeof s);
  s.cut = s.boost = 1024;
  s.enabled = 1;
  s.frameLength = frameLength;
  s.referenceLevel = s.targetLevel = kDefaultLevel;
  std::memset(s.channelPayload, kNoPayload, sizeof s.channelPayload);
}

int AacDecDrcParse(AacDecReader& reader, AacDecDrcState& s) {
  s.payloadCount = 0;
  int n = 1;
  if (AacDecReadBit(reader)) {
    s.pceTag = static_cast<uint8_t>(AacDecReadBits(reader, 4));
    AacDecReadBits(reader, 4);
    n = 2;
    // A payload with a tag is parsed only to move the reader and count its bytes; payloadCount
    // stays 0, so Assign keeps the earlier assignment.
    AacDecDrcPayload scratch;
    AacDecDrcReadPayload(reader, scratch, n);
  } else {
    AacDecDrcReadPayload(reader, s.payload, n);
    s.payloadCount = 1;
  }
  return n;
}

void AacDecDrcAssign(AacDecDrcState& s, int channels) {
  if (!s.payloadCount) return;
  AacDecDrcPayload& p = s.payload;
  int excluded = 0;
  for (int c = 0; c < channels && c < kDrcChannels; ++c) excluded += p.excludedPresent && p.excluded[c];
  // With every channel excluded, the previous assignment and reference level stay in force.
  if (channels > 0 && excluded == channels) return;
  if (p.numBands == 1) p.bandTop[0] = static_cast<uint8_t>(s.frameLength / 4 - 1);
  if (p.refLevelPresent) s.referenceLevel = p.refLevel;
  for (int c = 0; c < channels && c < kDrcChannels; ++c)
    s.channelPayload[c] = p.excludedPresent && p.excluded[c] ? kNoPayload : 0;
}

void AacDecDrcApply(const AacDecDrcState& s, int32_t* spectrum, int channel) {
  if (!s.enabled || !s.dataPresent) return;
  // A channel without a payload still gets the level shift, reference minus target, because its
  // control value is 0.
  AacDecDrcPayload fallback{};
  fallback.numBands = 1;
  const AacDecDrcPayload& p = channel < kDrcChannels && s.channelPayload[channel] != kNoPayload ? s.payload : fallback;
  int start = 0;
  for (int i = 0; i < p.numBands; ++i) {
    int end = p.numBands == 1 ? s.frameLength : 4 * (p.bandTop[i] + 1);
    if (end > s.frameLength) end = s.frameLength;
    const int32_t d = p.sign[i] ? s.referenceLevel - ((p.control[i] * s.cut) >> 10) - s.targetLevel
                                : ((p.control[i] * s.boost) >> 10) + s.referenceLevel - s.targetLevel;
    // 24 steps of d make a factor of two. Division truncates towards zero, so d = -30 gives q = -1
    // and r = -6, table index 17; r stays within -23 to 23.
    const int q = d / 24, r = d - 24 * q;
    for (int k = start; k < end; ++k) {
      int32_t v = spectrum[k];
      // A boost saturates rather than wrapping a large value.
      v = d < 0 ? BasicOpLShrNoSat(v, -q > 31 ? 31 : -q) : BasicOpLShl(v, q);
      if (r) v = Saturate32(2 * int64_t(BasicOpMulW(v, kDrcGain[23 + r])));
      spectrum[k] = v;
    }
    // A band top at or below the previous one gives an empty band; start never moves back, so no
    // line is scaled twice.
    if (end > start) start = end;
  }
}

}  // namespace zkaudec::aac
