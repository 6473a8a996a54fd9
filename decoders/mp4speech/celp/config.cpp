// The CELP configuration: each block's AudioSpecificConfig, the layers they form and the frame geometry.
#include "decoders/mp4speech/celp/core.h"

#include <algorithm>

namespace zkaudec::mp4celp {
namespace {

// Indexed by the 4-bit frequency index: 3 gives 48000, 11 gives 8000. The parser refuses 12 to 14,
// and 15 brings its own rate, so twelve entries are enough.
constexpr uint32_t kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

// Pulse-position width and pulse count by multi-pulse configuration, 8 kHz.
constexpr int8_t kPulses8[28][2] = {{14, 3},  {17, 4}, {20, 5}, {20, 5},  {22, 6},  {24, 7},  {22, 6},
                                    {24, 7},  {26, 8}, {28, 9}, {30, 10}, {31, 11}, {32, 12}, {13, 4},
                                    {15, 5},  {16, 6}, {17, 7}, {18, 8},  {19, 9},  {20, 10}, {20, 11},
                                    {20, 12}, {18, 8}, {19, 9}, {20, 10}, {20, 11}, {20, 12}, {19, 6}};
// The same at 16 kHz by configuration mod 8 (7 has none), 8 and above with the narrower set.
constexpr int8_t kPulses16Wide[7][2] = {{20, 5}, {22, 6}, {24, 7}, {26, 8}, {28, 9}, {30, 10}, {31, 11}};
constexpr int8_t kPulses16Narrow[8][2] = {{11, 3}, {13, 4}, {15, 5}, {16, 6}, {17, 7}, {18, 8}, {19, 9}, {20, 10}};
// Indexed by the 2-bit bandwidth configuration, so four rows cover every value that can be read.
constexpr int8_t kBwsPulses[4][2] = {{22, 6}, {26, 8}, {30, 10}, {32, 12}};

}  // namespace

// Reads the fields strictly in stream order, since each flag decides which fields follow it. The
// block is meaningful only when S_OK comes back; on a refusal it may be partly filled.
Result Mp4CelpDecParseBlock(const uint8_t* data, uint32_t size, Mp4CelpDecBlockConfig& block) {
  // Clearing first lets fields that the syntax skips read as 0, which the layer builder relies on.
  block = {};
  BitReader r;
  if (data == nullptr || size == 0 || BitReaderInit(r, data, size) != 0) return CodecErrBadData;
  block.objectType = uint8_t(BitReaderRead(r, 5));
  // In MPEG-4, 8 is plain CELP and 24 its error-resilient form.
  if (block.objectType != 8 && block.objectType != 24) return CodecErrBadData;
  block.frequencyIndex = uint8_t(BitReaderRead(r, 4));
  if (block.frequencyIndex == 15) {
    block.frequency = BitReaderRead(r, 24);
  } else if (block.frequencyIndex >= 12) {
    return CodecErrBadData;
  }
  block.channelConfiguration = uint8_t(BitReaderRead(r, 4));
  block.isBaseLayer = uint8_t(BitReaderReadBit(r));
  if (block.isBaseLayer) {
    block.excitationMode = uint8_t(BitReaderReadBit(r));
    block.sampleRateMode = uint8_t(BitReaderReadBit(r));
    block.fineRateControl = uint8_t(BitReaderReadBit(r));
    // Present only for type 24; reading it for type 8 would shift every later field by one bit.
    if (block.objectType == 24) block.silenceCompression = uint8_t(BitReaderReadBit(r));
    if (block.excitationMode) {
      block.rpeConfiguration = uint8_t(BitReaderRead(r, 3));
    } else {
      block.mpeConfiguration = uint8_t(BitReaderRead(r, 5));
      block.numEnhLayers = uint8_t(BitReaderRead(r, 2));
      block.bandwidthScalabilityMode = uint8_t(BitReaderReadBit(r));
    }
  } else {
    block.isBwsLayer = uint8_t(BitReaderReadBit(r));
    if (block.isBwsLayer) {
      block.bwsConfiguration = uint8_t(BitReaderRead(r, 2));
    } else {
      block.brsId = uint8_t(BitReaderRead(r, 2));
    }
  }
  if (block.objectType == 24) {
    block.epConfig = uint8_t(BitReaderRead(r, 2));
    if (block.epConfig > 1) return CodecErrBadData;
  }
  // The reads above are not checked one by one; a negative count here shows that they ran past the
  // data.
  if (r.bitsLeft < 0) return CodecErrBadData;
  // Rounded up to whole bytes: a type 8 multi-pulse base block with a table rate takes 25 bits, so
  // 4 bytes.
  block.configBytes = int32_t((BitReaderBitsUsed(r) + 7) / 8);
  return S_OK;
}

// Works in two steps: it first settles which blocks form which layers, then derives the frame
// geometry from the first block's modes. At least one block is required, because blocks[0] is read
// before the count is tested. Use the result only after S_OK, as a refusal can leave it half
// filled.
Result Mp4CelpDecBuildLayerDesc(const Mp4CelpDecBlockConfig* blocks, int count, Mp4CelpDecLayerDesc& g) {
  g = {};
  const Mp4CelpDecBlockConfig& first = blocks[0];
  // Layers: an ER base layer split by class takes five blocks, every other layer one.
  const bool splitBase = first.objectType == 24 && first.epConfig == 1;
  const int baseBlocks = splitBase ? 5 : 1;
  if (count < baseBlocks) return E_FAIL;  // a split base layer needs all five of its classes
  const int layers = 1 + (count - baseBlocks);
  const int blocksUsed = count;
  const int lastIndex = layers - 1;
  // Compares the first and last blocks only. Mixed types take the other branch below, which has no
  // bandwidth layer.
  const bool homogeneous = first.objectType == blocks[blocksUsed - 1].objectType;
  int lastBlock = lastIndex, lastLayer = lastIndex, layerCount = blocksUsed;
  if (homogeneous) {
    // The base layer's five classes count as one layer: with 7 blocks there are 3 layers, the last
    // layer is 2 and the last block is 6.
    if (splitBase) {
      layerCount = std::max(blocksUsed - 4, 1);
      lastBlock = lastIndex + 4;
      if (lastBlock >= blocksUsed) lastBlock = blocksUsed - 1, lastLayer = blocksUsed - 5;
    }
    // Five layers are the base, three enhancement layers and the bandwidth layer; a split base
    // brings that to nine blocks.
    if (layerCount > 5 || blocksUsed > 9) return E_FAIL;
  }
  if (lastLayer >= layerCount || lastBlock >= blocksUsed || lastLayer < 0) return E_FAIL;
  if (first.channelConfiguration != 1 && first.channelConfiguration != 2) return E_FAIL;
  if (homogeneous) {
    for (int k = 1; k < blocksUsed; ++k)
      if (blocks[k].channelConfiguration != 1) return E_FAIL;
  }
  if (!first.isBaseLayer) return E_FAIL;
  // Regular-pulse blocks carry neither field, so with equal object types they allow no layer above
  // the base.
  const int bwsMode = first.excitationMode == 0 ? first.bandwidthScalabilityMode : 0;
  const int numEnh = first.excitationMode == 0 ? first.numEnhLayers : 0;
  if (homogeneous) {
    // Fewer layers than the base block announces are accepted, more are refused.
    if (numEnh + bwsMode < lastLayer) return E_FAIL;
    // The bandwidth layer lies above all the enhancement layers. With two of those announced, last
    // layer 3 is the bandwidth layer, while last layer 2 means that it is absent.
    g.bwsLayer = int16_t(bwsMode == 1 && numEnh < lastLayer);
    g.configuredEnh = int16_t(g.bwsLayer ? numEnh : (numEnh > 0 ? std::min(numEnh, lastLayer) : 0));
    if (g.bwsLayer) g.bwsConfiguration = blocks[blocksUsed - 1].bwsConfiguration;
  } else {
    // Layers beyond the announced enhancement layers are dropped here, not refused: a split base
    // with 7 blocks and one enhancement layer ends at layer 1, block 5.
    lastLayer = std::min(lastIndex, numEnh);
    lastBlock = lastLayer + (splitBase ? 4 : 0);
    if (lastBlock >= blocksUsed) return E_FAIL;
    g.configuredEnh = int16_t(std::min(numEnh, lastLayer));
  }
  // The rate comes from the highest block in use, so with a bandwidth layer it is that layer's
  // rate and not the base's.
  const Mp4CelpDecBlockConfig& rateBlock = blocks[lastBlock];
  g.sampleRate = int32_t(rateBlock.frequencyIndex == 15 ? rateBlock.frequency : kRates[rateBlock.frequencyIndex]);
  g.lastBlock = int16_t(lastBlock);
  g.layers = int16_t(layers);
  g.baseBlocks = int16_t(baseBlocks);
  g.excitationMode = first.excitationMode;
  g.sampleRateMode = first.sampleRateMode;
  g.fineRateControl = first.fineRateControl;
  g.rpeConfiguration = first.rpeConfiguration;
  g.mpeConfiguration = first.mpeConfiguration;
  g.erFlag = int16_t(first.objectType == 24);
  g.epConfig = first.epConfig;
  g.silenceCompression = g.erFlag ? first.silenceCompression : 0;

  if (g.excitationMode == 1) {
    // Regular pulses, 16 kHz only; configurations above 3 have no geometry.
    static constexpr int16_t kRpe[4][2] = {{240, 6}, {160, 4}, {240, 8}, {240, 10}};
    if (g.sampleRateMode == 0 || g.rpeConfiguration > 3) return E_FAIL;
    g.frameLength = kRpe[g.rpeConfiguration][0];
    g.subframes = kRpe[g.rpeConfiguration][1];
    g.lpcOrder = 20;
    g.lpcIndexCount = 10;
  } else if (g.sampleRateMode == 0) {
    const int c = g.mpeConfiguration;
    if (c > 27) return E_FAIL;
    // Each entry is the first configuration of a range, and the closing 28 stops the search.
    // Configuration 13 lands in range 3, giving 160 samples in 4 subframes; 27 lands in range 5.
    static constexpr int16_t kStarts[] = {0, 3, 6, 13, 22, 27, 28};
    static constexpr int16_t kShapes[][2] = {{320, 4}, {240, 3}, {160, 2}, {160, 4}, {80, 2}, {240, 4}};
    int range = 0;
    while (c >= kStarts[range + 1]) ++range;
    g.frameLength = kShapes[range][0];
    g.subframes = kShapes[range][1];
    g.lpcOrder = 10;
    g.lpcIndexCount = 5;
    g.positionBits = kPulses8[c][0];
    g.pulses = kPulses8[c][1];
  } else {
    const int c = g.mpeConfiguration;
    // Both would select row 7 of the wide table, which has seven rows, 0 to 6.
    if (c == 7 || c == 23) return E_FAIL;
    static constexpr int16_t kShapes[4][2] = {{320, 4}, {320, 8}, {160, 2}, {160, 4}};
    g.frameLength = kShapes[c / 8][0];
    g.subframes = kShapes[c / 8][1];
    g.lpcOrder = 20;
    g.lpcIndexCount = 10;
    // The shape goes by c / 8, but the pulse set alternates every eight configurations: 18 takes
    // wide row 2 (24 bits, 7 pulses), 26 takes narrow row 2 (15 bits, 5 pulses).
    const int8_t* p = (c % 16) < 8 ? kPulses16Wide[c % 8] : kPulses16Narrow[c % 8];
    g.positionBits = p[0];
    g.pulses = p[1];
  }
  // Every shape above divides evenly, giving 24, 30, 40, 60 or 80 samples.
  g.subframeLength = int16_t(g.frameLength / g.subframes);
  g.enhPositionBits = g.subframeLength == 40 ? 4 : 12;
  g.enhPulses = g.subframeLength == 40 ? 2 : 4;
  if (g.bwsLayer) {
    // The bandwidth layer widens an 8 kHz base; its LPC come only from the LSP fields of a fixed-rate frame.
    if (g.sampleRateMode != 0 || g.fineRateControl != 0) return E_FAIL;
    g.bwsPositionBits = kBwsPulses[g.bwsConfiguration][0];
    g.bwsPulses = kBwsPulses[g.bwsConfiguration][1];
    // Keep the base length before doubling it. The subframe count and length stay those of the 8
    // kHz base, while the bandwidth layer counts its own: a base frame of 320 becomes 640, or 8
    // subframes of 80.
    g.coreFrameLength = g.frameLength;
    g.frameLength = int16_t(2 * g.frameLength);
    g.bwsSubframes = int16_t(g.frameLength / 80);
    if (!Mp4CelpDecBuildTracks(80, g.bwsPulses, g.bwsTracks)) return E_FAIL;
  }
  if (g.excitationMode == 0) {
    // The pulse tracks, fixed by the subframe length and the pulse counts.
    if (!Mp4CelpDecBuildTracks(g.subframeLength, g.pulses, g.baseTracks)) return E_FAIL;
    // The enhancement tracks split the subframe ten ways whatever the base pulse count, and are
    // built even when no enhancement layer is configured.
    if (!Mp4CelpDecBuildTracks(g.subframeLength, 10, g.enhTracks)) return E_FAIL;
  }
  return S_OK;
}

}  // namespace zkaudec::mp4celp
