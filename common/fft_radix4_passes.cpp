#include "common/fft_radix4_passes.h"

#include "platform/fft_butterflies.h"

namespace zkaudec {
namespace {

// One radix-4 pass over groups of 4 kQuarter points. The quarter is fixed, so that the four points of a butterfly
// lie at constant offsets: point k + q takes twiddle 2tk, k + 2q twiddle tk and k + 3q twiddle 3tk, t being
// points / group.
template <uint32_t kQuarter>
void Radix4Pass(int32_t* data, uint32_t points, const uint32_t* twiddles) {
  using dsp_portable::FftLoad;
  constexpr uint32_t kOffset = 2 * kQuarter;  // words between the four points of a butterfly
  constexpr uint32_t kGroupWords = 8 * kQuarter;
  const uint32_t stride = points / (4 * kQuarter);
  int32_t* const end = data + 2 * points;
  // The first butterfly of each group takes no twiddles.
  for (int32_t* p = data; p < end; p += kGroupWords) {
    dsp_portable::FftButterfly4<kOffset>(p, FftLoad(p), FftLoad(p + kOffset), FftLoad(p + 2 * kOffset),
                                         FftLoad(p + 3 * kOffset));
  }
  // Butterflies of one pass touch disjoint points: walking k outside the groups loads each twiddle once.
  for (uint32_t k = 1; k < kQuarter; ++k) {
    dsp::FftRadix4Column<kQuarter>(data + 2 * k, end, twiddles[2 * stride * k], twiddles[stride * k],
                                   twiddles[3 * stride * k]);
  }
}

}  // namespace

void FftRadix4Passes(int32_t* data, uint32_t log2Points, const uint32_t* twiddles) {
  Invariant(log2Points <= kFftMaxLog2Points);
  const uint32_t points = 1u << log2Points;
  const uint32_t passes = log2Points / 2;
  if (passes >= 1) dsp::FftRadix4FirstButterflies(data, points);
  if (passes >= 2) Radix4Pass<4>(data, points, twiddles);
  if (passes >= 3) Radix4Pass<16>(data, points, twiddles);
  if (passes >= 4) Radix4Pass<64>(data, points, twiddles);
  if (passes >= 5) Radix4Pass<256>(data, points, twiddles);
}

void FftRadix2Pass(int32_t* data, uint32_t log2Points, const uint32_t* twiddles) {
  dsp::FftRadix2Butterflies(data, (1u << log2Points) / 2, twiddles);
}

void FftBitReversed(int32_t* data, uint32_t log2Points, const uint32_t* twiddles) {
  FftRadix4Passes(data, log2Points, twiddles);
  if (log2Points % 2 == 1) FftRadix2Pass(data, log2Points, twiddles);
}

}  // namespace zkaudec
