// The LPCM decoder's operations: checks and records around the sample conversion.
#include "decoders/pcm_adpcm/lpcm/lpcm.h"

#include "common/default_ops.h"
#include "common/memory.h"
#include "common/query.h"
#include "decoders/pcm_adpcm/lpcm/samples.h"

#include <zkaudec/lpcm.h>

#include <cstring>

namespace zkaudec {
namespace {

// Converts packed LPCM in whole groups, with nothing carried from one call to the next but the
// settings. Open and SetParam both store those settings through Apply, and Decode derives the
// packing from them afresh on each call. Decode then converts as many groups as both buffers can
// hold and reports the bytes used, so the caller must offer any unused tail again with the data
// that follows it.
constexpr std::u16string_view kExtensions = u".wav";
constexpr uint32_t kFrameBytes = 1024;
constexpr uint32_t kOutputBytesMax = 4096;

// The settings, copied from the configuration record; there is no history.
struct LpcmDecState {
  // Zero is refused in all three when the decoder is opened. Only the bits per sample steer the
  // conversion; the channels and the rate are kept to be reported.
  uint32_t bitsPerSample;
  uint32_t channels;
  uint32_t sampleRate;
};

// Takes three fields of the record; its first word is not kept, which is why the format query
// below cannot return it.
void Apply(LpcmDecState& state, const LpcmDecConfig& config) {
  state.bitsPerSample = config.bitsPerSample;
  state.channels = config.channels;
  state.sampleRate = config.sampleRate;
}

Result LpcmDecOpen(void** handle, const CodecOpenDefaults* defaults, const void* config, const uint8_t*, uint32_t) {
  if (handle == nullptr || defaults == nullptr || config == nullptr) return E_POINTER;
  LpcmDecConfig settings;
  // Copied bytewise, since the host's record need not be aligned for its type.
  std::memcpy(&settings, config, sizeof settings);
  if (settings.sampleRate == 0 || settings.channels == 0 || settings.bitsPerSample == 0) return E_INVALIDARG;
  HeapPtr<LpcmDecState> state = MakeOnHeap<LpcmDecState>();
  // When the allocation fails there is nothing to fill, and the null state goes on to HandOver,
  // which gives the result.
  if (state != nullptr) Apply(*state, settings);
  return HandOver(std::move(state), handle);
}

Result DescribeStream(const LpcmDecState& state, void* buffer, uint32_t size, uint32_t* outSize) {
  const uint32_t rate = state.sampleRate, channels = state.channels, bits = state.bitsPerSample;
  // The bit rate is the sample rate: what hosts have always been given here.
  const StreamValues values = {rate,     channels, kFrameBytes, kFrameBytes, kFrameBytes, kOutputBytesMax,
                               channels, "LPCM",   rate,        bits,        {},          bits};
  return AnswerStreamDescription(values, buffer, size, outSize, {.writesSizeWord = true, .clearsRecord = true});
}

// A constant, so that it can serve as a template argument below. The output has ample room: the
// packing that grows turns 10 bytes into 12, so 1024 bytes hold 102 groups and yield 1224 bytes.
constexpr BufferRequirements kBufferRequirements = {0, kFrameBytes, kOutputBytesMax, 0, 1};

constexpr ParamAnswer kParamAnswers[] = {
    {CodecParamBufferRequirements, false, AnswerFixedRequirements<kBufferRequirements, kSizeWordKeptRules>},
    {CodecParamFormat, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       // A larger buffer is accepted here, whereas SetParam wants the exact size.
       if (size < sizeof(LpcmDecConfig)) return E_INVALIDARG;
       // Word 0 stays as the caller had it.
       const LpcmDecState& state = *StateOf<LpcmDecState>(handle);
       // The order must match the record's, where these three words lie side by side from
       // bitsPerSample on, because they are copied as one run.
       const uint32_t words[3] = {state.bitsPerSample, state.channels, state.sampleRate};
       std::memcpy(static_cast<uint8_t*>(buffer) + offsetof(LpcmDecConfig, bitsPerSample), words, sizeof words);
       // The size reported is that of the whole record, including the word left untouched.
       if (outSize != nullptr) *outSize = sizeof(LpcmDecConfig);
       return S_OK;
     }},
    {CodecParamStreamDescription, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       return DescribeStream(*StateOf<LpcmDecState>(handle), buffer, size, outSize);
     }},
    {CodecParamExtensions, false, AnswerFixedExtensions<kExtensions>},
};

Result LpcmDecGetParam(void* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerParam(kParamAnswers, handle, id, buffer, size, outSize);
}

Result LpcmDecSetParam(void* handle, uint32_t id, const void* buffer, uint32_t size) {
  if (handle == nullptr || buffer == nullptr) return E_POINTER;
  // Tested before the size, so an unknown parameter is reported as such whatever its length.
  if (id != CodecParamFormat) return CodecErrParamNotFound;
  if (size != sizeof(LpcmDecConfig)) return E_INVALIDARG;
  LpcmDecConfig settings;
  std::memcpy(&settings, buffer, sizeof settings);
  // Takes effect with the next Decode, which looks up the packing again; no buffered samples need
  // converting first.
  Apply(*StateOf<LpcmDecState>(handle), settings);
  return S_OK;
}

Result LpcmDecProbe(void* handle, const uint8_t* data, uint32_t, uint32_t mode, const char16_t* name, uint32_t,
                    uint32_t* score, StreamDescription* description) {
  return ProbeByNameInEveryMode(handle, kExtensions, data, mode, name, score, description, "LPCM");
}

Result LpcmDecDecode(void* handle, const void*, const uint8_t* input, uint32_t inputSize, uint32_t* used,
                     uint8_t* output, uint32_t outputSize, uint32_t* written, uint32_t, uint32_t* flags) {
  if (!DecodeArgumentsGiven(handle, input, used, output, written, flags)) return E_POINTER;
  *written = 0, *used = 0, *flags = 0;
  if (inputSize == 0) return CodecErrNeedInput;
  if (outputSize == 0) return CodecErrOutputTooSmall;
  const LpcmPacking packing = LpcmPackingOf(StateOf<LpcmDecState>(handle)->bitsPerSample);
  const LpcmGroupSize group = LpcmGroupSizeOf(packing);
  // Both divisions round down, so a group cut short at the end of either buffer is left out. With
  // groups of 10 bytes in and 12 out, 1024 bytes of input hold 102 groups and 1000 bytes of output
  // hold 83.
  const uint32_t inputGroups = inputSize / group.input, outputGroups = outputSize / group.output;
  // Input shorter than one group, such as 9 bytes where a group takes 10, is asked for again with
  // nothing used.
  if (inputGroups == 0) return CodecErrNeedInput;
  if (outputGroups == 0) return CodecErrOutputTooSmall;
  // The smaller count keeps the conversion inside both buffers, and the products below within the
  // sizes given. In the example above 83 groups are converted: 830 bytes used, 996 written.
  const uint32_t groups = inputGroups < outputGroups ? inputGroups : outputGroups;
  LpcmConvert(packing, input, output, groups);
  *used = groups * group.input;
  *written = groups * group.output;
  return S_OK;
}

// There is no history to clear, and no handle is needed for that.
Result LpcmDecReset(void*, uint32_t) { return S_OK; }

}  // namespace

// The state owns no further memory, so the shared close operation serves here.
const CodecOps kLpcmDecOps = {LpcmDecOpen,  CodecCloseFree, LpcmDecGetParam, LpcmDecSetParam,
                              LpcmDecProbe, LpcmDecDecode,  LpcmDecReset};

}  // namespace zkaudec
