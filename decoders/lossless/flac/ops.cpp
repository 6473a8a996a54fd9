// The FLAC decoder's seven operations: checks, records and the choice between metadata and frames.
#include "common/default_ops.h"
#include "common/memory.h"
#include "common/query.h"
#include "decoders/lossless/flac/flac.h"
#include "decoders/lossless/flac/state.h"
#include "platform/heap.h"

#include <cstring>

namespace zkaudec {
namespace {

// Serves the host's open, query, probe, decode and reset calls on one heap-held handle. Open
// parses the marker and STREAMINFO so that queries can be answered at once, then sets the mode.
// Decode calls go to the metadata parser until it turns the mode to kFrames; after that a call
// decodes one frame. Probe parses with a state of its own and changes nothing in the handle but
// the seek table, which the description query reports later.
constexpr std::u16string_view kExtensions = u".flac";
constexpr uint32_t kInputBytes = 16384;
constexpr uint32_t kOutputBytes = 65536;
constexpr uint32_t kBytesPerFrame = 4;  // two 16-bit samples
constexpr uint32_t kContentScore = 0x13FFF;

struct FlacDecHandle {
  FlacDecState state;
  // Rate and channel count last reported to the host. Decode compares them with the current
  // frame's values to raise CodecFlagFormatChanged.
  uint32_t reportedRate = 0;
  uint32_t reportedChannels = 0;
  FlacSeekTable seekTable;  // kept by the latest Probe

