// SWF ADPCM as Flash files and FLV audio tags carry it: a 2-bit code size, then packets of a 16-bit sample and a
// 6-bit step index per channel followed by up to 4095 codes per channel, interleaved by channel, MSB-first.
#pragma once

#include "decoders/pcm_adpcm/ima_step/step_decoder.h"

#include <cstdint>

namespace zkaudec {

constexpr uint32_t kSwfAdpcmDecCodeSizeBits = 2;
constexpr uint32_t kSwfAdpcmDecHeaderBits = 22;        // per channel: sample and step index
constexpr uint32_t kSwfAdpcmDecCodesPerPacket = 4095;  // per channel, after the header sample
constexpr uint32_t kSwfAdpcmDecMaxCodeBits = 5;

// Bits per code, 2 to 5, from the first byte of a call's input.
constexpr uint32_t SwfAdpcmDecBitsPerCode(uint8_t first) { return (first >> 6) + 2u; }

// Decodes the packets of `input` (at least the code size and one packet header) into at most `capacity` samples of
// `channels` (1 or 2) interleaved channels, and returns the samples written; `state` ends as the last packet leaves
// it.
uint32_t SwfAdpcmDecDecodePackets(StepAdpcmChannel (&state)[2], uint32_t channels, const uint8_t* input, uint32_t size,
                                  uint8_t* output, uint32_t capacity);

}  // namespace zkaudec
