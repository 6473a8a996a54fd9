// The G.711 decoder's operations: checks and records, the expansion of received frames and the hand-over of
// lost ones to the concealment.
#include "decoders/pcm_adpcm/g711/g711.h"

#include "common/default_ops.h"
#include "common/memory.h"
#include "common/query.h"
#include "common/sample_store.h"
#include "decoders/pcm_adpcm/g711/conceal.h"
#include "decoders/pcm_adpcm/g711/expand.h"

#include <zkaudec/g711.h>

#include <cstring>

namespace zkaudec {
namespace {

constexpr std::u16string_view kExtensions = u".g711";
constexpr uint32_t kFrameBytes = kG711FrameSamples;
constexpr uint32_t kOutputBytes = 2 * kG711FrameSamples;
constexpr uint32_t kDefaultRate = 8000;

struct G711DecState {
  int8_t law;  // G711LawAlaw, G711LawUlaw or anything else, which fails in Decode
  uint16_t channels;
  uint32_t concealment;
  uint32_t alawEvenBitsInverted;
  uint32_t sampleRate;
  G711DecPlcState plc;
  bool holding;       // the concealment's delay holds samples that no call has given out
  uint32_t givenOut;  // samples at the start of the next delayed frame that an empty call gave out: 0 or 30
};

// The expansion table for the settings, or null for a law that is neither.
const G711Table* TableOf(const G711DecState& state) {
  switch (state.law) {
    case G711LawAlaw:
      return state.alawEvenBitsInverted ? &kG711Alaw : &kG711AlawPlain;
    case G711LawUlaw:
      return &kG711Ulaw;
    default:
      return nullptr;
  }
}

// Codes straight to the host's buffer.
void Expand(const G711Table& table, const uint8_t* codes, uint8_t* output) {
  StoreInterleaved(output, kG711FrameSamples, 1, [&](uint32_t i, uint32_t) { return G711Sample(table, codes[i]); });
}

Result G711DecOpen(void** handle, const CodecOpenDefaults* defaults, const void* config, const uint8_t*, uint32_t) {
  if (handle == nullptr || defaults == nullptr || config == nullptr) return E_POINTER;
  G711DecConfig settings;
  std::memcpy(&settings, config, sizeof settings);
  HeapPtr<G711DecState> state = MakeOnHeap<G711DecState>();
  if (state != nullptr) {
    state->law = static_cast<int8_t>(settings.law);
    state->alawEvenBitsInverted = settings.alawEvenBitsInverted;
    state->concealment = settings.concealment;
    state->sampleRate = settings.sampleRate == 0 ? kDefaultRate : settings.sampleRate;
    state->channels = settings.channels == 2 ? 2 : 1;
    G711DecPlcInit(state->plc);
  }
  return HandOver(std::move(state), handle);
}

Result DescribeStream(const G711DecState& state, void* buffer, uint32_t size, uint32_t* outSize) {
  const uint32_t rate = state.sampleRate, channels = state.channels;
  const StreamValues values = {rate,         channels, kFrameBytes, kFrameBytes, kOutputBytes,
                               kOutputBytes, channels, "G.711",     rate * 8u};
  return AnswerStreamDescription(values, buffer, size, outSize, {.shortBuffer = CodecErrNeedInput});
}

constexpr ParamAnswer kParamAnswers[] = {
    {CodecParamBufferRequirements, false,
     [](void*, void* buffer, uint32_t size, uint32_t* outSize) {
       return AnswerBufferRequirements({0, kFrameBytes, kOutputBytes, 0, 0}, buffer, size, outSize,
                                       {.shortBuffer = CodecErrNeedInput, .writesSizeWord = false});
     }},
    {CodecParamFormat, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       const G711DecState& state = *StateOf<G711DecState>(handle);
       const G711DecConfig config = {sizeof(G711DecConfig),      static_cast<uint32_t>(state.law),
                                     state.alawEvenBitsInverted, state.concealment,
                                     state.sampleRate,           state.channels};
       return AnswerRecord(&config, sizeof config, buffer, size, outSize);
     }},
    {CodecParamStreamDescription, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       return DescribeStream(*StateOf<G711DecState>(handle), buffer, size, outSize);
     }},
    {CodecParamExtensions, false,
     [](void*, void* buffer, uint32_t size, uint32_t* outSize) {
       return AnswerExtensions(kExtensions, buffer, size, outSize, {.shortBuffer = CodecErrOutputTooSmall});
     }},
};

