// The RealAudio Lossless decoder's seven operations: checks, the opaque data and the records; the frames
// themselves are in frame.cpp.
#include <zkaudec/lossless.h>

#include <cstring>

#include "common/default_ops.h"
#include "common/memory.h"
#include "common/query.h"
#include "decoders/lossless/ralf/ralf.h"
#include "decoders/lossless/ralf/state.h"

namespace zkaudec {
namespace {

constexpr std::u16string_view kExtensions = u".rm";
constexpr char kCodecName[] = "Real Lossless";
constexpr uint8_t kTag[4] = {'L', 'S', 'D', ':'};
constexpr uint8_t kMajorVersion = 1;
constexpr uint8_t kMinorVersion = 3;
constexpr uint32_t kBitsPerSample = 16;
constexpr uint32_t kLowestRate = 8000;
constexpr uint32_t kHighestRate = 96000;
constexpr uint32_t kInputHint = 1024;
constexpr uint32_t kOutputHint = 16384;  // a block of 4096 stereo frames
// Where the opaque data's fields lie after its tag: version bytes, then big-endian fields.
enum OpaqueOffset : uint32_t {
  kMajorVersionAt = 4,
  kMinorVersionAt = 5,
  kChannelsAt = 8,
  kBitsPerSampleAt = 10,
  kSampleRateAt = 12,
  kMaxFrameBytesAt = 16,
};

uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

Result RallDecOpen(void** out, const CodecOpenDefaults* defaults, const void* config, const uint8_t* data,
                   uint32_t size) {
  return RallDecOpenWith(kRallCodeTables, out, defaults, config, data, size);
}

constexpr BufferRequirements kBufferRequirements = {0, kInputHint, kOutputHint, 0, 1};

constexpr ParamAnswer kParamAnswers[] = {
    {CodecParamBufferRequirements, false, AnswerFixedRequirements<kBufferRequirements, kSizeWordKeptRules>},
    {CodecParamExtensions, false, AnswerFixedExtensions<kExtensions>},
    {CodecParamStreamDescription, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       if (size < sizeof(StreamDescription)) return E_INVALIDARG;
       const RallDecState& state = *StateOf<RallDecState>(handle);
       StreamDescription d{};
       std::memcpy(&d.size, buffer, sizeof d.size);  // the caller's size word stays
       d.sampleRate = state.describedRate;
       // The channels that Decode writes: one for a mono stream.
       d.channels = state.opaque.channels;
       d.bitsPerSample = kBitsPerSample;
       d.inputFrameBytes = d.inputFrameBytesMax = kInputHint;
       d.outputFrameBytes = d.outputFrameBytesMax = kOutputHint;
       d.codedChannels = state.describedChannels;
       d.codedBitsPerSample = kBitsPerSample;
       WriteText(d.codecName, kCodecName);
       WriteFormatText(d.formatText, d.codedChannels, d.sampleRate);
       return AnswerRecord(&d, sizeof d, buffer, size, outSize);
     }},
};

Result RallDecGetParam(void* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerParam(kParamAnswers, handle, id, buffer, size, outSize);
}

// The data is never looked at: only the name can score.
Result RallDecProbe(void* handle, const uint8_t* data, uint32_t, uint32_t mode, const char16_t* name, uint32_t,
                    uint32_t* score, StreamDescription* description) {
  return ProbeByName(handle, kExtensions, data, mode, name, score, description, kCodecName);
}

Result RallDecDecode(void* handle, const void*, const uint8_t* input, uint32_t inputSize, uint32_t* used,
                     uint8_t* output, uint32_t outputSize, uint32_t* written, uint32_t, uint32_t* flags) {
  if (!DecodeArgumentsGiven(handle, input, used, output, written, flags)) return E_POINTER;
  *used = 0;
  *written = 0;
  *flags = 0;
  if (inputSize == 0) return CodecErrNeedInput;  // nothing is held: frames are independent
  RallDecState& state = *StateOf<RallDecState>(handle);
  if (state.tables == nullptr) return CodecErrUnsupported;
  return RallDecodeFrame(state, input, inputSize, output, outputSize, used, written);
}

}  // namespace

Result RallParseOpaque(const uint8_t* data, uint32_t size, RallOpaque& opaque) {
  if (size < kRallOpaqueBytes || std::memcmp(data, kTag, sizeof kTag) != 0) return CodecErrBadData;
  if (data[kMajorVersionAt] != kMajorVersion || data[kMinorVersionAt] != kMinorVersion) return CodecErrBadData;
  opaque.channels = Be16(data + kChannelsAt);
  opaque.bitsPerSample = Be16(data + kBitsPerSampleAt);
  opaque.sampleRate = lossless::LoadBigEndian32(data + kSampleRateAt);
  opaque.maxFrameBytes = lossless::LoadBigEndian32(data + kMaxFrameBytesAt);
  if (opaque.channels == 0 || opaque.channels > kRallMaxChannels || opaque.bitsPerSample != kBitsPerSample)
    return CodecErrBadData;
  if (opaque.sampleRate < kLowestRate || opaque.sampleRate > kHighestRate) return CodecErrBadData;
  // In 64 bits, so that no byte count wraps into the range.
  const uint64_t frameSamples = uint64_t{opaque.maxFrameBytes} * 8 / opaque.bitsPerSample / opaque.channels;
  return frameSamples >= kRallMinBlock && frameSamples <= kRallMaxBlock ? 0 : CodecErrBadData;
}

// The codec data is not read: the opaque data comes in the configuration record.
Result RallDecOpenWith(const RallCodeTables* tables, void** out, const CodecOpenDefaults* defaults, const void* config,
                       const uint8_t*, uint32_t) {
  if (out == nullptr || defaults == nullptr || config == nullptr) return E_POINTER;
  RallDecConfig record;  // the host's record may lie at any address
  std::memcpy(&record, config, sizeof record);
  if (record.opaqueData == nullptr || record.opaqueBytes == 0) return E_INVALIDARG;
  HeapPtr<RallDecState> state = MakeOnHeap<RallDecState>();
  if (state == nullptr) return E_OUTOFMEMORY;
  // Any refusal of the opaque data fails Open with E_FAIL.
  if (Failed(RallParseOpaque(record.opaqueData, record.opaqueBytes, state->opaque))) return E_FAIL;
  state->tables = tables;
  state->describedChannels = record.channels;
  state->describedRate = record.sampleRate;
  return HandOver(std::move(state), out);
}

const CodecOps kRallDecOps = {
    RallDecOpen,  CloseState<RallDecState>, RallDecGetParam, CodecSetParamUnsupported, RallDecProbe, RallDecDecode,
    CodecResetNop};

}  // namespace zkaudec
