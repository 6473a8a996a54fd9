// The seven operations of the AMR-WB decoder: the three framings, decoder homing, queries and probing.
#include "common/default_ops.h"
#include "common/memory.h"
#include "common/query.h"
#include "common/sample_store.h"
#include "decoders/amr/framing.h"
#include "decoders/amr/wb/amrwb.h"
#include "decoders/amr/wb/speech.h"
#include "decoders/amr/wb/tables/frames.h"

#include <zkaudec/amr.h>

#include <cstring>

namespace zkaudec {
namespace {

using namespace amrwb;

// Runs the codec's operations on one handle that holds the speech state and what some framings
// leave out, such as the mode of a frame that does not name one. A decode call unpacks one frame
// in the handle's framing into bit words, settles its type and mode, then either decodes it or
// answers a repeated homing frame with a constant. Unpacking comes before any change to the speech
// state, so a call that asks for more input can be repeated with the same frame from its start.
// Resetting clears the speech state and the remembered modes but keeps the framing.
constexpr std::u16string_view kExtensions = u".3gp";
constexpr char kCodecName[] = "AMR-WB";
constexpr uint32_t kInputHint = 128;
constexpr uint32_t kOutputBytes = kFrameOut * 2;
// Bytes after the header byte, by frame type: type 0 packs its 132 bits into 17 bytes, type 9 its
// 35 bits into 5, and types 10 to 15 have no payload.
constexpr int kStoragePayload[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, 0, 0, 0, 0, 0, 0};
constexpr QueryRules kShortIsTooSmall = {.shortBuffer = CodecErrOutputTooSmall};

// The tables' lengths decide how many bits are placed, so they must agree with the frame sizes of
// modes 0, 8 and 9.
static_assert(sizeof kOrder0 / sizeof kOrder0[0] == 132 && sizeof kOrder8 / sizeof kOrder8[0] == 477 &&
              sizeof kOrder9 / sizeof kOrder9[0] == 35);

// Puts a storage frame's class-ordered payload bits at their places in parameter order, as bit words.
template <typename Order>
void AmrWbDecPlaceBits(const Order& order, const uint8_t* in, int16_t* bits) {
  constexpr int kCount = int(sizeof order / sizeof order[0]);
  // The k-th stored bit goes to word order[k]. A zero is written as -127, which the reader takes
  // as 0 because it counts just 127 as a one.
  for (int k = 0; k < kCount; ++k) bits[order[k]] = amr::AmrStorageBit(in, k) ? 127 : -127;
}

// Any type outside 0 to 8 falls to the 35-bit table, so the caller has to hold back types above 9.
void AmrWbDecSortStorageBits(int type, const uint8_t* in, int16_t* bits) {
  switch (type) {
    case 0:
      return AmrWbDecPlaceBits(kOrder0, in, bits);
    case 1:
      return AmrWbDecPlaceBits(kOrder1, in, bits);
    case 2:
      return AmrWbDecPlaceBits(kOrder2, in, bits);
    case 3:
      return AmrWbDecPlaceBits(kOrder3, in, bits);
    case 4:
      return AmrWbDecPlaceBits(kOrder4, in, bits);
    case 5:
      return AmrWbDecPlaceBits(kOrder5, in, bits);
    case 6:
      return AmrWbDecPlaceBits(kOrder6, in, bits);
    case 7:
      return AmrWbDecPlaceBits(kOrder7, in, bits);
    case 8:
      return AmrWbDecPlaceBits(kOrder8, in, bits);
    default:
      return AmrWbDecPlaceBits(kOrder9, in, bits);
  }
}

struct AmrWbDecHandle {
  AmrWbDecState state;
  int16_t framing;
  // The mode of the last frame that was neither empty nor lost; empty and lost frames are decoded
  // in it.
  int16_t lastMode;
  // True after a reset or a homing frame: the next frame is then tested on its first subframe's
  // bits alone.
  bool homed;
  // Read by the G.192 framing, where the meaning of an empty frame depends on the frame before it.
  int16_t prevRxType;
  // The mode lent to frames that do not name one. Unlike lastMode, it is set while unpacking.
  int16_t prevMode;
};

struct AmrWbDecParsedFrame {
  AmrWbDecRxType rxType;
  int mode;
  int16_t bits[kMaxBits];
};

// Takes one frame from `in`: its size, or a negative result code.
Result AmrWbDecUnpackFrame(AmrWbDecHandle& d, const uint8_t* in, uint32_t size, AmrWbDecParsedFrame& frame,
                           uint32_t* consumed) {
  *consumed = 0;
  switch (d.framing) {
    case AmrWbDecFramingSerial: {
      if (size < 6) return CodecErrNeedInput;
      const int16_t kind = amr::AmrSerialWord(in, 0), type = amr::AmrSerialWord(in, 1),
                    mode = amr::AmrSerialWord(in, 2);
      if (mode < 0 || mode > 9) return CodecErrBadData;
      int rx = type;
      // With this first word the type is a code from 0 to 3 that is mapped here; otherwise it is
      // taken as the decoder's own type number.
      if (kind == 0x6B21) {
        constexpr int kMap[4] = {kSpeechGood, kSidFirst, kSidUpdate, kNoData};
        if (type >= 0 && type < 4) rx = kMap[type];
      }
      const bool sid = rx >= kSidFirst && rx <= kNoData;
      // Comfort-noise and empty frames take 35 words whatever their mode: 6 + 70 = 76 bytes,
      // against 6 + 506 = 512 for speech in mode 2.
      const int count = sid ? 35 : AmrWbDecFrameBits(mode);
      const uint32_t bytes = 6 + 2 * uint32_t(count);
      if (size < bytes) return CodecErrNeedInput;
      for (int i = 0; i < count; ++i) frame.bits[i] = amr::AmrSerialWord(in, 3 + i);
      frame.rxType = AmrWbDecRxType(rx);
      frame.mode = mode;
      *consumed = bytes;
      return S_OK;
    }
    case AmrWbDecFramingG192: {
      if (size < 4) return CodecErrNeedInput;
      const uint16_t sync = uint16_t(amr::AmrSerialWord(in, 0));
      const int16_t count = amr::AmrSerialWord(in, 1);
      if (sync != 0x6B21 && sync != 0x6B20) return CodecErrBadData;
      if (sync == 0x6B21) {
        int mode = -1;
        // The frame names no mode, so the bit count has to identify it; this works because the ten
        // sizes all differ.
        for (int m = 0; m <= 9; ++m) {
          if (AmrWbDecFrameBits(m) == count) mode = m;
        }
        if (count == 0) {
          // An empty frame right after good speech starts a pause, and further ones carry nothing:
          // speech, empty, empty gives kSpeechGood, kSidFirst, kNoData.
          frame.rxType = d.prevRxType == kSpeechGood ? kSidFirst : kNoData;
          frame.mode = d.prevMode;
        } else if (mode < 0) {
          return CodecErrBadData;
        } else if (mode == 9) {
          frame.rxType = kSidUpdate;
          frame.mode = d.prevMode;
        } else {
          frame.rxType = kSpeechGood;
          frame.mode = mode;
        }
        // Stored before the size check below, yet a repeated call unpacks the same frame: an empty
        // one needs no more than the 4 bytes already present, and the others do not depend on
        // prevRxType.
        d.prevMode = int16_t(frame.mode);
        d.prevRxType = int16_t(frame.rxType);
      } else {
        // A lost frame's count is not matched against the known sizes, so it is bounded here
        // before it sizes the copy into `bits`.
        if (count < 0 || count > kMaxBits) return CodecErrBadData;
        frame.rxType = kSpeechLost;
        frame.mode = d.prevMode;
      }
      const uint32_t bytes = 4 + 2 * uint32_t(count);
      if (size < bytes) return CodecErrNeedInput;
      // A word of 127 is a zero in this framing but a one to the reader, hence the conversion: 129
      // becomes 127, and 127 becomes -127.
      for (int i = 0; i < count; ++i) frame.bits[i] = amr::AmrSerialWord(in, 2 + i) > 127 ? 127 : -127;
      *consumed = bytes;
      return S_OK;
    }
    case AmrWbDecFramingStorage: {
      // The header byte is read without a size check; the decode call has already turned away
      // empty input.
      const int type = amr::AmrStorageFrameType(in[0]);
      const bool quality = amr::AmrStorageFrameGood(in[0]);
      const uint32_t bytes = 1 + uint32_t(kStoragePayload[type]);
      if (size < bytes) return CodecErrNeedInput;
      if (type <= 9) AmrWbDecSortStorageBits(type, in, frame.bits);
      if (type <= 8) {
        frame.rxType = quality ? kSpeechGood : kSpeechBad;
        frame.mode = type;
        // Set for a bad-quality frame too, because its type still names the mode.
        d.prevMode = int16_t(type);
      } else {
        frame.mode = d.prevMode;
        if (type == 9) {
          const bool sti = amr::AmrStorageBit(in, amr::kSidUpdateBit);
          frame.rxType = !quality ? kSidBad : sti ? kSidUpdate : kSidFirst;
        } else {
          frame.rxType = type == 14 ? kSpeechLost : kNoData;
        }
      }
      *consumed = bytes;
      return S_OK;
    }
    default:
      return CodecErrUnsupported;
  }
}

void AmrWbDecResetAll(AmrWbDecHandle& d) {
  AmrWbDecStateReset(d.state, true);
  d.prevRxType = d.prevMode = 0;
  d.lastMode = 0;
  // Lets a homing frame that comes first after the reset be answered at once from its first
  // subframe.
  d.homed = true;
}

Result AmrWbDecOpen(void** handle, const CodecOpenDefaults* defaults, const void* config, const uint8_t*, uint32_t) {
  if (handle == nullptr || defaults == nullptr || config == nullptr) return E_POINTER;
  AmrWbDecConfig settings;
  // Copied as bytes, so the caller's block needs no particular alignment.
  std::memcpy(&settings, config, sizeof settings);
  HeapPtr<AmrWbDecHandle> d = MakeOnHeap<AmrWbDecHandle>();
  if (d != nullptr) {
    AmrWbDecResetAll(*d);
    d->framing = int16_t(settings.framing & 0xFFFF);
  }
  return HandOver(std::move(d), handle);
}

Result AmrWbDecClose(void* handle) { return CloseState<AmrWbDecHandle>(handle); }

Result AmrWbDecReset(void* handle, uint32_t) {
  if (handle == nullptr) return E_POINTER;
  AmrWbDecResetAll(*StateOf<AmrWbDecHandle>(handle));
  return S_OK;
}

constexpr BufferRequirements kBufferRequirements = {20, kInputHint, kOutputBytes, 0, 0};

constexpr ParamAnswer kParamAnswers[] = {
    {CodecParamBufferRequirements, false, AnswerFixedRequirements<kBufferRequirements>},
    {CodecParamFormat, true,
     [](void* handle, void* buffer, uint32_t size, uint32_t* outSize) {
       // The unsigned cast returns the stored 16 bits as they were set: 0xFFFF comes back as
       // 65535, not -1.
       const AmrWbDecConfig record = {sizeof(AmrWbDecConfig), uint16_t(StateOf<AmrWbDecHandle>(handle)->framing)};
       return AnswerRecord(&record, sizeof record, buffer, size, outSize);
     }},
    {CodecParamStreamDescription, true,
     [](void*, void* buffer, uint32_t size, uint32_t* outSize) {
       const StreamValues values = {16000, 1, kInputHint, kInputHint, kOutputBytes, kOutputBytes, 1, kCodecName};
       return AnswerStreamDescription(values, buffer, size, outSize,
                                      {.shortBuffer = CodecErrOutputTooSmall, .writesSizeWord = true});
     }},
    {CodecParamExtensions, false, AnswerFixedExtensions<kExtensions, kShortIsTooSmall>},
    {CodecParamStatistics, true,
     [](void*, void* buffer, uint32_t size, uint32_t* outSize) {
       const uint32_t record = 4;
       return AnswerRecord(&record, sizeof record, buffer, size, outSize);
     }},
};

Result AmrWbDecGetParam(void* handle, uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  return AnswerParam(kParamAnswers, handle, id, buffer, size, outSize, {.bufferFirst = true});
}

// A new framing applies from the next frame on; the speech state and the remembered modes stay. An
// unknown framing is accepted here and reported when a frame is decoded.
Result AmrWbDecSetParam(void* handle, uint32_t id, const void* buffer, uint32_t size) {
  if (handle == nullptr || buffer == nullptr) return E_POINTER;
  if (id != CodecParamFormat) return CodecErrParamNotFound;
  if (size < sizeof(AmrWbDecConfig)) return E_INVALIDARG;
  AmrWbDecConfig settings;
  std::memcpy(&settings, buffer, sizeof settings);
  StateOf<AmrWbDecHandle>(handle)->framing = int16_t(settings.framing & 0xFFFF);
  return S_OK;
}

Result AmrWbDecProbe(void* handle, const uint8_t* data, uint32_t, uint32_t mode, const char16_t* name, uint32_t,
                     uint32_t* score, StreamDescription* description) {
  return ProbeByName(handle, kExtensions, data, mode, name, score, description, kCodecName, 1, 16000);
}

Result AmrWbDecDecode(void* handle, const void*, const uint8_t* in, uint32_t inSize, uint32_t* used, uint8_t* output,
                      uint32_t outSize, uint32_t* written, uint32_t, uint32_t* flags) {
  if (!DecodeArgumentsGiven(handle, in, used, output, written, flags)) return E_POINTER;
  *used = 0;
  *written = 0;
  *flags = 0;
  auto& d = *StateOf<AmrWbDecHandle>(handle);
  // Input is asked for only when the frame is incomplete: a stream's last frames need not fill a buffer.
  if (inSize == 0) return CodecErrNeedInput;
  // Checked before unpacking, so a short output buffer consumes no input and changes no state.
  if (outSize < kOutputBytes) return CodecErrOutputTooSmall;
  // Bit words that a frame does not carry read as zeros.
  AmrWbDecParsedFrame frame{};
  uint32_t consumed = 0;
  if (Result result = AmrWbDecUnpackFrame(d, in, inSize, frame, &consumed); Failed(result)) return result;
  *used = consumed;
  bool homing = false;
  int mode = frame.mode;
  if (frame.rxType == kNoData || frame.rxType == kSpeechLost) {
    mode = d.lastMode;
  } else {
    d.lastMode = int16_t(mode);
    // After a homing frame or a reset, a match on the first subframe is enough, and the speech
    // decoder is not run.
    if (d.homed) homing = AmrWbDecHomingTest(frame.bits, mode, AmrWbDecFirstSubframeBits(mode));
  }
  int16_t pcm[kFrameOut];
  if (homing && d.homed) {
    // 8 has its two lowest bits clear, so the mask below leaves it unchanged.
    for (int16_t& sample : pcm) sample = 8;
  } else {
    AmrWbDecDecodeFrame(d.state, mode, frame.rxType, frame.bits, pcm);
  }
  // Clears the two lowest bits of the sample: 7 becomes 4, and -1 becomes -4.
  for (int16_t& sample : pcm) sample = int16_t(sample & 0xFFFC);
  // The first homing frame is recognised on its whole length and after decoding, so its own output
  // is ordinary speech; it is the next one that gives the constant.
  if (!d.homed) homing = mode <= 8 && AmrWbDecHomingTest(frame.bits, mode, AmrWbDecFrameBits(mode));
  // Runs after the frame's samples are made, so the frame that follows starts from the initial
  // state.
  if (homing) AmrWbDecStateReset(d.state, true);
  d.homed = homing;
  StoreInterleaved(output, kFrameOut, 1, [&](uint32_t i, uint32_t) { return pcm[i]; });
  *written = kOutputBytes;
  return S_OK;
}

}  // namespace

const CodecOps kAmrWbDecOps = {AmrWbDecOpen,  AmrWbDecClose,  AmrWbDecGetParam, AmrWbDecSetParam,
                               AmrWbDecProbe, AmrWbDecDecode, AmrWbDecReset};

}  // namespace zkaudec
