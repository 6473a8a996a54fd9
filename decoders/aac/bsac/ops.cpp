// The seven operations of the BSAC decoder and its frame driver: one access unit per Decode gives one frame of
// 1024 or 960 samples per channel, through the delay line of the concealment when it is on.
#include "common/memory.h"
#include "common/query.h"
#include "common/sample_store.h"
#include "decoders/aac/bsac/bsac.h"
#include "decoders/aac/bsac/conceal.h"
#include "decoders/aac/bsac/config.h"
#include "decoders/aac/bsac/syntax.h"
#include "decoders/aac/filterbank.h"

#include <zkaudec/bsac.h>

#include <algorithm>
#include <cstring>

namespace zkaudec {
namespace {

using namespace bsac;

constexpr std::u16string_view kExtensions = u".mp4";
constexpr char kCodecName[] = "BSAC";
// The largest frame: 1024 samples x 2 channels x 2 bytes = 4096. A 960-sample mono frame takes
// 1920.
constexpr uint32_t kOutputBytes = 4096;
constexpr uint32_t kSetupFromConfig = 1;
constexpr int kResetLayerLimit = 48;
constexpr uint32_t kStatusBytes = 8;

struct Settings {
  int layerLimit = 0;
  uint32_t concealment = 0;  // word 7
  uint32_t fadeInMs = 0;     // word 8
  uint32_t fadeOutMs = 0;    // word 9, also the noise level in percent
  bool forceStereo = false;  // word 12 is 1
};

// The state behind one handle. A frame passes through it as spectra in frame, through conceal when
// that is on, then through filterBank into pcm and out interleaved. The filterBank entries point
// into overlap of the same object, so the state must stay at the address where it was opened.
struct BsacDecState {
  // Borrowed, not owned: the tables given at open must outlive the handle.
  const BsacDecTables* tables = nullptr;
  // As last reported.
  uint32_t channels = 0, sampleRate = 0;
  Settings settings;
  bool frameError = false;  // the last frame was concealed
  bool held = false;        // the concealment's delay line holds a frame not yet given out
  BsacDecFrame frame;
  BsacDecConcealment conceal;
  // Synthesis.
  aac::AacDecFilterBankChannel filterBank[kMaxChannels];
  uint8_t shape[kMaxChannels] = {};
  uint8_t sequence[kMaxChannels] = {};
  alignas(8) int32_t overlap[kMaxChannels][kMaxFrameLength];
  alignas(8) int32_t transformOut[2 * kMaxFrameLength];
  alignas(8) int32_t scratch[3 * kMaxFrameLength];
  int16_t pcm[kMaxChannels][kMaxFrameLength];

