// The sign-sign adaptive filters of the 9 Lossless engine: 16-bit streams take two samples a pass, others one.
// Orders are multiples of 8. An output enters the rings just before the window, its update value at the update
// speed; those of the entries n / 16 and n / 8 places back lose two bits and one bit.
#include "common/basic_op.h"
#include "decoders/wma/lossless.h"

#include "decoders/wma/lossless_arithmetic.h"
#include "platform/sign_lms.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::wma {
namespace {

// The update value of sample y's entry.
int32_t UpdateFor(int32_t y, int32_t speed) { return y > 0 ? speed : y < 0 ? -speed : 0; }

// A ring of order n moves up when an entry is due at `position` 0, so that the window stays contiguous: the newest
// entries go to the upper half.
template <class Entry>
[[gnu::always_inline]] inline void MoveUpIfAtBottom(Entry* ring, uint32_t n, uint32_t position) {
  if (position == 0) std::memmove(ring + n, ring, n * sizeof *ring);
}

// 24-bit streams: one sample, its prediction over the window while every coefficient moves by `direction` (the
// residual's sign) times its update value; the prediction uses the coefficients from before the move.
int32_t WideSample(WmaDecLms& filter, int32_t x, int32_t speed) {
  const uint32_t n = filter.order, at = filter.position;
  int32_t* history = filter.history.wide;
  int16_t* update = filter.update;
  int32_t* coefficient = filter.coefficient;
  const int32_t direction = WmaDecSign(x);
  uint32_t sum = (1u << filter.shift) / 2;
  for (uint32_t k = 0; k < n; k += 8) {
#pragma GCC unroll 8
    for (uint32_t m = k; m < k + 8; ++m) {
      const int32_t c = int16_t(coefficient[m]);
      sum += uint32_t(c) * uint32_t(history[at + m]);
      coefficient[m] = c + direction * update[at + m];
    }
  }
  const int32_t y = WrapAdd(x, int32_t(sum) >> filter.shift);
  MoveUpIfAtBottom(history, n, at);
  MoveUpIfAtBottom(update, n, at);
  const uint32_t p = filter.position = (at == 0 ? n : at) - 1;
  update[p] = int16_t(UpdateFor(y, speed));
  update[p + n / 16] = int16_t(update[p + n / 16] >> 2);
  update[p + n / 8] = int16_t(update[p + n / 8] >> 1);
  history[p] = std::clamp(y, -8388608, 8388607);
  return y;
}

// Entries of a 16-bit ring: the update value in the low half, the history in the high half.
int32_t UpdateOf(int32_t entry) { return int16_t(entry); }
int32_t HistoryOf(int32_t entry) { return entry >> 16; }
int32_t MakeEntry(int32_t history, int32_t update) { return int32_t(uint32_t(history) << 16 | uint16_t(update)); }

// The entry with its update value shifted down by `bits`. The low half is taken out and put back shifted; as the
// two have one sign, the high half sees the same borrow from either.
int32_t ShiftUpdate(int32_t entry, int bits) {
  const int32_t update = UpdateOf(entry);
  return int32_t(uint32_t(entry) - uint32_t(update) + uint32_t(update >> bits));
}

// The entry of output y at update speed kSpeed; for order 8 (kOrderEight) the entry a sixteenth back is the new one.
template <bool kOrderEight, int32_t kSpeed>
int32_t NewEntry(int32_t y) {
  const int32_t entry = MakeEntry(Saturate16(y), UpdateFor(y, kSpeed));
  return kOrderEight ? ShiftUpdate(entry, 2) : entry;
}

// Output y entered at `at`, the place before the window of a ring of order n.
template <bool kOrderEight, int32_t kSpeed>
[[gnu::always_inline]] inline void EnterNarrow(int32_t* at, uint32_t n, int32_t y) {
  at[0] = NewEntry<kOrderEight, kSpeed>(y);
  if (!kOrderEight) at[n / 16] = ShiftUpdate(at[n / 16], 2);
  at[n / 8] = ShiftUpdate(at[n / 8], 1);
}

// A 16-bit ring of order n, its coefficients and the start of its window.
struct NarrowRing {
  int32_t* entry;
  int32_t* coefficient;
  uint32_t n, shift;
  int32_t* window;

