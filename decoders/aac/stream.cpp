/*
 * Recognises how an AAC stream is framed (ADIF, ADTS, LOAS, LATM or raw) and reads the headers
 * between its raw data blocks. AacDecDetectStream picks the kind and stores it in the stream
 * record; AacDecStreamHeader then runs once per block and dispatches on that kind. The record
 * carries the state between calls: the configuration, the block index, the sampling rate that
 * later headers must repeat, and the bit rate counters. Functions return 0 or a code, and a search
 * that runs out of input leaves the reader at the point to resume from.
 */
#include "common/codec.h"
#include "decoders/aac/config.h"

#include <array>
#include <cstring>

namespace zkaudec::aac {
namespace {

constexpr uint32_t kAdifId = 0x41444946;  // "ADIF"
constexpr uint32_t kAdtsSync = 0xFFF;
constexpr uint32_t kLoasSync = 0x2B7;
// From the sync word to the home bit: 12 + 1 + 2 + 1 + 2 + 4 + 1 + 3 + 1 + 1 bits, the part that
// consecutive frames share.
constexpr int kAdtsFixedBits = 28;
constexpr int kPceElementId = 5;

// Entry i is the CRC register after the byte i has been shifted in, MSB first, with the polynomial
// 0x8005. Entry 1, for instance, is shifted seven times to 0x8000, and the eighth shift carries
// out and leaves 0x8005.
constexpr auto kCrcTable = [] {
  std::array<uint16_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
    table[i] = crc;
  }
  return table;
}();

// Clears the whole configuration first, so without a program config pcePresent stays 0. The
// extension rate starts equal to the core rate.
void AacDecConfigFromHeader(AacDecAudioConfig& config, int objectType, int channelConfig, int rateIndex,
                            const AacDecProgramConfig* pce) {
  std::memset(&config, 0, sizeof config);
  config.objectType = objectType;
  config.channelConfig = static_cast<uint8_t>(channelConfig);
  config.rateIndex = rateIndex;
  config.coreRate = config.extensionRate = AacDecSamplingRate(rateIndex);
  config.frameLength = 1024;
  if (pce) config.pce = *pce, config.pcePresent = 1;
}

// Parses one ADTS header at the reader (after the sync search); false when it is not valid.
bool AacDecParseAdtsHeader(AacDecAdtsHeader& h, AacDecReader& reader) {
  const uint32_t start = reader.position;
  AacDecReadBits(reader, 12);
  h.id = static_cast<uint8_t>(AacDecReadBit(reader));
  h.layer = static_cast<uint8_t>(AacDecReadBits(reader, 2));
  h.crcPresent = static_cast<uint8_t>(!AacDecReadBit(reader));
  h.profile = static_cast<uint8_t>(AacDecReadBits(reader, 2));
  h.rateIndex = static_cast<uint8_t>(AacDecReadBits(reader, 4));
  h.privateBit = static_cast<uint8_t>(AacDecReadBit(reader));
  h.channelConfig = static_cast<uint8_t>(AacDecReadBits(reader, 3));
  h.originalCopy = static_cast<uint8_t>(AacDecReadBit(reader));
  h.home = static_cast<uint8_t>(AacDecReadBit(reader));
  h.copyrightBit = static_cast<uint8_t>(AacDecReadBit(reader));
  h.copyrightStart = static_cast<uint8_t>(AacDecReadBit(reader));
  h.frameLength = static_cast<uint16_t>(AacDecReadBits(reader, 13));
  h.bufferFullness = static_cast<uint16_t>(AacDecReadBits(reader, 11));
  h.blocks = static_cast<uint8_t>(AacDecReadBits(reader, 2));
  // The 56 bits read so far are hashed from the buffer itself, so all seven bytes must be present;
  // the caller checks that. headerCrc is a running value handed on through AacDecStreamHeader and
  // is not compared with crcCheck here.
  if (h.crcPresent) {
    h.headerCrc = AacDecCrc16Update(0xFFFF, reader.data, start, 56);
    h.crcCheck = static_cast<uint16_t>(AacDecReadBits(reader, 16));
  }
  h.headerBytes = h.crcPresent ? 9 : 7;
  const int channels = AacDecChannelsOfConfiguration(h.channelConfig);
  const uint32_t frameBits = uint32_t(h.frameLength) * 8;
  // The 6144-bit limit holds per channel and raw data block, for the payload after the header.
  const uint32_t headerBits = uint32_t(h.headerBytes) * 8;
  // A damaged frame length can be shorter than the header; 0 keeps the unsigned difference from
  // wrapping to a huge payload.
  const uint32_t payloadBits = frameBits > headerBits ? frameBits - headerBits : 0;
  // Two channels and one block (blocks = 0) allow 12288 bits, that is 1536 bytes. A frame of 7
  // bytes without a CRC fails the second test, 56 > 60, while one of 8 bytes passes. Channel
  // configuration 0 gives no count here, so the limit is waived.
  return h.layer == 0 && (channels == 0 || uint32_t(channels) * 6144 * (h.blocks + 1u) >= payloadBits) &&
         frameBits > headerBits + 4 && h.rateIndex < 12;
}

// Searches byte by byte for a header that is valid in itself and agrees with the frame after it,
// then updates the stream record from it. On success the reader stands behind the header, and
// behind a program config if one was read.
int32_t AacDecFindAdtsFrame(AacDecStreamRecord& stream, AacDecReader& reader) {
  AacDecAdtsHeader& h = stream.adts;
  std::memset(&h, 0, sizeof h);
  if (reader.position & 7) AacDecReadBits(reader, static_cast<int>(8 - (reader.position & 7)));
  uint32_t skipped = 0;
  for (;;) {
    while (BitReaderPeekPadded(reader, 12) != kAdtsSync && reader.bitsLeft >= 12)
      AacDecSkipBits(reader, 8), skipped += 8;
    // 56 bits are a header without its CRC field. For a valid header with one, the frame length
    // test below makes sure that the field was within the input.
    if (reader.bitsLeft < 56) return CodecErrNeedInput;
    const uint32_t sync = reader.position;
    const int32_t budget = reader.bitsLeft;
    bool valid = AacDecParseAdtsHeader(h, reader);
    // The whole frame must be in the buffer. The reader goes back to the sync word, so the bytes
    // before it count as consumed and the frame is parsed again once more input is there.
    if (valid && uint32_t(budget) < uint32_t(h.frameLength) * 8) {
      reader.position = sync, reader.bitsLeft = budget;
      return CodecErrNeedInput;
    }
    if (valid) {
      // The next frame's fixed part must agree with this one's.
      AacDecReader next = reader;
      next.position = sync, next.bitsLeft = budget;
      const uint32_t fixed = BitReaderPeekPadded(next, kAdtsFixedBits);
      AacDecSkipBits(next, uint32_t(h.frameLength) * 8);
      const int32_t follow = budget - int32_t(h.frameLength) * 8;
      if (follow > 0) {
        // With less than 28 bits behind the frame only those are compared: 8 bits left are tested
        // against fixed >> 20. A frame that ends exactly with the input is accepted without this
        // check.
        const int bits = follow < kAdtsFixedBits ? follow : kAdtsFixedBits;
        valid = BitReaderPeekPadded(next, bits) == fixed >> (kAdtsFixedBits - bits);
      }
    }
    // Several blocks with a CRC are not decoded.
    if (valid && h.crcPresent && h.blocks > 0) valid = false;
    if (valid) break;
    // A false sync: the search resumes one byte after it, not after the header, since the true
    // sync word may lie within the bytes just parsed.
    reader.position = sync, reader.bitsLeft = budget;
    AacDecSkipBits(reader, 8), skipped += 8;
    std::memset(&h, 0, sizeof h);
  }
  h.skippedBytes = skipped / 8;
  const int32_t rate = AacDecSamplingRate(h.rateIndex);
  // Only the first header sets the rate. firstHeaderRead survives the counter reset in
  // AacDecDetectStream, so a later header with another rate is refused.
  if (stream.bitRate.frames == 0 && !stream.firstHeaderRead) {
    stream.streamRate = static_cast<uint32_t>(rate);
  } else if (static_cast<uint32_t>(rate) != stream.streamRate) {
    return CodecErrBadData;
  }
  if (h.channelConfig == 0 && reader.bitsLeft > 42 && BitReaderPeekPadded(reader, 3) == kPceElementId) {
    const int32_t start = reader.bitsLeft;
    AacDecReadBits(reader, 3);
    AacDecParseProgramConfig(h.pce, reader, start);
    h.pcePresent = 1;
  }
  if (!stream.firstHeaderRead || stream.bitRate.frames == 0)
    AacDecConfigFromHeader(stream.config, h.profile + 1, h.channelConfig, h.rateIndex, h.pcePresent ? &h.pce : nullptr);
  stream.firstHeaderRead = true;
  stream.bitRate.channels =
      static_cast<uint32_t>(h.pcePresent ? h.pce.channels : AacDecChannelsOfConfiguration(h.channelConfig));
  AacDecBitRateAddFrame(stream, skipped, uint32_t(h.frameLength) * 8, uint32_t(h.bufferFullness) * 32);
  stream.subframes = h.blocks + 1u;
  stream.blockIndex = 0;
  stream.configured = true;
  stream.kind = AacDecStreamAdts;
  return 0;
}

// Unlike the other formats this header occurs once, at the start of the stream. The record's
// configuration and kind are written only after the checks have passed, so a failed probe leaves
// both as they were.
int32_t AacDecOpenAdif(AacDecStreamRecord& stream, AacDecReader& reader) {
  AacDecAdifHeader& h = stream.adif;
  std::memset(&h, 0, sizeof h);
  if (BitReaderPeekPadded(reader, 32) != kAdifId) return CodecErrBadData;
  if (reader.bitsLeft < 63) return CodecErrNeedInput;
  const int32_t start = reader.bitsLeft;
  AacDecReadBits(reader, 32);
  h.copyrightPresent = static_cast<uint8_t>(AacDecReadBit(reader));
  if (h.copyrightPresent)
    for (int i = 0; i < 9; ++i) h.copyright[i] = static_cast<uint8_t>(AacDecReadBits(reader, 8));
  h.originalCopy = static_cast<uint8_t>(AacDecReadBit(reader));
  h.home = static_cast<uint8_t>(AacDecReadBit(reader));
  h.bitstreamType = static_cast<uint8_t>(AacDecReadBit(reader));
  h.bitrate = AacDecReadBits(reader, 23);
  h.numPce = static_cast<uint8_t>(AacDecReadBits(reader, 4));
  AacDecProgramConfig pce{};
  // numPce is one less than the number of program configs. Each overwrites the one before, so the
  // last is the one that configures the decoder.
  for (int i = 0; i <= h.numPce; ++i) {
    h.bufferFullness = h.bitstreamType == 0 ? AacDecReadBits(reader, 20) : 0;
    AacDecParseProgramConfig(pce, reader, start);
  }
  // A header that runs past the input shows as a negative budget, tested once here instead of
  // after each read.
  if (reader.bitsLeft < 0) return CodecErrNeedInput;
  h.headerBytes = (static_cast<uint32_t>(start - reader.bitsLeft) + 7) / 8;
  if (pce.rateIndex >= 12 || pce.channels == 0) return CodecErrBadData;
  AacDecConfigFromHeader(stream.config, pce.objectType + 1, 0, pce.rateIndex, &pce);
  stream.configured = true;
  stream.kind = AacDecStreamAdif;
  stream.headerBytes = h.headerBytes;
  stream.subframes = 1;
  return 0;
}

// AudioMuxElement with muxConfigPresent: 0, 1 (no configuration yet) or a failure.
int32_t AacDecAudioMuxElement(AacDecStreamRecord& stream, AacDecReader& reader) {
  AacDecLatmState& latm = stream.latm;
  if (stream.kind != AacDecStreamLatmOutOfBand) {
    latm.useSameStreamMux = static_cast<uint8_t>(AacDecReadBit(reader));
    if (!latm.useSameStreamMux) {
      // Parsed into a copy, so a broken configuration does not damage the one in use.
      AacDecLatmState parsed = latm;
      if (int32_t r = AacDecParseStreamMuxConfig(parsed, reader); r != 0) return r;
      latm = parsed;
      stream.configured = true;
    } else if (!latm.configured) {
      return 1;
    }
  }
  if (latm.numSubFrames + 1 > kMaxSubframes) return CodecErrUnsupported;
  for (int i = 0; i <= latm.numSubFrames; ++i) {
    if (!latm.allStreamsSameTimeFraming) return CodecErrUnsupported;
    uint32_t total = 0;
    for (int layer = 0; layer <= latm.numLayer; ++layer) {
      if (latm.frameLengthType[layer] != 0) return CodecErrUnsupported;
      uint32_t length = 0;
      // A length is a run of bytes that ends with the first one below 255: 255, 255, 90 means 600
      // bytes, and exactly 255 is sent as 255, 0.
      for (uint32_t part = 255; part == 255 && reader.bitsLeft >= 8;) {
        part = AacDecReadBits(reader, 8);
        length += part;
      }
      // Only layer 0 keeps its length, for AacDecSubframeReader; the other layers count in the
      // total so that they are skipped.
      if (layer == 0) latm.slotLength[i] = length;
      total += length;
    }
    latm.payloadStart[i] = reader.position;
    if (reader.bitsLeft < 0 || uint32_t(reader.bitsLeft) < total * 8) return CodecErrNeedInput;
    AacDecConsumeBits(reader, total * 8);
    if (i == latm.numSubFrames) latm.payloadStart[i + 1] = reader.position;
  }
  if (latm.otherDataPresent) {
    if (reader.bitsLeft < 0 || latm.otherDataLenBits > uint32_t(reader.bitsLeft)) return CodecErrNeedInput;
    AacDecConsumeBits(reader, latm.otherDataLenBits);
  }
  // Skips to the next byte boundary: 5 bits at bit 3 of a byte, none when already aligned.
  AacDecReadBits(reader, static_cast<int>((8 - (reader.position & 7)) & 7));
  latm.endBit = reader.position;
  stream.subframes = latm.numSubFrames + 1u;
  const AacDecAudioConfig& c = latm.config;
  stream.bitRate.channels =
      static_cast<uint32_t>(c.pcePresent ? c.pce.channels : AacDecChannelsOfConfiguration(c.channelConfig));
  return 0;
}

// Adopts the configuration's rate until a frame has been counted; from then on a change of rate is
// an error.
int32_t AacDecCheckStreamRate(AacDecStreamRecord& stream) {
  const uint32_t rate = static_cast<uint32_t>(stream.latm.config.coreRate);
  if (stream.bitRate.frames == 0) {
    stream.streamRate = rate;
  } else if (rate != stream.streamRate) {
    return CodecErrBadData;
  }
  return 0;
}

int32_t AacDecLatmHeader(AacDecStreamRecord& stream, AacDecReader& reader, bool detecting) {
  const int32_t r = AacDecAudioMuxElement(stream, reader);
  if (r != 0) return r;
  if (int32_t rate = AacDecCheckStreamRate(stream); rate != 0) return rate;
  stream.blockIndex = 0;
  if (detecting) stream.kind = stream.outOfBand ? AacDecStreamLatmOutOfBand : AacDecStreamLatm;
  return 0;
}

// Looks for the 11-bit sync word, takes the 13-bit byte length and parses the element. Any failure
// inside the element, including a missing configuration, moves the search one byte on, so the loop
// ends with a good element, a changed rate or too little input.
int32_t AacDecLoasHeader(AacDecStreamRecord& stream, AacDecReader& reader) {
  for (;;) {
    uint32_t skipped = 0;
    while (BitReaderPeekPadded(reader, 11) != kLoasSync && reader.bitsLeft > 23)
      AacDecSkipBits(reader, 8), skipped += 8;
    stream.latm.skippedBits = skipped;
    const uint32_t start = reader.position;
    const int32_t budget = reader.bitsLeft;
    if (reader.bitsLeft < 24) return CodecErrNeedInput;
    AacDecReadBits(reader, 11);
    const uint32_t length = AacDecReadBits(reader, 13);
    if (uint32_t(reader.bitsLeft) < length * 8) {
      reader.position = start, reader.bitsLeft = budget;
      return CodecErrNeedInput;
    }
    // The element is read within its announced length.
    AacDecReader element = reader;
    element.bitsLeft = static_cast<int32_t>(length * 8);
    // The kind is switched for the call so that the element's own configuration flag is read, and
    // put back in case the element fails.
    const AacDecStreamKind kind = stream.kind;
    stream.kind = AacDecStreamLoas;
    int32_t r = AacDecAudioMuxElement(stream, element);
    stream.kind = kind;
    if (r == 0) {
      if (int32_t rate = AacDecCheckStreamRate(stream); rate != 0) return rate;
      stream.kind = AacDecStreamLoas;
      stream.blockIndex = 0;
      // The announced length decides where the element ends, whatever position the parse itself
      // stopped at.
      stream.latm.endBit = reader.position + length * 8;
      reader.position = stream.latm.endBit;
      reader.bitsLeft = budget - 24 - static_cast<int32_t>(length * 8);
      return 0;
    }
    reader.position = start, reader.bitsLeft = budget;
    AacDecSkipBits(reader, 8);
  }
}

}  // namespace

