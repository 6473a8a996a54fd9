// The MPEG audio decoder's records and the stages that the driver calls, one per file.
#pragma once

#include "common/codec.h"
#include "decoders/mpa/bits.h"

#include <zkaudec/mpa.h>

#include <array>
#include <cstdint>

namespace zkaudec::mpa {

constexpr int kSubbands = 32;
// Samples a channel of a frame: layer I; layer II and MPEG-1 layer III; MPEG-2 and MPEG-2.5 layer III.
constexpr uint32_t kLayer1Samples = 384, kFrameSamples = 1152, kLsfLayer3Samples = 576;
constexpr uint32_t MpaDecSamplesPerFrame(int layer, bool lsf) {
  return layer == 1 ? kLayer1Samples : (layer == 3 && lsf) ? kLsfLayer3Samples : kFrameSamples;
}
constexpr int kGranuleLines = 576;
constexpr int kLinesPerSubband = 18;
constexpr int kMaxChannels = 2;
constexpr int kSampleBytes = 2;              // one 16-bit PCM sample
constexpr uint32_t kMaxMainDataBegin = 511;  // 9 bits in MPEG-1, 8 otherwise
// Enough for the carried-over bytes and the main data of the longest frame (1,441 bytes), with room for the
// cache of MainBits after the end.
constexpr uint32_t kReservoirBytes = 2048;
constexpr uint32_t kReservoirSlack = 8;
// Per channel: the synthesis history as sixteen 32-value slots (the matrixing's 64-value vector follows from
// 32 values by symmetry), stored twice so that the sixteen newest slots always lie in one run.
constexpr int kHistorySlots = 16;
constexpr int kSlotWords = 32;
constexpr int kRingWords = 2 * kHistorySlots * kSlotWords;

enum class MpaDecOutputMode : uint8_t { kMono = 1, kStereo = 2, kMonoAsStereo = 3 };

// The four header bytes, split into their fields.
struct MpaDecHeaderFields {
  bool versionBit;  // 1 = MPEG-1
  bool mpeg25;      // version bits 00
  int layer;        // 1 to 3; 4 for the reserved layer field 00
  bool crc;         // a 16-bit CRC word follows the header
  int bitRateIndex;
  int samplingIndex;
  int padding;
  int privateBit;
  int mode;  // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  int modeExtension;
  int copyright;
  int original;
  int emphasis;
};
MpaDecHeaderFields MpaDecSplitHeader(const uint8_t* b);
bool MpaDecHasSync(const uint8_t* b);

// The header of the frame being decoded.
struct MpaDecHeader {
  MpaDecHeaderFields fields;
  bool lsf;  // MPEG-2 and MPEG-2.5
  uint16_t crcWord;
  int channels;
  int perChannelIndex;  // the bit-rate index per channel, for the layer II table choice
  int tableClass;       // layer II allocation widths: 0, 1, or 2 for the lower sampling frequencies
  int allocationTable;  // layer II: 0 to 3 for the tables of ISO/IEC 11172-3 B.2a to B.2d, 4 for ISO/IEC 13818-3
  int bound;
  int sblimit;
  MpaDecOutputMode outputMode;
  uint32_t sampleRate;  // Hz
  uint32_t bitRate;     // bit/s
  uint32_t frameBytes;  // without the padding slot
  uint32_t frameSize;   // with it
  uint32_t samplesPerFrame;
  int bandRow;  // layer III scale-factor band row, 0 to 8
};

// Frame length without padding, in bytes, for the given kbit/s.
uint32_t MpaDecFrameBytes(int layer, bool lsf, uint32_t kbps, uint32_t rate);
// The header of one frame; fills `header` and leaves `bits` after the header and CRC word.
Result MpaDecParseHeader(const uint8_t* frame, uint32_t size, bool monoToStereo, MpaDecHeader& header,
                         MpaDecFrameBits& bits);

// CRC-16 of ISO/IEC 11172-3 (generator 0x8005), most significant bit first; returns `value`.
inline uint32_t MpaDecCrcUpdate(uint32_t value, int bits, uint32_t& crc) {
  for (int i = bits - 1; i >= 0; --i) {
    const uint32_t bit = (value >> i) & 1;
    const uint32_t top = (crc >> 15) & 1;
    crc = (crc << 1) & 0xFFFF;
    if (bit != top) crc ^= 0x8005;
  }
  return value;
}
// The header's part of every CRC: the register after 0xFFFF and the header's last 16 bits.
uint32_t MpaDecHeaderCrc(const uint8_t* frame);

// What synchronisation keeps between calls.
struct MpaDecSyncRecord {
  bool found = false;
  bool versionBit = false;
  bool mpeg25 = false;
  int layer = 0;
  int samplingIndex = 0;
  bool confirmed = false;  // a layer III start has been confirmed by the next header
};
// Looks for a frame start in `data`; strict mode also requires the version, layer and rate of `sync`.
Result MpaDecSyncHeader(const uint8_t* data, uint32_t size, MpaDecSyncRecord& sync, bool strict, uint32_t& offset);
// The probe's test: a run of four consistent headers (or one frame that holds a Xing or VBRI tag) from
// the start of the data; 0 with the first frame's offset, or CodecErrNeedInput.
Result MpaDecProbeChain(const uint8_t* data, uint32_t size, uint32_t& offset);

// ---- Layer III -----------------------------------------------------------------------------------------

struct MpaDecGranuleChannel {
  uint32_t part23Length;
  uint32_t bigValues;
  int globalGain;
  uint32_t scalefacCompress;
  bool windowSwitching;
  int blockType;  // 0 normal, 1 start, 2 short, 3 stop
  bool mixedBlock;
  int tableSelect[3];
  int subblockGain[3];
  int region0Count;
  int region1Count;
  int preflag;
  int scalefacScale;
  int count1Table;
};

struct MpaDecSideInfoRecord {
  uint32_t mainDataBegin;
  int scfsi[kMaxChannels][4];
  MpaDecGranuleChannel granules[2][kMaxChannels];
};
// 0, or CodecErrBadData for side information that no encoder writes (window switching with block type 0).
Result MpaDecSideInfo(MpaDecFrameBits& bits, const MpaDecHeader& header, MpaDecSideInfoRecord& side, uint32_t& crc);

// Scale factors of one granule and channel.
struct MpaDecScaleFactorSet {
  uint8_t longBands[22];
  uint8_t shortBands[13][3];
  // MPEG-2 intensity: the largest value each band's width allows (an intensity position equal to it is illegal).
  uint8_t longLimit[22];
  uint8_t shortLimit[13];
};

// Quantised lines of a granule: sign-magnitude is unfolded into plain signed values.
struct MpaDecLayer3Work {
  int32_t lines[kMaxChannels][kGranuleLines];  // quantised, then Q28, then time samples [subband][18]
  uint32_t nonZero[kMaxChannels];              // lines from here on are 0
  MpaDecScaleFactorSet scalefactors[kMaxChannels];
  MpaDecSideInfoRecord side;
};

struct MpaDecReservoir {
  uint8_t bytes[kReservoirBytes + kReservoirSlack];
  uint32_t count;  // bytes carried over from earlier frames, at the buffer's start
};
// Keeps the last bytes of [from, to) of the buffer (at most what a main data begin reaches back) as the
// carried-over bytes.
void MpaDecKeepTail(MpaDecReservoir& reservoir, uint32_t from, uint32_t to);
// Where a layer III frame's main data begins: after the header, the CRC word and the side information.
uint32_t MpaDecMainDataOffset(const MpaDecHeader& header);

// ---- Synthesis -------------------------------------------------------------------------------------------

struct MpaDecSynthesisState {
  int32_t ring[kMaxChannels][kRingWords];
  int newest[kMaxChannels];  // the slot of the newest vector, 0 to 15
};
// The polyphase stage takes subband samples in Q26: two bits of headroom above the Q28 of the layers for the sums
// of its matrixing.
constexpr int kSynthesisHeadroomBits = 2;
// One block of 32 subband samples (Q26, `stride` words apart) of one channel into 32 PCM samples at `out` (any
// address); `step` is the distance in samples between two samples of the channel in the output (1 or 2), and
// `twice` writes each sample to both samples of a frame.
void MpaDecSynthesis(MpaDecSynthesisState& state, int channel, const int32_t* samples, int stride, uint8_t* out,
                     int step, bool twice);
void MpaDecResetSynthesis(MpaDecSynthesisState& state);

// Alias reduction, inverse MDCT and overlap-add of one granule and channel: `lines` (576 Q28) become the
// time samples, subband-major (subband x 18 + t); `overlap` is the channel's 576-value store.
void MpaDecHybrid(int32_t* lines, int32_t* overlap, const MpaDecGranuleChannel& granule, uint32_t nonZero);

// ---- Layers I and II -------------------------------------------------------------------------------------

struct MpaDecLayer12Work {
  uint8_t allocation[kMaxChannels][kSubbands];
  uint8_t selection[kMaxChannels][kSubbands];
  uint8_t scaleIndex[kMaxChannels][3][kSubbands];
  int32_t samples[kMaxChannels][3][kSubbands];
};

// A layer I sample of allocation + 1 bits (allocation 1 to 14) as a Q31 fraction, before scaling.
int32_t MpaDecLayer1Requantise(uint32_t sample, int allocation);
// A layer II code of quantisation class 0 to 16 (3 to 65,535 steps) as a Q31 fraction, rounded, before scaling.
int32_t MpaDecLayer2Dequantise(uint32_t code, int quantiser);

// ---- DAB -------------------------------------------------------------------------------------------------

struct MpaDecDabState {
  uint8_t crcBytes[4];   // ScF-CRC bytes of the previous frame
  int crcCount;          // 0, 2 or 4
  bool valid;            // the previous frame's F-PAD and ScF-CRC were read
  bool groupFlag;        // the group checks are armed
  uint8_t groupResults;  // bit g: group g matched
  int groups;            // groups compared in the last frame
};

// ---- Concealment -----------------------------------------------------------------------------------------

struct MpaDecConcealState;
struct MpaDecConcealSettings {
  uint32_t noisePercent, fadeMs, recoveryMs, sampleRate, samplesPerChannel;
};
Result MpaDecConcealCreate(MpaDecConcealState** out, const MpaDecConcealSettings& settings);
void MpaDecConcealConfigure(MpaDecConcealState& conceal, const MpaDecConcealSettings& settings);
// In place on the frame's output at `pcm` (any address): the decoded frame in, the frame one call older out.
void MpaDecConceal(MpaDecConcealState& conceal, bool good, uint8_t* pcm, int channels, int samplesPerChannel);
// 0: 1 when muted; 1: the recovery level 0 to 4; 2: the state code 0, 2, 16, 4 or 128.
uint32_t MpaDecConcealQuery(const MpaDecConcealState& conceal, int kind);
void MpaDecConcealReset(MpaDecConcealState& conceal);
void MpaDecConcealFree(MpaDecConcealState* conceal);
// The scale factors that the DAB check saves and restores.
int32_t (*MpaDecConcealSavedScaleFactors(MpaDecConcealState& conceal))[kSubbands];

// ---- The whole decoder -----------------------------------------------------------------------------------

struct MpaDecVbrInfo {
  bool mpeg1;
  uint32_t sampleRate;
  uint32_t xingFlags;
  uint32_t frames;
  uint32_t bytes;
  int32_t quality;
  uint8_t toc[100];
};

struct MpaDecState {
  MpaDecConfig config;
  MpaDecSyncRecord sync;
  MpaDecHeader header;
  uint32_t frameCounter;
  bool crcPresent;
  bool crcOk;
  bool pendingError;
  bool concealed;  // the output of this call was shaped by concealment
  bool held;       // concealment's delay line holds a decoded frame that no call has handed out yet
  MpaDecReservoir reservoir;
  int32_t overlap[kMaxChannels][kGranuleLines];
  MpaDecSynthesisState synthesis;
  union {
    MpaDecLayer3Work layer3;
    MpaDecLayer12Work layer12;
  } work;
  MpaDecDabState dab;
  MpaDecVbrInfo vbr;
  MpaDecConcealState* conceal;
};

// Decodes the frame at `frame` (its whole size) into the PCM at `out` (any address); 0 or CodecErrBadData.
Result MpaDecLayer1Frame(MpaDecState& state, MpaDecFrameBits& bits, uint8_t* out);
Result MpaDecLayer2Frame(MpaDecState& state, MpaDecFrameBits& bits, uint8_t* out);
Result MpaDecLayer3Frame(MpaDecState& state, MpaDecFrameBits& bits, const uint8_t* frame, uint8_t* out);

// The DAB checks of a layer II frame, after the header CRC: 0 or CodecErrBadData.
Result MpaDecDabScfCheck(MpaDecState& state);
// After a layer II frame decoded without error: reads the F-PAD and ScF-CRC bytes at the frame's end.
void MpaDecDabReadFpad(MpaDecState& state, const uint8_t* frame, uint32_t bytesUsed);
// Number of ScF-CRC bytes for the rate and the bit rate per channel.
int MpaDecDabCrcCount(uint32_t sampleRate, uint32_t bitRatePerChannel);
uint32_t MpaDecScfCrcUpdate(uint32_t value, uint32_t& crc);

// Xing and VBRI headers in the first frame; true when one was read into `info`.
bool MpaDecParseXing(MpaDecVbrInfo& info, const uint8_t* frame, uint32_t bytes);
bool MpaDecParseVbri(MpaDecVbrInfo& info, const uint8_t* frame, uint32_t bytes);
// Byte of the frame at which a Xing or VBRI tag stands.
uint32_t MpaDecVbrTagOffset(const uint8_t* frame);

}  // namespace zkaudec::mpa

namespace zkaudec::mpa {

// Compares the CRC register with the frame's CRC word (when it has one) and records the result; a mismatch under
// concealment arms concealment for the next frame.
void MpaDecCheckCrc(MpaDecState& state, uint32_t crc);
// Output channels of the frame being decoded.
inline int MpaDecOutputChannels(const MpaDecHeader& header) {
  return header.outputMode == MpaDecOutputMode::kMono ? 1 : 2;
}

}  // namespace zkaudec::mpa
