/*
 * Parses the decoder's setup data from a bit reader: the audio specific configuration, the program
 * config element, and the LATM stream mux configuration that wraps the former.
 * AacDecParseStreamMuxConfig calls AacDecParseAudioSpecificConfig, which branches by object type
 * into one of two specific parsers and may read a program config on the way. The nested parsers
 * consume exactly the bits of their fields, since the next field starts where they stop. Reads are
 * not checked one by one; the mux parser tests for a negative bitsLeft afterwards, and other
 * callers of the inner parsers have to do the same.
 */
#include "decoders/aac/config.h"

#include "common/codec.h"

#include <cstring>

namespace zkaudec::aac {
namespace {

constexpr uint32_t kSbrSync = 0x2B7;
constexpr uint32_t kPsSync = 0x548;

// Index 15 announces an explicit 24-bit rate. Indices 12 to 14 have no table entry and give 0,
// which callers reject, as they do an explicit 0.
int32_t AacDecReadRate(AacDecReader& reader, int32_t& index) {
  index = static_cast<int32_t>(AacDecReadBits(reader, 4));
  return index == 15 ? static_cast<int32_t>(AacDecReadBits(reader, 24)) : AacDecSamplingRate(index);
}

// The value 31 is an escape to 6 more bits: 31 followed by 7 gives type 39.
int32_t AacDecReadObjectType(AacDecReader& reader) {
  int32_t type = static_cast<int32_t>(AacDecReadBits(reader, 5));
  if (type == 31) type = 32 + static_cast<int32_t>(AacDecReadBits(reader, 6));
  return type;
}

// startBudget is bitsLeft from where the whole configuration began, passed on for the alignment
// inside the program config. Channel configuration 0 means that the layout comes from that
// element.
void AacDecParseGaSpecificConfig(AacDecAudioConfig& config, AacDecReader& reader, int32_t startBudget) {
  config.frameLengthFlag = static_cast<uint8_t>(AacDecReadBit(reader));
  config.dependsOnCoreCoder = static_cast<uint8_t>(AacDecReadBit(reader));
  if (config.dependsOnCoreCoder) config.coreCoderDelay = static_cast<uint16_t>(AacDecReadBits(reader, 14));
  config.extensionFlag = static_cast<uint8_t>(AacDecReadBit(reader));
  if (config.channelConfig == 0) {
    AacDecParseProgramConfig(config.pce, reader, startBudget);
    config.pcePresent = 1;
  }
  const int32_t type = config.objectType;
  if (type == 6 || type == 20) config.layerNr = static_cast<uint8_t>(AacDecReadBits(reader, 3));
  // Without this flag the resilience fields keep the zeros set by the caller's memset.
  if (config.extensionFlag) {
    if (type == 17 || type == 19 || type == 20 || type == 23) {
      config.sectionResilience = static_cast<uint8_t>(AacDecReadBit(reader));
      config.scalefactorResilience = static_cast<uint8_t>(AacDecReadBit(reader));
      config.spectralResilience = static_cast<uint8_t>(AacDecReadBit(reader));
    } else if (type == 22) {
      // These two fields are read just to reach the flag after them.
      AacDecReadBits(reader, 5);
      AacDecReadBits(reader, 11);
    }
    config.extensionFlag3 = static_cast<uint8_t>(AacDecReadBit(reader));
  }
}

void AacDecParseEldSpecificConfig(AacDecAudioConfig& config, AacDecReader& reader) {
  config.frameLengthFlag = static_cast<uint8_t>(AacDecReadBit(reader));
  config.sectionResilience = static_cast<uint8_t>(AacDecReadBit(reader));
  config.scalefactorResilience = static_cast<uint8_t>(AacDecReadBit(reader));
  config.spectralResilience = static_cast<uint8_t>(AacDecReadBit(reader));
  config.ldSbrPresent = static_cast<uint8_t>(AacDecReadBit(reader));
  if (config.ldSbrPresent) {
    config.ldSbrSamplingRate = static_cast<uint8_t>(AacDecReadBit(reader));
    config.ldSbrCrc = static_cast<uint8_t>(AacDecReadBit(reader));
    // Number of SBR headers per channel configuration, one for each element that carries SBR:
    // configuration 6 has 3. The mask keeps the index within the 8 entries.
    static constexpr uint8_t kHeaders[8] = {0, 1, 1, 2, 3, 3, 3, 4};
    const int count = kHeaders[config.channelConfig & 7];
    config.ldSbrHeaderCount = static_cast<uint8_t>(count);
    for (int h = 0; h < count; ++h) {
      uint8_t* header = config.ldSbrHeaders[h];
      const uint32_t fixed = AacDecReadBits(reader, 16);
      header[0] = static_cast<uint8_t>(fixed >> 8);
      header[1] = static_cast<uint8_t>(fixed);
      // The two extra-header bits are the 2nd and 3rd lowest of the fixed part.
      uint32_t extra = 0;
      int extraBits = 0;
      if (fixed & 2) extra = AacDecReadBits(reader, 5), extraBits = 5;
      if (fixed & 1) extra = extra << 6 | AacDecReadBits(reader, 6), extraBits += 6;
      // Left-aligns the optional bits behind the fixed 16, so the four bytes hold the header as it
      // stood in the stream, padded with zeros. With both flags set, 5 + 6 = 11 bits move up by 5;
      // with the first alone, 5 bits move up by 11.
      const uint32_t packed = extraBits ? extra << (16 - extraBits) : 0;
      header[2] = static_cast<uint8_t>(packed >> 8);
      header[3] = static_cast<uint8_t>(packed);
    }
  }
  // Type 0 ends the extension list, and the bitsLeft test ends it on truncated input. Payloads are
  // skipped unread. Lengths are in bytes with two escapes: 15, then 255, then 10 gives 280 bytes.
  for (uint32_t type = AacDecReadBits(reader, 4); type != 0 && reader.bitsLeft > 0; type = AacDecReadBits(reader, 4)) {
    uint32_t length = AacDecReadBits(reader, 4);
    if (length == 15) {
      const uint32_t add = AacDecReadBits(reader, 8);
      length += add;
      if (add == 255) length += AacDecReadBits(reader, 16);
    }
    AacDecSkipBits(reader, length * 8);
  }
  // Fills the same fields as SBR signalled by object type. Setting the extension type to 5 also
  // keeps the caller from looking for a sync extension. A core rate of 24000 with the rate flag
  // set gives 48000.
  if (config.ldSbrPresent) {
    config.sbrPresent = 1;
    config.extensionObjectType = 5;
    config.extensionRate = config.ldSbrSamplingRate ? config.coreRate * 2 : config.coreRate;
  }
}

// Stores nothing, but every conditional width must be followed, or all later fields would be read
// from the wrong position. The bitsLeft tests stop the set and class loops early on truncated
// input, where up to 255 sets of 63 classes could be claimed.
void AacDecSkipErrorProtectionConfig(AacDecReader& reader) {
  const uint32_t sets = AacDecReadBits(reader, 8);
  const uint32_t interleave = AacDecReadBits(reader, 2);
  AacDecReadBits(reader, 3);
  const uint32_t concatenated = AacDecReadBits(reader, 3);
  for (uint32_t s = 0; s < sets && reader.bitsLeft > 0; ++s) {
    const uint32_t classes = AacDecReadBits(reader, 6);
    for (uint32_t c = 0; c < classes && reader.bitsLeft > 0; ++c) {
      // Initializers in one declaration run left to right, so the three flags are read in stream
      // order. They set the widths below: an escaped length takes 4 bits instead of 16, while an
      // escaped rate or CRC has no field here.
      const uint32_t lengthEscape = AacDecReadBit(reader), rateEscape = AacDecReadBit(reader),
                     crcEscape = AacDecReadBit(reader);
      if (concatenated != 1) AacDecReadBit(reader);
      const uint32_t fec = AacDecReadBits(reader, 2);
      if (fec == 0) AacDecReadBit(reader);
      if (interleave == 2) AacDecReadBits(reader, 2);
      AacDecReadBit(reader);
      AacDecReadBits(reader, lengthEscape ? 4 : 16);
      if (!rateEscape) AacDecReadBits(reader, fec ? 7 : 5);
      if (!crcEscape) AacDecReadBits(reader, 5);
    }
    if (AacDecReadBit(reader))
      for (uint32_t c = 0; c < classes; ++c) AacDecReadBits(reader, 6);
  }
  if (AacDecReadBit(reader)) AacDecReadBits(reader, 10);
}

bool AacDecIsGaType(int32_t t) {
  return t == 1 || t == 2 || t == 3 || t == 4 || t == 6 || t == 7 || t == 17 || (t >= 19 && t <= 23);
}
bool AacDecIsEldSyntaxType(int32_t t) {
  return t == 8 || t == 9 || (t >= 12 && t <= 16) || (t >= 24 && t <= 28) || t == 30 || (t >= 32 && t <= 36) || t == 39;
}

// Two bits give the byte count less one, then the bytes follow with the highest first: count bits
// 01 with bytes 0x01 and 0x2C make 300. Four bytes just fill the result.
uint32_t AacDecLatmGetValue(AacDecReader& reader) {
  const uint32_t bytes = AacDecReadBits(reader, 2) + 1;
  uint32_t value = 0;
  for (uint32_t i = 0; i < bytes; ++i) value = value << 8 | AacDecReadBits(reader, 8);
  return value;
}

// CRC-8 over bits [from, to) of the input: x^8 + x^2 + x + 1, initial 0, MSB first.
uint8_t AacDecCrc8(const AacDecReader& reader, uint32_t from, uint32_t to) {
  uint8_t crc = 0;
  for (uint32_t bit = from; bit < to; ++bit) {
    // Bit positions count from the start of the data with the top bit of each byte first. No
    // bounds are tested here, so the caller must know that the range lies within the input.
    const uint32_t in = (reader.data[bit >> 3] >> (7 - (bit & 7))) & 1;
    const bool top = ((crc >> 7) ^ in) & 1;
    crc = static_cast<uint8_t>(crc << 1);
    if (top) crc ^= 0x07;
  }
  return crc;
}

}  // namespace

// Yields 0 for an index outside the table, which doubles as the mark of an unsupported rate.
int32_t AacDecSamplingRate(int index) {
  static constexpr int32_t kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                         24000, 22050, 16000, 12000, 11025, 8000};
  return index >= 0 && index < 12 ? kRates[index] : 0;
}

