// Bit readers over a byte buffer: MSB-first (the first bit is the top bit of the first byte) and LSB-first (the
// first bit is the bottom bit of the first byte, and becomes bit 0 of the value read).
//
// The reader steps through the data one 4-byte-aligned word at a time and keeps a signed budget of bits: every
// read and skip takes its count from `bitsLeft` before it looks at the data, so a read past the end is seen once,
// returns 0 from then on, and leaves `bitsLeft` negative. A word that lies partly outside the data is assembled
// from the bytes inside it, so no byte outside the data is ever touched.
#pragma once

#include <cstdint>
#include <cstring>

namespace zkaudec {

struct BitReader {
  const uint8_t* start = nullptr;
  uint32_t size = 0;      // bytes
  int32_t bitsLeft = 0;   // negative once a request went past the end
  uintptr_t word = 0;     // address of the aligned word that holds the next bit
  uint32_t cache = 0;     // that word: big-endian for MSB-first reading, little-endian for LSB-first
  int32_t cacheBits = 0;  // unread bits of the cache: its lowest (MSB-first) or highest (LSB-first)
};

// Largest buffer a reader takes: its bit count must fit the signed budget.
constexpr uint32_t kBitReaderMaxBytes = (1u << 28) - 1;

namespace bit_reader_detail {

// The aligned word at `word`, bytes in stream order from the least significant end (as a little-endian load).
inline uint32_t LoadLittle(const BitReader& r, uintptr_t word) {
  const uintptr_t begin = reinterpret_cast<uintptr_t>(r.start);
  // A word wholly inside the data is loaded at once; an edge word byte by byte, with zeros outside.
  if (word >= begin && r.size >= 4 && word - begin <= r.size - 4) {
    uint8_t bytes[4];
    std::memcpy(bytes, r.start + (word - begin), 4);
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  }
  uint32_t value = 0;
  for (uintptr_t i = 0; i < 4; ++i) {
    const uintptr_t at = word + i;
    if (at >= begin && at - begin < r.size) value |= uint32_t(r.start[at - begin]) << 8 * i;
  }
  return value;
}

inline uint32_t LoadBig(const BitReader& r, uintptr_t word) { return __builtin_bswap32(LoadLittle(r, word)); }

constexpr uint32_t Mask(int n) { return n >= 32 ? ~0u : (1u << n) - 1; }

// Sets up the record over data that the caller checked; `big` chooses the byte order of the cache.
inline void Start(BitReader& r, const uint8_t* data, uint32_t size, bool big) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(data);
  r.start = data;
  r.size = size;
  r.bitsLeft = int32_t(size * 8);
  r.word = address & ~uintptr_t(3);
  r.cache = big ? LoadBig(r, r.word) : LoadLittle(r, r.word);
  r.cacheBits = 32 - 8 * int32_t(address & 3);
}

// Draws n bits from the budget; false (and 0 to return) when that went past the end.
inline bool Draw(BitReader& r, int64_t n) {
  const int64_t left = int64_t(r.bitsLeft) - n;
  r.bitsLeft = left < INT32_MIN ? INT32_MIN : int32_t(left);
  return left >= 0;
}

// Moves the position on by k bits, k within the data; `big` as in Start.
inline void Advance(BitReader& r, uint32_t k, bool big) {
  if (k < uint32_t(r.cacheBits)) {
    r.cacheBits -= int32_t(k);
    return;
  }
  k -= uint32_t(r.cacheBits);
  r.word += 4 * (1 + uintptr_t(k / 32));
  r.cacheBits = 32 - int32_t(k % 32);
  if (r.bitsLeft > 0) r.cache = big ? LoadBig(r, r.word) : LoadLittle(r, r.word);
}

}  // namespace bit_reader_detail

// 0 on success; -1 for null or empty data, and for 2^28 bytes or more (then the record is cleared).
inline int BitReaderInit(BitReader& r, const uint8_t* data, uint32_t size) {
  if (data == nullptr || size == 0) return -1;
  if (size > kBitReaderMaxBytes) {
    r = BitReader{};
    return -1;
  }
  bit_reader_detail::Start(r, data, size, true);
  return 0;
}

