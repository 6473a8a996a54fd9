// The HVXC decoder's tables defined by a formula, computed at compile time; the noise component's analysis window,
// from its table file, is in noise_window.h.
#pragma once

#include "common/const_math.h"
#include "common/trig_tables.h"
#include "decoders/mp4speech/hvxc/noise_window.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace zkaudec::hvxc {
namespace formulas {

// round(32768 i / length), limited to 32767.
constexpr int16_t RampQ15(int i, int length) {
  return int16_t(const_math::Limit(const_math::Round(32768.0 * i / length), 0, 32767));
}

constexpr std::array<int16_t, 161> Ramp160() {
  std::array<int16_t, 161> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = RampQ15(int(i), 160);
  return table;
}

// U1 (entries 0 to 179): silent for 80 samples, rising over 30, then full; U2 (from entry 180): full for 50
// samples, falling over 30, then silent.
constexpr std::array<int16_t, 360> UnvoicedWindows() {
  std::array<int16_t, 360> table{};
  for (std::size_t i = 0; i < 30; ++i) table[80 + i] = table[259 - i] = RampQ15(int(i), 30);
  for (std::size_t i = 110; i < 230; ++i) table[i] = 32767;
  return table;
}

// Full to sample 50, then round(32768 (110 - i) / 60) down to 0 at sample 110.
constexpr std::array<int16_t, 160> Mp4HvxcDecCrossfade() {
  std::array<int16_t, 160> table{};
  for (std::size_t i = 0; i < 110; ++i) table[i] = i <= 50 ? int16_t(32767) : RampQ15(110 - int(i), 60);
  return table;
}

}  // namespace formulas

// round(32768 cos(2 pi i / 512)) and round(32768 sin(2 pi i / 512)), limited to 16 bits.
inline constexpr auto kCosine = CosineQ15<258>(512);
inline constexpr auto kSine = SineQ15<258>(512);

// Forward FFT twiddles e^(-j 2 pi k / n): c in the low, s in the high half (Q15).
inline constexpr auto kTwiddles128 = FftTwiddlesQ15<128>(128);
inline constexpr auto kTwiddles256 = FftTwiddlesQ15<256>(256);

// min(32767, round(32768 i / 160)): the 20 ms ramp of the glide and of the mute fades.
inline constexpr std::array<int16_t, 161> kRamp160 = formulas::Ramp160();

// The unvoiced excitation's voicing-change windows: U1 from entry 0, U2 from entry 180.
inline constexpr std::array<int16_t, 360> kUnvoicedWindows = formulas::UnvoicedWindows();

// The cross-fade of two pitch periods: flat to sample 50, falling to 0 at sample 110.
inline constexpr std::array<int16_t, 160> kCrossfade = formulas::Mp4HvxcDecCrossfade();

}  // namespace zkaudec::hvxc
