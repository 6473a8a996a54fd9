#include "decoders/pcm_adpcm/ima/block.h"

#include "common/invariant.h"
#include "common/sample_store.h"
#include "decoders/pcm_adpcm/ima_step/step_decoder.h"

#include <cstring>
#include <utility>

namespace zkaudec {
namespace {

constexpr StepAdpcmTable<3> kIma3 = MakeStepAdpcmTable<3>({-1, -1, 1, 2});
constexpr uint32_t kWordBytes = 4;
constexpr uint32_t kSampleBytes = 2;

// Where one channel's codes lie: `count` words of 4 bytes, `stride` bytes apart.
struct ChannelWords {
  const uint8_t* first;
  uint32_t count;
  uint32_t stride;
};

// Four-bit codes, eight a word, from the low nibble of each byte upward. Returns the samples decoded.
template <bool kAligned>
uint32_t DecodeCodes4(StepAdpcmChannel& channel, ChannelWords words, uint8_t* out, uint32_t outStride) {
  // A copy, which the stores to the output cannot alias.
  StepAdpcmChannel state = channel;
  for (uint32_t word = 0; word < words.count; ++word) {
    const uint8_t* bytes = words.first + word * words.stride;
    for (uint32_t i = 0; i < kWordBytes; ++i) {
      StoreSample<kAligned>(out, StepAdpcmDecode(state, kStepAdpcm4, bytes[i] & 15u));
      StoreSample<kAligned>(out + outStride, StepAdpcmDecode(state, kStepAdpcm4, bytes[i] >> 4));
      out += 2 * outStride;
    }
  }
  channel = state;
  return words.count * 8;
}

constexpr uint32_t kGroupWords = 3;
constexpr uint32_t kGroupCodes = kGroupWords * kWordBytes * 8 / 3;

uint32_t ReadLe32(const uint8_t* at) {
  return at[0] | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// Three-bit codes, LSB first, over three of a channel's words: 32 codes exactly, at fixed places, so that each is
// two shifts and a mask (codes 10 and 21 straddle two words).
template <bool kAligned>
uint8_t* DecodeGroup3(StepAdpcmChannel& state, const uint8_t* first, uint32_t stride, uint8_t* out,
                      uint32_t outStride) {
  const uint32_t word[kGroupWords] = {ReadLe32(first), ReadLe32(first + stride), ReadLe32(first + 2 * stride)};
  const auto code = [&](uint32_t k) {
    const uint32_t at = 3 * k / 32, shift = 3 * k % 32;
    uint32_t bits = word[at] >> shift;
    if (shift > 29) bits |= word[at + 1] << (32 - shift);
    return bits & 7;
  };
  [&]<uint32_t... k>(std::integer_sequence<uint32_t, k...>) {
    ((StoreSample<kAligned>(out, StepAdpcmDecode(state, kIma3, code(k))), out += outStride), ...);
  }
  (std::make_integer_sequence<uint32_t, kGroupCodes>{});
  return out;
}

// Three-bit codes: one LSB-first stream over the channel's words, codes straddling them; whole groups of three
// words first, then what is left with a running reader.
template <bool kAligned>
uint32_t DecodeCodes3(StepAdpcmChannel& channel, ChannelWords words, uint8_t* out, uint32_t outStride) {
  StepAdpcmChannel state = channel;
  const uint32_t groups = words.count / kGroupWords;
  for (uint32_t group = 0; group < groups; ++group)
    out = DecodeGroup3<kAligned>(state, words.first + group * kGroupWords * words.stride, words.stride, out, outStride);
  words.first += groups * kGroupWords * words.stride;
  words.count -= groups * kGroupWords;
  const uint32_t codes = words.count * kWordBytes * 8 / 3;
  uint32_t pending = 0, pendingBits = 0, next = 0;
  for (uint32_t i = 0; i < codes; ++i) {
    if (pendingBits < 3) {
      pending |= static_cast<uint32_t>(words.first[next / kWordBytes * words.stride + next % kWordBytes])
                 << pendingBits;
      pendingBits += 8;
      ++next;
    }
    StoreSample<kAligned>(out, StepAdpcmDecode(state, kIma3, pending & 7));
    pending >>= 3;
    pendingBits -= 3;
    out += outStride;
  }
  channel = state;
  return groups * kGroupCodes + codes;
}

// Spreads `count` mono samples at the start of `output` to left and right, from the last to the first.
template <bool kAligned>
void SpreadToStereo(uint8_t* output, uint32_t count) {
  for (uint32_t i = count; i-- > 0;) {
    const int16_t sample = LoadSample<kAligned>(output + i * kSampleBytes);
    StoreSample<kAligned>(output + 2 * i * kSampleBytes, sample);
    StoreSample<kAligned>(output + (2 * i + 1) * kSampleBytes, sample);
  }
}

template <bool kAligned>
uint32_t DecodeChannel(uint32_t bits, StepAdpcmChannel& channel, ChannelWords words, uint8_t* out, uint32_t outStride) {
  return bits == 4 ? DecodeCodes4<kAligned>(channel, words, out, outStride)
                   : DecodeCodes3<kAligned>(channel, words, out, outStride);
}

}  // namespace

uint64_t ImaDecCodesPerBlock(uint32_t channels, uint32_t bits, uint32_t blockAlign) {
  return 8ull * (blockAlign - kImaDecHeaderBytes * channels) / bits;
}

uint64_t ImaDecOutputBytes(uint32_t channels, uint32_t bits, uint32_t blockAlign, uint32_t outputChannels) {
  const uint64_t codes = ImaDecCodesPerBlock(channels, bits, blockAlign);
  if (channels == 2) return (codes + 2) * kSampleBytes;
  return outputChannels * (codes + 1) * kSampleBytes;
}

Result ImaDecDecodeBlock(const ImaDecBlockFormat& format, const uint8_t* block, uint8_t* output) {
  const uint32_t channels = format.channels;
  Invariant(channels == 1 || channels == 2);  // Open allows no other count
  StepAdpcmChannel state[2] = {};
  for (uint32_t c = 0; c < channels; ++c) {
    const uint8_t* header = block + c * kImaDecHeaderBytes;
    state[c] = {ReadLe16(header), header[2]};
    if (state[c].index > kStepIndexMax) return CodecErrBadData;
  }

  // Each channel's first sample is its header's; its codes follow in its own words, which alternate in stereo.
  const uint32_t frameBytes = channels * kSampleBytes;
  const uint8_t* data = block + channels * kImaDecHeaderBytes;
  const uint32_t wordsPerChannel = (format.blockAlign - channels * kImaDecHeaderBytes) / (kWordBytes * channels);
  const bool aligned = SampleAligned(output);
  uint32_t frames = 1;
  for (uint32_t c = 0; c < channels; ++c) {
    StoreSample(output + c * kSampleBytes, static_cast<int16_t>(state[c].predictor));
    const ChannelWords words = {data + c * kWordBytes, wordsPerChannel, channels * kWordBytes};
    uint8_t* out = output + frameBytes + c * kSampleBytes;
    frames = 1 + (aligned ? DecodeChannel<true>(format.bits, state[c], words, out, frameBytes)
                          : DecodeChannel<false>(format.bits, state[c], words, out, frameBytes));
  }

  uint32_t written = frames * frameBytes;
  if (format.outputChannels == 2 && channels == 1) {
    aligned ? SpreadToStereo<true>(output, frames) : SpreadToStereo<false>(output, frames);
    written *= 2;
  }
  std::memset(output + written, 0, format.outputBytes - written);
  return 0;
}

}  // namespace zkaudec
