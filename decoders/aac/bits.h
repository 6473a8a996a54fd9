// The AAC decoder's MSB-first reader. Its budget is a signed count of the bits left: a read past the end yields
// zeros and drives the budget negative, which the parsers test; no byte outside the input is ever touched.
#pragma once

#include <cstdint>

namespace zkaudec::aac {

struct AacDecReader {
  const uint8_t* data = nullptr;
  uint32_t size = 0;      // bytes
  uint32_t position = 0;  // bits from data
  int32_t bitsLeft = 0;   // budget; never above the bits that really follow the position
};

inline void AacDecReaderInit(AacDecReader& reader, const uint8_t* data, uint32_t size) {
  reader.data = data;
  reader.size = data ? size : 0;
  reader.position = 0;
  reader.bitsLeft = static_cast<int32_t>(reader.size > 0x0FFFFFFF ? 0x0FFFFFFF : reader.size) * 8;
}

// The 32 bits from bit `position` on, zeros past the end.
inline uint32_t AacDecReaderLoad(const AacDecReader& reader, uint32_t position) {
  const uint32_t byte = position >> 3, offset = position & 7;
  const uint8_t* d = reader.data;
  uint32_t word;
  if (byte + 5 <= reader.size) {
    word = uint32_t(d[byte]) << 24 | uint32_t(d[byte + 1]) << 16 | uint32_t(d[byte + 2]) << 8 | d[byte + 3];
    if (offset) word = word << offset | d[byte + 4] >> (8 - offset);
    return word;
  }
  uint8_t bytes[5];
  for (uint32_t i = 0; i < 5; ++i) bytes[i] = byte + i < reader.size ? d[byte + i] : 0;
  word = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  if (offset) word = word << offset | bytes[4] >> (8 - offset);
  return word;
}

// n from 0 to 32. The budget drops by n first; with fewer than n bits left the result is 0 and the position stays.
inline uint32_t AacDecReadBits(AacDecReader& reader, int n) {
  if (n <= 0) return 0;
  const int32_t before = reader.bitsLeft;
  reader.bitsLeft -= n;
  if (before < n) return 0;
  const uint32_t word = AacDecReaderLoad(reader, reader.position);
  reader.position += static_cast<uint32_t>(n);
  return n == 32 ? word : word >> (32 - n);
}

inline uint32_t AacDecReadBit(AacDecReader& reader) { return AacDecReadBits(reader, 1); }

// The next n bits (1 to 32) without consuming them; zeros past the end or past the budget.
inline uint32_t BitReaderPeekPadded(const AacDecReader& reader, int n) {
  if (reader.bitsLeft <= 0) return 0;
  uint32_t word = AacDecReaderLoad(reader, reader.position);
  if (reader.bitsLeft < 32) word &= ~(0xFFFFFFFFu >> reader.bitsLeft);
  return n == 32 ? word : word >> (32 - n);
}

// Consumes n bits that a look-up has already examined; the budget rule is that of AacDecReadBits.
// Also used to pass over data whose presence was checked: unlike AacDecSkipBits it moves when n equals the budget.
inline void AacDecConsumeBits(AacDecReader& reader, uint32_t n) {
  const int64_t before = reader.bitsLeft;
  const int64_t after = before - int64_t(n);
  reader.bitsLeft = static_cast<int32_t>(after < INT32_MIN ? INT32_MIN : after);
  if (before >= int64_t(n)) reader.position += n;
}

// The budget becomes max(budget - n, 0); the position moves only when n is below the budget.
inline void AacDecSkipBits(AacDecReader& reader, uint32_t n) {
  const int64_t before = reader.bitsLeft;
  const int64_t after = before - int64_t(n);
  reader.bitsLeft = static_cast<int32_t>(after < 0 ? 0 : after);
  if (int64_t(n) < before) reader.position += n;
}

// Moves back n bits, to the start at most, and gives them back to the budget.
inline void BitReaderRewind(AacDecReader& reader, uint32_t n) {
  if (n > reader.position) n = reader.position;
  reader.position -= n;
  reader.bitsLeft += static_cast<int32_t>(n);
}

// Position = bit k from the start, clamped to the input.
inline void BitReaderSeek(AacDecReader& reader, uint32_t k) {
  const uint32_t total = reader.size > 0x0FFFFFFF ? 0x7FFFFFF8u : reader.size * 8;
  if (k > total) k = total;
  reader.position = k;
  reader.bitsLeft = static_cast<int32_t>(total - k);
}

// Byte alignment counted from an earlier budget.
inline void AacDecAlignFrom(AacDecReader& reader, int32_t startBudget) {
  const uint32_t k = static_cast<uint32_t>(startBudget - reader.bitsLeft) & 7;
  if (k) AacDecReadBits(reader, static_cast<int>(8 - k));
}

// Copies len bits into buffer, MSB first, the last byte left-aligned; nothing when fewer bits are left.
inline bool AacDecReadBitArray(AacDecReader& reader, uint8_t* buffer, uint32_t len) {
  if (reader.bitsLeft < 0 || static_cast<uint32_t>(reader.bitsLeft) < len) return false;
  for (uint32_t i = 0; i < len; i += 8) {
    const int n = len - i >= 8 ? 8 : static_cast<int>(len - i);
    buffer[i / 8] = static_cast<uint8_t>(AacDecReadBits(reader, n) << (8 - n));
  }
  return true;
}

}  // namespace zkaudec::aac
