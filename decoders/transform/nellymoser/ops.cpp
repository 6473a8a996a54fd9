// The seven operations of the Nellymoser decoder.
#include "common/default_ops.h"
#include "common/memory.h"
#include "common/query.h"
#include "decoders/transform/nellymoser/block.h"
#include "decoders/transform/nellymoser/nellymoser.h"

#include <zkaudec/transform.h>

#include <algorithm>
#include <cstring>

namespace zkaudec {
namespace {

using nellymoser::kBlockBytes;
// 256 samples of 16 bits each: 2 * 256 = 512 bytes for each block of 64 input bytes.
constexpr uint32_t kOutputBytes = 2 * nellymoser::kBlockSamples;
constexpr std::u16string_view kExtensions = u".flv";
constexpr char kCodecName[] = "NELLYMOSER";
// A block spends 64 * 8 = 512 bits on 256 samples, hence 2 bits a sample.
constexpr uint32_t kCodedBits = 2;
constexpr uint32_t kStatusWord = 4;
constexpr QueryRules kRules = {};

// Decoding reads and changes only the history. The channel count and sample rate serve the answers
// of GetParam.
struct NellymoserDecState {
  uint32_t channels;
  uint32_t sampleRate;
  nellymoser::NellymoserDecHistory history;
};

Result NellymoserDecOpen(void** handle, const CodecOpenDefaults*, const void* config, const uint8_t*, uint32_t) {
  if (handle == nullptr || config == nullptr) return E_POINTER;
  NellymoserDecConfig settings;  // the host's record may lie at any address
  std::memcpy(&settings, config, sizeof settings);
  if (settings.channels != 1) return E_INVALIDARG;
  HeapPtr<NellymoserDecState> state = MakeOnHeap<NellymoserDecState>();
  // A failed allocation skips the set-up, and the null state still goes to HandOver, whose result
  // becomes that of Open.
  if (state != nullptr) {
    state->channels = 1;
    state->sampleRate = settings.sampleRate;
    nellymoser::NellymoserDecClearHistory(state->history);
  }
  return HandOver(std::move(state), handle);
}

Result DescribeStream(const NellymoserDecState& state, void* buffer, uint32_t size, uint32_t* outSize) {
  // The size is checked before the record is read or written. A larger buffer is accepted, but
  // only its first sizeof(StreamDescription) bytes change.
  if (size < sizeof(StreamDescription)) return E_INVALIDARG;
  // The record may lie at any address; the maximum input, the second bit rate and the profile text keep the
  // caller's values.
  StreamDescription description;
  std::memcpy(&description, buffer, sizeof description);
  description.size = sizeof(StreamDescription);
  description.sampleRate = state.sampleRate;
  description.channels = state.channels;
  description.bitsPerSample = 16;
  description.inputFrameBytes = kBlockBytes;
  description.outputFrameBytes = description.outputFrameBytesMax = kOutputBytes;
  // Follows from the 2 coded bits a sample of the single channel: 22050 Hz gives 44100 bits a
  // second.
  description.bitRate = 2 * state.sampleRate;
  description.codedChannels = state.channels;
  description.codedBitsPerSample = kCodedBits;
  WriteText(description.codecName, kCodecName);
  WriteFormatText(description.formatText, state.channels, state.sampleRate, true);
  std::memcpy(buffer, &description, sizeof description);
  if (outSize != nullptr) *outSize = sizeof(StreamDescription);
  return S_OK;
}

constexpr ParamAnswer kParamAnswers[] = {
    {CodecParamBufferRequirements, false,
     [](void*, void* buffer, uint32_t size, uint32_t* outSize) {
       // The block and output sizes here are the same minimums that Decode demands, so the two
       // must change together.
       return AnswerBufferRequirements({20, kBlockBytes, kOutputBytes, 0, 1}, buffer, size, outSize, kRules);
     }},
    {CodecParamFormat, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       const NellymoserDecState& state = *StateOf<NellymoserDecState>(handle);
       // Built from the state at each call, so it shows the values of the last successful
       // SetParam, or those of Open before one.
       const NellymoserDecConfig record = {sizeof(NellymoserDecConfig), state.sampleRate, state.channels};
       return AnswerRecord(&record, sizeof record, buffer, size, outSize);
     }},
    {CodecParamStreamDescription, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       return DescribeStream(*StateOf<NellymoserDecState>(handle), buffer, size, outSize);
     }},
    {CodecParamExtensions, false,
     [](void*, void* buffer, uint32_t size, uint32_t* outSize) {
       return AnswerExtensions(kExtensions, buffer, size, outSize, kRules);
     }},
    {CodecParamStatistics, true,
     [](void*, void* buffer, uint32_t size, uint32_t* outSize) {
       // The answer is a constant word. It does not depend on the handle or on what was decoded.
       return AnswerRecord(&kStatusWord, sizeof kStatusWord, buffer, size, outSize);
     }},
};

