// The seven operations of the MPEG-4 CELP decoder.
#include "common/default_ops.h"
#include "common/memory.h"
#include "common/query.h"
#include "decoders/mp4speech/celp/celp.h"
#include "decoders/mp4speech/celp/core.h"

#include <zkaudec/mp4speech.h>

#include <algorithm>
#include <cstring>

namespace zkaudec {
namespace {

using namespace mp4celp;

constexpr std::u16string_view kExtensions = u".mp4";
constexpr char kCodecName[] = "MPEG4 CELP";
// A frame writes up to 320 samples; an access unit of every layer stays below 128 bytes.
constexpr uint32_t kInputBytes = 128;
// Room for 2 * kMaxFrame samples of two bytes each, the same size as the output array in the
// state.
constexpr uint32_t kOutputBytes = 2 * kMaxFrame * 2;
constexpr uint32_t kParamStatus = 5;
constexpr uint32_t kDescriptionBytes = sizeof(StreamDescription) + sizeof(Mp4CelpDecDescriptionTail);

// One object per handle. Open fills books, blocks and geometry once; frame and layer carry the
// decoder's memory from one frame to the next. enhLayers is derived from selection and geometry,
// so each place that sets selection must recompute it.
struct Mp4CelpDecState {
  const Mp4CelpDecCodeBooks* books;
  Mp4CelpDecBlockConfig blocks[kMaxBlocks];
  Mp4CelpDecLayerDesc geometry;
  Mp4CelpDecFrameState frame;
  Mp4CelpDecLayerState layer;
  uint32_t channels, bitsPerSample;
  int32_t postFilter;
  // Taken from errorMode at open and passed to the decoder with each frame. The value 2 also makes
  // Reset keep most of the frame state.
  uint32_t mode;
  int32_t selection;  // the last layer selection, kept over Reset
  int16_t enhLayers;  // enhancement layers being decoded
  int16_t output[2 * kMaxFrame];
};

// The enhancement layers that selection k > 0 leaves: k - 1 at most, never more than configured.
int16_t SelectedLayers(const Mp4CelpDecLayerDesc& g, int32_t k) {
  // Zero or a negative selection asks for every configured enhancement layer.
  if (k <= 0) return g.configuredEnh;
  // Selection counts the base layer too, hence the - 1. With four layers and three configured
  // enhancements, k = 2 leaves one and k = 9 is first cut to 4 and leaves three.
  return int16_t(std::clamp<int32_t>(std::min<int32_t>(k, g.layers) - 1, 0, g.configuredEnh));
}

Result Mp4CelpDecOpen(void** handle, const CodecOpenDefaults* defaults, const void* config, const uint8_t* data,
                      uint32_t dataSize) {
  return Mp4CelpDecOpenWith(kCodeBooks, handle, defaults, config, data, dataSize);
}

}  // namespace

Result Mp4CelpDecOpenWith(const Mp4CelpDecCodeBooks* books, void** handle, const CodecOpenDefaults*, const void* config,
                          const uint8_t* data, uint32_t dataSize) {
  if (handle == nullptr || config == nullptr || data == nullptr) return E_POINTER;
  Mp4CelpDecConfig settings;
  std::memcpy(&settings, config, sizeof settings);
  // Both loops below index arrays by block number, so the count has to be bounded before either
  // runs.
  if (settings.blockCount == 0 || settings.blockCount > kMaxBlocks) return E_INVALIDARG;
  // Summed in 64 bits, so that several large sizes cannot wrap round to a small total. Bytes
  // beyond the total are accepted and ignored: sizes 10 and 6 pass with dataSize 20.
  uint64_t total = 0;
  for (uint32_t k = 0; k < settings.blockCount; ++k) total += settings.blockBytes[k];
  if (total > dataSize) return E_FAIL;
  HeapPtr<Mp4CelpDecState> state = MakeOnHeap<Mp4CelpDecState>();
  if (state == nullptr) return E_OUTOFMEMORY;
  uint64_t at = 0;
  // The blocks lie back to back in data, and the total checked above keeps each one inside it.
  for (uint32_t k = 0; k < settings.blockCount; ++k) {
    // Every refusal of the set-up data is E_FAIL to the host.
    if (Failed(Mp4CelpDecParseBlock(data + at, settings.blockBytes[k], state->blocks[k]))) return E_FAIL;
    at += settings.blockBytes[k];
  }
  // The geometry has to be built before the layer selection and the two start calls, which all
  // read it.
  if (Failed(Mp4CelpDecBuildLayerDesc(state->blocks, int(settings.blockCount), state->geometry))) return E_FAIL;
  state->books = books;
  state->postFilter = settings.postFilter;
  state->channels = settings.channels;
  state->bitsPerSample = settings.bitsPerSample;
  state->mode = settings.errorMode;
  state->selection = settings.layerSelection;
  state->enhLayers = SelectedLayers(state->geometry, state->selection);
  Mp4CelpDecStartFrameState(state->geometry, state->frame);
  Mp4CelpDecStartLayerState(state->geometry, state->layer);
  // The handle is passed on only here, once every step has succeeded; the earlier returns leave
  // the caller's pointer as it was.
  return HandOver(std::move(state), handle);
}

namespace {

Result Mp4CelpDecClose(void* handle) { return CloseState<Mp4CelpDecState>(handle); }

// The rate, frame and layers of the stream being decoded.
Result DescribeStream(const Mp4CelpDecState& state, void* buffer, uint32_t size, uint32_t* outSize) {
  const Mp4CelpDecLayerDesc& g = state.geometry;
  // A frame is counted in 16-bit samples, so a frameLength of 160 gives 320 bytes. Decode demands
  // the same amount of output room.
  const uint32_t rate = uint32_t(g.sampleRate), channels = state.channels, frameBytes = 2 * uint32_t(g.frameLength);
  StreamValues values = {rate, channels, kInputBytes, kInputBytes, frameBytes, kOutputBytes, channels, kCodecName};
  values.codedBitsPerSample = state.bitsPerSample;
  return AnswerStreamDescription(values, uint32_t(g.layers), kDescriptionBytes, buffer, size, outSize);
}

constexpr BufferRequirements kBufferRequirements = {0, kInputBytes, kOutputBytes, 0, 0};

// The entries marked true read the state behind the handle; those marked false answer from
// constants alone.
constexpr ParamAnswer kParamAnswers[] = {
    {CodecParamBufferRequirements, false, AnswerFixedRequirements<kBufferRequirements, kSizeWordKeptRules>},
    {CodecParamFormat, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       // The whole structure must fit although only two fields are written, because they are
       // stored at their offsets within it.
       if (size < sizeof(Mp4CelpDecConfig)) return E_INVALIDARG;
       // Only the post-filter switch and the layers being decoded are written.
       const auto& state = *static_cast<const Mp4CelpDecState*>(handle);
       auto* bytes = static_cast<uint8_t*>(buffer);
       // The inverse of SelectedLayers, so the caller sees the effective choice and not the number
       // it once gave: with four layers and three configured enhancements, a selection of 0 or 9
       // reads back as 4.
       const int32_t selection = state.enhLayers + 1;
       std::memcpy(bytes + offsetof(Mp4CelpDecConfig, postFilter), &state.postFilter, 4);
       std::memcpy(bytes + offsetof(Mp4CelpDecConfig, layerSelection), &selection, 4);
       if (outSize != nullptr) *outSize = sizeof(Mp4CelpDecConfig);
       return S_OK;
     }},
    {CodecParamStreamDescription, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       return DescribeStream(*static_cast<const Mp4CelpDecState*>(handle), buffer, size, outSize);
     }},
    {CodecParamExtensions, false, AnswerFixedExtensions<kExtensions>},
    {kParamStatus, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t*) {
       if (size < sizeof(Mp4CelpDecStatus)) return E_INVALIDARG;
       const auto& state = *static_cast<const Mp4CelpDecState*>(handle);
       auto* bytes = static_cast<uint8_t*>(buffer);
       // The two status bytes go out in reverse order at offsets 5 and 4. The rest of the caller's
       // buffer is left untouched.
       bytes[5] = state.frame.status[0];
       bytes[4] = state.frame.status[1];
       return S_OK;
     }},
};

