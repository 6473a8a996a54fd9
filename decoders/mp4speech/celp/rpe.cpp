// The regular-pulse excitation of the 16 kHz base layer: an integer-lag adaptive code book and a ternary pulse
// train on a regular grid, with their gain tables.
#include "decoders/mp4speech/celp/basic_ops.h"
#include "decoders/mp4speech/celp/core.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::mp4celp {
namespace {

// Gains m 2^-e in Q15, as (m, e).
constexpr int16_t kAdaptiveGains[32][2] = {
    {24772, 3},  {27800, 2},  {19242, 1},  {23574, 1},  {27414, 1},  {30835, 1},  {16993, 0},  {18520, 0},
    {20021, 0},  {21493, 0},  {22938, 0},  {24396, 0},  {25834, 0},  {27292, 0},  {28767, 0},  {30284, 0},
    {31877, 0},  {16804, -1}, {17775, -1}, {18904, -1}, {20307, -1}, {22061, -1}, {24424, -1}, {27873, -1},
    {16896, -2}, {23264, -2}, {22208, -3}, {22216, -4}, {22212, -5}, {22214, -6}, {22214, -7}, {22213, -8}};
// Absolute fixed gains (entries 0-30) for the first subframe, then the relative ones (31-38) for the others.
constexpr int16_t kFixedGains[39][2] = {
    {16384, -2}, {23156, -2}, {29754, -2}, {19909, -3}, {26573, -3}, {17162, -4},  {22080, -4},  {27782, -4},
    {17478, -5}, {21646, -5}, {26916, -5}, {16451, -6}, {19978, -6}, {24039, -6},  {28624, -6},  {16841, -7},
    {19559, -7}, {22686, -7}, {26313, -7}, {30122, -7}, {17308, -8}, {19816, -8},  {22800, -8},  {26204, -8},
    {30596, -8}, {17954, -9}, {21378, -9}, {26132, -9}, {32366, -9}, {21291, -10}, {16416, -11}, {26208, 3},
    {25640, 1},  {21672, 0},  {29340, 0},  {19088, -1}, {25526, -1}, {22118, -2},  {26624, -3}};

// x 2^-s, saturated to 32 bits.
int32_t Scaled(int64_t x, int s) {
  if (s >= 0) return int32_t(std::clamp<int64_t>(x >> std::min(s, 62), INT32_MIN, INT32_MAX));
  if (s <= -31) return x > 0 ? INT32_MAX : x < 0 ? INT32_MIN : 0;
  return int32_t(std::clamp<int64_t>(x, INT32_MIN >> -s, INT32_MAX >> -s) * (int64_t(1) << -s));
}

}  // namespace

void Mp4CelpDecRpeSubframe(const Mp4CelpDecRpeFields& f, int k, int n, int rpeConfiguration,
                           Mp4CelpDecLayerState& layer, int32_t* e) {
  const int spacing = rpeConfiguration < 2 ? 8 : rpeConfiguration == 2 ? 5 : 4;
  const int pulses = n / spacing;

  const int a = int(f.adaptive & 63);
  const int16_t* adaptive = kAdaptiveGains[a < 32 ? a : 63 - a];
  const int32_t ga = a < 32 ? adaptive[0] : -adaptive[0];
  if (k == 0) {
    layer.rpeGain[0] = kFixedGains[f.fixed & 31][0];
    layer.rpeGain[1] = kFixedGains[f.fixed & 31][1];
  } else {
    const int16_t* relative = kFixedGains[31 + (f.fixed & 7)];
    const int32_t m = BasicOpMult(relative[0], layer.rpeGain[0]);
    const int norm = m == 0 ? 0 : BasicOpNormL(m) - 16;
    layer.rpeGain[0] = int16_t(m << norm);
    layer.rpeGain[1] = int16_t(std::clamp(layer.rpeGain[1] + relative[1] + norm, -64, 64));
  }

  // The pulse train: phase, then one ternary digit per pulse, the last pulse in the lowest digit.
  int8_t train[kMaxFrame] = {};
  const int phase = int(f.shape) % spacing;
  int digits = int(f.shape) / spacing;
  for (int p = pulses - 1; p >= 0; --p) {
    static constexpr int8_t kAmplitude[3] = {-1, 1, 0};
    train[phase + p * spacing] = kAmplitude[digits % 3];
    digits /= 3;
  }

  const int lag = int(f.delay & 255) + 40;
  const int32_t* past = layer.rpeHistory + kRpeHistory - lag;
  for (int i = 0; i < n; ++i) {
    // The doubled 32 x 16 product, then the gain's exponent: a right shift, or a saturating left one.
    const int32_t product = BasicOpMulW(past[i], ga);
    const int32_t q = adaptive[1] >= 0 ? product >> adaptive[1] : BasicOpLShl(product, -adaptive[1]);
    const int32_t g = Scaled(int64_t(layer.rpeGain[0]) * train[i], layer.rpeGain[1]);
    e[i] = BasicOpLAddSat(g, q);
  }
  std::memmove(layer.rpeHistory, layer.rpeHistory + n, sizeof(int32_t) * (kRpeHistory - n));
  std::memcpy(layer.rpeHistory + kRpeHistory - n, e, sizeof(int32_t) * n);
}

}  // namespace zkaudec::mp4celp
