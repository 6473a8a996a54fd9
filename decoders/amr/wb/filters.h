// AMR-WB's filters: synthesis, de-emphasis, high-pass, band and up-sampling filters, pitch interpolation and gain
// control.
#pragma once

#include "decoders/amr/wb/kernels.h"
#include "decoders/amr/wb/speech.h"

#include <cstdint>
#include <cstring>

namespace zkaudec::amrwb {

inline constexpr int16_t kFir6k7k[31] = {-32,    47,   32,    -27,    -369,  1122,   -1421, 0,    3798,   -8880, 12349,
                                         -10984, 3548, 7766,  -18001, 22118, -18001, 7766,  3548, -10984, 12349, -8880,
                                         3798,   0,    -1421, 1122,   -369,  -27,    32,    47,   -32};
inline constexpr int16_t kFir7k[31] = {-21,   47,   -89,   146,  -203,  229,  -177,  0,    335,   -839, 1485,
                                       -2211, 2931, -3542, 3953, 28682, 3953, -3542, 2931, -2211, 1485, -839,
                                       335,   0,    -177,  229,  -203,  146,  -89,   47,   -21};

// The 1/A(z) synthesis of a subframe in double precision (high and low words), for the de-emphasis.
// `hi` and `lo` lie at 4-byte boundaries, 16 words after the memory's first word.
void AmrWbDecSynFilt32(const int16_t* a, const int16_t* exc, int qNew, int16_t* hi, int16_t* lo);
// De-emphasis of the double-precision synthesis into 16-bit samples.
void AmrWbDecDeemph32(const int16_t* hi, const int16_t* lo, int16_t* y, int16_t mu, int16_t* mem);
// The 50 Hz high-pass filter at 12.8 kHz.
void AmrWbDecHp50(int16_t* x, int n, int16_t* mem);
// The 400 Hz high-pass filter of the high band at 12.8 kHz.
void AmrWbDecHp400(int16_t* x, int16_t* mem);
// A 31-tap filter over 80 samples; `quarter` scales the input down by 4 first (the band filter's headroom).
void AmrWbDecFir31(int16_t* signal, int16_t* mem, const int16_t* h, bool quarter);
// Up-sampling of one subframe from 12.8 kHz to 16 kHz.
void AmrWbDecOversamp16k(const int16_t* in, int16_t* out, int16_t* mem);
// The adaptive codebook vector at a lag with a quarter-sample fraction.
void AmrWbDecPredLt4(int16_t* exc, int t0, int frac);
// The low-pass smoothing of the adaptive vector used at the lowest mode.
void AmrWbDecLowpassExc(int16_t* exc);
// Scales the high band to the energy of the input it was made from.
void AmrWbDecAgc2(const int16_t* in, int16_t* out);

// The 1/A(z) synthesis of order m over n samples, with its memory.
template <int m>
void AmrWbDecSynFilt(const int16_t* a, const int16_t* x, int16_t* y, int n, int16_t* mem) {
  int16_t buffer[20 + 80];
  std::memcpy(buffer, mem, m * sizeof(int16_t));
  int16_t* yy = buffer + m;
  const int s = BasicOpNormS(a[0]) - 2;
  const int16_t a0 = int16_t(a[0] >> 1);
  // While the coefficients' sizes add up to less than 2^16, no sum leaves 32 bits.
  int32_t weight = 0;
  for (int j = 1; j <= m; ++j) weight += a[j] < 0 ? -a[j] : a[j];
  const bool narrow = weight < 65536;
  for (int i = 0; i < n; ++i) {
    int32_t doubledSum = 0;
    if (narrow) {
      int32_t sum = 0;
#pragma GCC unroll 20
      for (int j = 1; j <= m; ++j) sum = dsp::SmlaBB(sum, a[j], yy[i - j]);
      doubledSum = dsp::QAdd(sum, sum);
    } else {
      int64_t sum = 0;
#pragma GCC unroll 20
      for (int j = 1; j <= m; ++j) sum += int32_t(a[j]) * yy[i - j];
      doubledSum = Saturate32(2 * sum);
    }
    const int32_t product = x[i] * a0;
    const int32_t L = dsp::QSub(dsp::QAdd(product, product), doubledSum);
    yy[i] = BasicOpRound(BasicOpLShl(L, 3 + s));
  }
  std::memcpy(y, yy, n * sizeof(int16_t));
  std::memcpy(mem, yy + n - m, m * sizeof(int16_t));
}

}  // namespace zkaudec::amrwb
