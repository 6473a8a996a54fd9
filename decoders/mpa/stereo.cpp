// Layer III joint stereo: mid/side and intensity (ISO/IEC 11172-3 2.4.3.4.9; ISO/IEC 13818-3 2.4.3.2).
#include "decoders/mpa/fixed.h"
#include "decoders/mpa/requantise.h"
#include "decoders/mpa/tables/layer3.h"

#include <array>

namespace zkaudec::mpa {
namespace {

constexpr int32_t kInvSqrt2 = math::Q31(0.70710678118654752440);
constexpr int kIllegalPositionMpeg1 = 7;

// MPEG-1: the left factor tan(p pi / 12) / (1 + tan(p pi / 12)) for p = 0 to 6, Q31; the right one is 1 - it.
constexpr std::array<int32_t, 7> kIntensityMpeg1 = [] {
  std::array<int32_t, 7> k{};
  for (int p = 0; p < 7; ++p) {
    const double angle = p * math::kPi / 12;
    const double s = math::Sin(angle), c = math::Cos(angle);
    k[p] = math::Q31(s / (s + c));
  }
  return k;
}();

// MPEG-2: 2^(-n/4) (column 0) and 2^(-n/2) (column 1) for n = 0 to 15, Q31.
constexpr std::array<std::array<int32_t, 16>, 2> kIntensityLsf = [] {
  std::array<std::array<int32_t, 16>, 2> k{};
  const double quarter = math::Sqrt(math::Sqrt(0.5));
  double a = 1, b = 1;
  for (int n = 0; n < 16; ++n) {
    k[0][n] = math::Q31(a);
    k[1][n] = math::Q31(b);
    a *= quarter;
    b *= quarter * quarter;
  }
  return k;
}();

void MpaDecMidSide(int32_t* left, int32_t* right, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; ++i) {
    const int32_t m = left[i], s = right[i];
    // Each half product once: the compiler does not merge the multiply instructions.
    const int32_t sum = MulHalf(WrapAdd(m, s), kInvSqrt2), difference = MulHalf(WrapSub(m, s), kInvSqrt2);
    left[i] = dsp::QAdd(sum, sum);
    right[i] = dsp::QAdd(difference, difference);
  }
}

// Both channels from the left one, with Q31 factors.
void MpaDecIntensity(int32_t* left, int32_t* right, uint32_t from, uint32_t to, int32_t kLeft, int32_t kRight) {
  for (uint32_t i = from; i < to; ++i) {
    const int32_t x = left[i];
    const int32_t l = MulHalf(x, kLeft), r = MulHalf(x, kRight);
    left[i] = dsp::QAdd(l, l);
    right[i] = dsp::QAdd(r, r);
  }
}

struct Factors {
  bool intensity;
  int32_t left, right;
};

Factors PositionFactors(const MpaDecHeader& header, int position, int limit, int intensityScale) {
  if (!header.lsf) {
    if (position >= kIllegalPositionMpeg1) return {false, 0, 0};
    const int32_t k = kIntensityMpeg1[position];
    return {true, k, WrapSub(INT32_MAX, k)};
  }
  if (position == limit) return {false, 0, 0};
  const int32_t value = kIntensityLsf[intensityScale][((position + 1) / 2) & 15];
  return (position & 1) ? Factors{true, value, INT32_MAX} : Factors{true, INT32_MAX, value};
}

bool AnyNonZero(const int32_t* lines, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; ++i)
    if (lines[i]) return true;
  return false;
}

}  // namespace

void MpaDecStereo(MpaDecLayer3Work& work, const MpaDecGranuleChannel& g, const MpaDecHeader& header) {
  if (header.channels == 1 || header.fields.mode != 1) return;
  const bool midSide = header.fields.modeExtension & 2, intensity = header.fields.modeExtension & 1;
  if (!midSide && !intensity) return;
  int32_t* left = work.lines[0];
  int32_t* right = work.lines[1];
  const uint32_t nonZero = work.nonZero[0] > work.nonZero[1] ? work.nonZero[0] : work.nonZero[1];
  if (!intensity) {
    MpaDecMidSide(left, right, 0, nonZero);
    return;
  }
  const MpaDecScaleFactorSet& sf = work.scalefactors[1];
  const int intensityScale = int(g.scalefacCompress & 1);
  const auto* longBands = kLongBands[header.bandRow];
  const auto* shortBands = kShortBands[header.bandRow];
  auto belowBound = [&](uint32_t from, uint32_t to) {
    if (midSide) MpaDecMidSide(left, right, from, to);
  };
  const bool isShort = g.windowSwitching && g.blockType == 2;
  if (!isShort) {
    // The bound is the band after the right channel's last non-zero line.
    int bound = 22;
    while (bound > 0 && !AnyNonZero(right, longBands[bound - 1], longBands[bound])) --bound;
    belowBound(0, longBands[bound]);
    for (int band = bound; band < 22; ++band) {
      const int b = band == 21 ? 20 : band;  // band 21 takes band 20's position
      const Factors f = PositionFactors(header, sf.longBands[b], sf.longLimit[b], intensityScale);
      if (f.intensity) {
        MpaDecIntensity(left, right, longBands[band], longBands[band + 1], f.left, f.right);
      } else {
        belowBound(longBands[band], longBands[band + 1]);
      }
    }
    return;
  }
  // Short blocks: a bound per window; the lines of window w of band b are 3 x start + 3i + w.
  const int firstShort = g.mixedBlock ? 3 : 0;
  bool longPartIntensity = g.mixedBlock;
  for (int w = 0; w < 3; ++w) {
    int bound = 13;
    auto windowNonZero = [&](int band) {
      for (uint32_t i = 3u * shortBands[band] + w; i < 3u * shortBands[band + 1]; i += 3)
        if (right[i]) return true;
      return false;
    };
    while (bound > firstShort && !windowNonZero(bound - 1)) --bound;
    if (bound > firstShort) longPartIntensity = false;
    for (int band = firstShort; band < 13; ++band) {
      const uint32_t from = 3u * shortBands[band] + w, to = 3u * shortBands[band + 1];
      bool done = false;
      if (band >= bound) {
        const int b = band == 12 ? 11 : band;  // band 12 takes band 11's position
        const Factors f = PositionFactors(header, sf.shortBands[b][w], sf.shortLimit[b], intensityScale);
        if (f.intensity) {
          for (uint32_t i = from; i < to; i += 3) MpaDecIntensity(left, right, i, i + 1, f.left, f.right);
          done = true;
        }
      }
      if (!done && midSide)
        for (uint32_t i = from; i < to; i += 3) MpaDecMidSide(left, right, i, i + 1);
    }
  }
  if (!g.mixedBlock) return;
  // The long part of a mixed block: intensity from its own bound only when no short band of the right channel
  // carries lines.
  const int longPart = header.lsf ? 6 : 8;  // the long bands that make up the first 36 lines
  int bound = longPart;
  if (longPartIntensity)
    while (bound > 0 && !AnyNonZero(right, longBands[bound - 1], longBands[bound])) --bound;
  belowBound(0, longBands[bound]);
  for (int band = bound; band < longPart; ++band) {
    const Factors f = PositionFactors(header, sf.longBands[band], sf.longLimit[band], intensityScale);
    if (f.intensity) {
      MpaDecIntensity(left, right, longBands[band], longBands[band + 1], f.left, f.right);
    } else {
      belowBound(longBands[band], longBands[band + 1]);
    }
  }
}

}  // namespace zkaudec::mpa