Result Mp4CelpDecGetParam(void* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerParam(kParamAnswers, handle, id, buffer, size, outSize);
}

Result Mp4CelpDecSetParam(void* handle, uint32_t id, const void* buffer, uint32_t size) {
  if (handle == nullptr || buffer == nullptr) return E_POINTER;
  if (id != 2) return CodecErrParamNotFound;
  if (size < sizeof(Mp4CelpDecConfig)) return E_INVALIDARG;
  auto& state = *StateOf<Mp4CelpDecState>(handle);
  Mp4CelpDecConfig settings;
  std::memcpy(&settings, buffer, sizeof settings);
  // The post-filter switch is taken from every call, so a caller that only wants to change the
  // layers must still fill it in. Fields other than these two are ignored.
  state.postFilter = settings.postFilter;
  // Zero or less keeps the earlier selection here, unlike at open, where it means every configured
  // layer.
  if (settings.layerSelection > 0) {
    state.selection = settings.layerSelection;
    state.enhLayers = SelectedLayers(state.geometry, state.selection);
  }
  return S_OK;
}

Result Mp4CelpDecProbe(void* handle, const uint8_t* data, uint32_t, uint32_t mode, const char16_t* name, uint32_t,
                       uint32_t* score, StreamDescription* description) {
  return ProbeByNameInEveryMode(handle, kExtensions, data, mode, name, score, description, kCodecName);
}

