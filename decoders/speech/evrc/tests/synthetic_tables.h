// A synthetic set of EVRC code tables for tests and fuzzing, in the format's shapes: not the format's numbers.
// LSP slot k of every code vector lies in k x 1500 + 300 .. +899, so that any choice of indices gives rising,
// well-spaced LSPs; the last vector of the first book of each rate breaks that on purpose (a bad frame).
#pragma once

#include "decoders/speech/evrc/code_tables.h"

namespace zkaudec::evrc::testing {

// Books of `count` vectors for slots first .. first + length - 1.
constexpr void FillBook(int16_t* words, int count, int first, int length) {
  for (int j = 0; j < count; ++j)
    for (int s = 0; s < length; ++s)
      words[j * length + s] = int16_t((first + s) * 1500 + 300 + (j * 37 + s * 11) % 900);
}

constexpr EvrcCodeTables MakeSyntheticTables() {
  EvrcCodeTables t{};
  FillBook(t.fullRateLsp, 64, 0, 2);
  FillBook(t.fullRateLsp + 128, 64, 2, 2);
  FillBook(t.fullRateLsp + 256, 512, 4, 3);
  FillBook(t.fullRateLsp + 256 + 1536, 128, 7, 3);
  FillBook(t.halfRateLsp, 128, 0, 3);
  FillBook(t.halfRateLsp + 384, 128, 3, 3);
  FillBook(t.halfRateLsp + 768, 256, 6, 4);
  FillBook(t.eighthRateLsp, 16, 0, 5);
  FillBook(t.eighthRateLsp + 80, 16, 5, 5);
  // Falling vectors: index 63 (full), 127 (half) and 14 (eighth) of the first book.
  t.fullRateLsp[63 * 2] = t.fullRateLsp[63 * 2 + 1] = 1000;
  t.halfRateLsp[127 * 3 + 2] = 300;
  t.eighthRateLsp[14 * 5 + 4] = 300;
  for (int i = 0; i < kEighthRateGainRows; ++i)
    for (int s = 0; s < kSubframes; ++s) t.eighthRateGains[i][s] = int16_t(100 + (i * 13 + s * 7) % 1200);
  return t;
}

inline constexpr EvrcCodeTables kSyntheticTables = MakeSyntheticTables();

}  // namespace zkaudec::evrc::testing
