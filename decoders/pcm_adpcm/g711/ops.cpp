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

// Writes one frame of samples into the host's buffer, which need not be aligned.
void Store(const int16_t* frame, uint8_t* output) {
  StoreInterleaved(output, kG711FrameSamples, 1, [&](uint32_t i, uint32_t) { return frame[i]; });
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

Result G711DecGetParam(void* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  const auto* state = StateOf<G711DecState>(handle);
  switch (id) {
    case CodecParamBufferRequirements:
      return AnswerBufferRequirements({0, kFrameBytes, kOutputBytes, 0, 0}, buffer, size, outSize,
                                      {.shortBuffer = CodecErrNeedInput, .writesSizeWord = false});
    case CodecParamFormat: {
      if (buffer == nullptr || state == nullptr) return E_POINTER;
      const G711DecConfig config = {sizeof(G711DecConfig),       static_cast<uint32_t>(state->law),
                                    state->alawEvenBitsInverted, state->concealment,
                                    state->sampleRate,           state->channels};
      return AnswerRecord(&config, sizeof config, buffer, size, outSize);
    }
    case CodecParamStreamDescription:
      if (buffer == nullptr || state == nullptr) return E_POINTER;
      return DescribeStream(*state, buffer, size, outSize);
    case CodecParamExtensions:
      return AnswerExtensions(kExtensions, buffer, size, outSize, {.shortBuffer = CodecErrOutputTooSmall});
    default:
      return CodecErrParamNotFound;
  }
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

Result G711DecDecode(void* handle, const void*, const uint8_t* input, uint32_t inputSize, uint32_t* used,
                     uint8_t* output, uint32_t outputSize, uint32_t* written, uint32_t control, uint32_t* flags) {
  if (!DecodeArgumentsGiven(handle, input, used, output, written, flags)) return E_POINTER;
  // The flags word is only ever ORed into.
  *used = 0, *written = 0;
  if (inputSize < kFrameBytes) return CodecErrNeedInput;
  if (outputSize < kOutputBytes) return CodecErrOutputTooSmall;
  auto& state = *StateOf<G711DecState>(handle);
  const bool lost = control != 0;
  if (lost && !state.concealment) {
    std::memset(output, 0, kOutputBytes);
  } else if (lost) {
    int16_t frame[kG711FrameSamples];
    G711DecConceal(state.plc, frame);
    Store(frame, output);
    *flags |= CodecFlagConcealed;
  } else {
    const G711Table* table = TableOf(state);
    if (table == nullptr) return E_FAIL;
    if (!state.concealment) {
      Expand(*table, input, output);
    } else {
      int16_t frame[kG711FrameSamples];
      for (int i = 0; i < kG711FrameSamples; ++i) frame[i] = G711Sample(*table, input[i]);
      G711DecPlcAddToHistory(state.plc, frame);
      Store(frame, output);
    }
  }
  *used = kFrameBytes;
  *written = kOutputBytes;
  return S_OK;
}

}  // namespace

const CodecOps kG711DecOps = {G711DecOpen,  CodecCloseFree, G711DecGetParam, G711DecSetParam,
                              G711DecProbe, G711DecDecode,  CodecResetNop};

}  // namespace zkaudec
