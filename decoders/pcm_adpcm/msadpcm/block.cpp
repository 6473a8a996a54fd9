#include "decoders/pcm_adpcm/msadpcm/block.h"

#include "decoders/pcm_adpcm/sample_store.h"

#include <algorithm>
#include <array>

namespace zkaudec {
namespace {

// The seven standard predictors, each coefficient a quarter of the format's 8-bit fraction.
constexpr std::array<int16_t, 7> kCoefficient1 = {64, 128, 0, 48, 60, 115, 98};
constexpr std::array<int16_t, 7> kCoefficient2 = {0, -64, 0, 16, 0, -52, -58};
constexpr int kPredictionShift = 6;

// How the step adapts to each code, in 1/256.
constexpr std::array<int16_t, 16> kAdaptation = {230, 230, 230, 230, 307, 409, 512, 614,
                                                 768, 614, 512, 409, 307, 230, 230, 230};
constexpr int kAdaptationShift = 8;
constexpr int16_t kDeltaMin = 16;
constexpr uint32_t kSampleBytes = 2;

}  // namespace

uint64_t MsAdpcmDecOutputBytes(uint32_t channels, uint32_t blockAlign) {
  const int64_t dataBytes = int64_t{blockAlign} - int64_t{kMsAdpcmDecHeaderBytes} * channels;
  const uint64_t codesPerChannel = dataBytes > 0 ? 2 * static_cast<uint64_t>(dataBytes) / channels : 0;
  return channels * (codesPerChannel + 2) * kSampleBytes;
}

int16_t MsAdpcmDecDecodeCode(MsAdpcmDecChannel& channel, unsigned code) {
  const int32_t prediction =
      (channel.sample1 * channel.coefficient1 + channel.sample2 * channel.coefficient2) >> kPredictionShift;
  const int32_t signedCode = static_cast<int32_t>(code) - (code & 8 ? 16 : 0);
  const int16_t sample = static_cast<int16_t>(std::clamp(prediction + channel.delta * signedCode, -32768, 32767));
  channel.sample2 = channel.sample1;
  channel.sample1 = sample;
  // The adapted step is cut to 16 bits before the floor applies.
  const int16_t delta = static_cast<int16_t>((kAdaptation[code] * channel.delta) >> kAdaptationShift);
  channel.delta = std::max(delta, kDeltaMin);
  return sample;
}

void MsAdpcmDecDecodeBlock(MsAdpcmDecChannel (&state)[2], uint32_t channels, const uint8_t* block, uint32_t blockAlign,
                           uint8_t* output) {
  // The header holds each field for every channel before the next field.
  const uint8_t* field = block;
  for (uint32_t c = 0; c < channels; ++c) {
    const int predictor = std::min<int>(field[c], kCoefficient1.size() - 1);
    state[c].coefficient1 = kCoefficient1[predictor];
    state[c].coefficient2 = kCoefficient2[predictor];
  }
  field += channels;
  for (uint32_t c = 0; c < channels; ++c) state[c].delta = ReadLe16(field + 2 * c);
  field += 2 * channels;
  for (uint32_t c = 0; c < channels; ++c) state[c].sample1 = ReadLe16(field + 2 * c);
  field += 2 * channels;
  for (uint32_t c = 0; c < channels; ++c) state[c].sample2 = ReadLe16(field + 2 * c);
  field += 2 * channels;

  // The two header samples come out oldest first; then each byte gives its high nibble to the left (or only)
  // channel and its low nibble to the right (or again the only) one.
  uint8_t* out = output;
  for (uint32_t c = 0; c < channels; ++c, out += kSampleBytes) StoreSample(out, state[c].sample2);
  for (uint32_t c = 0; c < channels; ++c, out += kSampleBytes) StoreSample(out, state[c].sample1);
  MsAdpcmDecChannel& second = state[channels - 1];
  for (const uint8_t* data = field; data < block + blockAlign; ++data, out += 2 * kSampleBytes) {
    StoreSample(out, MsAdpcmDecDecodeCode(state[0], *data >> 4));
    StoreSample(out + kSampleBytes, MsAdpcmDecDecodeCode(second, *data & 15u));
  }
}

}  // namespace zkaudec
