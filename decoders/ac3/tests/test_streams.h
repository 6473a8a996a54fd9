// Streams of tests/data/ac3 and a decoder driven through its operations, for the AC-3 tests.
#pragma once

#include "decoders/ac3/ac3.h"

#include <zkaudec/ac3.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zkaudec::ac3::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes LoadStream(const std::string& name) {
  std::ifstream file(std::string(ZKAUDEC_TEST_DATA) + "/ac3/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline Ac3DecConfig Config(uint32_t mode, uint32_t dualMono = 0, uint32_t eac3 = 0, uint32_t twoChannel = 0) {
  return Ac3DecConfig{sizeof(Ac3DecConfig), {0, 0, 0, 0}, mode, dualMono, eac3, twoChannel};
}

// One open decoder; Close on destruction.
class Decoder {
 public:
  explicit Decoder(const Ac3DecConfig& config) {
    const CodecOpenDefaults defaults = {{32, 256, 0, 0, 1, 0, 0, 0}};
    EXPECT_EQ(kAc3DecOps.open(&handle_, &defaults, &config, nullptr, 0), 0);
  }
  ~Decoder() { kAc3DecOps.close(handle_); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  void* handle() const { return handle_; }

  struct Call {
    Result result;
    uint32_t used, written, flags;
    std::vector<int16_t> pcm;
  };
  // The output starts `skew` bytes into its buffer.
  Call Decode(const uint8_t* data, uint32_t size, uint32_t outputSize = 36864, uint32_t skew = 0) {
    Call call{};
    std::vector<uint8_t> out(skew + outputSize);
    call.result = kAc3DecOps.decode(handle_, nullptr, data, size, &call.used, out.data() + skew, outputSize,
                                    &call.written, 0, &call.flags);
    call.pcm.resize(call.written / 2);
    if (call.written != 0) std::memcpy(call.pcm.data(), out.data() + skew, call.written);
    return call;
  }
  Call Decode(const Bytes& data, uint32_t offset = 0) {
    return Decode(data.data() + offset, uint32_t(data.size() - offset));
  }

  // Decodes the whole stream; every call must succeed.
  std::vector<int16_t> DecodeAll(const Bytes& data) {
    std::vector<int16_t> pcm;
    for (uint32_t offset = 0; offset < data.size();) {
      Call call = Decode(data, offset);
      EXPECT_EQ(call.result, 0) << "at byte " << offset;
      if (call.result != 0 || call.used == 0) break;
      pcm.insert(pcm.end(), call.pcm.begin(), call.pcm.end());
      offset += call.used;
    }
    return pcm;
  }

 private:
  void* handle_ = nullptr;
};

// CRC-16 of x^16 + x^15 + x^2 + 1 over bytes, most significant bit first.
inline uint16_t Crc(const uint8_t* bytes, size_t count) {
  uint32_t crc = 0;
  for (size_t i = 0; i < count; ++i) {
    crc ^= uint32_t(bytes[i]) << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1;
  }
  return uint16_t(crc);
}

// Fills the bytes from `from` to the frame's last word with ones and rewrites the frame's closing CRC word, so
// that the frame passes its CRC checks but its audio blocks cannot be decoded. `crcStart` is where the CRC that
// the last word closes begins.
inline void SpoilFrameEnd(uint8_t* frame, size_t bytes, size_t from, size_t crcStart) {
  for (size_t i = from; i < bytes - 2; ++i) frame[i] = 0xFF;
  const uint16_t crc = Crc(frame + crcStart, bytes - 2 - crcStart);
  frame[bytes - 2] = uint8_t(crc >> 8);
  frame[bytes - 1] = uint8_t(crc);
}

// Rewrites crc1 (bytes 2 and 3) so that the frame's first CRC part, words 1 to `first` - 1, checks again. The CRC
// of that part is linear in the crc1 word, so the word is found from the CRCs of the sixteen unit words.
inline void FixCrc1(uint8_t* frame, size_t first) {
  auto partCrc = [&](uint16_t word) {
    frame[2] = uint8_t(word >> 8);
    frame[3] = uint8_t(word);
    return Crc(frame + 2, 2 * (first - 1));
  };
  const uint16_t base = partCrc(0);
  uint16_t basis[16];
  for (int bit = 0; bit < 16; ++bit) basis[bit] = uint16_t(partCrc(uint16_t(1u << bit)) ^ base);
  for (uint32_t word = 0; word < 0x10000; ++word) {
    uint16_t sum = 0;
    for (int bit = 0; bit < 16; ++bit) {
      if (word >> bit & 1) sum = uint16_t(sum ^ basis[bit]);
    }
    if (sum == base) {
      partCrc(uint16_t(word));
      return;
    }
  }
}

}  // namespace zkaudec::ac3::testing
