// The seven operations of the G.729 decoder: framing of serial and packed input, one frame a call.
#include "common/default_ops.h"
#include "common/memory.h"
#include "common/query.h"
#include "common/sample_store.h"
#include "decoders/speech/g729/core.h"
#include "decoders/speech/g729/g729.h"

#include <zkaudec/speech.h>

#include <cstring>

namespace zkaudec {
namespace {

using namespace g729;

// Connects the decoder core to the codec interface. Opening checks the host's record and allocates
// one block with the decoder state, the work area and the output settings. Each decode call turns
// one frame of either input form into serial words, extracts the parameters, synthesises mono
// samples and writes them to each output channel. The state carries over from one call to the
// next, so frames must arrive in stream order.
constexpr std::u16string_view kExtensions = u".g729";
constexpr char kCodecName[] = "G.729";
constexpr uint32_t kRate = 8000;
constexpr uint32_t kFrameOutputBytes = 2 * kFrame;

// `channels` and `inputFormat` can change between frames through G729DecSetParam, which leaves
// `state` as it is.
struct G729DecHandle {
  G729DecState state;
  G729DecFrameWork work;
  uint32_t channels;
  uint32_t inputFormat;
};

// Shared by opening and by G729DecSetParam. The outputs are written only once the record has
// passed, so a rejected change keeps the old settings. Any channel count other than 2 becomes 1,
// so 6 gives mono.
Result G729DecCheckConfig(const void* record, uint32_t& channels, uint32_t& inputFormat) {
  G729DecConfig config;  // the host's record may lie at any address
  std::memcpy(&config, record, sizeof config);
  if (config.channels == 0 || config.inputFormat > G729DecPacked) return E_INVALIDARG;
  channels = config.channels == 2 ? 2 : 1;
  inputFormat = config.inputFormat;
  return S_OK;
}

// The whole instance: one block.
static_assert(sizeof(G729DecHandle) <= 3072);

Result G729DecOpen(void** handle, const CodecOpenDefaults* defaults, const void* config, const uint8_t*, uint32_t) {
  if (handle == nullptr || defaults == nullptr || config == nullptr) return E_POINTER;
  uint32_t channels = 0, inputFormat = 0;
  if (Result result = G729DecCheckConfig(config, channels, inputFormat); Failed(result)) return result;
  HeapPtr<G729DecHandle> decoder = MakeOnHeap<G729DecHandle>();
  // A failed allocation skips the set-up, and the null pointer goes on to HandOver, which supplies
  // the result.
  if (decoder != nullptr) {
    G729DecStateInit(decoder->state);
    decoder->channels = channels;
    decoder->inputFormat = inputFormat;
  }
  return HandOver(std::move(decoder), handle);
}

Result G729DecClose(void* handle) { return CloseState<G729DecHandle>(handle); }

// The input size is the longest serial frame in bytes; 320 bytes hold 80 samples of 16 bits for
// two channels.
constexpr BufferRequirements kBufferRequirements = {0, 2 * kSerialWords, 320, 0, 0};

// The entries marked true read the instance through the handle; the other two answer from
// constants.
constexpr ParamAnswer kParamAnswers[] = {
    {CodecParamBufferRequirements, false, AnswerFixedRequirements<kBufferRequirements, kSizeWordKeptRules>},
    {CodecParamFormat, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       const auto& decoder = *StateOf<G729DecHandle>(handle);
       const G729DecConfig config = {sizeof(G729DecConfig), decoder.channels, decoder.inputFormat};
       return AnswerRecord(&config, sizeof config, buffer, size, outSize);
     }},
    {CodecParamStreamDescription, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       const StreamValues values = {kRate, StateOf<G729DecHandle>(handle)->channels, 32, 32, 320, 320, 1, kCodecName,
                                    8000};
       return AnswerStreamDescription(values, buffer, size, outSize);
     }},
    {CodecParamExtensions, false, AnswerFixedExtensions<kExtensions>},
};

Result G729DecGetParam(void* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerParam(kParamAnswers, handle, id, buffer, size, outSize);
}

