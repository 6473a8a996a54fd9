// The seven operations of the IMA ADPCM decoder.
#include "common/default_ops.h"
#include "common/memory.h"
#include "common/query.h"
#include "decoders/pcm_adpcm/ima/block.h"
#include "decoders/pcm_adpcm/ima/ima.h"

#include <zkaudec/ima.h>

#include <algorithm>
#include <cstring>

namespace zkaudec {
namespace {

// Puts the block decoder behind the operations that a host calls through kImaDecOps. Open checks
// and normalises the configuration, then stores it together with the output size of one block; the
// stream description and Decode both work from that stored format. Decode takes exactly one block
// a call and carries no samples over, since the headers of each block restart the predictors.
// Parameter queries and the probe go through shared helpers, which are handed the constants and
// lambdas defined here.
constexpr std::u16string_view kExtensions = u".wav";
constexpr char kCodecName[] = "IMA ADPCM";
constexpr uint32_t kRequiredInputBytes = 1024;
// The largest block: beyond it the sizes of a block and of its output leave 32 bits.
constexpr uint32_t kMaxBlockAlign = (1u << 28) - 1;

// Room for the advertised input decoded the widest way: 3-bit codes of one channel spread to two.
uint32_t RequiredOutputBytes() {
  // Tries all four shapes and keeps the largest. Mono 3-bit codes win: 8 * 1020 / 3 = 2720 codes
  // plus the header sample, times two channels of 2 bytes, is 10884. Mono 4-bit codes need 8164
  // and stereo less still.
  uint64_t largest = 0;
  for (uint32_t channels : {1u, 2u})
    for (uint32_t bits : {3u, 4u})
      largest = std::max(largest, ImaDecOutputBytes(channels, bits, kRequiredInputBytes, 2));
  return uint32_t(largest);
}

// The format's outputBytes must agree with its other fields: Decode checks the room in the output
// against it, and the block decoder zeroes up to it.
struct ImaDecState {
  ImaDecBlockFormat format;
  bool opened;
};

Result ImaDecOpen(void** handle, const CodecOpenDefaults* defaults, const void* config, const uint8_t*, uint32_t) {
  if (handle == nullptr || defaults == nullptr || config == nullptr) return E_POINTER;
  ImaDecConfig settings;  // the host's record may lie at any address
  std::memcpy(&settings, config, sizeof settings);
  if (settings.outputChannels == 0 || settings.sampleRate == 0 || settings.blockAlign == 0 ||
      settings.bitsPerCode == 0) {
    return E_INVALIDARG;
  }
  // Other values are coerced, not refused: any count but 1 is read as stereo, and any code size
  // but 3 as 4 bits. The block decoder's invariant of 1 or 2 channels rests on this.
  const uint32_t channels = settings.channels == 1 ? 1 : 2;
  const uint32_t bits = settings.bitsPerCode == 3 ? 3 : 4;
  // A block must hold its headers; a mono stream asking for two channels is spread to stereo.
  if (settings.blockAlign < channels * kImaDecHeaderBytes || settings.blockAlign > kMaxBlockAlign) {
    return E_INVALIDARG;
  }
  // Zero was refused above, so the clamp only brings mono requests of 3 or more down to 2. Stereo
  // ignores the request.
  const uint32_t outputChannels = channels == 1 ? std::clamp<uint32_t>(settings.outputChannels, 1, 2) : 2;
  HeapPtr<ImaDecState> state = MakeOnHeap<ImaDecState>();
  if (state != nullptr) {
    // Fits the 32-bit field below: at the largest block, mono 3-bit codes spread to stereo take
    // about 2.86 billion bytes, under 2^32.
    const uint64_t outputBytes = ImaDecOutputBytes(channels, bits, settings.blockAlign, outputChannels);
    state->format = {settings.sampleRate,
                     channels,
                     bits,
                     settings.blockAlign,
                     settings.samplesPerBlock,
                     outputChannels,
                     static_cast<uint32_t>(outputBytes)};
    state->opened = true;
  }
  // A failed allocation comes through here too, with a null state, so HandOver settles the result
  // of both outcomes.
  return HandOver(std::move(state), handle);
}

Result ImaDecClose(void* handle) { return CloseState<ImaDecState>(handle); }

Result DescribeStream(const ImaDecState& state, void* buffer, uint32_t size, uint32_t* outSize) {
  if (size < sizeof(StreamDescription)) return E_INVALIDARG;
  if (!state.opened) return E_UNEXPECTED;
  const ImaDecBlockFormat& f = state.format;
  const StreamValues values = {f.sampleRate, f.outputChannels, f.blockAlign,
                               f.blockAlign, f.outputBytes,    f.outputBytes,
                               f.channels,   kCodecName,       0,
                               f.bits};
  return AnswerStreamDescription(values, buffer, size, outSize);
}

constexpr ParamAnswer kParamAnswers[] = {
    {CodecParamBufferRequirements, false,
     [](void*, void* buffer, uint32_t size, uint32_t* outSize) {
       // Worked out from constants without touching the handle, whereas the stream description
       // below dereferences it.
       return AnswerBufferRequirements({0, kRequiredInputBytes, RequiredOutputBytes(), 0, 1}, buffer, size, outSize,
                                       kSizeWordKeptRules);
     }},
    {CodecParamStreamDescription, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       return DescribeStream(*StateOf<ImaDecState>(handle), buffer, size, outSize);
     }},
    {CodecParamExtensions, false, AnswerFixedExtensions<kExtensions>},
};

Result ImaDecGetParam(void* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerParam(kParamAnswers, handle, id, buffer, size, outSize);
}

Result ImaDecProbe(void* handle, const uint8_t* data, uint32_t, uint32_t mode, const char16_t* name, uint32_t,
                   uint32_t* score, StreamDescription* description) {
  return ProbeByName(handle, kExtensions, data, mode, name, score, description, kCodecName);
}

Result ImaDecDecode(void* handle, const void*, const uint8_t* input, uint32_t inputSize, uint32_t* used,
                    uint8_t* output, uint32_t outputSize, uint32_t* written, uint32_t, uint32_t* flags) {
  // Cleared ahead of the argument check, so that a call refused for another null pointer still
  // leaves the flags at zero.
  if (flags != nullptr) *flags = 0;
  if (!DecodeArgumentsGiven(handle, input, used, output, written, flags)) return E_POINTER;
  *used = 0;
  *written = 0;
  auto& state = *StateOf<ImaDecState>(handle);
  const ImaDecBlockFormat& format = state.format;
  // Both refusals leave the counts at zero, so the caller can offer the same block again. Input
  // beyond one block waits for the next call: with a block align of 1024, 3000 bytes given mean
  // 1024 used.
  if (inputSize < format.blockAlign) return CodecErrNeedInput;
  if (outputSize < format.outputBytes) return CodecErrOutputTooSmall;
  // A header with a step index out of range silences the whole output, so that playback goes on.
  if (Failed(ImaDecDecodeBlock(format, input, output))) std::memset(output, 0, outputSize);
  *used = format.blockAlign;
  *written = format.outputBytes;
  state.opened = true;
  // A block with a bad header ends here as well: it counts as used, so the caller moves on to the
  // next one.
  return S_OK;
}

}  // namespace

// The predictors live in ImaDecDecodeBlock's local state, so a reset has nothing to clear.
const CodecOps kImaDecOps = {ImaDecOpen,  ImaDecClose,  ImaDecGetParam, CodecSetParamUnsupported,
                             ImaDecProbe, ImaDecDecode, CodecResetNop};

}  // namespace zkaudec