// Configuration 7 means 8 channels. Configuration 0 gives 0 because it names no layout of its own.
int AacDecChannelsOfConfiguration(int channelConfig) {
  static constexpr int kChannels[8] = {0, 1, 2, 3, 4, 5, 6, 8};
  return channelConfig >= 0 && channelConfig < 8 ? kChannels[channelConfig] : 0;
}

// Returns 0 on success; after an error the config is partly filled and must not be used. Running
// out of bits is not an error here, so the caller has to check bitsLeft.
int32_t AacDecParseAudioSpecificConfig(AacDecAudioConfig& config, AacDecReader& reader) {
  std::memset(&config, 0, sizeof config);
  const int32_t startBudget = reader.bitsLeft;
  config.objectType = AacDecReadObjectType(reader);
  config.coreRate = AacDecReadRate(reader, config.rateIndex);
  if (config.coreRate == 0) return CodecErrUnsupported;
  config.channelConfig = static_cast<uint8_t>(AacDecReadBits(reader, 4));
  if (config.channelConfig > 7) return CodecErrUnsupported;
  // When an extension type comes first, the rate already read is the core rate. The extension rate
  // follows, and then the core object type, which replaces the extension type before any
  // branching.
  if (config.objectType == kAotSbr || config.objectType == kAotPs) {
    config.sbrPresent = 1;
    config.extensionObjectType = 5;
    int32_t index = 0;
    config.extensionRate = AacDecReadRate(reader, index);
    if (config.extensionRate == 0) return CodecErrUnsupported;
    config.objectType = static_cast<int32_t>(AacDecReadBits(reader, 5));
  }
  const int32_t type = config.objectType;
  if (AacDecIsGaType(type)) {
    AacDecParseGaSpecificConfig(config, reader, startBudget);
  } else if (AacDecIsEldSyntaxType(type)) {
    AacDecParseEldSpecificConfig(config, reader);
  } else {
    // Types in neither set, such as 0 or 5, have no parser here.
    return -1;
  }
  if (type == 17 || (type >= 19 && type <= 27) || type == 39) {
    config.epConfig = static_cast<uint8_t>(AacDecReadBits(reader, 2));
    if (config.epConfig >= 2) AacDecSkipErrorProtectionConfig(reader);
    if (config.epConfig == 3) {
      config.directMapping = static_cast<uint8_t>(AacDecReadBit(reader));
      return CodecErrUnsupported;
    }
  }
  // Peeks so that, without a match, the bits remain for whatever follows the configuration, such
  // as the next LATM field. The 16 bits required cover the 11-bit sync and a 5-bit object type.
  if (config.extensionObjectType != 5 && reader.bitsLeft >= 16 && BitReaderPeekPadded(reader, 11) == kSbrSync) {
    AacDecReadBits(reader, 11);
    const int32_t extension = AacDecReadObjectType(reader);
    if (extension == 5) {
      config.sbrPresent = static_cast<uint8_t>(AacDecReadBit(reader));
      if (config.sbrPresent) {
        config.extensionObjectType = 5;
        int32_t index = 0;
        config.extensionRate = AacDecReadRate(reader, index);
        if (config.extensionRate == 0) return CodecErrUnsupported;
        if (reader.bitsLeft > 11 && BitReaderPeekPadded(reader, 11) == kPsSync) {
          AacDecReadBits(reader, 11);
          config.psPresent = static_cast<uint8_t>(AacDecReadBit(reader));
        }
      }
    }
  }
  // After success extensionRate is thus filled in with or without SBR.
  if (!config.sbrPresent) config.extensionRate = config.coreRate;
  return 0;
}

