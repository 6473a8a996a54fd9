// Spectral extension: translation, band energy, blend factors, attenuation notches and noise mixing.
#include "decoders/ac3/spx.h"

#include "common/invariant.h"
#include "decoders/ac3/fixed_point.h"
#include "decoders/ac3/tables/ac3_tables.h"

#include <algorithm>

namespace zkaudec::ac3 {
namespace {

// Rebuilds the upper bins of each extended channel in fixed point, working in place on the
// coefficient buffer. Lower bins are first copied up band by band, then the energy of each copied
// band is measured, the seams are attenuated, and finally signal and noise are mixed and scaled.
// The order matters: the energy is taken from the copy before the notches reduce it. The noise
// seed is shared through a reference and moves on with every mixed bin, so the order of channels
// and bins determines the output.
constexpr uint32_t kNoiseMultiplier = 196314165;
constexpr uint32_t kNoiseIncrement = 907633515;
constexpr int32_t kSqrtSeed = 1158152192;  // the start of the square-root iteration
constexpr int32_t kSqrtBase = 24064;
constexpr int16_t kSqrtHalf = 23170;  // sqrt(1/2) in Q15
constexpr int kBlendUnit = 1024;      // spxblnd steps of 1/32 in Q15
constexpr int kCoordinateBoost = 5;   // the coordinates carry a factor of 32
constexpr uint8_t kNoAttenuation = 255;

// The builtin is undefined for 0, so that case is answered separately.
int Clz(uint32_t x) { return x == 0 ? 32 : __builtin_clz(x); }

// x for v = x^2 x 2 (v normalised to bit 30): four refining steps from a linear start.
int32_t SqrtIterate(int32_t v) {
  // Each step adds the error v - 2x^2 shifted down by 17, which stands in for a division by 4x
  // with x near 2^15. For v = 2^30 the start is 23420 and the steps give 23242, 23191, 23176 and
  // 23172, against an exact root of about 23170.5.
  int32_t x = (BasicOpLSubSat(v, kSqrtSeed) >> 17) + kSqrtBase;
  for (int step = 0; step < 4; ++step) {
    x = int16_t(x);
    x += BasicOpLSubSat(v, Saturate32(2 * int64_t(x) * x)) >> 17;
  }
  return x;
}

int32_t ShiftBy(int32_t value, int shift) {
  // Positive shifts go right and are capped at 31, since shifting a 32-bit value further is
  // undefined; negative ones go left.
  return shift >= 0 ? value >> std::min(shift, 31) : BasicOpLShl(value, -shift);
}

}  // namespace

// The input must not exceed 32767, or the normalising shift k would turn negative. The value is
// normalised, rooted and shifted back by half of k; an odd k leaves a factor sqrt(1/2). For 8192
// (0.25), k is 1, the iteration gives 23172, and the correction yields 16384, which is 0.5.
int16_t Ac3DecSpxSqrt(int32_t a) {
  if (a <= 0) return 0;
  const uint32_t scaled = uint32_t(a) << 16;
  int k = Clz(scaled) - 1;
  int32_t x = SqrtIterate(int32_t(scaled << k));
  if (k & 1) {
    x = (x * kSqrtHalf) >> 15;
    --k;
  }
  return int16_t(std::min(x >> (k / 2), 32767));
}

Ac3DecSpxRms Ac3DecSpxBandRms(const int32_t* coefficients, int count) {
  int h = 31;
  for (int i = 0; i < count; ++i) {
    const int32_t x = coefficients[i];
    // Finds the headroom common to the band. The exclusive-or folds negative values to
    // non-negative ones without overflowing on the smallest integer.
    h = std::min(h, Clz(uint32_t(x ^ (x >> 31))) - 1);
  }
  int32_t sum = 0;
  for (int i = 0; i < count; ++i) {
    const int32_t y = int16_t(ShiftBy(coefficients[i], 16 - h));
    // Dropping 8 bits from each square leaves room for the sum over the band.
    sum = BasicOpLAddSat(sum, (y * y) >> 8);
  }
  if (sum == 0) return {0, 0};
  const int k1 = Clz(uint32_t(sum)) - 1;
  const int32_t normalised = int32_t(uint32_t(sum) << k1);
  const int e = k1 + 2 * h;
  int32_t s = normalised >> 16;
  int b = e - 27;
  const int kz = Clz(uint32_t(count));
  const int32_t zn = int32_t((uint32_t(count) << (kz - 1)) >> 16);
  // Halving s when it exceeds the normalised count keeps the quotient within Q15, and b makes up
  // for it. Twelve coefficients of 2^20 give equal values of 24576, so the quotient is limited to
  // 32767 and the result is mantissa 32767 with shift 2, or 32767 x 2^5, close to 2^20.
  if (zn < s) {
    s = normalised >> 17;
    b = e - 28;
  }
  const int32_t q = s == 0 ? 0 : std::min<int32_t>(int32_t((int64_t(s) << 15) / zn), 32767);
  if (q == 0) return {0, 0};
  const uint32_t scaled = uint32_t(q) << 16;
  const int k2 = Clz(scaled) - 1;
  int t = k2 + b - kz + 32;
  int32_t x = SqrtIterate(int32_t(scaled << k2));
  if (t & 1) {
    x = (x * kSqrtHalf) >> 15;
    --t;
  }
  return {x, t / 2};
}

// Divides the band's centre by the end bin in Q15, after normalising both. Start 109, size 12 and
// end 229 give 115/229, or 16455; a blend of 8 takes off 8192 and leaves 8263, so the noise factor
// is about 0.50 and the signal factor about 0.86.
void Ac3DecSpxBlendFactors(int bandStart, int size, int endBin, int blend, int16_t& nblend, int16_t& sblend) {
  Invariant(endBin > 0);  // the extension ends at bin 25 or above
  const uint32_t c = uint32_t(bandStart + size / 2);
  const int lc = Clz(c);
  const int le = Clz(uint32_t(endBin));
  const int32_t cn = int32_t(c << (lc - 1));
  int32_t cv = cn >> 16;
  int d = lc - le;
  const int32_t nv = int32_t((uint32_t(endBin) << (le - 1)) >> 16);
  if (nv < cv) {
    cv = cn >> 17;
    d -= 1;
  }
  int32_t q = cv == 0 ? 0 : int32_t((int64_t(cv) << 15) / nv);
  q = d >= 0 ? q >> std::min(d, 31) : BasicOpLShl(q, -d);
  const int32_t r = std::clamp(q - blend * kBlendUnit, 0, 32767);
  nblend = Ac3DecSpxSqrt(r);
  // The two arguments add up to 32767, so the squares of the factors sum to about one and the
  // blend keeps the band's energy.
  sblend = Ac3DecSpxSqrt(32767 - r);
}

void Ac3DecSpectralExtension(Ac3DecBlock& block, std::span<std::array<int32_t, 2 * kBins>, kMaxSlots> buffers,
                             int nfchans, int keepBelow, uint32_t& seed) {
  for (int ch = 0; ch < std::min(nfchans, keepBelow); ++ch) {
    Ac3DecSpxChannel& spx = block.spx[ch];
    if (!spx.inUse) continue;
    int32_t* coefficients = buffers[ch].data();

    // Translation of the copy range into the extension range, band by band.
    std::array<bool, kSpxSubbands> wrapped{};
    int copy = block.spxCopyStart;
    int insert = block.spxBeginBin;
    for (int band = 0; band < block.nspxbnds; ++band) {
      const int size = block.spxBandSize[band];
      // A band that would run past the copy range starts over at its beginning. With a range of 25
      // to 60 and bands of 12, the fourth band restarts at 25 and is marked for a notch.
      if (copy + size > block.spxBeginBin) {
        wrapped[band] = true;
        copy = block.spxCopyStart;
      }
      for (int i = 0; i < size; ++i, ++copy, ++insert) {
        // Handles a band longer than the whole copy range, so that bins already written by the
        // translation are not used as source.
        if (copy == block.spxBeginBin) copy = block.spxCopyStart;
        coefficients[insert] = coefficients[copy];
      }
    }

    int start = block.spxBeginBin;
    std::array<Ac3DecSpxRms, kSpxSubbands> rms;
    for (int band = 0; band < block.nspxbnds; ++band) {
      const int size = block.spxBandSize[band];
      // Without new coordinates the blend factors held in the channel stay in use, while the
      // energy is measured every time.
      if (spx.coordsSent)
        Ac3DecSpxBlendFactors(start, size, block.spxEndBin, spx.blend, spx.nblend[band], spx.sblend[band]);
      rms[band] = Ac3DecSpxBandRms(coefficients + start, size);
      start += size;
    }

    // A notch where the translated copy meets the coded spectrum, and at every wrap of the copy.
    if (spx.attenuation != kNoAttenuation) {
      const auto& a = kSpxAttenuation[spx.attenuation];
      // The five gains are centred on the band's first bin, so the two bins below it change as
      // well; at the first band these belong to the coded spectrum.
      const std::array<int16_t, 5> notch = {a[0], a[1], a[2], a[1], a[0]};
      int bandStart = block.spxBeginBin;
      for (int band = 0; band < block.nspxbnds; ++band) {
        if (band == 0 || wrapped[band]) {
          for (int k = 0; k < 5; ++k)
            coefficients[bandStart - 2 + k] = BasicOpMulW(coefficients[bandStart - 2 + k], notch[k]);
        }
        bandStart += block.spxBandSize[band];
      }
    }

    start = block.spxBeginBin;
    for (int band = 0; band < block.nspxbnds; ++band) {
      const int size = block.spxBandSize[band];
      const int exp = spx.exp[band];
      // Below exponent 15 the mantissa has an implied leading one. With exp 2, mant 1 and master 0
      // it is 20480 (0.625) and the shift is -3, for a gain of 5.
      const int16_t mantissa = int16_t(exp == 15 ? spx.mant[band] * 8192 : (spx.mant[band] + 4) * 4096);
      const int shift = 3 * spx.master + exp - kCoordinateBoost;
      const int32_t noiseScale = ShiftBy((int32_t(spx.nblend[band]) * rms[band].mantissa) >> 15, rms[band].shift);
      const int16_t sblend = spx.sblend[band];
      for (int bin = start; bin < start + size; ++bin) {
        seed = seed * kNoiseMultiplier + kNoiseIncrement;
        // The arithmetic shift turns the upper 20 bits of the seed into signed noise.
        const int32_t noise = int32_t(seed) >> 12;
        const int64_t mixed =
            int64_t(BasicOpMulShr16(coefficients[bin], sblend)) + ((int64_t(noise) * noiseScale) >> 16);
        // Both products above dropped 16 bits although the factors are Q15, so the sum is doubled
        // here, with saturation.
        const int32_t v = BasicOpMulW(Saturate32(2 * mixed), mantissa);
        coefficients[bin] = ShiftBy(v, shift);
      }
      start += size;
    }
  }
}

}  // namespace zkaudec::ac3
