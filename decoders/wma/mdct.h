// The inverse MDCT and the sine-window overlap of the standard and 9 Professional engines, in place on 32-bit
// channel buffers, and the conversion of those buffers to 16-bit PCM.
//
// A block of M coefficients (M a power of two from 128 to 8192) becomes the M samples of its DCT-IV, divided by
// M / 2: y[n] = (2 / M) sum_k X[k] cos(pi / M (n + 1/2) (k + 1/2)). Reversed, these are the block's half of the
// time-domain aliased signal; the window overlap then rotates it against the previous block's tail, which leaves
// the finished (negated) output in the overlap region.
#pragma once

#include <cstdint>

namespace zkaudec::wma {

constexpr uint32_t kSmallestTransform = 128;
constexpr uint32_t kLargestTransform = 8192;

// `block` holds `length` coefficients on entry and the scaled DCT-IV on return. Every product is 32 x 16 bits in
// the FFT and 32 x 32 bits in the rotations; the FFT halves its data at each stage, so no stage overflows.
void WmaDecImdct(int32_t* block, uint32_t length);

// Reverses the `length` samples at `blockStart`; unless `reverseOnly`, then rotates the 2d samples around
// `blockStart` (d = half the shorter of the two lengths) through the sine window of half length d. The samples
// of the longer block beyond the overlap pass unwindowed.
void WmaDecWindowOverlap(int32_t* blockStart, uint32_t previousLength, uint32_t length, bool reverseOnly);

// cos(pi / M) and sin(pi / M) in Q31, M a power of two from 128 to 8192: the step of a rotation by pi / M.
struct WmaDecRotationStep {
  int32_t cos, sin;
};
WmaDecRotationStep WmaDecRotationStepOf(uint32_t length);

// Writes saturate16(round(samples[i] / 2^shift)) for i in [start, end) to `out`, `stride` samples apart.
void WmaDecPcmOut(const int32_t* samples, int16_t* out, uint32_t start, uint32_t end, int shift, uint32_t stride);

}  // namespace zkaudec::wma
