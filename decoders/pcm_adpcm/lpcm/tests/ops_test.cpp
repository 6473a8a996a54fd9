// The LPCM decoder through the public interface.
#include "decoders/pcm_adpcm/lpcm/lpcm.h"
#include "tests/support/test_heap.h"

#include <zkaudec/lpcm.h>
#include <zkaudec/zkaudec.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zkaudec {
namespace {

// Looks the decoder's table up by interface id on every call, as a host would, and checks the
// lookup each time.
const DecoderApi& Api() {
  const DecoderApi* api = nullptr;
  EXPECT_EQ(GetDllInterface(&IID_LpcmDecoder, &api), S_OK);
  return *api;
}

// An open decoder that leaves no block behind.
struct Lpcm {
  // Members are initialised before the constructor's body runs, so this count is taken before the
  // decoder exists. The destructor can then compare against a heap without it.
  const std::size_t live = testing::LiveBlocks();
  DecoderHandle* handle = nullptr;
  // The config is this call's own copy and is gone once the constructor is done, so the decoder
  // must have copied the settings it needs by then.
  explicit Lpcm(LpcmDecConfig config) { EXPECT_EQ(Api().DecoderCreate(&handle, nullptr, &config, nullptr, 0), S_OK); }
  // The release has to come before the count: the decoder's own blocks would otherwise still be
  // live.
  ~Lpcm() {
    Api().DecoderRelease(handle);
    EXPECT_EQ(testing::LiveBlocks(), live);
  }
};

// One call and what it must give. The length of `output` doubles as the expected written count, so
// a row that fails lists no bytes and expects 0.
struct DecodeCase {
  uint32_t bits;
  std::vector<uint8_t> input;
  uint32_t outputSize;
  int32_t result;
  uint32_t used;
  std::vector<uint8_t> output;  // what is written
};

// The number of groups converted is the smaller of what the input holds and what the output has
// room for. A remainder is neither consumed nor written, and if not even one group fits, the
// result tells which side was short.
TEST(LpcmOps, DecodeConvertsWholeGroupsThatFitBothBuffers) {
  // The first eight bytes are the high 16 bits of four samples and the last two hold their low
  // nibbles. 0xAB gives A to the first sample and B to the second, so the first comes out as 11 22
  // A0 and the second as 33 44 B0.
  const std::vector<uint8_t> group20 = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xAB, 0xCD};
  const std::vector<uint8_t> out20 = {0x11, 0x22, 0xA0, 0x33, 0x44, 0xB0, 0x55, 0x66, 0xC0, 0x77, 0x88, 0xD0};
  auto twice = [](const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> both(2 * bytes.size());
    std::copy(bytes.begin(), bytes.end(), both.begin());
    std::copy(bytes.begin(), bytes.end(), both.begin() + bytes.size());
    return both;
  };
  std::vector<uint8_t> twoGroups = twice(group20);
  twoGroups.resize(25, 0x99);  // half a group more stays for the next call
  const std::vector<uint8_t> twoOut = twice(out20);
  // In the third row 8 input bytes hold four 16-bit groups but 5 output bytes take only two, so 4
  // bytes are used. In the fifth, 25 bytes hold two 10-byte groups, so 20 are used and 24 written.
  const DecodeCase cases[] = {
      {16, {0x12, 0x34, 0x56}, 100, S_OK, 2, {0x34, 0x12}},
      {8, {0x12, 0x34}, 2, S_OK, 2, {0x34, 0x12}},  // any other width is 16-bit
      {16, {1, 2, 3, 4, 5, 6, 7, 8}, 5, S_OK, 4, {2, 1, 4, 3}},
      {20, group20, 12, S_OK, 10, out20},
      {20, twoGroups, 100, S_OK, 20, twoOut},
      {20, std::vector<uint8_t>(9), 100, CodecErrNeedInput, 0, {}},
      {24, std::vector<uint8_t>(12), 11, CodecErrOutputTooSmall, 0, {}},
      {16, {}, 100, CodecErrNeedInput, 0, {}},
      {16, {1, 2}, 0, CodecErrOutputTooSmall, 0, {}},
      {16, {1}, 0, CodecErrOutputTooSmall, 0, {}},  // an empty output is judged before a short input
  };
  // Each row gets a fresh decoder, so no row can depend on the one before.
  for (const DecodeCase& c : cases) {
    Lpcm lpcm({16, c.bits, 2, 48000});
    // An empty vector's data() may be null. The address of a real byte keeps such a row about a
    // zero size, not about a missing buffer.
    const uint8_t none = 0;
    // The extra byte lets the check after the written bytes stay in range when the output is
    // filled exactly, and gives a row with output size 0 a real buffer.
    std::vector<uint8_t> output(c.outputSize + 1, 0xEE);
    // The starting values are all non-zero, so the checks for 0 show that the call sets the counts
    // and flags even when it fails.
    uint32_t used = 99, written = 99, flags = 7;
    EXPECT_EQ(Api().DecoderDecode(lpcm.handle, nullptr, c.input.empty() ? &none : c.input.data(),
                                  uint32_t(c.input.size()), &used, output.data(), c.outputSize, &written, 0, &flags),
              c.result)
        << c.bits << " " << c.input.size();
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(written, c.output.size());
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(std::vector<uint8_t>(output.begin(), output.begin() + c.output.size()), c.output);
    // The first byte past the expected output must be untouched. For a failing row that is byte 0;
    // for the 5-byte output it is byte 4, which is inside the buffer but too little for another
    // sample.
    EXPECT_EQ(output[c.output.size()], 0xEE);
  }
}