  int OutputChannels() const { return settings.forceStereo ? 2 : frame.stream.channels; }
  uint32_t OutputBytes() const { return uint32_t(frame.stream.frameLength * OutputChannels() * 2); }
};

// The limit is clamped while still unsigned: a record with 0xFFFFFFFF gives kMaxLayers, where a
// cast first would give -1. A forceStereo other than 1 counts as off.
Settings SettingsOf(const BsacDecConfig& config) {
  return {int(std::min<uint32_t>(config.layerLimit, kMaxLayers)), config.concealment, config.fadeInMs, config.fadeOutMs,
          config.forceStereo == 1};
}

// Reads settings and frame.stream from the state, so both must already hold the new values.
// fadeOutMs goes in twice, as the noise level and as the fade-out time.
Result ConfigureConcealment(BsacDecState& d) {
  const BsacDecStreamParams& p = d.frame.stream;
  return BsacDecConcealConfigure(d.conceal, {d.settings.fadeOutMs, p.sampleRate, p.frameLength, p.numShort, p.numLong,
                                             p.shortOffsets, p.longOffsets, d.settings.fadeOutMs, d.settings.fadeInMs});
}

// The layer limit lives in two places; going through here keeps them equal.
void Apply(BsacDecState& d, const Settings& settings) {
  d.settings = settings;
  d.frame.layerLimit = settings.layerLimit;
}

Result BsacDecOpen(void** handle, const CodecOpenDefaults* defaults, const void* config, const uint8_t* data,
                   uint32_t size) {
  return BsacDecOpenWith(kBsacDecTables, handle, defaults, config, data, size);
}

Result BsacDecClose(void* handle) { return CloseState<BsacDecState>(handle); }

Result DescribeStream(const BsacDecState& d, void* buffer, uint32_t size, uint32_t* outSize) {
  // Rate and channel count are those last reported, not those of a record just applied. Mono with
  // force stereo and 960 samples gives 2 output channels and 3840 bytes.
  const uint32_t outputChannels = d.settings.forceStereo ? 2 : d.channels;
  const uint32_t outputBytes = uint32_t(d.frame.stream.frameLength) * outputChannels * 2;
  const StreamValues values = {d.sampleRate, outputChannels, 0, 0, outputBytes, outputBytes, d.channels, kCodecName};
  return AnswerStreamDescription(values, d.frameError ? 1u : 0u, sizeof(BsacDecStreamDescription), buffer, size,
                                 outSize);
}

constexpr BufferRequirements kBufferRequirements = {20, 0, kOutputBytes, 0, 0};

constexpr ParamAnswer kParamAnswers[] = {
    {CodecParamBufferRequirements, false, AnswerFixedRequirements<kBufferRequirements, kSizeWordKeptRules>},
    {CodecParamExtensions, false, AnswerFixedExtensions<kExtensions>},
    {CodecParamFormat, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       if (size < sizeof(BsacDecConfig)) return E_INVALIDARG;
       const BsacDecState& d = *StateOf<BsacDecState>(handle);
       BsacDecConfig config;  // the caller's record may lie at any address; the fields not named here stay
       std::memcpy(&config, buffer, sizeof config);
       // The limit in force is returned, not the one asked for: it may have been clamped, or set
       // to 48 by a reset.
       config.layerLimit = uint32_t(d.settings.layerLimit);
       config.concealment = d.settings.concealment;
       config.fadeInMs = d.settings.fadeInMs;
       config.fadeOutMs = d.settings.fadeOutMs;
       config.forceStereo = d.settings.forceStereo ? 1 : 0;
       std::memcpy(buffer, &config, sizeof config);
       if (outSize != nullptr) *outSize = sizeof(BsacDecConfig);
       return S_OK;
     }},
    {CodecParamStreamDescription, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       return DescribeStream(*StateOf<BsacDecState>(handle), buffer, size, outSize);
     }},
    {CodecParamStatistics, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t*) {
       // The size must cover all 8 bytes although just bytes 4 and 5 are written; the others keep
       // what the caller had there.
       if (size < kStatusBytes) return E_INVALIDARG;
       const BsacDecState& d = *StateOf<BsacDecState>(handle);
       auto* bytes = static_cast<uint8_t*>(buffer);
       bytes[4] = uint8_t(BsacDecConcealQuery(d.conceal, 1));
       bytes[5] = uint8_t(BsacDecConcealQuery(d.conceal, 2));
       return S_OK;
     }},
};

Result BsacDecGetParam(void* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerParam(kParamAnswers, handle, id, buffer, size, outSize);
}

// Applies a configuration record; a refused AudioSpecificConfig changes nothing.
Result BsacDecSetParam(void* handle, uint32_t id, const void* buffer, uint32_t size) {
  BsacDecConfig config;
  if (Result r = ReadFormatRecord(handle, id, buffer, size, config); Failed(r)) return r;
  BsacDecState& d = *StateOf<BsacDecState>(handle);
  // Parsing works on a copy, so a failure leaves the running stream untouched. Without configBytes
  // the copy stays equal to the current parameters and just the settings change.
  BsacDecStreamParams stream = d.frame.stream;
  if (config.configBytes != 0) {
    BsacDecStreamSetup setup;
    if (Failed(BsacDecParseAsc(static_cast<const uint8_t*>(config.audioSpecificConfig), config.configBytes, setup)) ||
        Failed(BsacDecSetStreamParams(setup, stream)))
      return E_FAIL;
  }
  // ConfigureConcealment reads the state itself, so the new values have to be in place before it
  // can accept or refuse them; the saved pair puts stream and settings back on refusal. d.channels
  // and d.sampleRate are not touched, which lets the next successful decode see the difference and
  // raise the format-changed flag.
  const BsacDecStreamParams before = d.frame.stream;
  const Settings settingsBefore = d.settings;
  d.frame.stream = stream;
  Apply(d, SettingsOf(config));
  if (d.settings.concealment != 0 && Failed(ConfigureConcealment(d))) {
    d.frame.stream = before;
    Apply(d, settingsBefore);
    return E_FAIL;
  }
  return S_OK;
}

Result BsacDecProbe(void* handle, const uint8_t* data, uint32_t, uint32_t mode, const char16_t* name, uint32_t,
                    uint32_t* score, StreamDescription* description) {
  return ProbeByName(handle, kExtensions, data, mode, name, score, description, kCodecName);
}

