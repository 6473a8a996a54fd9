// One frame: the block length, the stereo mode, each channel with the code set its mode gives it, the prediction
// filters, and the output that the stereo mode builds from the channels and their biases.
#include "common/basic_op.h"
#include "common/invariant.h"
#include "common/sample_store.h"
#include "decoders/lossless/ralf/state.h"

namespace zkaudec {
namespace {

constexpr uint32_t kStereoModes = 5;  // 0 for one channel, 1..4 for two
// The stereo modes that code a difference: 1 codes left and right as they are.
enum StereoMode : uint32_t { kLeftAndSide = 2, kRightAndSide = 3, kMidAndSide = 4 };
constexpr uint32_t kStereoModeBits = 2;
constexpr uint32_t kShiftOverPrecision = 3;

// The code sets of channels 0 and 1 in each stereo mode.
struct ModeSets {
  uint32_t first;
  uint32_t second;
};
constexpr ModeSets kModeSets[kStereoModes] = {{0, 0}, {0, 0}, {0, 2}, {0, 2}, {1, 2}};

bool RallHasFilter(uint32_t p) { return p >= 2 && p != kRallRawChannel; }

void RallAddBias(RallChannel& channel, uint32_t count) {
  if (channel.bias == 0) return;
  for (uint32_t i = 0; i < count; ++i) channel.samples[i] = WrapAdd(channel.samples[i], channel.bias);
}

// Turns the two channels (bias added) into left and right in place, by stereo mode 1..4.
void RallUnmix(uint32_t mode, int32_t* a, int32_t* b, uint32_t count) {
  switch (mode) {
    case kLeftAndSide:  // left, and left minus right
      for (uint32_t i = 0; i < count; ++i) b[i] = WrapSub(a[i], b[i]);
      break;
    case kRightAndSide:  // right, and left minus right
      for (uint32_t i = 0; i < count; ++i) {
        const int32_t right = a[i];
        a[i] = WrapAdd(right, b[i]);
        b[i] = right;
      }
      break;
    case kMidAndSide:  // half the sum (rounded down), and left minus right
      for (uint32_t i = 0; i < count; ++i) {
        const int32_t side = b[i];
        const int32_t mid = WrapAdd(static_cast<int32_t>(uint32_t(a[i]) << 1), side & 1);
        a[i] = WrapAdd(mid, side) / 2;
        b[i] = WrapSub(mid, side) / 2;
      }
      break;
    default:  // left and right
      break;
  }
}

void RallWriteChannels(RallDecState& state, uint32_t mode, uint32_t count, uint8_t* output) {
  RallChannel* channels = state.channels;
  for (uint32_t c = 0; c < state.opaque.channels; ++c) RallAddBias(channels[c], count);
  if (state.opaque.channels == 2) RallUnmix(mode, channels[0].samples, channels[1].samples, count);
  StoreInterleaved(output, count, state.opaque.channels,
                   [&](uint32_t i, uint32_t c) { return Wrap16(channels[c].samples[i]); });
}

}  // namespace

Result RallDecodeFrame(RallDecState& state, const uint8_t* input, uint32_t inputSize, uint8_t* output,
                       uint32_t outputSize, uint32_t* used, uint32_t* written) {
  BitStream reader(input, inputSize);
  const uint32_t channelCount = state.opaque.channels;
  Invariant(channelCount >= 1 && channelCount <= kRallMaxChannels);  // as Open accepts them
  const uint32_t blockLength = RallReadBlockSize(reader);
  const uint32_t mode = channelCount == 2 ? reader.Read(kStereoModeBits) + 1 : 0;
  if (reader.Overrun()) {
    *used = inputSize;
    return CodecErrBadData;
  }
  const uint32_t frameBytes = blockLength * channelCount * sizeof(int16_t);
  if (outputSize < frameBytes) return CodecErrOutputTooSmall;

  const uint32_t sets[kRallMaxChannels] = {kModeSets[mode].first, kModeSets[mode].second};
  for (uint32_t c = 0; c < channelCount; ++c) {
    RallChannel& channel = state.channels[c];
    RallDecodeChannel(state.tables->sets[sets[c]], sets[c], blockLength, channel, reader);
    if (RallHasFilter(channel.filterParameter)) {
      const uint32_t p = channel.filterParameter;
      RallPredict(channel.samples, blockLength, RallSampleWidth(sets[c]), RallFilterLength(p), channel.coefficients,
                  RallFilterPrecision(p) + kShiftOverPrecision);
    }
  }
  // A frame that needed more bits than it has is damaged: none of it is handed out.
  if (reader.Overrun()) {
    *used = inputSize;
    return CodecErrBadData;
  }
  RallWriteChannels(state, mode, blockLength, output);
  *used = (reader.BitsUsed() + 7) / 8;
  *written = frameBytes;
  return 0;
}

}  // namespace zkaudec
