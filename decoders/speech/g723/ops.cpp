// The seven operations of the G.723.1 decoder: one frame a call, lost frames signalled through `used`.
#include "common/default_ops.h"
#include "common/memory.h"
#include "common/query.h"
#include "decoders/speech/g723/core.h"
#include "decoders/speech/g723/g723.h"

#include <zkaudec/speech.h>

#include <cstring>

namespace zkaudec {
namespace {

using namespace g723;

// Wraps the decoding core in the codec interface. G723DecOpen creates the one heap block that the
// other calls reach through the handle, and each G723DecDecode call turns one packed frame into
// 480 bytes of samples while advancing the state in that block. Parameter queries go through a
// table of answers, and the post-filter switch is the only setting that can change after opening.
constexpr std::u16string_view kExtensions = u".g723";
constexpr char kCodecName[] = "G.723";
constexpr uint32_t kRate = 8000;
constexpr uint32_t kOutputBytes = 2 * kFrame;
constexpr QueryRules kRules = {CodecErrOutputTooSmall, true, true};

struct G723DecHandle {
  G723DecState state;
  uint32_t rate;  // the rate each call starts from, reported as the bit rate: always 0
  uint32_t postFilter;
};

// The whole instance: one block.
static_assert(sizeof(G723DecHandle) <= 3072);

Result G723DecOpen(void** handle, const CodecOpenDefaults* defaults, const void* config, const uint8_t*, uint32_t) {
  if (handle == nullptr || defaults == nullptr || config == nullptr) return E_POINTER;
  G723DecConfig settings;  // the host's record may lie at any address
  std::memcpy(&settings, config, sizeof settings);
  HeapPtr<G723DecHandle> decoder = MakeOnHeap<G723DecHandle>();
  // A failed allocation skips the set-up, and HandOver receives the null pointer.
  if (decoder != nullptr) {
    G723DecStateInit(decoder->state);
    decoder->postFilter = settings.postFilter;
  }
  return HandOver(std::move(decoder), handle);
}

Result G723DecClose(void* handle) { return CloseState<G723DecHandle>(handle); }

// The flag in each entry is true exactly where the answer reads the decoder instance; the other
// answers ignore the handle and are built from constants.
constexpr ParamAnswer kParamAnswers[] = {
    {CodecParamBufferRequirements, false,
     [](void*, void* buffer, uint32_t size, uint32_t* outSize) {
       return AnswerBufferRequirements({20, 24, kOutputBytes, 0, 0}, buffer, size, outSize, kRules);
     }},
    {CodecParamFormat, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       const G723DecConfig config = {sizeof(G723DecConfig), StateOf<G723DecHandle>(handle)->postFilter};
       return AnswerRecord(&config, sizeof config, buffer, size, outSize, E_INVALIDARG);
     }},
    {CodecParamStreamDescription, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       const StreamValues values = {
           kRate, 1, 24, 0, kOutputBytes, 0, 1, kCodecName, StateOf<G723DecHandle>(handle)->rate, 0};
       return AnswerStreamDescription(values, buffer, size, outSize,
                                      {.shortBuffer = kRules.shortBuffer, .writesSizeWord = true});
     }},
    {CodecParamExtensions, false,
     [](void*, void* buffer, uint32_t size, uint32_t* outSize) {
       return AnswerExtensions(kExtensions, buffer, size, outSize, kRules);
     }},
};

Result G723DecGetParam(void* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerParam(kParamAnswers, handle, id, buffer, size, outSize);
}

Result G723DecSetParam(void* handle, uint32_t id, const void* buffer, uint32_t size) {
  G723DecConfig config;
  if (Result r = ReadFormatRecord(handle, id, buffer, size, config); Failed(r)) return r;
  // Only the switch changes. The decoding history stays, so a stream can go on, and the next frame
  // uses the new setting; the synthesis memory has the same scale either way.
  StateOf<G723DecHandle>(handle)->postFilter = config.postFilter;
  return S_OK;
}

Result G723DecProbe(void* handle, const uint8_t* data, uint32_t, uint32_t mode, const char16_t* name, uint32_t,
                    uint32_t* score, StreamDescription* description) {
  if (handle == nullptr) return E_POINTER;
  // The data is only passed on here; this method does not itself look at any frame bits.
  if (Result result = ProbeStart(kExtensions, data, mode, name, score, description); Failed(result)) return result;
  // Modes 0 and 1 need the name; 2 and 3 score 0 without one.
  if ((mode == 0 || mode == ProbeModeName) && name == nullptr) return E_POINTER;
  return S_OK;
}

Result G723DecDecode(void* handle, const void*, const uint8_t* input, uint32_t inputSize, uint32_t* used,
                     uint8_t* output, uint32_t outputSize, uint32_t* written, uint32_t, uint32_t* flags) {
  if (!DecodeArgumentsGiven(handle, input, used, output, written, flags)) return E_POINTER;
  // used carries information both ways: on entry, nonzero low 16 bits mark the frame as lost, and
  // on return it holds the bytes consumed. It must be read before it is cleared below.
  const bool lost = (*used & 0xFFFF) != 0;
  // These two returns come before the counters are cleared, so used and written keep the caller's
  // values.
  if (inputSize == 0) return CodecErrNeedInput;
  if (outputSize < kOutputBytes) return CodecErrOutputTooSmall;
  *used = 0;
  *written = 0;
  // A lost frame goes this way too: its first byte still sets how many bytes are skipped, so input
  // must be supplied even though the fields are not read.
  const uint32_t bytes = G723DecFrameBytes(input[0]);
  // Must come before unpacking, which reads the full frame size without checking. On this path
  // written is 0 and the decoder state is unchanged.
  if (inputSize < bytes) {
    *used = inputSize;  // a partial frame is dropped
    return CodecErrNeedInput;
  }
  auto& decoder = *StateOf<G723DecHandle>(handle);
  G723DecFrameParameters parameters;
  G723DecUnpack(input, lost, parameters);
  int16_t samples[kFrame];  // the output may lie at any address
  // Lost frames and frames with invalid fields are concealed inside the core, so they also yield
  // 240 samples and S_OK.
  G723DecFrame(decoder.state, parameters, decoder.postFilter != 0, samples);
  std::memcpy(output, samples, sizeof samples);
  *used = bytes;
  *written = kOutputBytes;
  *flags = 0;
  return S_OK;
}

}  // namespace

// The state is initialised in G723DecOpen alone; the reset entry is a shared function, not one of
// this decoder's own.
const CodecOps kG723DecOps = {G723DecOpen,  G723DecClose,  G723DecGetParam, G723DecSetParam,
                              G723DecProbe, G723DecDecode, CodecResetNop};

}  // namespace zkaudec
