// From coded values to spectral values: headroom, the channel groups' transforms and dequantisation by the scale
// factors; and the prediction of lossless subframes.
#include "decoders/wma/pro/basic_ops.h"
#include "decoders/wma/pro/gain.h"
#include "decoders/wma/pro/stages.h"

#include <algorithm>
#include <bit>

namespace zkaudec::wma::pro {
namespace {

constexpr int16_t kHalfRoot2 = 23170;
constexpr int32_t kDequantTop = 28;  // runs are brought to 28 integer bits before the gain
// Gains more than 2^-32 below the subframe's largest leave nothing of a band: 10^-10 stands for all of them.
constexpr int32_t kLowestRelativeGain = -200;

uint32_t FloorLog2(uint32_t v) { return v <= 1 ? 0 : uint32_t(31 - std::countl_zero(v)); }

uint32_t Magnitude(int32_t v) { return v == INT32_MIN ? uint32_t(INT32_MAX) : uint32_t(v < 0 ? -v : v); }

uint32_t WmaDecOrMagnitudes(const int32_t* x, uint32_t n) {
  // The OR has the same top bit as the largest magnitude, which is all that the headroom needs: 5
  // | 8 = 13 has bit 3 on top, like 8.
  uint32_t bits = 0;
  for (uint32_t k = 0; k < n; ++k) bits |= Magnitude(x[k]);
  return bits;
}

void ApplyGroup(const WmaDecState& s, WmaDecProEngine& e, const WmaDecProSubframe& sub, const WmaDecProGroup& g) {
  const WmaDecTile& tile = *sub.tile;
  const WmaDecProBandTable& bands = e.layout.bands[sub.lengthIndex];
  int32_t* run[kMaxChannels];
  uint32_t n = 0;
  WmaDecForEachChannel(g.mask, [&](uint32_t c) { run[n++] = WmaDecProRun(s, e.channel[c], tile); });
  // In a two-channel stream the pair becomes plain difference and sum, without the matrix and its
  // factor 1/sqrt(2). Bands left off need the matching gain because a run has a single shift for
  // all its bands.
  if (g.type == WmaDecProTransform::MidSide && s.channels == 2) {
    int32_t* a = run[0];
    int32_t* b = run[1];
    for (uint32_t band = 0; band < bands.count; ++band) {
      for (uint32_t k = bands.edge[band]; k < bands.edge[band + 1]; ++k) {
        if (g.bandOn[band]) {
          const int32_t x = a[k], y = b[k];
          a[k] = Wrap32(int64_t(x) - y);
          b[k] = Wrap32(int64_t(x) + y);
        } else {
          // Coded as they stand: the factor sqrt(2) that sum and difference carry.
          a[k] = BasicOpMulWShl2(a[k], kHalfRoot2);
          b[k] = BasicOpMulWShl2(b[k], kHalfRoot2);
        }
      }
    }
    return;
  }
  int32_t in[kMaxChannels];
  for (uint32_t band = 0; band < bands.count; ++band) {
    if (!g.bandOn[band]) continue;
    for (uint32_t k = bands.edge[band]; k < bands.edge[band + 1]; ++k) {
      // The inputs are copied because run[i][k] is overwritten while later rows still need them.
      // Rows and columns of the matrix follow the order of the group's channels, not the channel
      // numbers.
      for (uint32_t j = 0; j < n; ++j) in[j] = run[j][k];
      for (uint32_t i = 0; i < n; ++i) {
        int32_t sum = 0;
        for (uint32_t j = 0; j < n; ++j) sum = BasicOpLAddSat(sum, BasicOpMulW(in[j], g.matrix[i][j]));
        run[i][k] = sum;
      }
    }
  }
}

void WmaDecProDequant(const WmaDecState& s, WmaDecProEngine& e, const WmaDecProSubframe& sub, uint32_t c) {
  WmaDecProChannel& ch = e.channel[c];
  const uint32_t length = sub.tile->length;
  const WmaDecProBandTable& bands = e.layout.bands[sub.lengthIndex];
  int32_t* x = WmaDecProRun(s, ch, *sub.tile);
  if (c == e.layout.lfe) {
    // The clearing precedes the magnitude scan, so that discarded values can't take headroom from
    // the kept ones. The value at cutoff itself is kept.
    const uint32_t cutoff = e.layout.lfeCutoff[sub.lengthIndex];
    if (cutoff + 1 < length) std::fill(x + cutoff + 1, x + length, 0);
  }
  WmaDecProGain gain[kMaxBands];
  const int32_t base = sub.quantStep + ch.modifier;
  const int32_t lowest = base + kLowestRelativeGain;
  WmaDecProGain largest = {0, INT32_MAX};
  for (uint32_t b = 0; b < bands.count; ++b) {
    // Distance from the largest factor times the step is in dB: 10 below it with step 2 is -20 dB,
    // a tenth.
    const int64_t relative = (int64_t(ch.scale[b]) - ch.maxScale) * int32_t(ch.scaleStep);
    gain[b] = WmaDecProDecibelGain(int32_t(std::max<int64_t>(base + relative, lowest)));
    if (WmaDecProGainGreater(gain[b], largest)) largest = gain[b];
  }
  // Puts the top bit of the largest magnitude at bit 28: a maximum of 1000 has top bit 9, so t =
  // 19. It goes below zero only for top bits 29 and 30.
  const int32_t t = kDequantTop - int32_t(FloorLog2(WmaDecOrMagnitudes(x, length)));
  for (uint32_t b = 0; b < bands.count; ++b) {
    // The run keeps one exponent, that of the largest gain, and weaker bands are shifted down by
    // their distance from it.
    const int32_t drop = std::clamp(gain[b].exponent - largest.exponent, 0, 31);
    for (uint32_t k = bands.edge[b]; k < bands.edge[b + 1]; ++k) {
      const int64_t v = t >= 0 ? int64_t(x[k]) << t : int64_t(x[k] >> std::min(-t, 31));
      x[k] = Saturate32(2 * ((Wrap32(v) * int64_t(gain[b].mantissa)) >> 16)) >> drop;
    }
  }
  // Adds up the left shifts and the exponent left out of the products: headroom 3, t = 19 and
  // exponent -4 give 18.
  ch.shift = Wrap32(int64_t(ch.shift) + t + largest.exponent);
}

}  // namespace

void WmaDecShiftRun(int32_t* x, uint32_t n, int32_t s) {
  if (s >= 0) {
    const int t = std::min(s, 31);
    for (uint32_t k = 0; k < n; ++k) x[k] = int32_t(uint32_t(x[k]) << t);
  } else {
    const int t = int(std::min<int64_t>(-int64_t(s), 31));
    for (uint32_t k = 0; k < n; ++k) x[k] >>= t;
  }
}

void WmaDecProReconstruct(const WmaDecState& s, WmaDecProEngine& e, const WmaDecProSubframe& sub) {
  const uint32_t mask = sub.tile->channelMask, length = sub.tile->length;
  uint32_t bits = 0;
  bool anyCoded = false;
  WmaDecForEachChannel(mask, [&](uint32_t c) {
    if (e.channel[c].coded) bits |= WmaDecOrMagnitudes(WmaDecProRun(s, e.channel[c], *sub.tile), length);
    anyCoded |= e.channel[c].coded;
  });
  // One shift serves all channels, because the transforms add them together. Two bits stay free,
  // and more as channels are added: six channels keep 2 + FloorLog2(5) = 4.
  const int32_t headroom = BasicOpNormL(int32_t(bits)) - int32_t(FloorLog2(sub.channelCount - 1)) - 2;
  WmaDecForEachChannel(mask, [&](uint32_t c) {
    WmaDecProChannel& ch = e.channel[c];
    if (ch.coded) WmaDecShiftRun(WmaDecProRun(s, ch, *sub.tile), length, headroom);
    ch.shift = headroom;
  });
  if (sub.channelCount > 1 && anyCoded) {
    for (uint32_t pass = 0; pass < sub.passes; ++pass) {
      for (uint32_t k = 0; k < sub.groupCount[pass]; ++k) {
        const WmaDecProGroup& g = sub.group[pass * kMaxChannels + k];
        if (g.count > 1 && g.type != WmaDecProTransform::None) ApplyGroup(s, e, sub, g);
      }
    }
  }
  WmaDecForEachChannel(mask, [&](uint32_t c) {
    // Channels from mixedInputs on are cleared only after the transforms, which may still draw on
    // them.
    if (c < s.mixedInputs) {
      WmaDecProDequant(s, e, sub, c);
    } else {
      std::fill(WmaDecProRun(s, e.channel[c], *sub.tile), WmaDecProRun(s, e.channel[c], *sub.tile) + length, 0);
    }
  });
}

void WmaDecProReconstructLossless(const WmaDecState& s, WmaDecProEngine& e, const WmaDecProSubframe& sub) {
  if (sub.raw) return;
  const uint32_t length = sub.tile->length;
  WmaDecForEachChannel(sub.tile->channelMask, [&](uint32_t c) {
    WmaDecProChannel& ch = e.channel[c];
    int32_t* x = WmaDecProRun(s, ch, *sub.tile);
    if (c >= s.mixedInputs) {
      std::fill(x, x + length, 0);
      return;
    }
    if (ch.coded && sub.levelMultiplier != 1) {
      for (uint32_t k = 0; k < length; ++k) x[k] = BasicOpLMult0(x[k], sub.levelMultiplier);
    }
    if (!s.extendedPredictors) {
      // x[k] is already restored when it predicts x[k + 1]. With slope 32 and x[k] = 101 the
      // prediction is (3232 + 32) >> 6 = 51.
      for (uint32_t k = 0; k + 1 < length; ++k) x[k + 1] = Wrap32(x[k + 1] + ((int64_t(ch.slope) * x[k] + 32) >> 6));
    } else if (sub.predictorOn) {
      // The first values lack the history for the full predictor: x[0] stands as it is, x[1] adds
      // it, and later ones extend a straight line, so 10 and 12 predict 14.
      const uint32_t order = std::min(sub.predictorOrder, length);
      if (order > 1) x[1] = Wrap32(int64_t(x[1]) + x[0]);
      for (uint32_t k = 2; k < order; ++k) x[k] = Wrap32(int64_t(x[k]) + 2 * int64_t(x[k - 1]) - x[k - 2]);
      for (uint32_t k = order; k < length; ++k) {
        int64_t sum = 0;
        for (uint32_t i = 0; i < sub.predictorOrder; ++i) sum += int64_t(ch.predictor[i]) * x[k - 1 - i];
        // The sum is wrapped before the shift; the other order would keep higher bits and could
        // change the result.
        x[k] = Wrap32(int64_t(x[k]) + (Wrap32(sum) >> sub.predictorShift));
      }
    }
    // The order is turned round only after the prediction, which runs on the values as coded. Raw
    // runs return above and are not turned.
    std::reverse(x, x + length);
  });
}

}  // namespace zkaudec::wma::pro
