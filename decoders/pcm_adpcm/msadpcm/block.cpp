#include "decoders/pcm_adpcm/msadpcm/block.h"

#include "common/basic_op.h"
#include "common/sample_store.h"
#include "platform/dsp.h"

#include <algorithm>
#include <array>

namespace zkaudec {
namespace {

// The seven standard predictors, each coefficient a quarter of the format's 8-bit fraction.
constexpr std::array<int16_t, 7> kCoefficient1 = {64, 128, 0, 48, 60, 115, 98};
constexpr std::array<int16_t, 7> kCoefficient2 = {0, -64, 0, 16, 0, -52, -58};
constexpr int kPredictionShift = 6;

// How the step adapts to each code, in 1/256, by the code read as signed, -8 to 7.
constexpr std::array<int16_t, 16> kAdaptation = {768, 614, 512, 409, 307, 230, 230, 230,
                                                 230, 230, 230, 230, 307, 409, 512, 614};
constexpr const int16_t* kAdaptationBySignedCode = kAdaptation.data() + 8;
constexpr int kAdaptationShift = 8;
constexpr int16_t kDeltaMin = 16;
constexpr uint32_t kSampleBytes = 2;

// Decodes a code read as signed (-8 to 7).
inline int16_t DecodeSignedCode(MsAdpcmDecChannel& channel, int32_t code) {
  const int32_t prediction =
      dsp::SmlaBB(dsp::SmulBT(channel.sample2, channel.coefficients), channel.coefficients, channel.sample1) >>
      kPredictionShift;
  const int32_t sample = Saturate16(prediction + channel.delta * code);
  channel.sample2 = channel.sample1;
  channel.sample1 = sample;
  // The adapted step is cut to 16 bits before the floor applies.
  const int16_t delta = static_cast<int16_t>((kAdaptationBySignedCode[code] * channel.delta) >> kAdaptationShift);
  channel.delta = std::max(delta, kDeltaMin);
  return static_cast<int16_t>(sample);
}

// The data bytes, two codes each: the high nibble to the left (or only) channel, the low one to the right (or
// again the only) one. The channels are worked on in copies, which the stores to the output cannot alias.
template <uint32_t kChannels, bool kAligned>
void DecodeBytes(MsAdpcmDecChannel (&state)[2], const uint8_t* data, const uint8_t* end, uint8_t* out) {
  MsAdpcmDecChannel left = state[0], right = state[kChannels - 1];
  MsAdpcmDecChannel& second = kChannels == 1 ? left : right;
  for (; data < end; ++data, out += 2 * kSampleBytes) {
    // Each nibble's top bit is its sign: shifting it to the word's top and back extends it.
    const uint32_t byte = *data;
    StoreSample<kAligned>(out, DecodeSignedCode(left, static_cast<int32_t>(byte << 24) >> 28));
    StoreSample<kAligned>(out + kSampleBytes, DecodeSignedCode(second, static_cast<int32_t>(byte << 28) >> 28));
  }
  state[0] = left;
  state[kChannels - 1] = second;
}

}  // namespace

uint64_t MsAdpcmDecOutputBytes(uint32_t channels, uint32_t blockAlign) {
  const int64_t dataBytes = int64_t{blockAlign} - int64_t{kMsAdpcmDecHeaderBytes} * channels;
  const uint64_t codesPerChannel = dataBytes > 0 ? 2 * static_cast<uint64_t>(dataBytes) / channels : 0;
  return channels * (codesPerChannel + 2) * kSampleBytes;
}

int16_t MsAdpcmDecDecodeCode(MsAdpcmDecChannel& channel, unsigned code) {
  return DecodeSignedCode(channel, static_cast<int32_t>(code << 28) >> 28);
}

void MsAdpcmDecDecodeBlock(MsAdpcmDecChannel (&state)[2], uint32_t channels, const uint8_t* block, uint32_t blockAlign,
                           uint8_t* output) {
  // The header holds each field for every channel before the next field.
  const uint8_t* field = block;
  for (uint32_t c = 0; c < channels; ++c) {
    const int predictor = std::min<int>(field[c], kCoefficient1.size() - 1);
    state[c].coefficients = static_cast<uint16_t>(kCoefficient1[predictor]) | kCoefficient2[predictor] * 65536;
  }
  field += channels;
  for (uint32_t c = 0; c < channels; ++c) state[c].delta = ReadLe16(field + 2 * c);
  field += 2 * channels;
  for (uint32_t c = 0; c < channels; ++c) state[c].sample1 = ReadLe16(field + 2 * c);
  field += 2 * channels;
  for (uint32_t c = 0; c < channels; ++c) state[c].sample2 = ReadLe16(field + 2 * c);
  field += 2 * channels;

  // The two header samples come out oldest first, then the decoded ones, interleaved.
  uint8_t* out = output;
  for (uint32_t c = 0; c < channels; ++c, out += kSampleBytes) StoreSample(out, static_cast<int16_t>(state[c].sample2));
  for (uint32_t c = 0; c < channels; ++c, out += kSampleBytes) StoreSample(out, static_cast<int16_t>(state[c].sample1));
  const uint8_t* end = block + blockAlign;
  const bool aligned = SampleAligned(output);
  if (channels == 1) {
    aligned ? DecodeBytes<1, true>(state, field, end, out) : DecodeBytes<1, false>(state, field, end, out);
  } else {
    aligned ? DecodeBytes<2, true>(state, field, end, out) : DecodeBytes<2, false>(state, field, end, out);
  }
}

}  // namespace zkaudec
