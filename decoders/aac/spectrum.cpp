#include "common/codec.h"
#include "decoders/aac/codebooks.h"
#include "decoders/aac/hcr.h"
#include "decoders/aac/huffman.h"
#include "decoders/aac/ics.h"
#include "decoders/aac/tables/codes.h"
#include "platform/clear_words.h"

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

// Each look-up entry of a book as one word, its symbol already unpacked: a code's length in bits 0-4 and its
// values, six bits each, from bit 8 on, the first value lowest; a link to the second level has length 0, the
// bits it indexes by in bits 5-9 and where that level starts from bit 10; 0 where no code begins.
constexpr uint32_t kLengthMask = 31;
constexpr int kLinkBitsShift = 5, kLinkStartShift = 10, kValueShift = 8, kValueBits = 6;

template <int Book, std::size_t size>
constexpr auto AacDecMakeCodewords(const HuffmanLookup<size>& lookup) {
  std::array<uint32_t, size> words{};
  for (std::size_t i = 0; i < size; ++i) {
    const HuffmanEntry e = lookup.entries[i];
    if (e.value < 0) continue;
    if (e.length == 0) {
      words[i] = uint32_t(e.subBits) << kLinkBitsShift | uint32_t(e.value) << kLinkStartShift;
      continue;
    }
    int v[4] = {};
    AacDecUnpackSymbol(Book, static_cast<uint32_t>(e.value), v);
    uint32_t word = e.length;
    for (int d = 0; d < AacDecBookDimension(Book); ++d)
      word |= (uint32_t(v[d]) & ((1u << kValueBits) - 1)) << (kValueShift + kValueBits * d);
    words[i] = word;
  }
  return words;
}

// Value d of a codeword's word, sign-extended.
constexpr int AacDecCodewordValue(uint32_t word, int d) {
  return static_cast<int32_t>(word << (32 - kValueShift - kValueBits * (d + 1))) >> (32 - kValueBits);
}

template <int Book>
constexpr const auto& AacDecBookLookup() {
  if constexpr (Book == 1)
    return kLookup1;
  else if constexpr (Book == 2)
    return kLookup2;
  else if constexpr (Book == 3)
    return kLookup3;
  else if constexpr (Book == 4)
    return kLookup4;
  else if constexpr (Book == 5)
    return kLookup5;
  else if constexpr (Book == 6)
    return kLookup6;
  else if constexpr (Book == 7)
    return kLookup7;
  else if constexpr (Book == 8)
    return kLookup8;
  else if constexpr (Book == 9)
    return kLookup9;
  else if constexpr (Book == 10)
    return kLookup10;
  else
    return kLookup11;
}
template <int Book>
constexpr auto kCodewords = AacDecMakeCodewords<Book>(AacDecBookLookup<Book>());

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

// The cache's fill after a refill: a codeword and the sign bits that follow it are taken in one step.
constexpr int kCacheFill = 25;

// The values of one window's band in codebook Book, codeword by codeword; false on a bad code or escape.
template <int Book>
bool AacDecDecodeBand(AacDecSpectralBits& bits, int32_t* out, int count) {
  constexpr int kDimension = AacDecBookDimension(Book);
  constexpr bool kUnsigned = AacDecBookUnsigned(Book);
  constexpr int kRootBits = AacDecBookLookup<Book>().rootBits;
  static_assert(AacDecBookLookup<Book>().maxLength + (kUnsigned ? kDimension : 0) <= kCacheFill);
  const uint32_t* words = kCodewords<Book>.data();
  for (int k = 0; k < count; k += kDimension, out += kDimension) {
    const uint32_t peek = bits.Peek();
    uint32_t word = words[peek >> (32 - kRootBits)];
    int used = 0;
    if ((word & kLengthMask) == 0) {
      if (word == 0) return false;
      used = kRootBits;
      const int linkBits = static_cast<int>(word >> kLinkBitsShift & kLengthMask);
      word = words[(word >> kLinkStartShift) + ((peek << kRootBits) >> (32 - linkBits))];
      if (word == 0) return false;
    }
    used += static_cast<int>(word & kLengthMask);
    if constexpr (!kUnsigned) {
      // Unrolled before the vectoriser sees the loop: as a loop its stores became a call to copy memory.
#pragma GCC unroll 4
      for (int i = 0; i < kDimension; ++i) out[i] = AacDecCodewordValue(word, i);
      bits.Take(used);
    } else {
      int v[4];
      for (int i = 0; i < kDimension; ++i) v[i] = AacDecCodewordValue(word, i);
      // The sign bits of the non-zero values follow the codeword, first value first.
      uint32_t signs = peek << used;
#pragma GCC unroll 4
      for (int i = 0; i < kDimension; ++i) {
        out[i] = v[i];
        if (v[i]) {
          if (signs & 0x80000000u) out[i] = -v[i];
          signs <<= 1;
          ++used;
        }
      }
      bits.Take(used);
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
  static_assert(kMaxFrameLength % kClearWordsGroup == 0);
  dsp::ClearWords(channel.spectrum, kMaxFrameLength);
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