Result G711DecGetParam(void* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerParam(kParamAnswers, handle, id, buffer, size, outSize);
}

Result G711DecSetParam(void* handle, uint32_t id, const void* buffer, uint32_t size) {
  G711DecConfig settings;
  if (Result r = ReadFormatRecord(handle, id, buffer, size, settings); Failed(r)) return r;
  // Stored as given, without Open's defaults; the concealment keeps its history.
  auto& state = *StateOf<G711DecState>(handle);
  state.law = static_cast<int8_t>(settings.law);
  state.channels = static_cast<uint16_t>(settings.channels);
  state.alawEvenBitsInverted = settings.alawEvenBitsInverted;
  state.sampleRate = settings.sampleRate;
  state.concealment = settings.concealment;
  return S_OK;
}

Result G711DecProbe(void* handle, const uint8_t* data, uint32_t, uint32_t mode, const char16_t* name, uint32_t,
                    uint32_t* score, StreamDescription* description) {
  if (handle == nullptr) return E_POINTER;
  if (Result r = ProbeStart(kExtensions, data, mode, name, score, description); Failed(r)) return r;
  // Only the name check needs a name; the description is never written.
  return mode == ProbeModeName && name == nullptr ? E_POINTER : S_OK;
}

// An empty call gives out the samples that the concealment's delay holds back. They are then owed to no frame:
// the next frame with concealment on writes only what follows them, so that no sample comes out twice and the
// stream's samples come out whole however a host interleaves such calls.
Result GiveOutHeld(G711DecState& state, uint8_t* output, uint32_t outputSize, uint32_t& written) {
  const std::span<const int16_t, kG711OverlapMax> held = G711DecPlcHeld(state.plc);
  if (outputSize < held.size_bytes()) return CodecErrOutputTooSmall;
  StoreInterleaved(output, kG711OverlapMax, 1, [&](uint32_t i, uint32_t) { return held[i]; });
  written = static_cast<uint32_t>(held.size_bytes());
  state.holding = false;
  state.givenOut = kG711OverlapMax;
  return S_OK;
}

// A frame that passed through the concealment's delay, less what an empty call has already given out.
uint32_t StoreDelayed(G711DecState& state, const int16_t* frame, uint8_t* output) {
  const uint32_t skip = state.givenOut;
  StoreInterleaved(output, kG711FrameSamples - skip, 1, [&](uint32_t i, uint32_t) { return frame[skip + i]; });
  state.holding = true;
  state.givenOut = 0;
  return (kG711FrameSamples - skip) * sizeof(int16_t);
}

Result G711DecDecode(void* handle, const void*, const uint8_t* input, uint32_t inputSize, uint32_t* used,
                     uint8_t* output, uint32_t outputSize, uint32_t* written, uint32_t control, uint32_t* flags) {
  if (!DecodeArgumentsGiven(handle, input, used, output, written, flags)) return E_POINTER;
  // The flags word is only ever ORed into.
  *used = 0, *written = 0;
  auto& state = *StateOf<G711DecState>(handle);
  if (inputSize == 0 && state.concealment && state.holding) return GiveOutHeld(state, output, outputSize, *written);
  if (inputSize < kFrameBytes) return CodecErrNeedInput;
  if (outputSize < kOutputBytes) return CodecErrOutputTooSmall;
  const bool lost = control != 0;
  int16_t frame[kG711FrameSamples];
  if (lost && !state.concealment) {
    std::memset(output, 0, kOutputBytes);
    *written = kOutputBytes;
  } else if (lost) {
    G711DecConceal(state.plc, frame);
    *written = StoreDelayed(state, frame, output);
    *flags |= CodecFlagConcealed;
  } else {
    const G711Table* table = TableOf(state);
    if (table == nullptr) return E_FAIL;
    if (!state.concealment) {
      Expand(*table, input, output);
      *written = kOutputBytes;
    } else {
      for (int i = 0; i < kG711FrameSamples; ++i) frame[i] = G711Sample(*table, input[i]);
      G711DecPlcAddToHistory(state.plc, frame);
      *written = StoreDelayed(state, frame, output);
    }
  }
  *used = kFrameBytes;
  return S_OK;
}

}  // namespace

const CodecOps kG711DecOps = {G711DecOpen,  CodecCloseFree, G711DecGetParam, G711DecSetParam,
                              G711DecProbe, G711DecDecode,  CodecResetNop};

}  // namespace zkaudec
