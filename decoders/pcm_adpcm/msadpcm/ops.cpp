// The seven operations of the Microsoft ADPCM decoder.
#include "common/default_ops.h"
#include "common/memory.h"
#include "common/query.h"
#include "decoders/pcm_adpcm/msadpcm/block.h"
#include "decoders/pcm_adpcm/msadpcm/msadpcm.h"

#include <zkaudec/msadpcm.h>

#include <cstring>

namespace zkaudec {
namespace {

constexpr std::u16string_view kExtensions = u".wav";
// What id 1 asks for without an instance.
constexpr uint32_t kDefaultBlockAlign = 1024;
// The output of one mono block of the default size: 1024 - 7 = 1017 data bytes give 2034 codes,
// and with the two header samples 2036 samples of 2 bytes.
constexpr uint32_t kDefaultOutputBytes = 4072;
// The largest block: beyond it the sizes of a block and of its output leave 32 bits.
constexpr uint32_t kMaxBlockAlign = (1u << 28) - 1;
constexpr uint32_t kStatusWord = 4;

// One block, so CodecCloseFree closes it.
struct MsAdpcmDecState {
  MsAdpcmDecConfig settings;
  // Derived from the settings by Apply, and must change together with them.
  uint32_t outputBytes;  // per block
  MsAdpcmDecChannel channels[2];
};

// Must pass before Apply. The output size divides by the channel count, and the state has room for
// two channels. A block too short to hold data is accepted here and refused by the decode call.
// The sample rate is not covered; open checks it separately.
bool ValidSettings(const MsAdpcmDecConfig& settings) {
  return (settings.channels == 1 || settings.channels == 2) && settings.blockAlign <= kMaxBlockAlign;
}

// Expects settings that passed ValidSettings, which is why the cast loses nothing: even the
// largest mono block yields 1073741796 bytes. The channel predictors are not touched.
void Apply(MsAdpcmDecState& state, const MsAdpcmDecConfig& settings) {
  state.settings = settings;
  state.outputBytes = static_cast<uint32_t>(MsAdpcmDecOutputBytes(settings.channels, settings.blockAlign));
}

Result MsAdpcmDecOpen(void** handle, const CodecOpenDefaults*, const void* config, const uint8_t*, uint32_t) {
  if (handle == nullptr || config == nullptr) return E_POINTER;
  MsAdpcmDecConfig settings;  // the host's record may lie at any address
  std::memcpy(&settings, config, sizeof settings);
  if (!ValidSettings(settings) || settings.sampleRate == 0) return E_INVALIDARG;
  HeapPtr<MsAdpcmDecState> state = MakeOnHeap<MsAdpcmDecState>();
  // If the allocation failed there is nothing to fill in, and HandOver turns the empty pointer
  // into the result.
  if (state != nullptr) Apply(*state, settings);
  return HandOver(std::move(state), handle);
}

Result DescribeStream(const MsAdpcmDecState& state, void* buffer, uint32_t size, uint32_t* outSize) {
  const MsAdpcmDecConfig& s = state.settings;
  // The values go in by position. The bit rate is computed from the settings: 4 bits, 2 channels
  // and 44100 Hz give 352800.
  const StreamValues values = {s.sampleRate,   s.channels,        s.blockAlign,
                               s.blockAlign,   state.outputBytes, state.outputBytes,
                               s.channels,     "MSADPCM",         s.bitsPerSample * s.channels * s.sampleRate,
                               s.bitsPerSample};
  return AnswerStreamDescription(values, buffer, size, outSize, {.writesSizeWord = true, .writesProfile = false});
}

// The format and stream description rows use the state without a null check and are marked true.
// The buffer requirements row tests for null and the extensions row ignores the handle, so both
// are marked false.
constexpr ParamAnswer kParamAnswers[] = {
    {CodecParamBufferRequirements, false,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       const auto* state = StateOf<MsAdpcmDecState>(handle);
       const uint32_t blockAlign = state != nullptr ? state->settings.blockAlign : kDefaultBlockAlign;
       const uint32_t outputBytes = state != nullptr ? state->outputBytes : kDefaultOutputBytes;
       return AnswerBufferRequirements({0, blockAlign, outputBytes, blockAlign, 1}, buffer, size, outSize);
     }},
    {CodecParamFormat, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       // A copy, so the size word can be set to the true record size whatever the host stored
       // there, without changing the state.
       MsAdpcmDecConfig record = StateOf<MsAdpcmDecState>(handle)->settings;
       record.size = sizeof record;
       return AnswerRecord(&record, sizeof record, buffer, size, outSize);
     }},
    {CodecParamStreamDescription, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       return DescribeStream(*StateOf<MsAdpcmDecState>(handle), buffer, size, outSize);
     }},
    {CodecParamExtensions, false,
     [](void*, void* buffer, uint32_t size, uint32_t* outSize) {
       return AnswerExtensions(kExtensions, buffer, size, outSize, {E_INVALIDARG, true, false});
     }},
    {CodecParamStatistics, true,
     [](void*, void* buffer, uint32_t size, uint32_t* outSize) {
       return AnswerRecord(&kStatusWord, sizeof kStatusWord, buffer, size, outSize);
     }},
};

