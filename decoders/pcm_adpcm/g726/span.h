// What one call of the G.726 decoder decodes of its input.
#pragma once

#include "decoders/pcm_adpcm/g726/predictor.h"

#include <cstdint>

namespace zkaudec {

// What one call takes of an input: its whole groups of 8 codes (a group is as many bytes as bits per code), or,
// for an input shorter than a group, every whole code and the whole bytes they fill.
struct G726DecSpan {
  uint32_t codes;
  uint32_t bytes;
};

G726DecSpan G726DecSpanOf(int bits, uint32_t inputSize);

}  // namespace zkaudec
