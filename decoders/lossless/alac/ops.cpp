// The ALAC decoder's seven operations: checks, records, and the choice between decoding and handing out.
#include "common/memory.h"
#include "common/query.h"
#include "decoders/lossless/alac/alac.h"
#include "decoders/lossless/alac/state.h"

#include <cstddef>
#include <cstring>

namespace zkaudec {
namespace {

// Puts the packet decoder behind the table of operations that a host calls. Open parses the
// cookie, derives the channel layout and sizes the sample buffers, in that order, since the later
// steps need the cookie's values; the other stateful calls then work on that one state. Decode is
// driven by pendingSamples: while it is non-zero the call only hands out, and a new packet is
// taken once it is zero. Probe judges data without touching the state.
constexpr std::u16string_view kExtensions = u".mov";
constexpr uint32_t kBufferBytes = 4096;
// Merged into the score with OR, so bits set before the cookie check survive.
constexpr uint32_t kCookieScore = 0xFFFF;
constexpr uint32_t kOutputHintPerChannel = 2048;

// Needs a parsed cookie, whose limits keep the loop inside the eight channel pointers. Each array
// is one block cut into runs of frameLength: with 4096 samples and 2 channels it has 8192 elements
// (32768 bytes), and channel[1] starts at element 4096. If just one allocation succeeds, the state
// still owns that block and frees it.
Result AlacAllocBuffers(AlacDecState& state) {
  const uint64_t count = uint64_t{state.cookie.frameLength} * state.cookie.numChannels;
  if (count > SIZE_MAX / sizeof(int32_t)) return E_OUTOFMEMORY;
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(int32_t);
  state.samples.reset(static_cast<int32_t*>(HeapAllocate(bytes)));
  state.shifted.reset(static_cast<uint32_t*>(HeapAllocate(bytes)));
  if (state.samples == nullptr || state.shifted == nullptr) return E_OUTOFMEMORY;
  for (uint32_t c = 0; c < state.cookie.numChannels; ++c) {
    state.channel[c] = state.samples.get() + std::size_t{c} * state.cookie.frameLength;
    state.lowBits[c] = state.shifted.get() + std::size_t{c} * state.cookie.frameLength;
  }
  return 0;
}

// Flag and layout change together because hand-out reads both. With the flag set and 6 coded
// channels the layout becomes {3, 2, {1, 2}}: decoding can stop after three channels, and channels
// 1 and 2 go out.
void SetStereoOutput(AlacDecState& state, uint32_t flag) {
  state.stereoOutput = flag != 0;
  state.layout = AlacLayoutOf(state.stereoOutput, state.cookie.numChannels);
}

// The common part of the description, as GetParam and Probe give it.
void Describe(const AlacCookie& cookie, uint32_t outputs, StreamDescription& d) {
  d.sampleRate = cookie.sampleRate;
  d.channels = outputs;
  // Fixed whatever the cookie's bit depth, because hand-out stores 16-bit samples.
  d.bitsPerSample = 16;
  d.bitRate = cookie.avgBitRate;
  d.codedChannels = cookie.numChannels;
  d.codedBitsPerSample = 0;  // derived from a per-sample byte count that the stream never sets
  d.bitRate2 = cookie.avgBitRate;
  WriteText(d.codecName, "ALAC");
  d.profileText[0] = 0;
}

Result AlacDecOpen(void** out, const CodecOpenDefaults*, const void* config, const uint8_t* cookie, uint32_t size) {
  if (out == nullptr || config == nullptr || cookie == nullptr) return E_POINTER;
  if (size < kAlacCookieBytes) return CodecErrNeedInput;
  // Owned here until HandOver, so each early return below frees the state and any buffers it
  // holds.
  HeapPtr<AlacDecState> state = MakeOnHeap<AlacDecState>();
  if (state == nullptr) return E_OUTOFMEMORY;
  if (Result r = AlacParseCookie(cookie, size, state->cookie); Failed(r)) return r;
  AlacConfig record;  // the host's record may lie at any address
  std::memcpy(&record, config, sizeof record);
  SetStereoOutput(*state, record.stereoOutput);
  if (Result r = AlacAllocBuffers(*state); Failed(r)) return r;
  return HandOver(std::move(state), out);
}

// Dropping the pending count makes the next Decode ask for a packet; cookie, layout and buffers
// stay as they are.
Result AlacDecReset(void* handle, uint32_t) {
  if (handle == nullptr) return E_POINTER;
  AlacDecState& state = *StateOf<AlacDecState>(handle);
  state.pendingSamples = 0;
  state.readIndex = 0;
  return 0;
}

Result AlacDecSetParam(void* handle, uint32_t id, const void* buffer, uint32_t size) {
  if (handle == nullptr || buffer == nullptr) return E_POINTER;
  if (id != CodecParamFormat) return CodecErrUnsupported;
  // An exact match, while reading the same parameter back accepts a larger buffer.
  if (size != sizeof(AlacConfig)) return E_INVALIDARG;
  AlacConfig config;  // the host's record may lie at any address
  std::memcpy(&config, buffer, sizeof config);
  SetStereoOutput(*StateOf<AlacDecState>(handle), config.stereoOutput);
  return 0;
}

constexpr BufferRequirements kBufferRequirements = {0, kBufferBytes, kBufferBytes, kAlacCookieBytes, 1};

constexpr ParamAnswer kParamAnswers[] = {
    {CodecParamBufferRequirements, false, AnswerFixedRequirements<kBufferRequirements, kSizeWordKeptRules>},
    {CodecParamExtensions, false, AnswerFixedExtensions<kExtensions>},
    {CodecParamFormat, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       if (size < sizeof(AlacConfig)) return E_INVALIDARG;
       const uint32_t stereoOutput = StateOf<AlacDecState>(handle)->stereoOutput ? 1 : 0;
       // Writes just this field, by bytes, so the host's buffer needs no alignment.
       std::memcpy(static_cast<uint8_t*>(buffer) + offsetof(AlacConfig, stereoOutput), &stereoOutput, 4);
       if (outSize != nullptr) *outSize = sizeof(AlacConfig);
       return S_OK;
     }},
    {CodecParamStreamDescription, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       if (size < sizeof(StreamDescription)) return E_INVALIDARG;
       const AlacDecState& state = *StateOf<AlacDecState>(handle);
       const AlacCookie& cookie = state.cookie;
       AlacStreamDescription d{};
       const uint32_t outputs = state.stereoOutput ? 2 : cookie.numChannels;
       const uint32_t frameBytes = cookie.frameLength * 2 * outputs;
       Describe(cookie, outputs, d.base);
       d.base.inputFrameBytes = 0;
       // Without a figure in the cookie, the 16-bit frame size is scaled by the coded depth: 4096
       // stereo samples at 24 bits give 16384 * 24 / 16 = 24576 bytes.
       d.base.inputFrameBytesMax =
           cookie.maxFrameBytes != 0 ? cookie.maxFrameBytes : uint32_t(uint64_t{frameBytes} * cookie.bitDepth / 16);
       d.base.outputFrameBytes = outputs * kOutputHintPerChannel;
       d.base.outputFrameBytesMax = frameBytes;
       WriteFormatText(d.base.formatText, cookie.numChannels, cookie.sampleRate);
       d.frameLength = cookie.frameLength;
       // A buffer with room for just the base record gets that part without frameLength, and the
       // size field tells the host which form it received.
       const uint32_t bytes = size >= sizeof d ? sizeof d : sizeof d.base;
       d.base.size = bytes;
       return AnswerRecord(&d, bytes, buffer, size, outSize);
     }},
};