// Needs a reader over the same buffer that the header was parsed from, since payloadStart holds
// bit positions in it, and i below stream.subframes.
AacDecReader AacDecSubframeReader(const AacDecStreamRecord& stream, const AacDecReader& whole, int i) {
  AacDecReader sub = whole;
  BitReaderSeek(sub, stream.latm.payloadStart[i]);
  // What follows the payload (other layers, the next subframe, other data) is no part of the block.
  const int32_t payloadBits = static_cast<int32_t>(stream.latm.slotLength[i] * 8);
  if (sub.bitsLeft > payloadBits) sub.bitsLeft = payloadBits;
  return sub;
}

// Continues from the given crc, so a sum can be built in pieces. From a byte boundary whole bytes
// go through the table and the rest bit by bit: 20 bits take two look-ups and four single steps.
// An unaligned start uses single steps throughout, with the same result.
uint16_t AacDecCrc16Update(uint16_t crc, const uint8_t* data, uint32_t startBit, uint32_t bits) {
  uint32_t bit = startBit;
  if ((bit & 7) == 0) {
    for (; bits >= 8; bits -= 8, bit += 8)
      crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ data[bit >> 3]) & 0xFF]);
  }
  for (; bits; --bits, ++bit) {
    const uint32_t in = (data[bit >> 3] >> (7 - (bit & 7))) & 1;
    const bool top = ((crc >> 15) ^ in) & 1;
    crc = static_cast<uint16_t>(crc << 1);
    if (top) crc ^= 0x8005;
  }
  return crc;
}