Result MsAdpcmDecGetParam(void* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerParam(kParamAnswers, handle, id, buffer, size, outSize, {.bufferFirst = true});
}

Result MsAdpcmDecSetParam(void* handle, uint32_t id, const void* buffer, uint32_t size) {
  MsAdpcmDecConfig settings;
  if (Result r = ReadFormatRecord(handle, id, buffer, size, settings); Failed(r)) return r;
  // Checked before Apply, so a refused record leaves the previous settings in force.
  if (!ValidSettings(settings)) return E_INVALIDARG;
  Apply(*StateOf<MsAdpcmDecState>(handle), settings);
  return S_OK;
}

Result MsAdpcmDecProbe(void*, const uint8_t* data, uint32_t, uint32_t mode, const char16_t* name, uint32_t,
                       uint32_t* score, StreamDescription* description) {
  return ProbeNameClearing(kExtensions, data, mode, name, score, description);
}

Result MsAdpcmDecDecode(void* handle, const void*, const uint8_t* input, uint32_t inputSize, uint32_t* used,
                        uint8_t* output, uint32_t outputSize, uint32_t* written, uint32_t, uint32_t* flags) {
  // The counts and flags are cleared only once their pointers are known to be given; from then on
  // every early return reports 0 used and 0 written.
  if (!DecodeArgumentsGiven(handle, input, used, output, written, flags)) return E_POINTER;
  *used = 0;
  *written = 0;
  *flags = 0;
  auto& state = *StateOf<MsAdpcmDecState>(handle);
  const uint32_t blockAlign = state.settings.blockAlign, channels = state.settings.channels;
  // The test for zero is needed on its own: a block size of 0 passes ValidSettings, and then no
  // input would count as too short.
  if (inputSize == 0 || inputSize < blockAlign) return CodecErrNeedInput;
  if (outputSize < state.outputBytes) return CodecErrOutputTooSmall;
  // The block decoder requires more than the headers, 7 bytes for mono and 14 for stereo. This
  // comes last, so short input or output is reported first.
  if (blockAlign <= kMsAdpcmDecHeaderBytes * channels) return CodecErrBadData;
  // One block is decoded per call, and input beyond it is left for the next. A 1024-byte stereo
  // block becomes 4048 bytes.
  MsAdpcmDecDecodeBlock(state.channels, channels, input, blockAlign, output);
  *used = blockAlign;
  *written = state.outputBytes;
  return S_OK;
}

Result MsAdpcmDecReset(void* handle, uint32_t) {
  if (handle == nullptr) return E_POINTER;
  auto& state = *StateOf<MsAdpcmDecState>(handle);
  // The settings stay. Each block's header reloads every field of the channels in use, so no block
  // depends on what was cleared here.
  std::memset(state.channels, 0, sizeof state.channels);
  return S_OK;
}

}  // namespace

const CodecOps kMsAdpcmDecOps = {MsAdpcmDecOpen,  CodecCloseFree,   MsAdpcmDecGetParam, MsAdpcmDecSetParam,
                                 MsAdpcmDecProbe, MsAdpcmDecDecode, MsAdpcmDecReset};

}  // namespace zkaudec
