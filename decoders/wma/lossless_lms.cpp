// The sign-sign adaptive filters of the 9 Lossless engine: 16-bit streams take two samples a pass, others one.
// Orders are multiples of 8. An output enters the rings just before the window, its update value at the update
// speed; those of the entries n / 16 and n / 8 places back lose two bits and one bit.
#include "decoders/wma/lossless.h"

#include "platform/sign_lms.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zkaudec::wma {
namespace {

int32_t Sign(int32_t v) { return (v > 0) - (v < 0); }

// Sums of products wrap at 32 bits, as the format defines them.
int32_t WrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

// The update value of sample y's entry.
int32_t UpdateFor(int32_t y, int32_t speed) { return y > 0 ? speed : y < 0 ? -speed : 0; }

// A ring of order n moves up when an entry is due at `position` 0, so that the window stays contiguous: the newest
// entries go to the upper half.
template <class Entry>
[[gnu::always_inline]] inline void MoveUpAtBottom(Entry* ring, uint32_t n, uint32_t position) {
  if (position == 0) std::memmove(ring + n, ring, n * sizeof *ring);
}

// 24-bit streams: one sample, its prediction over the window while every coefficient moves by `direction` (the
// residual's sign) times its update value; the prediction uses the coefficients from before the move.
int32_t WideSample(LmsFilter& filter, int32_t x, int32_t speed) {
  const uint32_t n = filter.order, at = filter.position;
  int32_t* history = filter.history.wide;
  int16_t* update = filter.update;
  int32_t* coefficient = filter.coefficient;
  const int32_t direction = Sign(x);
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
  MoveUpAtBottom(history, n, at);
  MoveUpAtBottom(update, n, at);
  const uint32_t p = filter.position = (at == 0 ? n : at) - 1;
  update[p] = int16_t(UpdateFor(y, speed));
  update[p + n / 16] = int16_t(update[p + n / 16] >> 2);
  update[p + n / 8] = int16_t(update[p + n / 8] >> 1);
  history[p] = std::clamp(y, -8388608, 8388607);
  return y;
}

// Entries of a 16-bit ring: the update value in the low half, the history in the high half.
static_assert(std::endian::native == std::endian::little);
int32_t UpdateOf(int32_t entry) { return int16_t(entry); }
int32_t HistoryOf(int32_t entry) { return entry >> 16; }
int32_t MakeEntry(int32_t history, int32_t update) { return int32_t(uint32_t(history) << 16 | uint16_t(update)); }

// The entry with its update value shifted down by `bits`. The low half is taken out and put back shifted; as the
// two have one sign, the high half sees the same borrow from either.
int32_t ShiftUpdate(int32_t entry, int bits) {
  const int32_t update = UpdateOf(entry);
  return int32_t(uint32_t(entry) - uint32_t(update) + uint32_t(update >> bits));
}

// Output y entered at `at`, the place before the window of a ring with the given sixteenth and eighth of its order.
[[gnu::always_inline]] inline void EnterNarrow(int32_t* at, uint32_t quarter, uint32_t eighth, int32_t y,
                                               int32_t speed) {
  int32_t entry = MakeEntry(std::clamp(y, -32768, 32767), UpdateFor(y, speed));
  if (quarter == 0) {
    entry = ShiftUpdate(entry, 2);  // order 8: the entry a sixteenth back is the new one
  } else {
    at[quarter] = ShiftUpdate(at[quarter], 2);
  }
  at[0] = entry;
  at[eighth] = ShiftUpdate(at[eighth], 1);
}

// A 16-bit filter over `count` samples, two a pass. The first sample's window starts one entry after the second's;
// the second predicts with the coefficients as the first moved them, and moves them again. The pass reads the
// second's newest entry, and the update values that the first's output changes, as they stood before it: their
// terms are mended after it.
void NarrowRun(LmsFilter& filter, int32_t* samples, uint32_t count, int32_t speed) {
  const uint32_t n = filter.order, quarter = n / 16, eighth = n / 8, shift = filter.shift;
  const uint32_t bias = (1u << shift) / 2;
  int32_t* const ring = filter.history.narrow;
  int32_t* const coefficient = filter.coefficient;
  uint32_t position = filter.position;
  for (uint32_t j = 0; j < count; j += 2) {
    // The move that the first entry would make is made before the pass, so that the entry before the window is
    // there to be read.
    if (position == 0) {
      MoveUpAtBottom(ring, n, position);
      position = n;
    }
    int32_t* const window = ring + --position;  // the second sample's; the first sample's output enters here
    const bool pair = j + 1 < count;
    const int32_t second = pair ? Sign(samples[j + 1]) : 0;  // a last sample alone: its partner moves nothing
    const int32_t directions = int32_t(uint32_t(Sign(samples[j])) & 0xFFFF) | int32_t(uint32_t(second) << 16);
    const int32_t before = window[0], beforeQuarter = window[quarter], beforeEighth = window[eighth];
    const uint64_t sums = dsp::SignLmsPair(coefficient, window, n, directions, bias);
    const int32_t first = WrapAdd(samples[j], int32_t(sums) >> shift);
    samples[j] = first;
    EnterNarrow(window, quarter, eighth, first, speed);
    if (!pair) break;
    // The second sample's newest entry is the first's output; the coefficient that meets it had moved once.
    const int32_t entered = window[0];
    const int32_t movedOnce = int16_t(int16_t(coefficient[0]) - second * UpdateOf(before));
    const uint32_t secondSum =
        uint32_t(sums >> 32) + uint32_t(movedOnce) * uint32_t(HistoryOf(entered) - HistoryOf(before));
    // Its update values there changed after the pass had moved the coefficients by them (for order 8 the first
    // two places are one).
    const int32_t changeQuarter = UpdateOf(window[quarter]) - UpdateOf(beforeQuarter);
    const int32_t changeEighth = UpdateOf(window[eighth]) - UpdateOf(beforeEighth);
    coefficient[0] = WrapAdd(coefficient[0], second * (UpdateOf(entered) - UpdateOf(before)));
    if (quarter != 0) coefficient[quarter] = WrapAdd(coefficient[quarter], second * changeQuarter);
    coefficient[eighth] = WrapAdd(coefficient[eighth], second * changeEighth);
    const int32_t next = WrapAdd(samples[j + 1], int32_t(secondSum) >> shift);
    samples[j + 1] = next;
    MoveUpAtBottom(ring, n, position);
    position = (position == 0 ? n : position) - 1;
    EnterNarrow(ring + position, quarter, eighth, next, speed);
  }
  filter.position = position;
}

}  // namespace

void LosslessStages::Lms(LmsFilter& filter, int32_t* samples, uint32_t count, int32_t speed, bool wide) {
  if (!wide) return NarrowRun(filter, samples, count, speed);
  for (uint32_t j = 0; j < count; ++j) samples[j] = WideSample(filter, samples[j], speed);
}

void LosslessStages::ScaleUpdates(LmsFilter& filter, uint32_t first, bool wide, bool doubled) {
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
