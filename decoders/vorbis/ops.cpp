/*
 * Connects the Vorbis packet decoder to the generic codec interface through a table of functions.
 * Opening parses the stream's headers into a heap-allocated state and copies the stream's basic
 * figures into the handle, which later calls receive back as an untyped pointer. Each decode call
 * takes one whole packet and turns it into interleaved 16-bit PCM. The state carries the previous
 * block's overlap from call to call, so packets must arrive in stream order.
 */
#include "decoders/vorbis/vorbis.h"

#include "common/default_ops.h"
#include "common/memory.h"
#include "common/query.h"
#include "decoders/vorbis/headers.h"
#include "decoders/vorbis/packet.h"
#include "decoders/vorbis/state.h"

#include <cstring>

namespace zkaudec::vorbis {
namespace {

constexpr std::u16string_view kExtensions = u".ogg";
constexpr uint32_t kInputBytes = 1024;
constexpr uint32_t kOutputBytes = 8192;
constexpr uint32_t kMinHeaderBytes = 3;

struct VorbisDecHandle {
  HeapPtr<VorbisDecState> state;
  uint32_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t bitRate = 0;  // never known
  uint32_t longBlockSize = 0;
  bool headersParsed = false;
};

Result VorbisDecOpen(void** outHandle, const CodecOpenDefaults* /*defaults*/, const void* /*config*/,
                     const uint8_t* data, uint32_t size) {
  // Too little data is reported like a null pointer, and at this point *outHandle has not been
  // written.
  if (outHandle == nullptr || data == nullptr || size < kMinHeaderBytes) return E_POINTER;
  *outHandle = nullptr;
  // Until HandOver the HeapPtr owns the handle, so an early return leaves *outHandle null and
  // frees what was built.
  HeapPtr<VorbisDecHandle> handle = MakeOnHeap<VorbisDecHandle>();
  if (handle == nullptr) return E_OUTOFMEMORY;
  handle->state = MakeOnHeap<VorbisDecState>();
  if (handle->state == nullptr) return E_OUTOFMEMORY;
  // Every failure of the headers, malformed or too large, is reported alike.
  if (Failed(VorbisDecParseHeaders(*handle->state, data, size))) return E_OUTOFMEMORY;
  const VorbisDecState& state = *handle->state;
  handle->channels = state.channels;
  handle->sampleRate = state.sampleRate;
  handle->longBlockSize = state.blockSize[1];
  handle->headersParsed = true;
  return HandOver(std::move(handle), outHandle);
}

Result DescribeStream(const VorbisDecHandle& handle, void* buffer, uint32_t size, uint32_t* outSize) {
  if (size < sizeof(StreamDescription)) return E_INVALIDARG;
  if (!handle.headersParsed) return E_UNEXPECTED;
  // The largest output of one packet: two long blocks overlap into half a long block per channel,
  // at 2 bytes a sample. Stereo with long blocks of 2048 gives 2 * 1024 * 2 = 4096 bytes.
  const uint32_t channels = handle.channels, outputBytes = channels * (handle.longBlockSize / 2) * 2;
  const StreamValues values = {handle.sampleRate, channels, kInputBytes, kInputBytes,   outputBytes,
                               outputBytes,       channels, "Vorbis",    handle.bitRate};
  return AnswerStreamDescription(values, buffer, size, outSize);
}

constexpr BufferRequirements kBufferRequirements = {0, kInputBytes, kOutputBytes, kOutputBytes, 1};

constexpr ParamAnswer kParamAnswers[] = {
    {CodecParamBufferRequirements, false, AnswerFixedRequirements<kBufferRequirements, kSizeWordKeptRules>},
    {CodecParamStreamDescription, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       return DescribeStream(*StateOf<VorbisDecHandle>(handle), buffer, size, outSize);
     }},
    {CodecParamExtensions, false, AnswerFixedExtensions<kExtensions>},
};

Result VorbisDecGetParam(void* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerParam(kParamAnswers, handle, id, buffer, size, outSize);
}

// The data is never examined: only the name can recognise a stream.
Result VorbisDecProbe(void* handle, const uint8_t* data, uint32_t /*size*/, uint32_t mode, const char16_t* name,
                      uint32_t /*reserved*/, uint32_t* score, StreamDescription* description) {
  return ProbeByName(handle, kExtensions, data, mode, name, score, description, "Vorbis");
}

Result VorbisDecDecode(void* handle, const void* /*side*/, const uint8_t* input, uint32_t inputSize, uint32_t* used,
                       uint8_t* output, uint32_t outputSize, uint32_t* written, uint32_t /*control*/, uint32_t* flags) {
  if (!DecodeArgumentsGiven(handle, input, used, output, written, flags)) return E_POINTER;
  *flags = 0;
  *used = 0;
  *written = 0;
  if (inputSize == 0) return CodecErrNeedInput;
  auto& decoder = *StateOf<VorbisDecHandle>(handle);
  VorbisDecState& state = *decoder.state;
  // The same bound in bytes, as half a block times 2 bytes is the block size. It is tested before
  // the packet is read, so a refused call uses no input and leaves the overlap as it was.
  if (outputSize < state.channels * state.blockSize[1]) return CodecErrOutputTooSmall;
  uint32_t samples = 0;
  const Result result = VorbisDecPacket(state, input, inputSize, output, samples);
  // The whole packet is consumed, decoded or not.
  *used = inputSize;
  // A failed packet leaves *written at 0. The first good packet also writes 0 bytes, but with
  // S_OK; later, a stereo block of 2048 after one of 256 gives (256 + 2048) / 4 = 576 samples, or
  // 2304 bytes.
  if (Failed(result)) return result;
  *written = samples * state.channels * 2;
  return S_OK;
}

Result VorbisDecClose(void* handle) { return CloseState<VorbisDecHandle>(handle); }

}  // namespace
}  // namespace zkaudec::vorbis

namespace zkaudec {

const CodecOps kVorbisDecOps = {
    vorbis::VorbisDecOpen,
    vorbis::VorbisDecClose,
    vorbis::VorbisDecGetParam,
    CodecSetParamUnsupported,
    vorbis::VorbisDecProbe,
    vorbis::VorbisDecDecode,
    CodecResetNop,
};

}  // namespace zkaudec
