// The seven operations of the WMA decoder: the format record, the stream constants derived from it, the output
// layout, and the engines behind the packet layer.
#include "common/memory.h"
#include "common/query.h"
#include "decoders/wma/downmix.h"
#include "decoders/wma/engine.h"
#include "decoders/wma/lossless.h"
#include "decoders/wma/mdct.h"
#include "decoders/wma/packet.h"
#include "decoders/wma/pro/pro.h"
#include "decoders/wma/standard/standard.h"
#include "decoders/wma/state.h"
#include "decoders/wma/wma.h"

#include <zkaudec/wma.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace zkaudec {
namespace {

using wma::WmaDecEngineKind;
using wma::WmaDecState;

constexpr std::u16string_view kExtensions = u".wma;.asf";
constexpr char kCodecName[] = "WMA";
// Nine UTF-16 characters of kExtensions and a terminator: (9 + 1) * 2 = 20 bytes. The extensions
// answer refuses a smaller buffer before anything is written.
constexpr uint32_t kExtensionsBufferBytes = 20;

// Floor of the base-2 logarithm, with 0 standing in for the undefined logarithm of 0: 2048 has 20
// leading zeros and gives 11, 372 gives 8.
uint32_t WmaDecLog2(uint32_t v) { return v <= 1 ? 0 : uint32_t(31 - std::countl_zero(v)); }

// Samples per channel in a frame, a power of two on every path. Version 1 differs from the others
// between 22501 and 32000 Hz, and version 3 lets two option bits rescale the result: 44100 Hz
// starts at 2048 and becomes 4096, 1024 or 512. The extremes are 128 (512 / 4) and 16384 (8192 *
// 2), so callers must still check the range.
uint32_t WmaDecFrameLength(uint32_t rate, uint32_t options, uint32_t version) {
  uint32_t n = rate <= 16000   ? 512
               : rate <= 22500 ? 1024
               : rate <= 32000 ? (version == 1 ? 1024 : 2048)
               : rate <= 48000 ? 2048
               : rate <= 96000 ? 4096
                               : 8192;
  if (version == 3) {
    switch (options & 6) {
      case 2:
        n *= 2;
        break;
      case 4:
        n /= 2;
        break;
      case 6:
        n /= 4;
        break;
      default:
        break;
    }
  }
  return n;
}

// Output channels, mask and mixed inputs from a format record, and the matrix that maps the stream to them.
void SetOutputLayout(WmaDecState& s, const WmaDecFormat& format) {
  // A stereo record is left as it is, mask included, even when folding is asked for; a mono one
  // does become two channels.
  const bool foldDown = format.foldDown != 0 && format.channels != 2;
  s.outputChannels = foldDown ? 2 : format.channels;
  s.outputMask = foldDown ? 3 : format.channelMask;
  // The record passed to WmaDecSetParam may name more channels than the stream has, so the count
  // of inputs is capped by the stream's own.
  s.mixedInputs = std::min<uint32_t>(format.channels, s.channels);
  // Equal counts are not enough to skip the matrix: the same number of channels under a different
  // mask still has to be mapped. When mixing is off, the matrix keeps its old contents and must
  // not be read.
  s.mixing = !(s.channels == s.outputChannels && s.streamMask == s.outputMask);
  if (s.mixing) wma::WmaDecDownmixMatrix(s.streamMask, s.channels, s.outputMask, s.outputChannels, s.matrix);
}

// Fills a new state from the format record. The order matters: the frame length needs the version,
// the block limits need the frame length, the allocations need both checked, and the output layout
// needs the stream's channels and mask. Channels and sample rate must be nonzero, since both serve
// as divisors below.
Result WmaDecInit(WmaDecState& s, const WmaDecFormat& format, WmaDecEngineKind kind,
                  const wma::WmaDecCodeTables& tables) {
  s.sampleRate = format.sampleRate;
  s.formatTag = format.formatTag;
  s.channels = format.channels;
  s.bitsPerSample = format.bitsPerSample;
  s.blockAlign = format.blockAlign;
  s.bytesPerSecond = format.bytesPerSecond;
  s.kind = kind;
  // Room for two blocks, rounded up to a multiple of 4: a block of 1487 bytes gives 2977 & ~3 =
  // 2976.
  s.frame.bytes = (2u * format.blockAlign + 3) & ~3u;
  s.frame.storage = MakeArrayOnHeap<uint8_t>(s.frame.bytes);
  if (s.frame.storage == nullptr) return E_OUTOFMEMORY;
  s.encodeOptions = format.encodeOptions;
  if (kind == WmaDecEngineKind::Standard) {
    s.version = format.formatTag == 0x160 ? 1 : 2;
    // The mask 3 is also set for more than two channels, but the check below then refuses the
    // stream.
    s.streamMask = format.channels == 1 ? 4 : 3;
    if (format.channels > 2) return CodecErrBadData;
  } else {
    s.version = 3;
    s.advancedOptions = format.advancedEncodeOptions;
    s.proExtra = format.proExtra;
    s.streamMask = format.channelMask;
  }
  const uint32_t options = s.encodeOptions;
  s.frameLength = WmaDecFrameLength(s.sampleRate, options, s.version);
  // One more than the logarithm, which is the number of bits that can hold the length itself: 2048
  // gives 12.
  s.frameLengthLog2 = WmaDecLog2(s.frameLength) + 1;
  if (kind == WmaDecEngineKind::Standard) {
    const bool superframes = (options & 2) != 0;
    uint32_t most = 1;
    if (superframes) {
      // The base count depends on the byte rate per channel, then two option bits double it up to
      // three times. At 16000 bytes per second in stereo, 8000 >= 4000 gives 8, and option bits of
      // 1 make it 16.
      most = (s.bytesPerSecond / s.channels >= 4000 ? 8u : 2u) << ((options >> 3) & 3);
      // The cap keeps the shortest block at 128 samples or more: a frame of 512 can have at most 4
      // subframes, whatever the options ask for.
      most = std::min(most, s.frameLength / 128);
    }
    s.maxSubframes = std::max(most, 1u);
    s.superframes = superframes;
    s.headerBits = superframes ? 8 : 0;
    // Average bits per sample of one channel, from which the average frame size in bytes follows.
    // At 16000 bytes per second, 44100 Hz, stereo and 2048 samples this is about 1.451 bits and
    // 372 bytes, so offsetBits becomes 8 + 5 = 13. The float steps decide the rounding and so the
    // width of a bitstream field; changing their precision can shift every later read.
    const float bits = float(s.bytesPerSecond) * 8.0f / float(s.channels * s.sampleRate);
    const double frameBytes = double(float(s.frameLength) * bits * 0.125f) + 0.5;
    // A rate so high that the first-frame offset would not fit a 32-bit field is no stream's.
    if (!(frameBytes < double(1u << 27))) return CodecErrBadData;
    s.offsetBits = WmaDecLog2(uint32_t(frameBytes)) + 5;
  } else {
    s.maxSubframes = 1u << ((options >> 3) & 7);
    s.headerBits = 6;
    // Here the width comes from the block size and not from the bit rate: 8192 bytes give 13 + 4 =
    // 17 bits.
    s.offsetBits = WmaDecLog2(s.blockAlign) + 4;
    s.lengthPrefix = (options & 0x40) != 0;
    s.byteField = (options & 0x80) != 0;
    s.extendedPredictors = (options & 0x100) != 0;
  }
  // Both values are powers of two, so the division is exact. The bounds refuse 2048 / 32 = 64 as
  // too short, and also an undivided frame of 8192. A frame of 16384 in four subframes passes with
  // 4096, which is why Professional needs its own limit on the whole frame below.
  s.minBlockLength = s.frameLength / s.maxSubframes;
  if (s.minBlockLength > 4096 || s.minBlockLength < 128) return CodecErrBadData;
  // The matrices hold eight channels, and only 16-bit and 24-bit samples have an output scaling.
  if (s.channels > wma::kMaxChannels) return CodecErrUnsupported;
  if (kind != WmaDecEngineKind::Standard && s.bitsPerSample != 16 && s.bitsPerSample != 24) return CodecErrUnsupported;
  if (kind == WmaDecEngineKind::Standard) {
    if (Result result = wma::WmaDecStdOpen(s, tables.standard); Failed(result)) return result;
    // The standard engine needs code tables that the library may not carry.
    if (tables.standard == nullptr) return CodecErrUnsupported;
  } else if (kind == WmaDecEngineKind::Pro) {
    // So does the Professional engine.
    if (tables.pro == nullptr) return CodecErrUnsupported;
    // The inverse transform stops at 8192 lines, and a Professional subframe may span the frame.
    if (s.frameLength > wma::kLargestTransform) return CodecErrUnsupported;
    if (Result result = wma::WmaDecProAllocate(s, tables.pro); Failed(result)) return result;
  } else if (Result result = wma::WmaDecLosslessAllocate(s); Failed(result)) {
    return result;
  }
  // The engine is reset once its storage exists, on the same path that WmaDecReset later takes for
  // the Professional and Lossless kinds.
  wma::WmaDecEngineReset(s);
  SetOutputLayout(s, format);
  return S_OK;
}

// Folding down yields two outputs whatever the record's count, so the channel limit applies just
// to records without it.
bool OutputLayoutFits(const WmaDecFormat& format) {
  return format.channels != 0 && (format.foldDown != 0 || format.channels <= wma::kMaxChannels);
}

}  // namespace

