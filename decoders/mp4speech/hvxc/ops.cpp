// The seven operations of the MPEG-4 HVXC decoder.
#include "common/default_ops.h"
#include "common/memory.h"
#include "common/query.h"
#include "decoders/mp4speech/hvxc/core.h"
#include "decoders/mp4speech/hvxc/hvxc.h"

#include <zkaudec/mp4speech.h>

#include <cstddef>
#include <cstring>

namespace zkaudec {
namespace {

using namespace hvxc;

// Connects the codec interface to the HVXC decoder: open, decode, reset, close, parameter queries
// and probing by file name. Opening parses the stream configurations, groups them into a layout
// and initialises one heap state, and a decode call then hands that layout, the side data and the
// input to the access-unit reader. The handle owns the decoding state, so frames must go in by
// stream order, and a reset starts the history again without a reopen. Decoded samples land in the
// handle's own buffer and are copied out only on success.
constexpr std::u16string_view kExtensions = u".mp4";
constexpr char kCodecName[] = "MPEG4 HVXC";
constexpr uint32_t kSampleRate = 8000;
constexpr uint32_t kInputBytes = 80;
// One call writes one frame, and that is all it asks for.
constexpr uint32_t kOutputBytes = 2 * kFrame;
constexpr uint32_t kParamExtensions = 5;  // this decoder's extension list is id 5, not 4
constexpr StreamValues kStream = {kSampleRate, 1, kInputBytes, kInputBytes, kOutputBytes, kOutputBytes, 1, kCodecName};

struct Mp4HvxcDecHandle {
  Mp4HvxcDecStreamConfig streams[kMaxStreams];
  Mp4HvxcDecLayout layout;
  bool errorFlagMode;
  Mp4HvxcDecState state;
  int16_t output[kFrame];
};

constexpr BufferRequirements kBufferRequirements = {0, kInputBytes, kOutputBytes, kInputBytes, 0};

// The boolean is true on the two entries whose answer dereferences the handle, and must be kept in
// step if a lambda starts or stops using it.
constexpr ParamAnswer kParamAnswers[] = {
    {CodecParamBufferRequirements, false, AnswerFixedRequirements<kBufferRequirements, kSizeWordKeptRules>},
    // No settings to report.
    {CodecParamFormat, false, [](void*, void*, uint32_t, uint32_t*) { return S_OK; }},
    {CodecParamStreamDescription, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       const auto& dec = *static_cast<const Mp4HvxcDecHandle*>(handle);
       return AnswerStreamDescription(kStream, dec.errorFlagMode ? 1u : 0u, sizeof(StreamDescription) + 4, buffer, size,
                                      outSize);
     }},
    {kParamExtensions, false, AnswerFixedExtensions<kExtensions>},
    {CodecParamStatus, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t*) {
       if (size < sizeof(Mp4HvxcDecStatus)) return E_INVALIDARG;
       const auto& dec = *static_cast<const Mp4HvxcDecHandle*>(handle);
       auto* bytes = static_cast<uint8_t*>(buffer);
       // Bytes are stored by offset, so the caller's buffer needs no alignment and its other bytes
       // keep their contents.
       bytes[offsetof(Mp4HvxcDecStatus, first)] = dec.state.conceal.status[0];
       bytes[offsetof(Mp4HvxcDecStatus, second)] = dec.state.conceal.status[1];
       return S_OK;
     }},
};

Result Mp4HvxcDecGetParam(void* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerParam(kParamAnswers, handle, id, buffer, size, outSize);
}

Result Mp4HvxcDecProbe(void* handle, const uint8_t*, uint32_t, uint32_t mode, const char16_t* name, uint32_t,
                       uint32_t* score, StreamDescription* description) {
  if (handle == nullptr || description == nullptr || score == nullptr) return E_POINTER;
  *score = 0;
  // The score is already 0 here, so a mode past the last one reads as no match, and a null name is
  // refused only for modes that look at it.
  if (mode > ProbeModeLast) return S_OK;
  if (name == nullptr) return E_POINTER;
  *score = ProbeNameScore(kExtensions, name);
  if (*score != 0) {
    WriteText(description->codecName, kCodecName);
    WriteFormatText(description->formatText, 1, kSampleRate);
    description->profileText[0] = 0;
  }
  return S_OK;  // the data is never examined
}

