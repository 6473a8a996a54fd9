// The decoder's two bit readers, most significant bit first.
#pragma once

#include <cstdint>

namespace zkaudec::mpa {

// Reads the caller's frame. Nothing outside [data, data + size) is touched; a read that does not fit returns 0,
// and so does every read after it (the over-read is sticky).
struct MpaDecFrameBits {
  const uint8_t* data = nullptr;
  const uint8_t* next = nullptr;  // the byte after those in the cache
  uint32_t sizeBits = 0;
  uint32_t position = 0;
  uint32_t cache = 0;  // unread bits, left-aligned
  int count = 0;       // unread bits in the cache
  bool overRead = false;

  MpaDecFrameBits() = default;
  MpaDecFrameBits(const uint8_t* bytes, uint32_t size) : data(bytes), next(bytes), sizeBits(size * 8) {}

  // n is 0 to 32.
  uint32_t Read(int n) {
    if (n > 24) {
      const uint32_t high = Read(n - 16);
      return high << 16 | Read(16);
    }
    if (n == 0) return 0;
    if (overRead || sizeBits - position < uint32_t(n)) {
      overRead = true;
      return 0;
    }
    position += uint32_t(n);
    if (count < n) {
      // Only bytes of the frame: the budget check above keeps every needed bit inside it.
      const uint8_t* end = data + (sizeBits >> 3);
      while (count <= 24 && next < end) {
        cache |= uint32_t(*next++) << (24 - count);
        count += 8;
      }
    }
    const uint32_t value = cache >> (32 - n);
    cache <<= n;
    count -= n;
    return value;
  }
  uint32_t BytesUsed() const { return (position + 7) >> 3; }
};

// Reads layer III main data from the reservoir, which keeps at least four readable bytes after its data, so that
// the cache can be filled without a bound check. The caller bounds every read by the granule's bit budget.
struct MpaDecMainBits {
  const uint8_t* next = nullptr;  // the byte after those in the cache
  const uint8_t* start = nullptr;
  uint32_t cache = 0;  // unread bits, left-aligned
  int count = 0;       // unread bits in the cache, 0 to 32

  void Seek(const uint8_t* base, uint32_t bitPosition) {
    start = base;
    next = base + (bitPosition >> 3);
    cache = 0;
    count = 0;
    Refill();
    Skip(bitPosition & 7);
  }
  void Refill() {
    while (count <= 24) {
      cache |= uint32_t(*next++) << (24 - count);
      count += 8;
    }
  }
  // Unchecked reading after Refill, which leaves at least 25 bits in the cache: n is 1 to 24 and, with Drop, at
  // most what the cache holds.
  uint32_t Top(int n) const { return cache >> (32 - n); }
  void Drop(int n) {
    cache <<= n;
    count -= n;
  }
  // n is 0 to 24.
  uint32_t Peek(int n) {
    if (count < n) Refill();
    return n == 0 ? 0 : cache >> (32 - n);
  }
  void Skip(int n) {
    if (count < n) Refill();
    cache = n == 32 ? 0 : cache << n;
    count -= n;
  }
  uint32_t Read(int n) {
    const uint32_t value = Peek(n);
    Skip(n);
    return value;
  }
  uint32_t Position() const { return uint32_t((next - start) * 8 - count); }
};

}  // namespace zkaudec::mpa
