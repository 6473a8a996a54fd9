// The ELD path with a synthetic window set: the library holds no ELD windows, so these stand in for them.
#include "common/codec.h"
#include "decoders/aac/decoder.h"
#include "decoders/aac/sbr/frame_data.h"
#include "decoders/aac/sbr/tables.h"
#include "decoders/aac/tests/frame_builder.h"
#include "decoders/aac/tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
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
void PutEldElement(BitWriter& w, const int (&peaks)[2], int channels) {
  if (channels == 1) {
    PutEldChannel(w, peaks[0], kLines[0], true);
  } else {
    w.Put(2, 6);  // max_sfb
    w.Put(0, 2);  // ms_mask_present
    for (int c = 0; c < 2; ++c) PutEldChannel(w, peaks[c], kLines[c], false);
  }
}
std::vector<uint8_t> EldFrame(const int (&peaks)[2], int channels) {
  BitWriter w;
  PutEldElement(w, peaks, channels);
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

// Channel configuration 5 (SCE, CPE, CPE) without SBR: every channel of both pairs comes out in its place of
// C L R Ls Rs against the model, although ELD's elements carry no tags.
TEST(AacEld, DecodesEveryElementOfAFiveChannelBlock) {
  constexpr int n = 512;
  const std::vector<int16_t> window = SyntheticWindow(n);
  const EldTables tables{window.data(), nullptr};
  AacDecAudioConfig config{};
  config.objectType = kAotErAacEld;
  config.channelConfig = 5;
  config.rateIndex = 5;
  config.coreRate = config.extensionRate = 32000;
  AacDecSettings settings{};
  settings.outputChannelsCode = 2;
  auto d = std::make_unique<AacDecState>();
  d->capacity = 6;
  ASSERT_EQ(AacDecSetupDecoder(*d, config, settings, AacDecStreamRaw, n, &tables), 0);
  // Per element and frame the tones of its channels; the pairs carry theirs at lines 3 and 5.
  const int peaks[3][4][2] = {
      {{20, 0}, {35, 0}, {0, 0}, {10, 0}}, {{12, 30}, {7, 18}, {25, 4}, {0, 9}}, {{40, 3}, {0, 22}, {16, 16}, {9, 33}}};
  const int widths[3] = {1, 2, 2};
  std::vector<EldModel> models(5, EldModel{n, window});
  for (int frame = 0; frame < 4; ++frame) {
    BitWriter w;
    for (int e = 0; e < 3; ++e) PutEldElement(w, peaks[e][frame], widths[e]);
    w.Align();
    AacDecReader reader;
    AacDecReaderInit(reader, w.bytes.data(), uint32_t(w.bytes.size()));
    std::vector<int16_t> out(size_t(6 * n));
    uint32_t written = 0;
    ASSERT_EQ(AacDecDecodeFrame(*d, reader, AacDecCrcInfo{}, reinterpret_cast<uint8_t*>(out.data()),
                                uint32_t(2 * out.size()), written),
              0);
    ASSERT_EQ(written, uint32_t(12 * n));
    for (int column = 0; column < 5; ++column) {
      const std::vector<double> expected = models[size_t(column)].Frame();
      int worst = 0;
      for (int i = 0; i < n; ++i)
        worst = std::max(worst, int(std::fabs(out[Index(6 * i + column)] - expected[size_t(i)])));
      EXPECT_LE(worst, 6) << "output " << column << ", frame " << frame;
      const int element = column == 0 ? 0 : column < 3 ? 1 : 2, channel = column == 0 ? 0 : (column - 1) % 2;
      std::fill(models[size_t(column)].spectrum.begin(), models[size_t(column)].spectrum.end(), 0.0);
      models[size_t(column)].spectrum[size_t(kLines[channel])] = Rescaled(peaks[element][frame][channel], 170);
    }
    int lfe = 0;
    for (int i = 0; i < n; ++i) lfe = std::max(lfe, int(std::abs(out[Index(6 * i + 5)])));
    EXPECT_EQ(lfe, 0) << "frame " << frame;
  }
}

// ELD with low-delay SBR. The configuration's header: start band 5, stop band 8, and both extra parts with values
// other than the defaults (frequency scale 3, alter scale 0, noise bands 1; limiter bands 1, limiter gains 3, no
// interpolation, no smoothing), so that a header handed over wrongly gives other tables or another adjustment.
sbr::AacDecSbrHeader ConfiguredHeader() {
  sbr::AacDecSbrHeader h;
  h.startFreq = 5, h.stopFreq = 8, h.freqScale = 3, h.alterScale = 0, h.noiseBands = 1;
  h.limiterBands = 1, h.limiterGains = 3, h.interpolFreq = 0, h.smoothingMode = 0;
  return h;
}

void PutSbrHeader(BitWriter& w, const sbr::AacDecSbrHeader& h, bool extras) {
  w.Put(h.ampRes, 1), w.Put(h.startFreq, 4), w.Put(h.stopFreq, 4), w.Put(h.xoverBand, 3), w.Put(0, 2);
  w.Put(extras, 1), w.Put(extras, 1);
  if (extras) w.Put(h.freqScale, 2), w.Put(h.alterScale, 1), w.Put(h.noiseBands, 2);
  if (extras) w.Put(h.limiterBands, 2), w.Put(h.limiterGains, 2), w.Put(h.interpolFreq, 1), w.Put(h.smoothingMode, 1);
}

// An AudioSpecificConfig of ER AAC ELD at 24 kHz with low-delay SBR at twice the rate, and one SBR header: the
// configured one, or one with the same bands and no extra parts.
std::vector<uint8_t> EldSbrConfig(int channels, int n, bool configuredHeader) {
  BitWriter w;
  w.Put(31, 5), w.Put(39 - 32, 6);  // object type 39 by the escape
  w.Put(6, 4), w.Put(uint32_t(channels), 4);
  w.Put(n == 480, 1), w.Put(0, 3);        // frameLengthFlag, the resilience flags
  w.Put(1, 1), w.Put(1, 1), w.Put(0, 1);  // ldSbrPresentFlag, ldSbrSamplingRate, ldSbrCrcFlag
  PutSbrHeader(w, ConfiguredHeader(), configuredHeader);
  w.Put(0, 4);  // no extension
  w.Put(0, 2);  // epConfig
  w.Align();
  return w.bytes;
}

// One frame's SBR data of an element, low-delay style from its first bit: the configured header or none, then per
// channel one FIXFIX envelope at `level` in 3 dB steps and one noise floor, both coded in frequency.
void PutLowDelaySbrData(BitWriter& w, int channels, int level, bool withHeader) {
  const sbr::AacDecSbrHeader header = ConfiguredHeader();
  sbr::AacDecSbrFreqTables tables{};
  ASSERT_EQ(sbr::AacDecSbrDerivedTables(tables, header, 48000), 0);
  const auto zero = sbr::kFEnv30dB[size_t(-sbr::kFEnv30dBFirst)];
  w.Put(withHeader, 1);  // bs_header_flag
  if (withHeader) PutSbrHeader(w, header, true);
  w.Put(0, 1);                                                                            // bs_data_extra
  if (channels == 2) w.Put(0, 1);                                                         // no coupling
  for (int c = 0; c < channels; ++c) w.Put(0, 1), w.Put(0, 2), w.Put(1, 1), w.Put(1, 1);  // FIXFIX, 1, 3 dB, high
  for (int c = 0; c < channels; ++c) w.Put(0, 2);                                         // frequency coded
  for (int c = 0; c < channels; ++c) w.Put(0, 2 * tables.nQ);
  for (int c = 0; c < channels; ++c) {
    w.Put(uint32_t(level), 6);
    for (int b = 1; b < tables.nHigh; ++b) w.Put(zero.code, zero.length);
  }
  for (int c = 0; c < channels; ++c) {
    w.Put(10, 5);
    for (int b = 1; b < tables.nQ; ++b) w.Put(zero.code, zero.length);
  }
  w.Put(0, channels), w.Put(0, 1);  // no sinusoids, no extended data
}

// Smooth synthetic prototypes for the low-delay QMF banks, no part of the format.
std::vector<int16_t> Bump(int count, double peak) {
  std::vector<int16_t> x(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) x[size_t(i)] = int16_t(std::lround(peak * std::sin(M_PI * (i + 0.5) / count)));
  return x;
}

// The configuration's header goes to each SBR element, and the bits after the core element to that element: with
// the header from the configuration and none in the frames, the frames' SBR data add a high band; a header sent in
// the frames gives the same samples; frames without SBR data are only upsampled. Mono and the pair, 512 and 480.
TEST(AacEld, HandsTheConfiguredHeaderAndTheSbrDataToTheElement) {
  static constexpr int kCorePeaks[4] = {3, 9, 100, 40};
  const std::vector<int16_t> analysis = Bump(320, 20000), synthesis = Bump(640, 12000);
  enum { kConfigured, kInFrames, kNoData };
  for (int n : {512, 480})
    for (int channels : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << n << " lines, " << channels << " channels");
      const std::vector<int16_t> window = SyntheticWindow(n);
      const EldTables tables{n == 512 ? window.data() : nullptr, n == 480 ? window.data() : nullptr, analysis.data(),
                             synthesis.data()};
      std::vector<int16_t> outputs[3];
      for (int kind : {kConfigured, kInFrames, kNoData}) {
        const auto asc = EldSbrConfig(channels, n, kind != kInFrames);
        AacDecReader reader;
        AacDecReaderInit(reader, asc.data(), uint32_t(asc.size()));
        AacDecAudioConfig config;
        ASSERT_EQ(AacDecParseAudioSpecificConfig(config, reader), 0);
        ASSERT_GE(reader.bitsLeft, 0);
        // The header as kept: 0xAC03 for the 16 fixed bits, then 11001 and 011100 left-aligned.
        const uint8_t expected[2][4] = {{0xAC, 0x00, 0x00, 0x00}, {0xAC, 0x03, 0xCB, 0x80}};
        ASSERT_EQ(config.ldSbrHeaderCount, 1);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(config.ldSbrHeaders[0][i], expected[kind != kInFrames][i]) << i;
        EXPECT_EQ(config.extensionRate, 48000);
        AacDecSettings settings{};
        settings.outputChannelsCode = channels == 2 ? 1 : 0;
        settings.sbrEnabled = 1, settings.sbrMode = 1;
        auto d = std::make_unique<AacDecState>();
        d->capacity = 2;
        ASSERT_EQ(AacDecSetupDecoder(*d, config, settings, AacDecStreamRaw, n, &tables), 0);
        for (int frame = 0; frame < 4; ++frame) {
          // Core elements of other lengths move the SBR data across the block's bytes, and with them its fill.
          const int peaks[2] = {kCorePeaks[frame], 25};
          BitWriter w;
          PutEldElement(w, peaks, channels);
          if (kind != kNoData) PutLowDelaySbrData(w, channels, 30, kind == kInFrames);
          w.Align();
          AacDecReaderInit(reader, w.bytes.data(), uint32_t(w.bytes.size()));
          std::vector<int16_t> out(size_t(2 * n * channels));
          uint32_t written = 0;
          ASSERT_EQ(AacDecDecodeFrame(*d, reader, AacDecCrcInfo{}, reinterpret_cast<uint8_t*>(out.data()),
                                      uint32_t(2 * out.size()), written),
                    0);
          ASSERT_EQ(written, uint32_t(4 * n * channels));  // twice the core rate
          EXPECT_EQ(reader.position, 8 * w.bytes.size());  // the whole frame is read
          outputs[kind] = out;
        }
      }
      EXPECT_EQ(outputs[kConfigured], outputs[kInFrames]);
      // The difference is the generated high band: a signal of its own, rough from sample to sample.
      double difference = 0, roughness = 0;
      for (size_t i = 1; i < outputs[kNoData].size(); ++i) {
        const double e = outputs[kConfigured][i] - outputs[kNoData][i];
        const double previous = outputs[kConfigured][i - 1] - outputs[kNoData][i - 1];
        difference += e * e, roughness += (e - previous) * (e - previous);
      }
      EXPECT_GT(difference, 1e5 * double(outputs[kNoData].size()) / 1024);
      EXPECT_GT(roughness, difference);
    }
}

