// The adaptive filter across the channels of a Lossless tile.
#include "common/basic_op.h"
#include "decoders/wma/lossless.h"

#include "decoders/wma/lossless_arithmetic.h"
#include "platform/dsp.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace zkaudec::wma {
namespace {

// The filter across channels, for `kOrder` taps a channel and `kChannels` channels (0: as many as the tile
// has), for each of which the loops unroll; `kNarrow` for 16-bit samples.
template <uint32_t kOrder, uint32_t kChannels, bool kNarrow>
void CrossFilterOf(WmaDecLosslessEngine& e, const WmaDecTile& tile) {
  const uint32_t shift = e.crossShift;
  const uint32_t bias = shift > 0 ? 1u << (shift - 1) : 0;
  const int32_t limit = kNarrow ? 32767 : 8388607;
  uint32_t list[kMaxChannels], listed = 0;
  WmaDecForEachChannel(tile.channelMask, [&](uint32_t c) { list[listed++] = c; });
  const uint32_t n = kChannels != 0 ? kChannels : listed;
  int32_t* samples[kMaxChannels];
  bool coded[kMaxChannels];
  int32_t* history[kMaxChannels];
  int16_t* sign[kMaxChannels];
  int16_t coefficient[kMaxChannels][kMaxChannels][kOrder];  // channel a's taps on channel b's past
  int16_t current[kMaxChannels][kMaxChannels];              // on the current sample of channel b < a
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
  uint32_t position = e.crossPosition;
  for (uint32_t j = 0; j < tile.length; ++j) {
    const uint32_t at = position;
    int32_t residual[kMaxChannels], y[kMaxChannels];
    for (uint32_t a = 0; a < n; ++a) {
      residual[a] = samples[a][j];
      uint32_t sum = bias;
      for (uint32_t b = 0; b < n; ++b) {
        for (uint32_t k = 0; k < kOrder; ++k) {
          sum += uint32_t(coefficient[a][b][k]) * uint32_t(history[b][at + k]);
        }
      }
      for (uint32_t b = 0; b < a; ++b) sum += uint32_t(current[a][b]) * uint32_t(y[b]);
      y[a] = coded[a] ? WrapAdd(residual[a], int32_t(sum) >> shift) : 0;
      samples[a][j] = y[a];
    }
    for (uint32_t a = 0; a < n; ++a) {
      const int32_t direction = WmaDecSign(residual[a]);
      for (uint32_t b = 0; b < n; ++b) {
        for (uint32_t k = 0; k < kOrder; ++k) {
          coefficient[a][b][k] = int16_t(coefficient[a][b][k] + direction * sign[b][at + k]);
        }
      }
      for (uint32_t b = 0; b < a; ++b) current[a][b] = int16_t(current[a][b] + direction * WmaDecSign(y[b]));
    }
    if (at == 0) {
      // The newest entries move to the upper half, so that the window stays contiguous.
      for (uint32_t a = 0; a < n; ++a) {
        for (uint32_t k = 0; k < kOrder; ++k) history[a][kOrder + k] = history[a][k], sign[a][kOrder + k] = sign[a][k];
      }
      position = kOrder;
    }
    const uint32_t p = --position;
    for (uint32_t a = 0; a < n; ++a) {
      const int32_t clipped = std::clamp(y[a], -limit - 1, limit);
      history[a][p] = clipped;
      sign[a][p] = int16_t(WmaDecSign(clipped));
    }
  }
  e.crossPosition = position;
  for (uint32_t a = 0; a < n; ++a) {
    for (uint32_t b = 0; b < n; ++b) {
      for (uint32_t k = 0; k < kOrder; ++k) e.crossCoefficient[list[a]][list[b]][k] = coefficient[a][b][k];
      e.currentCoefficient[list[a]][list[b]] = current[a][b];
    }
  }
}

// Two 16-bit values in one word, the first in the low half.
int32_t PackPair(int32_t low, int32_t high) { return int32_t((uint32_t(low) & 0xFFFF) | uint32_t(high) << 16); }

// The filter across a pair of coded 16-bit channels, its whole state in locals: the four sets of taps, and the window
// of past outputs and of their signs with both channels' entries packed in one word (channel 0 in the low half).
// Coefficients are words whose low halves count; outputs are clipped to 16 bits, so each product is one
// multiply-accumulate.
template <uint32_t kOrder>
struct PairCross {
  int32_t c00[kOrder], c01[kOrder], c10[kOrder], c11[kOrder];  // c[a][b]: channel a's taps on channel b's past
  int32_t current;                                             // channel 1's on channel 0's current output
  int32_t window[kOrder], sign[kOrder];
  uint32_t shift, bias;
};

// One sample of both channels. The window is a ring that turns one slot a sample: at phase p, the entry k + 1
// samples back sits in slot (p + k) % kOrder, and the new entry takes the slot of the oldest. The phase is a
// constant, so that every slot can live in a register.
template <uint32_t kOrder, bool kTwoChannelStep, uint32_t kPhase>
[[gnu::always_inline]] inline void PairCrossStep(PairCross<kOrder>& f, int32_t& x0, int32_t& x1) {
  const int32_t residual0 = x0, residual1 = x1;
  int32_t sum0 = int32_t(f.bias), sum1 = int32_t(f.bias);
#pragma GCC unroll 8
  for (uint32_t k = 0; k < kOrder; ++k) {
    const int32_t h = f.window[(kPhase + k) % kOrder];
    sum0 = dsp::SmlaBT(dsp::SmlaBB(sum0, f.c00[k], h), f.c01[k], h);
    sum1 = dsp::SmlaBT(dsp::SmlaBB(sum1, f.c10[k], h), f.c11[k], h);
  }
  const int32_t y0 = WrapAdd(residual0, sum0 >> f.shift);
  sum1 = WrapAdd(sum1, WmaDecWrapMultiply(int16_t(f.current), y0));
  const int32_t y1 = WrapAdd(residual1, sum1 >> f.shift);
  if constexpr (kTwoChannelStep) {
    x0 = WrapAdd(y0, -(y1 >> 1));
    x1 = WrapAdd(y1, x0);
  } else {
    x0 = y0;
    x1 = y1;
  }
  const int32_t direction0 = WmaDecSign(residual0), direction1 = WmaDecSign(residual1);
#pragma GCC unroll 8
  for (uint32_t k = 0; k < kOrder; ++k) {
    const int32_t g = f.sign[(kPhase + k) % kOrder];
    f.c00[k] = dsp::SmlaBB(f.c00[k], direction0, g);
    f.c01[k] = dsp::SmlaBT(f.c01[k], direction0, g);
    f.c10[k] = dsp::SmlaBB(f.c10[k], direction1, g);
    f.c11[k] = dsp::SmlaBT(f.c11[k], direction1, g);
  }
  const int32_t sign0 = WmaDecSign(y0), sign1 = WmaDecSign(y1);
  f.current = WrapAdd(f.current, direction1 * sign0);
  constexpr uint32_t kNewest = (kPhase + kOrder - 1) % kOrder;
  f.window[kNewest] = PackPair(Saturate16(y0), Saturate16(y1));
  f.sign[kNewest] = PackPair(sign0, sign1);
}

// kOrder samples, after which the ring is back at phase 0.
template <uint32_t kOrder, bool kTwoChannelStep, uint32_t... kStep>
[[gnu::always_inline]] inline void PairCrossTurn(PairCross<kOrder>& f, int32_t* x0, int32_t* x1,
                                                 std::integer_sequence<uint32_t, kStep...>) {
  (PairCrossStep<kOrder, kTwoChannelStep, (kOrder - kStep) % kOrder>(f, x0[kStep], x1[kStep]), ...);
}

// With `kTwoChannelStep`, each sample's outputs also take the two-channel step as they are stored.
template <uint32_t kOrder, bool kTwoChannelStep>
void CrossFilterOfPair(WmaDecLosslessEngine& e, const WmaDecTile& tile) {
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
  const uint32_t length = tile.length;
  uint32_t j = 0;
  for (; j + kOrder <= length; j += kOrder) {
    PairCrossTurn<kOrder, kTwoChannelStep>(f, x0 + j, x1 + j, std::make_integer_sequence<uint32_t, kOrder>());
  }
  for (; j < length; ++j) {
    // The last few samples one at a time, the ring turned back to phase 0 after each.
    PairCrossStep<kOrder, kTwoChannelStep, 0>(f, x0[j], x1[j]);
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
bool CrossFilterOfOrder(const WmaDecState& s, WmaDecLosslessEngine& e, const WmaDecTile& tile, bool twoChannelStep) {
  if (s.bitsPerSample == 16 && std::popcount(tile.channelMask) == 2) {
    const uint32_t first = uint32_t(std::countr_zero(tile.channelMask));
    const uint32_t second = uint32_t(31 - std::countl_zero(tile.channelMask));
    if (e.channel[first].coded && e.channel[second].coded) {
      if (twoChannelStep) {
        CrossFilterOfPair<kOrder, true>(e, tile);
      } else {
        CrossFilterOfPair<kOrder, false>(e, tile);
      }
      return twoChannelStep;
    }
  }
  if (s.bitsPerSample == 16) {
    CrossFilterOf<kOrder, 0, true>(e, tile);
  } else {
    CrossFilterOf<kOrder, 0, false>(e, tile);
  }
  return false;
}

}  // namespace

bool WmaDecLosslessCrossFilter(const WmaDecState& s, WmaDecLosslessEngine& e, const WmaDecTile& tile,
                               bool twoChannelStep) {
  static_assert(kMaxCrossOrder == 8);
  switch (e.crossOrder) {
    case 2:
      return CrossFilterOfOrder<2>(s, e, tile, twoChannelStep);
    case 4:
      return CrossFilterOfOrder<4>(s, e, tile, twoChannelStep);
    case 6:
      return CrossFilterOfOrder<6>(s, e, tile, twoChannelStep);
    default:
      return CrossFilterOfOrder<8>(s, e, tile, twoChannelStep);  // orders are even, 2 to 8
  }
}

}  // namespace zkaudec::wma
