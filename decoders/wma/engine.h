// The engine behind the packet layer, chosen once by the stream's kind.
#pragma once

#include "decoders/wma/state.h"

#include <cstdint>

namespace zkaudec::wma {

// Breaks the sequence and empties the frame buffer, with whatever history the engine clears along.
void WmaDecEngineReset(WmaDecState& state);

// Keeps and brings back everything that a frame changes, around a frame that may prove incomplete; false where
// the engine keeps nothing (the standard engine's drain takes what it finds).
bool WmaDecEngineSave(WmaDecState& state);
void WmaDecEngineRestore(WmaDecState& state);

// One frame from the frame reader into interleaved 16-bit PCM.
Result WmaDecEngineDecodeFrame(WmaDecState& state, uint8_t* out, uint32_t* written);

}  // namespace zkaudec::wma
