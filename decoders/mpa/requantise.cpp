// Layer III requantisation: |v|^(4/3) x 2^(A/4) in Q28, with A in quarter steps.
#include "decoders/mpa/requantise.h"

#include "common/const_math.h"
#include "decoders/mpa/tables/layer3.h"
#include "decoders/mpa/tables/power.h"

#include <array>
#include <cstddef>

namespace zkaudec::mpa {
namespace {

constexpr uint32_t kLargestMagnitude = 8206;  // 15 plus the largest 13-bit linbits value
// round(2^(k/4)) for k = 0 to 3, Q28.
constexpr auto kQuarterSteps = [] {
  std::array<int32_t, 4> steps{};
  for (std::size_t k = 0; k < steps.size(); ++k) steps[k] = int32_t(const_math::Round(const_math::Exp2(28 + k / 4.0)));
  return steps;
}();
constexpr uint8_t kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

// The exponent of kPower43 for magnitude 1, the smallest: from `whole` = kUnclampedWhole on, no right shift of a
// mantissa reaches 31.
constexpr int kSmallestExponent = int(kPower43[1] & 31);
constexpr int kUnclampedWhole = kSmallestExponent - 30;

// |q|^(4/3) x 2^(A/4) in Q28 for a magnitude 1 to kLargestMagnitude, A = 4 whole + the quarter step of `factor`;
// above INT32_MAX when 32 bits cannot hold it. kClamp: whole may be below kUnclampedWhole.
template <bool kClamp>
inline int64_t Scaled(uint32_t v, int whole, int64_t factor) {
  const uint32_t entry = kPower43[v];
  const int32_t mantissa = int32_t(entry >> 5);
  const int shift = whole + int(entry & 31);
  int32_t m;
  if (shift >= 1) {
    m = shift >= 31 || mantissa > (INT32_MAX >> shift) ? INT32_MAX : mantissa << shift;
  } else {
    m = mantissa >> (kClamp && -shift >= 31 ? 31 : -shift);
  }
  return (m * factor) >> 28;
}

// A band of lines with one exponent. CodecErrBadData when a value overflows 32 bits.
template <bool kClamp>
Result ScaleLines(const int32_t* in, int32_t* out, uint32_t count, int whole, int64_t factor) {
  // Many lines are -1, 0 or 1: those take q times the band's value of magnitude 1, unless that value overflows,
  // when only 0 does and the others fail below.
  const int64_t one = Scaled<kClamp>(1, whole, factor);
  const bool oneFits = one <= INT32_MAX;
  const int32_t unit = oneFits ? int32_t(one) : 0;
  const uint32_t offset = oneFits ? 1 : 0, span = oneFits ? 2 : 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t q = in[i];
    if (uint32_t(q) + offset <= span) {
      out[i] = q * unit;
      continue;
    }
    uint32_t v = uint32_t(q < 0 ? -q : q);
    if (v > kLargestMagnitude) v = kLargestMagnitude;
    const int64_t product = Scaled<kClamp>(v, whole, factor);
    if (product > INT32_MAX) return CodecErrBadData;
    out[i] = q < 0 ? -int32_t(product) : int32_t(product);
  }
  return 0;
}

Result ScaleBand(const int32_t* in, int32_t* out, uint32_t count, int exponent) {
  const int whole = exponent >> 2;  // floor(A / 4)
  const int64_t factor = kQuarterSteps[exponent & 3];
  return whole >= kUnclampedWhole ? ScaleLines<false>(in, out, count, whole, factor)
                                  : ScaleLines<true>(in, out, count, whole, factor);
}

}  // namespace

Result MpaDecRequantise(int32_t* lines, uint32_t& nonZero, const MpaDecGranuleChannel& g,
                        const MpaDecScaleFactorSet& sf, int preflag, const MpaDecHeader& header) {
  const auto* longBands = kLongBands[header.bandRow];
  const auto* shortBands = kShortBands[header.bandRow];
  const int multiplier = g.scalefacScale + 1;
  const bool isShort = g.windowSwitching && g.blockType == 2;

  uint32_t line = 0;
  if (!isShort || g.mixedBlock) {
    // Long bands: all of a long block, the first 36 lines of a mixed one.
    const uint32_t end = isShort ? 36 : nonZero;
    for (int band = 0; band < 22 && line < end; ++band) {
      const uint32_t bandEnd = uint32_t(longBands[band + 1]);
      const uint32_t stop = bandEnd < end ? bandEnd : end;
      const int pre = preflag ? kPretab[band] : 0;
      const int exponent = g.globalGain - 2 * ((sf.longBands[band] + pre) * multiplier + 105);
      if (Result r = ScaleBand(lines + line, lines + line, stop - line, exponent); Failed(r)) return r;
      line = stop;
    }
    if (!isShort) return 0;
  }
  // Short bands: window w's line i of a band goes to 3 x (band start + i) + w.
  int32_t band[3 * 66];
  for (int b = g.mixedBlock ? 3 : 0; b < 13 && 3u * shortBands[b] < nonZero; ++b) {
    const uint32_t start = 3u * shortBands[b], width = shortBands[b + 1] - shortBands[b];
    for (int w = 0; w < 3; ++w) {
      const int exponent = g.globalGain - 2 * (sf.shortBands[b][w] * multiplier + 4 * g.subblockGain[w] + 105);
      if (Result r = ScaleBand(lines + start + w * width, band + w * width, width, exponent); Failed(r)) return r;
    }
    for (int w = 0; w < 3; ++w)
      for (uint32_t i = 0; i < width; ++i) lines[start + 3 * i + w] = band[w * width + i];
    if (start + 3 * width > nonZero) nonZero = start + 3 * width;
  }
  return 0;
}

}  // namespace zkaudec::mpa