// The trailing data and size are accepted but not read. A null `tables` is allowed: it leads to
// empty table pointers, with which a Lossless stream can still open while the other two engines
// are refused.
Result WmaDecOpenWithTables(const wma::WmaDecCodeTables* tables, void** handle, const CodecOpenDefaults* defaults,
                            const void* config, const uint8_t*, uint32_t) {
  if (handle == nullptr || defaults == nullptr || config == nullptr) return E_POINTER;
  WmaDecFormat format;  // the host's record may lie at any address
  std::memcpy(&format, config, sizeof format);
  // Zero channels or a zero rate have to be stopped here, before WmaDecInit divides by them.
  if ((format.outputKind != 1 && format.outputKind != 0xFFFE) || format.bitsPerSample == 0 || format.sampleRate == 0 ||
      format.channels == 0 || format.blockAlign == 0) {
    return E_INVALIDARG;
  }
  WmaDecEngineKind kind;
  switch (format.formatTag) {
    case 0x160:
    case 0x161:
      kind = WmaDecEngineKind::Standard;
      break;
    case 0x162:
      // This tag covers two engines, and bit 0 of the encode options chooses between them;
      // WmaDecInit relies on `kind` from here on, not on the tag.
      kind = (format.encodeOptions & 1) ? WmaDecEngineKind::Lossless : WmaDecEngineKind::Pro;
      break;
    case 0x163:
      kind = WmaDecEngineKind::Lossless;
      break;
    default:
      return CodecErrBadData;
  }
  HeapPtr<WmaDecState> state = MakeOnHeap<WmaDecState>();
  if (state == nullptr) return E_OUTOFMEMORY;
  const wma::WmaDecCodeTables none = {nullptr, nullptr};
  if (Result result = WmaDecInit(*state, format, kind, tables != nullptr ? *tables : none); Failed(result))
    return result;
  // Until this point the local pointer owns the state, so a failed WmaDecInit returns without
  // having touched `handle`.
  return HandOver(std::move(state), handle);
}

