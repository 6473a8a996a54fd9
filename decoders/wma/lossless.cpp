#include "decoders/wma/lossless.h"

#include "decoders/wma/fields.h"
#include "platform/dsp.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace zkaudec::wma {
namespace {

// value x 2^e, for either sign of e.
int32_t ScaleByPowerOfTwo(int32_t value, int e) { return e >= 0 ? int32_t(uint32_t(value) << e) : value >> -e; }

uint32_t FloorLog2(uint32_t v) { return v <= 1 ? 0 : uint32_t(31 - std::countl_zero(v)); }

int32_t Sign(int32_t v) { return (v > 0) - (v < 0); }

// Sums of products wrap at 32 bits, as the format defines them.
int32_t WrapMultiply(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
int32_t WrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

struct Subframe {
  const Tile* tile;
  bool newParameters;
  bool raw;
  bool stagePresent;
  uint32_t zeroShift;
};

Result FrameHeader(BitReader& r, const State& s, LosslessEngine& e) {
  for (uint32_t c = 0; c < s.channels; ++c) e.channel[c].transient = -1;
  if (s.lengthPrefix) BitReaderSkip(r, s.offsetBits);
  if (Result result = ReadTiling(r, s, LengthCode::Lossless, e.tiling); result != S_OK) return result;
  if (s.byteField) BitReaderSkip(r, 8);
  return ReadTrims(r, s, e.leadingTrim, e.trailingTrim);
}

// Coefficients of `width` = p + 2 bits, p read first, each scaled from precision p to `shift`.
int32_t ReadScaledCoefficient(BitReader& r, uint32_t p, uint32_t shift) {
  return ScaleByPowerOfTwo(SignExtend(Read(r, p + 2), p + 2), int(shift) - int(p));
}

Result Parameters(BitReader& r, const State& s, LosslessEngine& e, bool* filtersSent) {
  if (Bit(r)) return CodecErrBadData;  // a coding this decoder does not know
  e.prefilterOn = Bit(r);
  e.interChannel = Bit(r);
  e.crossFilterOn = Bit(r);
  // Orders and counts are checked before they are kept: a refused frame leaves the set in force for the next.
  if (e.prefilterOn) {
    const uint32_t count = Read(r, 4) + 1, shift = Read(r, 4);
    if (count > kMaxPrefilterOrder || shift > 12) return CodecErrBadData;
    e.prefilterCount = count;
    e.prefilterShift = shift;
    for (uint32_t k = 0; k < e.prefilterCount; ++k) e.prefilterCoefficient[k] = int32_t(Read(r, e.prefilterShift) + 1);
  }
  if (e.crossFilterOn) {
    const uint32_t order = (Read(r, 4) + 1) * 2, shift = Read(r, 4);
    if (order > kMaxCrossOrder || shift > 12) return CodecErrBadData;
    e.crossOrder = order;
    e.crossShift = shift;
    // Sent coefficients have no defined continuation in the stream: such a frame cannot be decoded.
    if (Bit(r)) return CodecErrBadData;
  }
  *filtersSent = Bit(r);
  for (uint32_t c = 0; c < s.channels; ++c) {
    LosslessChannel& ch = e.channel[c];
    const uint32_t filters = Read(r, 3) + 1;
    if (filters > kMaxLmsFilters) return CodecErrBadData;
    uint32_t order[kMaxLmsFilters];
    for (uint32_t f = 0; f < filters; ++f) {
      order[f] = Read(r, 7) * 8 + 8;
      if (order[f] > kMaxLmsOrder) return CodecErrBadData;
    }
    ch.filterCount = filters;
    for (uint32_t f = 0; f < filters; ++f) ch.filter[f].order = order[f];
    for (uint32_t f = 0; f < ch.filterCount; ++f) {
      ch.filter[f].shift = Read(r, 4);
      if (ch.filter[f].shift > 12) return CodecErrBadData;
    }
    if (!*filtersSent) continue;
    for (uint32_t f = 0; f < ch.filterCount; ++f) {
      LmsFilter& filter = ch.filter[f];
      std::memset(filter.coefficient, 0, sizeof filter.coefficient);
      const uint32_t count = Read(r, LosslessStages::BitLength(filter.order)) + 1;
      const uint32_t p = Read(r, LosslessStages::BitLength(filter.shift + 1));
      for (uint32_t k = 0; k < count; ++k) {
        const int32_t value = ReadScaledCoefficient(r, p, filter.shift);
        if (k < filter.order) filter.coefficient[k] = int16_t(value);
      }
    }
  }
  e.averagingShift = Read(r, 3);
  e.levelMultiplier = Read(r, 8) + 1;
  if (e.levelMultiplier >= 128) return CodecErrBadData;
  return S_OK;
}

void FilterReset(const State& s, LosslessEngine& e, bool filtersSent) {
  std::memset(e.crossCoefficient, 0, sizeof e.crossCoefficient);
  std::memset(e.currentCoefficient, 0, sizeof e.currentCoefficient);
  std::memset(e.crossHistory, 0, sizeof e.crossHistory);
  std::memset(e.crossSign, 0, sizeof e.crossSign);
  e.crossPosition = e.crossOrder;
  for (uint32_t c = 0; c < s.channels; ++c) {
    LosslessChannel& ch = e.channel[c];
    std::memset(ch.prefilterHistory, 0, sizeof ch.prefilterHistory);
    std::memset(ch.stageHistory, 0, sizeof ch.stageHistory);
    for (LmsFilter& filter : ch.filter) {
      if (!filtersSent) std::memset(filter.coefficient, 0, sizeof filter.coefficient);
      std::memset(&filter.history, 0, sizeof filter.history);
      std::memset(filter.update, 0, sizeof filter.update);
      filter.position = filter.order;
    }
    ch.highSpeedCarry = 0;
    ch.average = 0;
  }
}

Result SubframeHeader(BitReader& r, const State& s, LosslessEngine& e, Subframe& sub) {
  sub.newParameters = Bit(r);
  if (sub.newParameters) {
    bool filtersSent = false;
    if (Result result = Parameters(r, s, e, &filtersSent); result != S_OK) return result;
    FilterReset(s, e, filtersSent);
  }
  sub.raw = Bit(r);
  sub.stagePresent = false;
  ForEachChannel(sub.tile->channelMask, [&](uint32_t c) { e.channel[c].coded = sub.raw || Bit(r); });
  if (!sub.raw && s.extendedPredictors) {
    sub.stagePresent = Bit(r);
    if (sub.stagePresent) {
      e.stageOrder = Read(r, 5) + 1;
      e.stageShift = Read(r, 4);
      const uint32_t precision = Read(r, 3);
      if (e.stageShift > 12) return CodecErrBadData;
      const uint32_t width = e.stageShift + precision + 1;
      ForEachChannel(sub.tile->channelMask, [&](uint32_t c) {
        for (uint32_t k = 0; k < e.stageOrder; ++k)
          e.channel[c].stageCoefficient[k] = SignExtend(Read(r, width), width);
      });
    }
  }
  sub.zeroShift = Bit(r) ? Read(r, 5) : 0;
  if (r.bitsLeft < 0) return CodecErrNeedInput;
  if (sub.raw && sub.zeroShift > s.bitsPerSample) return CodecErrBadData;
  return S_OK;
}

Result Residuals(BitReader& r, const State& s, LosslessEngine& e, const Subframe& sub) {
  const uint32_t length = sub.tile->length, bits = s.bitsPerSample;
  Result result = S_OK;
  ForEachChannel(sub.tile->channelMask, [&](uint32_t c) {
    LosslessChannel& ch = e.channel[c];
    int32_t* x = ch.samples + sub.tile->start;
    if (!ch.coded) {
      std::memset(x, 0, length * sizeof *x);
      return;
    }
    if (sub.raw) {
      const uint32_t width = bits - sub.zeroShift;
      for (uint32_t k = 0; k < length; ++k) x[k] = SignExtend(Read(r, width), width);
      return;
    }
    ch.transient = Bit(r) ? int32_t(Read(r, FloorLog2(length))) : -1;
    uint32_t k = 0;
    if (sub.newParameters) {
      ch.average = Read(r, bits) << 6;
      const uint32_t width = bits + (e.interChannel ? 1 : 0);
      x[k++] = SignExtend(Read(r, width), width);
    }
    LosslessStages::RiceSamples(r, x + k, length - k, ch.average, e.averagingShift);
    if (r.bitsLeft < 0) result = CodecErrNeedInput;
  });
  if (r.bitsLeft < 0) return CodecErrNeedInput;
  return result;
}

// Where the `order` update values that a change of update speed scales begin in the ring.
uint32_t SpeedStart(const LmsFilter& filter, bool extended) { return extended ? filter.position : 0; }

void Cascade(const State& s, LosslessChannel& ch, const Subframe& sub) {
  const uint32_t length = sub.tile->length;
  const uint32_t carried = sub.newParameters ? length : ch.highSpeedCarry;
  uint32_t run = 0;  // samples of doubled speed from the start of the subframe
  if (ch.transient < 0) {
    run = carried;
  } else if (uint32_t(ch.transient) < carried) {
    run = std::max(uint32_t(ch.transient) + length / 2, carried);
  } else {
    run = carried + length / 2;
  }
  ch.highSpeedCarry = run > length ? run - length : 0;
  const uint32_t fast = std::min(run, length);
  int32_t* x = ch.samples + sub.tile->start;
  const bool wide = s.bitsPerSample != 16;
  for (uint32_t f = ch.filterCount; f-- > 0;) {
    LmsFilter& filter = ch.filter[f];
    if (fast > 0) {
      LosslessStages::ScaleUpdates(filter, SpeedStart(filter, s.extendedPredictors), wide, true);
      LosslessStages::Lms(filter, x, fast, 16, wide);
      LosslessStages::ScaleUpdates(filter, SpeedStart(filter, s.extendedPredictors), wide, false);
    }
    LosslessStages::Lms(filter, x + fast, length - fast, 8, wide);
  }
}

// The filter across channels, for `kOrder` taps a channel and `kChannels` channels (0: as many as the tile
// has), for each of which the loops unroll; `kNarrow` for 16-bit samples. Coefficients are kept in words while
// the subframe lasts; their low halves count.
template <uint32_t kOrder, uint32_t kChannels, bool kNarrow>
void CrossFilterOf(LosslessEngine& e, const Tile& tile) {
  const uint32_t shift = e.crossShift;
  const uint32_t bias = shift > 0 ? 1u << (shift - 1) : 0;
  const int32_t limit = kNarrow ? 32767 : 8388607;
  uint32_t list[kMaxChannels], listed = 0;
  ForEachChannel(tile.channelMask, [&](uint32_t c) { list[listed++] = c; });
  const uint32_t n = kChannels != 0 ? kChannels : listed;
  int32_t* samples[kMaxChannels];
  bool coded[kMaxChannels];
  int32_t* history[kMaxChannels];
  int16_t* sign[kMaxChannels];
  int32_t coefficient[kMaxChannels][kMaxChannels][kOrder];  // channel a's taps on channel b's past
  int32_t current[kMaxChannels][kMaxChannels];              // on the current sample of channel b < a
  for (uint32_t a = 0; a < n; ++a) {
    samples[a] = e.channel[list[a]].samples + tile.start;
    coded[a] = e.channel[list[a]].coded;
    history[a] = e.crossHistory[list[a]];
    sign[a] = e.crossSign[list[a]];
    for (uint32_t b = 0; b < n; ++b) {
      for (uint32_t k = 0; k < kOrder; ++k) coefficient[a][b][k] = e.crossCoefficient[list[a]][list[b]][k];
      current[a][b] = e.currentCoefficient[list[a]][list[b]];
    }
  }
  for (uint32_t j = 0; j < tile.length; ++j) {
    const uint32_t at = e.crossPosition;
    int32_t residual[kMaxChannels], y[kMaxChannels];
    for (uint32_t a = 0; a < n; ++a) {
      residual[a] = samples[a][j];
      uint32_t sum = bias;
      for (uint32_t b = 0; b < n; ++b) {
        for (uint32_t k = 0; k < kOrder; ++k) {
          sum += uint32_t(int16_t(coefficient[a][b][k])) * uint32_t(history[b][at + k]);
        }
      }
      for (uint32_t b = 0; b < a; ++b) sum += uint32_t(int16_t(current[a][b])) * uint32_t(y[b]);
      y[a] = coded[a] ? WrapAdd(residual[a], int32_t(sum) >> shift) : 0;
      samples[a][j] = y[a];
    }
    for (uint32_t a = 0; a < n; ++a) {
      const int32_t direction = Sign(residual[a]);
      for (uint32_t b = 0; b < n; ++b) {
        for (uint32_t k = 0; k < kOrder; ++k) {
          coefficient[a][b][k] = WrapAdd(coefficient[a][b][k], direction * sign[b][at + k]);
        }
      }
      for (uint32_t b = 0; b < a; ++b) current[a][b] = WrapAdd(current[a][b], direction * Sign(y[b]));
    }
    if (at == 0) {
      for (uint32_t a = 0; a < n; ++a) {
        std::memmove(history[a] + kOrder, history[a], kOrder * sizeof(int32_t));
        std::memmove(sign[a] + kOrder, sign[a], kOrder * sizeof(int16_t));
      }
      e.crossPosition = kOrder;
    }
    const uint32_t p = --e.crossPosition;
    for (uint32_t a = 0; a < n; ++a) {
      const int32_t clipped = std::clamp(y[a], -limit - 1, limit);
      history[a][p] = clipped;
      sign[a][p] = int16_t(Sign(clipped));
    }
  }
  for (uint32_t a = 0; a < n; ++a) {
    for (uint32_t b = 0; b < n; ++b) {
      for (uint32_t k = 0; k < kOrder; ++k) e.crossCoefficient[list[a]][list[b]][k] = int16_t(coefficient[a][b][k]);
      e.currentCoefficient[list[a]][list[b]] = int16_t(current[a][b]);
    }
  }
}

// Two 16-bit values in one word, the first in the low half.
int32_t PackPair(int32_t low, int32_t high) { return int32_t((uint32_t(low) & 0xFFFF) | uint32_t(high) << 16); }

// The filter across a pair of 16-bit channels, its whole state in locals: the four sets of taps, and the window
// of past outputs and of their signs with both channels' entries packed in one word (channel 0 in the low half).
// Coefficients are words whose low halves count; outputs are clipped to 16 bits, so each product is one
// multiply-accumulate.
template <uint32_t kOrder>
struct PairCross {
  int32_t c00[kOrder], c01[kOrder], c10[kOrder], c11[kOrder];  // c[a][b]: channel a's taps on channel b's past
  int32_t current;                                             // channel 1's on channel 0's current output
  int32_t window[kOrder], sign[kOrder];
  uint32_t shift, bias;
  bool coded0, coded1;
};

// One sample of both channels. The window is a ring that turns one slot a sample: at phase p, the entry k + 1
// samples back sits in slot (p + k) % kOrder, and the new entry takes the slot of the oldest. The phase is a
// constant, so that every slot can live in a register.
template <uint32_t kOrder, uint32_t kPhase>
[[gnu::always_inline]] inline void PairCrossStep(PairCross<kOrder>& f, int32_t& x0, int32_t& x1) {
  const int32_t residual0 = x0, residual1 = x1;
  int32_t sum0 = int32_t(f.bias), sum1 = int32_t(f.bias);
#pragma GCC unroll 8
  for (uint32_t k = 0; k < kOrder; ++k) {
    const int32_t h = f.window[(kPhase + k) % kOrder];
    sum0 = dsp::SmlaBT(dsp::SmlaBB(sum0, f.c00[k], h), f.c01[k], h);
    sum1 = dsp::SmlaBT(dsp::SmlaBB(sum1, f.c10[k], h), f.c11[k], h);
  }
  const int32_t y0 = f.coded0 ? WrapAdd(residual0, sum0 >> f.shift) : 0;
  sum1 = WrapAdd(sum1, WrapMultiply(int16_t(f.current), y0));
  const int32_t y1 = f.coded1 ? WrapAdd(residual1, sum1 >> f.shift) : 0;
  x0 = y0;
  x1 = y1;
  const int32_t direction0 = Sign(residual0), direction1 = Sign(residual1);
#pragma GCC unroll 8
  for (uint32_t k = 0; k < kOrder; ++k) {
    const int32_t g = f.sign[(kPhase + k) % kOrder];
    f.c00[k] = dsp::SmlaBB(f.c00[k], direction0, g);
    f.c01[k] = dsp::SmlaBT(f.c01[k], direction0, g);
    f.c10[k] = dsp::SmlaBB(f.c10[k], direction1, g);
    f.c11[k] = dsp::SmlaBT(f.c11[k], direction1, g);
  }
  const int32_t sign0 = Sign(y0), sign1 = Sign(y1);
  f.current = WrapAdd(f.current, direction1 * sign0);
  constexpr uint32_t kNewest = (kPhase + kOrder - 1) % kOrder;
  f.window[kNewest] = PackPair(std::clamp(y0, -32768, 32767), std::clamp(y1, -32768, 32767));
  f.sign[kNewest] = PackPair(sign0, sign1);
}

// kOrder samples, after which the ring is back at phase 0.
template <uint32_t kOrder, uint32_t... kStep>
[[gnu::always_inline]] inline void PairCrossTurn(PairCross<kOrder>& f, int32_t* x0, int32_t* x1,
                                                 std::integer_sequence<uint32_t, kStep...>) {
  (PairCrossStep<kOrder, (kOrder - kStep) % kOrder>(f, x0[kStep], x1[kStep]), ...);
}

template <uint32_t kOrder>
void CrossFilterOfPair(LosslessEngine& e, const Tile& tile) {
  const uint32_t first = uint32_t(std::countr_zero(tile.channelMask));
  const uint32_t second = uint32_t(31 - std::countl_zero(tile.channelMask));
  int32_t* x0 = e.channel[first].samples + tile.start;
  int32_t* x1 = e.channel[second].samples + tile.start;
  int32_t* history0 = e.crossHistory[first] + e.crossPosition;
  int32_t* history1 = e.crossHistory[second] + e.crossPosition;
  int16_t* signs0 = e.crossSign[first] + e.crossPosition;
  int16_t* signs1 = e.crossSign[second] + e.crossPosition;
  PairCross<kOrder> f;
  for (uint32_t k = 0; k < kOrder; ++k) {
    f.c00[k] = e.crossCoefficient[first][first][k];
    f.c01[k] = e.crossCoefficient[first][second][k];
    f.c10[k] = e.crossCoefficient[second][first][k];
    f.c11[k] = e.crossCoefficient[second][second][k];
    f.window[k] = PackPair(history0[k], history1[k]);
    f.sign[k] = PackPair(signs0[k], signs1[k]);
  }
  f.current = e.currentCoefficient[second][first];
  f.shift = e.crossShift;
  f.bias = f.shift > 0 ? 1u << (f.shift - 1) : 0;
  f.coded0 = e.channel[first].coded;
  f.coded1 = e.channel[second].coded;
  const uint32_t length = tile.length;
  uint32_t j = 0;
  for (; j + kOrder <= length; j += kOrder) {
    PairCrossTurn(f, x0 + j, x1 + j, std::make_integer_sequence<uint32_t, kOrder>());
  }
  for (; j < length; ++j) {
    // The last few samples one at a time, the ring turned back to phase 0 after each.
    PairCrossStep<kOrder, 0>(f, x0[j], x1[j]);
    std::rotate(f.window, f.window + kOrder - 1, f.window + kOrder);
    std::rotate(f.sign, f.sign + kOrder - 1, f.sign + kOrder);
  }
  // The window goes back where it was read: its place in the ring does not matter, only its order.
  for (uint32_t k = 0; k < kOrder; ++k) {
    e.crossCoefficient[first][first][k] = int16_t(f.c00[k]);
    e.crossCoefficient[first][second][k] = int16_t(f.c01[k]);
    e.crossCoefficient[second][first][k] = int16_t(f.c10[k]);
    e.crossCoefficient[second][second][k] = int16_t(f.c11[k]);
    history0[k] = int16_t(f.window[k]);
    history1[k] = f.window[k] >> 16;
    signs0[k] = int16_t(f.sign[k]);
    signs1[k] = int16_t(f.sign[k] >> 16);
  }
  e.currentCoefficient[second][first] = int16_t(f.current);
}

template <uint32_t kOrder>
void CrossFilterOfOrder(const State& s, LosslessEngine& e, const Tile& tile) {
  if (s.bitsPerSample != 16) return CrossFilterOf<kOrder, 0, false>(e, tile);
  if (std::popcount(tile.channelMask) == 2) return CrossFilterOfPair<kOrder>(e, tile);
  return CrossFilterOf<kOrder, 0, true>(e, tile);
}

}  // namespace

void LosslessStages::CrossFilter(const State& s, LosslessEngine& e, const Tile& tile) {
  static_assert(kMaxCrossOrder == 8);
  switch (e.crossOrder) {
    case 2:
      return CrossFilterOfOrder<2>(s, e, tile);
    case 4:
      return CrossFilterOfOrder<4>(s, e, tile);
    case 6:
      return CrossFilterOfOrder<6>(s, e, tile);
    default:
      return CrossFilterOfOrder<8>(s, e, tile);  // orders are even, 2 to 8
  }
}

namespace {

// `kCount` taps, for each of which the loop unrolls; the whole history moves, as a later set may use it.
template <uint32_t kCount>
void PrefilterOf(const LosslessEngine& e, LosslessChannel& ch, int32_t* x, uint32_t length) {
  int32_t history[kMaxPrefilterOrder], coefficient[kCount];
  std::memcpy(history, ch.prefilterHistory, sizeof history);
  std::memcpy(coefficient, e.prefilterCoefficient, sizeof coefficient);
  const uint32_t shift = e.prefilterShift;
  for (uint32_t j = 0; j < length; ++j) {
    int32_t sum = 0;
    for (uint32_t k = 0; k < kCount; ++k) sum = WrapAdd(sum, WrapMultiply(history[k], coefficient[k]));
    const int32_t y = WrapAdd(x[j], sum >> shift);
    for (uint32_t k = kMaxPrefilterOrder - 1; k > 0; --k) history[k] = history[k - 1];
    history[0] = y;
    x[j] = y;
  }
  std::memcpy(ch.prefilterHistory, history, sizeof history);
}

void Prefilter(const LosslessEngine& e, LosslessChannel& ch, int32_t* x, uint32_t length) {
  static_assert(kMaxPrefilterOrder == 4);
  switch (e.prefilterCount) {
    case 1:
      return PrefilterOf<1>(e, ch, x, length);
    case 2:
      return PrefilterOf<2>(e, ch, x, length);
    case 3:
      return PrefilterOf<3>(e, ch, x, length);
    default:
      return PrefilterOf<4>(e, ch, x, length);
  }
}

void SecondStage(LosslessEngine& e, LosslessChannel& ch, int32_t* x, uint32_t length, bool newParameters) {
  int32_t* history = ch.stageHistory;
  uint32_t j = 0;
  if (newParameters && length >= 3) {
    // The history starts from the first three samples, which are integrated in place; filtering starts after them.
    const int32_t s0 = x[0], s1 = x[1], s2 = x[2];
    history[0] = x[2] = WrapAdd(WrapAdd(s0, WrapMultiply(2, s1)), s2);
    history[1] = x[1] = WrapAdd(s0, s1);
    history[2] = s0;
    j = 3;
  }
  for (; j < length; ++j) {
    int32_t sum = 0;
    for (uint32_t k = 0; k < e.stageOrder; ++k) sum = WrapAdd(sum, WrapMultiply(ch.stageCoefficient[k], history[k]));
    x[j] = WrapAdd(x[j], -(sum >> e.stageShift));
    for (uint32_t k = kMaxStageOrder - 1; k > 0; --k) history[k] = history[k - 1];
    history[0] = x[j];
  }
}

void Reconstruct(const State& s, LosslessEngine& e, const Subframe& sub) {
  const uint32_t length = sub.tile->length, mask = sub.tile->channelMask;
  const uint32_t mixed = mask & ((1u << s.mixedInputs) - 1);
  auto samples = [&](uint32_t c) { return e.channel[c].samples + sub.tile->start; };
  if (!sub.raw) {
    ForEachChannel(mask, [&](uint32_t c) {
      if (e.channel[c].coded) Cascade(s, e.channel[c], sub);
    });
    if (e.crossFilterOn) LosslessStages::CrossFilter(s, e, *sub.tile);
    if (e.interChannel && std::popcount(mask) == 2) {
      int32_t* a = samples(uint32_t(std::countr_zero(mask)));
      int32_t* b = samples(uint32_t(31 - std::countl_zero(mask)));
      for (uint32_t j = 0; j < length; ++j) {
        a[j] = WrapAdd(a[j], -(b[j] >> 1));
        b[j] = WrapAdd(b[j], a[j]);
      }
    }
    if (e.prefilterOn) ForEachChannel(mixed, [&](uint32_t c) { Prefilter(e, e.channel[c], samples(c), length); });
    if (e.levelMultiplier != 1) {
      ForEachChannel(mask, [&](uint32_t c) {
        int32_t* x = samples(c);
        for (uint32_t j = 0; j < length; ++j) x[j] = WrapMultiply(x[j], int32_t(e.levelMultiplier));
      });
    }
    if (s.extendedPredictors && sub.stagePresent) {
      ForEachChannel(mixed, [&](uint32_t c) { SecondStage(e, e.channel[c], samples(c), length, sub.newParameters); });
    }
  }
  if (sub.zeroShift != 0) {
    ForEachChannel(mixed, [&](uint32_t c) {
      int32_t* x = samples(c);
      for (uint32_t j = 0; j < length; ++j) x[j] = int32_t(uint32_t(x[j]) << sub.zeroShift);
    });
  }
}

void Output(const State& s, LosslessEngine& e, uint8_t* out, uint32_t* written) {
  const int shift = s.bitsPerSample == 24 ? 8 : 0;
  const uint32_t n = s.frameLength, lead = e.leadingTrim, count = n - lead - e.trailingTrim;
  const uint32_t stride = s.outputChannels;
  int16_t* pcm = e.scratch.get();
  if (!s.mixing) {
    const uint32_t channels = std::min<uint32_t>(s.channels, stride);
    for (uint32_t c = 0; c < channels; ++c) {
      const int32_t* x = e.channel[c].samples + lead;
      for (uint32_t k = 0; k < count; ++k) pcm[k * stride + c] = int16_t(x[k] >> shift);
    }
  } else {
    std::memset(pcm, 0, size_t(count) * stride * sizeof *pcm);
    for (uint32_t o = 0; o < stride; ++o) {
      for (uint32_t c = 0; c < s.mixedInputs; ++c) {
        MixAdd(pcm + o, e.channel[c].samples, n, s.matrix[o][c], stride, shift, lead, e.trailingTrim);
      }
    }
  }
  *written = count * stride * 2;
  std::memcpy(out, pcm, *written);
}

}  // namespace

uint32_t LosslessStages::BitLength(uint32_t x) { return x <= 1 ? 0 : uint32_t(32 - std::countl_zero(x - 1)); }

namespace {

// The number of bits below the ones of the next residual code.
uint32_t RiceWidth(uint32_t average, uint32_t s) { return LosslessStages::BitLength((average + (1u << s)) >> (s + 1)); }

// The residual of code value u, which moves the running average.
int32_t RiceResidual(uint32_t u, uint32_t& average, uint32_t s) {
  average += u - (average >> s);
  return int32_t(u >> 1) ^ -int32_t(u & 1);
}

// The code value of a code that lies within `word`, the next 32 bits, and its length; length 0 if it does not.
struct RiceCode {
  uint32_t u, length;
};
RiceCode ShortRiceCode(uint32_t word, uint32_t k) {
  const uint32_t ones = uint32_t(std::countl_one(word));
  if (ones + 1 + k > 32) return {0, 0};
  const uint32_t low = k == 0 ? 0 : (word << (ones + 1)) >> (32 - k);  // k = 0 whenever ones is 31
  return {low + (ones << k), ones + 1 + k};
}

}  // namespace

void LosslessStages::RiceSamples(BitReader& r, int32_t* x, uint32_t count, uint32_t& average, uint32_t s) {
  uint32_t k = 0;
  while (k < count && r.bitsLeft >= 0) {
    // While 40 bits are left, the next 32 are read straight from the bytes: the reader's next bit is the first
    // unread one of its word.
    const uint32_t begin = uint32_t(intptr_t(r.word - reinterpret_cast<uintptr_t>(r.start)) * 8 + 32 - r.cacheBits);
    const uint32_t end = begin + uint32_t(r.bitsLeft);
    uint32_t at = begin;
    for (; k < count && end - at >= 40; ++k) {
      const uint8_t* p = r.start + at / 8;
      const uint32_t word = (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]) << (at % 8) |
                            uint32_t(p[4]) >> (8 - at % 8);
      const RiceCode code = ShortRiceCode(word, RiceWidth(average, s));
      if (code.length == 0) break;
      at += code.length;
      x[k] = RiceResidual(code.u, average, s);
    }
    BitReaderSkip(r, at - begin);
    if (k < count && r.bitsLeft >= 0) x[k++] = RiceSample(r, average, s);
  }
}

