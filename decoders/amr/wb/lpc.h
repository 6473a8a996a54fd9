// AMR-WB's ISF decoding and the linear-prediction filters made from it.
#pragma once

#include "decoders/amr/wb/speech.h"

#include <cstdint>

namespace zkaudec::amrwb {

inline constexpr int16_t kIsfInit[kOrder] = {1024, 2048,  3072,  4096,  5120,  6144,  7168,  8192,
                                             9216, 10240, 11264, 12288, 13312, 14336, 15360, 3840};

// Holds the ISFs at least `minDist` apart, in rising order.
void AmrWbDecReorderIsf(int16_t* isf, int16_t minDist, int n);
// The frame's ISFs from their indices (36 or 46 bits), or concealed from the last ones under a bad frame.
void AmrWbDecDecodeIsf(AmrWbDecState& s, bool bits36, const int16_t* index, bool bfi, int16_t* isf);
// ISFs to the cosine domain.
void AmrWbDecIsfIsp(const int16_t* isf, int16_t* isp, int m);
// ISPs to the LP coefficients of order m; `adaptive` lowers their scale (and a[0]) when a sum would not fit.
void AmrWbDecIspAz(const int16_t* isp, int16_t* a, int m, bool adaptive);
// Weighted coefficients a[i] * gamma^i.
void AmrWbDecWeightA(const int16_t* a, int16_t* ap, int16_t gamma, int m);
// Extends the ISFs to order 20 for the high band's synthesis filter.
void AmrWbDecIsfExtrapolation(int16_t* hf);

}  // namespace zkaudec::amrwb
