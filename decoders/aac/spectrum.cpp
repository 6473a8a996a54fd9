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
struct AacDecBookLookup {
  const HuffmanEntry* entries;
  int rootBits;
};
template <size_t size>
constexpr AacDecBookLookup AacDecBookView(const HuffmanLookup<size>& lookup) {
  return {lookup.entries.data(), lookup.rootBits};
}
constexpr AacDecBookLookup kBooks[12] = {{nullptr, 0},
                                         AacDecBookView(kLookup1),
                                         AacDecBookView(kLookup2),
                                         AacDecBookView(kLookup3),
                                         AacDecBookView(kLookup4),
                                         AacDecBookView(kLookup5),
                                         AacDecBookView(kLookup6),
                                         AacDecBookView(kLookup7),
                                         AacDecBookView(kLookup8),
                                         AacDecBookView(kLookup9),
                                         AacDecBookView(kLookup10),
                                         AacDecBookView(kLookup11)};

// The spectral data's bits through a 32-bit cache that holds at least 25 of them; reading past the end gives
// zeros, and the bits taken are counted against the reader's budget when the channel is done.
class AacDecSpectralBits {
 public:
  explicit AacDecSpectralBits(const AacDecReader& reader)
      : data_(reader.data), size_(reader.size), next_(reader.position >> 3) {
    Refill();
    Take(static_cast<int>(reader.position & 7));
    taken_ = 0;
  }
  uint32_t Peek() const { return cache_; }
  void Take(int n) {
    cache_ = n == 32 ? 0 : cache_ << n;
    bits_ -= n;
    taken_ += static_cast<uint32_t>(n);
    Refill();
  }
  uint32_t Read(int n) {
    const uint32_t value = n ? cache_ >> (32 - n) : 0;
    Take(n);
    return value;
  }
  uint32_t taken() const { return taken_; }

 private:
  void Refill() {
    while (bits_ <= 24) {
      const uint32_t byte = next_ < size_ ? data_[next_] : 0;
      ++next_;
      cache_ |= byte << (24 - bits_);
      bits_ += 8;
    }
  }
  const uint8_t* data_;
  uint32_t size_, next_;
  uint32_t cache_ = 0;
  int bits_ = 0;
  uint32_t taken_ = 0;
};

// The symbol whose codeword starts the peeked bits, and the codeword's length; -1 where no code begins.
inline int AacDecLookSymbol(uint32_t peek, const AacDecBookLookup& book, int& length) {
  HuffmanEntry entry = book.entries[peek >> (32 - book.rootBits)];
  int consumed = 0;
  if (entry.length == 0 && entry.value >= 0) {
    consumed = book.rootBits;
    entry = book.entries[std::size_t(entry.value) + ((peek << book.rootBits) >> (32 - entry.subBits))];
  }
  length = consumed + entry.length;
  return entry.value;
}

// A codeword of an unsigned book and its sign bits fit in the 25 bits that the cache holds at least.
constexpr int kCachedBits = 25;
template <size_t size>
constexpr bool AacDecSignsFollowInCache(const HuffmanLookup<size>& lookup, int dimension) {
  return lookup.maxLength + dimension <= kCachedBits;
}
static_assert(AacDecSignsFollowInCache(kLookup3, 4) && AacDecSignsFollowInCache(kLookup4, 4) &&
              AacDecSignsFollowInCache(kLookup7, 2) && AacDecSignsFollowInCache(kLookup8, 2) &&
              AacDecSignsFollowInCache(kLookup9, 2) && AacDecSignsFollowInCache(kLookup10, 2) &&
              AacDecSignsFollowInCache(kLookup11, 2));

// Escape of codebook 11: false for a prefix longer than any magnitude needs.
bool AacDecReadEscape(AacDecSpectralBits& bits, int32_t& value) {
  int ones = 0;
  while (bits.Read(1)) {
    if (++ones > kMaxEscapePrefix) return false;
  }
  const int length = ones + 4;
  const int32_t magnitude = (1 << length) + static_cast<int32_t>(bits.Read(length));
  value = value < 0 ? -magnitude : magnitude;
  return true;
}

