// The AC-3 decoder's seven operations: checks and records; the decoding itself is the frame driver's.
#include "decoders/ac3/ac3.h"

#include "common/memory.h"
#include "common/query.h"
#include "decoders/ac3/eac3_state.h"
#include "decoders/ac3/frame.h"

#include <cstring>

namespace zkaudec {
namespace {

using ac3::Ac3DecEac3State;
using ac3::Ac3DecState;
using ac3::kOutputBytesPerChannel;

// Adapts the AC-3 frame driver to the host's codec table: each operation checks its arguments,
// turns the caller's configuration into decoder state and translates results into descriptions and
// flags. Open builds a handle that owns the state, and the other operations reach everything
// through it. The mode byte in the state decides the output layout and is shared by Probe, Decode
// and the stream description. Decode compares each successful frame with the description stored in
// the handle to detect a format change, so whatever rewrites that description also affects the
// next comparison.
constexpr std::u16string_view kExtensions = u".ac3;.eac3";
constexpr BufferRequirements kBufferRequirements = {0, 8192, 6144, 0, 1};
constexpr uint32_t kMinInput = 48;
constexpr uint32_t kSetStatus = 6;

// Owns both heap records. The state also holds a plain pointer to the E-AC-3 record, set in Open,
// so the two must live and die together. The description is the reference that Decode compares new
// frames with.
struct Ac3DecHandle {
  HeapPtr<Ac3DecState> state;
  HeapPtr<Ac3DecEac3State> eac3;
  StreamDescription description;
  Ac3DecConfig config;
};

Ac3DecHandle* HandleOf(void* handle) { return static_cast<Ac3DecHandle*>(handle); }

// Builds the byte that selects the output layout. With folding, and unless the mode is as-coded,
// the dual-mono choice goes in from bit 4 up: outputMode 2 with dualMono 1 gives 0x12. In the
// other cases only the low byte of outputMode remains.
uint8_t ModeByte(const Ac3DecConfig& config, bool foldDualMono) {
  if ((config.outputMode & 0xFF) == ac3::kModeAsCoded || !foldDualMono) return uint8_t(config.outputMode);
  return uint8_t(config.outputMode | (config.dualMono << 4));
}

// Takes words 1 to 4, 7 and 8 of the handle's configuration into the state.
void ApplySettings(Ac3DecHandle& handle) {
  // The mode byte is left out on purpose of this copy: Reset calls it after zeroing dualMono, and
  // the byte folded at Open or set later has to survive.
  Ac3DecState& state = *handle.state;
  for (int i = 0; i < 4; ++i) state.settings[i] = handle.config.settings[i];
  state.eac3Switch = uint8_t(handle.config.eac3);
  state.twoChannelOnly = uint8_t(handle.config.twoChannelOnly);
}

// Works without a frame header, so the as-coded mode, whose real count depends on the stream, is
// counted as mode 2. For that mode the result is an assumption and not the channel count of the
// coming frame.
int ChannelsOfMode(uint8_t modeByte) {
  return ac3::Ac3DecOutputChannels(modeByte == ac3::kModeAsCoded ? 2 : modeByte, 0, 0);
}

Result Ac3DecOpen(void** outHandle, const CodecOpenDefaults* defaults, const void* config, const uint8_t*, uint32_t) {
  if (outHandle == nullptr || defaults == nullptr || config == nullptr) return E_POINTER;
  Ac3DecConfig settings;
  // The copy allows a config at any address, but the caller must supply a whole Ac3DecConfig.
  std::memcpy(&settings, config, sizeof settings);
  // Until HandOver the local pointer owns everything, so each early return releases what was
  // already allocated and leaves outHandle unwritten.
  HeapPtr<Ac3DecHandle> handle = MakeOnHeap<Ac3DecHandle>();
  if (handle == nullptr) return E_OUTOFMEMORY;
  handle->state = MakeOnHeap<Ac3DecState>();
  if (handle->state == nullptr) return E_OUTOFMEMORY;
  if (settings.eac3 != 0) {
    handle->eac3 = MakeOnHeap<Ac3DecEac3State>();
    if (handle->eac3 == nullptr) return E_OUTOFMEMORY;
    // The node lists must be linked before the first frame, because the parser takes its node
    // straight from the head of the free list.
    ac3::Ac3DecInitPreNoise(*handle->eac3);
    handle->state->eac3 = handle->eac3.get();
  }
  handle->config = settings;
  Ac3DecState& state = *handle->state;
  state.ditherSeed = 8738;
  state.modeByte = ModeByte(settings, true);
  ApplySettings(*handle);
  return HandOver(std::move(handle), outHandle);
}

Result Ac3DecClose(void* handle) { return CloseState<Ac3DecHandle>(handle); }

// Rebuilds the description from the header fields kept of the last frame. The channel count and
// the frame bytes follow the current output mode, so they can change after a SetParam without a
// new frame. The format text comes after the fill because it reads the coded channels and sample
// rate.
void DescribeLastFrame(const Ac3DecHandle& handle, StreamDescription& description) {
  const Ac3DecState& state = *handle.state;
  const ac3::Ac3DecLastFrame& frame = state.lastFrame;
  ac3::Ac3DecFillDescription(frame.fscod, frame.frameSizeCode, frame.bsid, frame.acmod, frame.lfeon, description);
  const int channels = ac3::Ac3DecOutputChannels(state.modeByte, frame.acmod, frame.lfeon);
  description.channels = uint32_t(channels);
  description.outputFrameBytes = description.outputFrameBytesMax = uint32_t(channels) * kOutputBytesPerChannel;
  description.bitRate2 = description.bitRate;
  WriteText(description.codecName, "AC3");
  WriteFormatText(description.formatText, description.codedChannels, description.sampleRate);
  WriteText(description.profileText, "");
}

constexpr ParamAnswer kParamAnswers[] = {
    {CodecParamBufferRequirements, false, AnswerFixedRequirements<kBufferRequirements, kSizeWordKeptRules>},
    {CodecParamFormat, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       if (size < sizeof(Ac3DecConfig)) return E_INVALIDARG;
       // Words 1 to 5 only: the size word and words 6 to 8 stay as the caller had them.
       auto* words = static_cast<uint8_t*>(buffer);
       // Five words are read from the start of a four-word array: the fifth is outputMode, so that
       // member must stay directly behind settings.
       std::memcpy(words + 4, &HandleOf(handle)->config.settings, 5 * sizeof(uint32_t));
       if (outSize != nullptr) *outSize = sizeof(Ac3DecConfig);
       return S_OK;
     }},
    {CodecParamStreamDescription, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       if (size < sizeof(StreamDescription)) return E_INVALIDARG;
       Ac3DecHandle& h = *HandleOf(handle);
       // The rebuilt description is stored in the handle too, and the next Decode compares its
       // frame with it.
       DescribeLastFrame(h, h.description);
       // Everything but the size word.
       std::memcpy(static_cast<uint8_t*>(buffer) + 4, reinterpret_cast<const uint8_t*>(&h.description) + 4,
                   sizeof(StreamDescription) - 4);
       if (outSize != nullptr) *outSize = sizeof(StreamDescription);
       return S_OK;
     }},
    {CodecParamExtensions, false, AnswerFixedExtensions<kExtensions>},
};

