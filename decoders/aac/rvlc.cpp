/*
 * Decodes AAC scale factors coded with reversible variable-length codes. The header reader runs
 * first and leaves the block lengths, the escape flag and the noise start values in the channel's
 * side info, which the decoder then relies on. The decoder copies the symbol and escape blocks
 * into local buffers and turns their differences into one value per band. The band codebooks must
 * be in place before either step.
 */
#include "common/codec.h"
#include "decoders/aac/ics.h"
#include "decoders/aac/tables/codes.h"

namespace zkaudec::aac {
namespace {

constexpr int kRvlcBufferBits = 800;
constexpr int kEscapeSymbol = 7;
// Shares the return value with decoded differences, so neither a table value nor 7 plus an escape
// may equal 99.
constexpr int kForbidden = 99;
constexpr int kNoiseOffset = 346;  // 90 + 256

// Reads a code of rows sorted by length: grows the code row by row until it equals the row's code.
template <size_t N>
int AacDecRvlcReadRows(AacDecReader& reader, const RvlcCode (&rows)[N]) {
  int length = rows[0].length;
  uint32_t code = AacDecReadBits(reader, length);
  for (size_t row = 0; row < N; ++row) {
    if (rows[row].length > length) {
      // Rows of equal length reuse the bits already read; going from a 3-bit to a 5-bit row
      // appends two more.
      code = code << (rows[row].length - length) | AacDecReadBits(reader, rows[row].length - length);
      length = rows[row].length;
    }
    // A match that needed bits past the end of the block counts as forbidden.
    if (code == rows[row].code) return reader.bitsLeft < 0 ? kForbidden : rows[row].value;
  }
  return kForbidden;
}

}  // namespace

// A symbol of 7 or -7 continues in the separate escape block, whose value extends the magnitude:
// -7 with escape 3 gives -10.
int32_t AacDecRvlcSymbol(AacDecReader& reader, AacDecReader& escapes, bool escapesPresent) {
  const int value = AacDecRvlcReadRows(reader, kRvlcCodes);
  if (value == kForbidden) return kForbidden;
  if (value != kEscapeSymbol && value != -kEscapeSymbol) return value;
  if (!escapesPresent) return kForbidden;
  const int escape = AacDecRvlcReadRows(escapes, kRvlcEscapeCodes);
  if (escape == kForbidden) return kForbidden;
  return value < 0 ? -(kEscapeSymbol + escape) : kEscapeSymbol + escape;
}

int32_t AacDecRvlcReadHeader(AacDecReader& reader, AacDecChannel& channel) {
  AacDecRvlcHeader& h = channel.side.rvlc;
  const AacDecIcsInfo& ics = channel.ics;
  h = {};
  h.concealment = static_cast<uint8_t>(AacDecReadBit(reader));
  h.revGlobalGain = static_cast<uint8_t>(AacDecReadBits(reader, 8));
  // The 11-bit form reaches 2047, more than the 800-bit buffer, so the decoder checks the length
  // again.
  int32_t sfLength = static_cast<int32_t>(AacDecReadBits(reader, AacDecIcsIsLong(ics) ? 9 : 11));
  for (int g = 0; g < ics.numWindowGroups; ++g)
    for (int b = 0; b < ics.maxSfb; ++b)
      if (channel.side.codebooks[g * kMaxBands + b] == kNoiseBook) h.noiseUsed = 1;
  if (h.noiseUsed) h.noiseEnergy = static_cast<uint16_t>(AacDecReadBits(reader, 9));
  h.escapesPresent = static_cast<uint8_t>(AacDecReadBit(reader));
  h.escapesLength = h.escapesPresent ? static_cast<int16_t>(AacDecReadBits(reader, 8)) : int16_t(-1);
  if (h.noiseUsed) {
    h.noiseLastPosition = static_cast<uint16_t>(AacDecReadBits(reader, 9));
    // The noise position is counted in the announced length; a shorter one cannot hold it.
    if (sfLength < 9) return CodecErrBadData;
    // An announced length of 120 leaves 111 bits of symbols.
    sfLength -= 9;
  }
  h.sfLength = static_cast<uint16_t>(sfLength);
  return reader.bitsLeft < 0 ? CodecErrBadData : 0;
}

int32_t AacDecRvlcDecode(AacDecReader& reader, AacDecChannel& channel) {
  const AacDecRvlcHeader& h = channel.side.rvlc;
  AacDecSideInfo& side = channel.side;
  const AacDecIcsInfo& ics = channel.ics;
  // Both lengths must fit the buffers and the frame.
  uint8_t sfBuffer[kRvlcBufferBits / 8] = {};
  uint8_t escapeBuffer[kRvlcBufferBits / 8] = {};
  if (h.sfLength > kRvlcBufferBits || !AacDecReadBitArray(reader, sfBuffer, h.sfLength)) return CodecErrBadData;
  const uint32_t escapeLength = h.escapesPresent ? static_cast<uint32_t>(h.escapesLength) : 0;
  if (escapeLength > kRvlcBufferBits || !AacDecReadBitArray(reader, escapeBuffer, escapeLength)) return CodecErrBadData;
  AacDecReader symbols, escapes;
  AacDecReaderInit(symbols, sfBuffer, (h.sfLength + 7u) / 8);
  // The buffer is sized in whole bytes; the exact bit count keeps padding from being decoded, so
  // 13 bits occupy 2 bytes but only 13 count.
  symbols.bitsLeft = h.sfLength;
  AacDecReaderInit(escapes, escapeBuffer, (escapeLength + 7) / 8);
  escapes.bitsLeft = static_cast<int32_t>(escapeLength);
  // Three independent running sums: scale factors start at the global gain, intensity positions at
  // 0, and noise energy at the first noise band.
  int32_t scaleFactor = side.globalGain, position = 0, energy = 0;
  bool firstNoise = true, failed = false;
  for (int g = 0; g < ics.numWindowGroups; ++g) {
    for (int b = 0; b < ics.maxSfb; ++b) {
      const int slot = g * kMaxBands + b;
      const uint8_t book = side.codebooks[slot];
      if (failed || book == kZeroBook) {
        side.bandValues[slot] = 0;
        continue;
      }
      if (book == kNoiseBook) {
        channel.pns.noiseBand[slot] = 1;
        channel.pns.present = 1;
        if (firstNoise) {
          // The first noise band consumes no symbol: a global gain of 120 and noise energy of 256
          // give 30.
          energy = side.globalGain - kNoiseOffset + h.noiseEnergy;
          firstNoise = false;
          side.bandValues[slot] = static_cast<int16_t>(energy);
          continue;
        }
      }
      const int32_t delta = AacDecRvlcSymbol(symbols, escapes, h.escapesPresent);
      if (delta == kForbidden) {
        // Symbol boundaries are lost after a bad code, so the remaining bands are zeroed without
        // reading further, and the call reports bad data.
        failed = true;
        side.bandValues[slot] = 0;
        continue;
      }
      int32_t& accumulator = book == kNoiseBook                          ? energy
                             : book >= kIntensity2 && book <= kIntensity ? position
                                                                         : scaleFactor;
      accumulator += delta;
      // Intensity positions and noise energies may go negative; a scale factor may not.
      if (book != kNoiseBook && book != kIntensity && book != kIntensity2 && static_cast<int16_t>(accumulator) < 0)
        return CodecErrBadData;
      side.bandValues[slot] = static_cast<int16_t>(accumulator);
    }
  }
  return failed ? CodecErrBadData : 0;
}

}  // namespace zkaudec::aac
