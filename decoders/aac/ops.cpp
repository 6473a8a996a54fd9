#include "common/memory.h"
#include "common/query.h"
#include "decoders/aac/aac.h"
#include "decoders/aac/decoder.h"

#include <zkaudec/aac.h>

#include <cstring>

namespace zkaudec {
namespace {

using namespace aac;

constexpr std::u16string_view kExtensions = u".aac;.m4a;.adts;.adif";
constexpr uint32_t kMaxBlocks = 10;

struct AacDecHandle {
  AacDecStreamRecord stream;
  AacDecState decoder;
};

uint32_t AacDecConfigWord(const void* config, int index) {
  uint32_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(config) + 4 * index, sizeof value);
  return value;
}

AacDecSettings AacDecReadSettings(const void* config) {
  AacDecSettings s{};
  s.frames960 = AacDecConfigWord(config, 1);
  s.sbrEnabled = AacDecConfigWord(config, 2);
  s.sbrMode = AacDecConfigWord(config, 3);
  s.profileRestriction = AacDecConfigWord(config, 4);
  s.stored6 = AacDecConfigWord(config, 6);
  s.outputChannelsCode = AacDecConfigWord(config, 108);
  s.twoChannelMode = AacDecConfigWord(config, 109);
  s.dynamicRange = AacDecConfigWord(config, 110);
  s.stored112 = AacDecConfigWord(config, 112);
  return s;
}

// Results after which the input stays for the next call: more input, a larger buffer, or SBR state that could
// not be allocated.
bool AacDecConsumesNothing(Result result) {
  return result == CodecErrNeedInput || result == CodecErrOutputTooSmall || result == E_OUTOFMEMORY;
}

bool AacDecSupportedType(int32_t type) {
  return type == kAotAacMain || type == kAotAacLc || type == kAotSbr || type == kAotErAacLd || type == kAotPs ||
         type == kAotErAacEld;
}

int AacDecCodedChannels(const AacDecAudioConfig& c) {
  if (c.channelConfig) return AacDecChannelsOfConfiguration(c.channelConfig);
  if (c.pcePresent) return c.pce.channels;
  return 6;
}

Result AacDecParseCodecData(AacDecStreamRecord& stream, const void* config, const uint8_t* data, uint32_t size) {
  if (AacDecConfigWord(config, 114)) {
    if (!data) return CodecErrUnsupported;
    AacDecReader reader;
    AacDecReaderInit(reader, data, size);
    if (AacDecParseStreamMuxConfig(stream.latm, reader) != 0) return CodecErrBadData;
    stream.kind = AacDecStreamLatmOutOfBand;
    stream.configured = true;
    return 0;
  }
  const uint32_t blocks = AacDecConfigWord(config, 7);
  // Word 7 counts the size words 8 to 17; a larger count would reach past them.
  if (blocks > kMaxBlocks) return E_INVALIDARG;
  const uint32_t configBytes = AacDecConfigWord(config, 111);
  if (configBytes) {
    const void* address;
    std::memcpy(&address, static_cast<const uint8_t*>(config) + offsetof(AacDecConfig, audioSpecificConfig),
                sizeof address);
    if (!address) return E_POINTER;
    data = static_cast<const uint8_t*>(address);
    size = configBytes;
  }
  stream.layerCount = blocks;
  if (blocks == 0) return AacDecDetectStream(stream, data, size, configBytes != 0);
  uint64_t offset = 0;
  for (uint32_t i = 0; i < blocks; ++i) {
    const uint32_t bytes = AacDecConfigWord(config, 8 + static_cast<int>(i));
    stream.layerSizes[i] = bytes;
    // Every block must lie inside the codec data.
    if (offset + bytes > size) return E_INVALIDARG;
    if (Result r = AacDecDetectStream(stream, data + offset, bytes, configBytes != 0); r != 0) return r;
    offset += bytes;
  }
  return 0;
}

Result AacDecOpen(void** handle, const CodecOpenDefaults* defaults, const void* config, const uint8_t* data,
                  uint32_t size) {
  if (!handle || !defaults || !config) return E_POINTER;
  if (AacDecConfigWord(config, 111) == 0 && AacDecConfigWord(config, 114) == 0 && (!data || size == 0))
    return E_POINTER;
  HeapPtr<AacDecHandle> instance = MakeOnHeap<AacDecHandle>();
  if (!instance) return E_OUTOFMEMORY;
  AacDecStreamRecord& stream = instance->stream;
  stream.subframes = 1;
  stream.outOfBand = AacDecConfigWord(config, 114) != 0;
  if (Result r = AacDecParseCodecData(stream, config, data, size); r != 0) return r;
  const AacDecAudioConfig* parsed = AacDecStreamConfig(stream);
  if (!parsed) return E_FAIL;
  AacDecAudioConfig audio = *parsed;
  const AacDecSettings settings = AacDecReadSettings(config);
  if (!AacDecSupportedType(audio.objectType)) return CodecErrUnsupported;
  // ELD's low-delay filter bank needs windows that this library does not hold.
  if (audio.objectType == kAotErAacEld && !InstalledEldTables()) return CodecErrUnsupported;
  if (settings.profileRestriction == 2 && audio.frameLengthFlag) return CodecErrUnsupported;
  if (settings.profileRestriction == 5 && (audio.frameLengthFlag || audio.epConfig || audio.dependsOnCoreCoder))
    return CodecErrUnsupported;
  const int coded = AacDecCodedChannels(audio);
  AacDecState& d = instance->decoder;
  // Above two channels the decoder keeps six, so that 3.0 to 5.1 streams can be down-mixed whole.
  d.capacity = coded > 2 ? 6 : 2;
  int frameLength = 0;
  if (stream.kind == AacDecStreamAdif || stream.kind == AacDecStreamAdts) {
    frameLength = settings.frames960 ? 960 : 1024;
  } else if (audio.objectType == kAotErAacLd || audio.objectType == kAotErAacEld) {
    frameLength = audio.frameLengthFlag ? 480 : 512;
  } else {
    frameLength = audio.frameLengthFlag ? 960 : 1024;
  }
  audio.frameLength = frameLength;
  if (Result r = AacDecSetupDecoder(d, audio, settings, stream.kind, frameLength, InstalledEldTables()); r != 0)
    return r;
  d.codedChannels = 0;
  d.subframes = static_cast<int>(stream.subframes);
  stream.needHeader = true;
  stream.bitRate = {};
  return HandOver(std::move(instance), handle);
}

Result AacDecClose(void* handle) { return CloseState<AacDecHandle>(handle); }

void AacDecDescribe(const AacDecHandle& instance, AacDecStreamDescription& out) {
  const AacDecState& d = instance.decoder;
  StreamDescription& s = out.common;
  s.sampleRate = static_cast<uint32_t>(d.outputRate);
  s.channels = static_cast<uint32_t>(d.outputChannels);
  s.bitsPerSample = 16;
  s.outputFrameBytes = s.outputFrameBytesMax = d.bytesWritten;
  s.bitRate = s.bitRate2 = d.bitRate;
  s.codedChannels = static_cast<uint32_t>(d.codedChannels);
  s.codedBitsPerSample = 16;
  WriteText(s.codecName, "AAC");
  WriteFormatText(s.formatText, static_cast<uint32_t>(d.codedChannels), static_cast<uint32_t>(d.outputRate));
  WriteText(s.profileText, d.sbrPresent && d.psPresent ? "SBR+PS" : d.sbrPresent ? "SBR" : "LC");
  out.sbrPresent = d.sbrPresent;
  out.headerBytes = instance.stream.kind == AacDecStreamAdts   ? instance.stream.adts.headerBytes
                    : instance.stream.kind == AacDecStreamAdif ? instance.stream.adif.headerBytes
                                                               : 0;
  out.coreRate = static_cast<uint32_t>(d.coreRate);
  out.outputRate = static_cast<uint32_t>(d.outputRate);
  out.streamKind = instance.stream.kind;
  out.frameError = d.frameError;
  out.dualMono = d.dualMono;
}

// Id 1: the fixed hints, or, once the stream is known, the input and output of one frame.
Result AnswerAacBufferRequirements(void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
  BufferRequirements values{0, 2048, 8192, 2048, 1};
  if (const auto* instance = static_cast<const AacDecHandle*>(handle); instance != nullptr) {
    const AacDecState& d = instance->decoder;
    const uint32_t n = static_cast<uint32_t>(d.frameLength), rate = static_cast<uint32_t>(d.coreRate);
    if (d.codedChannels && n && rate) {
      if (d.bitRate) values.inputBytes = values.auxBytes = n * (d.bitRate / 8) * 4 / rate;
      const uint32_t widest =
          static_cast<uint32_t>(d.codedChannels > d.outputChannels ? d.codedChannels : d.outputChannels);
      values.outputBytes =
          d.codedChannels == 1 && d.outputChannels <= 1 ? n * d.subframes * 8 : n * d.subframes * widest * 4;
    }
  }
  return AnswerBufferRequirements(values, buffer, size, outSize, kSizeWordKeptRules);
}

constexpr ParamAnswer kParamAnswers[] = {
    {CodecParamBufferRequirements, false, AnswerAacBufferRequirements},
    {CodecParamFormat, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       if (size < AAC_DEC_CONFIG_BYTES) return E_INVALIDARG;
       const AacDecSettings& s = static_cast<const AacDecHandle*>(handle)->decoder.settings;
       auto* words = static_cast<uint8_t*>(buffer);
       auto put = [&](int index, uint32_t value) { std::memcpy(words + 4 * index, &value, 4); };
       put(1, s.frames960), put(2, s.sbrEnabled), put(4, s.profileRestriction), put(108, s.outputChannelsCode);
       put(110, s.dynamicRange), put(112, s.stored112);
       for (int i = 6; i <= 17; ++i) put(i, 0);
       if (outSize) *outSize = AAC_DEC_CONFIG_BYTES;
       return S_OK;
     }},
    {CodecParamStreamDescription, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       if (size < sizeof(AacDecStreamDescription)) return E_INVALIDARG;
       AacDecStreamDescription description;
       std::memcpy(&description, buffer, sizeof description);
       AacDecDescribe(*static_cast<const AacDecHandle*>(handle), description);
       std::memcpy(buffer, &description, sizeof description);
       if (outSize) *outSize = sizeof description;
       return S_OK;
     }},
    {CodecParamExtensions, false, AnswerFixedExtensions<kExtensions>},
    {CodecParamStatus, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t*) {
       if (size < sizeof(AacDecCopyrightStatus)) return E_INVALIDARG;
       const AacDecStreamRecord& stream = static_cast<const AacDecHandle*>(handle)->stream;
       const uint32_t words[2] = {0, stream.kind == AacDecStreamAdif   ? stream.adif.copyrightPresent
                                     : stream.kind == AacDecStreamAdts ? stream.adts.copyrightBit
                                                                       : 0u};
       std::memcpy(static_cast<uint8_t*>(buffer) + 4, words, sizeof words);
       return S_OK;
     }},
    {CodecParamStatus2, true, [](void*, void*, uint32_t size, uint32_t*) { return size < 8 ? E_INVALIDARG : S_OK; }},
};

