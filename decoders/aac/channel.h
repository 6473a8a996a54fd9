// The per-channel records of one channel stream: window information, side information and tool state.
#pragma once

#include "decoders/aac/bands.h"
#include "decoders/aac/bits.h"

#include <cstdint>

namespace zkaudec::aac {

constexpr int kMaxFrameLength = 1024;
constexpr int kBandSlots = kMaxGroups * kMaxBands;

// Tool word fixed at Open.
enum AacDecToolFlags : uint32_t {
  kToolSectionResilience = 0x1,
  kToolScaleFactorResilience = 0x2,
  kToolSpectralResilience = 0x4,
  kToolEld = 0x10,
  kToolLd = 0x20,
  kToolEpConfig = 0x40,
  kToolSbr = 0x2000,
  kToolEldSbrCrc = 0x4000,
  kToolPs = 0x8000,
  kToolMain = 0x2000000,
  kToolLtp = 0x4000000,
  kToolErLtp = 0x8000000,
};
constexpr uint32_t kToolErSyntax = 0x1178;  // element ids come from the element sequence

enum AacDecCodebook : uint8_t {
  kZeroBook = 0,
  kEscBook = 11,
  kReservedBook = 12,
  kNoiseBook = 13,
  kIntensity2 = 14,
  kIntensity = 15
};

struct AacDecIcsInfo {
  uint8_t windowGroupLength[kMaxGroups];
  uint8_t numWindowGroups;
  uint8_t parsed;
  uint8_t windowShape;
  uint8_t windowSequence;
  uint8_t maxSfb;
  uint8_t scaleFactorGrouping;
  uint8_t numSwb;
  uint8_t predictorDataPresent;
  uint8_t predMaxSfb, predictorReset, predictorResetGroup;
  uint8_t predictionUsed[kMaxBands];
  uint8_t ltpDataPresent, ltpBands, ltpCoef, ltpLagUpdate;
  uint16_t ltpLag;
  uint8_t ltpLongUsed[40];
};

struct AacDecTnsFilterSlot {
  uint8_t coef[20];
  uint8_t bottom, top, direction, resolution, order, compress;
};

struct AacDecTnsData {
  AacDecTnsFilterSlot filters[24];  // window w uses 3w to 3w + 2
  uint8_t nFilt[8];
  uint8_t present;
  uint8_t parsed;
};

struct AacDecPulseData {
  uint8_t present, number, startSfb;
  uint8_t offset[4], amp[4];
};

constexpr int kMaxHcrSections = 256;

struct AacDecRvlcHeader {
  uint8_t concealment, revGlobalGain, escapesPresent, noiseUsed;
  uint16_t sfLength;
  int16_t escapesLength;  // -1 when absent
  uint16_t noiseEnergy, noiseLastPosition;
};

struct AacDecSideInfo {
  int16_t bandValues[kBandSlots];  // group * 51 + band
  uint8_t codebooks[kBandSlots];
  uint8_t commonWindow, globalGain;
  AacDecTnsData tns;
  AacDecPulseData pulse;
  uint16_t sectionLines[kMaxHcrSections];
  uint8_t sectionBooks[kMaxHcrSections];
  uint16_t sectionCount;
  uint16_t reorderedLength;
  uint8_t longestCodeword;
  AacDecRvlcHeader rvlc;
};

struct AacDecPnsState {
  uint8_t noiseBand[kBandSlots];
  int32_t energy;
  uint8_t present;
};

// Main prediction state of one line: r0, r1, COR0, COR1, VAR0, VAR1 in the packed 16-bit form.
struct AacDecPredState {
  uint16_t values[6];
};

struct AacDecChannel {
  int32_t* spectrum;  // N values; window w of a short block at w * windowStride
  AacDecIcsInfo ics;
  AacDecSideInfo side;
  AacDecPnsState pns;
  uint16_t windowStride;
  uint8_t tag;
  uint8_t filterBankKind;      // 1 standard, 2 low-delay; 0 before the first spectral data
  AacDecPredState* predictor;  // Main only
  int16_t* ltpHistory;         // LD only: 4N values
  uint16_t ltpLag;
};

// What the element parse shares across channels.
struct AacDecElementContext {
  const AacDecBandTables* bands;
  uint32_t tools;
  int objectType;
  int frameLength;
  uint8_t msMaskPresent;
  uint8_t msMask[64];               // bit g of byte b: M/S in group g, band b
  uint8_t* sharedMarks;             // kBandSlots: M/S marks for noise
  uint32_t* seed;                   // the decoder's noise seed
  uint32_t* seedSlots;              // kBandSlots
  uint8_t elementKind;              // 0 SCE, 1 CPE
  struct AacDecCrcRegionList* crc;  // null without a CRC
  struct AacDecHcrState* hcr;       // work block for codeword reordering
  int32_t* transformScratch;        // 3N values for the LTP transform
  uint8_t previousShapes[2];        // window shape of each channel's frame before, as decoded (LTP's rising window)
};

inline bool AacDecIcsIsLong(const AacDecIcsInfo& ics) { return ics.windowSequence != 2; }
inline const int16_t* AacDecIcsBandOffsets(const AacDecIcsInfo& ics, const AacDecBandTables& bands) {
  return AacDecIcsIsLong(ics) ? bands.longOffsets : bands.shortOffsets;
}

}  // namespace zkaudec::aac