// Blocks of several channel elements. Their SBR data follow the channel elements, one element's after the
// other's and without lengths; each element has its own header of the configuration.

// The 10-bit CRC of SBR data, bit by bit from the generator x^10 + x^9 + x^5 + x^4 + x + 1.
uint32_t SbrCrc10(const BitWriter& data) {
  uint32_t crc = 0;
  for (uint32_t i = 0; i < data.used; ++i) {
    const uint32_t bit = data.bytes[i / 8] >> (7 - i % 8) & 1;
    crc = ((crc << 1) ^ ((crc >> 9 & 1) != bit ? 0x633u : 0u)) & 0x3FF;
  }
  return crc;
}

void PutBits(BitWriter& w, const BitWriter& more) {
  for (uint32_t i = 0; i < more.used; ++i) w.Put(more.bytes[i / 8] >> (7 - i % 8) & 1, 1);
}

// Another element's header: its own bands, no extra parts.
sbr::AacDecSbrHeader PlainHeader(int start, int stop) {
  sbr::AacDecSbrHeader h;
  h.startFreq = uint8_t(start), h.stopFreq = uint8_t(stop);
  return h;
}

// An element's SBR data of one frame as the block carries them: the CRC field when the configuration has one,
// the header flag and a header when `sent`, then the channel data of PutLowDelaySbrData for the tables of the
// header in force. `badCrc` sends a CRC that does not match.
BitWriter LowDelaySbrData(int channels, int level, const sbr::AacDecSbrHeader& inForce, bool sent, bool crc,
                          bool badCrc, bool psExtension = false) {
  sbr::AacDecSbrFreqTables tables{};
  EXPECT_EQ(sbr::AacDecSbrDerivedTables(tables, inForce, 48000), 0);
  const auto zero = sbr::kFEnv30dB[size_t(-sbr::kFEnv30dBFirst)];
  BitWriter data;
  data.Put(sent, 1);
  if (sent) PutSbrHeader(data, inForce, false);
  data.Put(0, 1);
  if (channels == 2) data.Put(0, 1);
  for (int c = 0; c < channels; ++c) data.Put(0, 1), data.Put(0, 2), data.Put(1, 1), data.Put(1, 1);
  for (int c = 0; c < channels; ++c) data.Put(0, 2);
  for (int c = 0; c < channels; ++c) data.Put(0, 2 * tables.nQ);
  for (int c = 0; c < channels; ++c) {
    data.Put(uint32_t(level + 4 * c), 6);
    for (int b = 1; b < tables.nHigh; ++b) data.Put(zero.code, zero.length);
  }
  for (int c = 0; c < channels; ++c) {
    data.Put(10, 5);
    for (int b = 1; b < tables.nQ; ++b) data.Put(zero.code, zero.length);
  }
  data.Put(0, channels);
  data.Put(psExtension, 1);  // bs_extended_data
  if (psExtension) {
    // Two bytes: bs_extension_id 2 (parametric stereo), then 14 bits of its data: the header flag, IID on in mode
    // 0, ICC and the extension off, frame class 0, one envelope, then 4 bits of IID values.
    data.Put(2, 4), data.Put(2, 2);
    data.Put(0b1100000000, 10), data.Put(0, 4);
  }
  BitWriter w;
  if (crc) w.Put(SbrCrc10(data) ^ (badCrc ? 1u : 0u), 10);
  PutBits(w, data);
  return w;
}

