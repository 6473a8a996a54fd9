// The seven operations of the MPEG audio decoder: checks and records; the decoding is frame.cpp's.
#include "common/memory.h"
#include "common/query.h"
#include "decoders/mpa/frame.h"
#include "decoders/mpa/mpa.h"
#include "decoders/mpa/tables/header.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zkaudec::mpa {
namespace {

constexpr uint32_t kInputBytes = 4096;
constexpr uint32_t kOutputBytes = 4608;
constexpr std::u16string_view kExtensions = u".mp3;.mp2;.mp1";
// Short buffers get CodecErrOutputTooSmall; id 1 leaves the size word as the caller had it.
constexpr QueryRules kRules = {.shortBuffer = CodecErrOutputTooSmall, .writesSizeWord = false};
constexpr uint32_t kProbeScore = 0x13FFF;
// MpaDecProbe sets the header kind when it finds a Xing or VBRI header; MpaDecDecode sets the
// changing kind when a frame's bit rate differs from the one last reported.
constexpr uint32_t kVbrKindConstant = 0, kVbrKindHeader = 2, kVbrKindChanging = 3;
constexpr double kLargestBitRate = 4294967295.0;  // the description's 32-bit word
constexpr uint32_t kCommonBytes = sizeof(StreamDescription);
constexpr uint32_t kDescriptionBytes = sizeof(MpaDecStreamDescription);

struct MpaDecHandle {
  HeapPtr<MpaDecState> state;
  MpaDecStreamDescription description{};  // as last reported
  bool decoded = false;                   // a frame has been decoded without error
  bool vbr = false;                       // the bit rate varies: the description keeps the average

