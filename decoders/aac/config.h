// Stream framing and configuration: the AudioSpecificConfig, the program config element, ADTS and ADIF headers,
// LATM and LOAS, and the bit-rate estimate that every stream kind feeds.
#pragma once

#include "decoders/aac/bits.h"

#include <cstdint>

namespace zkaudec::aac {

struct AacDecProgramConfig {
  uint8_t tag, objectType, rateIndex;
  uint8_t numFront, numSide, numBack, numLfe, numAssoc, numCc;
  uint8_t monoMixdownPresent, monoMixdownElement, stereoMixdownPresent, stereoMixdownElement;
  uint8_t matrixMixdownPresent, matrixMixdownIdx, pseudoSurround;
  uint8_t frontIsCpe[16], frontTag[16], sideIsCpe[16], sideTag[16], backIsCpe[16], backTag[16];
  uint8_t lfeTag[4], assocTag[8], ccIsIndSw[16], ccTag[16];
  uint8_t commentBytes;
  uint8_t comment[256];
  // Totals counted while parsing (a channel pair counts two).
  uint8_t channels, frontChannels, sideChannels, backChannels, lfeChannels, ccElements, parsed;
};

struct AacDecAudioConfig {
  int32_t objectType;
  int32_t extensionObjectType;  // 5 when SBR is signalled
  uint8_t sbrPresent, psPresent, channelConfig;
  int32_t rateIndex;
  int32_t coreRate;       // Hz
  int32_t extensionRate;  // Hz; the core rate without SBR
  uint8_t frameLengthFlag, dependsOnCoreCoder, extensionFlag, layerNr;
  uint16_t coreCoderDelay;
  uint8_t sectionResilience, scalefactorResilience, spectralResilience, extensionFlag3;
  uint8_t pcePresent;
  AacDecProgramConfig pce;
  uint8_t ldSbrPresent, ldSbrSamplingRate, ldSbrCrc, ldSbrHeaderCount;
  uint8_t ldSbrHeaders[4][4];
  uint8_t epConfig, directMapping;
  int32_t frameLength;  // 1024 for ADTS and ADIF; set by the decoder set-up otherwise
};

// The MPEG-4 audio object types that the decoder tells apart by number.
enum AacDecObjectType : int32_t {
  kAotAacMain = 1,
  kAotAacLc = 2,
  kAotAacLtp = 4,
  kAotSbr = 5,
  kAotErAacLc = 17,  // the first error-resilient type
  kAotErAacLtp = 19,
  kAotErAacScalable = 20,
  kAotErAacLd = 23,
  kAotPs = 29,
  kAotErAacEld = 39,
};

enum AacDecStreamKind : uint32_t {
  AacDecStreamAdif = 1,
  AacDecStreamAdts = 2,
  AacDecStreamLatm = 3,
  AacDecStreamLatmOutOfBand = 4,
  AacDecStreamLoas = 5,
  AacDecStreamRaw = 7
};

struct AacDecBitRateCounters {
  uint32_t frames, sum, firstFullness, lastFullness, average, channels;
};

struct AacDecAdtsHeader {
  uint8_t id, layer, crcPresent, profile, rateIndex, privateBit, channelConfig, originalCopy, home;
  uint8_t copyrightBit, copyrightStart, blocks;
  uint16_t frameLength, bufferFullness, crcCheck, headerCrc;
  uint8_t headerBytes, pcePresent;
  uint32_t skippedBytes;  // before the syncword
  AacDecProgramConfig pce;
};

struct AacDecAdifHeader {
  uint32_t bufferFullness, headerBytes, bitrate;
  uint8_t copyrightPresent, copyright[10], originalCopy, home, bitstreamType, numPce;
};

constexpr int kMaxSubframes = 16;

struct AacDecLatmState {
  uint8_t audioMuxVersion, audioMuxVersionA, allStreamsSameTimeFraming, numSubFrames, numProgram, numLayer;
  uint8_t useSameStreamMux, otherDataPresent, crcCheckPresent, crcCheckSum, configured;
  uint32_t taraBufferFullness, otherDataLenBits;
  uint8_t frameLengthType[2], latmBufferFullness[2];
  uint32_t slotLength[kMaxSubframes];
  uint32_t payloadStart[kMaxSubframes + 1];  // bit positions; the last is the end of the last payload
  uint32_t endBit;
  uint32_t skippedBits;  // by the LOAS sync search
  AacDecAudioConfig config;
};

// CRC information handed from a header to the raw data block.
struct AacDecCrcInfo {
  bool present;
  uint16_t expected;
  uint16_t headerCrc;
};

struct AacDecStreamRecord {
  bool configured;
  bool outOfBand;
  bool firstHeaderRead;
  bool needHeader;  // ADTS: the next call reads a header
  uint32_t blockIndex;
  uint32_t subframes;
  uint32_t streamRate;
  AacDecBitRateCounters bitRate;
  AacDecStreamKind kind;
  AacDecAdtsHeader adts;
  AacDecAdifHeader adif;
  AacDecAudioConfig config;
  uint32_t headerBytes;
  uint32_t layerCount;
  uint32_t layerSizes[10];
  AacDecLatmState latm;
};

int32_t AacDecSamplingRate(int index);
int AacDecChannelsOfConfiguration(int channelConfig);

// 0, CodecErrUnsupported, or -1 for an object type without a parser here.
int32_t AacDecParseAudioSpecificConfig(AacDecAudioConfig& config, AacDecReader& reader);
void AacDecParseProgramConfig(AacDecProgramConfig& pce, AacDecReader& reader, int32_t startBudget);
// 0, CodecErrUnsupported or E_FAIL.
int32_t AacDecParseStreamMuxConfig(AacDecLatmState& latm, AacDecReader& reader);

// Open's recognition of the codec data: ADIF, ADTS, LOAS, LATM in this order, or an AudioSpecificConfig.
int32_t AacDecDetectStream(AacDecStreamRecord& stream, const uint8_t* data, uint32_t size, bool isAudioSpecificConfig);
// Decode's header step over the input; sets headerBytes and the CRC information.
int32_t AacDecStreamHeader(AacDecStreamRecord& stream, const uint8_t* in, uint32_t size, uint32_t& headerBytes,
                           AacDecCrcInfo& crc);

void AacDecBitRateAddFrame(AacDecStreamRecord& stream, uint32_t skippedBits, uint32_t frameBits, uint32_t fullness);
int32_t AacDecBitRateGet(const AacDecStreamRecord& stream, uint32_t frameLength, uint32_t& bitRate);

// The reader of LATM subframe i's raw data block over the reader `whole` of the input: from the first bit of the
// subframe's payload (of the first layer) to its last.
AacDecReader AacDecSubframeReader(const AacDecStreamRecord& stream, const AacDecReader& whole, int i);

// The configuration of the stream kind in force, or null when none was parsed.
const AacDecAudioConfig* AacDecStreamConfig(const AacDecStreamRecord& stream);

uint16_t AacDecCrc16Update(uint16_t crc, const uint8_t* data, uint32_t startBit, uint32_t bits);

}  // namespace zkaudec::aac
