// A most-significant-bit-first reader over one caller's buffer, for the lossless decoders' hot loops.
//
// It keeps up to 64 unread bits left-aligned in a cache and refills it a word at a time where four bytes remain,
// a byte at a time near the end, so no byte outside the buffer is ever touched. A read that asks for more bits
// than remain gives 0, leaves the position where it was and marks the reader as overrun; every later read then
// gives 0 too, as a field read past the end of a frame must never turn into a valid one.
#pragma once

#include <bit>
#include <cstdint>

namespace zkaudec::lossless {

/// Four bytes as a big-endian word.
inline uint32_t LoadBigEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

class BitStream {
 public:
  BitStream(const uint8_t* data, uint32_t size) : data_(data), size_(size) {}

  /// Bits consumed from the start of the buffer; the whole buffer once the reader has run past its end.
  uint32_t BitsUsed() const { return overrun_ ? size_ * 8 : next_ * 8 - cacheBits_; }
  uint32_t BitsLeft() const { return overrun_ ? 0 : (size_ - next_) * 8 + cacheBits_; }
  bool Overrun() const { return overrun_; }
  const uint8_t* Data() const { return data_; }
  uint32_t Size() const { return size_; }

  /// The next `n` bits (0..32), most significant first, as an unsigned value.
  uint32_t Read(uint32_t n) {
    if (cacheBits_ < n) {
      Refill();
      if (cacheBits_ < n) return Fail();
    }
    if (n == 0) return 0;
    const uint32_t value = static_cast<uint32_t>(cache_ >> (64 - n));
    cache_ <<= n;
    cacheBits_ -= n;
    return value;
  }

  uint32_t ReadBit() { return Read(1); }

  /// The next `n` bits (1..32) without consuming them, or 0 when fewer remain.
  uint32_t Peek(uint32_t n) {
    if (cacheBits_ < n) Refill();
    if (cacheBits_ < n) return 0;
    return static_cast<uint32_t>(cache_ >> (64 - n));
  }

  /// The next `n` bits (1..32) without consuming them; bits past the end of the buffer read as 0, so that a code
  /// shorter than a look-up's width can still be found at the very end.
  uint32_t PeekPadded(uint32_t n) {
    if (cacheBits_ < n) Refill();
    return static_cast<uint32_t>(cache_ >> (64 - n));
  }

  /// A signed field of `n` bits (0..32), sign-extended from its top bit.
  int32_t ReadSigned(uint32_t n) {
    if (n == 0) return 0;
    const uint32_t value = Read(n);
    return static_cast<int32_t>(value << (32 - n)) >> (32 - n);
  }

  /// Counts 0 bits up to and including the next 1 bit, which is consumed; runs of any length.
  uint32_t ReadUnary() {
    uint32_t zeros = 0;
    for (;;) {
      if (cacheBits_ == 0) {
        Refill();
        if (cacheBits_ == 0) return Fail();
      }
      // A cache of 0 holds no 1 bit: all of its bits count as zeros.
      if (cache_ != 0) {
        const auto lead = static_cast<uint32_t>(std::countl_zero(cache_));
        if (lead < cacheBits_) {
          Consume(lead + 1);
          return zeros + lead;
        }
      }
      zeros += cacheBits_;
      cache_ = 0;
      cacheBits_ = 0;
    }
  }

  /// Skips `n` bits; skipping past the end moves to the end and marks the reader as overrun.
  void Skip(uint32_t n) {
    if (n <= cacheBits_) {
      Consume(n);
      return;
    }
    n -= cacheBits_;
    cache_ = 0;
    cacheBits_ = 0;
    if (n / 8 > size_ - next_) {
      Fail();
      return;
    }
    next_ += n / 8;
    Read(n % 8);
  }

  /// Drops the bits up to the next byte boundary.
  void Align() { Consume(cacheBits_ % 8); }

  /// Moves to a byte position (at most the buffer's size) and clears an overrun.
  void SeekByte(uint32_t byte) {
    next_ = byte;
    cache_ = 0;
    cacheBits_ = 0;
    overrun_ = false;
  }

  /// Moves to a bit position within the buffer, as handed back by a BitWindow.
  void SeekBit(uint32_t bit) {
    SeekByte(bit / 8);
    Read(bit % 8);
  }

  /// Gives up: the reader ran past the end elsewhere.
  void MarkOverrun() { Fail(); }

 private:
  void Consume(uint32_t n) {
    if (n == 0) return;
    cache_ = n == 64 ? 0 : cache_ << n;
    cacheBits_ -= n;
  }

  // Empties the reader for good: every later read finds nothing.
  uint32_t Fail() {
    overrun_ = true;
    cache_ = 0;
    cacheBits_ = 0;
    next_ = size_;
    return 0;
  }

  void Refill() {
    if (cacheBits_ <= 32 && size_ - next_ >= 4) {
      const uint32_t word = LoadBigEndian32(data_ + next_);
      cache_ |= static_cast<uint64_t>(word) << (32 - cacheBits_);
      cacheBits_ += 32;
      next_ += 4;
    }
    while (cacheBits_ <= 56 && next_ < size_) {
      cache_ |= static_cast<uint64_t>(data_[next_++]) << (56 - cacheBits_);
      cacheBits_ += 8;
    }
  }