// Opens with the caller's Standard tables in place of the built-in ones, while the Professional
// tables stay built in.
Result WmaDecOpenWith(const wma::WmaDecStdTables* standardTables, void** handle, const CodecOpenDefaults* defaults,
                      const void* config) {
  const wma::WmaDecCodeTables tables = {standardTables, wma::pro::kProCodeTables};
  return WmaDecOpenWithTables(&tables, handle, defaults, config, nullptr, 0);
}

namespace {

Result WmaDecOpen(void** handle, const CodecOpenDefaults* defaults, const void* config, const uint8_t* data,
                  uint32_t size) {
  const wma::WmaDecCodeTables tables = {wma::kStandardTables, wma::pro::kProCodeTables};
  return WmaDecOpenWithTables(&tables, handle, defaults, config, data, size);
}

Result WmaDecClose(void* handle) { return CloseState<WmaDecState>(handle); }

Result DescribeStream(const WmaDecState& s, void* buffer, uint32_t size, uint32_t* outSize) {
  // One frame of 16-bit output: 2 channels * 2048 samples * 2 bytes = 8192. It follows the output
  // layout, so a WmaDecSetParam call can change the answer.
  const uint32_t outputBytes = s.outputChannels * s.frameLength * 2;
  StreamValues values = {s.sampleRate, s.outputChannels, s.blockAlign, s.blockAlign,
                         outputBytes,  outputBytes,      s.channels,   kCodecName};
  values.codedBitsPerSample = s.bitsPerSample;
  values.profile = s.kind == WmaDecEngineKind::Standard ? "WMA standard (2-7)"
                   : s.kind == WmaDecEngineKind::Pro    ? "WMA9 Pro"
                                                        : "WMA9 Lossless";
  return AnswerStreamDescription(values, buffer, size, outSize);
}

constexpr BufferRequirements kBufferRequirements = {0, 1024, 0x4000, 0, 1};

// The stream description reads the decoder state through its handle; the extensions answer ignores
// the handle it is given.
constexpr ParamAnswer kParamAnswers[] = {
    {CodecParamBufferRequirements, false, AnswerFixedRequirements<kBufferRequirements, kSizeWordKeptRules>},
    {CodecParamStreamDescription, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       return DescribeStream(*StateOf<WmaDecState>(handle), buffer, size, outSize);
     }},
    {CodecParamExtensions, false,
     [](void*, void* buffer, uint32_t size, uint32_t* outSize) {
       if (buffer == nullptr || outSize == nullptr) return E_POINTER;
       if (size < kExtensionsBufferBytes) return E_INVALIDARG;
       return AnswerExtensions(kExtensions, buffer, size, outSize);
     }},
};

