// The MPEG-4 CELP decoder, as the frame sees it.
#pragma once

#include "common/codec.h"
#include "decoders/mp4speech/celp/codebooks.h"

namespace zkaudec {

extern const CodecOps kMp4CelpDecOps;

// Open with a set of code books of the caller's (the library's own Open passes kCodeBooks, which may be null).
Result Mp4CelpDecOpenWith(const mp4celp::Mp4CelpDecCodeBooks* books, void** handle, const CodecOpenDefaults* defaults,
                          const void* config, const uint8_t* data, uint32_t dataSize);

}  // namespace zkaudec
