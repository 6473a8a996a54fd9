// The frame driver: one sync frame of the input to PCM, and the frame-level answers the operations give.
#pragma once

#include "decoders/ac3/state.h"

namespace zkaudec::ac3 {

struct Ac3DecFrameResult {
  uint32_t used;
  uint32_t written;
  bool concealed;
};

// Decodes at most one frame of `input` into `output`; `description` receives the frame's fields.
Result Ac3DecDecodeFrame(Ac3DecState& state, const uint8_t* input, uint32_t inputSize, uint8_t* output,
                         uint32_t outputSize, Ac3DecFrameResult& result, StreamDescription& description);

// The stream fields of a frame: rate, input frame bytes, bit rate, coded channels and bits.
void Ac3DecFillDescription(uint8_t fscod, uint16_t frameSizeCode, uint8_t bsid, uint8_t acmod, uint8_t lfeon,
                           StreamDescription& description);

// Counts consistent frames from the start of `data`; fills `description` from the first one. The score of
// Ac3DecProbeFrame is 0 when the first frame does not parse.
uint32_t Ac3DecProbeFrame(const uint8_t* data, uint32_t size, uint8_t modeByte, StreamDescription& description);

}  // namespace zkaudec::ac3
