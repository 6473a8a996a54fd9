// CRC-16 over registered regions of a raw data block (generator 0x8005), as ADTS frames with a CRC carry it.
#pragma once

#include "decoders/aac/bits.h"

#include <cstdint>

namespace zkaudec::aac {

constexpr int kMaxCrcRegions = 32;

struct AacDecCrcRegion {
  uint32_t maximum;  // bits; 0 = the whole region
  uint32_t measured;
  uint32_t start;  // bit position in the input
};

struct AacDecCrcRegionList {
  const uint8_t* data;
  uint16_t crc;
  uint16_t count;
  AacDecCrcRegion regions[kMaxCrcRegions];
};

// Returns the region's index, or -1 when the list is full.
inline int AacDecCrcRegionOpen(AacDecCrcRegionList& list, const AacDecReader& reader, uint32_t maximum) {
  if (list.count >= kMaxCrcRegions) return -1;
  list.regions[list.count] = {maximum, 0, reader.position};
  return list.count++;
}

inline void AacDecCrcRegionClose(AacDecCrcRegionList& list, const AacDecReader& reader, int index) {
  if (index < 0 || index >= list.count) return;
  AacDecCrcRegion& region = list.regions[index];
  region.measured = reader.position - region.start;
}

uint16_t AacDecCrc16Update(uint16_t crc, const uint8_t* data, uint32_t startBit, uint32_t bits);

// Feeds every region into the running CRC (zero bits where a region is shorter than its maximum), then empties
// the list.
inline void AacDecCrcRegionUpdate(AacDecCrcRegionList& list) {
  for (int i = 0; i < list.count; ++i) {
    const AacDecCrcRegion& region = list.regions[i];
    const uint32_t bits = region.maximum && region.maximum < region.measured ? region.maximum : region.measured;
    list.crc = AacDecCrc16Update(list.crc, list.data, region.start, bits);
    if (region.maximum > region.measured) {
      static constexpr uint8_t kZeros[32] = {};
      for (uint32_t left = region.maximum - region.measured; left;) {
        const uint32_t chunk = left > 256 ? 256 : left;
        list.crc = AacDecCrc16Update(list.crc, kZeros, 0, chunk);
        left -= chunk;
      }
    }
  }
  list.count = 0;
}

}  // namespace zkaudec::aac