// ER AAC ELD at 24 kHz, low-delay SBR at twice the rate, one plain header per element that carries SBR data.
std::vector<uint8_t> EldSbrConfig(int channelConfig, int n, const std::vector<sbr::AacDecSbrHeader>& headers,
                                  bool crc) {
  BitWriter w;
  w.Put(31, 5), w.Put(39 - 32, 6);
  w.Put(6, 4), w.Put(uint32_t(channelConfig), 4);
  w.Put(n == 480, 1), w.Put(0, 3);
  w.Put(1, 1), w.Put(1, 1), w.Put(crc, 1);
  for (const sbr::AacDecSbrHeader& h : headers) PutSbrHeader(w, h, false);
  w.Put(0, 4), w.Put(0, 2);
  w.Align();
  return w.bytes;
}

// Decodes hand-built frames of a configuration: the output of each call.
std::vector<std::vector<int16_t>> DecodeEld(const std::vector<uint8_t>& asc, const std::vector<BitWriter>& frames,
                                            int n, int outputs, const EldTables& tables) {
  AacDecReader reader;
  AacDecReaderInit(reader, asc.data(), uint32_t(asc.size()));
  AacDecAudioConfig config;
  EXPECT_EQ(AacDecParseAudioSpecificConfig(config, reader), 0);
  AacDecSettings settings{};
  settings.outputChannelsCode = outputs == 6 ? 2 : outputs - 1;
  settings.sbrEnabled = 1, settings.sbrMode = 1;
  auto d = std::make_unique<AacDecState>();
  d->capacity = 8;
  EXPECT_EQ(AacDecSetupDecoder(*d, config, settings, AacDecStreamRaw, n, &tables), 0);
  std::vector<std::vector<int16_t>> result;
  for (const BitWriter& frame : frames) {
    AacDecReaderInit(reader, frame.bytes.data(), uint32_t(frame.bytes.size()));
    std::vector<int16_t> out(size_t(2 * n * outputs));
    uint32_t written = 0;
    EXPECT_EQ(AacDecDecodeFrame(*d, reader, AacDecCrcInfo{}, reinterpret_cast<uint8_t*>(out.data()),
                                uint32_t(2 * out.size()), written),
              0);
    EXPECT_EQ(written, uint32_t(4 * n * outputs));
    EXPECT_EQ(reader.position, 8 * frame.bytes.size());
    result.push_back(out);
  }
  return result;
}

