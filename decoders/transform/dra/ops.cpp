// The seven operations of the DRA decoder: frame search, format changes, skipped frames and the content probe.
#include "common/default_ops.h"
#include "common/memory.h"
#include "common/query.h"
#include "decoders/transform/dra/dra.h"
#include "decoders/transform/dra/frame.h"

#include <cstring>

namespace zkaudec {
namespace {

using namespace dra;

// Runs the frame parser and the reconstruction on one heap-held state and answers open, probe,
// decode, reset and parameter calls from it. Open parses a header so that rate and channels are
// known before the first decode. A decode call takes header, body and reconstruction in that
// order, then compares the format just parsed with the one last reported and raises a flag when
// they differ. The probe shares the format and index fields of the state but leaves the overlap
// history alone.
constexpr std::u16string_view kExtensions = u".dra";
constexpr char kCodecName[] = "DRA";
// kBins samples for two channels at two bytes; a mono frame fills both channels, so the size does
// not depend on the stream.
constexpr uint32_t kOutputBytes = 4 * kBins;
constexpr uint32_t kInputBytes = 2048;
constexpr int kMinBodyBits = 16;
// Indexed by the number of frames the probe counted, so its loop must not count past 3.
constexpr uint32_t kContentScores[4] = {0, 0x13FFF, 0x27FFF, 0x3FFFF};

// Two format pairs are kept: TakeFormat writes the state pair from a header, and Decode copies it
// to the reported pair once the change is flagged. Only `history` carries sound from one frame to
// the next; `work`, `indices` and `pcm` are refilled as frames are handled.
struct DraDecHandle {
  const DraHuffmanTables* tables;
  uint32_t sampleRate;  // of the last frame that Decode saw
  uint32_t channels;
  uint32_t stateRate;  // of the last header parsed
  uint32_t stateChannels;
  DraHistory history;
  DraWork work;
  std::array<std::array<int32_t, kBins>, 2> indices;
  std::array<int16_t, 2 * kBins> pcm;
};

// Rounds up to whole bytes: 33 bits read count as 5 bytes.
uint32_t BytesUsed(const BitReader& r) { return (BitReaderBitsUsed(r) + 7) / 8; }

void TakeFormat(DraDecHandle& handle, const DraFrameHeader& header) {
  handle.stateRate = kDraSampleRates[header.rateIndex];
  handle.stateChannels = uint32_t(header.normalChannels);
}

// One frame for the probe: true when it parses whole within the data. Without the code tables only the header
// and the frame's length can be checked.
bool DraProbeFrame(DraDecHandle& handle, BitReader& r, DraFrameHeader& header) {
  if (Failed(DraParseHeader(r, header)) || r.bitsLeft < kMinBodyBits) return false;
  TakeFormat(handle, header);
  if (handle.tables != nullptr) return !Failed(DraParseBody(*handle.tables, r, header, handle.indices));
  // The frame length is in 32-bit words from frameStart: with a start of 0, 10 words and 40 header
  // bits read, 280 bits are skipped.
  const uint32_t end = header.frameStart + 32 * header.frameWords;
  // The first test must precede the subtraction, which is unsigned and would wrap for a frame
  // shorter than its own header.
  if (end < BitReaderBitsUsed(r) || int64_t(end - BitReaderBitsUsed(r)) > r.bitsLeft) return false;
  BitReaderSkip(r, end - BitReaderBitsUsed(r));
  return true;
}

Result DraDecOpen(void** handle, const CodecOpenDefaults* defaults, const void*, const uint8_t* data, uint32_t size) {
  return DraDecOpenWith(kDraHuffmanTables, handle, defaults, data, size);
}

Result DraDecClose(void* handle) { return CloseState<DraDecHandle>(handle); }

// Drops the second half of the last frame and the window shapes, so that neither affects the next
// frame decoded. Tables and format stay.
Result DraDecReset(void* handle, uint32_t) {
  if (handle == nullptr) return E_POINTER;
  DraHistory& history = StateOf<DraDecHandle>(handle)->history;
  for (auto& overlap : history.overlap) overlap.fill(0);
  history.previousWindow.fill(0);
  return S_OK;
}

// The 2 is the output channel count; the coded count goes in separately, as 1 for mono.
Result DescribeStream(const DraDecHandle& handle, void* buffer, uint32_t size, uint32_t* outSize) {
  const uint32_t channels = handle.stateChannels;
  const StreamValues values = {handle.sampleRate, 2,        kInputBytes, kInputBytes, kOutputBytes,
                               kOutputBytes,      channels, kCodecName};
  return AnswerStreamDescription(values, buffer, size, outSize);
}

constexpr BufferRequirements kBufferRequirements = {20, kInputBytes, kOutputBytes, kInputBytes, 0};

constexpr ParamAnswer kParamAnswers[] = {
    {CodecParamBufferRequirements, false, AnswerFixedRequirements<kBufferRequirements, kSizeWordKeptRules>},
    {CodecParamStreamDescription, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       return DescribeStream(*StateOf<DraDecHandle>(handle), buffer, size, outSize);
     }},
    {CodecParamExtensions, false, AnswerFixedExtensions<kExtensions>},
};

Result DraDecGetParam(void* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerParam(kParamAnswers, handle, id, buffer, size, outSize);
}

Result DraDecProbe(void* opaque, const uint8_t* data, uint32_t size, uint32_t mode, const char16_t* name, uint32_t,
                   uint32_t* score, StreamDescription* description) {
  if (opaque == nullptr) return E_POINTER;
  if (Result result = ProbeStart(kExtensions, data, mode, name, score, description); Failed(result)) return result;
  if (mode == ProbeModeName && name == nullptr) return E_POINTER;
  auto& handle = *StateOf<DraDecHandle>(opaque);
  if (ProbeChecksContent(mode)) {
    BitReader r;
    uint32_t count = 0;
    if (BitReaderInit(r, data, size) == 0) {
      DraFrameHeader header;
      // Tries frames until three are counted, one fails to parse or the data runs short. Three
      // matching frames score 0x3FFFF, a single one 0x13FFF.
      while (count <= 2 && DraProbeFrame(handle, r, header)) {
        // The comparison is with the format held since open or the last decode; the first frame
        // counts whatever its format.
        const bool consistent = handle.stateRate == handle.sampleRate && handle.stateChannels == handle.channels;
        if (count == 0 || consistent) ++count;
        if (r.bitsLeft < 32) break;
      }
    }
    if (count > 0) {
      description->inputFrameBytes = description->inputFrameBytesMax = 0;
      description->outputFrameBytes = description->outputFrameBytesMax = kOutputBytes;
      description->sampleRate = handle.stateRate;
      description->channels = 2;
      description->bitsPerSample = 16;
      description->bitRate = 0;
      description->codedChannels = handle.stateChannels;
      description->codedBitsPerSample = 16;
      *score |= kContentScores[count];
    }
  }
  // No match is an answer, not an error; the texts are then not written.
  if (*score == 0) return S_OK;
  WriteText(description->codecName, kCodecName);
  // Each content score has a bit at 0x10000 or above, so a lower total means that no frame was
  // counted and there is no rate or channel count to print.
  if (*score < 0x10000) {
    description->formatText[0] = 0;
  } else {
    WriteFormatText(description->formatText, description->codedChannels, description->sampleRate);
  }
  description->profileText[0] = 0;
  return S_OK;
}

// Relies on the caller having zeroed `used` and `written`: a return that sets neither tells the
// caller that nothing was consumed or produced.
Result DecodeFrame(DraDecHandle& handle, const uint8_t* in, uint32_t inSize, uint32_t* used, uint8_t* out,
                   uint32_t* written) {
  BitReader r;
  if (BitReaderInit(r, in, inSize) != 0) return CodecErrBadData;
  DraFrameHeader header;
  if (const Result result = DraParseHeader(r, header); Failed(result)) {
    // `used` stays 0, so the same bytes can be given again with more behind them.
    if (result == CodecErrNeedInput) return result;
    *used = BytesUsed(r);
    // A frame of more channels than two is passed over, its header alone taken.
    return result == CodecErrUnsupported ? S_OK : result;
  }
  if (r.bitsLeft < kMinBodyBits) return CodecErrNeedInput;
  // Taken before the table check, so a format change is reported even when the frame cannot be
  // decoded.
  TakeFormat(handle, header);
  if (handle.tables == nullptr) return CodecErrUnsupported;
  if (const Result result = DraParseBody(*handle.tables, r, header, handle.indices); Failed(result)) {
    // Bad data is consumed so that the next call moves on; after other failures the frame's bytes
    // remain unconsumed.
    if (result == CodecErrBadData) *used = BytesUsed(r);
    return result;
  }
  *used = BytesUsed(r);
  // The history changes only here, after the whole body has parsed, so a frame retried for lack of
  // input is not overlapped twice.
  DraReconstruct(header, handle.indices, handle.history, handle.work, handle.pcm.data());
  // A byte copy, because `out` need not be aligned for 16-bit samples.
  std::memcpy(out, handle.pcm.data(), kOutputBytes);
  *written = kOutputBytes;
  return S_OK;
}

Result DraDecDecode(void* opaque, const void*, const uint8_t* in, uint32_t inSize, uint32_t* used, uint8_t* out,
                    uint32_t outSize, uint32_t* written, uint32_t, uint32_t* flags) {
  if (!DecodeArgumentsGiven(opaque, in, used, out, written, flags)) return E_POINTER;
  *used = *written = 0;
  // Checked before any parsing, so the call can be repeated with a larger buffer and no input
  // lost.
  if (outSize < kOutputBytes) return CodecErrOutputTooSmall;
  auto& handle = *StateOf<DraDecHandle>(opaque);
  // DRA holds no frame back: a call without input has nothing to give and asks for more.
  if (inSize == 0) return CodecErrNeedInput;
  const Result result = DecodeFrame(handle, in, inSize, used, out, written);
  *flags = 0;
  // Runs whatever the result, so the flag can accompany an error; copying the pair makes it appear
  // once per change.
  if (handle.stateRate != handle.sampleRate || handle.stateChannels != handle.channels) {
    handle.sampleRate = handle.stateRate;
    handle.channels = handle.stateChannels;
    *flags = CodecFlagFormatChanged;
  }
  return result;
}

}  // namespace

