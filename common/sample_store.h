// Samples go to host buffers in the processor's byte order. A buffer at an even address takes whole 16-bit
// words; any other one a byte at a time, which on processors without unaligned access is what a 2-byte copy
// costs anyway. Decoders choose once per call: `if (SampleAligned(out)) Run<true>(...); else Run<false>(...);`.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

namespace zkaudec {

inline bool SampleAligned(const uint8_t* at) { return reinterpret_cast<uintptr_t>(at) % alignof(int16_t) == 0; }

template <bool kAligned = false>
inline void StoreSample(uint8_t* at, int16_t sample) {
  if constexpr (kAligned) {
    std::memcpy(std::assume_aligned<alignof(int16_t)>(at), &sample, sizeof sample);
  } else {
    const auto bits = static_cast<uint16_t>(sample);
    constexpr bool kLittle = std::endian::native == std::endian::little;
    at[kLittle ? 0 : 1] = static_cast<uint8_t>(bits);
    at[kLittle ? 1 : 0] = static_cast<uint8_t>(bits >> 8);
  }
}

template <bool kAligned = false>
inline int16_t LoadSample(const uint8_t* at) {
  int16_t sample;
  if constexpr (kAligned) {
    std::memcpy(&sample, std::assume_aligned<alignof(int16_t)>(at), sizeof sample);
  } else {
    constexpr bool kLittle = std::endian::native == std::endian::little;
    sample = static_cast<int16_t>(at[kLittle ? 0 : 1] | at[kLittle ? 1 : 0] << 8);
  }
  return sample;
}

// The one way samples go into a host's buffer: `frames` frames of `channels` samples, interleaved, at any address.
// `sampleAt(frame, channel)` gives each sample as a 16-bit value (the decoder saturates or scales there); the
// address is tested once, so that the loop stores whole words where it may, and one and two channels have loops of
// their own.
template <bool kAligned, uint32_t kChannels, class SampleAt>
inline void StoreFrames(uint8_t* out, uint32_t frames, uint32_t channels, SampleAt& sampleAt) {
  const uint32_t count = kChannels != 0 ? kChannels : channels;
  for (uint32_t frame = 0; frame < frames; ++frame)
    for (uint32_t channel = 0; channel < count; ++channel, out += sizeof(int16_t))
      StoreSample<kAligned>(out, sampleAt(frame, channel));
}

template <class SampleAt>
inline void StoreInterleaved(uint8_t* out, uint32_t frames, uint32_t channels, SampleAt&& sampleAt) {
  auto store = [&]<bool kAligned>() {
    if (channels == 1) return StoreFrames<kAligned, 1>(out, frames, channels, sampleAt);
    if (channels == 2) return StoreFrames<kAligned, 2>(out, frames, channels, sampleAt);
    StoreFrames<kAligned, 0>(out, frames, channels, sampleAt);
  };
  if (SampleAligned(out))
    store.template operator()<true>();
  else
    store.template operator()<false>();
}

// Two-channel frames from `frameAt(frame)`, which gives a frame's two samples at once (a std::array<int16_t, 2>):
// for decoders whose channels share work, such as undoing mid-side coding, done once a frame.
template <class FrameAt>
inline void StoreStereo(uint8_t* out, uint32_t frames, FrameAt&& frameAt) {
  auto store = [&]<bool kAligned>() {
    for (uint32_t frame = 0; frame < frames; ++frame, out += 2 * sizeof(int16_t)) {
      const std::array<int16_t, 2> pair = frameAt(frame);
      StoreSample<kAligned>(out, pair[0]);
      StoreSample<kAligned>(out + sizeof(int16_t), pair[1]);
    }
  };
  if (SampleAligned(out))
    store.template operator()<true>();
  else
    store.template operator()<false>();
}

// Two channels held as blocks of 16-bit samples, interleaved into `frames` frames at any address. Where the
// buffer and both blocks lie on word boundaries of a little-endian processor, two frames are built from one word
// of each block and stored as two words; elsewhere sample by sample.
inline void StorePair(uint8_t* out, uint32_t frames, const int16_t* left, const int16_t* right) {
  const auto onWord = [](const void* at) { return reinterpret_cast<uintptr_t>(at) % alignof(uint32_t) == 0; };
  if (std::endian::native == std::endian::little && onWord(out) && onWord(left) && onWord(right)) {
    constexpr uint32_t kHigh = 0xFFFF0000u;
    for (const int16_t* const end = left + (frames & ~1u); left != end; left += 2, right += 2, out += 8) {
      uint32_t l, r;
      std::memcpy(&l, std::assume_aligned<alignof(uint32_t)>(left), sizeof l);
      std::memcpy(&r, std::assume_aligned<alignof(uint32_t)>(right), sizeof r);
      const uint32_t words[2] = {(l & ~kHigh) | r << 16, l >> 16 | (r & kHigh)};
      std::memcpy(std::assume_aligned<alignof(uint32_t)>(out), words, sizeof words);
    }
    frames &= 1u;
  }
  StoreInterleaved(out, frames, 2, [&](uint32_t j, uint32_t c) { return c == 0 ? left[j] : right[j]; });
}

// A little-endian 16-bit value from a block.
inline int16_t ReadLe16(const uint8_t* at) { return static_cast<int16_t>(at[0] | at[1] << 8); }

}  // namespace zkaudec