int32_t LosslessStages::RiceSample(BitReader& r, uint32_t& average, uint32_t averagingShift) {
  const uint32_t s = averagingShift;
  const uint32_t k = RiceWidth(average, s);
  uint32_t u = 0;
  if (r.bitsLeft >= 32) {
    // Most codes lie within the next 32 bits: they are taken from one look.
    const RiceCode code = ShortRiceCode(BitReaderPeek(r, 32), k);
    if (code.length != 0) {
      BitReaderSkip(r, code.length);
      return RiceResidual(code.u, average, s);
    }
  }
  uint32_t q = 0;
  if (r.bitsLeft >= 32) {
    const uint32_t ones = uint32_t(std::countl_one(BitReaderPeek(r, 32)));
    q = ones < 32 ? ones : 32;
    BitReaderSkip(r, ones < 32 ? ones + 1 : 32);
  } else {
    while (q < 32 && Bit(r)) ++q;
  }
  if (q == 32) {
    Bit(r);
    const uint32_t width = Read(r, 5) + 1;
    q += Read(r, width);
  }
  u = Read(r, k) + (k < 32 ? q << k : 0);
  return RiceResidual(u, average, s);
}

Result LosslessAllocate(State& state) {
  state.lossless = MakeOnHeap<LosslessEngine>();
  if (state.lossless == nullptr) return E_OUTOFMEMORY;
  LosslessEngine& e = *state.lossless;
  e.channel = MakeArrayOnHeap<LosslessChannel>(state.channels);
  e.sampleBlock = MakeArrayOnHeap<int32_t>(size_t(state.channels) * state.frameLength);
  e.scratch = MakeArrayOnHeap<int16_t>(size_t(kMaxChannels) * state.frameLength);
  e.savedChannel = MakeArrayOnHeap<LosslessChannel>(state.channels);
  if (e.channel == nullptr || e.sampleBlock == nullptr || e.scratch == nullptr || e.savedChannel == nullptr) {
    return E_OUTOFMEMORY;
  }
  for (uint32_t c = 0; c < state.channels; ++c) {
    e.channel[c].samples = e.sampleBlock.get() + size_t(c) * state.frameLength;
    for (LmsFilter& filter : e.channel[c].filter) filter.order = 8;
    e.channel[c].filterCount = 1;
    FilterReset(state, e, false);
  }
  e.levelMultiplier = 1;
  return S_OK;
}

