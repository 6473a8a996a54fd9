/*
 * Checks LpcmConvert on its own, without a decoder around it. For the packed widths, random
 * samples are packed by a helper, converted, and compared with bytes worked out directly from the
 * same samples; a fixed group then guards against packer and converter sharing a mistake. The
 * 16-bit case needs no packer and is compared value by value. Both tests shift the buffers through
 * several alignments and place a 0xEE byte after the output to catch writes past the end.
 */
#include "decoders/pcm_adpcm/lpcm/samples.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace zkaudec {
namespace {

// Packs four samples of `bits` bits the way DVD-Video LPCM does: the high 16 bits of each in turn, then the rest.
std::vector<uint8_t> PackGroup(const int32_t (&samples)[4], int bits) {
  std::vector<uint8_t> group;
  // For 20 bits the shifts are 12 and 4: sample 0x1122A gives 0x11 and 0x22, leaving the nibble A
  // for the tail.
  for (int32_t s : samples) group.push_back(uint8_t(s >> (bits - 8))), group.push_back(uint8_t(s >> (bits - 16)));
  if (bits == 24) {
    for (int32_t s : samples) group.push_back(uint8_t(s));
  } else {
    // Two samples share each tail byte, the earlier one in the high nibble: A and B make 0xAB.
    group.push_back(uint8_t((samples[0] & 15) << 4 | (samples[1] & 15)));
    group.push_back(uint8_t((samples[2] & 15) << 4 | (samples[3] & 15)));
  }
  return group;
}

TEST(LpcmSamples, PackedGroupsComeOutAsThreeBytesHighFirst) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 random(1);
  for (int bits : {20, 24}) {
    const LpcmPacking packing = LpcmPackingOf(bits);
    for (uint32_t groups : {1u, 2u, 9u}) {
      std::vector<uint8_t> input, want;
      for (uint32_t g = 0; g < groups; ++g) {
        int32_t samples[4];
        for (int32_t& s : samples) {
          // The mask keeps the value non-negative and within `bits` bits, so the packer's shifts
          // bring in no sign bits.
          s = int32_t(random() & ((1u << bits) - 1));
          const int32_t wide = bits == 20 ? s << 4 : s;  // a 20-bit sample is a 24-bit one with 4 zero bits
          want.insert(want.end(), {uint8_t(wide >> 16), uint8_t(wide >> 8), uint8_t(wide)});
        }
        const auto group = PackGroup(samples, bits);
        input.insert(input.end(), group.begin(), group.end());
      }
      ASSERT_EQ(input.size(), groups * LpcmGroupSizeOf(packing).input);
      // Word-aligned buffers take another path than the others.
      for (int inAt : {0, 1, 2}) {
        for (int outAt : {0, 3}) {
          std::vector<uint8_t> in(inAt + input.size()), out(outAt + want.size() + 1, 0xEE);
          std::copy(input.begin(), input.end(), in.begin() + inAt);
          LpcmConvert(packing, in.data() + inAt, out.data() + outAt, groups);
          EXPECT_EQ(std::vector<uint8_t>(out.begin() + outAt, out.end() - 1), want) << bits << groups << inAt << outAt;
          EXPECT_EQ(out.back(), 0xEE);
        }
      }
    }
  }
  // The group of the format's description, byte for byte.
  const uint8_t group[10] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xAB, 0xCD};
  const uint8_t want[12] = {0x11, 0x22, 0xA0, 0x33, 0x44, 0xB0, 0x55, 0x66, 0xC0, 0x77, 0x88, 0xD0};
  uint8_t output[12];
  LpcmConvert(LpcmPacking::k20, group, output, 1);
  EXPECT_EQ(std::memcmp(output, want, 12), 0);
}

TEST(LpcmSamples, SixteenBitSwapsAtAnyAlignment) {
  std::vector<uint8_t> source(64);
  // The factor 13 is odd, so all 64 bytes differ and a misplaced one cannot go unnoticed.
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 13 + 1);
  // Aligned bases make the offsets 0 to 3 true misalignments. The furthest byte touched is 3 + 62,
  // the sentinel, well inside 80.
  alignas(8) uint8_t in[80], out[80];
  for (int inAt = 0; inAt < 4; ++inAt) {
    for (int outAt = 0; outAt < 4; ++outAt) {
      for (uint32_t samples : {0u, 1u, 2u, 3u, 31u}) {
        std::memcpy(in + inAt, source.data(), samples * 2);
        std::memset(out, 0xEE, sizeof out);
        LpcmConvert(LpcmPacking::k16, in + inAt, out + outAt, samples);
        for (uint32_t i = 0; i < samples; ++i) {
          uint16_t got;
          std::memcpy(&got, out + outAt + 2 * i, 2);
          // The result is compared as a native 16-bit number, so the check holds in either byte
          // order: 0x12, 0x34 must read as 0x1234.
          ASSERT_EQ(got, source[2 * i] << 8 | source[2 * i + 1]) << inAt << outAt << samples << i;
        }
        ASSERT_EQ(out[outAt + 2 * samples], 0xEE);
      }
    }
  }
}

}  // namespace
}  // namespace zkaudec
