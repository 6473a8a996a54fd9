// The polyphase synthesis filter bank (ISO/IEC 11172-3 2.4.3.2.2): matrixing into a 64-value vector, a history of
// sixteen vectors per channel, and the 512-tap window.
#include "decoders/mpa/dct.h"
#include "decoders/mpa/decoder.h"
#include "decoders/mpa/tables/synthesis_window.h"

#include <cstring>

namespace zkaudec::mpa {
namespace {

// Subband samples are Q26 and the window Q30, so a sum of products is Q56; PCM is Q15.
constexpr int kOutputShift = 41;

// D_i x 2^30 (exact: the table holds D x 2^16).
constexpr int32_t D(int i) { return tables::kWindow[i / 32][i % 32] * (1 << 14); }

// The 64-value vector V of the standard follows from X = DCT-II(S) as V_n = X_16+n (n < 16), V_16 = 0,
// V_n = -X_48-n (16 < n < 48), V_n = -X_n-48 (n >= 48). Output n sums V_n of the slots at even distance 2q with
// D_64q+n and V_32+n of the slots at odd distance with D_64q+32+n. With the slots holding X, outputs n and 32 - n
// (n = 1 to 15) read the same two values of each pair of slots, a = X_16+n (even) and b = X_16-n (odd):
//   out_n = sum a D_64q+n - b D_64q+32+n,   out_32-n = sum -a D_64q+32-n - b D_64q+64-n.
struct Fold {
  int32_t a, b, a2, b2;  // for out_n: a, b; for out_32-n: a2, b2
};
constexpr std::array<std::array<Fold, 8>, 16> kFolds = [] {
  std::array<std::array<Fold, 8>, 16> f{};
  for (int n = 1; n < 16; ++n)
    for (int q = 0; q < 8; ++q)
      f[n][q] = {D(64 * q + n), -D(64 * q + 32 + n), -D(64 * q + 32 - n), -D(64 * q + 64 - n)};
  // Output 0 reads X_16 of both slots, output 16 X_0 of the odd ones.
  for (int q = 0; q < 8; ++q) f[0][q] = {D(64 * q), -D(64 * q + 32), 0, -D(64 * q + 48)};
  return f;
}();

inline int16_t Pcm(uint64_t acc) {
  const int64_t v = int64_t(acc) >> kOutputShift;
  return int16_t(v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : v);
}

}  // namespace

void MpaDecResetSynthesis(MpaDecSynthesisState& state) {
  std::memset(state.ring, 0, sizeof state.ring);
  for (int& slot : state.newest) slot = 0;
}

void MpaDecSynthesis(MpaDecSynthesisState& state, int channel, const int32_t* samples, int16_t* out, int step,
                     bool twice) {
  int32_t x[kSubbands];
  for (int k = 0; k < kSubbands; ++k) x[k] = samples[k];
  MpaDecDctII<kSubbands>(x);
  const int slot = (state.newest[channel] - 1) & (kHistorySlots - 1);
  state.newest[channel] = slot;
  int32_t* base = state.ring[channel] + slot * kSlotWords;
  for (int k = 0; k < kSubbands; ++k) base[k] = base[k + kHistorySlots * kSlotWords] = x[k];

  // The sums wrap rather than overflow: only damaged data comes near 2^63.
  int16_t pcm[kSubbands];
  {
    uint64_t first = 0, middle = 0;
#pragma GCC unroll 8
    for (int q = 0; q < 8; ++q) {
      const int32_t* even = base + 64 * q;
      const Fold& c = kFolds[0][q];
      first += uint64_t(int64_t(even[16]) * c.a) + uint64_t(int64_t(even[48]) * c.b);
      middle += uint64_t(int64_t(even[32]) * c.b2);
    }
    pcm[0] = Pcm(first);
    pcm[16] = Pcm(middle);
  }
  for (int n = 1; n < 16; ++n) {
    uint64_t low = 0, high = 0;
    const Fold* c = kFolds[n].data();
    const int32_t* even = base + 16 + n;
    const int32_t* odd = base + 48 - n;
#pragma GCC unroll 8
    for (int q = 0; q < 8; ++q) {
      const int64_t a = even[64 * q], b = odd[64 * q];
      const Fold f = c[q];
      low += uint64_t(a * f.a) + uint64_t(b * f.b);
      high += uint64_t(a * f.a2) + uint64_t(b * f.b2);
    }
    pcm[n] = Pcm(low);
    pcm[32 - n] = Pcm(high);
  }
  if (twice) {
    for (int n = 0; n < kSubbands; ++n) out[2 * n] = out[2 * n + 1] = pcm[n];
  } else {
    for (int n = 0; n < kSubbands; ++n) out[n * step] = pcm[n];
  }
}

}  // namespace zkaudec::mpa
