// The set-up records that every lossless decoder takes from the host.
#include <gtest/gtest.h>
#include <zkaudec/lossless.h>

#include <cstring>
#include <functional>
#include <vector>

#include "decoders/lossless/alac/alac.h"
#include "decoders/lossless/ape/ape.h"
#include "decoders/lossless/flac/flac.h"
#include "decoders/lossless/ralf/ralf.h"
#include "tests/support/bit_writer.h"

namespace zkaudec {
namespace {

using Bytes = std::vector<uint8_t>;
using zkaudec::testing::BitWriter;

// The STREAMINFO fields up to the signature take 144 bits, 18 bytes, and the signature 16 more,
// which makes the 34 announced in the block header. Channels and sample width are stored less one,
// so 1 and 15 stand for stereo and 16 bits.
Bytes FlacStreamStart() {
  BitWriter w;
  w.Put(0x664C6143, 32).Put(1, 1).Put(0, 7).Put(34, 24);  // "fLaC", the last block: STREAMINFO of 34 bytes
  w.Put(4096, 16).Put(4096, 16).Put(0, 24).Put(0, 24).Put(44100, 20).Put(1, 3).Put(15, 5).Put(0, 36);
  for (int i = 0; i < 16; ++i) w.Put(0, 8);  // MD5 signature
  return w.bytes;
}

// The leading size counts itself: the fields add up to exactly 36 bytes, so adding or widening one
// means changing that number too.
Bytes AlacCookieOfSixChannels() {
  BitWriter w;
  w.Put(36, 32).Put(0x616C6163, 32).Put(0, 32).Put(4096, 32).Put(0, 8).Put(16, 8);
  w.Put(40, 8).Put(10, 8).Put(14, 8).Put(6, 8).Put(255, 16).Put(0, 32).Put(0, 32).Put(48000, 32);
  return w.bytes;
}

// A record of the host's at an odd address is read as well as an aligned one (under UBSan, never through a
// misaligned pointer): both opens describe the same stream.
TEST(LosslessRecords, AreReadAtAnyAddress) {
  const Bytes flac = FlacStreamStart();
  const FlacConfig flacConfig{8, 1};
  const Bytes cookie = AlacCookieOfSixChannels();
  const AlacConfig alacConfig{8, 1};
  const uint8_t apeExtra[6] = {0x96, 0x0F, 0xD0, 0x07, 0, 0};  // version 3990, level 2000
  const ApeConfig apeConfig{sizeof(ApeConfig), 2, 22050, 16, 6, apeExtra};
  // Numbers here are big-endian, unlike the APE words above: 0xAC44 is 44100, the rate that the
  // config repeats. Twenty bytes are listed and the last four are zero.
  const uint8_t opaque[24] = {'L', 'S', 'D', ':', 1, 3, 0, 0, 0, 2, 0, 16, 0, 0, 0xAC, 0x44, 0, 0, 0x40, 0};
  const RallDecConfig rallConfig{sizeof(RallDecConfig), opaque, sizeof opaque, 2, {}, 44100};
  struct Case {
    const char* name;
    const CodecOps& ops;
    const void* config;
    std::size_t configBytes;
    // Null for the codecs whose set-up bytes are reached through a pointer in the config itself.
    const Bytes* data;
  } cases[] = {
      {"flac", kFlacDecOps, &flacConfig, sizeof flacConfig, &flac},
      {"alac", kAlacDecOps, &alacConfig, sizeof alacConfig, &cookie},
      {"ape", kApeDecOps, &apeConfig, sizeof apeConfig, nullptr},
      {"rall", kRallDecOps, &rallConfig, sizeof rallConfig, nullptr},
  };
  const CodecOpenDefaults defaults{};
  for (const Case& c : cases) {
    // A failed ASSERT leaves only this lambda, so the loop goes on to the comparison and to the
    // next codec.
    auto describe = [&](const void* config, Bytes& description) {
      void* handle = nullptr;
      const uint8_t* data = c.data != nullptr ? c.data->data() : nullptr;
      const uint32_t size = c.data != nullptr ? uint32_t(c.data->size()) : 0;
      ASSERT_EQ(c.ops.open(&handle, &defaults, config, data, size), 0) << c.name;
      uint32_t outSize = 0;
      EXPECT_EQ(c.ops.getParam(handle, CodecParamStreamDescription, description.data(), uint32_t(description.size()),
                               &outSize),
                0)
          << c.name;
      c.ops.close(handle);
    };
    // Both buffers start as zeros of the same length, so bytes that a decoder leaves unwritten
    // compare equal.
    Bytes aligned(512), odd(512);
    describe(c.config, aligned);
    // The 8-byte alignment makes shifted + 1 odd on every run; without it the offset could land on
    // an aligned address by chance.
    alignas(8) uint8_t shifted[64];
    ASSERT_LE(c.configBytes + 1, sizeof shifted);
    // Only the record moves. The pointers copied inside it still lead to apeExtra and opaque,
    // which outlive both opens.
    std::memcpy(shifted + 1, c.config, c.configBytes);
    describe(shifted + 1, odd);
    EXPECT_EQ(odd, aligned) << c.name;
  }
}

}  // namespace
}  // namespace zkaudec
