// The AC-3 decoder's operator set: the common saturating 32-bit operators and the 32 by 16 fractional products.
#pragma once

#include "common/basic_op.h"
#include "platform/dsp.h"

#include <cstdint>

namespace zkaudec::ac3 {

using zkaudec::Saturate32;

// A 32-bit value clamped to 16 bits.
inline int16_t Saturate16(int32_t value) { return int16_t(dsp::SignedSaturate<16>(value)); }

// sat32(a + b) and sat32(a - b), by the processor's saturating instructions where it has them.
inline int32_t AddSat(int32_t a, int32_t b) { return dsp::QAdd(a, b); }
inline int32_t SubSat(int32_t a, int32_t b) { return dsp::QSub(a, b); }

constexpr int32_t WrappingAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
constexpr int32_t WrappingNegate(int32_t a) { return int32_t(0u - uint32_t(a)); }

// floor(x c / 2^16) of a 16-bit c: the 32 by 16 product without the doubling.
inline int32_t MulHigh(int32_t x, int32_t c) { return dsp::SmulWB(x, c); }

// sat32(2 floor(x v / 2^16)): x times a Q15 value.
inline int32_t MulW(int32_t x, int32_t v) { return dsp::QAdd(dsp::SmulWB(x, v), dsp::SmulWB(x, v)); }

// Left shift by a count from 0 to 31, saturating.
constexpr int32_t ShlSat(int32_t x, int count) { return Saturate32(int64_t(x) * (int64_t(1) << count)); }

}  // namespace zkaudec::ac3
