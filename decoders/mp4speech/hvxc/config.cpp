// The streams' AudioSpecificConfigs and their grouping into layers and error-sensitivity classes.
#include "decoders/mp4speech/hvxc/core.h"

namespace zkaudec::hvxc {
namespace {

constexpr int kObjectHvxc = 9;
constexpr int kObjectErHvxc = 25;
// This index means that the rate itself follows in 24 bits.
constexpr int kExplicitRate = 15;
constexpr int kRate8000 = 11;
// Streams of each class layout (one per error-sensitivity class).
constexpr int16_t kClassStreams[8] = {4, 5, 3, 4, 5, 4, 3, 5};

}  // namespace

Result Mp4HvxcDecParseStreamConfig(const uint8_t* data, uint32_t size, Mp4HvxcDecStreamConfig& config) {
  // Clearing first matters: fields the stream does not carry, such as the rate fields of an
  // enhancement stream, read as 0 afterwards.
  config = {};
  BitReader reader;
  if (BitReaderInit(reader, data, size) != 0) return CodecErrBadData;
  config.objectType = uint8_t(BitReaderRead(reader, 5));
  if (config.objectType != kObjectHvxc && config.objectType != kObjectErHvxc) return CodecErrUnsupported;
  config.frequencyIndex = uint8_t(BitReaderRead(reader, 4));
  if (config.frequencyIndex == kExplicitRate) {
    config.frequency = BitReaderRead(reader, 24);
  } else if (config.frequencyIndex > 11) {
    return CodecErrUnsupported;
  } else {
    static constexpr uint32_t kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                            24000, 22050, 16000, 12000, 11025, 8000};
    config.frequency = kRates[config.frequencyIndex];
  }
  config.channelConfiguration = uint8_t(BitReaderRead(reader, 4));
  config.isBaseLayer = uint8_t(BitReaderReadBit(reader));
  if (config.isBaseLayer) {
    config.varMode = uint8_t(BitReaderReadBit(reader));
    config.rateMode = uint8_t(BitReaderRead(reader, 2));
    config.extensionFlag = uint8_t(BitReaderReadBit(reader));
    if (config.extensionFlag) config.scalableFlag = uint8_t(BitReaderReadBit(reader));
  }
  if (config.objectType == kObjectErHvxc) {
    config.epConfig = uint8_t(BitReaderRead(reader, 2));
    if (config.epConfig == 2) return CodecErrUnsupported;
  }
  // One check covers all the reads above, so a truncated configuration is not accepted with
  // made-up fields.
  if (reader.bitsLeft < 0) return CodecErrBadData;
  // An ER base configuration with the extension and a table rate takes 5 + 4 + 4 + 1 + 5 + 2 = 21
  // bits, so 3 bytes.
  config.configBytes = (BitReaderBitsUsed(reader) + 7) / 8;
  return S_OK;
}

// Reads varMode, rateMode and scalableFlag, which must be set in the layout beforehand. Fixed rate
// with rateMode 0 gives layout 0 for the base and 2 for the layer above.
int Mp4HvxcDecClassLayout(const Mp4HvxcDecLayout& layout, int layer) {
  if (layout.varMode == 0) {
    if (layout.rateMode == 1) return 1;
    if (layout.rateMode == 2) return 7;
    return layer == 0 ? 0 : 2;
  }
  if (layout.rateMode == 1) return 4;
  if (layer == 1) return 6;
  return layout.rateMode == 0 && layout.scalableFlag == 1 ? 5 : 3;
}

// Needs at least one stream, since streams[0] supplies the settings for the whole layout. On
// failure the layout may be partly filled and must not be used.
Result Mp4HvxcDecGroupLayers(const Mp4HvxcDecStreamConfig* streams, int count, Mp4HvxcDecLayout& layout) {
  layout = {};
  // Each layer takes its streams in order: an ER layer split by class one stream per class, else one.
  for (int at = 0; at < count;) {
    const Mp4HvxcDecStreamConfig& s = streams[at];
    int take = 1;
    // Seven ER streams with epConfig 1 and rateMode 0 split into a base of 4 and a second layer of
    // 3.
    if (s.objectType == kObjectErHvxc && s.epConfig == 1) take = layout.layers == 0 ? (s.rateMode == 0 ? 4 : 5) : 3;
    // A layer that claims streams beyond those configured would bring parts nobody described.
    if (at + take > count || layout.layers == kMaxLayers) return E_FAIL;
    layout.layerStreams[layout.layers++] = int16_t(take);
    at += take;
  }
  const Mp4HvxcDecStreamConfig& base = streams[0];
  layout.varMode = base.varMode;
  layout.rateMode = base.rateMode;
  layout.extensionFlag = base.extensionFlag;
  layout.scalableFlag = base.extensionFlag ? base.scalableFlag : 0;
  layout.epConfig = base.epConfig;
  // Must precede the loop below, which picks the stream counts by it.
  layout.classPath = layout.extensionFlag == 1 && layout.epConfig != 0;
  for (int layer = 0; layer < 2; ++layer)
    layout.streamsPerLayer[layer] = layout.classPath ? kClassStreams[Mp4HvxcDecClassLayout(layout, layer)] : 1;
  layout.enhancement = layout.layers > 1 && streams[count - 1].isBaseLayer == 0;
  // For fixed rate and rateMode 0 on the class path this is 4, or 4 + 3 = 7 with the enhancement
  // layer.
  layout.streamTotal = int16_t(layout.streamsPerLayer[0] + (layout.enhancement ? layout.streamsPerLayer[1] : 0));
  // The index is compared, not the frequency, so an explicitly written 8000 is refused too.
  if (base.channelConfiguration != 1 || base.frequencyIndex != kRate8000) return E_FAIL;
  layout.scalableState = layout.extensionFlag == 1 && (layout.scalableFlag == 1 || layout.enhancement);
  return S_OK;
}

}  // namespace zkaudec::hvxc
