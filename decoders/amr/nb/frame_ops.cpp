// The seven operations of the AMR-NB decoder: the three frame formats, decoder homing, queries and probing.
#include "common/default_ops.h"
#include "common/memory.h"
#include "common/query.h"
#include "decoders/amr/framing.h"
#include "decoders/amr/nb/amrnb.h"
#include "decoders/amr/nb/speech.h"
#include "decoders/amr/nb/tables_frames.h"

#include <zkaudec/amr.h>

#include <cstring>

namespace zkaudec {
namespace {

using namespace amrnb;

// Decodes AMR-NB one frame per call behind the operation table kAmrNbDecOps. AmrNbDecDecode picks
// one of three unpackers by the configured input format; each turns input bytes into the same
// AmrNbDecParsedFrame of mode, receive type and parameters. That frame passes the homing check,
// goes through AmrNbDecDecodeParams and comes out as interleaved little-endian PCM. The instance
// carries the speech core from frame to frame, together with the last mode and the homing flag
// that the next frame is judged by.
constexpr std::u16string_view kExtensions = u".3gp";
constexpr char kCodecName[] = "AMR-NB";
constexpr uint32_t kInputHint = 64;
constexpr uint32_t kMonoBytes = kFrame * 2;
// The block is 250 words of two bytes: the frame type in word 0, the bits from word 1 on, the mode
// in word 245.
constexpr int kSerialBytes = 500;
constexpr int kStoragePayload[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
// Octets after the first, by frame type. The four type bits share the first octet with speech
// bits, so mode 4 needs 148 + 4 = 152 bits: 19 octets in all, 18 after the first.
constexpr int kIf2Payload[16] = {12, 13, 15, 17, 18, 20, 25, 30, 5, 0, 0, 0, 0, 0, 0, 0};
constexpr int kClassBits[9] = {95, 103, 118, 134, 148, 159, 204, 244, 35};
// Parameters up to the end of the first subframe: three LSF indices, a lag, two codebook words and
// a gain make 7 for modes 0 to 4; mode 7 has 5 + 1 + 1 + 10 + 1 = 18.
constexpr int kFirstSubframeParams[8] = {7, 7, 7, 7, 7, 8, 12, 18};

// Maps the i-th transmitted bit to its place in parameter order; i must stay below the mode's
// kClassBits entry.
int AmrNbDecOrderEntry(int mode, int i) {
  switch (mode) {
    case 0:
      return kOrder0[i];
    case 1:
      return kOrder1[i];
    case 2:
      return kOrder2[i];
    case 3:
      return kOrder3[i];
    case 4:
      return kOrder4[i];
    case 5:
      return kOrder5[i];
    case 6:
      return kOrder6[i];
    case 7:
      return kOrder7[i];
    default:
      return kOrder8[i];
  }
}

struct AmrNbDecInstance {
  AmrNbDecCore core;
  uint32_t inputFormat;
  uint32_t stereo;
  // Whether the last decoded frame was a homing frame; a new instance starts as if it had been.
  bool homed;
  // Stands in for the mode when a frame carries none, so it is stored only after the range check
  // in AmrNbDecDecode.
  int lastMode;
  AmrNbDecRxType lastRxType;
};

bool AmrNbDecValidSettings(const AmrNbDecConfig& config) {
  return (config.inputFormat == AmrNbDecFormatStorage || config.inputFormat == AmrNbDecFormatIf2 ||
          config.inputFormat == AmrNbDecFormatSerial) &&
         config.stereo <= 1;
}

// Turns bit words in parameter order (the serial frame's order) into parameters.
void AmrNbDecBitsToParams(const uint8_t* bits, int mode, int16_t* params) {
  std::memset(params, 0, kMaxParams * sizeof(int16_t));
  const int8_t* widths = AmrNbDecParamWidths(mode);
  int position = 0;
  for (int p = 0; p < AmrNbDecParamCount(mode); ++p) {
    int value = 0;
    // Most significant bit first: bits 1, 0, 1 give 5.
    for (int b = 0; b < widths[p]; ++b) value = (value << 1) | bits[position++];
    params[p] = int16_t(value);
  }
}

// Whether the frame's first `count` parameters equal the homing frame's.
bool AmrNbDecIsHomingFrame(const int16_t* params, int mode, int count) {
  if (mode < 0 || mode > 7) return false;
  for (int i = 0; i < count; ++i) {
    if (params[i] != AmrNbDecHomingParam(mode, i)) return false;
  }
  return true;
}

struct AmrNbDecParsedFrame {
  int mode;
  AmrNbDecRxType rxType;
  int16_t params[kMaxParams];
};

// The storage format: a header octet, then the class-ordered bits most significant first.
int AmrNbDecUnpackStorage(AmrNbDecInstance& d, const uint8_t* in, uint32_t size, AmrNbDecParsedFrame& frame) {
  const int type = amr::AmrStorageFrameType(in[0]);
  const bool quality = amr::AmrStorageFrameGood(in[0]);
  const int bytes = 1 + kStoragePayload[type];
  // A short frame gives -1 before any payload is read, and AmrNbDecDecode then reports no input
  // used.
  if (size < uint32_t(bytes)) return -1;
  uint8_t bits[250] = {};
  if (type > 8) {
    frame.rxType = kNoData;
    frame.mode = d.lastMode;
  } else {
    const int mode = type;
    for (int i = 0; i < kClassBits[mode]; ++i) bits[AmrNbDecOrderEntry(mode, i)] = uint8_t(amr::AmrStorageBit(in, i));
    if (mode < 8) {
      frame.mode = mode;
      frame.rxType = quality ? kSpeechGood : kSpeechBad;
    } else {
      const int sti = amr::AmrStorageBit(in, amr::kSidUpdateBit);
      // The mode indication is written least significant bit first.
      int indication = 0;
      for (int k = 0; k < 3; ++k) indication |= amr::AmrStorageBit(in, amr::kSidUpdateBit + 1 + k) << k;
      frame.mode = indication;
      // A cleared quality bit outranks the update bit, so such a SID frame is never taken as an
      // update.
      frame.rxType = !quality ? kSidBad : sti ? kSidUpdate : kSidFirst;
    }
  }
  const bool sid = frame.rxType == kSidUpdate || frame.rxType == kSidBad || frame.rxType == kSidFirst;
  // A SID frame's mode names a speech mode, but its bits follow the SID layout, so the layout is
  // chosen apart from frame.mode.
  AmrNbDecBitsToParams(bits, sid ? kModeSid : frame.mode, frame.params);
  return bytes;
}

int AmrNbDecUnpackIf2(AmrNbDecInstance& d, const uint8_t* in, uint32_t size, AmrNbDecParsedFrame& frame) {
  const int type = in[0] & 15;
  const int bytes = 1 + kIf2Payload[type];
  if (size < uint32_t(bytes)) return -1;
  uint8_t bits[250] = {};
  if (type <= 8) {
    for (int i = 0; i < kClassBits[type]; ++i) {
      // Bits run from the least significant end after the four type bits: i = 0 is bit 4 of octet
      // 0, i = 4 is bit 0 of octet 1.
      const int bit = i + 4;
      bits[AmrNbDecOrderEntry(type, i)] = (in[bit / 8] >> (bit % 8)) & 1;
    }
  }
  AmrNbDecBitsToParams(bits, type <= 8 ? type : 0, frame.params);
  if (type > 8) std::memset(frame.params, 0, sizeof frame.params);
  frame.mode = type;
  if (type < 8) {
    frame.rxType = kSpeechGood;
  } else if (type == 8) {
    // The 35 SID bits fill bits 4 to 38, so the update flag is bit 39, the top bit of octet 4.
    frame.rxType = (in[4] >> 7) & 1 ? kSidUpdate : kSidFirst;
    frame.mode = in[5];
  } else if (type == 15) {
    frame.rxType = kNoData;
    frame.mode = d.lastMode;
  } else {
    // Types 9 to 14 continue what came before, as bad comfort noise or bad speech. The comparison
    // depends on the order of the AmrNbDecRxType values.
    frame.rxType = d.lastRxType >= kSidFirst ? kSidBad : kSpeechBad;
    frame.mode = d.lastMode;
  }
  return bytes;
}

AmrNbDecRxType AmrNbDecTxToRxType(int tx) {
  constexpr AmrNbDecRxType kMap[8] = {kSpeechGood,     kSidFirst,  kSidUpdate, kNoData,
                                      kSpeechDegraded, kSpeechBad, kSidBad,    kOnset};
  return tx >= 0 && tx < 8 ? kMap[tx] : kSpeechGood;
}

int AmrNbDecReadSerial(AmrNbDecInstance& d, const uint8_t* in, uint32_t size, AmrNbDecParsedFrame& frame,
                       bool* refused) {
  if (size < uint32_t(kSerialBytes)) return -1;
  frame.rxType = AmrNbDecTxToRxType(amr::AmrSerialWord(in, 0));
  int mode = amr::AmrSerialWord(in, 245);
  if (mode < 0 || mode > 8) {
    if (frame.rxType != kNoData) {
      *refused = true;
      // The refused block still counts as used, so the caller can move past it.
      return kSerialBytes;
    }
    mode = -1;
  }
  // A no-data frame may carry an invalid mode; taking the last one keeps -1 away from the width
  // tables.
  frame.mode = frame.rxType == kNoData ? d.lastMode : mode;
  const bool sid = frame.rxType == kSidUpdate || frame.rxType == kSidBad || frame.rxType == kSidFirst;
  uint8_t bits[250] = {};
  const int paramMode = sid ? kModeSid : frame.mode;
  if (frame.rxType != kNoData) {
    // The bits are already in parameter order, so no order table is applied; a word other than 1
    // reads as a zero bit.
    for (int i = 0; i < kClassBits[paramMode]; ++i) bits[i] = amr::AmrSerialWord(in, 1 + i) == 1;
  }
  AmrNbDecBitsToParams(bits, paramMode, frame.params);
  return kSerialBytes;
}

Result AmrNbDecOpen(void** handle, const CodecOpenDefaults* defaults, const void* config, const uint8_t*, uint32_t) {
  if (handle == nullptr || defaults == nullptr || config == nullptr) return E_POINTER;
  AmrNbDecConfig settings;
  std::memcpy(&settings, config, sizeof settings);
  if (!AmrNbDecValidSettings(settings)) return E_INVALIDARG;
  HeapPtr<AmrNbDecInstance> d = MakeOnHeap<AmrNbDecInstance>();
  if (d != nullptr) {
    AmrNbDecCoreReset(d->core);
    d->inputFormat = settings.inputFormat;
    d->stereo = settings.stereo;
    d->homed = true;
  }
  return HandOver(std::move(d), handle);
}

Result AmrNbDecClose(void* handle) { return CloseState<AmrNbDecInstance>(handle); }

constexpr ParamAnswer kParamAnswers[] = {
    {CodecParamBufferRequirements, false,
     [](void*, void* buffer, uint32_t size, uint32_t* outSize) {
       return AnswerBufferRequirements({20, kInputHint, kMonoBytes, 0, 0}, buffer, size, outSize);
     }},
    {CodecParamFormat, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       const auto& d = *StateOf<AmrNbDecInstance>(handle);
       const AmrNbDecConfig record = {sizeof(AmrNbDecConfig), d.inputFormat, d.stereo};
       return AnswerRecord(&record, sizeof record, buffer, size, outSize);
     }},
    {CodecParamStreamDescription, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       const uint32_t channels = StateOf<AmrNbDecInstance>(handle)->stereo + 1;
       const StreamValues values = {
           8000, channels, kInputHint, kInputHint, channels * kMonoBytes, channels * kMonoBytes, 1, kCodecName};
       return AnswerStreamDescription(values, buffer, size, outSize, {.writesSizeWord = true});
     }},
    {CodecParamExtensions, false,
     [](void*, void* buffer, uint32_t size, uint32_t* outSize) {
       return AnswerExtensions(kExtensions, buffer, size, outSize);
     }},
};

Result AmrNbDecGetParam(void* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerParam(kParamAnswers, handle, id, buffer, size, outSize);
}

// Replaces the input format and channel choice for the frames that follow; the speech core, homing
// flag and last mode carry on untouched.
Result AmrNbDecSetParam(void* handle, uint32_t id, const void* buffer, uint32_t size) {
  if (handle == nullptr || buffer == nullptr) return E_POINTER;
  if (id != CodecParamFormat) return CodecErrParamNotFound;
  if (size < sizeof(AmrNbDecConfig)) return E_INVALIDARG;
  AmrNbDecConfig settings;
  std::memcpy(&settings, buffer, sizeof settings);
  if (!AmrNbDecValidSettings(settings)) return E_INVALIDARG;
  auto& d = *StateOf<AmrNbDecInstance>(handle);
  d.inputFormat = settings.inputFormat;
  d.stereo = settings.stereo;
  return S_OK;
}

Result AmrNbDecProbe(void* handle, const uint8_t* data, uint32_t, uint32_t mode, const char16_t* name, uint32_t,
                     uint32_t* score, StreamDescription* description) {
  return ProbeByName(handle, kExtensions, data, mode, name, score, description, kCodecName, 1, 8000);
}

Result AmrNbDecDecode(void* handle, const void*, const uint8_t* in, uint32_t inSize, uint32_t* used, uint8_t* output,
                      uint32_t outSize, uint32_t* written, uint32_t, uint32_t* flags) {
  if (!DecodeArgumentsGiven(handle, in, used, output, written, flags)) return E_POINTER;
  *used = 0;
  *written = 0;
  *flags = 0;
  auto& d = *StateOf<AmrNbDecInstance>(handle);
  if (inSize == 0) return CodecErrNeedInput;
  const uint32_t outBytes = (d.stereo + 1) * kMonoBytes;
  // Tested before any input is parsed, so the same frame can be given again with a larger buffer.
  if (outSize < outBytes) return CodecErrOutputTooSmall;
  AmrNbDecParsedFrame frame{};
  bool refused = false;
  int bytes;
  switch (d.inputFormat) {
    case AmrNbDecFormatStorage:
      bytes = AmrNbDecUnpackStorage(d, in, inSize, frame);
      break;
    case AmrNbDecFormatIf2:
      bytes = AmrNbDecUnpackIf2(d, in, inSize, frame);
      break;
    default:
      bytes = AmrNbDecReadSerial(d, in, inSize, frame, &refused);
      break;
  }
  if (bytes < 0) return CodecErrNeedInput;
  *used = uint32_t(bytes);
  if (refused) return CodecErrNeedInput;
  const bool speech =
      frame.rxType != kSidFirst && frame.rxType != kSidUpdate && frame.rxType != kSidBad && frame.rxType != kNoData;
  // A speech frame needs a speech mode, comfort noise one of 0 to 8; a refused frame leaves the last mode.
  if (frame.mode < 0 || frame.mode > (speech ? 7 : 8)) return CodecErrBadData;
  d.lastMode = frame.mode;

  int16_t pcm[kFrame];
  // Zero for comfort noise and no data, which therefore never count as homing frames.
  const int count = speech && frame.mode < 8 ? AmrNbDecParamCount(frame.mode) : 0;
  const bool if2 = d.inputFormat == AmrNbDecFormatIf2;
  bool homing = count > 0 && AmrNbDecIsHomingFrame(frame.params, frame.mode, count);
  // Once homed, an IF2 frame needs only its first-subframe parameters to match, 7 of the 17 in
  // mode 0.
  if (d.homed && count > 0 && if2)
    homing = AmrNbDecIsHomingFrame(frame.params, frame.mode, kFirstSubframeParams[frame.mode]);
  // A homing frame that follows another gives the constant 8 without running the decoder.
  if (homing && d.homed) {
    for (int16_t& sample : pcm) sample = 8;
  } else {
    AmrNbDecDecodeParams(d.core, frame.mode, frame.rxType, frame.params, pcm);
    // Clears the three low bits, leaving 13 significant ones: 13 becomes 8 and -1 becomes -8.
    for (int16_t& sample : pcm) sample = int16_t(sample & 0xFFF8);
  }
  // Reset after decoding, so the first homing frame is still decoded from the old state and the
  // next frame starts from the initial one.
  if (homing) AmrNbDecCoreReset(d.core);
  d.homed = homing;
  if (if2) {
    d.lastRxType = frame.rxType;
  }
  auto* out = reinterpret_cast<uint8_t*>(output);
  for (int i = 0; i < kFrame; ++i) {
    const uint8_t lo = uint8_t(pcm[i]), hi = uint8_t(uint16_t(pcm[i]) >> 8);
    const int step = d.stereo ? 4 : 2;
    out[i * step] = lo;
    out[i * step + 1] = hi;
    if (d.stereo) {
      out[i * step + 2] = lo;
      out[i * step + 3] = hi;
    }
  }
  *written = outBytes;
  return S_OK;
}

}  // namespace

// The reset entry is the shared CodecResetNop; here AmrNbDecCoreReset runs only in AmrNbDecOpen
// and after a homing frame.
const CodecOps kAmrNbDecOps = {AmrNbDecOpen,  AmrNbDecClose,  AmrNbDecGetParam, AmrNbDecSetParam,
                               AmrNbDecProbe, AmrNbDecDecode, CodecResetNop};

}  // namespace zkaudec