// One channel element of a multi-element block: its width, its core tone, its header, and the output columns
// (of C L R Ls Rs LFE) where its channels land, -1 when the output has no place for it. The LFE carries no SBR
// data.
struct EldElementCase {
  int channels;
  bool lfe;
  int peak;
  sbr::AacDecSbrHeader header;
  int columns[2];
};

struct EldBlockCase {
  const char* name;
  int channelConfig, n;
  bool crc;
  int badCrcElement;  // the element whose CRC fails in frame 1, or -1
  std::vector<EldElementCase> elements;
};

// Each element's channels in a block of several elements decode exactly as the same element's core and SBR data
// in a stream of their own, without CRCs: the data are found one after the other, each element keeps its header
// of the configuration and follows the headers of its own data, a dropped element's data are passed over, and a
// CRC that fails conceals only its element's frame, as a frame without SBR data would.
TEST(AacEld, FindsEachElementsSbrDataInElementOrder) {
  const std::vector<int16_t> analysis = Bump(320, 20000), synthesis = Bump(640, 12000);
  const sbr::AacDecSbrHeader a = PlainHeader(5, 8), b = PlainHeader(3, 6), c = PlainHeader(7, 3), e = PlainHeader(4, 5);
  const sbr::AacDecSbrHeader sentLater = PlainHeader(6, 8);  // element 0's header from frame 2 on: other bands
  const std::vector<EldBlockCase> cases = {
      {"SCE + CPE", 3, 512, false, -1, {{1, false, 30, a, {0, -1}}, {2, false, 22, b, {1, 2}}}},
      {"SCE + CPE, 480 lines", 3, 480, false, -1, {{1, false, 30, a, {0, -1}}, {2, false, 22, b, {1, 2}}}},
      {"SCE + CPE with CRCs, the first failing once",
       3,
       512,
       true,
       0,
       {{1, false, 30, a, {0, -1}}, {2, false, 22, b, {1, 2}}}},
      {"SCE + CPE with CRCs, the second failing once",
       3,
       512,
       true,
       1,
       {{1, false, 30, a, {0, -1}}, {2, false, 22, b, {1, 2}}}},
      {"7.1: the outer pair dropped",
       7,
       512,
       false,
       -1,
       {{1, false, 30, a, {0, -1}},
        {2, false, 22, b, {1, 2}},
        {2, false, 14, c, {-1, -1}},
        {2, false, 40, e, {3, 4}},
        {1, true, 9, a, {5, -1}}}},
  };
  constexpr int kFrames = 5;  // output runs a frame late: the last frame's data show in no output
  for (const EldBlockCase& t : cases) {
    SCOPED_TRACE(t.name);
    const int n = t.n;
    const std::vector<int16_t> window = SyntheticWindow(n);
    const EldTables tables{n == 512 ? window.data() : nullptr, n == 480 ? window.data() : nullptr, analysis.data(),
                           synthesis.data()};
    std::vector<sbr::AacDecSbrHeader> headers;
    for (const EldElementCase& el : t.elements)
      if (!el.lfe) headers.push_back(el.header);
    // The block: every core element, then the SBR data of all but the LFE. Each element's own stream: its core
    // element and the same SBR data.
    std::vector<BitWriter> block(kFrames);
    std::vector<std::vector<BitWriter>> own(t.elements.size(), std::vector<BitWriter>(kFrames));
    for (int f = 0; f < kFrames; ++f) {
      for (size_t i = 0; i < t.elements.size(); ++i) {
        const EldElementCase& el = t.elements[i];
        const int peaks[2] = {el.peak + 3 * f, el.peak / 2 + f};
        PutEldElement(block[size_t(f)], peaks, el.channels);
        PutEldElement(own[i][size_t(f)], peaks, el.channels);
      }
      for (size_t i = 0; i < t.elements.size(); ++i) {
        const EldElementCase& el = t.elements[i];
        if (el.lfe) continue;
        // Element 0 sends a header in frame 2, which holds from then on.
        const sbr::AacDecSbrHeader& inForce = i == 0 && f >= 2 ? sentLater : el.header;
        const bool sent = i == 0 && f == 2, bad = t.badCrcElement == int(i) && f == 1;
        const int level = 24 + 2 * f + int(i);
        PutBits(block[size_t(f)], LowDelaySbrData(el.channels, level, inForce, sent, t.crc, bad));
        // The element's own stream has no CRCs; where the block's CRC fails it has no SBR data at all.
        if (!bad) PutBits(own[i][size_t(f)], LowDelaySbrData(el.channels, level, inForce, sent, false, false));
        own[i][size_t(f)].Align();
      }
      block[size_t(f)].Align();
    }
    const auto decoded = DecodeEld(EldSbrConfig(t.channelConfig, n, headers, t.crc), block, n, 6, tables);
    for (size_t i = 0; i < t.elements.size(); ++i) {
      const EldElementCase& el = t.elements[i];
      if (el.lfe || el.columns[0] < 0) continue;
      const auto alone = DecodeEld(EldSbrConfig(el.channels, n, {el.header}, false), own[i], n, el.channels, tables);
      for (int f = 0; f < kFrames; ++f)
        for (int ch = 0; ch < el.channels; ++ch) {
          int differing = 0;
          for (int j = 0; j < 2 * n; ++j)
            differing +=
                decoded[size_t(f)][Index(6 * j + el.columns[ch])] != alone[size_t(f)][Index(el.channels * j + ch)];
          EXPECT_EQ(differing, 0) << "element " << i << ", channel " << ch << ", frame " << f;
        }
    }
  }
}

