// The steps that AMR-NB's and AMR-WB's discontinuous transmission take alike: the hangover count, the inverse of
// the SID period, and the interpolation of comfort-noise parameters between two SIDs.
#pragma once

#include "common/basic_op.h"

#include <algorithm>
#include <cstdint>

namespace zkaudec::amr {

// One frame of the hangover count after a SID or an empty frame: whether a hangover is added (more than 30
// frames since the count last ran out), and the counts for the next frame.
constexpr bool AmrCountHangover(int16_t& elapsed, int16_t& hangover) {
  if (elapsed > 30) {
    elapsed = hangover = 0;
    return true;
  }
  if (hangover == 0) {
    elapsed = 0;
  } else {
    --hangover;
  }
  return false;
}

// 1 / frames in Q15 for a SID period of one frame or more (32767 for one). A period longer than 32 frames counts
// as 32, whose divisor of 2^15 saturates to 32767 rather than wrapping: its inverse is 1024, as it should be.
constexpr int16_t AmrSidPeriodInverse(int frames) {
  return BasicOpDivS(1024, BasicOpShl(int16_t(std::min(frames, 32)), 10));
}

// The newer SID's weight (Q14, 0 to 16384) after `frames` frames of a period whose inverse is `inverse`.
constexpr int16_t AmrSidWeight(int16_t frames, int16_t inverse) {
  const int16_t weight = BasicOpMult(BasicOpShl(frames, 10), inverse);
  return int16_t(std::min<int16_t>(weight, 1024) * 16);
}

// Interpolates n spectral parameters and the log energy between the last SID (`now`) and the one before
// (`before`) by `weight` (Q14): the parameters into `out`, the energy as its result (Q16 of the inputs' scale).
constexpr int32_t AmrInterpolateSid(int16_t weight, const int16_t* now, const int16_t* before, int n, int16_t logEn,
                                    int16_t oldLogEn, int16_t* out) {
  const int16_t rest = int16_t(16384 - weight);
  for (int i = 0; i < n; ++i)
    out[i] = BasicOpShl(BasicOpAdd(BasicOpMult(weight, now[i]), BasicOpMult(rest, before[i])), 1);
  return BasicOpLMac(BasicOpLMult(weight, logEn), rest, oldLogEn);
}

}  // namespace zkaudec::amr