Result WmaDecGetParam(void* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerParam(kParamAnswers, handle, id, buffer, size, outSize);
}

// Changes the output layout of an open decoder. Rate, tag and block size in the new record are
// ignored, as the stream's own values were fixed at opening. The checks come before the state is
// touched, so a refused record leaves the old layout in force.
Result WmaDecSetParam(void* handle, uint32_t id, const void* buffer, uint32_t size) {
  if (handle == nullptr || buffer == nullptr) return E_POINTER;
  if (id != CodecParamFormat) return CodecErrUnsupported;
  if (size != sizeof(WmaDecFormat)) return E_INVALIDARG;
  WmaDecFormat format;
  std::memcpy(&format, buffer, sizeof format);
  // An output of no channels, or of more than the matrix holds, is refused.
  if (!OutputLayoutFits(format)) return E_INVALIDARG;
  SetOutputLayout(*StateOf<WmaDecState>(handle), format);
  return S_OK;
}

Result WmaDecProbe(void* handle, const uint8_t* data, uint32_t, uint32_t mode, const char16_t* name, uint32_t,
                   uint32_t* score, StreamDescription* description) {
  if (handle == nullptr) return E_POINTER;
  if (Result result = ProbeStart(kExtensions, data, mode, name, score, description); Failed(result)) return result;
  // A name is required just in the mode that scores by name; the codec name is filled in below
  // when the score is not zero.
  if (mode == ProbeModeName && name == nullptr) return E_POINTER;
  if (*score != 0) WriteText(description->codecName, kCodecName);
  return S_OK;
}

Result WmaDecDecode(void* handle, const void*, const uint8_t* input, uint32_t inputSize, uint32_t* used,
                    uint8_t* output, uint32_t outputSize, uint32_t* written, uint32_t, uint32_t* flags) {
  if (!DecodeArgumentsGiven(handle, input, used, output, written, flags)) return E_POINTER;
  *flags = 0;
  bool lost = false;
  const Result result = wma::WmaDecDecodePacket(*StateOf<WmaDecState>(handle), input, inputSize, used, output,
                                                outputSize, written, &lost, wma::WmaDecEngineDecodeFrame);
  // A corrupt frame is dropped; the flag lets the statistics count it.
  if (lost) *flags = CodecFlagConcealed;
  return result;
}

Result WmaDecReset(void* handle, uint32_t) {
  if (handle == nullptr) return E_POINTER;
  WmaDecState& s = *StateOf<WmaDecState>(handle);
  // For the Standard engine the buffered bits and the frame counts are cleared here, beside its
  // own reset; the other engines go through WmaDecEngineReset. Ending the packet comes last for
  // every kind.
  if (s.kind == WmaDecEngineKind::Standard) {
    // A seek: nothing from before it may be played, so the buffered frames go too.
    wma::WmaDecStdReset(s);
    s.frame.bits = 0;
    s.framesLeft = s.packetFrameCount = 0;
  } else {
    wma::WmaDecEngineReset(s);
  }
  wma::WmaDecEndPacket(s);
  return S_OK;
}

}  // namespace

// The entries are matched by position, so their order must stay that of the fields of CodecOps.
const CodecOps kWmaDecOps = {WmaDecOpen,  WmaDecClose,  WmaDecGetParam, WmaDecSetParam,
                             WmaDecProbe, WmaDecDecode, WmaDecReset};

}  // namespace zkaudec
