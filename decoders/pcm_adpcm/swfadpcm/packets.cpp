/*
 * Turns a SWF ADPCM bit stream into interleaved 16-bit samples. The packet loop reads the code
 * size once, then for each packet loads every channel's state from its header and hands the codes
 * to a loop specialised at compile time by code width, channel count and output alignment. The
 * reader, output pointer and channel states advance together through those calls, so each packet
 * starts at the bit where the previous one ended.
 */
#include "decoders/pcm_adpcm/swfadpcm/packets.h"

#include "common/sample_store.h"
#include "decoders/pcm_adpcm/code_reader.h"

#include <algorithm>

namespace zkaudec {
namespace {

// Each list has one entry per code value without its top bit: 2, 4 and 16 entries for 2, 3 and 5
// bits.
constexpr StepAdpcmTable<2> kSwf2 = MakeStepAdpcmTable<2>({-1, 2});
constexpr StepAdpcmTable<3> kSwf3 = MakeStepAdpcmTable<3>({-1, -1, 2, 4});
constexpr StepAdpcmTable<5> kSwf5 = MakeStepAdpcmTable<5>({-1, -1, -1, -1, -1, -1, -1, -1, 1, 2, 4, 6, 8, 10, 13, 16});
constexpr uint32_t kSampleBytes = 2;

template <int kBits>
const StepAdpcmTable<kBits>& TableFor() {
  if constexpr (kBits == 2) return kSwf2;
  if constexpr (kBits == 3) return kSwf3;
  if constexpr (kBits == 4) return kStepAdpcm4;
  if constexpr (kBits == 5) return kSwf5;
}

// `frames` codes per channel, left and right alternating. The channels and the reader are worked on in copies,
// which the stores to the output cannot alias.
template <int kBits, uint32_t kChannels, bool kAligned>
uint8_t* DecodeCodes(StepAdpcmChannel (&state)[2], MsbCodeReader& reader, uint8_t* out, uint32_t frames) {
  const StepAdpcmTable<kBits>& table = TableFor<kBits>();
  StepAdpcmChannel left = state[0], right = state[kChannels - 1];
  MsbCodeReader codes = reader;
  for (uint8_t* const end = out + frames * kChannels * kSampleBytes; out != end; out += kChannels * kSampleBytes) {
    // A frame's codes are read together: left in the high bits, right in the low ones.
    const uint32_t frame = codes.Read(kChannels * kBits);
    // With two channels of 3 bits, a frame of 101011 gives left 101 and right 011; in mono the
    // shift is 0.
    StoreSample<kAligned>(out, StepAdpcmDecode(left, table, frame >> (kChannels - 1) * kBits));
    if constexpr (kChannels == 2)
      StoreSample<kAligned>(out + kSampleBytes, StepAdpcmDecode(right, table, frame & ((1u << kBits) - 1)));
  }
  state[0] = left;
  // In mono, `right` is only a second copy of state[0], so state[1] is left untouched.
  if constexpr (kChannels == 2) state[1] = right;
  reader = codes;
  return out;
}

template <int kBits>
uint8_t* DecodeCodes(StepAdpcmChannel (&state)[2], uint32_t channels, MsbCodeReader& reader, uint8_t* out,
                     uint32_t frames) {
  // One test covers the whole run, because the output advances in whole 2-byte samples.
  if (SampleAligned(out)) {
    return channels == 1 ? DecodeCodes<kBits, 1, true>(state, reader, out, frames)
                         : DecodeCodes<kBits, 2, true>(state, reader, out, frames);
  }
  return channels == 1 ? DecodeCodes<kBits, 1, false>(state, reader, out, frames)
                       : DecodeCodes<kBits, 2, false>(state, reader, out, frames);
}

}  // namespace

uint32_t SwfAdpcmDecDecodePackets(StepAdpcmChannel (&state)[2], uint32_t channels, const uint8_t* input, uint32_t size,
                                  uint8_t* output, uint32_t capacity) {
  MsbCodeReader reader(input, size);
  const uint32_t bits = SwfAdpcmDecBitsPerCode(input[0]);
  // The size was taken from input[0] directly, so the reader must still step over those bits to
  // reach the first header.
  reader.Read(kSwfAdpcmDecCodeSizeBits);
  const uint32_t capacityFrames = capacity / channels;
  uint32_t frames = 0;
  uint8_t* out = output;
  // Every packet but the last holds 4095 codes; the code size is given once, before the first.
  while (reader.BitsLeft() >= kSwfAdpcmDecHeaderBits * channels && frames < capacityFrames) {
    for (uint32_t c = 0; c < channels; ++c, out += kSampleBytes) {
      // The cast restores the sign: 0xFFFF becomes -1.
      state[c].predictor = static_cast<int16_t>(reader.Read(16));
      state[c].index = static_cast<int32_t>(reader.Read(6));
      // The header sample is itself output, as the packet's first frame.
      StoreSample(out, static_cast<int16_t>(state[c].predictor));
    }
    ++frames;
    // With 100 bits left, 4-bit stereo gives 100 / 8 = 12 frames. The 4 bits over are too few for
    // another header, so the loop ends.
    const uint32_t codes = static_cast<uint32_t>(std::min<uint64_t>(
        {kSwfAdpcmDecCodesPerPacket, reader.BitsLeft() / (bits * channels), capacityFrames - frames}));
    switch (bits) {
      case 2:
        out = DecodeCodes<2>(state, channels, reader, out, codes);
        break;
      case 3:
        out = DecodeCodes<3>(state, channels, reader, out, codes);
        break;
      case 4:
        out = DecodeCodes<4>(state, channels, reader, out, codes);
        break;
      // The size is 2 to 5, so only 5 arrives here.
      default:
        out = DecodeCodes<5>(state, channels, reader, out, codes);
        break;
    }
    frames += codes;
  }
  return frames * channels;
}

}  // namespace zkaudec
