// The filter bank's tables, each computed at compile time from its formula: the windows and rotations by the rules
// of formula_rules.h, the FFT twiddles by the library's one rule for them in common/trig_tables.h. The spectral
// tools' formula tables are in tool_formulas.h (apart, so that their users do not compute these), the tables of
// plain numbers in codes.h.
#pragma once

#include "common/trig_tables.h"
#include "decoders/aac/tables/formula_rules.h"

#include <cstdint>

namespace zkaudec::aac {

// Rising halves of the windows, Q15.
inline constexpr auto kSine1024Window = formula::SineWindow<1024>(formula::Q15Rule::kRound32768);
inline constexpr auto kKbd1024Window = formula::KbdWindow<1024>(4, formula::Q15Rule::kRound32768);
inline constexpr auto kSine960Window = formula::SineWindow<960>(formula::Q15Rule::kRound32767);
inline constexpr auto kKbd960Window = formula::KbdWindow<960>(4, formula::Q15Rule::kRound32767);
inline constexpr auto kSine128Window = formula::SineWindow<128>(formula::Q15Rule::kFloor32768);
inline constexpr auto kKbd128Window = formula::KbdWindow<128>(6, formula::Q15Rule::kFloor32768);
inline constexpr auto kSine120Window = formula::SineWindow<120>(formula::Q15Rule::kRound32767);
inline constexpr auto kKbd120Window = formula::KbdWindow<120>(6, formula::Q15Rule::kRound32767);
inline constexpr auto kSine512Window = formula::SineWindow<512>(formula::Q15Rule::kFloor32768);
inline constexpr auto kLowOverlap512Window = formula::LowOverlapWindow<512, 128>();
inline constexpr auto kSine480Window = formula::SineWindow<480>(formula::Q15Rule::kFloor32768);
inline constexpr auto kLowOverlap480Window = formula::LowOverlapWindow<480, 120>();

// IMDCT rotations of N lines: N/2 words, cos in the low half, sin in the high half.
inline constexpr auto kPreRotation1024 = formula::PreRotation<1024>();
inline constexpr auto kPostRotation1024 = formula::PostRotation<1024>();
inline constexpr auto kPreRotation960 = formula::PreRotation<960>();
inline constexpr auto kPostRotation960 = formula::PostRotation<960>();
inline constexpr auto kPreRotation512 = formula::PreRotation<512>();
inline constexpr auto kPostRotation512 = formula::PostRotation<512>();
inline constexpr auto kPreRotation480 = formula::PreRotation<480>();
inline constexpr auto kPostRotation480 = formula::PostRotation<480>();
inline constexpr auto kPreRotation128 = formula::PreRotation<128>();
inline constexpr auto kPostRotation128 = formula::PostRotation<128>();
inline constexpr auto kPreRotation120 = formula::PreRotation<120>();
inline constexpr auto kPostRotation120 = formula::PostRotation<120>();

// FFT twiddles e^(-j 2 pi k / N), N words for an N-point transform.
inline constexpr auto kFftTwiddles512 = FftTwiddlesQ15<512>(512);
inline constexpr auto kFftTwiddles256 = FftTwiddlesQ15<256>(256);
inline constexpr auto kFftTwiddles64 = FftTwiddlesQ15<64>(64);
inline constexpr auto kFftTwiddles32 = FftTwiddlesQ15<32>(32);
inline constexpr auto kFftTwiddles16 = FftTwiddlesQ15<16>(16);
inline constexpr auto kFftTwiddles4 = FftTwiddlesQ15<4>(4);

// Twiddles of the 15 x 2^k transforms: e^(+j 2 pi k / n) for k up to 14 (n/15 - 1).
inline constexpr auto kFft15Twiddles480 = FftTwiddlesQ15<435>(480, true);
inline constexpr auto kFft15Twiddles240 = FftTwiddlesQ15<211>(240, true);
inline constexpr auto kFft15Twiddles60 = FftTwiddlesQ15<43>(60, true);

}  // namespace zkaudec::aac