// Needs data that begins a stream: a header must parse with at least 16 bits behind it. The body
// is not parsed, and null tables are accepted here and answered at decode.
Result DraDecOpenWith(const DraHuffmanTables* tables, void** outHandle, const CodecOpenDefaults* defaults,
                      const uint8_t* data, uint32_t size) {
  if (outHandle == nullptr || defaults == nullptr || data == nullptr) return E_POINTER;
  HeapPtr<DraDecHandle> handle = MakeOnHeap<DraDecHandle>();
  if (handle == nullptr) return E_OUTOFMEMORY;
  BitReader r;
  DraFrameHeader header;
  if (BitReaderInit(r, data, size) != 0 || Failed(DraParseHeader(r, header)) || r.bitsLeft < kMinBodyBits)
    return E_FAIL;
  handle->tables = tables;
  TakeFormat(*handle, header);
  // Both pairs start equal, so a first frame in the opening format raises no change flag.
  handle->sampleRate = handle->stateRate;
  handle->channels = handle->stateChannels;
  return HandOver(std::move(handle), outHandle);
}

const CodecOps kDraDecOps = {DraDecOpen,  DraDecClose,  DraDecGetParam, CodecSetParamUnsupported,
                             DraDecProbe, DraDecDecode, DraDecReset};

}  // namespace zkaudec
