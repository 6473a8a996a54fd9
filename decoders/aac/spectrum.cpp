#include "common/codec.h"
#include "decoders/aac/hcr.h"
#include "decoders/aac/huffman.h"
#include "decoders/aac/ics.h"
#include "decoders/aac/tables/codes.h"

#include <cstring>

namespace zkaudec::aac {
namespace {

constexpr auto kLookup1 = MakeHuffmanLookup<kSpectrumCodes1, 8>();
constexpr auto kLookup2 = MakeHuffmanLookup<kSpectrumCodes2, 8>();
constexpr auto kLookup3 = MakeHuffmanLookup<kSpectrumCodes3, 8>();
constexpr auto kLookup4 = MakeHuffmanLookup<kSpectrumCodes4, 8>();
constexpr auto kLookup5 = MakeHuffmanLookup<kSpectrumCodes5, 8>();
constexpr auto kLookup6 = MakeHuffmanLookup<kSpectrumCodes6, 8>();
constexpr auto kLookup7 = MakeHuffmanLookup<kSpectrumCodes7, 8>();
constexpr auto kLookup8 = MakeHuffmanLookup<kSpectrumCodes8, 8>();
constexpr auto kLookup9 = MakeHuffmanLookup<kSpectrumCodes9, 8>();
constexpr auto kLookup10 = MakeHuffmanLookup<kSpectrumCodes10, 8>();
constexpr auto kLookup11 = MakeHuffmanLookup<kSpectrumCodes11, 8>();

constexpr int kEscapeValue = 16;
constexpr int kMaxEscapePrefix = 8;  // the largest magnitude, 8191, has 8 leading ones

int DecodeSymbol(Reader& reader, int book) {
  switch (book) {
    case 1:
      return HuffmanRead(reader, kLookup1);
    case 2:
      return HuffmanRead(reader, kLookup2);
    case 3:
      return HuffmanRead(reader, kLookup3);
    case 4:
      return HuffmanRead(reader, kLookup4);
    case 5:
      return HuffmanRead(reader, kLookup5);
    case 6:
      return HuffmanRead(reader, kLookup6);
    case 7:
      return HuffmanRead(reader, kLookup7);
    case 8:
      return HuffmanRead(reader, kLookup8);
    case 9:
      return HuffmanRead(reader, kLookup9);
    case 10:
      return HuffmanRead(reader, kLookup10);
    default:
      return HuffmanRead(reader, kLookup11);
  }
}

// Escape of codebook 11: false for a prefix longer than any magnitude needs.
bool ReadEscape(Reader& reader, int32_t& value) {
  int ones = 0;
  while (ReadBit(reader)) {
    if (++ones > kMaxEscapePrefix || reader.bitsLeft < 0) return false;
  }
  const int length = ones + 4;
  const int32_t magnitude = (1 << length) + static_cast<int32_t>(ReadBits(reader, length));
  value = value < 0 ? -magnitude : magnitude;
  return true;
}

// One codeword's values at `out`; false on a bad escape.
bool DecodeCodeword(Reader& reader, int book, int32_t* out) {
  const int decoded = DecodeSymbol(reader, book);
  if (decoded < 0) return false;
  const uint32_t symbol = static_cast<uint32_t>(decoded);
  if (book <= 4) {
    int v[4] = {static_cast<int>(symbol / 27), static_cast<int>(symbol / 9 % 3), static_cast<int>(symbol / 3 % 3),
                static_cast<int>(symbol % 3)};
    if (book <= 2) {
      for (int i = 0; i < 4; ++i) out[i] = v[i] - 1;
    } else {
      for (int i = 0; i < 4; ++i) out[i] = v[i] && ReadBit(reader) ? -v[i] : v[i];
    }
    return true;
  }
  static constexpr uint8_t kModulus[12] = {0, 0, 0, 0, 0, 9, 9, 8, 8, 13, 13, 17};
  const int mod = kModulus[book];
  int y = static_cast<int>(symbol) / mod, z = static_cast<int>(symbol) % mod;
  if (book <= 6) {
    out[0] = y - 4, out[1] = z - 4;
    return true;
  }
  out[0] = y && ReadBit(reader) ? -y : y;
  out[1] = z && ReadBit(reader) ? -z : z;
  if (book == kEscBook) {
    if (y == kEscapeValue && !ReadEscape(reader, out[0])) return false;
    if (z == kEscapeValue && !ReadEscape(reader, out[1])) return false;
  }
  return true;
}

void ApplyPulses(const PulseData& pulse, const int16_t* offsets, int32_t* spectrum) {
  int position = offsets[pulse.startSfb];
  for (int i = 0; i < pulse.number; ++i) {
    position += pulse.offset[i];
    spectrum[position] += spectrum[position] > 0 ? pulse.amp[i] : -pulse.amp[i];
  }
}

}  // namespace

int32_t ParseSpectralData(Reader& reader, Channel& channel, ElementContext& context) {
  const IcsInfo& ics = channel.ics;
  SideInfo& side = channel.side;
  std::memset(channel.spectrum, 0, sizeof(int32_t) * kMaxFrameLength);
  const int16_t* offsets = BandOffsets(ics, *context.bands);
  if (!offsets) return E_FAIL;
  if (context.tools & kToolSpectralResilience) {
    if (int32_t r = HcrDecodeChannel(*context.hcr, channel, *context.bands, reader, context.elementKind); r != 0)
      return r;
  } else {
    const int stride = channel.windowStride;
    int window = 0;
    for (int g = 0; g < ics.numWindowGroups; ++g) {
      for (int b = 0; b < ics.maxSfb; ++b) {
        uint8_t& book = side.codebooks[g * kMaxBands + b];
        if (book >= 16) book = kEscBook;
        if (book == kZeroBook || book >= kNoiseBook) continue;
        const int step = book <= 4 ? 4 : 2;
        for (int w = 0; w < ics.windowGroupLength[g]; ++w) {
          int32_t* line = channel.spectrum + (window + w) * stride;
          for (int k = offsets[b]; k < offsets[b + 1]; k += step) {
            if (!DecodeCodeword(reader, book, line + k)) return CodecErrBadData;
          }
          if (reader.bitsLeft < 0) return CodecErrBadData;
        }
      }
      window += ics.windowGroupLength[g];
    }
  }
  if (side.pulse.present && IsLong(ics) && !(context.tools & kToolEld))
    ApplyPulses(side.pulse, offsets, channel.spectrum);
  return 0;
}

}  // namespace zkaudec::aac