Result BsacDecReset(void* handle, uint32_t) {
  if (handle == nullptr) return E_POINTER;
  BsacDecState& d = *StateOf<BsacDecState>(handle);
  d.frame.header = {};
  std::memset(&d.frame.info, 0, sizeof d.frame.info);
  std::memset(&d.frame.spectra, 0, sizeof d.frame.spectra);
  // With the overlap zeroed and the previous window shape back at 0, the next frame does not mix
  // with audio from before the reset.
  std::memset(d.overlap, 0, sizeof d.overlap);
  for (int ch = 0; ch < kMaxChannels; ++ch) {
    d.filterBank[ch].previousShape = 0;
    d.shape[ch] = d.sequence[ch] = 0;
  }
  d.settings.layerLimit = kResetLayerLimit;
  d.frame.layerLimit = kResetLayerLimit;
  // A frame still in the delay line is given up; a drain now answers CodecErrNeedInput until
  // another frame has been decoded with concealment on.
  d.held = false;
  if (d.settings.concealment != 0) BsacDecConcealReset(d.conceal);
  return S_OK;
}

// Precondition: out has room for OutputBytes(). Nothing is checked here; both callers compare
// outSize first.
void BsacDecSynthesize(BsacDecState& d, uint8_t* out) {
  const BsacDecStreamParams& p = d.frame.stream;
  const int n = p.frameLength;
  for (int ch = 0; ch < p.channels; ++ch) {
    aac::AacDecFilterBank(d.filterBank[ch], d.frame.spectra.spectrum[ch], d.sequence[ch], d.shape[ch], d.pcm[ch], n,
                          false, d.transformOut, d.scratch, nullptr);
  }
  // Interleaved, channel 0 first; mono with force stereo on both channels.
  StoreInterleaved(out, uint32_t(n), uint32_t(d.OutputChannels()),
                   [&](uint32_t i, uint32_t ch) { return d.pcm[int(ch) < p.channels ? ch : 0][i]; });
}

// A call without input: the frame that the concealment's delay line holds, through the filter bank. Nothing held
// (concealment off, or drained already) or an output too small for the frame: CodecErrNeedInput, and what is held
// stays.
Result BsacDecDrain(BsacDecState& d, uint8_t* out, uint32_t outSize, uint32_t* written) {
  if (!d.held || outSize < d.OutputBytes()) return CodecErrNeedInput;
  for (int ch = 0; ch < d.frame.stream.channels; ++ch)
    BsacDecConcealDrain(d.conceal, d.frame.spectra.spectrum[ch], d.shape[ch], d.sequence[ch], ch);
  d.held = false;
  BsacDecSynthesize(d, out);
  *written = d.OutputBytes();
  return S_OK;
}

// One access unit. `concealed` is set when the output stands in for a bad frame.
Result BsacDecDecodeFrame(BsacDecState& d, const uint8_t* in, uint32_t inSize, uint32_t* used, uint8_t* out,
                          uint32_t outSize, uint32_t* written, bool& concealed) {
  if (!BsacDecTablesUsable(d.tables)) return CodecErrUnsupported;
  // Checked before parsing, so a call refused for a small output has consumed nothing and can be
  // repeated with the same unit.
  if (inSize == 0 || outSize < d.OutputBytes()) return CodecErrNeedInput;
  uint32_t frameBytes = 0;
  // frameBytes tells two shortages apart. At 0 the length itself is missing and *used stays 0.
  // Otherwise the unit is cut off and counts as bad: with a length of 300 and 200 bytes given,
  // *used becomes 200.
  const Result result = BsacDecParseFrame(d.frame, *d.tables, in, inSize, frameBytes);
  if (result == CodecErrNeedInput && frameBytes == 0) return result;  // not even the frame's length
  // A length too short to hold itself drops the whole unit, so that the next call moves on.
  *used = frameBytes < 2 ? inSize : std::min(frameBytes, inSize);
  const bool concealOn = d.settings.concealment != 0;
  const bool good = !Failed(result);
  d.frameError = false;
  // Without concealment a bad unit gives no samples: *written stays 0 while *used already steps
  // past it. A truncated unit becomes E_FAIL, which keeps it distinct from the CodecErrNeedInput
  // that consumed nothing.
  if (!good && !concealOn) {
    if (result == CodecErrUnsupported) return result;
    return result == CodecErrNeedInput ? E_FAIL : CodecErrBadData;
  }
  d.frameError = !good;
  concealed = !good;
  const BsacDecStreamParams& p = d.frame.stream;
  for (int ch = 0; ch < p.channels; ++ch) {
    d.shape[ch] = d.frame.header.windowShape;
    d.sequence[ch] = d.frame.header.windowSequence;
    // Called for good frames as well as bad ones, since the delay line has to be fed with each
    // frame.
    if (concealOn) BsacDecConceal(d.conceal, d.frame.spectra.spectrum[ch], d.shape[ch], d.sequence[ch], ch, good);
  }
  d.held = concealOn;
  BsacDecSynthesize(d, out);
  *written = d.OutputBytes();
  // A truncated unit that was concealed returns CodecErrNeedInput although samples were written,
  // so a caller must look at *written and not just at the result. Other concealed errors return
  // S_OK.
  return result == CodecErrNeedInput ? result : S_OK;
}