  const uint8_t* data_;
  uint32_t size_;
  uint32_t next_ = 0;  // the next byte to enter the cache
  uint64_t cache_ = 0;
  uint32_t cacheBits_ = 0;
  bool overrun_ = false;
};

// A 32-bit window over the same kind of buffer for the tightest loops (Rice codes), which on a 32-bit processor
// should not pay for 64-bit shifts. After Fill it holds at least 24 unread bits while the buffer lasts. Bits after
// the counted ones are either 0 or the stream's own next bits, so a Fill may lay the same bits over them again.
class BitWindow {
 public:
  BitWindow(const uint8_t* data, uint32_t size, uint32_t bitPosition)
      : data_(data), size_(size), next_(bitPosition / 8) {
    Fill();
    Read(bitPosition % 8);
  }

  uint32_t BitsUsed() const { return next_ * 8 - bits_; }
  bool Overrun() const { return overrun_; }

  /// The unread bits, left-aligned, and how many of them count: for decoders that take a code apart at once.
  uint32_t Cache() const { return cache_; }
  uint32_t Bits() const { return bits_; }
  /// Consumes `n` (1 to 32, at most Bits()) bits.
  void Drop(uint32_t n) { Consume(n); }

  void Fill() {
    if (bits_ > 24) return;
    // At most three bytes fit (31 - bits_ bits of room), so three are read: a processor without unaligned word
    // loads then assembles fewer bytes, and none beyond the three counted lands in the window.
    if (size_ - next_ >= 3) {
      const uint32_t word = static_cast<uint32_t>(data_[next_]) << 24 | static_cast<uint32_t>(data_[next_ + 1]) << 16 |
                            static_cast<uint32_t>(data_[next_ + 2]) << 8;
      cache_ |= word >> bits_;
      next_ += (31 - bits_) >> 3;  // the whole bytes that fit
      bits_ |= 24;
      return;
    }
    while (bits_ <= 24 && next_ < size_) {
      cache_ |= static_cast<uint32_t>(data_[next_++]) << (24 - bits_);
      bits_ += 8;
    }
  }

  /// The next `n` bits, 0 to 24; call Fill first.
  uint32_t Read(uint32_t n) {
    if (n > bits_) return Fail();
    if (n == 0) return 0;
    const uint32_t value = cache_ >> (32 - n);
    cache_ <<= n;
    bits_ -= n;
    return value;
  }

  /// The next `n` bits (1 to 24) without consuming them, or 0 when fewer remain; call Fill first.
  uint32_t Peek(uint32_t n) const { return n > bits_ ? 0 : cache_ >> (32 - n); }

  /// Skips `n` bits (0 to 24); call Fill first.
  void Skip(uint32_t n) {
    if (n > bits_) {
      Fail();
    } else if (n > 0) {
      Consume(n);
    }
  }

  /// Gives up: the stream cannot be read on.
  void MarkOverrun() { Fail(); }

  /// Counts 1 bits up to the 0 that ends them, which is consumed, or up to `limit` (at most 24) ones, after which
  /// nothing more is read.
  uint32_t ReadOnes(uint32_t limit) {
    Fill();
    const uint32_t ones = static_cast<uint32_t>(std::countl_one(cache_));
    if (ones >= limit) {
      Skip(limit);
      return limit;
    }
    Skip(ones + 1);
    return ones;
  }

  /// The next `n` bits, 0 to 32.
  uint32_t ReadLong(uint32_t n) {
    if (n <= 24) return FillRead(n);
    const uint32_t high = FillRead(n - 16);
    return high << 16 | FillRead(16);
  }

  /// The next `n` bits, 0 to 24, filling first only when the window holds fewer.
  uint32_t FillRead(uint32_t n) {
    if (bits_ < n) Fill();
    return Read(n);
  }

  /// Counts 0 bits up to the next 1 bit and consumes both; fills only when the 1 is not in the window yet.
  uint32_t ReadUnary() {
    if (cache_ != 0) {
      const uint32_t lead = static_cast<uint32_t>(std::countl_zero(cache_));
      if (lead < bits_) {
        Consume(lead + 1);
        return lead;
      }
    }
    Fill();
    uint32_t zeros = 0;
    for (;;) {
      if (cache_ != 0) {
        const auto lead = static_cast<uint32_t>(std::countl_zero(cache_));
        if (lead < bits_) {
          Consume(lead + 1);
          return zeros + lead;
        }
      }
      zeros += bits_;
      cache_ = 0;
      bits_ = 0;
      Fill();
      if (bits_ == 0) return Fail();
    }
  }

 private:
  void Consume(uint32_t n) {  // 1 to 32
    cache_ = (cache_ << (n - 1)) << 1;
    bits_ -= n;
  }

  uint32_t Fail() {
    overrun_ = true;
    cache_ = 0;
    bits_ = 0;
    next_ = size_;
    return 0;
  }

  const uint8_t* data_;
  uint32_t size_;
  uint32_t next_;
  uint32_t cache_ = 0;
  uint32_t bits_ = 0;
  bool overrun_ = false;
};

}  // namespace zkaudec::lossless
