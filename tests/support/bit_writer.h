// Bits written most significant first, for the streams that the tests build by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zkaudec::testing {

struct BitWriter {
  std::vector<uint8_t> bytes;
  uint32_t used = 0;  // bits written so far

  // The low `n` bits of `value`, the highest first.
  BitWriter& Put(uint64_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() = uint8_t(bytes.back() | 0x80 >> (used % 8));
      ++used;
    }
    return *this;
  }
  // Zero bits up to the next whole byte.
  BitWriter& Align() {
    while (used % 8 != 0) Put(0, 1);
    return *this;
  }
  // The bytes so far and `zeros` zero bytes after them, so that a reader's look-ahead stays inside the data.
  std::vector<uint8_t> Padded(std::size_t zeros = 8) const {
    std::vector<uint8_t> out = bytes;
    out.resize(out.size() + zeros);
    return out;
  }
  // Whole bytes, from the next byte boundary.
  BitWriter& Append(const std::vector<uint8_t>& more) {
    Align();
    for (uint8_t byte : more) Put(byte, 8);
    return *this;
  }
};

}  // namespace zkaudec::testing
