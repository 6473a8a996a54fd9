// Builds bit streams most significant bit first, for hand-made frames in the tests.
#pragma once

#include <cstdint>
#include <vector>

namespace zkaudec::lossless::testing {

class BitWriter {
 public:
  BitWriter& Put(uint64_t value, uint32_t bits) {
    // Bits of value above the given count are dropped, and a count of 0 writes nothing.
    for (uint32_t i = bits; i-- > 0;) PutBit((value >> i) & 1);
    return *this;
  }
  // Keeps the low two's complement bits: -5 in 4 bits becomes 1011.
  BitWriter& PutSigned(int64_t value, uint32_t bits) { return Put(static_cast<uint64_t>(value), bits); }
  BitWriter& Align() {
    while (bits_ % 8 != 0) PutBit(0);
    return *this;
  }
  uint32_t Bits() const { return bits_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  void PutBit(uint64_t bit) {
    // A fresh zero byte lets the OR below set bits; with bits_ at 3, a 1 lands as 0x10.
    if (bits_ % 8 == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<uint8_t>(bit << (7 - bits_ % 8));
    ++bits_;
  }
  std::vector<uint8_t> bytes_;
  uint32_t bits_ = 0;
};

}  // namespace zkaudec::lossless::testing
