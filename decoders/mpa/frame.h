// The per-call driver: synchronisation, one frame through its layer, DAB checks and concealment.
#pragma once

#include "decoders/mpa/decoder.h"

namespace zkaudec::mpa {

// Finds the next frame in the caller's input: 0 with `skip` (bytes before it), CodecErrNeedInput or
// CodecErrBadData. Bytes skipped before a layer III frame become reservoir data.
Result MpaDecFindFrame(MpaDecState& state, const uint8_t* data, uint32_t size, uint32_t& skip);

// Decodes the frame at `frame` (`size` bytes, at least its frame size) into `out`. `written` is set also after
// a failure (the output is then concealed or zeroed); both stay 0 when the output is too small.
Result MpaDecDecodeFrame(MpaDecState& state, const uint8_t* frame, uint32_t size, uint8_t* out, uint32_t outSize,
                         uint32_t& written);

// Frame size in bytes (with padding) of the header at `b`, which synchronisation has accepted.
uint32_t MpaDecFrameSizeAt(const uint8_t* b);

}  // namespace zkaudec::mpa
