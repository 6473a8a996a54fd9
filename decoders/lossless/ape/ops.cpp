// The APE decoder's seven operations: checks and records; the frames themselves are in frame.cpp.
#include "common/default_ops.h"
#include "common/memory.h"
#include "common/query.h"
#include "decoders/lossless/ape/ape.h"
#include "decoders/lossless/ape/state.h"

#include <cstring>

namespace zkaudec {
namespace {

// Checks what the host passes in and keeps the stream's format, so that the frame decoder can rely
// on both. Opening turns the host's record into an ApeDecState whose format and filters stay
// fixed; decoding tests its arguments and passes them to ApeDecodeCall. The calls share
// blocksLeft: 0 means that the next input must start a frame, anything else that a frame is under
// way and an empty input is allowed.
constexpr std::u16string_view kExtensions = u".ape";
// 1024 blocks of two 16-bit channels: 1024 x 2 x 2 = 4096 bytes. ApeDecodeCall refuses a smaller
// output by its own constant, so the two must change together.
constexpr uint32_t kBufferBytes = 4096;
constexpr uint32_t kExtraBytes = sizeof(ApeExtraData);
constexpr uint32_t kBitsPerSample = 16;
constexpr uint32_t kLevelStep = 1000;
constexpr uint32_t kMaxLevel = 5000;

uint32_t Le16(const uint8_t* p) { return p[0] | static_cast<uint32_t>(p[1]) << 8; }

// The state is held by an owning pointer until HandOver, so an early return leaves nothing behind
// and the caller gets a handle only after each check has passed.
Result ApeDecOpen(void** out, const CodecOpenDefaults* defaults, const void* config, const uint8_t* data,
                  uint32_t size) {
  if (out == nullptr || defaults == nullptr || config == nullptr) return E_POINTER;
  ApeConfig record;  // the host's record may lie at any address
  std::memcpy(&record, config, sizeof record);
  HeapPtr<ApeDecState> state = MakeOnHeap<ApeDecState>();
  if (state == nullptr) return E_OUTOFMEMORY;
  if (record.extraSize != kExtraBytes || record.bitsPerSample != kBitsPerSample) return CodecErrUnsupported;
  // The channel count later indexes arrays of kApeMaxChannels entries, so it has to be 1 or 2 from
  // here on.
  if (record.channels == 0 || record.channels > kApeMaxChannels) return CodecErrUnsupported;
  if (record.extra == nullptr) return E_POINTER;
  // Where the host also passes the same bytes as codec data, their size bounds what may be read.
  if (data == record.extra && size < kExtraBytes) return CodecErrUnsupported;
  ApeFormat& format = state->format;
  format.channels = record.channels;
  format.sampleRate = record.sampleRate;
  format.bitsPerSample = record.bitsPerSample;
  // Low byte first: the bytes 0x6E 0x0F give 0x0F6E = 3950, the lowest version accepted below.
  format.version = Le16(record.extra);
  format.compressionLevel = Le16(record.extra + 2);
  format.formatFlags = Le16(record.extra + 4);
  // Older streams predict differently; decoding them with these predictors gives noise.
  if (format.version < kApeFirstVersion) return CodecErrUnsupported;
  const uint32_t level = format.compressionLevel;
  // Leaves 1000, 2000, 3000, 4000 and 5000: 2500 fails on its remainder of 500, 6000 on the limit.
  if (level == 0 || level % kLevelStep != 0 || level > kMaxLevel) return CodecErrBadData;
  // The shapes go into the state first, as the allocation is given nothing else.
  state->filters = ApeFiltersOfLevel(level);
  if (Result r = ApeAllocateFilters(*state); Failed(r)) return r;
  return HandOver(std::move(state), out);
}

Result ApeDecReset(void* handle, uint32_t) {
  if (handle == nullptr) return E_POINTER;
  // Enough to drop a frame midway: the next call then starts a frame, which sets up the range
  // decoder, value coding, predictors and filters anew.
  StateOf<ApeDecState>(handle)->blocksLeft = 0;
  return 0;
}

// The format is never recognised by its data or its name: the score is always 0.
Result ApeDecProbe(void* handle, const uint8_t* data, uint32_t, uint32_t mode, const char16_t*, uint32_t,
                   uint32_t* score, StreamDescription*) {
  if (handle == nullptr || data == nullptr || score == nullptr) return E_POINTER;
  *score = 0;
  if (mode > ProbeModeLast) return E_INVALIDARG;
  return 0;
}

constexpr BufferRequirements kBufferRequirements = {0, kBufferBytes, kBufferBytes, kExtraBytes, 0};

constexpr ParamAnswer kParamAnswers[] = {
    {CodecParamBufferRequirements, false, AnswerFixedRequirements<kBufferRequirements, kSizeWordKeptRules>},
    {CodecParamExtensions, false, AnswerFixedExtensions<kExtensions>},
    {CodecParamFormat, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       constexpr uint32_t kFormatBytes = 24;
       if (size < kFormatBytes) return E_INVALIDARG;
       const ApeFormat& format = StateOf<ApeDecState>(handle)->format;
       const uint32_t words[3] = {format.channels, format.sampleRate, format.bitsPerSample};
       // Fills bytes 4 to 15 of the 24; the first word and the last two keep what the host put
       // there.
       std::memcpy(static_cast<uint8_t*>(buffer) + 4, words, sizeof words);  // words 1 to 3, at any address
       if (outSize != nullptr) *outSize = kFormatBytes;
       return S_OK;
     }},
    {CodecParamStreamDescription, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       const ApeFormat& format = StateOf<ApeDecState>(handle)->format;
       const uint32_t rate = format.sampleRate, channels = format.channels, bits = format.bitsPerSample;
       const StreamValues values = {rate,  channels, kBufferBytes, kBufferBytes, kBufferBytes, kBufferBytes, channels,
                                    "APE", 0,        bits};
       return AnswerStreamDescription(values, buffer, size, outSize, {.writesSizeWord = true, .clearsRecord = true});
     }},
};

Result ApeDecGetParam(void* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerParam(kParamAnswers, handle, id, buffer, size, outSize);
}

Result ApeDecDecode(void* handle, const void*, const uint8_t* input, uint32_t inputSize, uint32_t* used,
                    uint8_t* output, uint32_t outputSize, uint32_t* written, uint32_t, uint32_t* flags) {
  if (handle == nullptr || output == nullptr || written == nullptr || used == nullptr || flags == nullptr) {
    return E_POINTER;
  }
  ApeDecState& state = *StateOf<ApeDecState>(handle);
  *used = 0;
  *written = 0;
  *flags = 0;
  // Within a frame the input may be empty, and then it may also be absent.
  if (input == nullptr && (state.blocksLeft == 0 || inputSize != 0)) return E_POINTER;
  if (state.blocksLeft == 0 && inputSize == 0) return CodecErrNeedInput;
  // The count of used bytes can be set on failure too: damage within a frame reports the whole
  // input as used, while a frame start shorter than 24 bytes leaves it at 0, so the host can offer
  // the same bytes again with more.
  return ApeDecodeCall(state, input, inputSize, *used, output, outputSize, *written);
}

}  // namespace

// Matched to the fields of CodecOps by position, so the order here must follow that type.
const CodecOps kApeDecOps = {
    ApeDecOpen, CloseState<ApeDecState>, ApeDecGetParam, CodecSetParamUnsupported, ApeDecProbe, ApeDecDecode,
    ApeDecReset};

}  // namespace zkaudec