// The id is judged before the pointers, as every decoder does; ALAC answers an unknown one as unsupported.
Result AlacDecGetParam(void* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerParam(kParamAnswers, handle, id, buffer, size, outSize, {.unknownId = CodecErrUnsupported});
}

Result AlacDecProbe(void* handle, const uint8_t* data, uint32_t size, uint32_t mode, const char16_t* name, uint32_t,
                    uint32_t* score, StreamDescription* description) {
  if (handle == nullptr) return E_POINTER;
  if (Result r = ProbeStart(kExtensions, data, mode, name, score, description); Failed(r)) return r;
  if (mode == ProbeModeName && name == nullptr) return E_POINTER;
  if (ProbeChecksContent(mode)) {
    AlacCookie cookie;
    // Data that does not parse as a cookie is no error here: the score stays as it was and the
    // probe still succeeds.
    if (!Failed(AlacParseCookie(data, size, cookie))) {
      Describe(cookie, cookie.numChannels, *description);
      description->outputFrameBytes = description->outputFrameBytesMax = cookie.numChannels * kOutputHintPerChannel;
      reinterpret_cast<AlacStreamDescription*>(description)->frameLength = cookie.frameLength;
      *score |= kCookieScore;
    }
  }
  // Tests the score rather than the parse, so the codec name is also filled in when no cookie was
  // read.
  if (*score != 0) {
    // Every score is below the content range, so the format text stays empty.
    WriteText(description->codecName, "ALAC");
    description->formatText[0] = 0;
    description->profileText[0] = 0;
  }
  return 0;
}

// One packet may take several calls. With 4096 stereo samples and a 4096-byte output, each call
// hands out 1024 frames: the first reports the whole input as used, the next three report 0 and
// ignore their input. An output smaller than one frame writes nothing, yet succeeds and keeps the
// samples pending.
Result AlacDecDecode(void* handle, const void*, const uint8_t* input, uint32_t inputSize, uint32_t* used,
                     uint8_t* output, uint32_t outputSize, uint32_t* written, uint32_t, uint32_t* flags) {
  if (handle == nullptr || output == nullptr || used == nullptr || written == nullptr || flags == nullptr) {
    return E_POINTER;
  }
  AlacDecState& state = *StateOf<AlacDecState>(handle);
  *used = 0;
  *written = 0;
  *flags = 0;
  if (state.pendingSamples == 0) {
    // Checked in this branch alone, so a host may pass null input while samples are pending.
    if (input == nullptr) return E_POINTER;
    if (inputSize == 0) return CodecErrNeedInput;
    const Result r = AlacDecodePacket(state, input, inputSize);
    *used = inputSize;  // a bad packet is passed over as a whole
    if (Failed(r)) return r;
    // Set only after a successful decode; a failed packet leaves the count at zero, and the next
    // call starts on new input.
    state.pendingSamples = state.packetSamples;
    state.readIndex = 0;
  }
  *written = AlacHandOut(state, output, outputSize);
  return 0;
}

}  // namespace

// The entries are matched by position, so their order must follow the fields of CodecOps.
const CodecOps kAlacDecOps = {
    AlacDecOpen, CloseState<AlacDecState>, AlacDecGetParam, AlacDecSetParam, AlacDecProbe, AlacDecDecode, AlacDecReset};

}  // namespace zkaudec
