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

// A synthetic window of 4N coefficients, 2^14 = 1.0: a slow sine rise over the first 2N, decaying after.
std::vector<int16_t> SyntheticWindow(int n) {
  std::vector<int16_t> w(size_t(4 * n));
  for (int i = 0; i < 4 * n; ++i) {
    const double x = i < 2 * n ? std::sin(M_PI * (i + 0.5) / (4 * n)) : 0.5 * std::cos(M_PI * (i - 2 * n) / (4 * n));
    w[size_t(i)] = int16_t(std::lround(16384 * x));
  }
  return w;
}

// One ELD channel's data after its ics_info: global gain, one codebook-11 section over bands 0 and 1 (lines 0 to
// 7 at every ELD rate), their scale factors, no TNS, then a tone of `peak` at `line`.
void PutEldChannel(BitWriter& w, int peak, int line, bool icsInfo) {
  w.Put(170, 8);
  if (icsInfo) w.Put(2, 6);  // max_sfb: ELD's ics_info carries nothing else
  w.Put(11, 4);
  w.Put(2, 5);
  const HuffmanCode same = kScaleFactorCodes[60];
  w.Put(same.code, same.length);
  w.Put(same.code, same.length);
  w.Put(0, 1);  // tns
  const auto values = Tone(8, line, peak);
  for (size_t i = 0; i < values.size(); i += 2) PutBook11Pair(w, values[i], values[i + 1]);
}

// A raw data block of ELD, which has no element ids: an SCE, or a CPE (shared ics_info, no M/S) whose second
// channel carries its tone at another line.
constexpr int kLines[2] = {3, 5};
std::vector<uint8_t> EldFrame(const int (&peaks)[2], int channels) {
  BitWriter w;
  if (channels == 1) {
    PutEldChannel(w, peaks[0], kLines[0], true);
  } else {
    w.Put(2, 6);  // max_sfb
    w.Put(0, 2);  // ms_mask_present
    for (int c = 0; c < 2; ++c) PutEldChannel(w, peaks[c], kLines[c], false);
  }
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

// The low-delay bank of one channel in doubles: the standard's IMDCT of the rescaled spectrum, its extension to
// 4N values and the windowed overlap over 3N.
// An index of the model's vectors, from the int arithmetic the formulas are written in.
size_t Index(int i) { return static_cast<size_t>(i); }

struct EldModel {
  int n;
  const std::vector<int16_t>& window;
  std::vector<double> overlap = std::vector<double>(Index(3 * n), 0.0), spectrum = std::vector<double>(size_t(n));
  // This frame's PCM; the overlap moves on.
  std::vector<double> Frame() {
    std::vector<double> y(Index(2 * n)), extended(Index(4 * n)), pcm(static_cast<size_t>(n));
    for (int i = 0; i < 2 * n; ++i) {
      double sum = 0;
      for (int k = 0; k < n; ++k) sum += spectrum[size_t(k)] * std::cos(M_PI / n * (i + 0.5 + n / 2.0) * (k + 0.5));
      y[size_t(i)] = sum / n;
    }
    for (int i = 0; i < 2 * n; ++i)
      extended[size_t(i)] = y[Index(2 * n - 1 - i)], extended[Index(2 * n + i)] = -y[Index(2 * n - 1 - i)];
    for (int i = 0; i < n; ++i) {
      const double acc = overlap[size_t(i)] + extended[size_t(i)] * window[size_t(i)] / 32768.0;
      pcm[size_t(i)] = std::max(-32768.0, std::min(32767.0, std::floor((acc + 2) / 4)));
    }
    for (int j = 0; j < 3 * n; ++j)
      overlap[size_t(j)] =
          (j < 2 * n ? overlap[Index(n + j)] : 0) + extended[Index(n + j)] * window[Index(n + j)] / 32768.0;
    return pcm;
  }
};

// Mono and the channel pair, at 512 and 480 lines, against the double-precision model of each channel.
TEST(AacEld, DecodesWithASuppliedWindowSet) {
  for (int n : {512, 480}) {
    for (int channels : {1, 2}) {
      const std::vector<int16_t> window = SyntheticWindow(n);
      const EldTables tables{n == 512 ? window.data() : nullptr, n == 480 ? window.data() : nullptr};
      AacDecAudioConfig config{};
      config.objectType = kAotErAacEld;
      config.channelConfig = static_cast<uint8_t>(channels);
      config.rateIndex = 5;
      config.coreRate = config.extensionRate = 32000;
      AacDecSettings settings{};
      settings.outputChannelsCode = channels == 2 ? 1 : 0;
      auto d = std::make_unique<AacDecState>();
      d->capacity = 2;
      EXPECT_EQ(AacDecSetupDecoder(*d, config, settings, AacDecStreamRaw, n, nullptr), CodecErrUnsupported);
      d = std::make_unique<AacDecState>();
      d->capacity = 2;
      ASSERT_EQ(AacDecSetupDecoder(*d, config, settings, AacDecStreamRaw, n, &tables), 0);
      std::vector<EldModel> models(size_t(channels), EldModel{n, window});
      const int peaks[4][2] = {{20, 7}, {35, 30}, {0, 12}, {10, 0}};
      for (int frame = 0; frame < 4; ++frame) {
        const auto bytes = EldFrame(peaks[frame], channels);
        AacDecReader reader;
        AacDecReaderInit(reader, bytes.data(), uint32_t(bytes.size()));
        std::vector<int16_t> out(size_t(n * channels));
        uint32_t written = 0;
        ASSERT_EQ(AacDecDecodeFrame(*d, reader, AacDecCrcInfo{}, reinterpret_cast<uint8_t*>(out.data()),
                                    uint32_t(2 * n * channels), written),
                  0);
        ASSERT_EQ(written, uint32_t(2 * n * channels));
        // Output runs one frame late: this call outputs the spectrum of the frame before.
        for (int c = 0; c < channels; ++c) {
          const std::vector<double> expected = models[size_t(c)].Frame();
          int worst = 0;
          for (int i = 0; i < n; ++i)
            worst = std::max(worst, int(std::fabs(out[Index(i * channels + c)] - expected[size_t(i)])));
          EXPECT_LE(worst, 6) << n << " lines, channel " << c << " of " << channels << ", frame " << frame;
          std::fill(models[size_t(c)].spectrum.begin(), models[size_t(c)].spectrum.end(), 0.0);
          models[size_t(c)].spectrum[size_t(kLines[c])] = Rescaled(peaks[frame][c], 170);
        }
      }
    }
  }
}

}  // namespace
}  // namespace zkaudec::aac::testing
