// The sign-sign adaptive filters of the 9 Lossless engine: 16-bit streams take two samples a pass, others one.
#include "decoders/wma/lossless.h"

#include "platform/dsp.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zkaudec::wma {
namespace {

int32_t Sign(int32_t v) { return (v > 0) - (v < 0); }

// Sums of products wrap at 32 bits, as the format defines them.
int32_t WrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

// Two neighbouring 16-bit entries, at a 4-byte boundary, as one word with the first in its low half.
static_assert(std::endian::native == std::endian::little);
int32_t LoadPair(const int16_t* p) {
  int32_t word;
  std::memcpy(&word, __builtin_assume_aligned(p, 4), sizeof word);
  return word;
}

// The filter's output y entered into the rings of an order-n filter at `position`: its clipped value into the
// history, its sign at `speed` into the update values, whose entries n / 16 and n / 8 places back lose two bits
// and one bit.
template <class History>
[[gnu::always_inline]] inline void Enter(History* history, int16_t* update, uint32_t n, uint32_t& position, int32_t y,
                                         int32_t speed, int32_t limit) {
  if (position == 0) {
    // The newest entries move to the upper half, so that the window stays contiguous.
    std::memmove(history + n, history, n * sizeof *history);
    std::memmove(update + n, update, n * sizeof *update);
    position = n;
  }
  const uint32_t p = --position;
  update[p] = int16_t(y > 0 ? speed : y < 0 ? -speed : 0);
  update[p + n / 16] = int16_t(update[p + n / 16] >> 2);
  update[p + n / 8] = int16_t(update[p + n / 8] >> 1);
  history[p] = History(std::clamp(y, -limit - 1, limit));
}

// One sample: the prediction over the window while every coefficient moves by `direction` (the residual's sign)
// times its update value; the prediction uses the coefficients from before the move.
template <class History>
int32_t OneSample(LmsFilter& filter, History* history, int32_t x, int32_t speed, int32_t limit) {
  const uint32_t at = filter.position;
  const int32_t direction = Sign(x);
  const History* window = history + at;
  const int16_t* update = filter.update + at;
  int32_t* coefficient = filter.coefficient;
  uint32_t sum = (1u << filter.shift) / 2;
  // Orders are multiples of 8.
  for (uint32_t k = 0; k < filter.order; k += 8) {
#pragma GCC unroll 8
    for (uint32_t m = k; m < k + 8; ++m) {
      const int32_t c = int16_t(coefficient[m]);
      sum += uint32_t(c) * uint32_t(window[m]);
      coefficient[m] = c + direction * update[m];
    }
  }
  const int32_t y = WrapAdd(x, int32_t(sum) >> filter.shift);
  Enter(history, filter.update, filter.order, filter.position, y, speed, limit);
  return y;
}

// acc plus the low half of a times one half of `word`.
template <bool kHigh>
[[gnu::always_inline]] inline int32_t MultiplyAdd(int32_t acc, int32_t a, int32_t word) {
  return kHigh ? dsp::SmlaBT(acc, a, word) : dsp::SmlaBB(acc, a, word);
}

// One tap of two consecutive samples: `h` and `u` are the words of history and update values that hold each
// sample's entries, the template arguments the halves; `directions` holds the residual signs, the first sample's
// in the low half.
template <bool kFirstHigh, bool kSecondHigh>
[[gnu::always_inline]] inline void Tap(int32_t* coefficient, int32_t directions, uint32_t& firstSum,
                                       uint32_t& secondSum, int32_t firstH, int32_t firstU, int32_t secondH,
                                       int32_t secondU) {
  int32_t c = *coefficient;
  firstSum = uint32_t(MultiplyAdd<kFirstHigh>(int32_t(firstSum), c, firstH));
  c = kFirstHigh ? dsp::SmlaBT(c, directions, firstU) : dsp::SmlaBB(c, directions, firstU);
  secondSum = uint32_t(MultiplyAdd<kSecondHigh>(int32_t(secondSum), c, secondH));
  *coefficient = kSecondHigh ? dsp::SmlaTT(c, directions, secondU) : dsp::SmlaTB(c, directions, secondU);
}

// The 16-bit taps of two samples in one pass. The first sample's window and update values start one entry after
// `base`, the second's at `base`; the second predicts with the coefficients as the first moved them, and moves
// them again. Its entry at `base`, and the update values that the first sample's output changes, are read as
// they stood before the pass: the caller mends their terms. A word holds two entries, the older in its high half.
// Gives the first sample's sum in the low word, the second's in the high word; it stands on its own, so that
// the registers that it needs are saved all at once.
template <bool kEvenBase>
[[gnu::noinline]] uint64_t TwoSampleTaps(int32_t* coefficient, const int16_t* window, const int16_t* update, uint32_t n,
                                         int32_t directions, uint32_t bias) {
  uint32_t firstSum = bias, secondSum = bias;
  if constexpr (kEvenBase) {
    // Word i holds entries base + 2i and base + 2i + 1.
    int32_t h = LoadPair(window), u = LoadPair(update);
    for (uint32_t k = 0; k < n; k += 8) {
#pragma GCC unroll 4
      for (uint32_t m = 0; m < 8; m += 2) {
        const int32_t nextH = LoadPair(window + k + m + 2), nextU = LoadPair(update + k + m + 2);
        Tap<true, false>(coefficient + k + m, directions, firstSum, secondSum, h, u, h, u);
        Tap<false, true>(coefficient + k + m + 1, directions, firstSum, secondSum, nextH, nextU, h, u);
        h = nextH;
        u = nextU;
      }
    }
  } else {
    // Word i holds entries base + 1 + 2i and base + 2 + 2i.
    int32_t h = LoadPair(window - 1), u = LoadPair(update - 1);
    for (uint32_t k = 0; k < n; k += 8) {
#pragma GCC unroll 4
      for (uint32_t m = 0; m < 8; m += 2) {
        const int32_t nextH = LoadPair(window + k + m + 1), nextU = LoadPair(update + k + m + 1);
        Tap<false, true>(coefficient + k + m, directions, firstSum, secondSum, nextH, nextU, h, u);
        Tap<true, false>(coefficient + k + m + 1, directions, firstSum, secondSum, nextH, nextU, nextH, nextU);
        h = nextH;
        u = nextU;
      }
    }
  }
  return uint64_t{secondSum} << 32 | firstSum;
}

// A 16-bit filter over `count` samples, two a pass where the window does not start at the bottom of its ring.
// Its ring position and sizes stay in locals, so that stores to coefficients and samples do not reload them.
void NarrowRun(LmsFilter& filter, int32_t* samples, uint32_t count, int32_t speed) {
  const uint32_t n = filter.order, quarter = n / 16, eighth = n / 8, shift = filter.shift;
  const uint32_t bias = (1u << shift) / 2;
  int16_t* history = filter.history.narrow;
  int16_t* update = filter.update;
  int32_t* coefficient = filter.coefficient;
  uint32_t position = filter.position;
  auto enter = [&](int32_t x, uint32_t sum) {
    const int32_t y = WrapAdd(x, int32_t(sum) >> shift);
    Enter(history, update, n, position, y, speed, 32767);
    return y;
  };
  uint32_t j = 0;
  while (j < count) {
    if (position == 0 || j + 1 == count) {
      filter.position = position;
      samples[j] = OneSample(filter, history, samples[j], speed, 32767);
      position = filter.position;
      ++j;
      continue;
    }
    const uint32_t base = position - 1;
    const int32_t first = Sign(samples[j]), second = Sign(samples[j + 1]);
    const int32_t directions = int32_t(uint32_t(first) & 0xFFFF) | int32_t(uint32_t(second) << 16);
    // What the first output changes, as the pass sees it.
    const int32_t entry = history[base];
    const int32_t before = update[base], beforeQuarter = update[base + quarter];
    const int32_t beforeEighth = update[base + eighth];
    const uint64_t sums = base % 2 == 0
                              ? TwoSampleTaps<true>(coefficient, history + base, update + base, n, directions, bias)
                              : TwoSampleTaps<false>(coefficient, history + base, update + base, n, directions, bias);
    samples[j] = enter(samples[j], uint32_t(sums));
    // The second sample's newest entry is the first's output; the coefficient that meets it had moved once.
    const int32_t movedOnce = int16_t(int16_t(coefficient[0]) - second * before);
    const uint32_t secondSum = uint32_t(sums >> 32) + uint32_t(movedOnce) * uint32_t(history[base] - entry);
    // Its update values there changed after the pass had moved the coefficients by them (for order 8 the first
    // two places are one).
    coefficient[0] = WrapAdd(coefficient[0], second * (update[base] - before));
    if (quarter != 0) {
      coefficient[quarter] = WrapAdd(coefficient[quarter], second * (update[base + quarter] - beforeQuarter));
    }
    coefficient[eighth] = WrapAdd(coefficient[eighth], second * (update[base + eighth] - beforeEighth));
    samples[j + 1] = enter(samples[j + 1], secondSum);
    j += 2;
  }
  filter.position = position;
}

}  // namespace

void LosslessStages::Lms(LmsFilter& filter, int32_t* samples, uint32_t count, int32_t speed, bool wide) {
  if (!wide) return NarrowRun(filter, samples, count, speed);
  for (uint32_t j = 0; j < count; ++j) samples[j] = OneSample(filter, filter.history.wide, samples[j], speed, 8388607);
}

}  // namespace zkaudec::wma
