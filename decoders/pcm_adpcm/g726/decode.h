// The loop over the code words of one call.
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

// Decodes span.codes codes from `input` into 16-bit words, each written once per channel (1 or 2).
void G726DecDecodeSamples(G726DecPredictor& state, const G726DecRate& rate, G726DecLaw law, uint32_t channels,
                          const uint8_t* input, G726DecSpan span, uint8_t* output);

}  // namespace zkaudec
