// Conversion of LPCM sample groups: the one signal stage of the LPCM decoder.
#pragma once

#include <cstdint>

namespace zkaudec {

// How samples are packed. A group is the unit of conversion: whole groups only ever cross a call.
enum class LpcmPacking : uint8_t {
  k16,  // one big-endian 16-bit sample in 2 bytes, out as one sample in the processor's byte order
  k20,  // four 20-bit samples in 10 bytes, out as four three-byte samples, high byte first
  k24,  // four 24-bit samples in 12 bytes, out likewise
};

struct LpcmGroupSize {
  uint32_t input;
  uint32_t output;
};

constexpr LpcmPacking LpcmPackingOf(uint32_t bitsPerSample) {
  return bitsPerSample == 20 ? LpcmPacking::k20 : bitsPerSample == 24 ? LpcmPacking::k24 : LpcmPacking::k16;
}

constexpr LpcmGroupSize LpcmGroupSizeOf(LpcmPacking packing) {
  switch (packing) {
    case LpcmPacking::k20:
      return {10, 12};
    case LpcmPacking::k24:
      return {12, 12};
    case LpcmPacking::k16:
      break;
  }
  return {2, 2};
}

// Converts `groups` whole groups from `input` to `output`. Either buffer may be unaligned; they do not overlap.
void LpcmConvert(LpcmPacking packing, const uint8_t* input, uint8_t* output, uint32_t groups);

}  // namespace zkaudec