// Null until a configuration has been read. The pointer goes into the record, so its contents
// change when a later header brings a new configuration.
const AacDecAudioConfig* AacDecStreamConfig(const AacDecStreamRecord& stream) {
  if (!stream.configured) return nullptr;
  switch (stream.kind) {
    case AacDecStreamLatm:
    case AacDecStreamLatmOutOfBand:
    case AacDecStreamLoas:
      return &stream.latm.config;
    default:
      return &stream.config;
  }
}

// Tries ADIF, ADTS, LOAS and then LATM; plain LATM comes last because it has no sync word to rule
// out other data. Any non-zero result, lack of input included, moves on to the next format.
int32_t AacDecDetectStream(AacDecStreamRecord& stream, const uint8_t* data, uint32_t size, bool isAudioSpecificConfig) {
  AacDecReader reader;
  AacDecReaderInit(reader, data, size);
  if (!data || size == 0) return CodecErrBadData;
  if (isAudioSpecificConfig) {
    const int32_t r = AacDecParseAudioSpecificConfig(stream.config, reader);
    if (r != 0) return CodecErrBadData;
    if (reader.bitsLeft < 0) return CodecErrNeedInput;
    stream.configured = true;
    stream.blockIndex = 0;
    stream.kind = AacDecStreamRaw;
    stream.subframes = 1;
    return 0;
  }
  if (AacDecOpenAdif(stream, reader) == 0) return 0;
  AacDecReaderInit(reader, data, size);
  {
    // The probe works on a copy, since it changes the header, the rate and the counters even when
    // it fails in the end.
    AacDecStreamRecord trial = stream;
    if (AacDecFindAdtsFrame(trial, reader) == 0) {
      stream = trial;
      // The decoder is built for this header's rate: later headers must repeat it.
      stream.bitRate = {};
      stream.configured = true;
      return 0;
    }
  }
  AacDecReaderInit(reader, data, size);
  {
    AacDecStreamRecord trial = stream;
    if (AacDecLoasHeader(trial, reader) == 0) {
      stream = trial;
      // With the frame count back at 0, AacDecCheckStreamRate takes the rate anew from the next
      // header.
      stream.bitRate = {};
      return 0;
    }
  }
  AacDecReaderInit(reader, data, size);
  AacDecStreamRecord trial = stream;
  if (AacDecLatmHeader(trial, reader, true) == 0) {
    stream = trial;
    stream.bitRate = {};
    return 0;
  }
  return CodecErrBadData;
}

