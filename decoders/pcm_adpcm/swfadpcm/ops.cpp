// The seven operations of the SWF ADPCM decoder.
#include "common/default_ops.h"
#include "common/memory.h"
#include "common/query.h"
#include "decoders/pcm_adpcm/swfadpcm/packets.h"
#include "decoders/pcm_adpcm/swfadpcm/swfadpcm.h"

#include <zkaudec/swfadpcm.h>

#include <cstring>

namespace zkaudec {
namespace {

constexpr std::u16string_view kExtensions = u".flv";
constexpr uint32_t kSampleBytes = 2;
// The 1 is the sample that the packet's header itself carries for each channel.
constexpr uint32_t kPacketSamples = 1 + kSwfAdpcmDecCodesPerPacket;  // per channel
constexpr uint32_t kStatusWord = 4;

// One block, so CodecCloseFree closes it.
struct SwfAdpcmDecState {
  // Only reported back to the host; the decode call does not use it.
  uint32_t sampleRate;
  uint32_t channels;
  // Follows from the channel count, as does the output size, so Apply sets them together.
  uint32_t inputBytes;   // a whole packet of 5-bit codes with the code size
  uint32_t outputBytes;  // one packet
  uint32_t bitsPerCode;  // of the latest call, 0 before the first
  StepAdpcmChannel predictors[2];
};

// Input that holds the code size and one packet of 5-bit codes, and the output of one packet.
uint32_t InputBytesFor(uint32_t channels) {
  // The code size is counted once, the header and codes once per channel. Adding 7 before dividing
  // rounds up to whole bytes, so 17 bits would take 3. Taking the widest code makes the size
  // enough for narrower ones as well.
  return (kSwfAdpcmDecCodeSizeBits +
          (kSwfAdpcmDecHeaderBits + kSwfAdpcmDecCodesPerPacket * kSwfAdpcmDecMaxCodeBits) * channels + 7) /
         8;
}
uint32_t OutputBytesFor(uint32_t channels) { return kPacketSamples * kSampleBytes * channels; }

// The state holds two predictors, so a larger count must never reach the packet decoder.
bool ValidChannels(uint32_t channels) { return channels == 1 || channels == 2; }

// Expects a channel count that ValidChannels accepted. The predictors and the latest code size are
// kept, so after a format change the stream description still shows the code size of the last
// decode call.
void Apply(SwfAdpcmDecState& state, uint32_t sampleRate, uint32_t channels) {
  state.sampleRate = sampleRate;
  state.channels = channels;
  state.inputBytes = InputBytesFor(channels);
  state.outputBytes = OutputBytesFor(channels);
}

Result SwfAdpcmDecOpen(void** handle, const CodecOpenDefaults*, const void* config, const uint8_t*, uint32_t) {
  if (handle == nullptr || config == nullptr) return E_POINTER;
  SwfAdpcmDecConfig settings;  // the host's record may lie at any address
  std::memcpy(&settings, config, sizeof settings);
  // Creation accepts just these three rates.
  const bool knownRate = settings.sampleRate == 11025 || settings.sampleRate == 22050 || settings.sampleRate == 44100;
  if (!knownRate || !ValidChannels(settings.channels)) return E_INVALIDARG;
  HeapPtr<SwfAdpcmDecState> state = MakeOnHeap<SwfAdpcmDecState>();
  // After a failed allocation this is skipped, and HandOver gives the result for the empty
  // pointer.
  if (state != nullptr) Apply(*state, settings.sampleRate, settings.channels);
  return HandOver(std::move(state), handle);
}

// Until a decode call has read a code size, both the bits per sample and the bit rate come out as
// 0. After a mono call with 4-bit codes at 22050 Hz the bit rate is 88200.
Result DescribeStream(const SwfAdpcmDecState& state, void* buffer, uint32_t size, uint32_t* outSize) {
  const SwfAdpcmDecState& s = state;
  const StreamValues values = {s.sampleRate, s.channels,    s.inputBytes,
                               s.inputBytes, s.outputBytes, s.outputBytes,
                               s.channels,   "SWFADPCM",    s.bitsPerCode * s.channels * s.sampleRate,
                               s.bitsPerCode};
  return AnswerStreamDescription(values, buffer, size, outSize,
                                 {.writesSizeWord = true, .writesProfile = false, .lowerK = true});
}

// The rows marked true include the two that use the state unchecked, format and stream
// description. Those marked false must cope with a null handle: one falls back to defaults, the
// other never looks at it.
constexpr ParamAnswer kParamAnswers[] = {
    {CodecParamBufferRequirements, false,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       // Without an instance: stereo.
       const auto* state = StateOf<SwfAdpcmDecState>(handle);
       // Stereo needs the larger buffers, so a host that allocates before creating a decoder has
       // enough for mono too.
       const uint32_t inputBytes = state != nullptr ? state->inputBytes : InputBytesFor(2);
       const uint32_t outputBytes = state != nullptr ? state->outputBytes : OutputBytesFor(2);
       return AnswerBufferRequirements({0, inputBytes, outputBytes, 0, 1}, buffer, size, outSize);
     }},
    {CodecParamFormat, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       const SwfAdpcmDecState& state = *StateOf<SwfAdpcmDecState>(handle);
       // The host's record is not stored, so it is rebuilt here from the state, with its size word
       // set to the real record size.
       const SwfAdpcmDecConfig record = {sizeof(SwfAdpcmDecConfig), state.sampleRate, state.channels};
       return AnswerRecord(&record, sizeof record, buffer, size, outSize);
     }},
    {CodecParamStreamDescription, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       return DescribeStream(*StateOf<SwfAdpcmDecState>(handle), buffer, size, outSize);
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

Result SwfAdpcmDecGetParam(void* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerParam(kParamAnswers, handle, id, buffer, size, outSize, {.bufferFirst = true});
}

// The rate is taken unchecked; the channels must be 1 or 2, as at creation.
Result SwfAdpcmDecSetParam(void* handle, uint32_t id, const void* buffer, uint32_t size) {
  SwfAdpcmDecConfig settings;
  if (Result r = ReadFormatRecord(handle, id, buffer, size, settings); Failed(r)) return r;
  // Nothing has been changed at this point, so a refused record leaves the decoder as it was.
  if (!ValidChannels(settings.channels)) return E_INVALIDARG;
  Apply(*StateOf<SwfAdpcmDecState>(handle), settings.sampleRate, settings.channels);
  return S_OK;
}

// Neither the instance nor the length of the data is passed on; the shared probe gets the
// extension list, the mode and the name.
Result SwfAdpcmDecProbe(void*, const uint8_t* data, uint32_t, uint32_t mode, const char16_t* name, uint32_t,
                        uint32_t* score, StreamDescription* description) {
  return ProbeNameClearing(kExtensions, data, mode, name, score, description);
}

// The flags word is left as the host set it.
Result SwfAdpcmDecDecode(void* handle, const void*, const uint8_t* input, uint32_t inputSize, uint32_t* used,
                         uint8_t* output, uint32_t outputSize, uint32_t* written, uint32_t, uint32_t* flags) {
  // Comes first because the counts are written through these pointers right after.
  if (!DecodeArgumentsGiven(handle, input, used, output, written, flags)) return E_POINTER;
  *used = 0;
  *written = 0;
  auto& state = *StateOf<SwfAdpcmDecState>(handle);
  // Must precede the read of the first input byte and the subtraction of the code size bits below,
  // which would wrap around for an empty input.
  if (inputSize == 0) return CodecErrNeedInput;
  // Room for a full packet is demanded even if the input holds only part of one.
  if (outputSize < state.outputBytes) return CodecErrOutputTooSmall;
  // The code size counts from the call's first bits, even where no packet follows it.
  state.bitsPerCode = SwfAdpcmDecBitsPerCode(input[0]);
  // The bits left after the code size must cover the header of every channel, otherwise there is
  // no sample to put out and nothing is consumed. The 64-bit product matters from 2^29 input bytes
  // on, where eight times the size no longer fits 32 bits.
  if (8ull * inputSize - kSwfAdpcmDecCodeSizeBits < kSwfAdpcmDecHeaderBits * state.channels) {
    return CodecErrNeedInput;
  }
  // The room is passed in samples, not bytes, so an odd last byte is never used. The returned
  // count covers all channels together, which is why the byte count multiplies it by the sample
  // size alone.
  const uint32_t samples =
      SwfAdpcmDecDecodePackets(state.predictors, state.channels, input, inputSize, output, outputSize / kSampleBytes);
  *used = inputSize;
  *written = samples * kSampleBytes;
  return S_OK;
}

Result SwfAdpcmDecReset(void* handle, uint32_t) {
  if (handle == nullptr) return E_POINTER;
  auto& state = *StateOf<SwfAdpcmDecState>(handle);
  // Clears the predictors alone. Rate, channels, buffer sizes and the latest code size remain, so
  // queries answer the same before and after a reset.
  std::memset(state.predictors, 0, sizeof state.predictors);
  return S_OK;
}

}  // namespace

// The entries are matched to the operations by position, so their order must stay that of
// CodecOps.
const CodecOps kSwfAdpcmDecOps = {SwfAdpcmDecOpen,  CodecCloseFree,    SwfAdpcmDecGetParam, SwfAdpcmDecSetParam,
                                  SwfAdpcmDecProbe, SwfAdpcmDecDecode, SwfAdpcmDecReset};

}  // namespace zkaudec
