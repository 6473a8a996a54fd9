// The polyphase synthesis filter bank (ISO/IEC 11172-3 2.4.3.2.2): matrixing into a 64-value vector, a history of
// sixteen vectors per channel, and the 512-tap window.
#include "decoders/mpa/dct.h"
#include "decoders/mpa/decoder.h"
#include "decoders/mpa/tables/tables.h"

#include <cstring>

namespace zkaudec::mpa {
namespace {

constexpr int kVector = 64;
constexpr int kTaps = 16;
constexpr int kRingMask = kRingWords - 1;
constexpr int kRingStart = 64;
// Subband samples are Q26 and the window Q30, so a sum of products is Q56; PCM is Q15.
constexpr int kOutputShift = 41;

// D_(32j + n) x 2^30 (exact: the table holds D x 2^16), ordered [n][j] as the window loop reads it.
constexpr std::array<std::array<int32_t, kTaps>, kSubbands> kWindow = [] {
  std::array<std::array<int32_t, kTaps>, kSubbands> w{};
  for (int j = 0; j < kTaps; ++j)
    for (int n = 0; n < kSubbands; ++n) w[n][j] = tables::kSynthesisWindow[j][n] * (1 << 14);
  return w;
}();

}  // namespace

void ResetSynthesis(SynthesisState& state) {
  std::memset(state.ring, 0, sizeof state.ring);
  for (int& p : state.position) p = kRingStart;
}

void Synthesise(SynthesisState& state, int channel, const int32_t* samples, int16_t* out, int step, bool twice) {
  int32_t x[kSubbands];
  for (int k = 0; k < kSubbands; ++k) x[k] = samples[k];
  // V_i = sum of cos((16 + i)(2k + 1) pi / 64) S_k, from X = DCT-II(S): V_0..15 = X_16..31, V_16 = 0,
  // V_17..47 = -X_31..1, V_48 = -X_0, V_49..63 = -X_1..15.
  dct::DctII<kSubbands>(x);
  int32_t* ring = state.ring[channel];
  const int position = (state.position[channel] - kVector) & kRingMask;
  state.position[channel] = position;
  int32_t* v = ring + position;
  for (int i = 0; i < 16; ++i) v[i] = x[16 + i];
  v[16] = 0;
  for (int i = 17; i < 48; ++i) v[i] = Neg(x[48 - i]);
  v[48] = Neg(x[0]);
  for (int i = 49; i < 64; ++i) v[i] = Neg(x[i - 48]);

  const int32_t* taps[kTaps];
  for (int j = 0; j < kTaps; ++j) taps[j] = ring + ((position + 128 * (j >> 1) + 96 * (j & 1)) & kRingMask);
  for (int n = 0; n < kSubbands; ++n) {
    // The sum wraps rather than overflows: only damaged data comes near 2^63.
    uint64_t acc = 0;
    const int32_t* d = kWindow[n].data();
    for (int j = 0; j < kTaps; ++j) acc += uint64_t(int64_t(taps[j][n]) * d[j]);
    int32_t pcm = int32_t(int64_t(acc) >> kOutputShift);
    pcm = pcm > INT16_MAX ? INT16_MAX : pcm < INT16_MIN ? INT16_MIN : pcm;
    if (twice) {
      out[2 * n] = out[2 * n + 1] = int16_t(pcm);
    } else {
      out[n * step] = int16_t(pcm);
    }
  }
}

}  // namespace zkaudec::mpa