// The memset matters beyond tidiness, since the channel totals are summed up from zero. The counts
// come straight from the stream, so the element arrays need room for the largest value of each
// field: 15 for front, side, back and coupling, 7 for associated data and 3 for LFE.
void AacDecParseProgramConfig(AacDecProgramConfig& pce, AacDecReader& reader, int32_t startBudget) {
  std::memset(&pce, 0, sizeof pce);
  pce.tag = static_cast<uint8_t>(AacDecReadBits(reader, 4));
  pce.objectType = static_cast<uint8_t>(AacDecReadBits(reader, 2));
  pce.rateIndex = static_cast<uint8_t>(AacDecReadBits(reader, 4));
  pce.numFront = static_cast<uint8_t>(AacDecReadBits(reader, 4));
  pce.numSide = static_cast<uint8_t>(AacDecReadBits(reader, 4));
  pce.numBack = static_cast<uint8_t>(AacDecReadBits(reader, 4));
  pce.numLfe = static_cast<uint8_t>(AacDecReadBits(reader, 2));
  pce.numAssoc = static_cast<uint8_t>(AacDecReadBits(reader, 3));
  pce.numCc = static_cast<uint8_t>(AacDecReadBits(reader, 4));
  pce.monoMixdownPresent = static_cast<uint8_t>(AacDecReadBit(reader));
  if (pce.monoMixdownPresent) pce.monoMixdownElement = static_cast<uint8_t>(AacDecReadBits(reader, 4));
  pce.stereoMixdownPresent = static_cast<uint8_t>(AacDecReadBit(reader));
  if (pce.stereoMixdownPresent) pce.stereoMixdownElement = static_cast<uint8_t>(AacDecReadBits(reader, 4));
  pce.matrixMixdownPresent = static_cast<uint8_t>(AacDecReadBit(reader));
  if (pce.matrixMixdownPresent) {
    pce.matrixMixdownIdx = static_cast<uint8_t>(AacDecReadBits(reader, 2));
    pce.pseudoSurround = static_cast<uint8_t>(AacDecReadBit(reader));
  }
  auto elements = [&](int count, uint8_t* isCpe, uint8_t* tags, uint8_t& channels) {
    for (int i = 0; i < count; ++i) {
      isCpe[i] = static_cast<uint8_t>(AacDecReadBit(reader));
      tags[i] = static_cast<uint8_t>(AacDecReadBits(reader, 4));
      // A channel pair counts twice: one single element and one pair in front make 3 channels.
      channels = static_cast<uint8_t>(channels + (isCpe[i] ? 2 : 1));
    }
  };
  elements(pce.numFront, pce.frontIsCpe, pce.frontTag, pce.frontChannels);
  elements(pce.numSide, pce.sideIsCpe, pce.sideTag, pce.sideChannels);
  elements(pce.numBack, pce.backIsCpe, pce.backTag, pce.backChannels);
  for (int i = 0; i < pce.numLfe; ++i) pce.lfeTag[i] = static_cast<uint8_t>(AacDecReadBits(reader, 4));
  pce.lfeChannels = pce.numLfe;
  for (int i = 0; i < pce.numAssoc; ++i) pce.assocTag[i] = static_cast<uint8_t>(AacDecReadBits(reader, 4));
  for (int i = 0; i < pce.numCc; ++i) {
    pce.ccIsIndSw[i] = static_cast<uint8_t>(AacDecReadBit(reader));
    pce.ccTag[i] = static_cast<uint8_t>(AacDecReadBits(reader, 4));
  }
  pce.ccElements = pce.numCc;
  // The comment field is aligned relative to the start of the configuration, not to the bytes of
  // the buffer. The two differ in LATM, where a version 0 mux header puts the first configuration
  // at bit 15.
  AacDecAlignFrom(reader, startBudget);
  pce.commentBytes = static_cast<uint8_t>(AacDecReadBits(reader, 8));
  for (int i = 0; i < pce.commentBytes; ++i) pce.comment[i] = static_cast<uint8_t>(AacDecReadBits(reader, 8));
  // Coupling elements are not output channels and stay out of the sum. The largest total, 3 * 30 +
  // 3 = 93, fits the byte.
  pce.channels = static_cast<uint8_t>(pce.frontChannels + pce.sideChannels + pce.backChannels + pce.lfeChannels);
  pce.parsed = 1;
}

