// Clearing a run of 32-bit words. Like dsp.h, a portable form and, on ARMv5TE and later, one that stores eight
// words an instruction, where the C library's fill costs about four times as much on a run of a few kilobytes.
#pragma once

#include "platform/dsp.h"

#include <cstdint>
#include <cstring>

namespace zkaudec {

// The forms clear their words in groups of this many.
inline constexpr uint32_t kClearWordsGroup = 8;

namespace dsp_portable {

// data[i] = 0 for i below count, a multiple of kClearWordsGroup (0 allowed).
inline void ClearWords(int32_t* data, uint32_t count) { std::memset(data, 0, sizeof(int32_t) * count); }

}  // namespace dsp_portable

#if defined(ZKAUDEC_ARM_DSP) && !defined(__thumb__)
#define ZKAUDEC_ARM_CLEAR_WORDS 1
namespace dsp_arm {

// Eight words a store (platform/clear_words.cpp). Hidden, so that calls from the library go straight to it.
[[gnu::visibility("hidden")]] void ClearWords(int32_t* data, uint32_t count);

}  // namespace dsp_arm
#elif defined(ZKAUDEC_ARM_DSP)
namespace dsp_arm {
using dsp_portable::ClearWords;
}  // namespace dsp_arm
#endif

}  // namespace zkaudec