Result Mp4CelpDecDecode(void* handle, const void* side, const uint8_t* input, uint32_t inputSize, uint32_t* used,
                        uint8_t* output, uint32_t outputSize, uint32_t* written, uint32_t, uint32_t* flags) {
  if (handle == nullptr || side == nullptr || input == nullptr || used == nullptr || output == nullptr ||
      written == nullptr || flags == nullptr) {
    return E_POINTER;
  }
  *used = 0;
  *written = 0;
  auto& state = *StateOf<Mp4CelpDecState>(handle);
  const Mp4CelpDecLayerDesc& g = state.geometry;
  Mp4SpeechDecodeSide record;
  std::memcpy(&record, side, sizeof record);
  const uint32_t frameBytes = 2 * uint32_t(g.frameLength);
  // Checked before any state changes, so the caller can offer the same unit again with a larger
  // buffer.
  if (outputSize < frameBytes) return CodecErrOutputTooSmall;
  if (inputSize == 0) return CodecErrNeedInput;  // nothing offered is no damaged unit
  BitReader readers[kMaxBlocks];
  uint64_t at = 0;
  // One part per block, up to and including lastBlock, packed without gaps: parts of 12 and 4
  // bytes start at 0 and 12 and need an inputSize of at least 16. An empty part refuses the whole
  // unit.
  for (int k = 0; k <= g.lastBlock; ++k) {
    const uint32_t bytes = record.partBytes[k];
    if (bytes == 0 || at + bytes > inputSize) return CodecErrBadData;
    BitReaderInit(readers[k], input + at, bytes);
    at += bytes;
  }
  // Built afresh for each frame, so a post-filter or layer change made through SetParam takes
  // effect from the next call.
  const Mp4CelpDecFrameSettings settings = {state.books, state.postFilter, state.mode, state.enhLayers,
                                            record.badFrame != 0};
  // Samples go to the state's own buffer first. On failure the caller's output stays as it was and
  // both counts remain 0.
  if (Result r = Mp4CelpDecDecodeFrame(g, settings, readers, state.frame, state.layer, state.output); Failed(r))
    return r;
  // The sum of the bytes really read, which can be less than the parts' sizes: 57 and 20 bits used
  // give 8 + 3 = 11.
  uint32_t consumed = 0;
  for (int k = 0; k <= g.lastBlock; ++k) {
    // Overrun is found only after decoding, so by then the frame and layer states have already
    // moved on, though no samples are delivered.
    if (readers[k].bitsLeft < 0) return CodecErrBadData;
    // Each part is read from a byte boundary of its own.
    consumed += (BitReaderBitsUsed(readers[k]) + 7) / 8;
  }
  std::memcpy(output, state.output, frameBytes);
  *used = consumed;
  *written = frameBytes;
  return S_OK;
}

Result Mp4CelpDecReset(void* handle, uint32_t) {
  if (handle == nullptr) return E_POINTER;
  auto& state = *StateOf<Mp4CelpDecState>(handle);
  // The layer state starts again in every mode; the settings, code books and geometry from open
  // stay.
  Mp4CelpDecStartLayerState(state.geometry, state.layer);
  // The layer set-up also starts the base layer's LSP interpolation again from the initial vector.
  Mp4CelpDecInitialLsp(state.geometry.lpcOrder, state.frame.interpolationStart);
  // In mode 2 the frame state keeps everything but the interpolation start. In the other modes
  // just the fields listed here are cleared, so the status bytes, for instance, survive a reset.
  if (state.mode != 2) {
    Mp4CelpDecFrameState& f = state.frame;
    f.currentTx = f.previousTx = 1;
    f.base.savedRms = f.bws.savedRms = 0;
    f.lastSignalMode = 0;
    std::fill(f.lastGain, f.lastGain + 5, 0);
    std::fill(f.lastDelay, f.lastDelay + 2, 0);
  }
  // The layer selection stays as it was chosen.
  state.enhLayers = SelectedLayers(state.geometry, state.selection);
  return S_OK;
}

}  // namespace

// Filled by position, so the functions must stand in the order of the fields of CodecOps.
const CodecOps kMp4CelpDecOps = {Mp4CelpDecOpen,  Mp4CelpDecClose,  Mp4CelpDecGetParam, Mp4CelpDecSetParam,
                                 Mp4CelpDecProbe, Mp4CelpDecDecode, Mp4CelpDecReset};

}  // namespace zkaudec
