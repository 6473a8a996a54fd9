// The contract between the frame and every decoder: seven operations over a handle of the decoder's own.
#pragma once

#include <zkaudec/zkaudec.h>

#include <cstdint>

namespace zkaudec {

using Result = int32_t;

constexpr bool Failed(Result result) { return result < 0; }

// The record that DecoderCreate builds for every open: {32, 256, 0, 0, 1, 0, 0, 0}. Decoders at most test the
// pointer for null.
struct CodecOpenDefaults {
  uint32_t words[8];
};
static_assert(sizeof(CodecOpenDefaults) == 32);

// The seven operations that every decoder supplies, in slot order. The handle is the decoder's own block, opaque
// to the frame.
// Stores the new handle only on success; a failed open leaves nothing allocated.
using CodecOpen = Result(void** handle, const CodecOpenDefaults* defaults, const void* config, const uint8_t* data,
                         uint32_t size);
using CodecClose = Result(void* handle);
// Ids 1 and 4 are answered with a null handle.
using CodecGetParam = Result(void* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize);
using CodecSetParam = Result(void* handle, uint32_t id, const void* buffer, uint32_t size);
using CodecProbe = Result(void* handle, const uint8_t* data, uint32_t size, uint32_t mode, const char16_t* name,
                          uint32_t reserved, uint32_t* score, StreamDescription* description);
// `used`, `written` and `flags` are never null here.
using CodecDecode = Result(void* handle, const void* side, const uint8_t* input, uint32_t inputSize, uint32_t* used,
                           uint8_t* output, uint32_t outputSize, uint32_t* written, uint32_t control, uint32_t* flags);
using CodecReset = Result(void* handle, uint32_t argument);

struct CodecOps {
  CodecOpen* open;
  CodecClose* close;
  CodecGetParam* getParam;
  CodecSetParam* setParam;
  CodecProbe* probe;
  CodecDecode* decode;
  CodecReset* reset;
};

}  // namespace zkaudec
