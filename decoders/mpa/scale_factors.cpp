// Layer III scale factors: ISO/IEC 11172-3 2.4.2.7 for MPEG-1, ISO/IEC 13818-3 2.4.3.2 for MPEG-2 and MPEG-2.5.
#include "decoders/mpa/scale_factors.h"

#include "decoders/mpa/tables/layer3.h"

namespace zkaudec::mpa {
namespace {

// Reads the scale factors of one granule and channel from the main data, with one routine for
// MPEG-1 and one for the lower sampling frequencies. Both turn scalefacCompress into bit widths,
// read the values in transmission order, set the last band to 0 because no bits are sent for it,
// and return the pre-emphasis flag that requantisation takes. The second also fills the limits,
// against which stereo compares an intensity position.
constexpr uint8_t kSlen1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
constexpr uint8_t kSlen2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};

// A width of 0 consumes no bits and gives the value 0.
uint8_t ReadValue(MpaDecMainBits& bits, int slen) { return slen ? uint8_t(bits.Read(slen)) : 0; }

}  // namespace

int MpaDecScaleFactors(MpaDecMainBits& bits, const MpaDecGranuleChannel& g, const int* scfsi, int granule,
                       MpaDecScaleFactorSet& sf) {
  const int slen1 = kSlen1[g.scalefacCompress & 15], slen2 = kSlen2[g.scalefacCompress & 15];
  if (g.windowSwitching && g.blockType == 2) {
    int band = 0;
    if (g.mixedBlock) {
      for (; band < 8; ++band) sf.longBands[band] = ReadValue(bits, slen1);
      // The eight long bands cover the first 36 lines, so the short bands resume at 3.
      band = 3;
    }
    for (; band < 12; ++band)
      for (int w = 0; w < 3; ++w) sf.shortBands[band][w] = ReadValue(bits, band < 6 ? slen1 : slen2);
    for (int w = 0; w < 3; ++w) sf.shortBands[12][w] = 0;
  } else {
    constexpr int kGroupStarts[5] = {0, 6, 11, 16, 21};
    for (int group = 0; group < 4; ++group) {
      // The skipped values stay as they are, so sf must still hold this channel's granule 0.
      if (granule == 1 && scfsi[group]) continue;  // kept from granule 0
      for (int band = kGroupStarts[group]; band < kGroupStarts[group + 1]; ++band)
        sf.longBands[band] = ReadValue(bits, group < 2 ? slen1 : slen2);
    }
    sf.longBands[21] = 0;
  }
  return g.preflag;
}

int MpaDecScaleFactorsLsf(MpaDecMainBits& bits, const MpaDecGranuleChannel& g, bool intensityChannel,
                          MpaDecScaleFactorSet& sf) {
  const uint32_t c = g.scalefacCompress;
  int slen[4] = {0, 0, 0, 0};
  int table = 0, preflag = 0;
  if (!intensityChannel) {
    if (c < 400) {
      // For example, c = 237 gives the widths 2, 4, 3 and 1.
      slen[0] = c / 80, slen[1] = (c / 16) % 5, slen[2] = (c / 4) % 4, slen[3] = c % 4;
    } else if (c < 500) {
      const uint32_t d = c - 400;
      slen[0] = (d / 4) / 5, slen[1] = (d / 4) % 5, slen[2] = d % 4;
      table = 1;
    } else {
      const uint32_t d = c - 500;
      slen[0] = d / 3, slen[1] = d % 3;
      table = 2;
      preflag = 1;
    }
  } else {
    // Halving drops the lowest bit of c, which stereo reads separately as the intensity scale.
    const uint32_t h = c / 2;
    if (c < 360) {
      slen[0] = h / 36, slen[1] = (h % 36) / 6, slen[2] = (h % 36) % 6;
      table = 3;
    } else if (c < 488) {
      const uint32_t d = h - 180;
      slen[0] = (d % 64) >> 4, slen[1] = (d % 16) >> 2, slen[2] = d % 4;
      table = 4;
    } else {
      // 510 and 511 continue the rule of 488 to 509.
      const uint32_t d = h - 244;
      slen[0] = d / 3, slen[1] = d % 3;
      table = 5;
    }
  }
  const bool isShort = g.windowSwitching && g.blockType == 2;
  const int kind = isShort ? (g.mixedBlock ? 2 : 1) : 0;
  const auto* counts = kLsfBandCounts[3 * table + kind];

  int index = 0;  // position in the order of transmission
  auto store = [&](uint8_t value, uint8_t limit) {
    if (kind == 0 || (kind == 2 && index < 6)) {
      sf.longBands[index] = value;
      sf.longLimit[index] = limit;
    } else {
      // In a mixed block the first six values are long bands; index 10 then gives at = 4, which is
      // band 4, window 1.
      const int at = kind == 2 ? index - 6 : index;
      const int band = (kind == 2 ? 3 : 0) + at / 3;
      sf.shortBands[band][at % 3] = value;
      sf.shortLimit[band] = limit;
    }
    ++index;
  };
  for (int group = 0; group < 4; ++group) {
    // The largest value of the width: 3 bits give 7. A width of 0 gives 0, which equals the value
    // stored, so stereo applies no intensity to that band.
    const uint8_t limit = uint8_t((1u << slen[group]) - 1);
    for (int i = 0; i < counts[group]; ++i) store(ReadValue(bits, slen[group]), limit);
  }
  sf.longBands[21] = 0;
  sf.longLimit[21] = 0;
  for (int w = 0; w < 3; ++w) sf.shortBands[12][w] = 0;
  sf.shortLimit[12] = 0;
  return preflag;
}

}  // namespace zkaudec::mpa