// LATM. A LOAS element of two subframes of mono ELD with low-delay SBR: each subframe's block ends with its
// payload, so that the first block's SBR data, which run to the block's end, stop before the second subframe.
std::vector<uint8_t> EldLoasElement(const std::vector<BitWriter>& subframes, const std::vector<uint32_t>& lengths) {
  BitWriter w;
  w.Put(0, 1);  // useSameStreamMux
  w.Put(0, 1), w.Put(1, 1), w.Put(uint32_t(subframes.size() - 1), 6), w.Put(0, 4), w.Put(0, 3);
  const auto asc = EldSbrConfig(1, 512, std::vector<sbr::AacDecSbrHeader>{PlainHeader(5, 8)}, false);
  // The configuration's own bits: 5 + 6, 4 + 4, 7 of ELDSpecificConfig, the 16-bit header, 4 and 2.
  BitWriter config;
  for (uint8_t byte : asc) config.Put(byte, 8);
  for (uint32_t i = 0; i < 48; ++i) w.Put(config.bytes[i / 8] >> (7 - i % 8) & 1, 1);
  w.Put(0, 3), w.Put(0xFF, 8), w.Put(0, 1), w.Put(0, 1);  // frameLengthType, fullness, no other data, no CRC
  for (size_t i = 0; i < subframes.size(); ++i) {
    w.Put(lengths[i], 8);
    for (uint32_t b = 0; b < 8 * lengths[i]; ++b)
      w.Put(b / 8 < subframes[i].bytes.size() ? subframes[i].bytes[b / 8] >> (7 - b % 8) & 1 : 0, 1);
  }
  w.Align();
  BitWriter loas;
  loas.Put(0x2B7, 11), loas.Put(uint32_t(w.bytes.size()), 13);
  loas.Append(w.bytes);
  return loas.bytes;
}