Result BsacDecDecode(void* handle, const void*, const uint8_t* in, uint32_t inSize, uint32_t* used, uint8_t* out,
                     uint32_t outSize, uint32_t* written, uint32_t, uint32_t* flags) {
  if (!DecodeArgumentsGiven(handle, in, used, out, written, flags)) return E_POINTER;
  *flags = 0;
  *used = *written = 0;
  BsacDecState& d = *StateOf<BsacDecState>(handle);
  bool concealed = false;
  const Result result = inSize == 0 ? BsacDecDrain(d, out, outSize, written)
                                    : BsacDecDecodeFrame(d, in, inSize, used, out, outSize, written, concealed);
  // Set before the result is tested, so that a concealed truncated unit, which leaves at the next
  // line, still carries the flag.
  if (concealed) *flags |= CodecFlagConcealed;
  if (result != S_OK) return result;
  const uint32_t channels = uint32_t(d.frame.stream.channels), rate = uint32_t(d.frame.stream.sampleRate);
  // They differ after a format record has brought in another AudioSpecificConfig, say mono to
  // stereo. The new values then become the ones DescribeStream reports.
  if (channels != d.channels || rate != d.sampleRate) {
    d.channels = channels;
    d.sampleRate = rate;
    *flags |= CodecFlagFormatChanged;
  }
  if (d.settings.concealment != 0 && BsacDecConcealQuery(d.conceal, 0) != 0) *flags |= CodecFlagFading;
  return S_OK;
}

}  // namespace

Result BsacDecOpenWith(const BsacDecTables* tables, void** outHandle, const CodecOpenDefaults* defaults,
                       const void* record, const uint8_t* data, uint32_t size) {
  if (record == nullptr || outHandle == nullptr || defaults == nullptr) return E_POINTER;
  BsacDecConfig config;
  std::memcpy(&config, record, sizeof config);
  const bool fromConfig = config.setupMode == kSetupFromConfig;
  if (fromConfig && data == nullptr) return E_POINTER;
  if (fromConfig && size == 0) return CodecErrNeedInput;
  // Value-initialised: the large arrays start zeroed.
  HeapPtr<BsacDecState> d = MakeOnHeap<BsacDecState>();
  if (d == nullptr) return E_OUTOFMEMORY;
  d->tables = tables;
  for (int ch = 0; ch < kMaxChannels; ++ch) d->filterBank[ch] = {d->overlap[ch], 0};
  // The record's fields are the starting values, and with setupMode 1 the AudioSpecificConfig in
  // data is parsed over them; in other modes data is not looked at. The handle is given out only
  // at the very end, once nothing can be refused any more.
  BsacDecStreamSetup setup{int(config.channels), int(config.sampleRate), int(config.frameLength)};
  if (fromConfig && Failed(BsacDecParseAsc(data, size, setup))) return E_FAIL;
  if (Failed(BsacDecSetStreamParams(setup, d->frame.stream))) return E_FAIL;
  d->channels = uint32_t(setup.channels);
  d->sampleRate = uint32_t(setup.sampleRate);
  d->frame.header.pnsStart = 63;
  Apply(*d, SettingsOf(config));
  // Configured even when concealment is off, unlike in BsacDecSetParam, so a refused concealment
  // configuration fails the open in either case.
  BsacDecConcealReset(d->conceal);
  if (Failed(ConfigureConcealment(*d))) return E_FAIL;
  return HandOver(std::move(d), outHandle);
}

const CodecOps kBsacDecOps = {BsacDecOpen,  BsacDecClose,  BsacDecGetParam, BsacDecSetParam,
                              BsacDecProbe, BsacDecDecode, BsacDecReset};

}  // namespace zkaudec
