// The AC-3 decoder's operator set. The saturating sums and differences, the saturating left shift, the 16-bit
// saturation and the wrapping sum and difference are the common ones (common/basic_op.h); what is its own are the
// 32 by 16 products on the processor's multiply instructions.
#pragma once

#include "common/basic_op.h"
#include "platform/dsp.h"

#include <cstdint>

namespace zkaudec::ac3 {

// floor(x c / 2^16) of a 16-bit c: the 32 by 16 product without the doubling.
inline int32_t MulHigh(int32_t x, int32_t c) { return dsp::SmulWB(x, c); }

// BasicOpMulW's bits, sat32(2 floor(x v / 2^16)), as a saturating sum of two 32 by 16 products.
inline int32_t MulW(int32_t x, int32_t v) { return dsp::QAdd(dsp::SmulWB(x, v), dsp::SmulWB(x, v)); }

}  // namespace zkaudec::ac3
