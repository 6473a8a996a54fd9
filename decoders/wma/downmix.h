// Mixing the decoded channels into the output layout that the host asked for, through a gain matrix built from
// the two speaker masks.
#pragma once

#include <cstdint>

namespace zkaudec::wma {

constexpr uint32_t kMaxChannels = 8;
constexpr int16_t kUnityGain = 16383;  // the largest Q14 gain, which stands for 1.0

// Q14 gains, output channel by input channel, channels in the order of their mask bits.
using WmaDecMixMatrix = int16_t[kMaxChannels][kMaxChannels];

// 16384 x in single precision, clamped to -16384..16383 and truncated.
int16_t WmaDecQ14(float x);

// Pans every input speaker between the two output speakers around it; a layout that the masks do not describe
// (bits above 10, a count that disagrees, nothing but the low-frequency channel) gives the identity.
void WmaDecDownmixMatrix(uint32_t inputMask, uint32_t inputChannels, uint32_t outputMask, uint32_t outputChannels,
                         WmaDecMixMatrix& matrix);

// Adds samples [lead, length - trail) of one input channel, shifted right by `shift`, times `gain`, into one output
// channel of interleaved 16-bit PCM with `stride` samples between frames, saturating.
void WmaDecMixAdd(int16_t* out, const int32_t* samples, uint32_t length, int16_t gain, uint32_t stride, int shift,
                  uint32_t lead, uint32_t trail);

}  // namespace zkaudec::wma
