// Scale-factor band offsets by frame length and sampling-rate index.
#pragma once

#include <cstdint>

namespace zkaudec::aac {

constexpr int kMaxBands = 51;
constexpr int kMaxGroups = 8;

struct AacDecBandTables {
  const int16_t* longOffsets = nullptr;   // numLong + 1 entries, the last the frame length
  const int16_t* shortOffsets = nullptr;  // numShort + 1 entries, the last N/8; none for 512 and 480
  int numLong = 0;
  int numShort = 0;
  int rateIndex = 0;
};

// 0; E_INVALIDARG for a frame length other than 1024, 960, 512, 480; CodecErrUnsupported for an index without
// a table.
int32_t AacDecSetBandTables(AacDecBandTables& tables, int frameLength, int rateIndex);

}  // namespace zkaudec::aac
