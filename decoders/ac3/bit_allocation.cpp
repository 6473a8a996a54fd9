// The parametric bit allocation of A/52 clause 7.2: exponents to power spectral density, band integration,
// excitation and masking curve, delta bit allocation, and the bap of every bin.
#include "decoders/ac3/stages.h"
#include "decoders/ac3/tables/ac3_tables.h"
#include "decoders/ac3/tables/constants.h"

#include <algorithm>

namespace zkaudec::ac3 {
namespace {

constexpr int kLfeBands = 7;
constexpr int kLowCompBands = 22;

int BandEnd(int band) { return kBandStart[band + 1]; }

// The bap address (psd - m) >> 5 over every mask m that the offset step forms (0 to 0x1FE0, plus a floor) and every
// stored exponent: the exponents are unchecked bytes.
constexpr int kLowestAddress = ((3072 - 0x1FE0 - *std::ranges::max_element(kFloor)) >> 5) - 4 * 255;
constexpr int kHighestAddress = (3072 - *std::ranges::min_element(kFloor)) >> 5;

// A bap table widened to every address, its end entries repeated outwards, so that the look-up needs no clamp.
struct WideBapTable {
  std::array<uint8_t, kHighestAddress - kLowestAddress + 1> entries;
  const uint8_t* AtZero() const { return entries.data() - kLowestAddress; }
};
constexpr WideBapTable Widen(const std::array<uint8_t, 64>& table) {
  WideBapTable wide{};
  for (int address = kLowestAddress; address <= kHighestAddress; ++address) {
    wide.entries[address - kLowestAddress] = table[std::clamp(address, 0, 63)];
  }
  return wide;
}
constexpr WideBapTable kWideBapTab = Widen(kBapTab);
constexpr WideBapTable kWideHebapTab = Widen(kHebapTab);

constexpr int kLaTabLast = int(kLaTab.size()) - 1;
constexpr int kPsdOfZero = 3072;

// Power spectral density of a bin in 1/128 steps of 6 dB.
int Psd(int exp) { return kPsdOfZero - (exp << 7); }

void Ac3DecIntegratePsd(const Ac3DecAllocChannel& channel, std::array<int16_t, kBands>& bndpsd) {
  const int start = channel.start;
  const int end = channel.end;
  const uint8_t* exps = channel.exps.data();
  int bin = start;
  int band = kMaskTab[start];
  do {
    // The log-addition of the band's powers, each taken less the power of exponent 0, so that a bin's power is
    // -128 exp: the larger of a sum and a power, plus the table entry of half their distance (at most the last).
    const int last = std::min(BandEnd(band), end);
    int sum = -(exps[bin++] << 7);
    for (; bin < last; ++bin) {
      int difference = sum + (exps[bin] << 7);  // the sum less the bin's power
      if (difference < 0) {
        sum -= difference;
        difference = -difference;
      }
      sum += kLaTab[std::min(difference, 2 * kLaTabLast + 1) >> 1];
    }
    bndpsd[band] = int16_t(sum + kPsdOfZero);
    ++band;
  } while (bin < end);
}

// The low-frequency compensation of `band` from the powers of it and the band above; in line for the excitation.
inline int16_t LowComp(int16_t lowcomp, int16_t b0, int16_t b1, int band) {
  if (band < 20) {
    if (b0 + 256 == b1) return band < 7 ? 384 : 320;
    if (b0 > b1) return int16_t(std::max(lowcomp - 64, 0));
    return lowcomp;
  }
  return int16_t(std::max(lowcomp - 128, 0));
}

}  // namespace

int16_t Ac3DecLowComp(int16_t lowcomp, int16_t b0, int16_t b1, int band) { return LowComp(lowcomp, b0, b1, band); }

void Ac3DecBitAllocate(const Ac3DecBlock& block, Ac3DecAllocParams params, Ac3DecAllocChannel& channel,
                       Ac3DecBapTable table) {
  const int start = channel.start;
  const int end = channel.end;
  const int snroffset = ((block.csnroffst - 15) * 16 + channel.fsnroffst) * 4;
  if (end <= start || snroffset == -960) {
    channel.bap.fill(0);
    return;
  }
  std::array<int16_t, kBands> bndpsd{};
  std::array<int16_t, kBands> mask{};
  Ac3DecIntegratePsd(channel, bndpsd);

  const int shift = params.halfRateShift;
  const int sdecay = kSlowDecay[block.sdcycod] >> shift;
  const int fdecay = kFastDecay[block.fdcycod] >> shift;
  const int sgain = kSlowGain[block.sgaincod];
  const int dbknee = kDbPerBit[block.dbpbcod];
  const int fgain = kFastGain[channel.fgaincod];
  const int bandStart = kMaskTab[start];
  const int bandEnd = kMaskTab[end - 1] + 1;

  // Excitation, with the low-frequency compensation of the first 22 bands.
  std::array<int, kBands> excite;  // every band from bandStart to bandEnd is written below
  int fastleak = 0;
  int slowleak = 0;
  int begin = bandStart;
  if (bandStart == 0) {
    const bool lfe = bandEnd == kLfeBands;
    int lowcomp = LowComp(0, bndpsd[0], bndpsd[1], 0);
    excite[0] = bndpsd[0] - fgain - lowcomp;
    lowcomp = LowComp(int16_t(lowcomp), bndpsd[1], bndpsd[2], 1);
    excite[1] = bndpsd[1] - fgain - lowcomp;
    begin = 7;
    for (int band = 2; band < 7; ++band) {
      const bool test = !lfe || band != 6;
      if (test) lowcomp = LowComp(int16_t(lowcomp), bndpsd[band], bndpsd[band + 1], band);
      fastleak = bndpsd[band] - fgain;
      slowleak = bndpsd[band] - sgain;
      excite[band] = fastleak - lowcomp;
      if (test && bndpsd[band] <= bndpsd[band + 1]) {
        begin = band + 1;
        break;
      }
    }
    const int lowEnd = std::min(bandEnd, kLowCompBands);
    for (int band = begin; band < lowEnd; ++band) {
      if (!lfe || band != 6) lowcomp = LowComp(int16_t(lowcomp), bndpsd[band], bndpsd[band + 1], band);
      fastleak = std::max(fastleak - fdecay, bndpsd[band] - fgain);
      slowleak = std::max(slowleak - sdecay, bndpsd[band] - sgain);
      excite[band] = std::max(fastleak - lowcomp, slowleak);
    }
    begin = kLowCompBands;
  } else {
    fastleak = (block.cplfleak << 8) + 768;
    slowleak = (block.cplsleak << 8) + 768;
  }
  for (int band = begin; band < bandEnd; ++band) {
    fastleak = std::max(fastleak - fdecay, bndpsd[band] - fgain);
    slowleak = std::max(slowleak - sdecay, bndpsd[band] - sgain);
    excite[band] = std::max(fastleak, slowleak);
  }

  // Masking curve: the excitation raised below the knee, never under the hearing threshold.
  for (int band = bandStart; band < bandEnd; ++band) {
    int value = excite[band];
    if (bndpsd[band] < dbknee) value += (dbknee - bndpsd[band]) >> 2;
    mask[band] = int16_t(std::max(value, int(kHth[params.fscod][band >> shift])));
  }

  // Delta bit allocation; the parse kept the segments inside the fifty bands.
  const Ac3DecDeltaAlloc& delta = channel.delta;
  if (!params.lfe && delta.mode <= 1) {
    int band = 0;
    for (int segment = 0; segment < delta.segments; ++segment) {
      band += delta.offset[segment];
      const int step = (delta.ba[segment] >= 4 ? delta.ba[segment] - 3 : delta.ba[segment] - 4) * 128;
      for (int k = 0; k < delta.length[segment] && band < kBands; ++k, ++band) mask[band] = int16_t(mask[band] + step);
    }
  }

  // bap by band: the offset mask, then the address of each bin's psd against it. The psd steps are whole
  // multiples of the address step, so (psd - m) >> 5 is ((3072 - m) >> 5) - 4 exp.
  const int floor = kFloor[block.floorcod];
  const uint8_t* exps = channel.exps.data();
  uint8_t* bap = channel.bap.data();
  const uint8_t* baptab = (table == Ac3DecBapTable::HighEfficiency ? kWideHebapTab : kWideBapTab).AtZero();
  int bin = start;
  int band = bandStart;
  do {
    const int last = std::min(BandEnd(band), end);
    int m = mask[band] - snroffset - floor;
    if (m < 0) m = 0;
    m = (m & 0x1FE0) + floor;
    const uint8_t* row = baptab + ((Psd(0) - m) >> 5);  // the entry of exponent 0
    for (; bin < last; ++bin) bap[bin] = row[-4 * exps[bin]];
    ++band;
  } while (bin < end);
}

}  // namespace zkaudec::ac3
