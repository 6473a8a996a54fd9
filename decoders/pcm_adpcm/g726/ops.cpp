// The seven operations of the G.726 decoder.
#include "common/memory.h"
#include "common/query.h"
#include "decoders/pcm_adpcm/g726/g726.h"
#include "decoders/pcm_adpcm/g726/span.h"

#include <zkaudec/g726.h>

#include <cstring>

namespace zkaudec {
namespace {

// Adapts the G.726 predictor to the codec interface: Open checks the host's record and builds a
// heap state, which the later calls reach through the opaque handle. Decode sizes its work with
// G726DecSpanOf, checks the output room, then runs the predictor over the codes. The parameter
// queries use the same span arithmetic, so the sizes they report match what Decode writes.
// SetParam swaps the settings under a running predictor, and Reset clears only part of its
// history.
constexpr uint32_t kSampleRate = 8000;
constexpr uint32_t kSampleBytes = 2;
constexpr std::u16string_view kExtensions = u".g726";
// Id 1 asks for 64 input bytes, which need up to 1,024 output bytes (2-bit codes, both channels); id 3 gives
// 512-byte frames and what they decode to at the stream's rate.
constexpr uint32_t kRequiredInputBytes = 64;
constexpr uint32_t kFrameBytes = 512;
constexpr QueryRules kRules = {CodecErrOutputTooSmall, false, true};

struct G726DecHandle {
  G726DecLaw law;
  int bits;
  uint32_t channels;
  // One predictor serves both channel counts: the stream is mono, and two channels get the same
  // word twice.
  G726DecPredictor predictor;
};

bool ValidSettings(const G726DecConfig& config) {
  // Later code does not check again: WithBits takes any other width as 5, DecodeCodes any other
  // law as A-law, and the channel count sets the output stride.
  return config.bitsPerCode >= 2 && config.bitsPerCode <= 5 && config.law <= G726DecLawLinear &&
         (config.channels == 1 || config.channels == 2);
}

// Output bytes for `inputSize` bytes of input.
uint64_t OutputBytes(int bits, uint32_t channels, uint32_t inputSize) {
  return uint64_t{G726DecSpanOf(bits, inputSize).codes} * kSampleBytes * channels;
}

// At 8000 codes a second, 4-bit codes make 32 kbit/s.
uint32_t BitRate(const G726DecHandle& decoder) { return 8 * static_cast<uint32_t>(decoder.bits); }  // kbit/s

Result G726DecOpen(void** handle, const CodecOpenDefaults* defaults, const void* config, const uint8_t*, uint32_t) {
  if (handle == nullptr || defaults == nullptr || config == nullptr) return E_POINTER;
  G726DecConfig settings;  // the host's record may lie at any address
  std::memcpy(&settings, config, sizeof settings);
  // Refused before the allocation, so a bad record leaves nothing to free.
  if (!ValidSettings(settings)) return E_INVALIDARG;
  HeapPtr<G726DecHandle> decoder = MakeOnHeap<G726DecHandle>();
  if (decoder != nullptr) {
    decoder->law = static_cast<G726DecLaw>(settings.law);
    decoder->bits = static_cast<int>(settings.bitsPerCode);
    decoder->channels = settings.channels;
    G726DecPredictorReset(decoder->predictor);
  }
  return HandOver(std::move(decoder), handle);
}

Result G726DecClose(void* handle) { return CloseState<G726DecHandle>(handle); }

Result DescribeStream(const G726DecHandle& decoder, void* buffer, uint32_t size, uint32_t* outSize) {
  if (size < sizeof(StreamDescription)) return kRules.shortBuffer;
  // The fields not named here keep the caller's values; the record may lie at any address.
  StreamDescription description;
  std::memcpy(&description, buffer, sizeof description);
  description.sampleRate = kSampleRate;
  description.channels = decoder.channels;
  // G.711 codes count as 16 bits too, since each occupies a whole output word.
  description.bitsPerSample = 16;
  description.inputFrameBytes = description.inputFrameBytesMax = kFrameBytes;
  // For example, 512 bytes of 3-bit codes hold 170 whole groups, or 1,360 codes: 2,720 bytes for
  // one channel, 5,440 for two.
  description.outputFrameBytes = description.outputFrameBytesMax =
      static_cast<uint32_t>(OutputBytes(decoder.bits, decoder.channels, kFrameBytes));
  description.bitRate = description.bitRate2 = BitRate(decoder);
  description.codedChannels = 1;
  description.codedBitsPerSample = 16;
  WriteText(description.codecName, "G.726");
  WriteFormatText(description.formatText, description.codedChannels, kSampleRate);
  description.profileText[0] = 0;
  std::memcpy(buffer, &description, sizeof description);
  if (outSize != nullptr) *outSize = sizeof(StreamDescription);
  return S_OK;
}

// The entries marked true dereference the handle; those marked false ignore it.
constexpr ParamAnswer kParamAnswers[] = {
    {CodecParamBufferRequirements, false,
     [](void*, void* buffer, uint32_t size, uint32_t* outSize) {
       // Two bits and two channels are the worst case, so the answer holds for every setting
       // without a handle.
       const uint32_t outputBytes = static_cast<uint32_t>(OutputBytes(2, 2, kRequiredInputBytes));
       return AnswerBufferRequirements({0, kRequiredInputBytes, outputBytes, 0, 0}, buffer, size, outSize, kRules);
     }},
    {CodecParamFormat, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       const G726DecHandle& decoder = *StateOf<G726DecHandle>(handle);
       const G726DecConfig record = {sizeof(G726DecConfig), BitRate(decoder), static_cast<uint32_t>(decoder.law),
                                     decoder.channels};
       return AnswerRecord(&record, sizeof record, buffer, size, outSize);
     }},
    {CodecParamStreamDescription, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       return DescribeStream(*StateOf<G726DecHandle>(handle), buffer, size, outSize);
     }},
    {CodecParamExtensions, false,
     [](void*, void* buffer, uint32_t size, uint32_t* outSize) {
       return AnswerExtensions(kExtensions, buffer, size, outSize, kRules);
     }},
};