int32_t AacDecStreamHeader(AacDecStreamRecord& stream, const uint8_t* in, uint32_t size, uint32_t& headerBytes,
                           AacDecCrcInfo& crc) {
  crc = {};
  headerBytes = 0;
  AacDecReader reader;
  AacDecReaderInit(reader, in, size);
  if (!in) return CodecErrBadData;
  ++stream.blockIndex;
  int32_t r = 0;
  switch (stream.kind) {
    case AacDecStreamAdts:
      // An ADTS header covers blocks + 1 raw data blocks. With blocks = 2 the header call sets the
      // index to 0, the calls with 1 and 2 read nothing, and 3 looks for the next header. After a
      // failed search needHeader forces another one.
      if (stream.needHeader || stream.blockIndex > stream.adts.blocks) {
        r = AacDecFindAdtsFrame(stream, reader);
        stream.needHeader = r != 0;
      }
      if (r == 0) crc = {stream.adts.crcPresent != 0, stream.adts.crcCheck, stream.adts.headerCrc};
      break;
    case AacDecStreamLatm:
    case AacDecStreamLatmOutOfBand:
      r = AacDecLatmHeader(stream, reader, false);
      break;
    case AacDecStreamLoas:
      r = AacDecLoasHeader(stream, reader);
      break;
    default:
      break;
  }
  // Set on failure too, so that the caller can drop what a search has passed over.
  headerBytes = (reader.position + 7) / 8;
  // A LOAS element's payloads are found through payloadStart instead, counted from the start of
  // the input.
  if (stream.kind == AacDecStreamLoas && r == 0) headerBytes = 0;
  return r;
}

