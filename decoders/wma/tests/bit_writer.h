// Most significant bit first, for hand-built WMA frames and packets.
#pragma once

#include <cstdint>
#include <vector>

namespace zkaudec::wma {

struct BitWriter {
  std::vector<uint8_t> bytes;
  uint32_t bits = 0;
  void Put(uint32_t value, uint32_t n) {
    for (uint32_t k = n; k-- > 0;) {
      if (bits % 8 == 0) bytes.push_back(0);
      bytes.back() |= uint8_t(((value >> k) & 1) << (7 - bits % 8));
      ++bits;
    }
  }
};

}  // namespace zkaudec::wma
