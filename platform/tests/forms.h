// The forms of a platform primitive that its tests run: the portable one, and on ARM the instruction form beside it.
#pragma once

#if defined(ZKAUDEC_ARM_DSP)
#define ZKAUDEC_PLATFORM_FORMS(...) \
  { dsp_portable::__VA_ARGS__, dsp_arm::__VA_ARGS__ }
#else
#define ZKAUDEC_PLATFORM_FORMS(...) \
  { dsp_portable::__VA_ARGS__ }
#endif
