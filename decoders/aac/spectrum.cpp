#include "common/codec.h"
#include "decoders/aac/codebooks.h"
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

// A book's look-up without its size in the type.
struct BookLookup {
  const HuffmanEntry* entries;
  int rootBits;
};
template <size_t size>
constexpr BookLookup View(const HuffmanLookup<size>& lookup) {
  return {lookup.entries.data(), lookup.rootBits};
}
constexpr BookLookup kBooks[12] = {{nullptr, 0},   View(kLookup1), View(kLookup2),  View(kLookup3),
                                   View(kLookup4), View(kLookup5), View(kLookup6),  View(kLookup7),
                                   View(kLookup8), View(kLookup9), View(kLookup10), View(kLookup11)};

inline int ReadSymbol(Reader& reader, const BookLookup& book) {
  const uint32_t bits = PeekBits(reader, 32);
  HuffmanEntry entry = book.entries[bits >> (32 - book.rootBits)];
  int consumed = 0;
  if (entry.length == 0 && entry.value >= 0) {
    consumed = book.rootBits;
    entry = book.entries[std::size_t(entry.value) + ((bits << book.rootBits) >> (32 - entry.subBits))];
  }
  if (entry.value < 0) return -1;
  ConsumeBits(reader, static_cast<uint32_t>(consumed + entry.length));
  return entry.value;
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

// One codeword's values at `out`; false on a bad code or escape.
bool DecodeCodeword(Reader& reader, int book, const BookLookup& lookup, int32_t* out) {
  const int symbol = ReadSymbol(reader, lookup);
  if (symbol < 0) return false;
  int v[4];
  UnpackSymbol(book, static_cast<uint32_t>(symbol), v);
  const int dimension = BookDimension(book);
  if (!BookUnsigned(book)) {
    for (int i = 0; i < dimension; ++i) out[i] = v[i];
    return true;
  }
  // The sign bits of the non-zero values follow the codeword, first value first.
  int nonZero = 0;
  for (int i = 0; i < dimension; ++i) nonZero += v[i] != 0;
  uint32_t signs = nonZero ? ReadBits(reader, nonZero) << (32 - nonZero) : 0;
  for (int i = 0; i < dimension; ++i) {
    out[i] = v[i];
    if (v[i]) {
      if (signs & 0x80000000u) out[i] = -v[i];
      signs <<= 1;
    }
  }
  if (book == kEscBook) {
    if (v[0] == kEscapeValue && !ReadEscape(reader, out[0])) return false;
    if (v[1] == kEscapeValue && !ReadEscape(reader, out[1])) return false;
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
        const int step = BookDimension(book);
        const BookLookup& lookup = kBooks[book];
        for (int w = 0; w < ics.windowGroupLength[g]; ++w) {
          int32_t* line = channel.spectrum + (window + w) * stride;
          for (int k = offsets[b]; k < offsets[b + 1]; k += step) {
            if (!DecodeCodeword(reader, book, lookup, line + k)) return CodecErrBadData;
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
