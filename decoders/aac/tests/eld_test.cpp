// The ELD path with a synthetic window set: the library holds no ELD windows, so these stand in for them.
#include "common/codec.h"
#include "decoders/aac/decoder.h"
#include "decoders/aac/tests/frame_builder.h"
#include "decoders/aac/tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace zkaudec::aac::testing {
namespace {

constexpr int kN = 512;

// A synthetic window of 4N coefficients, 2^14 = 1.0: a slow sine rise over the first 2N, decaying after.
std::vector<int16_t> SyntheticWindow() {
  std::vector<int16_t> w(4 * kN);
  for (int i = 0; i < 4 * kN; ++i) {
    const double x =
        i < 2 * kN ? std::sin(M_PI * (i + 0.5) / (4 * kN)) : 0.5 * std::cos(M_PI * (i - 2 * kN) / (4 * kN));
    w[i] = int16_t(std::lround(16384 * x));
  }
  return w;
}

// An ELD mono frame: global gain, max_sfb 2, one codebook-11 section, scale factors, no TNS, the values.
std::vector<uint8_t> EldFrame(int peak) {
  BitWriter w;
  w.Put(170, 8);
  w.Put(2, 6);
  w.Put(11, 4);
  w.Put(2, 5);
  const HuffmanCode same = kScaleFactorCodes[60];
  w.Put(same.code, same.length);
  w.Put(same.code, same.length);
  w.Put(0, 1);  // tns
  const auto values = Tone(8, 3, peak);
  for (size_t i = 0; i < values.size(); i += 2) PutBook11Pair(w, values[i], values[i + 1]);
  w.Align();
  return w.bytes;
}

// The decoder's rescaling of one quantised value at a scale factor, through a channel of one long band.
int32_t Rescaled(int32_t q, int sf) {
  auto channel = std::make_unique<AacDecChannel>();
  std::vector<int32_t> spectrum(kMaxFrameLength, 0);
  AacDecBandTables bands;
  EXPECT_EQ(AacDecSetBandTables(bands, 1024, 4), 0);
  channel->spectrum = spectrum.data();
  channel->ics.numWindowGroups = 1;
  channel->ics.windowGroupLength[0] = 1;
  channel->ics.maxSfb = 1;
  channel->side.codebooks[0] = 1;
  channel->side.bandValues[0] = static_cast<int16_t>(sf);
  spectrum[0] = q;
  EXPECT_EQ(AacDecInverseQuantizeChannel(*channel, bands), 0);
  return spectrum[0];
}

TEST(AacEld, DecodesWithASuppliedWindowSet) {
  const std::vector<int16_t> window = SyntheticWindow();
  const EldTables tables{window.data(), nullptr};
  AacDecAudioConfig config{};
  config.objectType = 39;
  config.channelConfig = 1;
  config.rateIndex = 5;
  config.coreRate = config.extensionRate = 32000;
  auto d = std::make_unique<AacDecState>();
  d->capacity = 2;
  AacDecSettings settings{};
  EXPECT_EQ(AacDecSetupDecoder(*d, config, settings, AacDecStreamRaw, kN, nullptr), CodecErrUnsupported);
  d = std::make_unique<AacDecState>();
  d->capacity = 2;
  ASSERT_EQ(AacDecSetupDecoder(*d, config, settings, AacDecStreamRaw, kN, &tables), 0);

  // The reference: the standard's IMDCT of the rescaled spectrum and the low-delay overlap, in doubles.
  std::vector<double> overlap(3 * kN, 0.0), spectrum(kN, 0.0);
  const int peaks[] = {20, 35, 0, 10};
  for (int frame = 0; frame < 4; ++frame) {
    const auto bytes = EldFrame(peaks[frame]);
    AacDecReader reader;
    AacDecReaderInit(reader, bytes.data(), uint32_t(bytes.size()));
    std::vector<int16_t> out(kN);
    uint32_t written = 0;
    ASSERT_EQ(AacDecDecodeFrame(*d, reader, AacDecCrcInfo{}, reinterpret_cast<uint8_t*>(out.data()), 2 * kN, written),
              0);
    ASSERT_EQ(written, 2u * kN);
    // Output runs one frame late: this call outputs the spectrum of the frame before.
    std::vector<double> y(2 * kN), extended(4 * kN);
    for (int i = 0; i < 2 * kN; ++i) {
      double sum = 0;
      for (int k = 0; k < kN; ++k) sum += spectrum[k] * std::cos(M_PI / kN * (i + 0.5 + kN / 2.0) * (k + 0.5));
      y[i] = sum / kN;
    }
    for (int i = 0; i < 2 * kN; ++i) extended[i] = y[2 * kN - 1 - i], extended[2 * kN + i] = -y[2 * kN - 1 - i];
    int worst = 0;
    for (int i = 0; i < kN; ++i) {
      const double acc = overlap[i] + extended[i] * window[i] / 32768.0;
      const double expected = std::max(-32768.0, std::min(32767.0, std::floor((acc + 2) / 4)));
      worst = std::max(worst, int(std::fabs(out[i] - expected)));
    }
    EXPECT_LE(worst, 6) << frame;  // the fixed-point IMDCT
    for (int j = 0; j < 3 * kN; ++j)
      overlap[j] = (j < 2 * kN ? overlap[kN + j] : 0) + extended[kN + j] * window[kN + j] / 32768.0;
    std::fill(spectrum.begin(), spectrum.end(), 0.0);
    spectrum[3] = Rescaled(peaks[frame], 170);
  }
}

}  // namespace
}  // namespace zkaudec::aac::testing
