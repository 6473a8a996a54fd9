// The polyphase synthesis filter bank (ISO/IEC 11172-3 2.4.3.2.2): matrixing into a 64-value vector, a history of
// sixteen vectors per channel, and the 512-tap window.
#include "common/basic_op.h"
#include "common/sample_store.h"
#include "decoders/mpa/dct.h"
#include "decoders/mpa/decoder.h"
#include "decoders/mpa/tables/synthesis_window.h"
#include "platform/window_pair.h"

#include <cstring>

namespace zkaudec::mpa {
namespace {

// Subband samples are Q26 and the window Q30, so a sum of products is Q56; PCM is Q15.
constexpr int kOutputShift = 41;

// D_i x 2^30 (exact: the table holds D x 2^16).
constexpr int32_t D(int i) { return kWindow[i / 32][i % 32] * (1 << 14); }

// The 64-value vector V of the standard follows from X = DCT-II(S) as V_n = X_16+n (n < 16), V_16 = 0,
// V_n = -X_48-n (16 < n < 48), V_n = -X_n-48 (n >= 48). Output n sums V_n of the slots at even distance 2q with
// D_64q+n and V_32+n of the slots at odd distance with D_64q+32+n. With the slots holding X, outputs n and 32 - n
// (n = 1 to 15) read the same two values of each pair of slots, a = X_16+n (even) and b = X_16-n (odd):
//   out_n = sum a D_64q+n - b D_64q+32+n,   out_32-n = sum -a D_64q+32-n - b D_64q+64-n.
// Four coefficients a pair of slots q: for out_n those of a and b, then for out_32-n those of a and b; those of
// output n at n kWindowPairWords, one n after another as the window's pair loop reads them.
constexpr int kFoldWords = 4;
constexpr int kHalf = kSubbands / 2;
static_assert(kFoldWords * 8 == kWindowPairWords, "a pair of outputs takes four coefficients for each of 8 steps");
constexpr std::array<int32_t, kHalf* kWindowPairWords> kFolds = [] {
  std::array<int32_t, kHalf * kWindowPairWords> f{};
  auto set = [&](int n, int q, int32_t a, int32_t b, int32_t a2, int32_t b2) {
    int32_t* at = f.data() + n * kWindowPairWords + kFoldWords * q;
    at[0] = a, at[1] = b, at[2] = a2, at[3] = b2;
  };
  for (int n = 1; n < 16; ++n)
    for (int q = 0; q < 8; ++q) set(n, q, D(64 * q + n), -D(64 * q + 32 + n), -D(64 * q + 32 - n), -D(64 * q + 64 - n));
  // Output 0 reads X_16 of both slots, output 16 X_0 of the odd ones.
  for (int q = 0; q < 8; ++q) set(0, q, D(64 * q), -D(64 * q + 32), 0, -D(64 * q + 48));
  return f;
}();
static_assert(2 * kSlotWords == kWindowPairStride, "a step of the window goes over two slots");

static_assert(kOutputShift == kWindowPcmShift, "the window's pairs give PCM of the same shift");

inline int16_t Pcm(uint64_t acc) { return Saturate16(int64_t(acc) >> kOutputShift); }

// The 32 output samples of the newest slot `base`, in the processor's byte order at out + n step (`out` even,
// `step` in bytes). The sums wrap rather than overflow: only damaged data comes near 2^63.
void Window(const int32_t* base, uint8_t* out, int step) {
  uint64_t first = 0, middle = 0;
#pragma GCC unroll 8
  for (int q = 0; q < 8; ++q) {
    const int32_t* even = base + 64 * q;
    const int32_t* c = kFolds.data() + kFoldWords * q;
    first += uint64_t(int64_t(even[16]) * c[0]) + uint64_t(int64_t(even[48]) * c[1]);
    middle += uint64_t(int64_t(even[32]) * c[3]);
  }
  StoreSample<true>(out, Pcm(first));
  StoreSample<true>(out + kHalf * step, Pcm(middle));
  dsp::WindowPairsToPcm(base + 17, base + 47, kFolds.data() + kWindowPairWords, kHalf - 1, out + step,
                        out + (kSubbands - 1) * step, step);
}

// The block's 32 samples to the output, `step` samples apart, or each to both samples of a frame.
template <bool kAligned>
void StoreBlock(const int16_t* pcm, uint8_t* out, int step, bool twice) {
  if (twice) {
    for (int n = 0; n < kSubbands; ++n) {
      StoreSample<kAligned>(out + 2 * n * kSampleBytes, pcm[n]);
      StoreSample<kAligned>(out + (2 * n + 1) * kSampleBytes, pcm[n]);
    }
  } else {
    for (int n = 0; n < kSubbands; ++n) StoreSample<kAligned>(out + n * step * kSampleBytes, pcm[n]);
  }
}

// v times a pre-rotation cosine (Q31) of a DCT-IV, as MpaDecDctIV scales its input.
inline int32_t Rotate(int32_t v, int32_t c) { return Shl(MulHalf(v, c), 2); }

// The cosines of the first two levels of the 32-point DCT-II, in the order its first pass takes them: for k < 8,
// those of the 16-point DCT-IV at k and 15 - k, then that of the 8-point one at k.
constexpr std::array<std::array<int32_t, 3>, 8> kFirstPass = [] {
  std::array<std::array<int32_t, 3>, 8> c{};
  for (int k = 0; k < 8; ++k) c[k] = {kDctPreRotation<16>[k], kDctPreRotation<16>[15 - k], kDctPreRotation<8>[k]};
  return c;
}();

}  // namespace

void MpaDecDct32(const int32_t* in, int stride, int32_t* out, int32_t* copy) {
  // The inputs of the four 8-point transforms: the sums and differences of the 16-point DCT-II of the sums (a, b),
  // then those of the 16-point DCT-IV of the differences (c, d).
  constexpr int kEighth = 8;
  int32_t t[kSubbands];
  int32_t *a = t, *b = t + kEighth, *c = t + 2 * kEighth, *d = t + 3 * kEighth;
  for (int k = 0; k < kEighth; ++k) {
    const int32_t x0 = in[k * stride], x1 = in[(15 - k) * stride];
    const int32_t x2 = in[(16 + k) * stride], x3 = in[(31 - k) * stride];
    const std::array<int32_t, 3>& cosine = kFirstPass[k];
    const int32_t s0 = WrapAdd(x0, x3), s1 = WrapAdd(x1, x2);
    const int32_t d0 = Rotate(WrapSub(x0, x3), cosine[0]), d1 = Rotate(WrapSub(x1, x2), cosine[1]);
    a[k] = WrapAdd(s0, s1);
    b[k] = Rotate(WrapSub(s0, s1), cosine[2]);
    c[k] = WrapAdd(d0, d1);
    d[k] = Rotate(WrapSub(d0, d1), cosine[2]);
  }
  // One at a time, so that each fits the registers.
  for (int32_t* block = t; block < t + kSubbands; block += kEighth) MpaDecDctII<kEighth>(block);
  // X_4j = a_j and X_4j+2 = the 8-point DCT-IV of b; the odd X come from the 16-point DCT-IV whose even values are
  // c and odd values the 8-point DCT-IV of d. Each DCT-IV ends with v_0 / 2 and v_m - v_m-1.
  int32_t pb = b[0] >> 1, pd = d[0] >> 1;
  int32_t even = c[0] >> 1, odd = WrapSub(pd, even);
  auto put = [&](int j) {
    out[4 * j] = copy[4 * j] = a[j];
    out[4 * j + 1] = copy[4 * j + 1] = even;
    out[4 * j + 2] = copy[4 * j + 2] = pb;
    out[4 * j + 3] = copy[4 * j + 3] = odd;
  };
  put(0);
  for (int j = 1; j < kEighth; ++j) {
    pb = WrapSub(b[j], pb);
    pd = WrapSub(d[j], pd);
    even = WrapSub(c[j], odd);
    odd = WrapSub(pd, even);
    put(j);
  }
}

void MpaDecResetSynthesis(MpaDecSynthesisState& state) {
  std::memset(state.ring, 0, sizeof state.ring);
  for (int& slot : state.newest) slot = 0;
}

void MpaDecSynthesis(MpaDecSynthesisState& state, int channel, const int32_t* samples, int stride, uint8_t* out,
                     int step, bool twice) {
  const int slot = (state.newest[channel] - 1) & (kHistorySlots - 1);
  state.newest[channel] = slot;
  int32_t* base = state.ring[channel] + slot * kSlotWords;
  MpaDecDct32(samples, stride, base, base + kHistorySlots * kSlotWords);

  if (SampleAligned(out) && !twice) {
    Window(base, out, step * kSampleBytes);
  } else {
    int16_t pcm[kSubbands];
    Window(base, reinterpret_cast<uint8_t*>(pcm), kSampleBytes);
    if (SampleAligned(out)) {
      StoreBlock<true>(pcm, out, step, twice);
    } else {
      StoreBlock<false>(pcm, out, step, twice);
    }
  }
}

}  // namespace zkaudec::mpa
