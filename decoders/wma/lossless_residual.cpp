// The residual codes of the Lossless engine: q ones, a zero or the escape, then k bits, k following a running
// average of the code values.
#include "decoders/wma/lossless.h"

#include "decoders/wma/fields.h"

#include <bit>
#include <cstring>

namespace zkaudec::wma {

uint32_t WmaDecBitLength(uint32_t x) { return x <= 1 ? 0 : uint32_t(32 - std::countl_zero(x - 1)); }

namespace {

// The number of bits below the ones of the next residual code: BitLength of the scaled average, with the
// lengths of 0 and 1 both from a count of 32 leading zeros.
uint32_t RiceWidth(uint32_t average, uint32_t s) {
  const uint32_t mean = (average + (1u << s)) >> (s + 1);
  return uint32_t(32 - std::countl_zero(mean > 0 ? mean - 1 : 0));
}

// The residual of code value u, which moves the running average.
int32_t RiceResidual(uint32_t u, uint32_t& average, uint32_t s) {
  average += u - (average >> s);
  return int32_t(u >> 1) ^ -int32_t(u & 1);
}

// The code value of a code that lies within `word`, the next 32 bits, and its length; length 0 if it does not.
struct RiceCode {
  uint32_t u, length;
};
RiceCode ShortRiceCode(uint32_t word, uint32_t k) {
  const uint32_t ones = uint32_t(std::countl_one(word));
  if (ones + 1 + k > 32) return {0, 0};
  const uint32_t low = k == 0 ? 0 : (word << (ones + 1)) >> (32 - k);  // k = 0 whenever ones is 31
  return {low + (ones << k), ones + 1 + k};
}

// The aligned 4-byte word at `address`, which lies inside the reader's data, most significant byte first.
uint32_t LoadWord(const BitReader& r, uintptr_t address) {
  uint32_t word;
  std::memcpy(&word, __builtin_assume_aligned(r.start + (address - reinterpret_cast<uintptr_t>(r.start)), 4), 4);
  return __builtin_bswap32(word);
}

// Codes taken from the reader's aligned words, the current one and the next, while the next ends within the
// data; stops before a code longer than 32 bits. Gives how many it read.
uint32_t RiceSamplesFromWords(BitReader& r, int32_t* x, uint32_t count, uint32_t& average, uint32_t s) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(r.start);
  const uint32_t used = WmaDecBitPosition(r);
  const uint32_t end = used + uint32_t(r.bitsLeft);
  if (end / 8 < 8 || r.word > start + end / 8 - 8) return 0;
  const uintptr_t last = start + end / 8 - 8;  // the last word whose next one ends within the data
  uintptr_t word = r.word;
  uint32_t high = r.cache, low = LoadWord(r, word + 4);
  uint32_t offset = 32 - uint32_t(r.cacheBits);  // bits of `high` already read, 0 to 31
  uint32_t a = average;
  int32_t* out = x;
  int32_t* const outEnd = x + count;
  while (out != outEnd) {
    const uint32_t window = high << offset | low >> 1 >> (31 - offset);
    const uint32_t width = RiceWidth(a, s);
    const uint32_t ones = uint32_t(std::countl_one(window));
    if (ones + 1 + width > 32) break;
    // After the ones, the top bit is the zero that ends them, and the width's bits follow it.
    const uint32_t rest = window << ones;
    *out++ = RiceResidual((ones << width) + (rest >> (31 - width)), a, s);
    offset += ones + 1 + width;
    if (offset >= 32) {
      offset -= 32;
      high = low;
      word += 4;
      if (word > last) break;
      low = LoadWord(r, word + 4);
    }
  }
  average = a;
  BitReaderSkip(r, uint32_t(word - r.word) * 8 + offset - (32 - uint32_t(r.cacheBits)));
  return uint32_t(out - x);
}

}  // namespace

void WmaDecRiceSamples(BitReader& r, int32_t* x, uint32_t count, uint32_t& average, uint32_t s) {
  uint32_t k = 0;
  while (k < count && r.bitsLeft >= 0) {
    k += RiceSamplesFromWords(r, x + k, count - k, average, s);
    if (k < count && r.bitsLeft >= 0) x[k++] = WmaDecRiceSample(r, average, s);
  }
}

int32_t WmaDecRiceSample(BitReader& r, uint32_t& average, uint32_t averagingShift) {
  const uint32_t s = averagingShift;
  const uint32_t k = RiceWidth(average, s);
  uint32_t u = 0;
  if (r.bitsLeft >= 32) {
    // Most codes lie within the next 32 bits: they are taken from one look.
    const RiceCode code = ShortRiceCode(BitReaderPeek(r, 32), k);
    if (code.length != 0) {
      BitReaderSkip(r, code.length);
      return RiceResidual(code.u, average, s);
    }
  }
  uint32_t q = 0;
  if (r.bitsLeft >= 32) {
    const uint32_t ones = uint32_t(std::countl_one(BitReaderPeek(r, 32)));
    q = ones < 32 ? ones : 32;
    BitReaderSkip(r, ones < 32 ? ones + 1 : 32);
  } else {
    while (q < 32 && WmaDecReadBit(r)) ++q;
  }
  if (q == 32) {
    WmaDecReadBit(r);
    const uint32_t width = WmaDecReadBits(r, 5) + 1;
    q += WmaDecReadBits(r, width);
  }
  u = WmaDecReadBits(r, k) + (k < 32 ? q << k : 0);
  return RiceResidual(u, average, s);
}

}  // namespace zkaudec::wma