// The next n bits (0 to 32), first bit most significant; 0 past the end.
inline uint32_t BitReaderRead(BitReader& r, int n) {
  using namespace bit_reader_detail;
  if (!Draw(r, n) || n == 0) return 0;
  if (n <= r.cacheBits) {
    const uint32_t value = (r.cache >> (r.cacheBits - n)) & Mask(n);
    r.cacheBits -= n;
    if (r.cacheBits == 0 && r.bitsLeft > 0) {
      r.word += 4;
      r.cache = LoadBig(r, r.word);
      r.cacheBits = 32;
    }
    return value;
  }
  const int low = n - r.cacheBits;
  const uint32_t high = r.cache & Mask(r.cacheBits);
  r.word += 4;
  r.cache = LoadBig(r, r.word);
  r.cacheBits = 32 - low;
  return (low == 32 ? 0 : high << low) | r.cache >> (32 - low);
}

inline uint32_t BitReaderReadBit(BitReader& r) { return BitReaderRead(r, 1); }

// The next n bits without consuming them; 0 when fewer than n are left.
inline uint32_t BitReaderPeek(const BitReader& r, int n) {
  using namespace bit_reader_detail;
  if (r.bitsLeft < n || n == 0) return 0;
  if (n <= r.cacheBits) return (r.cache >> (r.cacheBits - n)) & Mask(n);
  const int low = n - r.cacheBits;
  const uint32_t high = r.cache & Mask(r.cacheBits);
  return (low == 32 ? 0 : high << low) | LoadBig(r, r.word + 4) >> (32 - low);
}

// Skips n bits; the budget may go negative, the position stops at the end.
inline void BitReaderSkip(BitReader& r, uint32_t n) {
  if (r.bitsLeft < 0) return;
  const uint32_t k = n < uint32_t(r.bitsLeft) ? n : uint32_t(r.bitsLeft);
  bit_reader_detail::Draw(r, n);
  bit_reader_detail::Advance(r, k, true);
}

// Skips to the next byte boundary.
inline void BitReaderAlign(BitReader& r) {
  const int rest = r.cacheBits % 8;
  if (rest == 0) return;
  bit_reader_detail::Draw(r, rest);
  r.cacheBits -= rest;
  if (r.cacheBits == 0 && r.bitsLeft > 0) {
    r.word += 4;
    r.cache = bit_reader_detail::LoadBig(r, r.word);
    r.cacheBits = 32;
  }
}

// Bits consumed so far: all of them once a request went past the end. Serves both families.
inline uint32_t BitReaderBitsUsed(const BitReader& r) {
  return r.bitsLeft < 0 ? r.size * 8 : r.size * 8 - uint32_t(r.bitsLeft);
}

// As BitReaderInit, for LSB-first reading.
inline int LsbBitReaderInit(BitReader& r, const uint8_t* data, uint32_t size) {
  if (data == nullptr || size == 0) return -1;
  if (size > kBitReaderMaxBytes) {
    r = BitReader{};
    return -1;
  }
  bit_reader_detail::Start(r, data, size, false);
  return 0;
}

// The next n bits (0 to 32), the first bit read in bit 0; 0 past the end.
inline uint32_t LsbBitReaderRead(BitReader& r, int n) {
  using namespace bit_reader_detail;
  if (!Draw(r, n) || n == 0) return 0;
  const uint32_t unread = uint32_t(uint64_t(r.cache) >> (32 - r.cacheBits));
  if (n <= r.cacheBits) {
    r.cacheBits -= n;
    if (r.cacheBits == 0 && r.bitsLeft > 0) {
      r.word += 4;
      r.cache = LoadLittle(r, r.word);
      r.cacheBits = 32;
    }
    return unread & Mask(n);
  }
  const int had = r.cacheBits;
  r.word += 4;
  r.cache = LoadLittle(r, r.word);
  r.cacheBits = 32 - (n - had);
  return unread | (r.cache & Mask(n - had)) << had;
}

// Skips n bits, stopping at the end: the budget never goes negative here.
inline void LsbBitReaderSkip(BitReader& r, uint32_t n) {
  if (r.bitsLeft < 0) return;
  const uint32_t k = n < uint32_t(r.bitsLeft) ? n : uint32_t(r.bitsLeft);
  r.bitsLeft -= int32_t(k);
  bit_reader_detail::Advance(r, k, false);
}

}  // namespace zkaudec
