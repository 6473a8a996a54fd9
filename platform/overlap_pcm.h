// One channel of a stereo overlap-add straight into 16-bit frames: the previous block's tail and the current
// block's head under a window of Q15 values, each output saturated to a sample. Like dsp.h, a portable form and, on
// ARMv5TE and later, one with the same bits.
#pragma once

#include "platform/dsp.h"

#include <cstdint>
#include <cstring>

namespace zkaudec {

// The shift from an overlap sum to its sample.
inline constexpr int kOverlapPcmShift = 6;

namespace dsp_portable {

// x >> 6 saturated to 16 bits: it fits when its bits from 15 up all equal its sign, and is otherwise the limit of
// that sign, 32767 ^ sign.
inline int16_t OverlapSample(int32_t x) {
  const int32_t shifted = x >> kOverlapPcmShift;
  const int32_t sign = x >> 31;
  return int16_t((shifted >> 15) == sign ? shifted : INT16_MAX ^ sign);
}

// For k below a, with p = previous[k], y = current[a - 1 - k], r = window[k] and f = window[2a - 1 - k]: the sample
// of SmulWB(p, f) - SmulWB(y, r) into frame k and that of SmulWB(y, f) + SmulWB(p, r) into frame 2a - 1 - k, both
// sums wrapping. Frames are 4 bytes from `pcm` on, the sample in the first 2 of each, in the processor's byte order
// at any address; the other 2 are left alone.
inline void OverlapToStereoPcm(uint8_t* pcm, const int32_t* previous, const int32_t* current, const int16_t* window,
                               uint32_t a) {
  uint8_t* last = pcm + 4 * (2 * a - 1);
  for (uint32_t k = 0; k < a; ++k, pcm += 4, last -= 4) {
    const int32_t p = previous[k], y = current[a - 1 - k], r = window[k], f = window[2 * a - 1 - k];
    const int16_t first = OverlapSample(int32_t(uint32_t(SmulWB(p, f)) - uint32_t(SmulWB(y, r))));
    const int16_t second = OverlapSample(int32_t(uint32_t(SmulWB(y, f)) + uint32_t(SmulWB(p, r))));
    std::memcpy(pcm, &first, sizeof first);
    std::memcpy(last, &second, sizeof second);
  }
}

}  // namespace dsp_portable

#if defined(ZKAUDEC_ARM_DSP) && !defined(__thumb__) && defined(__ARMEL__)
#define ZKAUDEC_ARM_OVERLAP_PCM 1
namespace dsp_arm {

// Two frames from each end a step, the window's two pairs of values each with one load (platform/overlap_pcm.cpp):
// `pcm` even, `window` on a 4-byte boundary, a even and at least 2. Hidden, so that calls from the library go
// straight to it.
[[gnu::visibility("hidden")]] void OverlapToStereoPcm(uint8_t* pcm, const int32_t* previous, const int32_t* current,
                                                      const int16_t* window, uint32_t a);

}  // namespace dsp_arm
#elif defined(ZKAUDEC_ARM_DSP)
namespace dsp_arm {
using dsp_portable::OverlapToStereoPcm;
}  // namespace dsp_arm
#endif

}  // namespace zkaudec
