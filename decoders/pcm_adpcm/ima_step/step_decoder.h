// Step-size ADPCM as IMA and SWF ADPCM code it: each code of n bits is a sign and n - 1 magnitude bits that add up
// halving fractions of a step from the 89-entry IMA table; the magnitude then moves the step index along the code
// size's index table.
#pragma once

#include "common/basic_op.h"
#include "decoders/pcm_adpcm/ima_step/tables/steps.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

namespace zkaudec {

constexpr int kStepIndexMax = 88;
static_assert(std::size(kStepAdpcmSteps) == kStepIndexMax + 1 && kStepAdpcmSteps[kStepIndexMax] == 32767);

// One channel's predictor: the latest sample and the step index (0 to 88).
struct StepAdpcmChannel {
  int32_t predictor;
  int32_t index;
};

// The difference that an n-bit code adds, sign included, before saturation: each magnitude bit from the top adds
// the current step, which then halves; what is left of it is added at the end.
constexpr int32_t StepAdpcmDifference(int bits, int32_t step, unsigned code) {
  int32_t difference = 0;
  for (int bit = bits - 2; bit >= 0; --bit) {
    if (code >> bit & 1) difference += step;
    step >>= 1;
  }
  difference += step;
  return code >> (bits - 1) & 1 ? -difference : difference;
}

// Every (step index, code) of one code size, looked up in one load: the signed difference times 128 plus the
// next step index. The table has 89 << bits entries.
template <int kBits>
struct StepAdpcmTable {
  std::array<int32_t, (kStepIndexMax + 1) << kBits> entries;
};

constexpr int kNextIndexBits = 7;

template <int kBits>
constexpr StepAdpcmTable<kBits> MakeStepAdpcmTable(const std::array<int8_t, 1 << (kBits - 1)>& indexSteps) {
  StepAdpcmTable<kBits> table{};
  for (int index = 0; index <= kStepIndexMax; ++index) {
    for (unsigned code = 0; code < 1u << kBits; ++code) {
      const int next = std::clamp(index + indexSteps[code & ((1u << (kBits - 1)) - 1)], 0, kStepIndexMax);
      const int32_t difference = StepAdpcmDifference(kBits, kStepAdpcmSteps[index], code);
      table.entries[(index << kBits) | code] = difference * (1 << kNextIndexBits) + next;
    }
  }
  return table;
}

// Decodes one code on a channel and returns the new sample.
template <int kBits>
inline int16_t StepAdpcmDecode(StepAdpcmChannel& channel, const StepAdpcmTable<kBits>& table, unsigned code) {
  const int32_t entry = table.entries[static_cast<uint32_t>(channel.index << kBits) | code];
  channel.predictor = Saturate16(channel.predictor + (entry >> kNextIndexBits));
  channel.index = entry & ((1 << kNextIndexBits) - 1);
  return static_cast<int16_t>(channel.predictor);
}

// The index steps by code magnitude: four-bit codes are IMA's and SWF's alike; three-bit codes differ.
inline constexpr StepAdpcmTable<4> kStepAdpcm4 = MakeStepAdpcmTable<4>({-1, -1, -1, -1, 2, 4, 6, 8});

}  // namespace zkaudec