  void MoveUpAtBottom() {
    MoveUpIfAtBottom(entry, n, uint32_t(window - entry));
    if (window == entry) window = entry + n;
  }
};

// Samples x[0] and, where `pair`, x[1] through a 16-bit filter in one pass. The first sample's window starts one
// entry after the second's; the second predicts with the coefficients as the first moved them, and moves them
// again. The pass reads the second's newest entry, and the update values that the first's output changes, as they
// stood before it: their terms are mended after it. What the pass leaves alone is read after it, so that little
// lives across it. kMoves: the ring may reach its bottom.
template <bool kOrderEight, int32_t kSpeed, bool kMoves>
[[gnu::always_inline]] inline void NarrowPair(NarrowRing& r, int32_t* x, bool pair) {
  const uint32_t n = r.n;
  // The first output's move is made before the pass, so that the entry before the window is there to be read.
  if (kMoves) r.MoveUpAtBottom();
  int32_t* const window = --r.window;  // the second sample's window; the first output enters at its start
  const int32_t second = pair ? WmaDecSign(x[1]) : 0;  // a last sample alone: its partner moves nothing
  const int32_t directions = int32_t(uint32_t(WmaDecSign(x[0])) & 0xFFFF) | int32_t(uint32_t(second) << 16);
  const uint64_t sums = dsp::SignLmsPair(r.coefficient, window, n, directions, (1u << r.shift) / 2);
  const int32_t first = WrapAdd(x[0], int32_t(sums) >> r.shift);
  x[0] = first;
  const int32_t before = window[0];
  const int32_t entry = NewEntry<kOrderEight, kSpeed>(first);
  window[0] = entry;
  int32_t changeQuarter = 0;
  if (!kOrderEight) {
    const int32_t old = window[n / 16];
    window[n / 16] = ShiftUpdate(old, 2);
    changeQuarter = (UpdateOf(old) >> 2) - UpdateOf(old);
  }
  const int32_t oldEighth = window[n / 8];
  window[n / 8] = ShiftUpdate(oldEighth, 1);
  if (!pair) return;
  // The second sample's newest entry is the first's output; the coefficient that meets it had moved once.
  int32_t* const coefficient = r.coefficient;
  const int32_t c = coefficient[0];
  const int32_t movedOnce = int16_t(int16_t(c) - second * UpdateOf(before));
  const uint32_t secondSum =
      uint32_t(sums >> 32) + uint32_t(movedOnce) * uint32_t(HistoryOf(entry) - HistoryOf(before));
  // Its update values there changed after the pass had moved the coefficients by them (for order 8 the first two
  // places are one).
  coefficient[0] = WrapAdd(c, second * (UpdateOf(entry) - UpdateOf(before)));
  if (!kOrderEight) coefficient[n / 16] = WrapAdd(coefficient[n / 16], second * changeQuarter);
  coefficient[n / 8] = WrapAdd(coefficient[n / 8], second * ((UpdateOf(oldEighth) >> 1) - UpdateOf(oldEighth)));
  const int32_t next = WrapAdd(x[1], int32_t(secondSum) >> r.shift);
  x[1] = next;
  if (kMoves) r.MoveUpAtBottom();
  EnterNarrow<kOrderEight, kSpeed>(--r.window, n, next);
}

// A 16-bit filter over the samples from x to `end`, two a pass; pairs that keep above the ring's bottom run
// without its checks.
template <bool kOrderEight, int32_t kSpeed>
void NarrowRun(WmaDecLms& filter, int32_t* x, int32_t* end) {
  NarrowRing r{filter.history.narrow, filter.coefficient, filter.order, filter.shift,
               filter.history.narrow + filter.position};
  while (x < end) {
    const size_t free = std::min<size_t>(size_t(end - x) / 2, size_t(r.window - r.entry) / 2);
    for (int32_t* const stop = x + 2 * free; x < stop; x += 2) NarrowPair<kOrderEight, kSpeed, false>(r, x, true);
    if (x == end) break;
    NarrowPair<kOrderEight, kSpeed, true>(r, x, x + 1 < end);
    x += 2;
  }
  filter.position = uint32_t(r.window - r.entry);
}

template <int32_t kSpeed>
void NarrowRunAt(WmaDecLms& filter, int32_t* samples, uint32_t count) {
  if (filter.order == 8) return NarrowRun<true, kSpeed>(filter, samples, samples + count);
  NarrowRun<false, kSpeed>(filter, samples, samples + count);
}

}  // namespace

void WmaDecLmsFilter(WmaDecLms& filter, int32_t* samples, uint32_t count, int32_t speed, bool wide) {
  if (!wide) return speed == 16 ? NarrowRunAt<16>(filter, samples, count) : NarrowRunAt<8>(filter, samples, count);
  for (uint32_t j = 0; j < count; ++j) samples[j] = WideSample(filter, samples[j], speed);
}

void WmaDecLmsScaleUpdates(WmaDecLms& filter, uint32_t first, bool wide, bool doubled) {
  for (uint32_t k = first; k < first + filter.order; ++k) {
    if (wide) {
      filter.update[k] = int16_t(doubled ? filter.update[k] * 2 : filter.update[k] / 2);
    } else {
      const int32_t update = UpdateOf(filter.history.narrow[k]);
      const int32_t scaled = doubled ? update * 2 : update / 2;
      filter.history.narrow[k] = MakeEntry(HistoryOf(filter.history.narrow[k]), scaled);
    }
  }
}

}  // namespace zkaudec::wma