TEST(AacEld, AnLatmSubframesBlockEndsWithItsPayload) {
  constexpr int n = 512;
  const std::vector<int16_t> analysis = Bump(320, 20000), synthesis = Bump(640, 12000), window = SyntheticWindow(n);
  const EldTables tables{window.data(), nullptr, analysis.data(), synthesis.data()};
  std::vector<BitWriter> blocks(2);
  for (int b = 0; b < 2; ++b) {
    const int peaks[2] = {20 + 9 * b, 0};
    PutEldElement(blocks[size_t(b)], peaks, 1);
    PutBits(blocks[size_t(b)], LowDelaySbrData(1, 30 - 4 * b, PlainHeader(5, 8), false, false, false));
    blocks[size_t(b)].Align();
  }
  const uint32_t whole[2] = {uint32_t(blocks[0].bytes.size()), uint32_t(blocks[1].bytes.size())};
  // Two elements: whole payloads, then a first payload of one byte, too short for any block.
  std::vector<uint8_t> stream = EldLoasElement(blocks, {whole[0], whole[1]});
  const size_t first = stream.size();
  const auto cut = EldLoasElement(blocks, {1, whole[1]});
  stream.insert(stream.end(), cut.begin(), cut.end());

  auto record = std::make_unique<AacDecStreamRecord>();
  ASSERT_EQ(AacDecDetectStream(*record, stream.data(), uint32_t(first), false), 0);
  ASSERT_EQ(record->kind, AacDecStreamLoas);
  const AacDecAudioConfig* config = AacDecStreamConfig(*record);
  ASSERT_NE(config, nullptr);
  AacDecSettings settings{};
  settings.sbrEnabled = 1, settings.sbrMode = 1;
  auto d = std::make_unique<AacDecState>();
  d->capacity = 2;
  ASSERT_EQ(AacDecSetupDecoder(*d, *config, settings, AacDecStreamLoas, n, &tables), 0);
  // The same blocks as raw frames.
  const auto raw =
      DecodeEld(EldSbrConfig(1, n, {PlainHeader(5, 8)}, false), {blocks[0], blocks[1], blocks[1]}, n, 1, tables);
  size_t at = 0;
  for (int element = 0; element < 2; ++element) {
    uint32_t headerBytes = 0;
    AacDecCrcInfo crc;
    ASSERT_EQ(AacDecStreamHeader(*record, stream.data() + at, uint32_t(stream.size() - at), headerBytes, crc), 0);
    AacDecReader input;
    AacDecReaderInit(input, stream.data() + at, uint32_t(stream.size() - at));
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(::testing::Message() << "element " << element << ", subframe " << i);
      AacDecReader reader = AacDecSubframeReader(*record, input, i);
      const uint32_t end = record->latm.payloadStart[i] + 8 * record->latm.slotLength[i];
      std::vector<int16_t> out(size_t(2 * n));
      uint32_t written = 0;
      // The cut block runs past its payload: it is concealed, not left waiting for input.
      ASSERT_EQ(AacDecDecodeFrame(*d, reader, crc, reinterpret_cast<uint8_t*>(out.data()), uint32_t(2 * out.size()),
                                  written, true),
                0);
      EXPECT_EQ(written, uint32_t(4 * n));
      if (element == 0) {
        EXPECT_EQ(reader.position, end);
        EXPECT_EQ(out, raw[size_t(i)]);
      } else if (i == 0) {
        EXPECT_EQ(d->frameHeld, false);  // a bad block leaves nothing in the delay line
      }
    }
    at = first;
  }
}