void AacDecBitRateAddFrame(AacDecStreamRecord& stream, uint32_t skipped, uint32_t frameBits, uint32_t fullness) {
  AacDecBitRateCounters& c = stream.bitRate;
  constexpr uint32_t kLimit = 1u << 30;
  if (c.frames == 0) {
    c.firstFullness = fullness;
  } else if (c.sum < kLimit) {
    // The first frame is left out of the sum and gives only its fullness, so the sum covers the
    // frames - 1 intervals since. Stopping at 2^30 keeps it within 32 bits; the average then stays
    // as it is.
    c.sum += skipped + frameBits;
  }
  if (skipped == 0) {
    c.lastFullness = fullness;
    // Bits per frame, corrected by the change in buffer fullness. Unsigned wrap-around is harmless
    // while the total is not negative: 3000 bits and a fullness 64 lower in each of 2 channels
    // give 2872.
    if (c.frames > 0 && c.sum < kLimit) c.average = (c.sum + (fullness - c.firstFullness) * c.channels) / c.frames;
    c.frames += 1;
  } else if (c.average != 0) {
    // Estimates the frames lost in the skipped bits, rounded: at an average of 3000 and equal
    // fullness, 6100 bits give 7600 / 3000 = 2.
    c.frames += ((fullness - c.lastFullness) * c.channels + c.average / 2 + skipped) / c.average;
  }
}

