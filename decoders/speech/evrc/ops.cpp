// The seven operations of the EVRC decoder: one 24-byte packet a call, 160 samples out.
#include "common/default_ops.h"
#include "common/memory.h"
#include "common/query.h"
#include "common/sample_store.h"
#include "decoders/speech/evrc/core.h"
#include "decoders/speech/evrc/evrc.h"

#include <zkaudec/speech.h>

#include <cstring>

namespace zkaudec {
namespace {

using namespace evrc;

constexpr std::u16string_view kExtensions = u".evrc";
constexpr char kCodecName[] = "EVRC";
constexpr uint32_t kRate = 8000;
// 160 samples of 2 bytes each: 320 bytes for every 24-byte packet.
constexpr uint32_t kOutputBytes = 2 * kFrame;
constexpr StreamValues kStream = {kRate, 1, kPacketBytes, kPacketBytes, kOutputBytes, kOutputBytes, 1, kCodecName};

// The whole instance: one block.
static_assert(sizeof(EvrcDecState) <= 3072);

uint32_t EvrcPostFilterOf(const void* record) {
  EvrcDecConfig config;  // the host's record may lie at any address
  std::memcpy(&config, record, sizeof config);
  return config.postFilter;
}

// Everything but the tables and the post-filter flag, as Open leaves it.
void EvrcRestart(EvrcDecState& state) {
  // Carries the tables and the post-filter flag across the clear below, so that a reset needs
  // neither the configuration nor the table pointer again.
  const EvrcCodeTables* tables = state.tables;
  const int32_t postFilter = state.postFilter;
  // Clears fields that EvrcInitDecoder does not touch, among them the post-filter memories, the
  // saved delay and the cached Gaussian sample. It has to come before the seed and
  // EvrcInitDecoder, whose non-zero starting values (a previous delay of 40, the evenly spaced
  // LSPs) it would otherwise wipe.
  state = EvrcDecState{};
  state.tables = tables;
  state.postFilter = postFilter;
  state.seed = kInitialSeed;
  EvrcInitDecoder(state);
}

Result EvrcDecOpen(void** handle, const CodecOpenDefaults* defaults, const void* config, const uint8_t* data,
                   uint32_t size) {
  return EvrcDecOpenWith(kEvrcCodeTables, handle, defaults, config, data, size);
}

constexpr BufferRequirements kBufferRequirements = {0, kPacketBytes, kOutputBytes, 0, 0};

constexpr ParamAnswer kParamAnswers[] = {
    {CodecParamBufferRequirements, false, AnswerFixedRequirements<kBufferRequirements, kSizeWordKeptRules>},
    {CodecParamFormat, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       // Rebuilt from the state, so the answer follows a later EvrcDecSetParam and not just the
       // record given at Open.
       const EvrcDecConfig config = {sizeof(EvrcDecConfig), uint32_t(StateOf<EvrcDecState>(handle)->postFilter)};
       return AnswerRecord(&config, sizeof config, buffer, size, outSize);
     }},
    {CodecParamStreamDescription, true,
     [](void*, void* buffer, uint32_t size, uint32_t* outSize) {
       return AnswerStreamDescription(kStream, buffer, size, outSize);
     }},
    {CodecParamExtensions, false, AnswerFixedExtensions<kExtensions>},
};

Result EvrcDecGetParam(void* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerParam(kParamAnswers, handle, id, buffer, size, outSize);
}

Result EvrcDecSetParam(void* handle, uint32_t id, const void* buffer, uint32_t size) {
  EvrcDecConfig config;
  // The record is read into a local first, so a failure leaves the current flag in place.
  if (Result r = ReadFormatRecord(handle, id, buffer, size, config); Failed(r)) return r;
  // Takes effect from the next Decode. The post-filter memories are not cleared, so switching it
  // mid-stream keeps what they last held.
  StateOf<EvrcDecState>(handle)->postFilter = int32_t(config.postFilter);
  return S_OK;
}

// By the name alone: the data is never examined and the description never written.
Result EvrcDecProbe(void* handle, const uint8_t* data, uint32_t, uint32_t mode, const char16_t* name, uint32_t,
                    uint32_t* score, StreamDescription* description) {
  if (handle == nullptr) return E_POINTER;
  if (Result result = ProbeStart(kExtensions, data, mode, name, score, description); Failed(result)) return result;
  // A null name is an error only in the name mode, and only once ProbeStart has succeeded.
  if (mode == ProbeModeName && name == nullptr) return E_POINTER;
  return S_OK;
}

Result EvrcDecDecode(void* handle, const void*, const uint8_t* input, uint32_t inputSize, uint32_t* used,
                     uint8_t* output, uint32_t outputSize, uint32_t* written, uint32_t, uint32_t* flags) {
  if (!DecodeArgumentsGiven(handle, input, used, output, written, flags)) return E_POINTER;
  *used = *written = 0;
  *flags = 0;  // erased frames are concealed without notice
  // One packet is taken per call: with 48 bytes of input the first call uses 24 and the caller
  // comes back with the rest. With 23, nothing is used and the state is untouched.
  if (inputSize < kPacketBytes) return CodecErrNeedInput;
  if (outputSize < kOutputBytes) return CodecErrOutputTooSmall;
  auto& state = *StateOf<EvrcDecState>(handle);
  // Every first frame needs a code book: a good frame its LSP books, a concealed one the eighth-rate gains.
  if (state.tables == nullptr) return CodecErrUnsupported;
  uint16_t packet[kPacketWords];  // little-endian words at any address
  // Word 0 is the rate word and words 1 to 11 the data: leading bytes 04 00 read as 4, full rate.
  for (int i = 0; i < kPacketWords; ++i) packet[i] = uint16_t(ReadLe16(input + 2 * i));
  int16_t samples[kFrame];
  EvrcDecodeFrame(state, packet, samples);
  StoreInterleaved(output, kFrame, 1, [&](uint32_t i, uint32_t) { return samples[i]; });
  *used = kPacketBytes;
  *written = kOutputBytes;
  return S_OK;
}

Result EvrcDecReset(void* handle, uint32_t) {
  if (handle == nullptr) return E_POINTER;
  EvrcRestart(*StateOf<EvrcDecState>(handle));
  return S_OK;
}

}  // namespace

// The table pointer is stored, not copied, so the tables must outlive the handle. A null one is
// accepted here and refused only by Decode.
Result EvrcDecOpenWith(const EvrcCodeTables* tables, void** handle, const CodecOpenDefaults* defaults,
                       const void* config, const uint8_t*, uint32_t) {
  if (handle == nullptr || defaults == nullptr || config == nullptr) return E_POINTER;
  HeapPtr<EvrcDecState> state = MakeOnHeap<EvrcDecState>();
  if (state != nullptr) {
    // Both are set before EvrcRestart, which reads them and puts them back after its clear.
    state->tables = tables;
    state->postFilter = int32_t(EvrcPostFilterOf(config));
    EvrcRestart(*state);
  }
  // A failed allocation skips the set-up and arrives here as a null pointer.
  return HandOver(std::move(state), handle);
}

const CodecOps kEvrcDecOps = {EvrcDecOpen,  CodecCloseFree, EvrcDecGetParam, EvrcDecSetParam,
                              EvrcDecProbe, EvrcDecDecode,  EvrcDecReset};

}  // namespace zkaudec