Result AacDecGetParam(void* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerParam(kParamAnswers, handle, id, buffer, size, outSize);
}

Result AacDecSetParam(void* handle, uint32_t id, const void* buffer, uint32_t size) {
  if (!handle || !buffer) return E_POINTER;
  if (id != CodecParamFormat) return CodecErrParamNotFound;
  if (size != AAC_DEC_CONFIG_BYTES) return E_INVALIDARG;
  AacDecState& d = static_cast<AacDecHandle*>(handle)->decoder;
  // Only these words change; the frame length, window set and output channels fixed at Open stay.
  const AacDecSettings next = AacDecReadSettings(buffer);
  AacDecSettings& s = d.settings;
  s.frames960 = next.frames960;
  s.sbrEnabled = next.sbrEnabled;
  s.profileRestriction = next.profileRestriction;
  s.outputChannelsCode = next.outputChannelsCode;
  s.dynamicRange = next.dynamicRange;
  s.stored112 = next.stored112;
  if (d.drc) d.drc->enabled = s.dynamicRange != 0;
  return 0;
}

Result AacDecProbe(void* handle, const uint8_t* data, uint32_t size, uint32_t mode, const char16_t* name, uint32_t,
                   uint32_t* score, StreamDescription* description) {
  if (!handle) return E_POINTER;
  if (Result r = ProbeStart(kExtensions, data, mode, name, score, description); r != 0) return r;
  if (mode == ProbeModeName) {
    if (!name) return E_POINTER;
    return 0;
  }
  const uint32_t nameScore = *score;
  *score = 0;
  auto* instance = static_cast<AacDecHandle*>(handle);
  if (instance->stream.kind == AacDecStreamLatm || instance->stream.kind == AacDecStreamLatmOutOfBand)
    return CodecErrUnsupported;
  // The probe parses into a scratch record, so that a running decode is not disturbed.
  AacDecStreamRecord scratch = instance->stream;
  scratch.bitRate.frames = scratch.bitRate.sum = 0;
  scratch.needHeader = true;
  scratch.firstHeaderRead = false;
  uint32_t headerBytes = 0;
  AacDecCrcInfo crc;
  if (Result r = AacDecStreamHeader(scratch, data, size, headerBytes, crc); r != 0) return r;
  const AacDecAudioConfig* config = AacDecStreamConfig(scratch);
  if (!config) return CodecErrBadData;
  // As at Open: ELD without its windows cannot be decoded, so it is not described as if it could.
  if (config->objectType == kAotErAacEld && !InstalledEldTables()) return CodecErrUnsupported;
  static constexpr int kCounts[3] = {1, 2, 6};
  const uint32_t code = instance->decoder.settings.outputChannelsCode;
  if (code > 2) return CodecErrUnsupported;
  const uint32_t channels = static_cast<uint32_t>(kCounts[code]);
  const uint32_t frameLength = scratch.kind == AacDecStreamAdif || scratch.kind == AacDecStreamAdts ? 1024 : 0;
  const uint32_t rate = static_cast<uint32_t>(config->coreRate) * (config->sbrPresent ? 2 : 1);
  description->channels = channels;
  description->bitsPerSample = description->codedBitsPerSample = 16;
  description->bitRate = 0;
  description->outputFrameBytes = description->outputFrameBytesMax =
      frameLength * channels * (config->sbrPresent ? 4 : 2);
  description->codedChannels = static_cast<uint32_t>(AacDecCodedChannels(*config));
  description->sampleRate = rate;
  uint32_t frames = 1, content = 0xFFFF;
  if (scratch.kind == AacDecStreamAdts) {
    // Each frame ends its length after its syncword; a program config element read with the header is inside it.
    uint32_t at = scratch.adts.skippedBytes + scratch.adts.frameLength;
    AacDecStreamRecord next = scratch;
    while (at < size) {
      next.needHeader = true;
      uint32_t bytes = 0;
      if (AacDecStreamHeader(next, data + at, size - at, bytes, crc) != 0) break;
      at += next.adts.skippedBytes + next.adts.frameLength;
      ++frames;
      scratch.bitRate = next.bitRate;
    }
    content = frames == 1 ? 0x3FFF : frames == 2 ? 0x7FFF : 0xFFFF;
    uint32_t bitRate = 0;
    if (AacDecBitRateGet(next, 1024, bitRate) == 0) description->bitRate = (bitRate + 500) / 1000 * 1000;
  }
  *score = content | frames << 16 | nameScore;
  // The argument is typed as the common 304 bytes: the tail is written only into a record whose size word says
  // that it has room for it.
  const uint32_t tailWords[5] = {config->sbrPresent,
                                 scratch.kind == AacDecStreamAdts ? uint32_t(scratch.adts.headerBytes) : 0u,
                                 static_cast<uint32_t>(config->coreRate), rate, scratch.kind};
  if (description->size >= sizeof(AacDecStreamDescription))
    std::memcpy(reinterpret_cast<uint8_t*>(description) + sizeof(StreamDescription), tailWords, sizeof tailWords);
  WriteText(description->codecName, "AAC");
  WriteFormatText(description->formatText, channels, static_cast<uint32_t>(config->coreRate));
  WriteText(description->profileText, config->objectType == kAotErAacScalable   ? "ER AAC Scalable"
                                      : config->sbrPresent && config->psPresent ? "SBR+PS"
                                      : config->sbrPresent                      ? "SBR"
                                                                                : "LC");
  return 0;
}