Result Ac3DecGetParam(void* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerParam(kParamAnswers, handle, id, buffer, size, outSize);
}

Result Ac3DecSetParam(void* handle, uint32_t id, const void* buffer, uint32_t size) {
  if (handle == nullptr || buffer == nullptr) return E_POINTER;
  // This id is accepted without reading the buffer or changing anything.
  if (id == kSetStatus) return S_OK;
  if (id != CodecParamFormat) return CodecErrParamNotFound;
  // Setting demands the exact size, while the query above also accepts a larger buffer.
  if (size != sizeof(Ac3DecConfig)) return E_INVALIDARG;
  Ac3DecHandle& h = *HandleOf(handle);
  // Words 0 to 5; the dual-mono word and the E-AC-3 switches are fixed at Open.
  std::memcpy(&h.config, buffer, 6 * sizeof(uint32_t));
  for (int i = 0; i < 4; ++i) h.state->settings[i] = h.config.settings[i];
  // Without folding, the byte is taken from outputMode alone, so the dual-mono bits that Open
  // merged are not carried over.
  h.state->modeByte = ModeByte(h.config, false);
  return S_OK;
}

Result Ac3DecProbe(void* handle, const uint8_t* data, uint32_t size, uint32_t mode, const char16_t* name, uint32_t,
                   uint32_t* score, StreamDescription* description) {
  if (handle == nullptr) return E_POINTER;
  if (Result r = ProbeStart(kExtensions, data, mode, name, score, description); Failed(r)) return r;
  // In a mode that does not look at content, the name is the only evidence, so it has to be
  // present.
  if (!ProbeChecksContent(mode)) return name == nullptr ? E_POINTER : S_OK;
  // An AC-3 frame begins with a 16-bit sync word, so fewer than two bytes cannot be judged.
  if (size < 2) return CodecErrNeedInput;
  const uint32_t frameScore = ac3::Ac3DecProbeFrame(data, size, HandleOf(handle)->state->modeByte, *description);
  if (frameScore != 0) {
    WriteText(description->codecName, "AC3");
    WriteFormatText(description->formatText, description->codedChannels, description->sampleRate);
    WriteText(description->profileText, "");
  }
  *score |= frameScore;
  return S_OK;
}