// Bits, channels and rate are zero in turn while the other two are good, so each has to be refused
// on its own account.
TEST(LpcmOps, OpenRefusesZeroSettings) {
  for (LpcmDecConfig config :
       {LpcmDecConfig{16, 0, 2, 48000}, LpcmDecConfig{16, 16, 0, 48000}, LpcmDecConfig{16, 16, 2, 0}}) {
    DecoderHandle* handle = nullptr;
    EXPECT_EQ(Api().DecoderCreate(&handle, nullptr, &config, nullptr, 0), E_INVALIDARG);
    // A refused create must not leave a handle that the caller might try to release.
    EXPECT_EQ(handle, nullptr);
  }
  DecoderHandle* handle = nullptr;
  EXPECT_EQ(Api().DecoderCreate(&handle, nullptr, nullptr, nullptr, 0), E_POINTER);
}

TEST(LpcmOps, RecordsReportTheSettings) {
  Lpcm lpcm({16, 8, 6, 44100});
  BufferRequirements requirements;
  // The fill pattern makes a field that the call did not write recognisable afterwards.
  std::memset(&requirements, 0xAB, sizeof requirements);
  uint32_t outSize = 0;
  // A null handle is enough here: the buffer sizes are answered without an instance.
  ASSERT_EQ(Api().DecoderGetParam(nullptr, CodecParamBufferRequirements, &requirements, 20, &outSize), S_OK);
  EXPECT_EQ(requirements.size, 0xABABABABu);  // left as the caller had it
  EXPECT_EQ(requirements.inputBytes, 1024u);
  EXPECT_EQ(requirements.outputBytes, 4096u);
  EXPECT_EQ(requirements.auxBytes, 0u);
  EXPECT_EQ(requirements.flags, 1u);
  EXPECT_EQ(outSize, 20u);

  // The first and last words are sentinels. The record's size word is left alone, and the fifth
  // word lies past the 16 bytes offered.
  uint32_t words[5] = {0xAB, 0, 0, 0, 0xCD};
  ASSERT_EQ(Api().DecoderGetParam(lpcm.handle, CodecParamFormat, words, 16, &outSize), S_OK);
  EXPECT_EQ(words[0], 0xABu);
  EXPECT_EQ(words[1], 8u);
  EXPECT_EQ(words[2], 6u);
  EXPECT_EQ(words[3], 44100u);
  EXPECT_EQ(words[4], 0xCDu);
  EXPECT_EQ(outSize, 16u);
  EXPECT_EQ(Api().DecoderGetParam(lpcm.handle, CodecParamFormat, words, 15, &outSize), E_INVALIDARG);

  StreamDescription description;
  std::memset(&description, 0xAB, sizeof description);
  EXPECT_EQ(Api().DecoderGetParam(lpcm.handle, CodecParamStreamDescription, &description, 303, &outSize), E_INVALIDARG);
  ASSERT_EQ(Api().DecoderGetParam(lpcm.handle, CodecParamStreamDescription, &description, 304, &outSize), S_OK);
  // Everything not set below is zero, while the answer starts as 0xAB bytes. The comparison of the
  // whole struct therefore also requires the decoder to clear unused fields and the tails of the
  // texts.
  StreamDescription want{};
  want.size = 304;
  want.sampleRate = want.bitRate = want.bitRate2 = 44100;  // the bit rate is the sample rate
  want.channels = want.codedChannels = 6;
  want.bitsPerSample = want.codedBitsPerSample = 8;  // as configured, though it decodes as 16-bit
  want.inputFrameBytes = want.inputFrameBytesMax = want.outputFrameBytes = 1024;
  want.outputFrameBytesMax = 4096;
  std::strcpy(want.codecName, "LPCM");
  std::strcpy(want.formatText, "6@44.100000KHz");
  EXPECT_EQ(std::memcmp(&description, &want, sizeof want), 0);
  // An unknown id is reported as such even though the buffer and the size pointer are null.
  EXPECT_EQ(Api().DecoderGetParam(lpcm.handle, 9, nullptr, 0, nullptr), CodecErrParamNotFound);
}

