// The two rotations around a transform's complex FFT, by words of two Q15 values (c in the low, s in the high 16
// bits, standing for c + js), each product floor(x c / 2^15) modulo 2^32 (MulQ15). Like dsp.h, a portable form
// and, on ARMv5TE and later, one with the same bits.
#pragma once

#include "platform/dsp.h"

#include <cstdint>

namespace zkaudec {

namespace dsp_portable {

// floor(x c / 2^15) modulo 2^32, c a Q15 value.
inline int32_t MulQ15(int32_t x, int32_t c) { return int32_t(uint32_t(uint64_t((int64_t(x) * c) >> 15))); }

inline int32_t LowQ15(uint32_t word) { return int16_t(uint16_t(word)); }
inline int32_t HighQ15(uint32_t word) { return int32_t(word) >> 16; }

// (a + jb)(c + js) into the two words at `point`, each sum wrapping.
inline void RotateQ15(int32_t* point, int32_t a, int32_t b, uint32_t word) {
  const int32_t c = LowQ15(word), s = HighQ15(word);
  point[0] = int32_t(uint32_t(MulQ15(a, c)) - uint32_t(MulQ15(b, s)));
  point[1] = int32_t(uint32_t(MulQ15(a, s)) + uint32_t(MulQ15(b, c)));
}

// With h = 2 quarter words of `input` and, for k below quarter / 2, p = places[k placeStep]: point p of `output`
// gets (input[2k] + j input[h - 1 - 2k]) times words[k], and point quarter - 1 - p gets
// (input[h - 2 - 2k] + j input[2k + 1]) times words[quarter - 1 - k]. quarter is even and at least 2, every place
// below quarter; `output` must not overlap `input`.
inline void RotateToPlaces(const int32_t* input, int32_t* output, const uint32_t* words, const uint16_t* places,
                           int placeStep, uint32_t quarter) {
  const uint32_t h = 2 * quarter;
  for (uint32_t k = 0; k < quarter / 2; ++k) {
    const uint32_t p = places[k * uint32_t(placeStep)];
    RotateQ15(output + 2 * p, input[2 * k], input[h - 1 - 2 * k], words[k]);
    RotateQ15(output + 2 * (quarter - 1 - p), input[h - 2 - 2 * k], input[2 * k + 1], words[quarter - 1 - k]);
  }
}

// -(x >> 8), wrapping.
inline int32_t NegatedEighth(int32_t x) { return int32_t(0u - uint32_t(x >> 8)); }

// In place over `quarter` complex points (quarter even, at least 2): for k below quarter / 2, point k = (r + ji)
// times words[k] gives e = re and o = -im, point m = quarter - 1 - k times words[m] gives e' and o', and then
// point k becomes (-(o >> 8), -(e' >> 8)) and point m (-(o' >> 8), -(e >> 8)), all wrapping.
inline void RotateMirroredPairs(int32_t* data, const uint32_t* words, uint32_t quarter) {
  for (uint32_t k = 0; k < quarter / 2; ++k) {
    int32_t* low = data + 2 * k;
    int32_t* high = data + 2 * (quarter - 1 - k);
    int32_t x[2], y[2];
    RotateQ15(x, low[0], low[1], words[k]);
    RotateQ15(y, high[0], high[1], words[quarter - 1 - k]);
    low[0] = NegatedEighth(int32_t(0u - uint32_t(x[1])));
    low[1] = NegatedEighth(y[0]);
    high[0] = NegatedEighth(int32_t(0u - uint32_t(y[1])));
    high[1] = NegatedEighth(x[0]);
  }
}

}  // namespace dsp_portable

#if defined(ZKAUDEC_ARM_DSP) && !defined(__thumb__) && defined(__ARMEL__)
#define ZKAUDEC_ARM_ROTATE_Q15 1
namespace dsp_arm {

// Each point's products by four 64-bit multiplies, c taken as c 2^16 so that its words need no sign extension,
// the halves of the two products of a sum joined by shifts in the adds (platform/rotate_q15.cpp). Hidden, so that
// calls from the library go straight to them.
[[gnu::visibility("hidden")]] void RotateToPlaces(const int32_t* input, int32_t* output, const uint32_t* words,
                                                  const uint16_t* places, int placeStep, uint32_t quarter);
[[gnu::visibility("hidden")]] void RotateMirroredPairs(int32_t* data, const uint32_t* words, uint32_t quarter);

}  // namespace dsp_arm
#elif defined(ZKAUDEC_ARM_DSP)
namespace dsp_arm {
using dsp_portable::RotateMirroredPairs;
using dsp_portable::RotateToPlaces;
}  // namespace dsp_arm
#endif

}  // namespace zkaudec