// The values of one window's band in codebook Book, codeword by codeword; false on a bad code or escape.
template <int Book>
bool AacDecDecodeBand(AacDecSpectralBits& bits, int32_t* out, int count) {
  constexpr int kDimension = AacDecBookDimension(Book);
  constexpr bool kUnsigned = AacDecBookUnsigned(Book);
  const AacDecBookLookup& lookup = kBooks[Book];
  for (int k = 0; k < count; k += kDimension, out += kDimension) {
    const uint32_t peek = bits.Peek();
    int length = 0;
    const int symbol = AacDecLookSymbol(peek, lookup, length);
    if (symbol < 0) return false;
    int v[4];
    AacDecUnpackSymbol(Book, static_cast<uint32_t>(symbol), v);
    if constexpr (!kUnsigned) {
      bits.Take(length);
      for (int i = 0; i < kDimension; ++i) out[i] = v[i];
    } else {
      // The sign bits of the non-zero values follow the codeword, first value first, in the same peek; the
      // codeword and its signs are taken at once.
      uint32_t signs = peek << length;
      int taken = length;
      for (int i = 0; i < kDimension; ++i) {
        out[i] = v[i];
        if (v[i]) {
          if (signs & 0x80000000u) out[i] = -v[i];
          signs <<= 1;
          ++taken;
        }
      }
      bits.Take(taken);
      if constexpr (Book == kEscBook) {
        if (v[0] == kEscapeValue && !AacDecReadEscape(bits, out[0])) return false;
        if (v[1] == kEscapeValue && !AacDecReadEscape(bits, out[1])) return false;
      }
    }
  }
  return true;
}

bool AacDecDecodeBand(AacDecSpectralBits& bits, int book, int32_t* out, int count) {
  switch (book) {
    case 1:
      return AacDecDecodeBand<1>(bits, out, count);
    case 2:
      return AacDecDecodeBand<2>(bits, out, count);
    case 3:
      return AacDecDecodeBand<3>(bits, out, count);
    case 4:
      return AacDecDecodeBand<4>(bits, out, count);
    case 5:
      return AacDecDecodeBand<5>(bits, out, count);
    case 6:
      return AacDecDecodeBand<6>(bits, out, count);
    case 7:
      return AacDecDecodeBand<7>(bits, out, count);
    case 8:
      return AacDecDecodeBand<8>(bits, out, count);
    case 9:
      return AacDecDecodeBand<9>(bits, out, count);
    case 10:
      return AacDecDecodeBand<10>(bits, out, count);
    default:
      return AacDecDecodeBand<11>(bits, out, count);
  }
}

void AacDecApplyPulses(const AacDecPulseData& pulse, const int16_t* offsets, int32_t* spectrum) {
  int position = offsets[pulse.startSfb];
  for (int i = 0; i < pulse.number; ++i) {
    position += pulse.offset[i];
    spectrum[position] += spectrum[position] > 0 ? pulse.amp[i] : -pulse.amp[i];
  }
}

}  // namespace

int32_t AacDecParseSpectralData(AacDecReader& reader, AacDecChannel& channel, AacDecElementContext& context) {
  const AacDecIcsInfo& ics = channel.ics;
  AacDecSideInfo& side = channel.side;
  std::memset(channel.spectrum, 0, sizeof(int32_t) * kMaxFrameLength);
  const int16_t* offsets = AacDecIcsBandOffsets(ics, *context.bands);
  if (!offsets) return E_FAIL;
  if (context.tools & kToolSpectralResilience) {
    if (int32_t r = AacDecHcrDecode(*context.hcr, channel, *context.bands, reader, context.elementKind); r != 0)
      return r;
  } else {
    const int stride = channel.windowStride;
    AacDecSpectralBits bits(reader);
    int window = 0;
    for (int g = 0; g < ics.numWindowGroups; ++g) {
      for (int b = 0; b < ics.maxSfb; ++b) {
        uint8_t& book = side.codebooks[g * kMaxBands + b];
        if (book >= 16) book = kEscBook;
        if (book == kZeroBook || book >= kNoiseBook) continue;
        for (int w = 0; w < ics.windowGroupLength[g]; ++w) {
          int32_t* line = channel.spectrum + (window + w) * stride;
          if (!AacDecDecodeBand(bits, book, line + offsets[b], offsets[b + 1] - offsets[b])) return CodecErrBadData;
        }
      }
      window += ics.windowGroupLength[g];
    }
    if (reader.bitsLeft < 0 || bits.taken() > static_cast<uint32_t>(reader.bitsLeft)) return CodecErrBadData;
    AacDecConsumeBits(reader, bits.taken());
  }
  if (side.pulse.present && AacDecIcsIsLong(ics) && !(context.tools & kToolEld))
    AacDecApplyPulses(side.pulse, offsets, channel.spectrum);
  return 0;
}

}  // namespace zkaudec::aac