void LosslessSave(State& state) {
  LosslessEngine& e = *state.lossless;
  e.savedCoding = e;
  std::memcpy(e.savedChannel.get(), e.channel.get(), state.channels * sizeof(LosslessChannel));
}

void LosslessRestore(State& state) {
  LosslessEngine& e = *state.lossless;
  static_cast<LosslessCoding&>(e) = e.savedCoding;
  std::memcpy(e.channel.get(), e.savedChannel.get(), state.channels * sizeof(LosslessChannel));
}

void LosslessReset(State& state) {
  state.packetFlags = kSequenceBroken;
  state.frameReaderActive = false;
  state.moreFrames = false;
  state.frame.bits = 0;
}

Result LosslessDecodeFrame(State& state, uint8_t* out, uint32_t* written) {
  LosslessEngine& e = *state.lossless;
  BitReader& r = state.frameReader;
  if (Result result = FrameHeader(r, state, e); result != S_OK) return result;
  for (uint32_t t = 0; t < e.tiling.count; ++t) {
    Subframe sub = {&e.tiling.tile[t], false, false, false, 0};
    if (Result result = SubframeHeader(r, state, e, sub); result != S_OK) return result;
    if (Result result = Residuals(r, state, e, sub); result != S_OK) return result;
    Reconstruct(state, e, sub);
  }
  state.moreFrames = Bit(r);
  if (r.bitsLeft < 0) return CodecErrNeedInput;
  Output(state, e, out, written);
  return S_OK;
}

}  // namespace zkaudec::wma