Result AacDecDecode(void* handle, const void*, const uint8_t* in, uint32_t inSize, uint32_t* used, uint8_t* out,
                    uint32_t outSize, uint32_t* written, uint32_t, uint32_t* flags) {
  if (!handle || !in || !used || !out || !written || !flags) return E_POINTER;
  *written = 0;
  *used = 0;
  auto* instance = static_cast<AacDecHandle*>(handle);
  AacDecStreamRecord& stream = instance->stream;
  AacDecState& d = instance->decoder;
  auto stateFlags = [&] {
    return (d.formatChanged ? uint32_t(CodecFlagFormatChanged) : 0u) |
           (d.frameError ? uint32_t(CodecFlagConcealed) : 0u);
  };
  if (inSize == 0) {
    // The drain: what the delay line holds comes out; a drain that gives nothing leaves the flags as they were.
    const Result r = AacDecDrainFrame(d, out, outSize, *written);
    if (!Failed(r)) *flags = stateFlags();
    return r;
  }
  *flags = 0;
  uint32_t headerBytes = 0;
  AacDecCrcInfo crc;
  if (Result r = AacDecStreamHeader(stream, in, inSize, headerBytes, crc); r != 0) {
    *used = r == CodecErrNeedInput ? 0 : (headerBytes > inSize ? inSize : headerBytes);
    *flags = stateFlags();
    return r;
  }
  const AacDecAudioConfig* config = AacDecStreamConfig(stream);
  if (config && (stream.kind == AacDecStreamLatm || stream.kind == AacDecStreamLoas)) {
    // An in-band configuration may not change what the decoder was built for.
    if (config->objectType != d.config.objectType || config->frameLengthFlag != d.config.frameLengthFlag ||
        config->coreRate != d.config.coreRate) {
      *used = (stream.latm.endBit + 7) / 8;
      if (*used > inSize) *used = inSize;
      *flags = stateFlags();
      return CodecErrBadData;
    }
  }
  AacDecReader reader;
  AacDecReaderInit(reader, in, inSize);
  Result result = 0;
  if (stream.kind == AacDecStreamLatm || stream.kind == AacDecStreamLatmOutOfBand || stream.kind == AacDecStreamLoas) {
    const int subframes = d.subframes;
    uint32_t total = 0;
    for (int i = 0; i < subframes && i <= stream.latm.numSubFrames; ++i) {
      AacDecReader sub = AacDecSubframeReader(stream, reader, i);
      AacDecBitRateAddFrame(stream, stream.latm.skippedBits, stream.latm.slotLength[i] * 8,
                            stream.latm.slotLength[i] * 32);
      uint32_t bytes = 0;
      result = AacDecDecodeFrame(d, sub, crc, out + total, outSize - total, bytes, true);
      if (AacDecConsumesNothing(result)) {
        *used = 0, *written = 0;
        *flags = stateFlags();
        return result;
      }
      if (result != 0) {
        *used = (stream.latm.endBit + 7) / 8;
        *written = total;
        *flags = stateFlags();
        return result;
      }
      total += bytes;
    }
    *used = (stream.latm.endBit + 7) / 8;
    if (*used > inSize) *used = inSize;
    *written = total;
  } else {
    AacDecReader block;
    AacDecReaderInit(block, in + headerBytes, inSize - headerBytes);
    uint32_t bytes = 0;
    result = AacDecDecodeFrame(d, block, crc, out, outSize, bytes);
    if (AacDecConsumesNothing(result)) {
      *used = 0, *written = 0;
      *flags = stateFlags();
      return result;
    }
    const uint32_t blockBytes = (block.position + 7) / 8;
    *used = headerBytes + blockBytes;
    if (*used > inSize) *used = inSize;
    *written = bytes;
    if (stream.kind == AacDecStreamRaw) {
      if (result != 0) {
        *flags = stateFlags();
        return result;
      }
      AacDecBitRateAddFrame(stream, 0, blockBytes * 8, 0);
    }
  }
  uint32_t bitRate = 0;
  if (AacDecBitRateGet(stream, static_cast<uint32_t>(d.frameLength), bitRate) == 0)
    d.bitRate = (bitRate + 500) / 1000 * 1000;
  *flags = stateFlags();
  return result;
}

Result AacDecReset(void* handle, uint32_t) { return handle ? 0 : E_POINTER; }

}  // namespace

const CodecOps kAacDecOps = {AacDecOpen,  AacDecClose,  AacDecGetParam, AacDecSetParam,
                             AacDecProbe, AacDecDecode, AacDecReset};

}  // namespace zkaudec