Result Ac3DecDecode(void* handle, const void*, const uint8_t* input, uint32_t inputSize, uint32_t* used,
                    uint8_t* output, uint32_t outputSize, uint32_t* written, uint32_t, uint32_t* flags) {
  if (!DecodeArgumentsGiven(handle, input, used, output, written, flags)) return E_POINTER;
  *used = *written = *flags = 0;
  if (inputSize < kMinInput) return CodecErrNeedInput;
  Ac3DecHandle& h = *HandleOf(handle);
  // An early check from the mode byte alone. The frame driver receives outputSize as well, since
  // only it learns the real channel layout.
  if (outputSize < uint32_t(ChannelsOfMode(h.state->modeByte)) * kOutputBytesPerChannel) {
    return CodecErrOutputTooSmall;
  }
  ac3::Ac3DecFrameResult frame;
  StreamDescription description{};
  // The consumed count is passed on even when the frame fails, so the caller can move past it,
  // while written stays 0.
  const Result result = ac3::Ac3DecDecodeFrame(*h.state, input, inputSize, output, outputSize, frame, description);
  *used = frame.used;
  if (Failed(result)) return result;
  *written = frame.written;
  // After Open or Reset the stored description is empty, so a first frame with a non-zero sample
  // rate raises the flag. Only these three fields count; when they match, the stored description
  // is kept.
  if (description.sampleRate != h.description.sampleRate || description.bitRate != h.description.bitRate ||
      description.codedChannels != h.description.codedChannels) {
    *flags |= CodecFlagFormatChanged;
    h.description = description;
  }
  if (frame.concealed) *flags |= CodecFlagConcealed;
  return S_OK;
}

Result Ac3DecReset(void* handle, uint32_t) {
  if (handle == nullptr) return E_POINTER;
  Ac3DecHandle& h = *HandleOf(handle);
  // Settings stay (the folded dual-mono choice included); the description and the coefficient store go.
  Ac3DecConfig kept = h.config;
  kept.size = 0;
  kept.dualMono = 0;
  h.config = kept;
  // Emptying the description makes the next good frame report its format again.
  h.description = {};
  if (h.eac3 != nullptr) {
    for (auto& channel : h.eac3->aht) channel.fill(0);
    h.eac3->ahtLfe.fill(0);
  }
  ApplySettings(h);
  return S_OK;
}

}  // namespace

// The initialisers are positional, so their order must match the members of CodecOps.
const CodecOps kAc3DecOps = {Ac3DecOpen,  Ac3DecClose,  Ac3DecGetParam, Ac3DecSetParam,
                             Ac3DecProbe, Ac3DecDecode, Ac3DecReset};

}  // namespace zkaudec
