// Unnormalised DCT-II and DCT-IV of the sizes the decoder uses (32 for the polyphase matrixing, 18 and 6 for the
// inverse MDCTs), in place over 32-bit values, by the recursion
//   DCT-II_N(x)_2m = DCT-II_N/2(x_k + x_N-1-k)_m,  DCT-II_N(x)_2m+1 = DCT-IV_N/2(x_k - x_N-1-k)_m,
//   DCT-IV_M(u)_m = c_m - DCT-IV_M(u)_m-1 with c = DCT-II_M(2 cos((2k + 1) pi / 4M) u_k) (and the 0th half of c_0),
// down to odd sizes that are evaluated directly. Coefficients are Q31; every product keeps its high word.
#pragma once

#include "decoders/mpa/fixed.h"

#include <array>
#include <cstdint>

namespace zkaudec::mpa {
// cos((2k + 1) pi / 4M) for k < M, Q31.
template <int M>
constexpr std::array<int32_t, M> kDctPreRotation = [] {
  std::array<int32_t, M> c{};
  for (int k = 0; k < M; ++k) c[k] = math::Q31(math::Cos((2 * k + 1) * math::kPi / (4 * M)));
  return c;
}();

// cos((2k + 1) m pi / 2N) for the direct odd sizes, [m][k], Q31.
template <int N>
constexpr std::array<std::array<int32_t, N>, N> kDctDirect = [] {
  std::array<std::array<int32_t, N>, N> c{};
  for (int m = 0; m < N; ++m)
    for (int k = 0; k < N; ++k) c[m][k] = math::Q31(math::Cos((2 * k + 1) * m * math::kPi / (2 * N)));
  return c;
}();

#define ZKAUDEC_MPA_FLAT [[gnu::always_inline]] inline

template <int N>
ZKAUDEC_MPA_FLAT void MpaDecDctII(int32_t* x);

template <int M>
ZKAUDEC_MPA_FLAT void MpaDecDctIV(int32_t* u) {
#pragma GCC unroll 32
  for (int k = 0; k < M; ++k) u[k] = Shl(MulHalf(u[k], kDctPreRotation<M>[k]), 2);
  MpaDecDctII<M>(u);
  int32_t previous = u[0] >> 1;
  u[0] = previous;
#pragma GCC unroll 32
  for (int m = 1; m < M; ++m) previous = u[m] = WrapSub(u[m], previous);
}

template <int N>
ZKAUDEC_MPA_FLAT void MpaDecDctII(int32_t* x) {
  if constexpr (N == 1) {
    return;
  } else if constexpr (N % 2 == 0) {
    int32_t sums[N / 2], differences[N / 2];
#pragma GCC unroll 32
    for (int k = 0; k < N / 2; ++k) {
      sums[k] = WrapAdd(x[k], x[N - 1 - k]);
      differences[k] = WrapSub(x[k], x[N - 1 - k]);
    }
    MpaDecDctII<N / 2>(sums);
    MpaDecDctIV<N / 2>(differences);
#pragma GCC unroll 32
    for (int m = 0; m < N / 2; ++m) {
      x[2 * m] = sums[m];
      x[2 * m + 1] = differences[m];
    }
  } else {
    // Odd N: x_k and x_N-1-k meet with the same cosine up to the sign (-1)^m; the middle term is
    // cos(m pi / 2).
    constexpr int kHalf = (N - 1) / 2;
    int32_t sums[kHalf], differences[kHalf];
#pragma GCC unroll 32
    for (int k = 0; k < kHalf; ++k) {
      sums[k] = WrapAdd(x[k], x[N - 1 - k]);
      differences[k] = WrapSub(x[k], x[N - 1 - k]);
    }
    const int32_t middle = x[kHalf];
    int32_t out[N];
#pragma GCC unroll 32
    for (int m = 0; m < N; ++m) {
      int32_t acc = 0;
      if (m % 2 == 0) {
#pragma GCC unroll 32
        for (int k = 0; k < kHalf; ++k) acc = WrapAdd(acc, MulHalf(sums[k], kDctDirect<N>[m][k]));
        acc = WrapDouble(acc);
        acc = (m / 2) % 2 == 0 ? WrapAdd(acc, middle) : WrapSub(acc, middle);
      } else {
#pragma GCC unroll 32
        for (int k = 0; k < kHalf; ++k) acc = WrapAdd(acc, MulHalf(differences[k], kDctDirect<N>[m][k]));
        acc = WrapDouble(acc);
      }
      out[m] = acc;
    }
#pragma GCC unroll 32
    for (int m = 0; m < N; ++m) x[m] = out[m];
  }
}

#undef ZKAUDEC_MPA_FLAT

// The 32-point DCT-II of the polyphase matrixing with the bits of MpaDecDctII<32>, worked in passes small enough
// for the registers of a small processor: the first two levels of the recursion together, the four 8-point
// transforms, and the last steps of the two DCT-IVs as the results are written. Reads in[k stride] for k < 32 and
// writes X_k to both out[k] and copy[k].
void MpaDecDct32(const int32_t* in, int stride, int32_t* out, int32_t* copy);

}  // namespace zkaudec::mpa
