// Short codes packed most significant bit first, as G.726 and SWF ADPCM pack theirs. Inline and byte-wise, so that
// a code costs a few instructions; it never touches a byte outside the data.
#pragma once

#include <cstdint>

namespace zkaudec {

class MsbCodeReader {
 public:
  MsbCodeReader(const uint8_t* data, uint32_t size) : next_(data), end_(data + size) {}

  uint64_t BitsLeft() const { return 8 * static_cast<uint64_t>(end_ - next_) + pendingBits_; }

  // The next `bits` bits (1 to 16), first bit most significant. The caller makes sure that BitsLeft() covers them.
  uint32_t Read(int bits) {
    if (pendingBits_ < bits) {
      Refill();
      if (bits > 8 && pendingBits_ < bits) Refill();
    }
    pendingBits_ -= bits;
    return (pending_ >> pendingBits_) & ((1u << bits) - 1);
  }

 private:
  void Refill() {
    pending_ = pending_ << 8 | *next_++;
    pendingBits_ += 8;
  }

  const uint8_t* next_;
  const uint8_t* end_;
  uint32_t pending_ = 0;  // the lowest pendingBits_ bits are unread
  int pendingBits_ = 0;
};

}  // namespace zkaudec