Result NellymoserDecGetParam(void* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerParam(kParamAnswers, handle, id, buffer, size, outSize, {.bufferFirst = true});
}

Result NellymoserDecSetParam(void* handle, uint32_t id, const void* buffer, uint32_t size) {
  NellymoserDecConfig record;
  // The record is read into a local first, so a failure leaves the state as it was. On success the
  // overlap and sign ring carry on untouched, and the next block decodes as it would have without
  // the call.
  if (Result r = ReadFormatRecord(handle, id, buffer, size, record); Failed(r)) return r;
  auto& state = *StateOf<NellymoserDecState>(handle);
  state.sampleRate = record.sampleRate;
  state.channels = record.channels;
  return S_OK;
}

Result NellymoserDecProbe(void*, const uint8_t* data, uint32_t, uint32_t mode, const char16_t* name, uint32_t,
                          uint32_t* score, StreamDescription* description) {
  return ProbeNameClearing(kExtensions, data, mode, name, score, description);
}

// Decodes as many whole blocks as both buffers allow and leaves the rest to the caller. With 200
// bytes of input and room for 1100, min(200 / 64, 1100 / 512) = min(3, 2) = 2 blocks, so used is
// 128 and written is 1024; the other 72 bytes must be passed again. A block has no failure result,
// so no bit pattern is reported as bad data.
Result NellymoserDecDecode(void* handle, const void*, const uint8_t* input, uint32_t inputSize, uint32_t* used,
                           uint8_t* output, uint32_t outputSize, uint32_t* written, uint32_t, uint32_t* flags) {
  if (!DecodeArgumentsGiven(handle, input, used, output, written, flags)) return E_POINTER;
  *used = *written = *flags = 0;
  // Input is tested first, so when both buffers are too small the caller is told to bring input.
  // Past the two tests at least one block is decoded.
  if (inputSize < kBlockBytes) return CodecErrNeedInput;
  if (outputSize < kOutputBytes) return CodecErrOutputTooSmall;
  auto& state = *StateOf<NellymoserDecState>(handle);
  const uint32_t blocks = std::min(inputSize / kBlockBytes, outputSize / kOutputBytes);
  // Blocks must run in stream order, because each one starts from the overlap and sign generator
  // that the one before left in the history.
  for (uint32_t k = 0; k < blocks; ++k)
    nellymoser::NellymoserDecBlock(state.history, input + kBlockBytes * k, output + kOutputBytes * k);
  *used = kBlockBytes * blocks;
  *written = kOutputBytes * blocks;
  return S_OK;
}

Result NellymoserDecReset(void* handle, uint32_t) {
  if (handle == nullptr) return E_POINTER;
  // The same clearing as in Open, so the next block decodes as the first of a new stream. The
  // sample rate and channel count are kept.
  nellymoser::NellymoserDecClearHistory(StateOf<NellymoserDecState>(handle)->history);
  return S_OK;
}

}  // namespace

// The entries are matched by position, so their order must be that of the members of CodecOps. The
// state owns no further memory, so closing needs no function of its own here.
const CodecOps kNellymoserDecOps = {NellymoserDecOpen,     CodecCloseFree,     NellymoserDecGetParam,
                                    NellymoserDecSetParam, NellymoserDecProbe, NellymoserDecDecode,
                                    NellymoserDecReset};

}  // namespace zkaudec