int32_t AacDecBitRateGet(const AacDecStreamRecord& stream, uint32_t frameLength, uint32_t& bitRate) {
  bitRate = 0;
  const AacDecBitRateCounters& c = stream.bitRate;
  // One frame spans no interval, so there is no average yet; the result is 0 without an error.
  if (c.frames <= 1) return 0;
  uint32_t rate = 0;
  switch (stream.kind) {
    case AacDecStreamAdts:
      rate = static_cast<uint32_t>(AacDecSamplingRate(stream.adts.rateIndex));
      break;
    case AacDecStreamRaw:
      rate = static_cast<uint32_t>(stream.config.coreRate);
      break;
    case AacDecStreamLatm:
    case AacDecStreamLatmOutOfBand:
    case AacDecStreamLoas:
      if (!stream.latm.allStreamsSameTimeFraming) return E_FAIL;
      rate = static_cast<uint32_t>(stream.latm.config.coreRate);
      if (rate == 0 || frameLength == 0) return E_FAIL;
      break;
    default:
      return E_FAIL;
  }
  if (rate == 0 || frameLength == 0) return CodecErrUnsupported;
  // Rounded to the nearest: 44100 x 3000 / 1024 gives 129199 bits per second. The product needs 64
  // bits, as 96000 x 50000 is already beyond 32.
  bitRate = static_cast<uint32_t>((uint64_t(rate) * c.average + frameLength / 2) / frameLength);
  return 0;
}

}  // namespace zkaudec::aac