// Fields are written to latm as they are read, so a failed call can leave some of them changed;
// configured is set only after the last check.
int32_t AacDecParseStreamMuxConfig(AacDecLatmState& latm, AacDecReader& reader) {
  const uint32_t start = reader.position;
  latm.audioMuxVersion = static_cast<uint8_t>(AacDecReadBit(reader));
  latm.audioMuxVersionA = latm.audioMuxVersion ? static_cast<uint8_t>(AacDecReadBit(reader)) : 0;
  if (latm.audioMuxVersionA) return CodecErrUnsupported;
  if (latm.audioMuxVersion) latm.taraBufferFullness = AacDecLatmGetValue(reader);
  latm.allStreamsSameTimeFraming = static_cast<uint8_t>(AacDecReadBit(reader));
  latm.numSubFrames = static_cast<uint8_t>(AacDecReadBits(reader, 6));
  latm.numProgram = static_cast<uint8_t>(AacDecReadBits(reader, 4));
  if (latm.numProgram != 0) return CodecErrUnsupported;
  latm.numLayer = static_cast<uint8_t>(AacDecReadBits(reader, 3));
  // The field holds the layer count less one, so at most two layers pass and the per-layer arrays
  // are indexed with 0 or 1.
  if (latm.numLayer > 1) return CodecErrUnsupported;
  int32_t previousType = 0;
  for (int layer = 0; layer <= latm.numLayer; ++layer) {
    // The first layer has nothing to repeat, and the short circuit makes sure that no bit is read
    // for it.
    const bool useSameConfig = layer > 0 && AacDecReadBit(reader);
    if (!useSameConfig) {
      // Parsed into a local, so latm.config is replaced only by a configuration that parsed and
      // stayed within the input.
      AacDecAudioConfig config;
      if (latm.audioMuxVersion) {
        const uint32_t ascLength = AacDecLatmGetValue(reader);
        const uint32_t before = reader.position;
        if (AacDecParseAudioSpecificConfig(config, reader) != 0) return E_FAIL;
        const uint32_t used = reader.position - before;
        // The declared length is in bits and may include padding: 40 declared and 35 used leaves 5
        // to skip. Version 0 has no length, so there the parser's own end position must be exact.
        if (ascLength > used) AacDecSkipBits(reader, ascLength - used);
      } else if (AacDecParseAudioSpecificConfig(config, reader) != 0) {
        return E_FAIL;
      }
      if (reader.bitsLeft < 0) return E_FAIL;
      latm.config = config;
    }
    latm.frameLengthType[layer] = static_cast<uint8_t>(AacDecReadBits(reader, 3));
    if (latm.frameLengthType[layer] != 0) return CodecErrUnsupported;
    latm.latmBufferFullness[layer] = static_cast<uint8_t>(AacDecReadBits(reader, 8));
    const int32_t type = latm.config.objectType;
    // The first layer cannot match, as previousType starts at 0. The 6 bits are read just to keep
    // the position right.
    if (!latm.allStreamsSameTimeFraming && (type == 6 || type == 20) && (previousType == 8 || previousType == 24))
      AacDecReadBits(reader, 6);
    previousType = type;
  }
  latm.otherDataPresent = static_cast<uint8_t>(AacDecReadBit(reader));
  latm.otherDataLenBits = 0;
  if (latm.otherDataPresent) {
    if (latm.audioMuxVersion) {
      latm.otherDataLenBits = AacDecLatmGetValue(reader);
    } else {
      // Each round reads a continuation flag and 8 bits, highest byte first: 1, 0x01, 0, 0x2C
      // gives 300. The bitsLeft test ends a chain that runs off the input.
      for (uint32_t escape = 1; escape && reader.bitsLeft > 0;) {
        escape = AacDecReadBit(reader);
        latm.otherDataLenBits = (latm.otherDataLenBits << 8) + AacDecReadBits(reader, 8);
      }
    }
  }
  // The checksum covers everything from the version bit up to here, leaving out the presence flag
  // and the sum itself.
  const uint32_t crcEnd = reader.position;
  latm.crcCheckPresent = static_cast<uint8_t>(AacDecReadBit(reader));
  if (latm.crcCheckPresent) {
    latm.crcCheckSum = static_cast<uint8_t>(AacDecReadBits(reader, 8));
    // bitsLeft is tested first, so the CRC runs over bits that the input really holds.
    if (reader.bitsLeft < 0 || latm.crcCheckSum != AacDecCrc8(reader, start, crcEnd)) return E_FAIL;
  }
  // Catches an overrun when no checksum is present.
  if (reader.bitsLeft < 0) return E_FAIL;
  latm.configured = 1;
  return 0;
}

}  // namespace zkaudec::aac
