// The MPEG-4 HVXC decoder, as the frame sees it.
#pragma once

#include "common/codec.h"
#include "decoders/mp4speech/hvxc/books.h"

namespace zkaudec {

extern const CodecOps kMp4HvxcDecOps;

// Open with a book set of the caller's (the library's own Open passes kHvxcBooks, which may be null).
Result Mp4HvxcDecOpenWith(const hvxc::Mp4HvxcDecBooks* books, void** handle, const CodecOpenDefaults* defaults,
                          const void* config, const uint8_t* data, uint32_t size);

}  // namespace zkaudec