  // FlacDecState and FlacSeekTable hold raw heap pointers and have no destructors, so their memory
  // must be released here.
  ~FlacDecHandle() {
    FlacFreeChannelBuffers(state);
    HeapFree(seekTable.points);
  }
};

FlacDecHandle* HandleOf(void* handle) { return StateOf<FlacDecHandle>(handle); }

// FlacErrArgument and FlacErrOutputTooSmall share one result. The last return is reached only by a
// value outside the enumerators, such as 5.
Result ResultOf(FlacStatus status) {
  switch (status) {
    case FlacOk:
      return 0;
    case FlacErrArgument:
    case FlacErrOutputTooSmall:
      return CodecErrOutputTooSmall;
    case FlacErrMemory:
      return E_OUTOFMEMORY;
    case FlacErrData:
      return CodecErrBadData;
    case FlacErrUnsupported:
      return CodecErrUnsupported;
    case FlacErrNeedInput:
      return CodecErrNeedInput;
  }
  return E_UNEXPECTED;
}

// Rounds a begun byte up: 17 bits read count as 3 bytes.
uint32_t BytesUsed(const BitStream& reader) { return (reader.BitsUsed() + 7) / 8; }

// The output side is fixed at 16-bit stereo whatever the stream codes, since mono goes to both
// sides; the stream's own values go into the coded fields. A largest block of 4096 samples gives
// 16384 output bytes. Totals and seek table are left to the caller.
void FillDescription(FlacStreamDescription& d, uint32_t rate, uint32_t codedChannels, uint32_t codedBits,
                     uint32_t maxBlockSize, uint32_t hint) {
  d.base.sampleRate = rate;
  d.base.channels = 2;
  d.base.bitsPerSample = 16;
  d.base.inputFrameBytes = d.base.inputFrameBytesMax = hint;
  d.base.outputFrameBytes = d.base.outputFrameBytesMax = maxBlockSize * kBytesPerFrame;
  d.base.bitRate = 0;
  d.base.codedChannels = codedChannels;
  d.base.codedBitsPerSample = codedBits;
  d.base.bitRate2 = 0;
  d.bufferHint = hint;
}

// With `withFormat`, codedChannels and sampleRate must already be filled in, because the format
// text is built from them.
void WriteNames(StreamDescription& d, bool withFormat) {
  WriteText(d.codecName, "FLAC");
  d.formatText[0] = 0;
  if (withFormat) WriteFormatText(d.formatText, d.codedChannels, d.sampleRate);
  d.profileText[0] = 0;
}

Result FlacDecOpen(void** out, const CodecOpenDefaults* defaults, const void* config, const uint8_t* data,
                   uint32_t size) {
  if (out == nullptr || defaults == nullptr || data == nullptr) return E_POINTER;
  HeapPtr<FlacDecHandle> handle = MakeOnHeap<FlacDecHandle>();
  if (handle == nullptr) return E_OUTOFMEMORY;
  if (size == 0) return E_FAIL;
  FlacDecState& state = handle->state;
  BitStream reader(data, size);
  FlacStreamInfo info;
  // `data` must hold the marker and the whole STREAMINFO block, at least 4 + 4 + 34 = 42 bytes.
  // Any failure becomes CodecErrBadData, even a short input or too many channels.
  if (FlacReadStreamHeader(state, reader, info) != FlacOk) return CodecErrBadData;
  state.bufferHint = FlacBufferHint(info);
  // The header was read only for its parameters; the first Decode call parses the stream again
  // from the marker.
  state.mode = FlacMode::kMetadata;
  state.phase = FlacMetadataPhase::kMarker;
  handle->reportedRate = info.sampleRate;
  // Matches the fixed stereo output, not the coded count, so a mono stream raises the
  // format-changed flag on its first successful Decode call.
  handle->reportedChannels = 2;
  // Without a record the stream starts at its marker.
  if (config != nullptr) {
    FlacConfig record;  // the host's record may lie at any address
    std::memcpy(&record, config, sizeof record);
    // Headerless concerns the input of Decode; Open has still taken the parameters from the header
    // in `data`.
    if (record.headerless != 0) state.mode = FlacMode::kFrames;
  }
  return HandOver(std::move(handle), out);
}

Result FlacDecReset(void* handle, uint32_t) {
  if (handle == nullptr) return E_POINTER;
  // The next input must hold frames. Stream parameters and channel buffers stay, and a skip left
  // pending inside a metadata block no longer matters, as only the metadata parser looks at it.
  HandleOf(handle)->state.mode = FlacMode::kFrames;
  return 0;
}

constexpr BufferRequirements kBufferRequirements = {0, kInputBytes, kOutputBytes, kInputBytes, 1};

constexpr ParamAnswer kParamAnswers[] = {
    {CodecParamBufferRequirements, false, AnswerFixedRequirements<kBufferRequirements, kSizeWordKeptRules>},
    {CodecParamStreamDescription, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       if (size < sizeof(FlacStreamDescription)) return E_INVALIDARG;
       const FlacDecHandle& h = *HandleOf(handle);
       const FlacDecState& state = h.state;
       FlacStreamDescription d;  // the caller's record may lie at any address
       // Starting from the caller's bytes means that a field not set below goes back unchanged.
       std::memcpy(&d, buffer, sizeof d);
       // Rate, channels and bits follow the latest accepted frame header, while the block size
       // limit and the totals stay those of STREAMINFO.
       FillDescription(d, state.frame.sampleRate, state.frame.channels, state.frame.bitsPerSample, state.maxBlockSize,
                       state.bufferHint);
       WriteNames(d.base, true);
       d.totalSamplesHigh = state.totalSamplesHigh;
       d.totalSamplesLow = state.totalSamplesLow;
       d.seekPointCount = h.seekTable.count;
       // The handle keeps ownership: the pointer lasts until the handle is closed or a later Probe
       // replaces the table.
       d.seekTable = h.seekTable.points;
       std::memcpy(buffer, &d, sizeof d);
       if (outSize != nullptr) *outSize = sizeof(FlacStreamDescription);
       return S_OK;
     }},
    {CodecParamExtensions, false, AnswerFixedExtensions<kExtensions>},
};

Result FlacDecGetParam(void* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerParam(kParamAnswers, handle, id, buffer, size, outSize);
}

Result FlacDecProbe(void* handle, const uint8_t* data, uint32_t size, uint32_t mode, const char16_t* name, uint32_t,
                    uint32_t* score, StreamDescription* description) {
  if (handle == nullptr) return E_POINTER;
  if (Result r = ProbeStart(kExtensions, data, mode, name, score, description); Failed(r)) return r;
  if (mode == ProbeModeName && name == nullptr) return E_POINTER;
  const uint32_t nameScore = *score;
  uint32_t contentScore = 0;
  if (ProbeChecksContent(mode)) {
    constexpr uint32_t kProbeBytes = 40;
    if (size < kProbeBytes) return CodecErrNeedInput;
    // A fresh state starts at the marker and leaves the handle's decoding position alone.
    FlacDecState scratch;
    FlacStreamInfo info;
    FlacSeekTable table;
    BitStream reader(data, size);
    const FlacStatus status = FlacReadMetadata(scratch, reader, info, &table);
    // `info.seen` decides, not the status: an input that ends inside a later block returns
    // FlacErrNeedInput, yet its STREAMINFO is enough for a description.
    if (!info.seen) {
      // A SEEKTABLE ahead of STREAMINFO has no rate to work with and leaves an allocated table
      // with a count of 0, so there can be memory to free.
      HeapFree(table.points);
      if (status == FlacErrNeedInput) return CodecErrNeedInput;
    } else {
      FlacDecHandle& h = *HandleOf(handle);
      // Offsets in the table count from the first frame; the host seeks from the stream's first byte.
      for (uint32_t i = 0; i < table.count; ++i) table.points[i].byteOffset += info.metadataBytes;
      HeapFree(h.seekTable.points);
      // A plain copy of the pointer hands the points to the handle; `table` must not be freed
      // after this.
      h.seekTable = table;
      // When content is checked, the host's record must have room for the whole
      // FlacStreamDescription.
      auto& d = *reinterpret_cast<FlacStreamDescription*>(description);
      FillDescription(d, info.sampleRate, info.channels, info.bitsPerSample, info.maxBlockSize, FlacBufferHint(info));
      d.totalSamplesHigh = info.totalSamplesHigh;
      d.totalSamplesLow = info.totalSamplesLow;
      d.seekPointCount = table.count;
      d.seekTable = table.points;
      contentScore = kContentScore;
    }
  }
  *score = nameScore | contentScore;
  if (*score != 0) WriteNames(*description, *score >= ProbeScoreContent);
  return 0;
}

// Running out of input is the normal end of a metadata call and is reported as FlacOk with the
// bytes consumed and no output. `used` can be less than the input when a block header or
// STREAMINFO is cut, and the host passes the rest again.
FlacStatus DecodeMetadataCall(FlacDecState& state, const uint8_t* input, uint32_t inputSize, uint32_t& used) {
  if (inputSize == 0) return FlacErrNeedInput;  // nothing held, nothing to say about the stream
  BitStream reader(input, inputSize);
  FlacStreamInfo scratch;
  const FlacStatus status = FlacReadMetadata(state, reader, scratch, nullptr);
  used = BytesUsed(reader);
  return status == FlacErrNeedInput ? FlacOk : status;
}

FlacStatus DecodeFrameCall(FlacDecState& state, const uint8_t* input, uint32_t inputSize, uint32_t& used,
                           uint8_t* output, uint32_t outputSize, uint32_t& written) {
  if (inputSize == 0) return FlacErrNeedInput;
  BitStream reader(input, inputSize);
  const FlacStatus header = FlacReadFrameHeader(state, reader);
  // `used` also covers bytes skipped in the search for a sync code: with the sync at byte 10 and
  // the header cut short, it is 10, and the next input can start at the sync.
  if (header != FlacOk) {
    used = BytesUsed(reader);
    return header;
  }
  // FlacWriteOutput takes no size, so this check is what bounds its writes. `used` stays 0, and
  // the host can pass the frame again with more room.
  if (outputSize < state.frame.blockSize * kBytesPerFrame) return FlacErrOutputTooSmall;
  const FlacStatus status = FlacDecodeFrame(state, reader, output);
  if (status == FlacOk) {
    written = state.frame.blockSize * kBytesPerFrame;
  } else if (status == FlacErrMemory || status == FlacErrNeedInput) {
    return status;  // the host passes the same frame again
  }
  // After bad data the bytes read are still consumed, so the next call searches beyond them. The
  // samples may already be in `output` when the CRC-16 fails, but `written` stays 0.
  used = BytesUsed(reader);
  return status;
}

// One call's work by mode: metadata blocks, or the first frame of the input.
FlacStatus FlacDecodeCall(FlacDecState& state, const uint8_t* input, uint32_t inputSize, uint32_t& used,
                          uint8_t* output, uint32_t outputSize, uint32_t& written) {
  // The call that ends the metadata does not go on to frames; the bytes after the last block come
  // back with the next call.
  if (state.mode == FlacMode::kMetadata) return DecodeMetadataCall(state, input, inputSize, used);
  return DecodeFrameCall(state, input, inputSize, used, output, outputSize, written);
}

Result FlacDecDecode(void* handle, const void*, const uint8_t* input, uint32_t inputSize, uint32_t* used,
                     uint8_t* output, uint32_t outputSize, uint32_t* written, uint32_t, uint32_t* flags) {
  if (!DecodeArgumentsGiven(handle, input, used, output, written, flags)) return E_POINTER;
  FlacDecHandle& h = *HandleOf(handle);
  FlacDecState& state = h.state;
  *used = 0;
  *written = 0;
  *flags = 0;
  const FlacStatus status = FlacDecodeCall(state, input, inputSize, *used, output, outputSize, *written);
  if (status != FlacOk) return ResultOf(status);
  // Reached only on success, so a format change in a frame that failed is reported with the next
  // call that succeeds.
  if (state.frame.sampleRate != h.reportedRate || state.frame.channels != h.reportedChannels) {
    h.reportedRate = state.frame.sampleRate;
    h.reportedChannels = state.frame.channels;
    *flags = CodecFlagFormatChanged;
  }
  return 0;
}

}  // namespace

const CodecOps kFlacDecOps = {
    FlacDecOpen, CloseState<FlacDecHandle>, FlacDecGetParam, CodecSetParamUnsupported, FlacDecProbe, FlacDecDecode,
    FlacDecReset};

}  // namespace zkaudec
