// LTP predicts from the signal as decoded, not as it leaves one frame late: the history that frame t leaves is
// the PCM that the next call outputs.
#include "decoders/aac/decoder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace zkaudec::aac::testing {
namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

TEST(AacLtp, TheHistoryHoldsTheUndelayedFrame) {
  const std::string folder = std::string(ZKAUDEC_TEST_DATA) + "/aac/";
  const auto asc = ReadAll(folder + "ld_512.setup");
  const auto stream = ReadAll(folder + "ld_512.bin");
  std::ifstream sizesFile(folder + "ld_512.sizes");
  std::vector<size_t> sizes{std::istream_iterator<size_t>(sizesFile), {}};
  ASSERT_FALSE(sizes.empty());
  Reader setupReader;
  ReaderInit(setupReader, asc.data(), uint32_t(asc.size()));
  AudioConfig config;
  ASSERT_EQ(ParseAudioSpecificConfig(config, setupReader), 0);
  ASSERT_EQ(config.objectType, 23);
  auto d = std::make_unique<Decoder>();
  d->capacity = 2;
  constexpr int n = 512;
  ASSERT_EQ(SetupDecoder(*d, config, Settings{}, kRaw, n, nullptr), 0);
  const int16_t* history = d->slots[0].channel.ltpHistory;
  ASSERT_NE(history, nullptr);
  std::vector<int16_t> previousHistory(n), out(n);
  size_t at = 0;
  int compared = 0;
  for (size_t frame = 0; frame < sizes.size() && frame < 40; ++frame) {
    Reader reader;
    ReaderInit(reader, stream.data() + at, uint32_t(sizes[frame]));
    uint32_t written = 0;
    ASSERT_EQ(DecodeFrame(*d, reader, CrcInfo{}, reinterpret_cast<uint8_t*>(out.data()), 2 * n, written), 0);
    ASSERT_FALSE(d->frameError);
    if (frame > 0) {
      EXPECT_TRUE(std::equal(out.begin(), out.end(), previousHistory.begin())) << frame;
      ++compared;
    }
    std::copy(history + 2 * n, history + 3 * n, previousHistory.begin());
    at += sizes[frame];
  }
  EXPECT_GE(compared, 30);
}

}  // namespace
}  // namespace zkaudec::aac::testing
