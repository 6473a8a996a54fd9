// The packet and frame layer: packet headers, the sequence check, frames joined across packets, and one frame
// handed to the engine per call. The bytes used tell the host whether to pass the same packet again.
#pragma once

#include "decoders/wma/state.h"

#include <cstdint>

namespace zkaudec::wma {

// Appends the next `n` bits of `reader` to the frame buffer; false, with nothing appended, when they do not fit.
bool WmaDecFrameBufferAppend(BitReader& reader, uint32_t n, WmaDecFrameBuffer& frame);

// The engine's frame over the frame buffer: 0, or a failure code.
using WmaDecFrameDecoder = Result (*)(WmaDecState& state, uint8_t* out, uint32_t* written);

// One call's worth: at most one frame out. `lost` is set when a corrupt frame was dropped.
Result WmaDecDecodePacket(WmaDecState& state, const uint8_t* in, uint32_t n, uint32_t* used, uint8_t* out,
                          uint32_t outSize, uint32_t* written, bool* lost, WmaDecFrameDecoder decodeFrame);

// Ends the packet in progress: the next call starts with a new packet header.
void WmaDecEndPacket(WmaDecState& state);

}  // namespace zkaudec::wma
