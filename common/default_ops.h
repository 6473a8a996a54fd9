// Operations that fill a CodecOps slot in decoders with nothing of their own to do there.
#pragma once

#include "common/codec.h"

namespace zkaudec {

// Reset that keeps everything: E_POINTER for a null handle, else 0.
Result CodecResetNop(void* handle, uint32_t argument);
// Close of a decoder whose whole state is one block from AlignedAllocate (common/memory.h), trivially destroyed.
// The clean-up paths free their blocks with CodecFreeIfSet (common/memory.h).
Result CodecCloseFree(void* handle);
// SetParam of a decoder without settings: CodecErrParamNotFound for every id.
Result CodecSetParamUnsupported(void* handle, uint32_t id, const void* buffer, uint32_t size);

}  // namespace zkaudec
