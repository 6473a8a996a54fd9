// Most significant bit first, for the frames and packets that the tests write.
#pragma once

#include <cstdint>
#include <vector>

namespace zkaudec::wma::test {

struct Code {
  uint32_t length, bits;
};

struct BitWriter {
  std::vector<uint8_t> bytes;
  uint32_t bits = 0;
  void Put(uint32_t value, uint32_t n) {
    for (uint32_t k = n; k-- > 0;) {
      if (bits % 8 == 0) bytes.push_back(0);
      bytes.back() |= uint8_t((k < 32 ? (value >> k) & 1 : 0) << (7 - bits % 8));
      ++bits;
    }
  }
  void Put(Code c) { Put(c.bits, c.length); }
  void Append(const BitWriter& w, uint32_t from, uint32_t n) {
    for (uint32_t i = from; i < from + n; ++i) Put((w.bytes[i / 8] >> (7 - i % 8)) & 1, 1);
  }
  void Align() {
    while (bits % 8) Put(0, 1);
  }
};

}  // namespace zkaudec::wma::test
