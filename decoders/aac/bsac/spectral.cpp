// The spectral tools of a frame, after the layered data: rescaling, mid/side, noise substitution, intensity
// stereo and TNS. Values leave 8 times the standard's, as the filter bank takes them.
#include "common/basic_op.h"
#include "decoders/aac/bsac/syntax.h"
#include "decoders/aac/bsac/tables/formulas.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::bsac {
namespace {

constexpr int kSilentScf = 68;  // below: the band is zero
constexpr int kMaxScf = 191;    // above: no stream holds it
constexpr int kNoiseGainBase = 223;
constexpr int kLargestQuantised = 8191;
constexpr int kPowerTop = 1024;  // the last entry of BsacDecPow43Table; above it the table is interpolated
constexpr int kIntensityRange = 64;
constexpr int kQ16 = 16;
constexpr int kTnsMaxOrderLong = 12, kTnsMaxOrderShort = 7;

// TNS_MAX_BANDS of AAC Main and LC, long and short windows, by sampling-rate row; row 12 for other rates.
constexpr uint8_t BsacDecTnsMaxBands[13][2] = {{31, 9},  {31, 9},  {34, 10}, {40, 14}, {42, 14}, {51, 14}, {46, 14},
                                               {46, 14}, {42, 14}, {42, 14}, {42, 14}, {39, 14}, {0, 0}};

// The values of window w of a channel: the long window, or one of the eight short ones.
int32_t* Values(BsacDecFrame& state, int ch, int w) {
  return state.header.windowSequence == kEightShort ? state.spectra.shortSpectra[ch][w] : state.spectra.spectrum[ch];
}

// The bands of a frame, walked by group, band and window: f(entry, window within the group, window, first
// coefficient, end) returns false to pass over the band's other windows.
template <class F>
void ForEachBand(const BsacDecFrame& state, F f) {
  const BsacDecFrameHeader& h = state.header;
  const int16_t* offsets = h.windowSequence == kEightShort ? state.stream.shortOffsets : state.stream.longOffsets;
  // w0 is the first window of group g. With group lengths 3 and 5 and a maxSfb of 10, band 2 of
  // group 1 has entry 12, as in SideInfo, and covers windows 3 to 7.
  for (int g = 0, w0 = 0; g < h.groups; w0 += h.groupLength[g], ++g) {
    for (int band = 0; band < h.maxSfb; ++band) {
      for (int w = w0; w < w0 + h.groupLength[g]; ++w)
        if (!f(g * h.maxSfb + band, w - w0, w, offsets[band], offsets[band + 1])) break;
    }
  }
}

// Magnitude to the power 4/3 at the table's scale; callers put the sign back. Since (8x)^(4/3) =
// 16 x^(4/3), larger inputs lie on a line between entries a/8 and a/8 + 1: 1025 starts from 16
// times entry 128.
uint32_t Power43(int32_t q) {
  uint32_t a = q < 0 ? 0u - uint32_t(q) : uint32_t(q);
  if (a <= kPowerTop) return BsacDecPow43Table[a];
  // The clamp keeps i + 1 within the table: 8191 / 8 = 1023, so entry 1024 is the last one read.
  a = std::min<uint32_t>(a, kLargestQuantised);
  const uint32_t i = a / 8;
  return 16 * BsacDecPow43Table[i] + (a % 8) * ((2 * (BsacDecPow43Table[i + 1] - BsacDecPow43Table[i])) & ~15u);
}

// Floor of the square root, one binary digit a step. bit starts at the largest power of four not
// above x: for x = 10 that is 4, root goes 0, 4, 3 and 3 is returned.
uint32_t Isqrt64(uint64_t x) {
  uint64_t root = 0, bit = uint64_t(1) << 62;
  while (bit > x) bit >>= 2;
  while (bit != 0) {
    if (x >= root + bit) {
      x -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return uint32_t(root);
}

// The direct-form filter of `order` reflection coefficients (Q16) by the step-up recursion.
void BsacDecTnsLpc(const BsacDecTnsWindowData& window, const BsacDecTnsFilterData& filter, int order, int64_t* lpc) {
  const int32_t* table = window.width == 4 ? BsacDecTnsCoef4.data() : BsacDecTnsCoef3.data();
  const int offset = window.width == 4 ? 8 : 4;
  int64_t previous[32];
  lpc[0] = 1 << kQ16;
  for (int m = 1; m <= order; ++m) {
    // Signed coefficients are shifted to table indices: width 4 maps -8..7 to 0..15, other widths
    // -4..3 to 0..7. The clamp holds values outside that range at the ends.
    const int64_t k = table[std::clamp(filter.coefficients[m - 1] + offset, 0, 2 * offset - 1)];
    // Each step needs the lower-order filter unchanged while lpc is rewritten, hence the copy. For
    // order 2 the result is 1, k1 + k1 x k2, k2.
    std::memcpy(previous, lpc, sizeof(int64_t) * size_t(m));
    for (int j = 1; j < m; ++j) lpc[j] = previous[j] + ((k * previous[m - j]) >> kQ16);
    lpc[m] = k;
  }
}

// An all-pole filter run in place: each output is the input minus the weighted earlier outputs,
// and it is the saturated value that feeds back. A non-zero direction walks from the top
// coefficient down. The history starts at zero for each filter.
void BsacDecTnsFilter(int32_t* x, int count, int direction, const int64_t* lpc, int order) {
  int64_t history[kTnsMaxOrderLong] = {};
  const int stepBy = direction != 0 ? -1 : 1;
  int32_t* p = direction != 0 ? x + count - 1 : x;
  for (int n = 0; n < count; ++n, p += stepBy) {
    int64_t y = *p;
    for (int k = 0; k < order; ++k) y -= (lpc[k + 1] * history[k]) >> kQ16;
    const int32_t out = Saturate32(y);
    for (int k = order - 1; k > 0; --k) history[k] = history[k - 1];
    history[0] = out;
    *p = out;
  }
}

}  // namespace

Result BsacDecDequant(BsacDecFrame& state) {
  Result result = S_OK;
  for (int ch = 0; ch < state.stream.channels; ++ch) {
    ForEachBand(state, [&](int e, int, int w, int begin, int end) {
      int32_t* values = Values(state, ch, w) + begin;
      const int n = end - begin;
      // Intensity bands of channel 1 are made from channel 0; noise bands are filled by noise substitution.
      if ((ch == 1 && state.info.intensity[e] != 0) || state.info.noise[ch][e] != 0) return false;
      const int32_t sf = state.info.scf[ch][e];
      if (sf < kSilentScf) {
        std::fill(values, values + n, 0);
        return true;
      }
      if (sf > kMaxScf) {
        // The error is kept while the walk goes on with the remaining bands and channels, and is
        // returned at the end.
        result = CodecErrBadData;
        return false;
      }
      // sf lies in 68..191 here, so the index lies in 0..123.
      const uint64_t gain = BsacDecGainTable[kMaxScf - sf];
      for (int i = 0; i < n; ++i) {
        const int64_t magnitude = int64_t((uint64_t(Power43(values[i])) * gain) >> 12);
        values[i] = Saturate32(values[i] < 0 ? -magnitude : magnitude);
      }
      return true;
    });
  }
  return result;
}

void BsacDecMs(BsacDecFrame& state) {
  if (state.stream.channels != 2) return;
  ForEachBand(state, [&](int e, int, int w, int begin, int end) {
    if (!state.header.msAll && state.info.msUsed[e] == 0) return false;
    int32_t* l = Values(state, 0, w);
    int32_t* r = Values(state, 1, w);
    for (int i = begin; i < end; ++i) {
      const int32_t a = l[i], b = r[i];
      l[i] = Wrap32(int64_t(a) + b);
      r[i] = Wrap32(int64_t(a) - b);
    }
    return true;
  });
}

bool BsacDecNoiseBand(int32_t* values, int n, uint32_t& seed) {
  int32_t energy = 0;
  for (int i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    // Scales the seed's upper 24 bits to -55..54; the product still fits 32 bits.
    const int32_t v = (int32_t(seed) >> 8) * 110 >> 24;
    values[i] = v;
    energy += v * v;
  }
  // Shifting by 30 before the root and by 15 after it gives the floor of sqrt(energy).
  const int32_t root = int32_t(Isqrt64(uint64_t(energy) << 30) >> 15);
  if (root == 0) {
    std::fill(values, values + n, 0);
    return false;
  }
  // No value exceeds root in size, so values[i] * f stays within 4096. For n = 4 and values 30,
  // -40, 0, 0: energy 2500, root 50, f 81, giving 75, -102, 0, 0.
  const int32_t f = 4096 / root;
  for (int i = 0; i < n; ++i) values[i] = (values[i] * f * n) >> 7;
  return true;
}

void BsacDecPns(BsacDecFrame& state) {
  BsacDecBandInfo& info = state.info;
  for (int ch = 0; ch < state.stream.channels; ++ch) {
    uint32_t seed = 0;
    ForEachBand(state, [&](int e, int window, int w, int begin, int end) {
      if (info.noise[ch][e] == 0) return false;
      int32_t* values = Values(state, ch, w) + begin;
      const int n = end - begin;
      // The seed is chosen at the group's first window; later windows carry on from where it
      // stands and so get different noise.
      if (window == 0) {
        // A band that both channels share takes channel 0's noise in channel 1 as well.
        if (ch == 1 && info.noiseSame[e] != 0) {
          // SideInfo asks for noiseSame only when both channels have the noise flag, so channel 0,
          // walked first, has already stored its seed for this entry.
          seed = state.bandSeeds[e];
        } else {
          state.bandSeeds[e] = state.noiseSeed;
          seed = state.noiseSeed;
        }
      }
      const bool own = !(ch == 1 && info.noiseSame[e] != 0);
      BsacDecNoiseBand(values, n, seed);
      // Replaying channel 0's noise must not rewind the running seed, which later bands and frames
      // draw from.
      if (own) state.noiseSeed = seed;
      const int index = std::max(kNoiseGainBase - info.scf[ch][e], 0);
      const int64_t gain = index < int(std::size(BsacDecGainTable)) ? int64_t(BsacDecGainTable[index]) : 0;
      for (int i = 0; i < n; ++i) values[i] = Saturate32((values[i] * gain) >> 7);
      return true;
    });
  }
}

void BsacDecIntensity(BsacDecFrame& state) {
  if (state.stream.channels != 2) return;
  ForEachBand(state, [&](int e, int, int w, int begin, int end) {
    const int flag = state.info.intensity[e];
    if (flag == 0) return false;
    // Channel 1 keeps its intensity position in the scale-factor array; -64..63 maps to table
    // entries 0..127.
    const int position = std::clamp<int32_t>(state.info.scf[1][e], -kIntensityRange, kIntensityRange - 1);
    const int64_t scale = int64_t(BsacDecIsScaleTable[position + kIntensityRange]) * (flag == 2 ? -1 : 1);
    const int32_t* l = Values(state, 0, w);
    int32_t* r = Values(state, 1, w);
    // Channel 0 must be complete by now, noise included, since channel 1 is made from its present
    // values.
    for (int i = begin; i < end; ++i) r[i] = Saturate32((l[i] * scale) >> 15);
    return true;
  });
}

Result BsacDecTnsChannel(BsacDecFrame& state, int ch) {
  const BsacDecFrameHeader& h = state.header;
  const bool eightShort = h.windowSequence == kEightShort;
  const int16_t* offsets = eightShort ? state.stream.shortOffsets : state.stream.longOffsets;
  const int maxBands = BsacDecTnsMaxBands[state.stream.tnsRow][eightShort ? 1 : 0];
  const BsacDecTnsData& tns = h.tns[ch];
  for (int w = 0; w < tns.windows; ++w) {
    const BsacDecTnsWindowData& window = tns.window[w];
    int32_t* values = eightShort ? state.spectra.shortSpectra[ch][w] : state.spectra.spectrum[ch];
    for (int f = 0; f < window.filters; ++f) {
      const BsacDecTnsFilterData& filter = window.filter[f];
      const int order = std::min<int>(filter.order, eightShort ? kTnsMaxOrderShort : kTnsMaxOrderLong);
      if (order <= 0) continue;
      int64_t lpc[kTnsMaxOrderLong + 1];
      BsacDecTnsLpc(window, filter, order, lpc);
      // A filter is cut to the bands TNS may use and to those coded: bands 20 to 49 with limits 40
      // and 45 become 20 to 40. In row 12 the limit is 0, which leaves nothing to filter.
      const int startBand = std::min({int(filter.bottom), maxBands, h.maxSfb});
      const int endBand = std::min({int(filter.top), maxBands, h.maxSfb});
      if (startBand < 0) {
        if (endBand > 0) return CodecErrBadData;
        continue;
      }
      const int start = offsets[startBand], end = offsets[endBand];
      if (start >= end) continue;
      BsacDecTnsFilter(values + start, end - start, filter.direction, lpc, order);
    }
  }
  return S_OK;
}

// The tools above work on shortSpectra for short frames, so this has to come after them. It
// overwrites spectrum with the windows end to end, 128 coefficients each, or 120 for a 960-sample
// frame.
void BsacDecPackShortWindows(BsacDecFrame& state) {
  const int length = state.stream.frameLength / kWindows;
  for (int ch = 0; ch < state.stream.channels; ++ch)
    for (int w = 0; w < kWindows; ++w)
      std::memcpy(state.spectra.spectrum[ch] + w * length, state.spectra.shortSpectra[ch][w],
                  sizeof(int32_t) * size_t(length));
}

}  // namespace zkaudec::bsac