Result Mp4HvxcDecDecode(void* handle, const void* side, const uint8_t* input, uint32_t inputSize, uint32_t* used,
                        uint8_t* output, uint32_t outputSize, uint32_t* written, uint32_t, uint32_t* flags) {
  if (handle == nullptr || input == nullptr || output == nullptr || used == nullptr || written == nullptr ||
      side == nullptr || flags == nullptr) {
    return E_POINTER;
  }
  *used = *written = *flags = 0;
  if (outputSize < kOutputBytes) return CodecErrOutputTooSmall;
  if (inputSize == 0) return CodecErrNeedInput;  // nothing offered is no damaged unit
  auto& dec = *StateOf<Mp4HvxcDecHandle>(handle);
  const Mp4HvxcDecLayout& layout = dec.layout;
  const auto* bytes = static_cast<const uint8_t*>(side);
  uint32_t partBytes[kMaxStreams];
  // The side data is copied out because it may be unaligned. Only the first streamTotal entries of
  // partBytes are filled; the rest stay uninitialised and must not be read.
  std::memcpy(partBytes, bytes + offsetof(Mp4HvxcDecodeSide, partBytes), sizeof(uint32_t) * layout.streamTotal);
  int16_t errorFlags[kErrorFlags] = {};
  if (dec.errorFlagMode) std::memcpy(errorFlags, bytes + offsetof(Mp4HvxcDecodeSide, errorFlags), sizeof errorFlags);
  uint32_t consumed = 0;
  // The decoder writes aligned 16-bit samples into the handle, not into the caller's bytes. On
  // failure the output is untouched and the used and written counts stay 0.
  if (Result r = Mp4HvxcDecReadAccessUnit(layout, partBytes, input, inputSize, errorFlags, dec.errorFlagMode, dec.state,
                                          dec.output, consumed);
      Failed(r)) {
    return r;
  }
  std::memcpy(output, dec.output, kOutputBytes);
  *used = consumed;
  *written = kOutputBytes;
  return S_OK;
}

Result Mp4HvxcDecReset(void* handle, uint32_t) {
  if (handle == nullptr) return E_POINTER;
  auto& dec = *StateOf<Mp4HvxcDecHandle>(handle);
  // The same initialisation as at open, with the book set the state already holds; the layout and
  // the error-flag mode stay as opened.
  Mp4HvxcDecStateInit(dec.state, dec.layout, dec.state.books);
  return S_OK;
}

Result Mp4HvxcDecOpen(void** handle, const CodecOpenDefaults* defaults, const void* config, const uint8_t* data,
                      uint32_t size) {
  return Mp4HvxcDecOpenWith(kHvxcBooks, handle, defaults, config, data, size);
}

Result Mp4HvxcDecClose(void* handle) { return CloseState<Mp4HvxcDecHandle>(handle); }

}  // namespace

Result Mp4HvxcDecOpenWith(const Mp4HvxcDecBooks* books, void** handle, const CodecOpenDefaults* defaults,
                          const void* config, const uint8_t* data, uint32_t size) {
  if (handle == nullptr || config == nullptr || data == nullptr || defaults == nullptr) return E_POINTER;
  Mp4HvxcDecConfig settings;
  std::memcpy(&settings, config, sizeof settings);
  *handle = nullptr;
  // This bound keeps the loop below inside both per-stream arrays.
  if (settings.streamCount == 0 || settings.streamCount > kMaxStreams) return E_INVALIDARG;
  HeapPtr<Mp4HvxcDecHandle> dec = MakeOnHeap<Mp4HvxcDecHandle>();
  if (dec == nullptr) return E_OUTOFMEMORY;
  const int count = int(settings.streamCount);
  // A 64-bit position keeps the length test from wrapping: at 16 with 0xFFFFFFFF bytes gives
  // 0x10000000F, while 32 bits would give 15 and pass.
  uint64_t at = 0;
  for (int k = 0; k < count; ++k) {
    const uint32_t bytes = settings.streamBytes[k];
    if (at + bytes > size) return E_FAIL;
    if (Failed(Mp4HvxcDecParseStreamConfig(data + at, bytes, dec->streams[k]))) return E_FAIL;
    at += bytes;
  }
  // Grouping needs the parsed streams, and the state initialisation after it needs the finished
  // layout.
  if (Failed(Mp4HvxcDecGroupLayers(dec->streams, count, dec->layout))) return E_FAIL;
  Mp4HvxcDecStateInit(dec->state, dec->layout, books);
  // Just the value 1 turns the mode on; any other value counts as off.
  dec->errorFlagMode = settings.errorFlagMode == 1;
  return HandOver(std::move(dec), handle);
}

const CodecOps kMp4HvxcDecOps = {Mp4HvxcDecOpen,  Mp4HvxcDecClose,  Mp4HvxcDecGetParam, CodecSetParamUnsupported,
                                 Mp4HvxcDecProbe, Mp4HvxcDecDecode, Mp4HvxcDecReset};

}  // namespace zkaudec