Result G729DecSetParam(void* handle, uint32_t id, const void* buffer, uint32_t size) {
  G729DecConfig config;
  if (Result r = ReadFormatRecord(handle, id, buffer, size, config); Failed(r)) return r;
  auto& decoder = *StateOf<G729DecHandle>(handle);
  // A new channel count or input form applies from the next decode call.
  return G729DecCheckConfig(&config, decoder.channels, decoder.inputFormat);
}

Result G729DecProbe(void* handle, const uint8_t* data, uint32_t, uint32_t mode, const char16_t* name, uint32_t,
                    uint32_t* score, StreamDescription* description) {
  return ProbeByName(handle, kExtensions, data, mode, name, score, description, kCodecName, 1, kRate);
}

// The frame at the start of the input in serial form, and its byte count; `CodecErrNeedInput` when the input
// ends inside a serial frame (the rest of it is still to come), `E_FAIL` when it holds no frame.
Result G729DecTakeFrame(uint32_t inputFormat, const uint8_t* input, uint32_t size, int16_t* serial, uint32_t& bytes) {
  if (inputFormat == G729DecSerial) {
    if (size < 4) return CodecErrNeedInput;
    const int count = ReadLe16(input + 2);
    // The bound keeps the count + 2 words copied below inside `serial`, which also holds the two
    // header words.
    if (count < 0 || count > kSerialWords - 2) return E_FAIL;
    // The count covers the bit words alone: 80 bits make 82 words, or 164 bytes, so an input of
    // 100 bytes asks for more.
    bytes = 2 * uint32_t(count + 2);
    if (bytes > size) return CodecErrNeedInput;
    for (int i = 0; i < count + 2; ++i) serial[i] = ReadLe16(input + 2 * i);
    return S_OK;
  }
  // Packed input has no header, so its size alone tells the frame kind, and the host must pass
  // exactly one frame a call.
  if (size != 10 && size != 2) return E_FAIL;
  serial[0] = kSync;
  serial[1] = int16_t(8 * size);
  // Bits are taken from the top of each byte: i = 9 reads bit 6 of byte 1.
  for (uint32_t i = 0; i < 8 * size; ++i) serial[2 + i] = (input[i / 8] >> (7 - i % 8)) & 1 ? kBitOne : kBitZero;
  bytes = size;
  return S_OK;
}

Result G729DecDecode(void* handle, const void*, const uint8_t* input, uint32_t inputSize, uint32_t* used,
                     uint8_t* output, uint32_t outputSize, uint32_t* written, uint32_t, uint32_t* flags) {
  if (!DecodeArgumentsGiven(handle, input, used, output, written, flags)) return E_POINTER;
  *flags = 0;
  *used = 0;
  *written = 0;
  auto& decoder = *StateOf<G729DecHandle>(handle);
  const uint32_t outputBytes = decoder.channels * kFrameOutputBytes;
  // Tested before any input is read, so the host can repeat the call with a larger buffer and lose
  // nothing.
  if (outputSize < outputBytes) return CodecErrOutputTooSmall;
  // No input at all is the end of what the host holds, not a broken frame.
  if (inputSize == 0) return CodecErrNeedInput;
  uint32_t bytes = 0;
  // On failure the decoder state is untouched and `used` stays 0, so the same bytes can be offered
  // again with more behind them.
  if (Result result = G729DecTakeFrame(decoder.inputFormat, input, inputSize, decoder.work.serial, bytes);
      Failed(result))
    return result;
  G729DecParameters(decoder.work.serial, decoder.work.parameters);
  int16_t samples[kFrame];
  G729DecFrameDecode(decoder.state, decoder.work, samples);
  // The callback ignores the channel index, so both channels of a stereo output get the same
  // sample.
  StoreInterleaved(output, kFrame, decoder.channels, [&](uint32_t i, uint32_t) { return samples[i]; });
  *used = bytes;
  *written = outputBytes;
  return S_OK;
}

}  // namespace

// The entries are matched by position, so their order must follow the members of CodecOps.
const CodecOps kG729DecOps = {G729DecOpen,  G729DecClose,  G729DecGetParam, G729DecSetParam,
                              G729DecProbe, G729DecDecode, CodecResetNop};

}  // namespace zkaudec
