// One decoder instance in a test, driven through the public operations: a call, a packet until it is used up,
// and the drain. The test opens it (with the library's tables or with a synthetic set) into `handle` and `open`.
// `Pcm` is a vector of bytes or of samples.
#pragma once

#include "decoders/wma/state.h"
#include "decoders/wma/wma.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zkaudec::wma::test {

template <class Pcm>
struct DecoderHarness {
  void* handle = nullptr;
  Result open = E_FAIL;

  DecoderHarness() = default;
  DecoderHarness(const DecoderHarness&) = delete;
  DecoderHarness& operator=(const DecoderHarness&) = delete;
  ~DecoderHarness() {
    if (handle != nullptr) kWmaDecOps.close(handle);
  }
  WmaDecState& state() { return *static_cast<WmaDecState*>(handle); }

  struct Call {
    Result result;
    uint32_t used, written, flags;
  };
  Call Decode(const uint8_t* in, uint32_t size, Pcm* pcm) {
    constexpr uint32_t kSampleBytes = sizeof(typename Pcm::value_type);
    Pcm out(8 * 4096 * 2 / kSampleBytes);
    Call c = {0, 0, 0, 0};
    static const uint8_t empty = 0;
    c.result = kWmaDecOps.decode(handle, nullptr, in != nullptr ? in : &empty, size, &c.used,
                                 reinterpret_cast<uint8_t*>(out.data()), uint32_t(out.size() * kSampleBytes),
                                 &c.written, 0, &c.flags);
    if (pcm != nullptr) pcm->insert(pcm->end(), out.begin(), out.begin() + c.written / kSampleBytes);
    return c;
  }
  // Passes one packet until it is used up; counts the frames dropped as corrupt.
  int Packet(const uint8_t* in, uint32_t size, Pcm* pcm) {
    int lost = 0;
    for (int calls = 0; calls < 64; ++calls) {
      const Call c = Decode(in, size, pcm);
      EXPECT_EQ(c.result, S_OK);
      lost += (c.flags & CodecFlagConcealed) != 0;
      if (c.used == size || c.result != S_OK) break;
    }
    return lost;
  }
  int Packet(const std::vector<uint8_t>& packet, Pcm* pcm) {
    return Packet(packet.data(), uint32_t(packet.size()), pcm);
  }
  // Calls until the decoder asks for input; each must succeed, and without a flag unless the stream was damaged.
  void Drain(Pcm* pcm, bool damaged = false) {
    for (int calls = 0; calls < 64; ++calls) {
      const Call c = Decode(nullptr, 0, pcm);
      if (c.result == CodecErrNeedInput) return;
      ASSERT_EQ(c.result, S_OK);
      if (!damaged) {
        ASSERT_EQ(c.flags, 0u);
      }
    }
    ADD_FAILURE() << "the drain did not end";
  }
};

}  // namespace zkaudec::wma::test
