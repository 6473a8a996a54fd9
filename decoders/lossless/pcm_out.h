// Writing 16-bit samples into a host's buffer, which need not be aligned, in the processor's byte order.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace zkaudec::lossless {

/// Stores the low 16 bits of `value` and advances `out`.
inline void PutSample16(uint8_t*& out, uint32_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
  } else {
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
  }
  out += 2;
}

/// Interleaves `count` frames of two channels, the samples that `frame(i)` gives as a pair for frame i, storing
/// the low 16 bits of each.
template <typename Frame>
inline void PutStereo16Of(uint8_t* out, uint32_t count, Frame frame) {
  if (reinterpret_cast<uintptr_t>(out) % alignof(int16_t) == 0) {
    // Whole halfwords where the host's buffer allows them.
    auto* pcm = std::assume_aligned<alignof(int16_t)>(out);
    for (uint32_t i = 0; i < count; ++i) {
      const auto [left, right] = frame(i);
      const int16_t pair[2] = {static_cast<int16_t>(left), static_cast<int16_t>(right)};
      std::memcpy(pcm + 4 * i, pair, sizeof pair);
    }
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const auto [left, right] = frame(i);
    PutSample16(out, static_cast<uint32_t>(left));
    PutSample16(out, static_cast<uint32_t>(right));
  }
}

/// Interleaves `count` frames of two channels, storing the low 16 bits of each sample.
inline void PutStereo16(uint8_t* out, const int32_t* left, const int32_t* right, uint32_t count) {
  PutStereo16Of(out, count, [&](uint32_t i) { return std::pair{left[i], right[i]}; });
}

}  // namespace zkaudec::lossless