  ~MpaDecHandle() {
    // This body runs before the members are destroyed, so the state is still there to reach the
    // concealment object through. The state is null when opening failed before it was allocated.
    if (state && state->conceal) MpaDecConcealFree(state->conceal);
  }
};
// Blocks are aligned to 16 bytes, at a cost of up to 16 bytes each.
static_assert(sizeof(MpaDecHandle) + sizeof(MpaDecState) + 2 * 16 <= 24 * 1024,
              "an instance without concealment fits 24 KB");

// Takes the six settings from a record of seven 32-bit words and skips the first, the size word,
// so `from` must have 28 readable bytes.
void CopySettings(MpaDecConfig& to, const void* from) {
  uint32_t words[7];  // the host's record may lie at any address
  std::memcpy(words, from, sizeof words);
  to.conceal = words[1];
  to.dabChecks = words[2];
  to.monoToStereo = words[3];
  to.noisePercent = words[4];
  to.fadeMs = words[5];
  to.recoveryMs = words[6];
}

// Clears what a seek makes stale.
void ClearHistory(MpaDecState& s) {
  std::memset(&s.vbr, 0, sizeof s.vbr);
  MpaDecResetSynthesis(s.synthesis);
  std::memset(s.overlap, 0, sizeof s.overlap);
  // A zero count is enough to empty the reservoir, whose bytes are only used up to it. After a
  // seek, a layer III frame that begins in earlier data then fails, but its own bytes are kept for
  // the next one.
  s.reservoir.count = 0;
  s.sync = {};
  s.pendingError = false;
  s.concealed = false;
  s.held = false;
  s.crcOk = true;
  s.dab.valid = false;
  s.dab.groupFlag = true;
  std::memset(s.dab.crcBytes, 0, sizeof s.dab.crcBytes);
  s.dab.crcCount = 0;
}

// The MPEG-2.5 flag outranks the version bit: 3 stands for MPEG-2.5, 1 for MPEG-1 and 2 for
// MPEG-2.
uint32_t Version(bool versionBit, bool mpeg25) { return mpeg25 ? 3 : versionBit ? 1 : 2; }

// The description of the stream as the state knows it, in the handle.
void Describe(MpaDecHandle& h) {
  const MpaDecHeader& f = h.state->header;
  MpaDecStreamDescription& d = h.description;
  // These two outlive the memset because the header cannot supply them: the bit rate may be the
  // average MpaDecProbe worked out, and the kind is set by MpaDecProbe or MpaDecDecode. The size
  // word is cleared too, and the stream description query fills it in.
  const uint32_t bitRate = d.common.bitRate;
  const uint32_t vbrKind = d.mpeg.vbrKind;
  std::memset(&d, 0, sizeof d);
  const uint32_t channels = uint32_t(MpaDecOutputChannels(f));
  d.common.sampleRate = f.sampleRate;
  d.common.channels = channels;
  d.common.bitsPerSample = 16;
  d.common.inputFrameBytes = f.frameBytes;
  // Two bytes a sample: 1152 samples in stereo make 1152 x 2 x 2 = 4608 bytes.
  d.common.outputFrameBytes = d.common.outputFrameBytesMax = f.samplesPerFrame * channels * 2;
  // With an average of 190,000 from a VBR header, a frame of 128,000 leaves 190,000 in place;
  // without one, the frame's own rate is reported.
  d.common.bitRate = h.vbr ? bitRate : f.bitRate;
  d.common.codedChannels = uint32_t(f.channels);
  d.common.codedBitsPerSample = 16;
  d.mpeg.version = Version(f.fields.versionBit, f.fields.mpeg25);
  d.mpeg.layer = uint32_t(f.fields.layer);
  d.mpeg.mode = uint32_t(f.fields.mode);
  d.mpeg.vbrKind = vbrKind;
}

Result MpaDecOpen(void** out, const CodecOpenDefaults* defaults, const void* config, const uint8_t*, uint32_t) {
  if (!out || !defaults || !config) return E_POINTER;
  // Until HandOver passes it to the caller, the handle is owned here, so an early return frees
  // whatever has been allocated.
  HeapPtr<MpaDecHandle> handle = MakeOnHeap<MpaDecHandle>();
  if (!handle) return E_OUTOFMEMORY;
  handle->state = MakeOnHeap<MpaDecState>();
  if (!handle->state) return E_OUTOFMEMORY;
  MpaDecState& s = *handle->state;
  s.config.size = sizeof(MpaDecConfig);
  CopySettings(s.config, config);
  ClearHistory(s);
  return HandOver(std::move(handle), out);
}

Result MpaDecClose(void* opaque) { return CloseState<MpaDecHandle>(opaque); }

// The out size, when given, and success.
Result Reported(uint32_t* outSize, uint32_t bytes) {
  if (outSize) *outSize = bytes;
  return S_OK;
}

constexpr BufferRequirements kBufferRequirements = {0, kInputBytes, kOutputBytes, 0, 0};

constexpr ParamAnswer kParamAnswers[] = {
    {CodecParamBufferRequirements, false, AnswerFixedRequirements<kBufferRequirements, kRules>},
    {CodecParamFormat, true,
     [](void* opaque, void* buffer, uint32_t size, uint32_t* outSize) {
       if (size < sizeof(MpaDecConfig)) return CodecErrOutputTooSmall;
       MpaDecConfig c;  // the caller's record may lie at any address; its size word stays
       std::memcpy(&c, buffer, sizeof c);
       const MpaDecConfig& own = static_cast<MpaDecHandle*>(opaque)->state->config;
       c.conceal = own.conceal, c.dabChecks = own.dabChecks, c.monoToStereo = own.monoToStereo;
       c.noisePercent = own.noisePercent, c.fadeMs = own.fadeMs, c.recoveryMs = own.recoveryMs;
       std::memcpy(buffer, &c, sizeof c);
       return Reported(outSize, sizeof(MpaDecConfig));
     }},
    {CodecParamStreamDescription, true,
     [](void* opaque, void* buffer, uint32_t size, uint32_t* outSize) {
       MpaDecHandle& handle = *static_cast<MpaDecHandle*>(opaque);
       if (size < kCommonBytes) return CodecErrOutputTooSmall;
       // A probe fills the description but does not count: this query needs a frame decoded
       // without error.
       if (!handle.decoded) return E_UNEXPECTED;
       Describe(handle);
       // A caller with room for the common part only gets just that, and the size word tells which
       // form was written.
       const uint32_t bytes = size >= kDescriptionBytes ? kDescriptionBytes : kCommonBytes;
       handle.description.common.size = bytes;
       std::memcpy(buffer, &handle.description, bytes);
       return Reported(outSize, bytes);
     }},
    {CodecParamExtensions, false, AnswerFixedExtensions<kExtensions, kRules>},
    {CodecParamStatus, true,
     [](void* opaque, void* buffer, uint32_t size, uint32_t* outSize) {
       const MpaDecHandle& handle = *static_cast<MpaDecHandle*>(opaque);
       if (size < sizeof(MpaDecCheckStatus)) return CodecErrOutputTooSmall;
       if (!handle.state) return E_UNEXPECTED;
       const MpaDecState& s = *handle.state;
       MpaDecCheckStatus status = {};  // copied out: the caller's record may lie at any address
       status.size = sizeof(MpaDecCheckStatus);
       // Bit 0 says a CRC was present, bit 1 that the check held: 3 is a matching CRC, 1 a failed
       // one.
       status.crc = (s.crcPresent ? 1u : 0u) | (s.crcOk ? 2u : 0u);
       // The group count starts at bit 1 and the results at bit 4: 4 groups with results 5 give 8
       // | 80 = 88. Without DAB checks the word is 0.
       status.dab = s.config.dabChecks ? uint32_t(s.dab.groups) << 1 | uint32_t(s.dab.groupResults) << 4 : 0;
       std::memcpy(buffer, &status, sizeof status);
       return Reported(outSize, sizeof(MpaDecCheckStatus));
     }},
    {CodecParamStatus2, true,
     [](void* opaque, void* buffer, uint32_t size, uint32_t* outSize) {
       const MpaDecHandle& handle = *static_cast<MpaDecHandle*>(opaque);
       if (!handle.state) return E_UNEXPECTED;
       if (size < sizeof(MpaDecConcealStatus)) return E_INVALIDARG;
       const MpaDecState& s = *handle.state;
       // Opening does not create the concealment object, so it may be absent even with the setting
       // on. The buffer is then left untouched, yet the call succeeds and reports the size.
       if (s.config.conceal == 1 && s.conceal) {
         MpaDecConcealStatus status;  // the bytes after the two fields stay as the caller had them
         std::memcpy(&status, buffer, sizeof status);
         status.size = sizeof(MpaDecConcealStatus);
         status.recoveryLevel = uint8_t(MpaDecConcealQuery(*s.conceal, 1));
         status.state = uint8_t(MpaDecConcealQuery(*s.conceal, 2));
         std::memcpy(buffer, &status, sizeof status);
       }
       return Reported(outSize, sizeof(MpaDecConcealStatus));
     }},
};

Result MpaDecGetParam(void* opaque, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerParam(kParamAnswers, opaque, id, buffer, size, outSize, {.bufferFirst = true});
}

Result MpaDecSetParam(void* opaque, uint32_t id, const void* buffer, uint32_t size) {
  MpaDecConfig record;
  if (Result r = ReadFormatRecord(opaque, id, buffer, size, record); Failed(r)) return r;
  MpaDecState& s = *static_cast<MpaDecHandle*>(opaque)->state;
  // Must come before the concealment object is configured, which reads the new values from
  // s.config. Turning concealment off does not free the object; the other operations therefore
  // test the setting as well as the pointer.
  CopySettings(s.config, &record);
  if (s.conceal) {
    MpaDecConcealConfigure(*s.conceal, {s.config.noisePercent, s.config.fadeMs, s.config.recoveryMs,
                                        s.header.sampleRate, s.header.samplesPerFrame});
  }
  return 0;
}

Result MpaDecProbe(void* opaque, const uint8_t* data, uint32_t size, uint32_t mode, const char16_t* name, uint32_t,
                   uint32_t* score, StreamDescription* description) {
  if (!opaque) return E_POINTER;
  if (Result r = ProbeStart(kExtensions, data, mode, name, score, description); Failed(r)) return r;
  if (!ProbeChecksContent(mode)) return name ? 0 : E_POINTER;  // the name alone, which is then required
  const uint32_t nameScore = *score;
  auto& handle = *static_cast<MpaDecHandle*>(opaque);
  MpaDecState& s = *handle.state;
  uint32_t offset = 0;
  // If no chain of frames is found, the score stays as ProbeStart left it, and neither description
  // is touched.
  if (Result r = MpaDecProbeChain(data, size, offset); Failed(r)) return r;

  const uint8_t* frame = data + offset;
  const MpaDecHeaderFields f = MpaDecSplitHeader(frame);
  const uint32_t version = Version(f.versionBit, f.mpeg25);
  // The probe's chain admits MPEG-2.5 with every layer; the rows of the lower sampling frequencies serve it.
  const bool lsf = version != 1;
  const uint32_t rate = kSampleRates[version - 1][f.samplingIndex];
  const uint32_t kbps = uint32_t(kBitRates[(lsf ? 3 : 0) + f.layer - 1][f.bitRateIndex]);
  // Mode 3 is mono, which counts as two channels when the settings ask for stereo output. This
  // must agree with what decoding later writes, as the output frame size follows from it.
  const uint32_t channels = (f.mode == 3 && s.config.monoToStereo != 1) ? 1 : 2;
  const uint32_t samples = MpaDecSamplesPerFrame(f.layer, lsf);

  auto* d = reinterpret_cast<MpaDecStreamDescription*>(description);
  MpaDecStreamDescription& own = handle.description;
  std::memset(&own, 0, sizeof own);
  own.common.size = kDescriptionBytes;
  own.common.sampleRate = rate;
  own.common.channels = channels;
  own.common.bitsPerSample = 16;
  own.common.inputFrameBytes = MpaDecFrameBytes(f.layer, lsf, kbps, rate);
  own.common.outputFrameBytes = own.common.outputFrameBytesMax = samples * 2 * channels;
  own.common.bitRate = own.common.bitRate2 = kbps * 1000;
  own.common.codedChannels = channels;
  own.common.codedBitsPerSample = 16;
  own.mpeg.version = version;
  own.mpeg.layer = uint32_t(f.layer);
  own.mpeg.mode = uint32_t(f.mode);

  MpaDecVbrInfo& vbr = s.vbr;
  const uint32_t left = size - offset;
  const bool xing = MpaDecParseXing(vbr, frame, left);
  // VBRI is only tried when there is no Xing header, so at most one of the two flags is set.
  const bool vbri = !xing && MpaDecParseVbri(vbr, frame, left);
  own.mpeg.vbrKind = kVbrKindConstant;
  if (xing || vbri) {
    // From here on Describe keeps the average computed below instead of each frame's own rate.
    handle.vbr = true;
    own.mpeg.vbrKind = kVbrKindHeader;
    // The average rate from the header's totals, in 64 bits: bytes x 8 x rate / (frames + 1) / samples. Counts
    // that claim more than the word holds (many bytes in few frames) give its largest value: a larger one has no
    // 32-bit form.
    const double bits8 = double(vbr.bytes) * 8.0;
    // The added 1 also keeps the divisor above zero when the header claims no frames. For
    // 4,000,000 bytes, 9,999 frames of 1152 samples and 44,100 Hz: 32,000,000 / 11,520,000 x
    // 44,100 = 122,500 bit/s.
    const double average = bits8 / ((double(vbr.frames) + 1.0) * samples) * vbr.sampleRate;
    // Limited before the cast, because converting a double beyond the 32-bit range is undefined.
    own.common.bitRate = uint32_t(std::min(average, kLargestBitRate));
    // Bit 0 marks Xing, bit 1 VBRI, and the low six Xing flags follow from bit 2: flags 0x0F give
    // 1 | 0x3C = 0x3D.
    own.mpeg.vbrHeaderFlags = uint8_t((xing ? 1 : 0) | (vbri ? 2 : 0) | (xing ? (vbr.xingFlags & 0x3F) << 2 : 0));
    own.mpeg.vbrFrames = vbr.frames;
    own.mpeg.vbrBytes = vbr.bytes;
    own.mpeg.vbrQuality = xing ? vbr.quality : 0;
    if (xing) std::memcpy(own.mpeg.tableOfContents, vbr.toc, sizeof vbr.toc);
    own.mpeg.samplesPerFrame = samples;
  }
  // Copies the full record, so the caller's description needs room for the MPEG part as well as
  // the common one.
  std::memcpy(d, &own, kDescriptionBytes);
  *score = kProbeScore | nameScore;
  return 0;
}

// The flags of a call whose output passed through concealment.
uint32_t ConcealFlags(const MpaDecState& s) {
  if (!s.conceal) return 0;
  return (s.concealed ? uint32_t(CodecFlagConcealed) : 0u) |
         (MpaDecConcealQuery(*s.conceal, 0) ? uint32_t(CodecFlagFading) : 0u);
}

Result MpaDecDecode(void* opaque, const void*, const uint8_t* input, uint32_t inputSize, uint32_t* used,
                    uint8_t* output, uint32_t outputSize, uint32_t* written, uint32_t, uint32_t* flags) {
  if (!opaque || !input || !used || !output || !written || !flags) return E_POINTER;
  *flags = *used = *written = 0;
  auto& handle = *static_cast<MpaDecHandle*>(opaque);
  MpaDecState& s = *handle.state;
  if (inputSize == 0) {
    // The end of the input: what the delay line holds comes out.
    const Result r = MpaDecDrain(s, output, outputSize, *written);
    // A failed drain reports no flags.
    if (r == 0) *flags = ConcealFlags(s);
    return r;
  }
  uint32_t skip = 0;
  // On failure the bytes already searched count as used, so the caller can drop them and go on
  // from there.
  if (Result r = MpaDecFindFrame(s, input, inputSize, skip); Failed(r)) {
    *used = skip;
    return r;
  }
  const uint32_t frameSize = MpaDecFrameSizeAt(input + skip);
  // The frame is not complete yet. Nothing is reported as used, not even the skipped bytes, so the
  // caller must offer the same input again with more behind it.
  if (frameSize == 0 || frameSize > inputSize - skip) return CodecErrNeedInput;
  uint32_t bytes = 0;
  const Result r = MpaDecDecodeFrame(s, input + skip, frameSize, output, outputSize, bytes);
  // These two errors leave `used` at 0, so the same frame can be offered again, for instance with
  // a larger buffer. After other errors the frame counts as consumed, and the output size and
  // concealment flags are still reported.
  if (r == CodecErrOutputTooSmall || r == E_OUTOFMEMORY) return r;
  *used = skip + frameSize;
  *written = bytes;
  if (s.config.conceal == 1) *flags = ConcealFlags(s);
  if (Failed(r)) return r;

  const MpaDecHeader& f = s.header;
  const uint32_t channels = uint32_t(MpaDecOutputChannels(f));
  MpaDecStreamDescription& d = handle.description;
  // The comparisons need the description of the previous frame, so they must come before Describe
  // overwrites it. The first good frame has none and never raises the format flag.
  if (handle.decoded) {
    // Frames of 128,000 and then 192,000 bit/s switch the kind to changing. The description then
    // keeps 128,000, as Describe no longer takes the rate from the header.
    if (!handle.vbr && f.bitRate != d.common.bitRate) {
      handle.vbr = true;
      d.mpeg.vbrKind = kVbrKindChanging;
    }
    if (f.sampleRate != d.common.sampleRate || channels != d.common.channels) *flags |= CodecFlagFormatChanged;
  } else {
    d.mpeg.vbrKind = handle.vbr ? d.mpeg.vbrKind : kVbrKindConstant;
  }
  Describe(handle);
  handle.decoded = true;
  return 0;
}

Result MpaDecReset(void* opaque, uint32_t) {
  if (!opaque) return E_POINTER;
  MpaDecState& s = *static_cast<MpaDecHandle*>(opaque)->state;
  // `decoded` and the description survive, so the stream description can still be queried right
  // after a seek, and the next frame is compared with the format from before it.
  ClearHistory(s);
  if (s.config.conceal == 1 && s.conceal) MpaDecConcealReset(*s.conceal);
  return 0;
}

}  // namespace
}  // namespace zkaudec::mpa

namespace zkaudec {

// The entries are positional and must follow the member order of CodecOps.
const CodecOps kMpaDecOps = {mpa::MpaDecOpen,  mpa::MpaDecClose,  mpa::MpaDecGetParam, mpa::MpaDecSetParam,
                             mpa::MpaDecProbe, mpa::MpaDecDecode, mpa::MpaDecReset};

}  // namespace zkaudec
