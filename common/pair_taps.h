// Sign-adapted filters over 16-bit coefficients and windows, two taps to a 32-bit word.
//
// One pass gives the dot product of the coefficients, as they were, with a window of the history, and moves
// each coefficient by its step value in the direction of `Direction` (each 16-bit coefficient wrapping on its
// own). Coefficients start at a 4-byte boundary; the window and its steps share an alignment, and a window
// that starts between two words is read from the word before it, each of its pairs straddling two words.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/dsp.h"

namespace zkaudec {

// Two neighbouring entries as one word, the first in its low half.
static_assert(std::endian::native == std::endian::little);
inline int32_t LoadPair(const int16_t* p) {
  int32_t word;
  std::memcpy(&word, __builtin_assume_aligned(p, 4), sizeof word);
  return word;
}
inline void StorePair(int16_t* p, int32_t word) { std::memcpy(__builtin_assume_aligned(p, 4), &word, sizeof word); }

template <int Direction, bool kStraddling>
[[gnu::always_inline]] inline uint32_t PairTapsAligned(int16_t* coefs, const int16_t* window, const int16_t* steps,
                                                       uint32_t n, uint32_t sum) {
  if constexpr (kStraddling) {
    --window;
    --steps;
  }
  int32_t h = LoadPair(window), u = LoadPair(steps);
  for (uint32_t k = 0; k < n; k += 8) {
#pragma GCC unroll 4
    for (uint32_t m = 0; m < 8; m += 2) {
      const uint32_t i = k + m;
      const int32_t c = LoadPair(coefs + i);
      int32_t pair = u;
      if constexpr (kStraddling) {
        const int32_t nextH = LoadPair(window + i + 2);
        sum = uint32_t(dsp::SmlaTB(dsp::SmlaBT(int32_t(sum), c, h), c, nextH));
        h = nextH;
        if constexpr (Direction != 0) {
          const int32_t nextU = LoadPair(steps + i + 2);
          pair = int32_t(uint32_t(u) >> 16 | uint32_t(nextU) << 16);
          u = nextU;
        }
      } else {
        h = LoadPair(window + i);
        sum = uint32_t(dsp::SmlaTT(dsp::SmlaBB(int32_t(sum), c, h), c, h));
        if constexpr (Direction != 0) pair = LoadPair(steps + i);
      }
      if constexpr (Direction > 0) StorePair(coefs + i, dsp::AddHalves(c, pair));
      if constexpr (Direction < 0) StorePair(coefs + i, dsp::SubHalves(c, pair));
    }
  }
  return sum;
}

// sum plus the dot product of `n` taps (a multiple of 8), wrapping at 32 bits; the coefficients move by +1, -1
// or 0 times their steps.
template <int Direction>
[[gnu::always_inline]] inline uint32_t PairTaps(int16_t* coefs, const int16_t* window, const int16_t* steps, uint32_t n,
                                                uint32_t sum) {
  if (reinterpret_cast<uintptr_t>(window) % 4 != 0)
    return PairTapsAligned<Direction, true>(coefs, window, steps, n, sum);
  return PairTapsAligned<Direction, false>(coefs, window, steps, n, sum);
}

}  // namespace zkaudec