TEST(LpcmOps, SetParamTakesExactlyOneRecord) {
  Lpcm lpcm({16, 16, 2, 48000});
  const LpcmDecConfig config = {16, 24, 1, 96000};
  // A longer record is refused even when its own size word agrees with the 20 bytes passed.
  uint32_t wide[5] = {20, 24, 1, 96000, 0};
  EXPECT_EQ(Api().DecoderSetParam(lpcm.handle, CodecParamFormat, wide, 20), E_INVALIDARG);
  EXPECT_EQ(Api().DecoderSetParam(lpcm.handle, CodecParamFormat, &config, 15), E_INVALIDARG);
  EXPECT_EQ(Api().DecoderSetParam(lpcm.handle, CodecParamStreamDescription, &config, 16), CodecErrParamNotFound);
  ASSERT_EQ(Api().DecoderSetParam(lpcm.handle, CodecParamFormat, &config, 16), S_OK);
  // The next call converts 24-bit groups.
  uint8_t input[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, output[12];
  uint32_t used = 0, written = 0, flags = 0;
  ASSERT_EQ(Api().DecoderDecode(lpcm.handle, nullptr, input, 12, &used, output, 12, &written, 0, &flags), S_OK);
  // Bytes 1 to 8 are the high pairs and 9 to 12 the low bytes, so the first sample is 1, 2, 9.
  const uint8_t want[12] = {1, 2, 9, 3, 4, 10, 5, 6, 11, 7, 8, 12};
  EXPECT_EQ(std::memcmp(output, want, 12), 0);
  EXPECT_EQ(Api().DecoderReset(lpcm.handle, 0), S_OK);
  EXPECT_EQ(kLpcmDecOps.reset(nullptr, 0), S_OK);  // nothing to clear, so no handle is needed
}

// The data is four zero bytes throughout, so a score can only come from the name, which matches
// with or without its dot.
TEST(LpcmOps, ProbeMatchesTheNameOnly) {
  Lpcm lpcm({16, 16, 2, 48000});
  const uint8_t data[4] = {};
  struct Probe {
    uint32_t mode;
    const char16_t* name;
    int32_t result;
    uint32_t score;
  };
  for (const Probe& p :
       {Probe{1, u".wav", S_OK, 0x7FFF}, Probe{0, u"wav", S_OK, 0x7FFF}, Probe{2, u".mp3", S_OK, 0},
        Probe{3, nullptr, E_POINTER, 0}, Probe{1, nullptr, E_POINTER, 0}, Probe{4, u".wav", E_INVALIDARG, 0}}) {
    StreamDescription description;
    std::memset(&description, 0xAB, sizeof description);
    // Rows without a match, including the refused ones, must bring this down to 0.
    uint32_t score = 99;
    EXPECT_EQ(Api().DecoderProbe(lpcm.handle, data, 4, p.mode, p.name, 0, &score, &description), p.result);
    EXPECT_EQ(score, p.score);
    if (p.score != 0) {
      EXPECT_STREQ(description.codecName, "LPCM");
      EXPECT_EQ(description.formatText[0], 0);
      EXPECT_EQ(description.profileText[0], 0);
      EXPECT_EQ(description.sampleRate, 0xABABABABu);  // nothing else is written
    } else {
      // Without a match the name keeps its fill pattern. The cast gives the pattern the sign that
      // plain char has here.
      EXPECT_EQ(description.codecName[0], char(0xAB));
    }
  }
}

}  // namespace
}  // namespace zkaudec
