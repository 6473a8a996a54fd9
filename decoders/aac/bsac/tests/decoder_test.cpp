// The decoder through its operations: set-up, queries, the frame driver and PCM against double precision,
// concealment and the answers of a library without the spectral probabilities.
#include "decoders/aac/bsac/bsac.h"
#include "decoders/aac/bsac/conceal.h"
#include "decoders/aac/bsac/tests/writer.h"
#include "tests/support/md5.h"
#include "tests/support/test_heap.h"

#include <zkaudec/bsac.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace zkaudec::bsac {
namespace {

using testing::BaseSpec;
using testing::FrameSpec;
using testing::Stream;
using testing::WriteFrame;

constexpr CodecOpenDefaults kDefaults{{32, 256, 0, 0, 1, 0, 0, 0}};

BsacDecConfig Raw(int channels, int rate, int frameLength = 1024) {
  BsacDecConfig c{};
  c.size = sizeof c;
  c.layerLimit = 65;
  c.channels = uint32_t(channels);
  c.sampleRate = uint32_t(rate);
  c.frameLength = uint32_t(frameLength);
  c.fadeInMs = c.fadeOutMs = 300;
  return c;
}

struct Decoder {
  void* handle = nullptr;
  Result opened = 0;
  explicit Decoder(const BsacDecConfig& config, const std::vector<uint8_t>& data = {},
                   const BsacDecTables* tables = &testing::Synthetic()) {
    opened = BsacDecOpenWith(tables, &handle, &kDefaults, &config, data.empty() ? nullptr : data.data(),
                             uint32_t(data.size()));
  }
  ~Decoder() {
    if (handle != nullptr) kBsacDecOps.close(handle);
  }
  struct Out {
    Result result;
    uint32_t used, written, flags;
    std::vector<int16_t> pcm;
  };
  Out Decode(const std::vector<uint8_t>& frame, uint32_t outSize = 4096) {
    Out out{};
    std::vector<uint8_t> buffer(outSize);
    const uint8_t none = 0;  // a call without input still passes a pointer
    out.result = kBsacDecOps.decode(handle, nullptr, frame.empty() ? &none : frame.data(), uint32_t(frame.size()),
                                    &out.used, buffer.data(), outSize, &out.written, 0, &out.flags);
    out.pcm.resize(out.written / 2);
    if (out.written != 0) std::memcpy(out.pcm.data(), buffer.data(), out.written);
    return out;
  }
  BsacDecStreamDescription Describe() {
    BsacDecStreamDescription d{};
    uint32_t size = 0;
    EXPECT_EQ(kBsacDecOps.getParam(handle, CodecParamStreamDescription, &d, sizeof d, &size), S_OK);
    return d;
  }
  BsacDecConfig Settings() {
    BsacDecConfig c{};
    EXPECT_EQ(kBsacDecOps.getParam(handle, CodecParamFormat, &c, sizeof c, nullptr), S_OK);
    return c;
  }
  int ConcealmentState() {
    uint8_t status[8] = {};
    EXPECT_EQ(kBsacDecOps.getParam(handle, CodecParamStatistics, status, sizeof status, nullptr), S_OK);
    return status[5];
  }
};

// A long or short frame whose only non-zero values are `count` coefficients given as (window, k, q); scale
// factors `sf` everywhere.
std::vector<uint8_t> Frame(const BsacDecStreamParams& stream, uint8_t sequence,
                           std::initializer_list<std::array<int, 4>> values, int sf = 160, int msMaskPresent = 0) {
  const bool eightShort = sequence == kEightShort;
  auto spec = BaseSpec(stream, sequence, eightShort ? stream.numShort : 40, eightShort ? 8 : 20, 63);
  spec->header.msMaskPresent = msMaskPresent;
  testing::GroupsOf(spec->header, 0);
  for (const auto& [ch, w, k, q] : values) {
    if (eightShort) {
      testing::SetShort(spec->target, spec->header, ch, w, k, q);
    } else {
      spec->target.q[ch][k] = q;
    }
  }
  for (int ch = 0; ch < stream.channels; ++ch)
    for (int e = 0; e < kGroupBands; ++e) spec->target.scf[ch][e] = sf;
  spec->header.maxScf[0] = spec->header.maxScf[1] = sf;
  testing::ChooseCbands(spec->target, stream, spec->header);
  return WriteFrame(stream, *spec);
}

// The windowed time signal (2 x frame length values) of one frame in double precision: the IMDCT of
// q^(4/3) 2^((sf - 100) / 4) with sine windows, as the standard defines it.
std::vector<double> Reference(int n, uint8_t sequence, std::initializer_list<std::array<int, 3>> values, int sf = 160) {
  std::vector<double> x(size_t(2 * n), 0.0);
  const double gain = std::pow(2.0, (sf - 100) / 4.0);
  for (const auto& [w, k, q] : values) {
    const double value = std::copysign(std::pow(std::abs(q), 4.0 / 3.0), q) * gain;
    const int length = sequence == kEightShort ? n / 4 : 2 * n;  // window length
    const int start = sequence == kEightShort ? n / 2 - n / 16 + w * (n / 8) : 0;
    for (int i = 0; i < length; ++i) {
      const double window = std::sin(M_PI * (i + 0.5) / length);
      x[start + i] +=
          window * 2.0 / length * value * std::cos(2 * M_PI / length * (i + length / 4.0 + 0.5) * (k + 0.5));
    }
  }
  return x;
}

double MaxError(const std::vector<int16_t>& pcm, int channels, int channel, const std::vector<double>& x, int from) {
  double worst = 0;
  for (size_t i = 0; i < pcm.size() / size_t(channels); ++i)
    worst = std::max(worst, std::abs(pcm[i * size_t(channels) + size_t(channel)] - x[size_t(from) + i]));
  return worst;
}

TEST(BsacDecoder, LongAndShortFramesMatchDoublePrecision) {
  for (const int channels : {1, 2}) {
    const BsacDecStreamParams stream = Stream(channels, 48000);
    Decoder d(Raw(channels, 48000));
    ASSERT_EQ(d.opened, S_OK);
    // Channel 1 (when there is one) carries another line, so that the interleaving shows.
    const auto first = d.Decode(Frame(stream, kOnlyLong, {{0, 0, 20, 50}, {channels - 1, 0, 37, -30}}));
    ASSERT_EQ(first.result, S_OK);
    ASSERT_EQ(first.written, uint32_t(1024 * 2 * channels));
    const auto x0 = Reference(1024, kOnlyLong, {{0, 20, 50}}), x1 = Reference(1024, kOnlyLong, {{0, 37, -30}});
    EXPECT_LE(MaxError(first.pcm, channels, 0,
                       channels == 1 ? Reference(1024, kOnlyLong, {{0, 20, 50}, {0, 37, -30}}) : x0, 0),
              2.0);
    if (channels == 2) {
      EXPECT_LE(MaxError(first.pcm, 2, 1, x1, 0), 2.0);
    }
    // A short frame after it: the long frame's second half overlaps it (a start window in good streams; here
    // the sine halves of either length, as the filter bank takes them).
    const auto second = d.Decode(Frame(stream, kEightShort, {{0, 3, 9, 40}}));
    ASSERT_EQ(second.result, S_OK);
    const auto s = Reference(1024, kEightShort, {{3, 9, 40}});
    const auto third = d.Decode(Frame(stream, kLongStop, {}));
    ASSERT_EQ(third.result, S_OK);
    EXPECT_LE(MaxError(third.pcm, channels, 0, s, 1024), 3.0);
  }
}

TEST(BsacDecoder, ForceStereoWidensMonoAndReachesTheDescription) {
  const BsacDecStreamParams stream = Stream(1, 44100);
  const auto frame = Frame(stream, kOnlyLong, {{0, 0, 12, 40}});
  Decoder mono(Raw(1, 44100));
  BsacDecConfig config = Raw(1, 44100);
  config.forceStereo = 1;
  Decoder wide(config);
  const auto m = mono.Decode(frame), w = wide.Decode(frame);
  ASSERT_EQ(m.written, 2048u);
  ASSERT_EQ(w.written, 4096u);
  for (size_t i = 0; i < m.pcm.size(); ++i) {
    ASSERT_EQ(w.pcm[2 * i], m.pcm[i]);
    ASSERT_EQ(w.pcm[2 * i + 1], m.pcm[i]);
  }
  EXPECT_EQ(wide.Describe().common.channels, 2u);
  EXPECT_EQ(wide.Describe().common.codedChannels, 1u);
  // Switched off by SetParam: the description and the output follow at once.
  config.forceStereo = 0;
  ASSERT_EQ(kBsacDecOps.setParam(wide.handle, CodecParamFormat, &config, sizeof config), S_OK);
  const BsacDecStreamDescription d = wide.Describe();
  EXPECT_EQ(d.common.channels, 1u);
  EXPECT_EQ(d.common.outputFrameBytes, 2048u);
  EXPECT_STREQ(d.common.codecName, "BSAC");
  EXPECT_STREQ(d.common.formatText, "1@44.100000KHz");
  EXPECT_EQ(wide.Decode(frame).written, 2048u);
}

// A stream of long and short frames, good throughout.
std::vector<std::vector<uint8_t>> Mixed(const BsacDecStreamParams& stream) {
  std::vector<std::vector<uint8_t>> frames;
  const uint8_t sequences[] = {kOnlyLong, kLongStart, kEightShort, kEightShort, kLongStop, kOnlyLong, kOnlyLong};
  int k = 5;
  for (uint8_t sequence : sequences) {
    frames.push_back(Frame(stream, sequence, {{0, 1, k, 30}, {stream.channels - 1, 6, k + 3, -17}}));
    k += 7;
  }
  return frames;
}

TEST(BsacConcealment, GoodStreamsAreDelayedByOneFrameWholeIncludingShortWindows) {
  for (const int channels : {1, 2}) {
    const BsacDecStreamParams stream = Stream(channels, 32000);
    BsacDecConfig config = Raw(channels, 32000);
    Decoder plain(config);
    config.concealment = 1;
    Decoder delayed(config);
    std::vector<int16_t> previous(size_t(1024 * channels), 0);
    for (const auto& frame : Mixed(stream)) {
      const auto p = plain.Decode(frame), d = delayed.Decode(frame);
      ASSERT_EQ(p.result, S_OK);
      ASSERT_EQ(d.result, S_OK);
      EXPECT_EQ(d.flags, 0u);
      EXPECT_EQ(d.pcm, previous);
      previous = p.pcm;
    }
  }
}

// A frame that fails in its header: segmented arithmetic coding is not supported.
std::vector<uint8_t> Segmented(std::vector<uint8_t> frame) {
  frame[1] |= 0x01;  // sba_mode, after frame_length and header_length
  return frame;
}

// The delay line's last frame comes out on a call without input, exactly as the decoder without the line gave it;
// an empty call never fails as bad data nor loses what is held.
TEST(BsacConcealment, ACallWithoutInputGivesOutTheHeldFrame) {
  const std::vector<uint8_t> none;
  for (const int channels : {1, 2}) {
    const BsacDecStreamParams stream = Stream(channels, 32000);
    const uint32_t frameBytes = uint32_t(1024 * channels * 2);
    BsacDecConfig config = Raw(channels, 32000);
    Decoder plain(config);
    EXPECT_EQ(plain.Decode(none).result, CodecErrNeedInput);  // nothing held without the line
    config.concealment = 1;
    Decoder delayed(config);
    EXPECT_EQ(delayed.Decode(none).result, CodecErrNeedInput);  // nor before the first frame
    std::vector<int16_t> last;
    for (const auto& frame : Mixed(stream)) {
      last = plain.Decode(frame).pcm;
      ASSERT_EQ(delayed.Decode(frame).result, S_OK);
    }
    ASSERT_EQ(plain.Decode(none).written, 0u);
    const auto small = delayed.Decode(none, frameBytes - 2);
    EXPECT_EQ(small.result, CodecErrNeedInput);
    EXPECT_EQ(small.written, 0u);
    const auto drained = delayed.Decode(none);
    EXPECT_EQ(drained.result, S_OK) << channels;
    EXPECT_EQ(drained.used, 0u);
    EXPECT_EQ(drained.flags, 0u);
    EXPECT_EQ(drained.written, frameBytes);
    EXPECT_EQ(drained.pcm, last) << channels;
    const auto again = delayed.Decode(none);
    EXPECT_EQ(again.result, CodecErrNeedInput);
    EXPECT_EQ(again.written, 0u);
    // The line is empty after it: the next frame comes out behind silence, the drained one not again.
    const auto silent = plain.Decode(Frame(stream, kOnlyLong, {}));
    EXPECT_EQ(delayed.Decode(Mixed(stream)[0]).pcm, silent.pcm) << channels;
  }
}

// A bad last frame is held as its replacement, and the drain gives that out.
TEST(BsacConcealment, ADrainAfterABadFrameGivesItsReplacement) {
  const BsacDecStreamParams stream = Stream(1, 48000);
  BsacDecConfig config = Raw(1, 48000);
  config.concealment = 1;
  Decoder d(config);
  const auto a = Frame(stream, kOnlyLong, {{0, 0, 30, 60}});
  d.Decode(a);
  d.Decode(a);
  ASSERT_EQ(d.Decode(Segmented(a)).flags, uint32_t(CodecFlagConcealed));
  const auto drained = d.Decode({});
  ASSERT_EQ(drained.result, S_OK);
  double energy = 0;
  for (const int16_t v : drained.pcm) energy += double(v) * v;
  EXPECT_GT(energy, 1e6);  // the good frame repeated with random signs, not silence
}

// The drain stands for a lost frame: the held bad frame, last in the stream, is not reshaped towards a next frame
// that never came but, as the second of two bad frames, fades out. With a fade of one frame its gain is 23170;
// its stand-in is the good frame before it (one line, q = 60 at k = 30) with the random signs from entry 0 on,
// and entry 30 (of 973C477B...) is negative. The samples are the rest of the frame before plus that.
TEST(BsacConcealment, ADrainIsALostFrame) {
  const BsacDecStreamParams stream = Stream(1, 48000);
  BsacDecConfig config = Raw(1, 48000);
  config.concealment = 1;
  config.fadeOutMs = 5;
  Decoder d(config);
  const auto a = Frame(stream, kOnlyLong, {{0, 0, 30, 60}});
  d.Decode(a);
  d.Decode(a);
  ASSERT_EQ(d.Decode(Segmented(a)).result, S_OK);
  const auto drained = d.Decode({});
  ASSERT_EQ(drained.result, S_OK);
  const std::vector<double> x = Reference(1024, kOnlyLong, {{0, 30, 60}});
  std::vector<double> want(1024);
  for (size_t i = 0; i < 1024; ++i) want[i] = x[1024 + i] - 23170 / 32768.0 * x[i];
  EXPECT_LE(MaxError(drained.pcm, 1, 0, want, 0), 3.0);
}

TEST(BsacConcealment, ASingleBadFrameIsReplacedAndFlaggedOnItsOwnCall) {
  const BsacDecStreamParams stream = Stream(1, 48000);
  BsacDecConfig config = Raw(1, 48000);
  config.concealment = 1;
  Decoder d(config);
  const auto a = Frame(stream, kOnlyLong, {{0, 0, 30, 60}});
  const auto b = Frame(stream, kOnlyLong, {{0, 0, 30, 40}});
  EXPECT_EQ(d.Decode(a).flags, 0u);
  const auto bad = d.Decode(Segmented(a));
  EXPECT_EQ(bad.result, S_OK);
  EXPECT_EQ(bad.flags, uint32_t(CodecFlagConcealed));
  EXPECT_EQ(bad.used, a.size());
  EXPECT_EQ(d.Describe().frameError, 1u);
  const auto replaced = d.Decode(b);  // outputs the replacement of the bad frame
  EXPECT_EQ(replaced.flags, 0u);
  EXPECT_EQ(d.Describe().frameError, 0u);
  EXPECT_EQ(d.ConcealmentState(), kNormal);
  // Reshaped from its neighbours with random signs: neither silent nor a copy of the frame before it.
  Decoder plain(Raw(1, 48000));
  plain.Decode(a);
  const auto repeat = plain.Decode(a);
  double energy = 0, same = 0;
  for (size_t i = 0; i < replaced.pcm.size(); ++i) {
    energy += double(replaced.pcm[i]) * replaced.pcm[i];
    same += replaced.pcm[i] == repeat.pcm[i];
  }
  EXPECT_GT(energy, 1e6);
  EXPECT_LT(same, 900);
}

TEST(BsacConcealment, ARunOfBadFramesFadesMutesIntoShapedNoiseAndFadesIn) {
  const BsacDecStreamParams stream = Stream(1, 44100);
  BsacDecConfig config = Raw(1, 44100);
  config.concealment = 1;
  config.fadeOutMs = 5;  // one frame of 23 ms; also a noise level of 5 %
  config.fadeInMs = 70;  // three frames
  Decoder d(config);
  const auto good = Frame(stream, kOnlyLong, {{0, 0, 40, 80}, {0, 0, 200, 60}});
  for (int i = 0; i < 3; ++i) d.Decode(good);
  const auto loud = d.Decode(good).pcm;
  const auto rms = [](const std::vector<int16_t>& pcm) {
    double sum = 0;
    for (int16_t v : pcm) sum += double(v) * v;
    return std::sqrt(sum / double(pcm.size()));
  };
  std::vector<int> states;
  std::vector<double> levels;
  uint32_t fading = 0;
  for (int i = 0; i < 5; ++i) {
    const auto out = d.Decode(Segmented(good));
    EXPECT_EQ(out.flags & CodecFlagConcealed, uint32_t(CodecFlagConcealed));
    fading |= out.flags & CodecFlagFading;
    states.push_back(d.ConcealmentState());
    levels.push_back(rms(out.pcm));
  }
  EXPECT_EQ(states, (std::vector<int>{kNormal, kFadingOut, kMuted, kMuted, kMuted}));
  EXPECT_EQ(fading, uint32_t(CodecFlagFading));
  // The noise is shaped by the energies of the last faded frame: below the good level, and following it.
  EXPECT_GT(levels[4], rms(loud) * 0.01);
  EXPECT_LT(levels[4], rms(loud));
  Decoder quiet(config);
  const auto soft = Frame(stream, kOnlyLong, {{0, 0, 40, 80}, {0, 0, 200, 60}}, 140);  // 2^-5 of the level
  for (int i = 0; i < 4; ++i) quiet.Decode(soft);
  double muted = 0;
  for (int i = 0; i < 5; ++i) muted = rms(quiet.Decode(Segmented(soft)).pcm);
  EXPECT_NEAR(levels[4] / muted, 32.0, 8.0);
  // The first good call still outputs a bad frame; then a fade-in of three frames.
  std::vector<int> after;
  for (int i = 0; i < 6; ++i) {
    d.Decode(good);
    after.push_back(d.ConcealmentState());
  }
  EXPECT_EQ(after, (std::vector<int>{kMuted, kFadingIn, kFadingIn, kFadingIn, kNormal, kNormal}));
}

TEST(BsacDecoder, BytesUsedNeverPassTheInputAndShortLengthsMoveOn) {
  const BsacDecStreamParams stream = Stream(1, 48000);
  const auto frame = Frame(stream, kOnlyLong, {{0, 0, 30, 60}});
  for (const uint32_t concealment : {0u, 1u}) {
    BsacDecConfig config = Raw(1, 48000);
    config.concealment = concealment;
    Decoder d(config);
    std::vector<uint8_t> cut(frame.begin(), frame.end() - 1);
    const auto truncated = d.Decode(cut);
    EXPECT_EQ(truncated.result, concealment ? CodecErrNeedInput : E_FAIL);
    EXPECT_EQ(truncated.used, cut.size());
    EXPECT_EQ(truncated.written, concealment ? 2048u : 0u);
    for (const uint8_t length : {0, 1}) {
      std::vector<uint8_t> tiny = frame;
      tiny[0] = 0;
      tiny[1] = uint8_t((tiny[1] & 0x1F) | length << 5);
      const auto out = d.Decode(tiny);
      EXPECT_EQ(out.result, concealment ? S_OK : CodecErrBadData) << int(length);
      EXPECT_EQ(out.used, tiny.size());
    }
    EXPECT_EQ(d.Decode({frame[0]}).result, CodecErrNeedInput);
    // A frame_length far below what the side information needs: more than 32 bits are read past its end.
    std::vector<uint8_t> cut16(frame.begin(), frame.begin() + 16);
    cut16[0] = 16 >> 3;
    cut16[1] = uint8_t(cut16[1] & 0x1F);
    EXPECT_EQ(d.Decode(cut16).result, concealment ? S_OK : CodecErrBadData);
    const auto small = d.Decode(frame, 2047);
    EXPECT_EQ(small.result, CodecErrNeedInput);
    EXPECT_EQ(small.used, 0u);
    EXPECT_EQ(d.Decode(frame).result, S_OK);
  }
}

TEST(BsacDecoder, RefusesWhatItCannotDecode) {
  const BsacDecStreamParams stream = Stream(2, 48000);
  const auto frame = Frame(stream, kOnlyLong, {{0, 0, 30, 60}}, 160, 1);
  Decoder d(Raw(2, 48000));
  EXPECT_EQ(d.Decode(Segmented(frame)).result, CodecErrUnsupported);
  // Long-term prediction data: the first ltp_data_present bit follows channel 0's tns_data_present.
  auto spec = BaseSpec(stream, kOnlyLong, 40, 20, 63);
  testing::BitWriter w;
  testing::WriteHeader(w, stream, *spec);
  const uint32_t ltpBit = w.used - 3;  // channel 0's ltp bit, then channel 1's two bits
  std::vector<uint8_t> ltp = frame;
  ltp[ltpBit / 8] |= uint8_t(0x80 >> (ltpBit % 8));
  EXPECT_EQ(d.Decode(ltp).result, CodecErrUnsupported);
  // max_sfb above the band count.
  std::vector<uint8_t> wide = frame;
  const uint32_t maxSfbBit = w.used - 4 - 2 - 1 - 6;  // before pns, ms_mask_present and the tns/ltp bits
  for (int b = 0; b < 6; ++b) wide[(maxSfbBit + b) / 8] |= uint8_t(0x80 >> ((maxSfbBit + b) % 8));
  EXPECT_EQ(d.Decode(wide).result, CodecErrBadData);
  EXPECT_EQ(d.Decode(frame).result, S_OK);
}

TEST(BsacDecoder, WithoutTheProbabilitiesOnlyDecodingIsUnsupported) {
  Decoder d(Raw(2, 48000), {}, kBsacDecTables);
  ASSERT_EQ(d.opened, S_OK);
  const auto out = d.Decode(Frame(Stream(2, 48000), kOnlyLong, {{0, 0, 30, 60}}));
  EXPECT_EQ(out.result, CodecErrUnsupported);
  EXPECT_EQ(out.written, 0u);
  EXPECT_EQ(d.Describe().common.sampleRate, 48000u);
  uint32_t score = 1;
  StreamDescription description{};
  EXPECT_EQ(kBsacDecOps.probe(d.handle, reinterpret_cast<const uint8_t*>("x"), 1, ProbeModeName, u".mp4", 0, &score,
                              &description),
            S_OK);
  EXPECT_EQ(score, ProbeScoreExtension);
  EXPECT_STREQ(description.codecName, "BSAC");
  // A corrupt probability table is no better than none.
  testing::SyntheticTables broken;
  broken.probabilities[500] = 0;
  Decoder zero(Raw(1, 48000), {}, &broken.record);
  EXPECT_EQ(zero.Decode(Frame(Stream(1, 48000), kOnlyLong, {})).result, CodecErrUnsupported);
}

TEST(BsacDecoder, ProbeGoesByTheNameAlone) {
  Decoder d(Raw(1, 48000));
  const auto frame = Frame(Stream(1, 48000), kOnlyLong, {{0, 0, 30, 60}});
  struct Case {
    uint32_t mode;
    const char16_t* name;
    Result result;
    uint32_t score;
  };
  const Case cases[] = {{ProbeModeContent, nullptr, S_OK, 0},
                        {ProbeModeContent, u".mp4", S_OK, 0x7FFF},
                        {ProbeModeName, u".mp3", S_OK, 0},
                        {ProbeModeName, nullptr, E_POINTER, 0},
                        {ProbeModeLast + 1, u".mp4", E_INVALIDARG, 0}};
  for (const Case& c : cases) {
    uint32_t score = 99;
    StreamDescription description{};
    EXPECT_EQ(
        kBsacDecOps.probe(d.handle, frame.data(), uint32_t(frame.size()), c.mode, c.name, 0, &score, &description),
        c.result);
    EXPECT_EQ(score, c.score);
  }
}

TEST(BsacDecoder, OpenChecksTheSetUp) {
  struct Case {
    int channels, rate, frameLength;
    Result result;
  };
  const Case cases[] = {{1, 48000, 1024, S_OK},   {2, 8000, 960, S_OK},     {3, 48000, 1024, E_FAIL},
                        {0, 48000, 1024, E_FAIL}, {1, 44000, 1024, E_FAIL}, {1, 48000, 512, E_FAIL},
                        {1, 48000, 0, E_FAIL}};
  for (const Case& c : cases) {
    const size_t live = zkaudec::testing::LiveBlocks();
    {
      Decoder d(Raw(c.channels, c.rate, c.frameLength));
      EXPECT_EQ(d.opened, c.result) << c.channels << " " << c.rate << " " << c.frameLength;
    }
    EXPECT_EQ(zkaudec::testing::LiveBlocks(), live);
  }
  void* handle = nullptr;
  EXPECT_EQ(BsacDecOpenWith(kBsacDecTables, &handle, &kDefaults, nullptr, nullptr, 0), E_POINTER);
  BsacDecConfig fromConfig = Raw(1, 48000);
  fromConfig.setupMode = 1;
  const uint8_t asc[] = {0x11, 0x90};
  EXPECT_EQ(BsacDecOpenWith(kBsacDecTables, &handle, &kDefaults, &fromConfig, asc, 0), CodecErrNeedInput);
  EXPECT_EQ(BsacDecOpenWith(kBsacDecTables, &handle, &kDefaults, &fromConfig, nullptr, 2), E_POINTER);
  zkaudec::testing::FailAllocationsAfter(0);
  EXPECT_EQ(BsacDecOpenWith(kBsacDecTables, &handle, &kDefaults, &fromConfig, asc, 2), E_OUTOFMEMORY);
  zkaudec::testing::AllowAllocations();
}

// An AudioSpecificConfig of ER BSAC (object type 22).
std::vector<uint8_t> Asc(int rateIndex, int channelConfig, bool frames960, std::vector<uint8_t> pce = {},
                         int explicitRate = 0) {
  testing::BitWriter w;
  w.Put(22, 5);
  w.Put(uint32_t(rateIndex), 4);
  if (rateIndex == 15) w.Put(uint32_t(explicitRate), 24);
  w.Put(uint32_t(channelConfig), 4);
  w.Put(frames960, 1);
  w.Put(0, 1);  // dependsOnCoreCoder
  w.Put(0, 1);  // extensionFlag
  for (uint8_t bit : pce) w.Put(bit, 1);
  return w.bytes;
}

// A program config element of `fronts` front elements, each a pair or not.
std::vector<uint8_t> Pce(std::initializer_list<int> fronts) {
  std::vector<uint8_t> bits;
  const auto put = [&bits](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bits.push_back(uint8_t(v >> i & 1));
  };
  put(0, 4 + 2 + 4);
  put(uint32_t(fronts.size()), 4);
  put(0, 4 + 4 + 2 + 3 + 4 + 1 + 1 + 1);
  for (int pair : fronts) put(uint32_t(pair), 1), put(0, 4);
  return bits;
}

TEST(BsacDecoder, AudioSpecificConfigs) {
  struct Case {
    const char* name;
    std::vector<uint8_t> asc;
    Result result;
    uint32_t channels, rate, outputBytes;
  };
  const Case cases[] = {
      {"stereo 48 kHz", Asc(3, 2, false), S_OK, 2, 48000, 4096},
      {"mono 960", Asc(8, 1, true), S_OK, 1, 16000, 1920},
      {"one single channel element", Asc(4, 0, false, Pce({0})), S_OK, 1, 44100, 2048},
      {"two pairs", Asc(4, 0, false, Pce({1, 1})), E_FAIL, 0, 0, 0},
      {"five channels", Asc(4, 5, false), E_FAIL, 0, 0, 0},
      {"explicit 44100 Hz", Asc(15, 1, false, {}, 44100), S_OK, 1, 44100, 2048},
      {"explicit 44000 Hz", Asc(15, 1, false, {}, 44000), E_FAIL, 0, 0, 0},
      {"index 13", Asc(13, 1, false), E_FAIL, 0, 0, 0},
  };
  for (const Case& c : cases) {
    BsacDecConfig config = Raw(0, 0, 0);
    config.setupMode = 1;
    Decoder d(config, c.asc);
    ASSERT_EQ(d.opened, c.result) << c.name;
    if (c.result != S_OK) continue;
    const BsacDecStreamDescription description = d.Describe();
    EXPECT_EQ(description.common.codedChannels, c.channels) << c.name;
    EXPECT_EQ(description.common.sampleRate, c.rate) << c.name;
    EXPECT_EQ(description.common.outputFrameBytes, c.outputBytes) << c.name;
  }
}

TEST(BsacDecoder, SettingsAndTheirLimits) {
  BsacDecConfig config = Raw(1, 48000);
  config.layerLimit = 100;
  Decoder d(config);
  EXPECT_EQ(d.Settings().layerLimit, 65u);
  EXPECT_EQ(kBsacDecOps.reset(d.handle, 0), S_OK);
  EXPECT_EQ(d.Settings().layerLimit, 48u);
  // A refused AudioSpecificConfig changes nothing, not even the other words.
  const auto bad = Asc(4, 0, false, Pce({1, 1}));
  config.layerLimit = 3;
  config.configBytes = uint32_t(bad.size());
  config.audioSpecificConfig = bad.data();
  EXPECT_EQ(kBsacDecOps.setParam(d.handle, CodecParamFormat, &config, sizeof config), E_FAIL);
  EXPECT_EQ(d.Settings().layerLimit, 48u);
  // From 960 to 1024 samples with concealment on: the history holds a whole 1024-sample frame.
  BsacDecConfig short960 = Raw(2, 48000, 960);
  short960.concealment = 1;
  Decoder c(short960);
  const BsacDecStreamParams s960 = Stream(2, 48000, 960), s1024 = Stream(2, 48000);
  EXPECT_EQ(c.Decode(Frame(s960, kOnlyLong, {{0, 0, 30, 60}})).written, 3840u);
  const auto asc = Asc(3, 2, false);
  short960.configBytes = uint32_t(asc.size());
  short960.audioSpecificConfig = asc.data();
  ASSERT_EQ(kBsacDecOps.setParam(c.handle, CodecParamFormat, &short960, sizeof short960), S_OK);
  for (int i = 0; i < 3; ++i) {
    const auto out =
        c.Decode(i == 1 ? Segmented(Frame(s1024, kOnlyLong, {})) : Frame(s1024, kOnlyLong, {{1, 0, 9, 9}}));
    EXPECT_EQ(out.result, S_OK);
    EXPECT_EQ(out.written, 4096u);
  }
  // Queries.
  BufferRequirements requirements{};
  requirements.size = 77;
  EXPECT_EQ(kBsacDecOps.getParam(nullptr, CodecParamBufferRequirements, &requirements, sizeof requirements, nullptr),
            S_OK);
  EXPECT_EQ(requirements.size, 77u);
  EXPECT_EQ(requirements.outputBytes, 4096u);
  char16_t list[5] = {};
  uint32_t size = 0;
  EXPECT_EQ(kBsacDecOps.getParam(nullptr, CodecParamExtensions, list, sizeof list, nullptr), E_POINTER);
  EXPECT_EQ(kBsacDecOps.getParam(nullptr, CodecParamExtensions, list, sizeof list, &size), S_OK);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(kBsacDecOps.getParam(d.handle, CodecParamFormat, &config, sizeof config - 1, nullptr), E_INVALIDARG);
  EXPECT_EQ(kBsacDecOps.getParam(nullptr, CodecParamFormat, &config, sizeof config, nullptr), E_POINTER);
  EXPECT_EQ(kBsacDecOps.getParam(d.handle, 9, &config, sizeof config, nullptr), CodecErrParamNotFound);
  EXPECT_EQ(kBsacDecOps.setParam(d.handle, 3, &config, sizeof config), CodecErrParamNotFound);
}

TEST(BsacDecoder, OutputIsPinnedAndResetStartsAfresh) {
  // Long and short frames of two channels with noise, intensity and TNS, a bad frame and its concealment: the
  // bytes are the same on every target.
  const BsacDecStreamParams stream = Stream(2, 44100);
  BsacDecConfig config = Raw(2, 44100);
  config.concealment = 1;
  config.layerLimit = 48;
  std::vector<std::vector<uint8_t>> frames = Mixed(stream);
  frames.insert(frames.begin() + 3, Segmented(frames[2]));
  const size_t withoutNoise = frames.size();
  for (const auto& frame : testing::VarietyFrames(stream)) frames.push_back(frame);
  const auto decodeAll = [&frames](Decoder& d, size_t count) {
    std::vector<uint8_t> all;
    for (size_t f = 0; f < count; ++f) {
      const auto& frame = frames[f];
      const auto out = d.Decode(frame);
      EXPECT_EQ(out.result, S_OK) << "frame " << f;
      EXPECT_EQ(out.flags, f == 3 ? uint32_t(CodecFlagConcealed) : 0u) << "frame " << f;
      const auto* bytes = reinterpret_cast<const uint8_t*>(out.pcm.data());
      all.insert(all.end(), bytes, bytes + out.written);
    }
    return all;
  };
  Decoder d(config);
  const std::vector<uint8_t> first = decodeAll(d, frames.size());
  EXPECT_EQ(zkaudec::testing::Md5Hex(first), "d5f17afd95cb4457b4b06594a1469e48");
  // Reset clears the history and the concealment (the running noise seed goes on, as in the format).
  ASSERT_EQ(kBsacDecOps.reset(d.handle, 0), S_OK);
  const std::vector<uint8_t> again = decodeAll(d, withoutNoise);
  EXPECT_TRUE(std::equal(again.begin(), again.end(), first.begin()));
}

TEST(BsacConcealment, FadeLengthsAndNoiseLevelFromTheSettings) {
  const BsacDecStreamParams p = Stream(1, 44100);
  struct Case {
    uint32_t ms;
    int frames;
    uint32_t level;
    int16_t noise;
  };
  const Case cases[] = {{300, 13, 10, 3270}, {5, 1, 150, 32767}, {2000, 30, 99, 32373}, {0, 1, 100, 32767}};
  for (const Case& c : cases) {
    auto conceal = std::make_unique<BsacDecConcealment>();
    ASSERT_EQ(BsacDecConcealConfigure(
                  *conceal, {c.level, 44100, 1024, p.numShort, p.numLong, p.shortOffsets, p.longOffsets, c.ms, c.ms}),
              S_OK);
    EXPECT_EQ(conceal->fadeOutFrames, c.frames) << c.ms;
    EXPECT_EQ(conceal->fadeInFrames, c.frames) << c.ms;
    EXPECT_EQ(conceal->noiseLevel, c.noise) << c.level;
  }
  auto conceal = std::make_unique<BsacDecConcealment>();
  EXPECT_EQ(BsacDecConcealConfigure(*conceal, {10, 0, 1024, 0, 0, nullptr, nullptr, 300, 300}), E_UNEXPECTED);
  int32_t spectrum[kMaxFrameLength] = {};
  uint8_t shape = 0, sequence = 0;
  EXPECT_EQ(BsacDecConceal(*conceal, spectrum, shape, sequence, 2, true), E_UNEXPECTED);
}

TEST(BsacDecoder, ANewConfigurationIsReportedAtTheNextFrame) {
  Decoder d(Raw(1, 48000));
  EXPECT_EQ(d.Decode(Frame(Stream(1, 48000), kOnlyLong, {{0, 0, 30, 60}})).flags, 0u);
  BsacDecConfig config = Raw(1, 48000);
  const auto asc = Asc(4, 2, false);
  config.configBytes = uint32_t(asc.size());
  config.audioSpecificConfig = asc.data();
  ASSERT_EQ(kBsacDecOps.setParam(d.handle, CodecParamFormat, &config, sizeof config), S_OK);
  EXPECT_EQ(d.Describe().common.sampleRate, 48000u);  // as last reported
  const auto out = d.Decode(Frame(Stream(2, 44100), kOnlyLong, {{1, 0, 30, 60}}));
  EXPECT_EQ(out.result, S_OK);
  EXPECT_EQ(out.flags, uint32_t(CodecFlagFormatChanged));
  EXPECT_EQ(out.written, 4096u);
  EXPECT_EQ(d.Describe().common.sampleRate, 44100u);
  EXPECT_EQ(d.Describe().common.codedChannels, 2u);
}

}  // namespace
}  // namespace zkaudec::bsac
