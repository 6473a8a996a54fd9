// Bits written most significant first, for hand-built stream fragments.
#pragma once

#include <cstdint>
#include <vector>

namespace zkaudec::ac3::testing {

class BitWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (count_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() = uint8_t(bytes_.back() | (((value >> i) & 1) << (7 - count_ % 8)));
      ++count_;
    }
  }
  // The bits so far, padded with zero bytes so that trailing reads stay inside the data.
  std::vector<uint8_t> Bytes(int padding = 8) const {
    std::vector<uint8_t> out = bytes_;
    out.resize(out.size() + padding);
    return out;
  }

 private:
  std::vector<uint8_t> bytes_;
  int count_ = 0;
};

}  // namespace zkaudec::ac3::testing
