// The stream parameters of a BSAC stream, from an AudioSpecificConfig or from raw values.
#pragma once

#include "common/codec.h"
#include "decoders/aac/bsac/frame.h"

#include <cstdint>

namespace zkaudec::bsac {

struct BsacDecStreamSetup {
  int channels = 0;
  int sampleRate = 0;
  int frameLength = 1024;
};

// Reads an AudioSpecificConfig: CodecErrBadData unless it gives one or two channels (a program config element's
// total for channel configuration 0) and an explicit or listed sampling rate.
Result BsacDecParseAsc(const uint8_t* data, uint32_t size, BsacDecStreamSetup& setup);

// The band tables, TNS row and layer budgets of a set-up; CodecErrBadData for a channel count other than 1 or 2,
// a frame length other than 1024 or 960, or a sampling rate without band tables. `params` changes only on
// success.
Result BsacDecSetStreamParams(const BsacDecStreamSetup& setup, BsacDecStreamParams& params);

}  // namespace zkaudec::bsac