Result G726DecGetParam(void* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerParam(kParamAnswers, handle, id, buffer, size, outSize);
}

// A new record applies from the next call: law, rate and channels alike, the predictor carrying on.
Result G726DecSetParam(void* handle, uint32_t id, const void* buffer, uint32_t size) {
  if (handle == nullptr || buffer == nullptr) return E_POINTER;
  if (id != CodecParamFormat) return CodecErrParamNotFound;
  if (size < sizeof(G726DecConfig)) return E_INVALIDARG;
  G726DecConfig settings;  // the host's record may lie at any address
  std::memcpy(&settings, buffer, sizeof settings);
  // All checks come before the first store, so a refused record leaves the decoder as it was.
  if (!ValidSettings(settings)) return E_INVALIDARG;
  auto& decoder = *StateOf<G726DecHandle>(handle);
  decoder.law = static_cast<G726DecLaw>(settings.law);
  // Output sizes change with this: 512 mono bytes decode to 2,048 bytes at 4 bits but 4,096 at 2.
  decoder.bits = static_cast<int>(settings.bitsPerCode);
  decoder.channels = settings.channels;
  return S_OK;
}

Result G726DecProbe(void* handle, const uint8_t* data, uint32_t, uint32_t mode, const char16_t* name, uint32_t,
                    uint32_t* score, StreamDescription* description) {
  if (handle == nullptr) return E_POINTER;
  if (Result result = ProbeStart(kExtensions, data, mode, name, score, description); Failed(result)) return result;
  // A missing name is reported only once ProbeStart has succeeded; its own failure takes
  // precedence.
  return mode == ProbeModeName && name == nullptr ? E_POINTER : S_OK;
}

Result G726DecDecode(void* handle, const void*, const uint8_t* input, uint32_t inputSize, uint32_t* used,
                     uint8_t* output, uint32_t outputSize, uint32_t* written, uint32_t, uint32_t* flags) {
  if (!DecodeArgumentsGiven(handle, input, used, output, written, flags)) return E_POINTER;
  // Empty input returns before the counts and flags are cleared, so they keep the caller's values.
  if (inputSize == 0) return CodecErrNeedInput;
  *used = 0;
  *written = 0;
  *flags = 0;
  auto& decoder = *StateOf<G726DecHandle>(handle);
  const G726DecSpan span = G726DecSpanOf(decoder.bits, inputSize);
  // Taken in 64 bits, as 0x40000000 codes in stereo make 2^32 bytes, which would wrap to 0 and
  // pass the test below.
  const uint64_t bytes = uint64_t{span.codes} * kSampleBytes * decoder.channels;
  // Tested before the predictor moves: the caller can repeat the same input with a larger buffer,
  // and nothing is decoded twice.
  if (outputSize < bytes) return CodecErrOutputTooSmall;
  // Each call starts reading at a byte boundary, and no bits carry over. Ten bytes of 3-bit codes
  // give 24 codes from 9 bytes; the caller must pass the tenth again with the next input.
  G726DecDecodeSamples(decoder.predictor, decoder.bits, decoder.law, decoder.channels, input, span.codes, output);
  *used = span.bytes;
  *written = static_cast<uint32_t>(bytes);
  return S_OK;
}

// Clears the older halves of the delay lines; coefficients and scale factors carry on.
Result G726DecReset(void* handle, uint32_t) {
  if (handle == nullptr) return E_POINTER;
  // The newest value of each delay line stays as well, so output after this can differ from that
  // of a newly opened decoder.
  G726DecPredictorClearHistory(StateOf<G726DecHandle>(handle)->predictor);
  return S_OK;
}

}  // namespace

// Filled by position, so the order must follow the members of CodecOps.
const CodecOps kG726DecOps = {G726DecOpen,  G726DecClose,  G726DecGetParam, G726DecSetParam,
                              G726DecProbe, G726DecDecode, G726DecReset};

}  // namespace zkaudec
