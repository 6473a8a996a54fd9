// A synthetic set of CELP code books for the tests and the fuzz target: made-up numbers in the format's shapes and
// scales, enough to give stable filters, audible gains and a different vector for every index. They are no
// encoder's books, and nothing decoded with them is meant to sound like speech.
#pragma once

#include "decoders/mp4speech/celp/codebooks.h"

#include <cstdint>

namespace zkaudec::mp4celp::testing {

// The LSP of entry k of an order-n vector, spread evenly, moved a little by the index.
constexpr int16_t SyntheticLine(int k, int order, int index, int spread) {
  return int16_t((k + 1) * 32768 / (order + 1) + (index % 7 - 3) * spread);
}

template <int F, int A, int B>
constexpr void FillQuantiser(Mp4CelpDecLspQuantiser<F, A, B>& q, int order, int firstEntry) {
  for (int split = 0; split < 2; ++split)
    for (int i = 0; i < F; ++i)
      for (int k = 0; k < 5; ++k) q.first[split][i][k] = SyntheticLine(firstEntry + 5 * split + k, order, i, 40);
  for (int r = 0; r < A + B; ++r)
    for (int k = 0; k < 5; ++k) {
      q.second[r][k] = int16_t(((r * 7 + k * 3) % 17 - 8) * 96);
      q.predictive[r][k] = int16_t(((r * 5 + k * 11) % 13 - 6) * 160);
    }
}

// The residual scale of the bandwidth layer's quantiser (the decoder's own constant).
inline constexpr int16_t kBwsScale[20] = {32307, 29035, 32346, 29547, 27530, 28237, 27312, 24644, 27090, 23277,
                                          20474, 21357, 22134, 22373, 21710, 20912, 20712, 20797, 20987, 23026};

constexpr Mp4CelpDecCodeBooks MakeSyntheticBooks() {
  Mp4CelpDecCodeBooks b = {};
  FillQuantiser(b.lsp8, 10, 0);
  FillQuantiser(b.lsp16Lower, 20, 0);
  FillQuantiser(b.lsp16Upper, 20, 10);
  // The bandwidth layer's residuals (Q13): near 0 where the base vector predicts the lines, the upper lines
  // divided by the residual scale elsewhere.
  for (int i = 0; i < 16 + 128; ++i)
    for (int k = 0; k < 10; ++k) {
      const bool upper = i >= 16;
      const int line = upper ? 10 + k : k;
      const int32_t target = upper ? SyntheticLine(line, 20, i, 30) : (i % 5 - 2) * 30;
      b.bwsSpeechFirst[i][k] = int16_t(int64_t(target) * 8192 / kBwsScale[line]);
      b.bwsNoiseFirst[i][k] = int16_t(int64_t(target) * 8192 / kBwsScale[line]);
    }
  for (int i = 0; i < 16 + 64 + 128 + 16; ++i)
    for (int k = 0; k < 5; ++k) b.bwsSpeechSecond[i][k] = int16_t((i * 3 + k) % 11 * 12 - 60);
  for (int i = 0; i < 16 + 64; ++i)
    for (int k = 0; k < 5; ++k) b.bwsNoiseSecond[i][k] = int16_t((i * 5 + k) % 9 * 10 - 40);
  for (int r = 0; r < 2; ++r)
    for (int i = 0; i < 20; ++i) b.bwsPredictor[r][i] = int16_t(300 - 100 * r);
  // Gains in Q14: the adaptive share grows with the low three bits, the fixed one with the rest.
  b.gainQ = 14;
  for (int set = 0; set < 2; ++set)
    for (int mode = 0; mode < 4; ++mode) {
      for (int i = 0; i < 64; ++i) {
        b.gains8[set][mode][i][0] = int16_t((i % 8) * 2048);
        b.gains8[set][mode][i][1] = int16_t((1 + i / 8) * 2048);
      }
      for (int i = 0; i < 128; ++i) {
        b.gains16[set][mode][i][0] = int16_t((i % 8) * 2048);
        b.gains16[set][mode][i][1] = int16_t((1 + i / 8) * 1024);
      }
    }
  for (int mode = 0; mode < 4; ++mode)
    for (int i = 0; i < 128; ++i) {
      b.bwsGains[mode][i][0] = int16_t((i % 8) * 2048);
      b.bwsGains[mode][i][1] = int16_t((1 + i / 8) * 1024);
    }
  for (int mode = 0; mode < 3; ++mode)
    for (int i = 0; i < 16; ++i) b.enhancementGains[mode][i] = int16_t(1024 * (i + 1));
  return b;
}

inline constexpr Mp4CelpDecCodeBooks kSyntheticBooks = MakeSyntheticBooks();

inline const Mp4CelpDecCodeBooks& SyntheticBooks() { return kSyntheticBooks; }

}  // namespace zkaudec::mp4celp::testing
