// The G.711 decoder through the public interface.
#include "tests/support/test_heap.h"

#include <zkaudec/g711.h>
#include <zkaudec/zkaudec.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zkaudec {
namespace {

constexpr uint32_t kLost = 1;

const DecoderApi& Api() {
  const DecoderApi* api = nullptr;
  EXPECT_EQ(GetDllInterface(&IID_G711Decoder, &api), S_OK);
  return *api;
}

// An open decoder that leaves no block behind.
struct G711 {
  const std::size_t live = testing::LiveBlocks();
  DecoderHandle* handle = nullptr;
  explicit G711(G711DecConfig config) { EXPECT_EQ(Api().DecoderCreate(&handle, nullptr, &config, nullptr, 0), S_OK); }
  ~G711() {
    Api().DecoderRelease(handle);
    EXPECT_EQ(testing::LiveBlocks(), live);
  }

  struct Out {
    int32_t result;
    uint32_t used, written, flags;
    std::vector<int16_t> samples;
  };
  // One call with a frame of `codes`; `at` offsets the output from a word boundary.
  Out Decode(const std::vector<uint8_t>& codes, uint32_t control = 0, uint32_t flags = 0, uint32_t outputSize = 160,
             int at = 0) {
    alignas(4) uint8_t output[170];
    std::memset(output, 0xEE, sizeof output);
    Out out{0, 99, 99, flags, {}};
    out.result = Api().DecoderDecode(handle, nullptr, codes.data(), uint32_t(codes.size()), &out.used, output + at,
                                     outputSize, &out.written, control, &out.flags);
    out.samples.resize(80);
    std::memcpy(out.samples.data(), output + at, 160);
    EXPECT_EQ(output[at + 160], 0xEE);
    return out;
  }
};

std::vector<uint8_t> Frame(std::vector<uint8_t> first) {
  first.resize(80, first.empty() ? 0 : first.back());
  return first;
}

TEST(G711Ops, ReceivedFramesExpandByTheConfiguredCodes) {
  struct Expansion {
    G711DecConfig config;
    std::vector<uint8_t> codes;
    std::vector<int16_t> samples;
  };
  const Expansion expansions[] = {
      {{24, G711LawAlaw, 1, 0, 8000, 1}, {0xD5, 0x55, 0xAA, 0x2A}, {8, -8, 32256, -32256}},
      {{24, G711LawAlaw, 0, 0, 8000, 1}, {0x80, 0x00, 0xFF}, {8, -8, 32256}},  // codes without the inversion
      {{24, G711LawUlaw, 0, 0, 8000, 1}, {0xFF, 0x7F, 0x80, 0x00}, {0, 0, 32124, -32124}},
      {{24, 257, 1, 0, 8000, 1}, {0xD5}, {8}},  // the law is held in 8 bits
  };
  for (const Expansion& e : expansions) {
    G711 g711(e.config);
    std::vector<uint8_t> codes = Frame(e.codes);
    // Whatever the output's alignment: words where it allows, bytes where not.
    for (int at : {0, 1, 2}) {
      const auto out = g711.Decode(codes, 0, 0, 160, at);
      ASSERT_EQ(out.result, S_OK);
      EXPECT_EQ(out.used, 80u);
      EXPECT_EQ(out.written, 160u);
      EXPECT_EQ(out.flags, 0u);
      for (size_t i = 0; i < e.samples.size(); ++i) EXPECT_EQ(out.samples[i], e.samples[i]) << i << " at " << at;
      EXPECT_EQ(out.samples[79], e.samples.back());
    }
  }
}

TEST(G711Ops, ShortBuffersAndBadLawAreRefused) {
  G711 g711({24, G711LawUlaw, 0, 1, 8000, 1});
  EXPECT_EQ(g711.Decode(std::vector<uint8_t>(79)).result, CodecErrNeedInput);
  EXPECT_EQ(g711.Decode(std::vector<uint8_t>(79), kLost).result, CodecErrNeedInput);
  EXPECT_EQ(g711.Decode(std::vector<uint8_t>(80), 0, 0, 159).result, CodecErrOutputTooSmall);
  EXPECT_EQ(g711.Decode(std::vector<uint8_t>(80), kLost, 0, 159).result, CodecErrOutputTooSmall);
  // A law that is neither opens, fails every received frame without writing, and still fills lost ones.
  for (uint32_t concealment : {0u, 1u}) {
    G711 bad({24, 3, 0, concealment, 8000, 1});
    const auto failed = bad.Decode(Frame({0x11}));
    EXPECT_EQ(failed.result, E_FAIL);
    EXPECT_EQ(failed.used, 0u);
    EXPECT_EQ(failed.written, 0u);
    EXPECT_EQ(failed.samples[0], int16_t(0xEEEE));
    const auto lost = bad.Decode(Frame({0x11}), kLost);
    EXPECT_EQ(lost.result, S_OK);
    EXPECT_EQ(lost.written, 160u);
    EXPECT_EQ(lost.flags, concealment ? uint32_t{CodecFlagConcealed} : 0u);
  }
}

TEST(G711Ops, LostFramesAreSilentOrConcealedAndFlagsAreOnlyOred) {
  G711 plain({24, G711LawAlaw, 1, 0, 8000, 1});
  const auto silent = plain.Decode(Frame({0xAA}), kLost, CodecFlagFading);
  EXPECT_EQ(silent.result, S_OK);
  EXPECT_EQ(silent.used, 80u);
  EXPECT_EQ(silent.flags, uint32_t{CodecFlagFading});  // left alone
  EXPECT_EQ(silent.samples, std::vector<int16_t>(80, 0));

  G711 hidden({24, G711LawAlaw, 1, 1, 8000, 1});
  const auto first = hidden.Decode(Frame({0xAA}), 0, CodecFlagFormatChanged);
  EXPECT_EQ(first.flags, uint32_t{CodecFlagFormatChanged});
  // The delay line: 30 samples of silence, then the frame.
  for (int i = 0; i < 80; ++i) EXPECT_EQ(first.samples[i], i < 30 ? 0 : 32256) << i;
  const auto concealed = hidden.Decode(Frame({}), kLost, CodecFlagFormatChanged);
  EXPECT_EQ(concealed.flags, uint32_t{CodecFlagFormatChanged | CodecFlagConcealed});
  EXPECT_EQ(concealed.used, 80u);
  EXPECT_EQ(concealed.written, 160u);
}

// With concealment on, a call with no input gives out the 30 samples that the delay holds, once; the next frame
// then writes only what follows them, so that every sample comes out once. Without concealment nothing is held.
TEST(G711Ops, AnEmptyCallGivesOutWhatTheDelayHolds) {
  G711 g711({24, G711LawUlaw, 0, 1, 8000, 1});
  auto empty = [&](uint32_t outputSize = 160) {
    const uint8_t byte = 0;
    G711::Out out{0, 99, 99, 0, std::vector<int16_t>(80, 0x5555)};
    out.result =
        Api().DecoderDecode(g711.handle, nullptr, &byte, 0, &out.used, reinterpret_cast<uint8_t*>(out.samples.data()),
                            outputSize, &out.written, 0, &out.flags);
    return out;
  };
  EXPECT_EQ(empty().result, CodecErrNeedInput);  // nothing yet
  // Codes 0x80 and 0x00 are mu-law's +32124 and -32124, 0xFF is 0.
  std::vector<uint8_t> first(80, 0x80), second(80, 0x00);
  first[79] = 0xFF;
  const auto a = g711.Decode(first);
  EXPECT_EQ(a.written, 160u);
  EXPECT_EQ(a.samples[29], 0);
  EXPECT_EQ(a.samples[30], 32124);
  EXPECT_EQ(empty(59).result, CodecErrOutputTooSmall);
  const auto held = empty();
  ASSERT_EQ(held.result, 0);
  EXPECT_EQ(held.used, 0u);
  ASSERT_EQ(held.written, 60u);
  EXPECT_EQ(held.samples[0], 32124);
  EXPECT_EQ(held.samples[28], 32124);
  EXPECT_EQ(held.samples[29], 0);
  EXPECT_EQ(held.samples[30], 0x5555);           // nothing beyond the 30
  EXPECT_EQ(empty().result, CodecErrNeedInput);  // given out once
  const auto b = g711.Decode(second);
  EXPECT_EQ(b.used, 80u);
  ASSERT_EQ(b.written, 100u);
  EXPECT_EQ(b.samples[0], -32124);  // the second frame's first sample, not the first frame's again
  EXPECT_EQ(b.samples[49], -32124);
  EXPECT_EQ(empty().written, 60u);

  G711 plain({24, G711LawUlaw, 0, 0, 8000, 1});
  plain.Decode(first);
  const uint8_t byte = 0;
  uint32_t used = 0, written = 0, flags = 0;
  int16_t out[80];
  EXPECT_EQ(Api().DecoderDecode(plain.handle, nullptr, &byte, 0, &used, reinterpret_cast<uint8_t*>(out), 160, &written,
                                0, &flags),
            CodecErrNeedInput);
}

TEST(G711Ops, ResetAndSetParamKeepTheConcealmentHistory) {
  G711 g711({24, G711LawUlaw, 0, 1, 8000, 1});
  g711.Decode(Frame({0x80}));
  EXPECT_EQ(Api().DecoderReset(g711.handle, 0), S_OK);
  // The last 30 samples of the frame before the reset come out first.
  auto out = g711.Decode(Frame({0xFF}));
  for (int i = 0; i < 80; ++i) EXPECT_EQ(out.samples[i], i < 30 ? 32124 : 0) << i;

  // Off and on again: the delay line still holds the samples from before.
  G711DecConfig config = {24, G711LawUlaw, 0, 0, 8000, 1};
  ASSERT_EQ(Api().DecoderSetParam(g711.handle, CodecParamFormat, &config, 24), S_OK);
  EXPECT_EQ(g711.Decode(Frame({0x80})).samples[0], 32124);  // undelayed
  config.concealment = 1;
  ASSERT_EQ(Api().DecoderSetParam(g711.handle, CodecParamFormat, &config, 24), S_OK);
  out = g711.Decode(Frame({0x80}));
  EXPECT_EQ(out.samples[0], 0);
  EXPECT_EQ(out.samples[30], 32124);
}

TEST(G711Ops, RecordsReportTheSettings) {
  G711 g711({24, G711LawAlaw, 1, 1, 0, 5});
  uint32_t outSize = 0;
  uint32_t words[7];
  std::memset(words, 0xAB, sizeof words);
  EXPECT_EQ(Api().DecoderGetParam(g711.handle, CodecParamFormat, words, 23, &outSize), E_INVALIDARG);
  ASSERT_EQ(Api().DecoderGetParam(g711.handle, CodecParamFormat, words, 24, &outSize), S_OK);
  EXPECT_EQ(outSize, 24u);
  // Open takes a rate of 0 as 8000 and channels other than 2 as 1.
  const uint32_t opened[7] = {24, G711LawAlaw, 1, 1, 8000, 1, 0xABABABAB};
  EXPECT_EQ(std::memcmp(words, opened, sizeof words), 0);

  // SetParam stores the words as they are: the law in 8 bits, the channels in 16.
  const uint32_t record[6] = {0, 0x102, 0, 0, 0, 0x10005};
  EXPECT_EQ(Api().DecoderSetParam(g711.handle, CodecParamFormat, record, 23), E_INVALIDARG);
  EXPECT_EQ(Api().DecoderSetParam(g711.handle, CodecParamStreamDescription, record, 24), CodecErrParamNotFound);
  ASSERT_EQ(Api().DecoderSetParam(g711.handle, CodecParamFormat, record, 24), S_OK);
  ASSERT_EQ(Api().DecoderGetParam(g711.handle, CodecParamFormat, words, 24, &outSize), S_OK);
  const uint32_t set[7] = {24, G711LawUlaw, 0, 0, 0, 5, 0xABABABAB};
  EXPECT_EQ(std::memcmp(words, set, sizeof words), 0);

  const uint32_t stereo[6] = {24, G711LawUlaw, 0, 0, 44100, 2};
  ASSERT_EQ(Api().DecoderSetParam(g711.handle, CodecParamFormat, stereo, 24), S_OK);
  StreamDescription description;
  std::memset(&description, 0xAB, sizeof description);
  EXPECT_EQ(Api().DecoderGetParam(g711.handle, CodecParamStreamDescription, &description, 303, &outSize),
            CodecErrNeedInput);
  ASSERT_EQ(Api().DecoderGetParam(g711.handle, CodecParamStreamDescription, &description, 304, &outSize), S_OK);
  EXPECT_EQ(outSize, 304u);
  StreamDescription want;
  std::memset(&want, 0xAB, sizeof want);  // the size word and the unnamed bytes stay as they were
  want.sampleRate = 44100;
  want.channels = want.codedChannels = 2;
  want.bitsPerSample = want.codedBitsPerSample = 16;
  want.inputFrameBytes = want.inputFrameBytesMax = 80;
  want.outputFrameBytes = want.outputFrameBytesMax = 160;
  want.bitRate = want.bitRate2 = 352800;
  std::strcpy(want.codecName, "G.711");
  std::strcpy(want.formatText, "2@44.100000KHz");
  want.profileText[0] = 0;
  EXPECT_EQ(std::memcmp(&description, &want, sizeof want), 0);

  BufferRequirements requirements;
  std::memset(&requirements, 0xAB, sizeof requirements);
  EXPECT_EQ(Api().DecoderGetParam(nullptr, CodecParamBufferRequirements, &requirements, 19, &outSize),
            CodecErrNeedInput);
  ASSERT_EQ(Api().DecoderGetParam(nullptr, CodecParamBufferRequirements, &requirements, 20, &outSize), S_OK);
  const BufferRequirements wantRequirements = {0xABABABAB, 80, 160, 0, 0};
  EXPECT_EQ(std::memcmp(&requirements, &wantRequirements, sizeof requirements), 0);
  char16_t list[6];
  EXPECT_EQ(Api().DecoderGetParam(nullptr, CodecParamExtensions, list, 11, &outSize), CodecErrOutputTooSmall);
  ASSERT_EQ(Api().DecoderGetParam(nullptr, CodecParamExtensions, list, 12, &outSize), S_OK);
  EXPECT_EQ(std::u16string(list), u".g711");
}

TEST(G711Ops, ProbeNeedsANameOnlyForTheNameCheck) {
  G711 g711({24, G711LawAlaw, 1, 0, 8000, 1});
  const uint8_t data[1] = {};
  struct Probe {
    uint32_t mode;
    const char16_t* name;
    int32_t result;
    uint32_t score;
  };
  for (const Probe& p : {Probe{1, u".g711", S_OK, 0x7FFF}, Probe{0, u"711", S_OK, 0x7FFF}, Probe{0, nullptr, S_OK, 0},
                         Probe{3, nullptr, S_OK, 0}, Probe{1, nullptr, E_POINTER, 0}, Probe{2, u".wav", S_OK, 0},
                         Probe{4, u".g711", E_INVALIDARG, 0}}) {
    StreamDescription description;
    std::memset(&description, 0xAB, sizeof description);
    uint32_t score = 99;
    EXPECT_EQ(Api().DecoderProbe(g711.handle, data, 1, p.mode, p.name, 0, &score, &description), p.result);
    EXPECT_EQ(score, p.score);
    EXPECT_EQ(description.codecName[0], char(0xAB));  // never written
  }
}

}  // namespace
}  // namespace zkaudec