// Parametric stereo in low delay: a mono stream's parametric-stereo extension is passed over by its size, so that
// the output is that of the same data without it, the same in both channels.
TEST(AacEld, PassesOverParametricStereoInLowDelay) {
  constexpr int n = 512;
  const std::vector<int16_t> analysis = Bump(320, 20000), synthesis = Bump(640, 12000), window = SyntheticWindow(n);
  const EldTables tables{window.data(), nullptr, analysis.data(), synthesis.data()};
  std::vector<BitWriter> plain(4), stereo(4);
  for (int f = 0; f < 4; ++f) {
    const int peaks[2] = {20 + 5 * f, 0};
    for (bool ps : {false, true}) {
      BitWriter& w = ps ? stereo[size_t(f)] : plain[size_t(f)];
      PutEldElement(w, peaks, 1);
      PutBits(w, LowDelaySbrData(1, 28, PlainHeader(5, 8), false, false, false, ps));
      w.Align();
    }
  }
  const auto asc = EldSbrConfig(1, n, {PlainHeader(5, 8)}, false);
  const auto expected = DecodeEld(asc, plain, n, 2, tables), decoded = DecodeEld(asc, stereo, n, 2, tables);
  for (int f = 0; f < 4; ++f) {
    EXPECT_EQ(decoded[size_t(f)], expected[size_t(f)]) << "frame " << f;
    int differing = 0;
    for (int j = 0; j < 2 * n; ++j)
      differing += decoded[size_t(f)][Index(2 * j)] != decoded[size_t(f)][Index(2 * j + 1)];
    EXPECT_EQ(differing, 0) << "frame " << f;
  }
}

}  // namespace
}  // namespace zkaudec::aac::testing
