// LTP predicts from the signal as decoded, not as it leaves one frame late: the history that frame t leaves is
// the PCM that the next call outputs.
#include "decoders/aac/decoder.h"
#include "decoders/aac/tests/frame_builder.h"

#include <gtest/gtest.h>

#include <cmath>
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
  AacDecReader setupReader;
  AacDecReaderInit(setupReader, asc.data(), uint32_t(asc.size()));
  AacDecAudioConfig config;
  ASSERT_EQ(AacDecParseAudioSpecificConfig(config, setupReader), 0);
  ASSERT_EQ(config.objectType, 23);
  auto d = std::make_unique<AacDecState>();
  d->capacity = 2;
  constexpr int n = 512;
  ASSERT_EQ(AacDecSetupDecoder(*d, config, AacDecSettings{}, AacDecStreamRaw, n, nullptr), 0);
  const int16_t* history = d->slots[0].channel.ltpHistory;
  ASSERT_NE(history, nullptr);
  std::vector<int16_t> previousHistory(n), out(n);
  size_t at = 0;
  int compared = 0;
  for (size_t frame = 0; frame < sizes.size() && frame < 40; ++frame) {
    AacDecReader reader;
    AacDecReaderInit(reader, stream.data() + at, uint32_t(sizes[frame]));
    uint32_t written = 0;
    ASSERT_EQ(AacDecDecodeFrame(*d, reader, AacDecCrcInfo{}, reinterpret_cast<uint8_t*>(out.data()), 2 * n, written),
              0);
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

// An ER AAC LD single channel element of a long window: `shape`, four bands of codebook 11 holding `values`
// (empty: codebook 0), and with `ltp` the prediction from lag 0 at the largest coefficient over those bands.
std::vector<uint8_t> LdElement(int shape, const std::vector<int>& values, bool ltp) {
  BitWriter w;
  w.Put(0, 4);    // tag
  w.Put(170, 8);  // global gain
  w.Put(0, 1);
  w.Put(0, 2);  // ONLY_LONG
  w.Put(static_cast<uint32_t>(shape), 1);
  w.Put(4, 6);  // max_sfb
  w.Put(ltp, 1);
  if (ltp) {
    w.Put(1, 1);   // ltp_data_present
    w.Put(1, 1);   // lag update
    w.Put(0, 10);  // lag 0
    w.Put(7, 3);
    w.Put(0xF, 4);  // every band predicted
  }
  w.Put(values.empty() ? 0 : 11, 4);
  w.Put(4, 5);
  if (!values.empty())
    for (int b = 0; b < 4; ++b) w.Put(kScaleFactorCodes[60].code, kScaleFactorCodes[60].length);
  w.Put(0, 3);  // no pulses, TNS or gain control
  for (size_t i = 0; i + 1 < values.size(); i += 2) PutBook11Pair(w, values[i], values[i + 1]);
  w.Align();
  return w.bytes;
}

// The prediction windows the history with the shape of the frame before, as that frame was decoded (not as it
// leaves the delay line a frame later).
TEST(AacLtp, TheRisingWindowHasTheShapeOfTheFrameBefore) {
  const auto asc = ReadAll(std::string(ZKAUDEC_TEST_DATA) + "/aac/ld_512.setup");
  AacDecReader setupReader;
  AacDecReaderInit(setupReader, asc.data(), uint32_t(asc.size()));
  AacDecAudioConfig config;
  ASSERT_EQ(AacDecParseAudioSpecificConfig(config, setupReader), 0);
  ASSERT_FALSE(config.sectionResilience || config.scalefactorResilience || config.spectralResilience);
  auto d = std::make_unique<AacDecState>();
  d->capacity = 2;
  constexpr int n = 512;
  ASSERT_EQ(AacDecSetupDecoder(*d, config, AacDecSettings{}, AacDecStreamRaw, n, nullptr), 0);
  std::vector<int16_t> out(n);
  uint32_t written = 0;
  const int lines = d->bands.longOffsets[4];
  std::vector<int> tone(static_cast<size_t>(lines), 0);
  tone[3] = 12, tone[7] = -9;
  const auto first = LdElement(1, tone, false);  // the low-overlap shape
  AacDecReader reader;
  AacDecReaderInit(reader, first.data(), uint32_t(first.size()));
  ASSERT_EQ(AacDecDecodeFrame(*d, reader, AacDecCrcInfo{}, reinterpret_cast<uint8_t*>(out.data()), 2 * n, written), 0);
  const int16_t* h = d->slots[0].channel.ltpHistory;
  const std::vector<int16_t> history(h, h + 4 * n);
  const auto second = LdElement(0, {}, true);
  AacDecReaderInit(reader, second.data(), uint32_t(second.size()));
  ASSERT_EQ(AacDecDecodeFrame(*d, reader, AacDecCrcInfo{}, reinterpret_cast<uint8_t*>(out.data()), 2 * n, written), 0);
  ASSERT_FALSE(d->frameError);
  // The second frame's spectrum, held by the delay line: the prediction alone.
  const int32_t* predicted = d->slots[0].conceal.stored;
  const double coefficient = 22438 / 16384.0;
  auto lowOverlap = [](int i) { return i < 192 ? 0.0 : i < 320 ? std::sin(M_PI * (i - 192 + 0.5) / 256) : 1.0; };
  double peak = 0;
  for (int k = 0; k < lines; ++k) {
    double sum = 0;
    for (int i = 0; i < 2 * n; ++i) {
      const double w = i < n ? lowOverlap(i) : std::sin(M_PI * (2 * n - 1 - i + 0.5) / (2 * n));
      sum += coefficient * w * history[2 * n + i] * std::cos(M_PI / n * (i + 0.5 + n / 2.0) * (k + 0.5));
    }
    peak = std::max(peak, std::fabs(16 * sum));
    EXPECT_NEAR(predicted[k], 16 * sum, std::fabs(16 * sum) * 0.01 + 2000) << k;
  }
  EXPECT_GT(peak, 50000);
}

}  // namespace
}  // namespace zkaudec::aac::testing
