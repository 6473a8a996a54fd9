#include "decoders/amr/nb/excitation.h"
#include "decoders/amr/nb/lpc.h"
#include "decoders/amr/nb/ops.h"
#include "decoders/amr/nb/speech.h"
#include "decoders/amr/tests/amr_test_support.h"

#include <zkaudec/amr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace zkaudec::testing {
namespace {

constexpr uint32_t kMono = 320;

// A serial frame: TX type, the bit words, the mode word.
Bytes SerialFrame(int txType, int mode, const std::vector<int>& bits) {
  Bytes frame(500, 0);
  auto put = [&](int index, int value) {
    frame[2 * index] = uint8_t(value);
    frame[2 * index + 1] = uint8_t(uint16_t(value) >> 8);
  };
  put(0, txType);
  for (size_t i = 0; i < bits.size() && i < 244; ++i) put(int(1 + i), bits[i]);
  put(245, mode);
  return frame;
}

// The bits of parameters, most significant first, with the widths of `mode`.
std::vector<int> ParamBits(int mode, const std::vector<int>& params) {
  std::vector<int> bits;
  const int8_t* widths = amrnb::AmrNbDecParamWidths(mode);
  for (size_t p = 0; p < params.size(); ++p)
    for (int b = widths[p] - 1; b >= 0; --b) bits.push_back((params[p] >> b) & 1);
  return bits;
}

// A 12.2 kbit/s speech frame with fixed, ordinary parameters.
Bytes SpeechFrame122(int tx = 0) {
  std::vector<int> params(57, 0);
  for (int i = 0; i < 5; ++i) params[i] = 20 + 7 * i;
  for (int s = 0; s < 4; ++s) {
    params[5 + 13 * s] = s % 2 ? 30 : 200;
    params[6 + 13 * s] = 9;
    for (int k = 0; k < 10; ++k) params[7 + 13 * s + k] = (3 * k + s) & 15;
    params[17 + 13 * s] = 12;
  }
  return SerialFrame(tx, 7, ParamBits(7, params));
}

TEST(AmrNbOperators, ShiftsAndNormalisationKeepTheDecodersOwnEdges) {
  using namespace amrnb;
  // 16-bit shifts wrap in 32 bits before the clamp, and stop at 32 places.
  EXPECT_EQ(amrnb::BasicOpShl(1, 16), 32767);
  EXPECT_EQ(amrnb::BasicOpShl(-1, 16), -32768);
  EXPECT_EQ(amrnb::BasicOpShl(1, 31), -32768);
  EXPECT_EQ(amrnb::BasicOpShl(3, 31), -32768);
  EXPECT_EQ(amrnb::BasicOpShl(2, 31), 0);
  EXPECT_EQ(amrnb::BasicOpShl(-5, 40), 0);
  EXPECT_EQ(amrnb::BasicOpShl(-5, 256 + 2), -20);
  EXPECT_EQ(amrnb::BasicOpShl(-5, -40), -1);
  EXPECT_EQ(amrnb::BasicOpShr(1, -31), -32768);
  EXPECT_EQ(amrnb::BasicOpShr(-32768, 40), -1);
  // 32-bit shifts: 31 places multiply by -2^31.
  EXPECT_EQ(amrnb::BasicOpLShl(1, 31), INT32_MIN);
  EXPECT_EQ(amrnb::BasicOpLShl(-1, 31), INT32_MAX);
  EXPECT_EQ(amrnb::BasicOpLShl(0x12345, 32), 0);
  EXPECT_EQ(amrnb::BasicOpLShl(0x40000000, 1), INT32_MAX);
  EXPECT_EQ(amrnb::BasicOpLShl(-0x40000001, 1), INT32_MIN);
  EXPECT_EQ(amrnb::BasicOpLShl(-8, -40), -1);
  EXPECT_EQ(amrnb::BasicOpLShr(INT32_MIN, 40), -1);
  EXPECT_EQ(amrnb::BasicOpLShr(1, -31), INT32_MIN);
  // Rounding right shifts: a wrapping addition, and -2^30 as the rounding term of 31 places.
  EXPECT_EQ(amrnb::BasicOpLShrR(INT32_MAX, 1), -(1 << 30));
  EXPECT_EQ(amrnb::BasicOpLShrR(1 << 30, 31), 0);
  EXPECT_EQ(amrnb::BasicOpLShrR(-(1 << 30), 31), -1);
  EXPECT_EQ(amrnb::BasicOpLShrR(5, 1), 3);
  EXPECT_EQ(amrnb::BasicOpLShrR(-5, 1), -2);
  EXPECT_EQ(amrnb::BasicOpLShrR(77, 32), 0);
  EXPECT_EQ(amrnb::BasicOpLShrR(1, -31), INT32_MIN);
  // The normalisation counts on the magnitude.
  EXPECT_EQ(amrnb::BasicOpNormL(0), 0);
  EXPECT_EQ(amrnb::BasicOpNormL(1), 30);
  EXPECT_EQ(amrnb::BasicOpNormL(-1), 30);
  EXPECT_EQ(amrnb::BasicOpNormL(-2), 29);
  EXPECT_EQ(amrnb::BasicOpNormL(-3), 29);
  EXPECT_EQ(amrnb::BasicOpNormL(INT32_MIN), -1);
  EXPECT_EQ(amrnb::BasicOpNormL(INT32_MAX), 0);
  EXPECT_EQ(amrnb::BasicOpNormL(0x4000), 16);
  EXPECT_EQ(BasicOpDivS(1000, 1000), 32767);
  EXPECT_EQ(BasicOpDivS(0, 77), 0);
  const int16_t full[40] = {32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767,
                            32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767,
                            32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767,
                            32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767};
  EXPECT_EQ(AmrNbDecDotProduct(full, full, 40), INT32_MAX);
}

TEST(AmrNbConfig, RefusesUnknownFormatsAndStereoWords) {
  for (uint32_t format : {1u, 4u, 0xFFFFFFFFu}) {
    AmrDecoder decoder(IID_AmrNbDecoder, format);
    EXPECT_EQ(decoder.openResult(), E_INVALIDARG) << format;
  }
  AmrDecoder wide(IID_AmrNbDecoder, 0, 2);
  EXPECT_EQ(wide.openResult(), E_INVALIDARG);

  AmrDecoder decoder(IID_AmrNbDecoder, 0);
  ASSERT_EQ(decoder.openResult(), S_OK);
  const uint32_t bad[3][3] = {{12, 1, 0}, {12, 0, 2}, {12, 7, 1}};
  for (const auto& config : bad)
    EXPECT_EQ(decoder.api().DecoderSetParam(decoder.instance(), 2, config, 12), E_INVALIDARG);
  uint32_t record[3] = {};
  uint32_t size = 0;
  ASSERT_EQ(decoder.api().DecoderGetParam(decoder.instance(), 2, record, 12, &size), S_OK);
  EXPECT_EQ(record[1], 0u);
  EXPECT_EQ(record[2], 0u);
}

TEST(AmrNbConfig, DescriptionFollowsTheCurrentStereoSetting) {
  AmrDecoder decoder(IID_AmrNbDecoder, 0);
  ASSERT_EQ(decoder.openResult(), S_OK);
  StreamDescription description{};
  ASSERT_EQ(decoder.api().DecoderGetParam(decoder.instance(), 3, &description, sizeof description, nullptr), S_OK);
  EXPECT_EQ(description.channels, 1u);
  EXPECT_EQ(description.outputFrameBytes, 320u);
  EXPECT_STREQ(description.formatText, "1@8.000000KHz");
  const uint32_t stereo[3] = {12, 0, 1};
  ASSERT_EQ(decoder.api().DecoderSetParam(decoder.instance(), 2, stereo, 12), S_OK);
  ASSERT_EQ(decoder.api().DecoderGetParam(decoder.instance(), 3, &description, sizeof description, nullptr), S_OK);
  EXPECT_EQ(description.channels, 2u);
  EXPECT_EQ(description.outputFrameBytes, 640u);
  EXPECT_EQ(description.outputFrameBytesMax, 640u);
}

TEST(AmrNbFrames, StorageNeedsTheWholeFrameOnly) {
  AmrDecoder decoder(IID_AmrNbDecoder, 0);
  Bytes frame(32, 0);
  frame[0] = 7 << 3 | 4;
  EXPECT_EQ(decoder.Decode(Bytes(frame.begin(), frame.end() - 1)).result, CodecErrNeedInput);
  EXPECT_EQ(decoder.Decode(frame, 319).result, CodecErrOutputTooSmall);
  const Decoded decoded = decoder.Decode(frame);
  EXPECT_EQ(decoded.result, S_OK);
  EXPECT_EQ(decoded.used, 32u);
  EXPECT_EQ(decoded.written, kMono);
  for (int16_t s : decoded.samples) ASSERT_EQ(s & 7, 0);
  const Decoded noData = decoder.Decode({15 << 3});
  EXPECT_EQ(noData.result, S_OK);
  EXPECT_EQ(noData.used, 1u);
}

TEST(AmrNbFrames, StereoWritesEverySampleTwice) {
  AmrDecoder decoder(IID_AmrNbDecoder, 3, 1);
  EXPECT_EQ(decoder.Decode(SpeechFrame122(), 639).result, CodecErrOutputTooSmall);
  Decoded decoded = decoder.Decode(SpeechFrame122(), 640);
  decoded = decoder.Decode(SpeechFrame122(), 640);
  ASSERT_EQ(decoded.written, 640u);
  for (int i = 0; i < 160; ++i) ASSERT_EQ(decoded.samples[2 * i], decoded.samples[2 * i + 1]);
  EXPECT_GT(Energy(decoded.samples), 0);
}

// A serial frame with a mode word the speech decoder cannot take is refused, and the NO_DATA frames that follow
// still decode in the last good mode.
TEST(AmrNbFrames, RefusedSerialFrameKeepsTheLastMode) {
  AmrDecoder decoder(IID_AmrNbDecoder, 3);
  EXPECT_EQ(decoder.Decode(SpeechFrame122()).result, S_OK);
  const Decoded refused = decoder.Decode(SerialFrame(0, 8, {}));
  EXPECT_EQ(refused.result, CodecErrBadData);
  EXPECT_EQ(refused.used, 500u);
  const Decoded outOfRange = decoder.Decode(SerialFrame(0, 9, {}));
  EXPECT_EQ(outOfRange.result, CodecErrNeedInput);
  EXPECT_EQ(outOfRange.used, 500u);
  for (int i = 0; i < 3; ++i) {
    const Decoded noData = decoder.Decode(SerialFrame(3, -1, {}));
    EXPECT_EQ(noData.result, S_OK) << i;
    EXPECT_EQ(noData.written, kMono);
  }
}

TEST(AmrNbHoming, HomingFrameAfterOpenGivesThePatternAndMidStreamResets) {
  std::vector<int> homing(57);
  for (int i = 0; i < 57; ++i) homing[i] = amrnb::AmrNbDecHomingParam(7, i);
  const Bytes frame = SerialFrame(0, 7, ParamBits(7, homing));
  AmrDecoder decoder(IID_AmrNbDecoder, 3);
  Decoded first = decoder.Decode(frame);
  ASSERT_EQ(first.result, S_OK);
  for (int16_t s : first.samples) ASSERT_EQ(s, 8);
  const Decoded speech = decoder.Decode(SpeechFrame122());
  // A homing frame in the middle is decoded, and resets: the next speech frame decodes as from a fresh start.
  decoder.Decode(SpeechFrame122());
  const Decoded middle = decoder.Decode(frame);
  EXPECT_NE(middle.samples, first.samples);
  EXPECT_EQ(decoder.Decode(SpeechFrame122()).samples, speech.samples);
}

// A SID frame right after Open is no homing frame: it is decoded as comfort noise.
TEST(AmrNbHoming, SidAfterOpenIsDecoded) {
  AmrDecoder decoder(IID_AmrNbDecoder, 0);
  Bytes sid = {8 << 3 | 4, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0 | 0x08};
  const Decoded decoded = decoder.Decode(sid);
  ASSERT_EQ(decoded.result, S_OK);
  bool pattern = true;
  for (int16_t s : decoded.samples) pattern = pattern && s == 8;
  EXPECT_FALSE(pattern);
}

// The storage SID's mode indication is written least significant bit first: mode 6 (bits 0 1 1) comes out as
// the same comfort noise as the IF2 SID of mode 6.
TEST(AmrNbDtx, StorageSidModeIndicationIsLeastSignificantFirst) {
  const std::vector<int> sidParams = {3, 100, 200, 300, 40};
  std::vector<int> bits = ParamBits(8, sidParams);  // identity order for SID
  Bytes storage(6, 0), if2(6, 0);
  storage[0] = 8 << 3 | 4;
  for (int i = 0; i < 35; ++i) storage[1 + i / 8] |= uint8_t(bits[i] << (7 - i % 8));
  storage[5] |= 1 << 4;                    // STI: SID_UPDATE
  storage[5] |= 0 << 3 | 1 << 2 | 1 << 1;  // mode 6 = 110b, written 0, 1, 1
  if2[0] = 8;
  for (int i = 0; i < 35; ++i) if2[(i + 4) / 8] |= uint8_t(bits[i] << ((i + 4) % 8));
  if2[4] |= 0x80;
  if2[5] = 6;
  AmrDecoder a(IID_AmrNbDecoder, 0), b(IID_AmrNbDecoder, 2);
  for (int i = 0; i < 3; ++i) {
    const Decoded x = a.Decode(storage), y = b.Decode(if2);
    ASSERT_EQ(x.result, S_OK);
    ASSERT_EQ(y.result, S_OK);
    EXPECT_EQ(x.samples, y.samples) << i;
  }
}

// New comfort-noise parameters come from SID_UPDATE frames, wherever they fall, and from no other frame: bad
// speech frames in the pause, whose fields have speech widths, are not read as SID parameters.
TEST(AmrNbDtx, ParametersComeFromEverySidUpdateAndNothingElse) {
  auto run = [](int energyIndex, bool badFrames) {
    AmrDecoder decoder(IID_AmrNbDecoder, 3);
    for (int i = 0; i < 10; ++i) decoder.Decode(SpeechFrame122());
    decoder.Decode(SerialFrame(1, 7, ParamBits(8, {0, 0, 0, 0, 0})));  // SID_FIRST
    if (badFrames) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(decoder.Decode(SerialFrame(5, 7, std::vector<int>(244, 1))).result, S_OK);
    }
    // A SID_UPDATE right after SID_FIRST, off the usual schedule.
    decoder.Decode(SerialFrame(2, 7, ParamBits(8, {2, 30, 60, 90, energyIndex})));
    std::vector<int16_t> noise;
    for (int i = 0; i < 6; ++i) {
      const Decoded d = decoder.Decode(SerialFrame(3, -1, {}));
      noise.insert(noise.end(), d.samples.begin(), d.samples.end());
    }
    return Energy(noise);
  };
  const double quiet = run(8, false), loud = run(40, false);
  EXPECT_GT(loud, 100 * quiet);
  EXPECT_GT(run(40, true), 100 * quiet);
}

// A new SID_UPDATE starts a fresh interpolation from the noise heard so far: its own frame lies close to the old
// level, and the new level is reached over as many frames as the gap since the last update (at most 32), without a
// jump at the SID frame.
TEST(AmrNbDtx, NewSidParametersAreReachedGradually) {
  for (const int gap : {7, 40}) {
    AmrDecoder decoder(IID_AmrNbDecoder, 3);
    for (int i = 0; i < 10; ++i) decoder.Decode(SpeechFrame122());
    const Bytes noData = SerialFrame(3, -1, {});
    decoder.Decode(SerialFrame(1, 7, ParamBits(8, {0, 0, 0, 0, 0})));
    for (int i = 0; i < 2; ++i) decoder.Decode(noData);
    decoder.Decode(SerialFrame(2, 7, ParamBits(8, {2, 30, 60, 90, 12})));
    double before = 0;
    for (int i = 0; i < gap; ++i) before = Energy(decoder.Decode(noData).samples);
    std::vector<double> energies;
    energies.push_back(Energy(decoder.Decode(SerialFrame(2, 7, ParamBits(8, {2, 30, 60, 90, 32}))).samples));
    for (int i = 0; i < std::min(gap + 1, 32); ++i) energies.push_back(Energy(decoder.Decode(noData).samples));
    EXPECT_GT(energies.back(), 100 * before) << gap;
    EXPECT_LT(energies[0], std::sqrt(before * energies.back())) << gap;
    EXPECT_LT(energies[0], energies[energies.size() / 2]) << gap;
  }
}

TEST(AmrNbConcealment, BadFramesDecodeAndFade) {
  AmrDecoder decoder(IID_AmrNbDecoder, 3);
  std::vector<int16_t> good;
  for (int i = 0; i < 8; ++i) good = decoder.Decode(SpeechFrame122()).samples;
  double last = Energy(good);
  for (int i = 0; i < 8; ++i) {
    const Decoded bad = decoder.Decode(SerialFrame(5, 7, {}));
    ASSERT_EQ(bad.result, S_OK);
    if (i >= 5) {
      const double e = Energy(bad.samples);
      EXPECT_LE(e, last * 1.05) << i;
      last = e;
    }
  }
  EXPECT_EQ(decoder.Decode(SpeechFrame122()).result, S_OK);
}

// An ONSET frame is decoded as a bad speech frame whose parameters come from the random source, not from its
// payload: two different payloads give the same output, which differs from a bad frame's.
TEST(AmrNbConcealment, OnsetFramesTakeRandomParameters) {
  auto run = [](int tx, int payload) {
    AmrDecoder decoder(IID_AmrNbDecoder, 3);
    for (int i = 0; i < 8; ++i) decoder.Decode(SpeechFrame122());
    const Decoded decoded = decoder.Decode(SerialFrame(tx, 7, std::vector<int>(244, payload)));
    EXPECT_EQ(decoded.result, S_OK);
    return decoded.samples;
  };
  const std::vector<int16_t> onset = run(7, 0);
  EXPECT_EQ(run(7, 1), onset);
  EXPECT_NE(run(5, 0), onset);
  EXPECT_GT(Energy(onset), 0);
}

// The receive-state handler over the usual DTX sequence (SID_FIRST, two NO_DATA, SID_UPDATE, then a SID_UPDATE
// after every seven NO_DATA frames) and off it. Every NO_DATA frame is state 3. New parameters come from every
// good SID_UPDATE frame and from no other: not from a SID_BAD or SID_FIRST frame on the update schedule, and an
// early SID_UPDATE (one was lost, or the encoder sent it early) is not passed over. (A speech frame leaves the
// flags alone.)
TEST(AmrNbDtx, HandlerTakesParametersFromSidUpdateFramesAlone) {
  using namespace amrnb;
  AmrNbDecDtxState d;
  std::memset(&d, 0x55, sizeof d);
  AmrNbDecDtxReset(d);
  struct Step {
    AmrNbDecRxType rx;
    int state;
    bool valid;
  };
  std::vector<Step> steps = {{kSpeechGood, kDtxSpeech, false}, {kSpeechGood, kDtxSpeech, false},
                             {kSidFirst, kDtx, false},         {kNoData, kDtxNoData, false},
                             {kNoData, kDtxNoData, false},     {kSidUpdate, kDtx, true}};
  for (int period = 0; period < 2; ++period) {
    for (int i = 0; i < 7; ++i) steps.push_back({kNoData, kDtxNoData, false});
    steps.push_back({kSidUpdate, kDtx, true});
  }
  // A SID_BAD where the next update is due, then an early SID_UPDATE.
  for (int i = 0; i < 7; ++i) steps.push_back({kNoData, kDtxNoData, false});
  steps.push_back({kSidBad, kDtx, false});
  for (int i = 0; i < 3; ++i) steps.push_back({kNoData, kDtxNoData, false});
  steps.push_back({kSidUpdate, kDtx, true});
  // After speech: a SID_UPDATE two frames after the SID_FIRST.
  steps.push_back({kSpeechGood, kDtxSpeech, false});
  steps.push_back({kSidFirst, kDtx, false});
  steps.push_back({kNoData, kDtxNoData, false});
  steps.push_back({kSidUpdate, kDtx, true});
  for (size_t i = 0; i < steps.size(); ++i) {
    const AmrNbDecDtxMode state = AmrNbDecDtxHandler(d, steps[i].rx);
    EXPECT_EQ(state, steps[i].state) << "frame " << i;
    if (state != kDtxSpeech) {
      EXPECT_EQ(d.validData != 0, steps[i].valid) << "frame " << i;
    }
    d.dtxGlobalState = state;  // as the frame decoder stores it
  }
}

// The update schedule's count: 3 on the first frame after speech, one less each frame, and 8 again when it has run
// out on a frame other than NO_DATA (a NO_DATA frame lets it run below zero). A full reset leaves it.
TEST(AmrNbDtx, SidPeriodCountStartsAtThreeAndEight) {
  using namespace amrnb;
  AmrNbDecDtxState d;
  AmrNbDecDtxReset(d);
  d.sidPeriodCount = 5;
  AmrNbDecDtxReset(d);
  EXPECT_EQ(d.sidPeriodCount, 5);
  struct Step {
    AmrNbDecRxType rx;
    int count;
  };
  const Step steps[] = {{kSpeechGood, 5}, {kSidFirst, 3},  {kNoData, 2},    {kNoData, 1},   {kSidUpdate, 8},
                        {kNoData, 7},     {kNoData, 6},    {kSidBad, 5},    {kNoData, 4},   {kNoData, 3},
                        {kNoData, 2},     {kNoData, 1},    {kNoData, 0},    {kNoData, -1},  {kSidUpdate, 8},
                        {kSpeechGood, 8}, {kSpeechBad, 8}, {kSidUpdate, 3}, {kSidUpdate, 2}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    d.dtxGlobalState = AmrNbDecDtxHandler(d, steps[i].rx);
    EXPECT_EQ(d.sidPeriodCount, steps[i].count) << "frame " << i;
  }
}

// The handler's counts from a reset, frame by frame: frames since speech (sinceLastSid), the hangover count (7 after
// speech, one less each frame without speech) and the frames since it last ran out (elapsedCount), which adds a
// hangover at a SID or NO_DATA frame when above 30. SID frames in DTX are flagged; NO_DATA frames are not.
TEST(AmrNbDtx, HandlerCountsTheFramesSinceSpeechAndTheHangover) {
  using namespace amrnb;
  AmrNbDecDtxState d;
  AmrNbDecDtxReset(d);
  struct Step {
    AmrNbDecRxType rx;
    int repeat, sinceLastSid, hangoverCount, elapsedCount, hangoverAdded, sidFrame;
  };
  const Step steps[] = {
      {kSpeechGood, 1, 0, 7, 32767, 0, -1},  // the elapsed count starts (and stays) at its limit
      {kSidFirst, 1, 1, 0, 0, 1, 1},         // a hangover: the counts start again
      {kNoData, 2, 3, 0, 0, 0, 0},           // an empty count holds the elapsed count at 0
      {kSpeechGood, 10, 0, 7, 10, 0, -1},    //
      {kSidFirst, 1, 1, 6, 11, 0, 1},        //
      {kNoData, 6, 7, 0, 17, 0, 0},          // the hangover count runs out
      {kNoData, 1, 8, 0, 0, 0, 0},           //
      {kSpeechGood, 29, 0, 7, 29, 0, -1},    //
      {kSidFirst, 1, 1, 6, 30, 0, 1},        // 30 frames: no hangover yet
      {kSpeechGood, 30, 0, 7, 60, 0, -1},    //
      {kSidUpdate, 1, 1, 0, 0, 1, 1},        // 61 frames
  };
  int frame = 0;
  for (const Step& step : steps) {
    for (int i = 0; i < step.repeat; ++i, ++frame) d.dtxGlobalState = AmrNbDecDtxHandler(d, step.rx);
    EXPECT_EQ(d.sinceLastSid, step.sinceLastSid) << "frame " << frame - 1;
    EXPECT_EQ(d.hangoverCount, step.hangoverCount) << "frame " << frame - 1;
    EXPECT_EQ(d.elapsedCount, step.elapsedCount) << "frame " << frame - 1;
    EXPECT_EQ(d.hangoverAdded, step.hangoverAdded) << "frame " << frame - 1;
    if (step.sidFrame >= 0) {
      EXPECT_EQ(d.sidFrame, step.sidFrame) << "frame " << frame - 1;
    }
  }
}

// A SID_BAD frame restarts the count towards the mute as a SID_UPDATE does: 30 bad speech frames on either side
// of it stay in DTX.
TEST(AmrNbDtx, SidBadRestartsTheCountToTheMute) {
  using namespace amrnb;
  AmrNbDecDtxState d;
  AmrNbDecDtxReset(d);
  d.dtxGlobalState = AmrNbDecDtxHandler(d, kSpeechGood);
  d.dtxGlobalState = AmrNbDecDtxHandler(d, kSidFirst);
  for (int i = 0; i < 61; ++i) {
    d.dtxGlobalState = AmrNbDecDtxHandler(d, i == 30 ? kSidBad : kSpeechBad);
    EXPECT_EQ(d.dtxGlobalState, kDtx) << i;
  }
}

// The gain updates: a good frame right after a bad one is limited to the last good gain, and becomes the last good
// gain; a bad frame's (concealed) gain leaves that alone. The past pitch gain, which the median buffer takes, is
// limited to 16384; the code gain goes in as it is.
TEST(AmrNbConcealment, GainUpdatesLimitTheFirstGoodFrame) {
  using namespace amrnb;
  struct Case {
    bool bfi, prevBf;
    int16_t gain, out, lastGood, past;
  };
  const Case pitch[] = {{false, true, 15000, 9000, 9000, 9000},
                        {false, true, 9500, 9000, 9000, 9000},
                        {false, false, 15000, 15000, 15000, 15000},
                        {false, false, 20000, 20000, 20000, 16384},
                        {true, false, 15000, 15000, 9000, 15000}};
  for (const Case& c : pitch) {
    static AmrNbDecState s;
    std::memset(&s, 0, sizeof s);
    s.prevBf = c.prevBf, s.prevGp = 9000;
    int16_t gain = c.gain;
    AmrNbDecUpdatePitchGain(s, c.bfi, &gain);
    EXPECT_EQ(gain, c.out) << c.bfi << c.prevBf << c.gain;
    EXPECT_EQ(s.prevGp, c.lastGood) << c.bfi << c.prevBf << c.gain;
    EXPECT_EQ(s.pastGainPit, c.past) << c.bfi << c.prevBf << c.gain;
    EXPECT_EQ(s.pbuf[4], c.past) << c.bfi << c.prevBf << c.gain;
  }
  const Case code[] = {{false, true, 15000, 9000, 9000, 9000},
                       {false, true, 9001, 9000, 9000, 9000},
                       {false, false, 20000, 20000, 20000, 20000},
                       {true, true, 15000, 15000, 9000, 15000}};
  for (const Case& c : code) {
    static AmrNbDecState s;
    std::memset(&s, 0, sizeof s);
    s.prevBf = c.prevBf, s.prevGc = 9000;
    int16_t gain = c.gain;
    AmrNbDecUpdateCodeGain(s, c.bfi, &gain);
    EXPECT_EQ(gain, c.out) << c.bfi << c.prevBf << c.gain;
    EXPECT_EQ(s.prevGc, c.lastGood) << c.bfi << c.prevBf << c.gain;
    EXPECT_EQ(s.pastGainCode, c.past) << c.bfi << c.prevBf << c.gain;
    EXPECT_EQ(s.gbuf[4], c.past) << c.bfi << c.prevBf << c.gain;
  }
}

// Excitation control after bad frames: an excitation quieter than the median of the history (1000) is raised
// towards it, but to no more than 4 times the previous energy (200), 3 times after a bad frame or with a short
// voiced hangover, and by at most 3 when careful. With n left shifts normalising the energy e: scale =
// (target x ((16383 x 2^15) / (e 2^n))) >> (19 - n) in Q10, so that an excitation of 1024 becomes the scale.
TEST(AmrNbConcealment, ExcitationControlRaisesQuietFramesWithinLimits) {
  using namespace amrnb;
  const auto scale = [](int target, int e, bool careful) {
    const int n = std::countl_zero(uint32_t(e)) - 1 - 16;
    const int inverse = (16383 << 15) / (e << n);
    const int v = std::min((target * inverse) >> (19 - n), 32767);
    return careful ? std::min(v, 3072) : v;
  };
  const int16_t hist[9] = {1000, 1000, 1000, 1000, 1000, 1000, 1000, 200, 200};
  struct Case {
    int16_t energy, voicedHangover, prevBf;
    bool careful;
    int target;
  };
  const Case cases[] = {{300, 7, 0, false, 800}, {300, 7, 1, false, 600}, {300, 6, 0, false, 600},
                        {100, 7, 0, true, 800},  {900, 7, 0, false, 800}, {1200, 7, 0, false, 0}};
  for (const Case& c : cases) {
    int16_t exc[kSubframe];
    std::fill(std::begin(exc), std::end(exc), int16_t(1024));
    AmrNbDecExControl(exc, c.energy, hist, c.voicedHangover, c.prevBf, c.careful);
    const int want = c.target == 0 ? 1024 : scale(c.target, c.energy, c.careful);
    EXPECT_EQ(exc[7], want) << c.energy << " " << c.voicedHangover << " " << c.prevBf << " " << c.careful;
  }
  // The previous energy is the smaller of the last and the mean of the last two: 200 from 100 and 300, 100 from 300
  // and 100.
  for (const int last : {300, 100}) {
    int16_t rising[9] = {1000, 1000, 1000, 1000, 1000, 1000, 1000, int16_t(400 - last), int16_t(last)};
    int16_t exc[kSubframe];
    std::fill(std::begin(exc), std::end(exc), int16_t(1024));
    AmrNbDecExControl(exc, 300, rising, 7, 0, false);
    EXPECT_EQ(exc[7], scale(4 * std::min(last, 200), 300, false)) << last;
  }
}

// Codebook gain averaging: from the 11th frame in a row whose spectrum moves (distance above 5325) on, each one
// restarts the count of stationary frames.
TEST(AmrNbConcealment, MovingSpectraRestartTheStationaryCount) {
  using namespace amrnb;
  static AmrNbDecState s;
  std::memset(&s, 0, sizeof s);
  std::fill(std::begin(s.lspMeanSave), std::end(s.lspMeanSave), int16_t(1000));
  s.hangCount = 100;
  int16_t lsf[kOrder];
  std::fill(std::begin(lsf), std::end(lsf), int16_t(2000));  // a distance of 10 x 8192, saturated
  for (int frame = 1; frame <= 12; ++frame) {
    AmrNbDecCbGainAverage(s, 0, 1000, lsf, false, false);
    EXPECT_EQ(s.hangVar, frame) << frame;
    EXPECT_EQ(s.hangCount, frame <= 10 ? 100 + frame : 1) << frame;
  }
}

// Comfort-noise decoding's state steps, from a reset core. A muted frame moves the interpolation on over
// min(frames since the last SID, 32) frames (8 when none) to a log energy 256 lower. A SID's energy index gives
// 512 index - 5120 (index 0: the lowest value, -32768) and the gain predictors min(0, logEn / 2 - 9000), at least
// -14436, times 5443 / 2^15 for 12.2 kbit/s. Every comfort-noise frame leaves the gain averaging at 20 and 0.
TEST(AmrNbDtx, ComfortNoiseStateSteps) {
  using namespace amrnb;
  static AmrNbDecCore core;
  int16_t synth[kFrame], az[44];
  // The level adjustment moves 1/10 of the way to the mode's: from 32767 (x 29491 / 2^15: 29490.1), to 29490 at
  // 12.2 kbit/s (0), to 29490 - 103 at 4.75 kbit/s (-1023: 32 x -1023 x 3277 / 2^15 = -3273.8, then -3274 / 32 =
  // -102.3, both floored) and to 29490 - 45 at 7.95 kbit/s (-440: -1408.1, then -1409 / 32 = -44.03).
  struct Mute {
    int sinceLastSid, inverse, mode, adjust;
  };
  for (const Mute m : {Mute{0, 4096, 0, 29387}, Mute{20, 1638, 4, 29445}, Mute{40, 1024, 7, 29490}}) {
    AmrNbDecCoreReset(core);
    AmrNbDecDtxState& d = core.speech.dtx;
    d.logEn = 2000;
    d.logEnAdjust = 32767;
    d.sinceLastSid = int16_t(m.sinceLastSid);
    core.speech.hangVar = 3, core.speech.hangCount = 5;
    const int16_t params[5] = {};
    AmrNbDecDtxDecode(core.speech, kDtxMute, m.mode, params, synth, az);
    EXPECT_EQ(d.logEnAdjust, m.adjust) << m.sinceLastSid;
    EXPECT_EQ(d.trueSidPeriodInv, m.inverse) << m.sinceLastSid;
    EXPECT_EQ(d.sinceLastSid, 0) << m.sinceLastSid;
    EXPECT_EQ(d.oldLogEn, 2000) << m.sinceLastSid;
    EXPECT_EQ(d.logEn, 2000 - 256) << m.sinceLastSid;
    EXPECT_EQ(core.speech.hangVar, 20);
    EXPECT_EQ(core.speech.hangCount, 0);
  }
  struct Sid {
    int index, logEn, predictor;
  };
  for (const Sid c : {Sid{0, -32768, -14436}, Sid{30, 10240, -3880}, Sid{63, 27136, 0}}) {
    AmrNbDecCoreReset(core);
    AmrNbDecDtxState& d = core.speech.dtx;
    d.sidFrame = d.validData = 1;
    const int16_t params[5] = {0, 10, 20, 30, int16_t(c.index)};
    AmrNbDecDtxDecode(core.speech, kDtx, 7, params, synth, az);
    EXPECT_EQ(d.logEn, c.logEn) << c.index;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(core.speech.pastQuaEn[i], c.predictor) << c.index;
      EXPECT_EQ(core.speech.pastQuaEnMr122[i], (c.predictor * 5443) >> 15) << c.index;
    }
  }
  // The SID's first index picks one of eight rows of past residuals for its LSFs: eight spectra.
  std::vector<std::vector<int16_t>> spectra;
  for (int16_t row = 0; row < 8; ++row) {
    AmrNbDecCoreReset(core);
    AmrNbDecDtxState& d = core.speech.dtx;
    d.sidFrame = d.validData = 1;
    const int16_t params[5] = {row, 10, 20, 30, 30};
    AmrNbDecDtxDecode(core.speech, kDtx, 7, params, synth, az);
    const std::vector<int16_t> lsp(d.lsp, d.lsp + kOrder);
    EXPECT_EQ(std::count(spectra.begin(), spectra.end(), lsp), 0) << row;
    spectra.push_back(lsp);
  }
}

// The comfort-noise register, as the format defines it: each bit out is bit 0, and bit 0 XOR bit 28 comes back in at
// bit 30 after a right shift; bits gather most significant first.
int PseudoNoiseBits(uint32_t& reg, int bits) {
  int out = 0;
  for (int i = 0; i < bits; ++i) {
    const uint32_t bit = reg & 1, feedback = bit ^ ((reg >> 28) & 1);
    out = (out << 1) | int(bit);
    reg = (reg >> 1) | (feedback << 30);
  }
  return out;
}

// A(z) of ten LSPs (Q15) in double precision: the symmetric and antisymmetric polynomials of the odd and the even
// LSPs, times 1 + 1/z and 1 - 1/z, averaged.
std::vector<double> LpcOfLsp(const int16_t* lsp) {
  std::vector<double> f[2];
  for (int k = 0; k < 2; ++k) {
    f[k] = {1.0};
    for (int i = k; i < 10; i += 2) {
      std::vector<double> next(f[k].size() + 2, 0.0);
      for (size_t j = 0; j < f[k].size(); ++j) {
        next[j] += f[k][j];
        next[j + 1] -= 2.0 * lsp[i] / 32768.0 * f[k][j];
        next[j + 2] += f[k][j];
      }
      f[k] = next;
    }
  }
  std::vector<double> a(11);
  for (int i = 0; i <= 10; ++i) {
    const double p = f[0][i] + (i > 0 ? f[0][i - 1] : 0), q = f[1][i] - (i > 0 ? f[1][i - 1] : 0);
    a[i] = (p + q) / 2;
  }
  return a;
}

// The prediction error of A(z), the product of 1 - k^2 over its reflection coefficients (step-down recursion).
double PredictionError(std::vector<double> a) {
  double error = 1.0;
  for (int m = 10; m >= 1; --m) {
    const double k = a[m];
    error *= 1 - k * k;
    std::vector<double> next(a);
    for (int i = 1; i < m; ++i) next[i] = (a[i] - k * a[m - i]) / (1 - k * k);
    a = next;
  }
  return error;
}

// One comfort-noise frame, from a reset core with the register and the LSFs' deviation rows given: between two
// equal SIDs (LSPs 30000 ... -26000, log energy 9 in Q11 of log2) at 12.2 kbit/s, whose level adjustment is 0.
struct NoiseFrame {
  std::vector<int16_t> synth, az, pastLsfQ;
  int logPgMean;
};
NoiseFrame ComfortNoiseFrame(uint32_t seed, const int16_t* deviations, int logPgMean, int mode = 7,
                             int logEnAdjust = 0) {
  using namespace amrnb;
  static AmrNbDecCore core;
  AmrNbDecCoreReset(core);
  AmrNbDecDtxState& d = core.speech.dtx;
  d.pnSeed = int32_t(seed);
  d.logEn = d.oldLogEn = 9 * 2048;
  std::memcpy(d.lsfHistMean, deviations, sizeof d.lsfHistMean);
  d.logPgMean = int16_t(logPgMean);
  d.logEnAdjust = int16_t(logEnAdjust);
  NoiseFrame f{std::vector<int16_t>(kFrame), std::vector<int16_t>(44), {}, 0};
  const int16_t params[5] = {};
  AmrNbDecDtxDecode(core.speech, kDtx, mode, params, f.synth.data(), f.az.data());
  f.pastLsfQ.assign(core.speech.pastLsfQ, core.speech.pastLsfQ + kOrder);
  f.logPgMean = d.logPgMean;
  return f;
}

// The excitation of a frame through 1/A(z), got back by filtering with A(z) (Q12): the synthesis rounds each
// sample by less than one step, so this is exact.
std::vector<int> InverseFiltered(const NoiseFrame& f) {
  std::vector<int> x(f.synth.size());
  for (size_t n = 0; n < x.size(); ++n) {
    int64_t v = 4096 * int64_t(f.synth[n]);
    for (size_t k = 1; k <= 10 && k <= n; ++k) v += int64_t(f.az[k]) * f.synth[n - k];
    x[n] = int((v + 2047) >> 12);
  }
  return x;
}

// A comfort-noise frame is ten pulses a subframe through the noise's spectrum: pulse k at k + 10 x (2 bits of the
// register), positive when the next bit is 1, of amplitude level / 8 with level = 2^(logEn + 4) x sqrt(prediction
// error), which makes up for the filter's gain. Inverse filtering the output through the coefficients handed to the
// post-filter gives the pulses back exactly: the synthesis rounds each sample by less than one step. A row of LSF
// deviations, picked by the first 3 bits of the register, moves the filter's LSFs by factor x row / 2^15, with
// factor = 8 x (4096 - (logPgMean - 2457) x 9830 / 2^15) held to 0 .. 32767; the other rows, the post-filter's
// coefficients, the LSFs kept for speech and the prediction gain are left alone.
TEST(AmrNbDtx, ComfortNoiseIsPulsesThroughTheSpectrum) {
  using namespace amrnb;
  constexpr uint32_t kSeed = 0x12345675;  // low bits 1, 0, 1: row 5
  const int16_t none[80] = {};
  const NoiseFrame plain = ComfortNoiseFrame(kSeed, none, 0);

  const int16_t lsp[10] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};
  const std::vector<double> a = LpcOfLsp(lsp);
  for (int i = 0; i <= 10; ++i) EXPECT_NEAR(plain.az[i], 4096 * a[i], 4.0) << i;
  const double error = PredictionError(a);
  const double logPg = -2048 * std::log2(error);  // Q12 of log2 of the prediction gain, halved
  EXPECT_NEAR(plain.logPgMean, 3277 * logPg / 32768, 2.0);

  uint32_t reg = kSeed;
  ASSERT_EQ(PseudoNoiseBits(reg, 3), 5);
  std::vector<int> pulses(kFrame, 0);
  for (int sub = 0; sub < 4; ++sub) {
    for (int k = 0; k < 10; ++k) {
      const int position = sub * 40 + PseudoNoiseBits(reg, 2) * 10 + k;
      pulses[position] = PseudoNoiseBits(reg, 1) ? 1 : -1;
    }
  }
  const double amplitude = 8192 * std::sqrt(error) / 8;
  const std::vector<int> x = InverseFiltered(plain);
  for (int n = 0; n < kFrame; ++n) {
    if (pulses[n] == 0) {
      EXPECT_EQ(x[n], 0) << n;
    } else {
      EXPECT_NEAR(x[n], pulses[n] * amplitude, 0.02 * amplitude + 1) << n;
    }
  }
  // The level adjustment, in Q11 of log2 like the log energy, moves 1/10 of the way to the mode's first: from
  // -2048 at 4.75 kbit/s to -1844 - 103 = -1947, 2^(-1947 / 2048) of the level.
  const std::vector<int> quieter = InverseFiltered(ComfortNoiseFrame(kSeed, none, 0, 0, -2048));
  for (int n = 0; n < kFrame; ++n) EXPECT_NEAR(quieter[n], x[n] * std::exp2(-1947 / 2048.0), 0.02 * amplitude + 1) << n;

  // Deviations in every row but the register's leave the frame as it was.
  int16_t others[80];
  for (int i = 0; i < 80; ++i) others[i] = int16_t(i / 10 == 5 ? 0 : (i % 2 ? -1310 : 1310));
  const NoiseFrame unpicked = ComfortNoiseFrame(kSeed, others, 0);
  EXPECT_EQ(unpicked.synth, plain.synth);

  // The picked row moves the fifth LSF by factor x 4096 / 2^15, the factor's eighth: at logPgMean 9284 by 2048,
  // at 8197 by 4096 - (5740 x 9830 / 2^15, floored) = 2375; the same as a deviation one larger at the factor's
  // limit (32767 (f + 1) / 2^15, floored). At 2457 + 13654 the factor is 0.
  int16_t row[80] = {};
  row[54] = 4096;
  for (const int step : {2048, 2375}) {
    int16_t rowAtLimit[80] = {};
    rowAtLimit[54] = int16_t(step + 1);
    const NoiseFrame moved = ComfortNoiseFrame(kSeed, row, step == 2048 ? 9284 : 8197);
    const NoiseFrame limit = ComfortNoiseFrame(kSeed, rowAtLimit, 0);
    EXPECT_NE(moved.synth, plain.synth) << step;
    EXPECT_EQ(moved.synth, limit.synth) << step;
    EXPECT_EQ(limit.az, plain.az) << step;
    EXPECT_EQ(limit.pastLsfQ, plain.pastLsfQ) << step;
    EXPECT_EQ(limit.logPgMean, plain.logPgMean) << step;
  }
  EXPECT_EQ(ComfortNoiseFrame(kSeed, row, 2457 + 13654).synth, plain.synth);
  const NoiseFrame half = ComfortNoiseFrame(kSeed, row, 8197);
  EXPECT_EQ(half.logPgMean - plain.logPgMean, (8197 * 29491) >> 15);  // the mean decays by 0.9 a frame
}

// The random parameters of an ONSET frame: the seed steps to seed x 31821 + 13849 (16 bits; -32765 gives 11008),
// whose low 7 bits start the window of random values (2621, 2623, 2629, 2638, ...), each cut to its field's width
// (12.2 kbit/s: 7, 8, 9, 8 bits). The activity update keeps each frame's LSFs and its log energy: the sum of
// 2 x synth^2, here 2 x 128 x 1024^2 = 2^28, as 28 x 1024 - 8521 (Q10 of log2, less the offset).
TEST(AmrNbDtx, RandomParametersAndTheActivityHistory) {
  using namespace amrnb;
  int16_t seed = -32765;
  int16_t params[57];
  AmrNbDecBuildCnParam(&seed, 7, params);
  EXPECT_EQ(seed, 11008);
  EXPECT_EQ(params[0], 2621 & 127);
  EXPECT_EQ(params[1], 2623 & 255);
  EXPECT_EQ(params[2], 2629 & 511);
  EXPECT_EQ(params[3], 2638 & 255);
  AmrNbDecDtxState d;
  AmrNbDecDtxReset(d);
  d.histIndex = 3;
  int16_t lsf[kOrder], synth[kFrame] = {};
  for (int i = 0; i < kOrder; ++i) lsf[i] = int16_t(1000 + 1500 * i);
  std::fill_n(synth, 128, int16_t(1024));
  AmrNbDecDtxActivityUpdate(d, lsf, synth);
  EXPECT_EQ(d.histIndex, 4);
  EXPECT_EQ(d.logEnHist[4], 28 * 1024 - 8521);
  EXPECT_TRUE(std::equal(lsf, lsf + kOrder, d.lsfHist + 4 * kOrder));
}

// The random parameters start anywhere in the first 128 values of the analysis window, 32767 (0.54 - 0.46 cos(2 pi
// n / 399)) rounded: seed 1 steps to 31821 + 13849 - 2^16 = -19866, whose low 7 bits are 102. The activity update's
// log energy is 1024 log2 of the frame's energy, floored: 160 samples of 1024 give 2^28 x 1.25.
TEST(AmrNbDtx, RandomParametersReachIntoTheWindowAndTheLogEnergyHasAFraction) {
  using namespace amrnb;
  int16_t seed = 1;
  int16_t params[57];
  AmrNbDecBuildCnParam(&seed, 7, params);
  EXPECT_EQ(seed, -19866);
  const int widths[4] = {7, 8, 9, 8};
  for (int i = 0; i < 4; ++i) {
    const int window = int(std::lround(32767 * (0.54 - 0.46 * std::cos(2 * M_PI * (102 + i) / 399))));
    EXPECT_EQ(params[i], window & ((1 << widths[i]) - 1)) << i;
  }
  AmrNbDecDtxState d;
  AmrNbDecDtxReset(d);
  int16_t lsf[kOrder] = {}, synth[kFrame];
  std::fill_n(synth, kFrame, int16_t(1024));
  AmrNbDecDtxActivityUpdate(d, lsf, synth);
  EXPECT_NEAR(d.logEnHist[1], std::floor(1024 * std::log2(1.25 * (1 << 28))) - 8521, 1.0);
}

// A SID_UPDATE's parameters: the interpolation runs over the frames since the last update (16384, a half, below
// two), the LSF residual memory is left clear, and the interpolation starts from the noise so far, or from the new
// parameters when none came before or the pause has just begun.
TEST(AmrNbDtx, SidUpdateSetsThePeriodAndWhereTheInterpolationStarts) {
  using namespace amrnb;
  static AmrNbDecCore core;
  int16_t synth[kFrame], az[44];
  const int16_t params[5] = {1, 10, 20, 30, 30};  // log energy 30 x 512 - 5120
  struct Period {
    int since, inverse;
  };
  for (const Period c : {Period{1, 16384}, Period{7, 4681}, Period{40, 1024}}) {
    AmrNbDecCoreReset(core);
    AmrNbDecDtxState& d = core.speech.dtx;
    d.sidFrame = d.validData = 1;
    d.sinceLastSid = int16_t(c.since);
    AmrNbDecDtxDecode(core.speech, kDtx, 7, params, synth, az);
    EXPECT_EQ(d.trueSidPeriodInv, c.inverse) << c.since;
    EXPECT_EQ(d.sinceLastSid, 0) << c.since;
    for (int16_t v : core.speech.pastRq) EXPECT_EQ(v, 0) << c.since;
  }
  struct Start {
    int dataUpdated, previous;
    bool fromNew;
  };
  for (const Start c : {Start{0, kDtx, true}, Start{1, kDtx, false}, Start{1, kDtxSpeech, true}}) {
    AmrNbDecCoreReset(core);
    AmrNbDecDtxState& d = core.speech.dtx;
    const std::vector<int16_t> before(d.lsp, d.lsp + kOrder);
    d.sidFrame = d.validData = 1;
    d.dataUpdated = int16_t(c.dataUpdated);
    d.dtxGlobalState = c.previous;
    AmrNbDecDtxDecode(core.speech, kDtx, 7, params, synth, az);
    const std::vector<int16_t> lsp(d.lsp, d.lsp + kOrder), lspOld(d.lspOld, d.lspOld + kOrder);
    EXPECT_NE(lsp, before);
    EXPECT_EQ(lspOld, c.fromNew ? lsp : before) << c.dataUpdated << " " << c.previous;
    EXPECT_EQ(d.oldLogEn, c.fromNew ? 10240 : 3500) << c.dataUpdated << " " << c.previous;
  }
  // A SID frame with a hangover counts as an update; one without leaves the flags.
  for (const int hangover : {0, 1}) {
    AmrNbDecCoreReset(core);
    AmrNbDecDtxState& d = core.speech.dtx;
    d.sidFrame = 1;
    d.hangoverAdded = int16_t(hangover);
    d.sinceLastSid = 5;
    AmrNbDecDtxDecode(core.speech, kDtx, 7, params, synth, az);
    EXPECT_EQ(d.dataUpdated, hangover);
    EXPECT_EQ(d.sinceLastSid, hangover ? 0 : 5);
  }
}

// The hangover's mean of the last eight frames, the newest entry first copied over the oldest: log energies 800 i
// with entry 2 the newest sum their eighths to 2700, and LSFs 1000 + 1300 j + 200 i average to 1675 + 1300 j, whose
// LSPs 32768 cos(pi lsf / 16384) the table gives to within 12.
TEST(AmrNbDtx, HangoverMeansTheNewestEightFrames) {
  using namespace amrnb;
  static AmrNbDecCore core;
  AmrNbDecCoreReset(core);
  AmrNbDecDtxState& d = core.speech.dtx;
  for (int i = 0; i < 8; ++i) {
    d.logEnHist[i] = int16_t(800 * i);
    for (int j = 0; j < kOrder; ++j) d.lsfHist[i * kOrder + j] = int16_t(1000 + 1300 * j + 200 * i);
  }
  d.histIndex = 2;
  d.hangoverAdded = d.sidFrame = 1;
  int16_t synth[kFrame], az[44];
  const int16_t params[5] = {};
  AmrNbDecDtxDecode(core.speech, kDtx, 7, params, synth, az);
  EXPECT_EQ(d.oldLogEn, 2700);
  for (int j = 0; j < kOrder; ++j) EXPECT_NEAR(d.lsp[j], 32768 * std::cos(M_PI * (1675 + 1300 * j) / 16384), 12) << j;
}

// Between SIDs the spectrum moves by (1 + frames since the update) / period: 4 / 8 after three frames of a period of
// eight, so that the LSFs kept for speech are those of the mean LSPs, (pi / 16384) lsf = acos(lsp / 32768). A muted
// frame starts the next interpolation from the current SID.
TEST(AmrNbDtx, InterpolationMovesByTheFramesSinceTheUpdate) {
  using namespace amrnb;
  static AmrNbDecCore core;
  const int16_t now[kOrder] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};
  const int16_t before[kOrder] = {31000, 28000, 24000, 18000, 11000, 3000, -5000, -12000, -19000, -25000};
  int16_t synth[kFrame], az[44];
  const int16_t params[5] = {};
  for (const AmrNbDecDtxMode state : {kDtx, kDtxMute}) {
    AmrNbDecCoreReset(core);
    AmrNbDecDtxState& d = core.speech.dtx;
    std::memcpy(d.lsp, now, sizeof now);
    std::memcpy(d.lspOld, before, sizeof before);
    d.trueSidPeriodInv = 4096;
    d.sinceLastSid = 3;
    AmrNbDecDtxDecode(core.speech, state, 7, params, synth, az);
    for (int j = 0; j < kOrder; ++j) {
      const double mean = (now[j] + before[j]) / 2.0;
      EXPECT_NEAR(core.speech.pastLsfQ[j], 16384 / M_PI * std::acos(mean / 32768), 8) << j;
      EXPECT_EQ(d.lspOld[j], state == kDtxMute ? now[j] : before[j]) << j;
    }
  }
}

// From DTX_MUTE, a SID_BAD, SID_FIRST or ONSET frame stays muted, a NO_DATA frame is state 3, and a SID_UPDATE or a
// bad speech frame returns to DTX.
TEST(AmrNbDtx, MuteEndsWithAnUpdate) {
  using namespace amrnb;
  struct Case {
    AmrNbDecRxType rx;
    AmrNbDecDtxMode state;
  };
  const Case cases[] = {{kSidBad, kDtxMute},   {kSidFirst, kDtxMute}, {kOnset, kDtxMute},
                        {kNoData, kDtxNoData}, {kSidUpdate, kDtx},    {kSpeechBad, kDtx}};
  for (const Case c : cases) {
    AmrNbDecDtxState d;
    AmrNbDecDtxReset(d);
    d.dtxGlobalState = kDtxMute;
    EXPECT_EQ(AmrNbDecDtxHandler(d, c.rx), c.state) << int(c.rx);
  }
}

// A hangover's comfort noise starts from the speech history: the log energy is the sum of the eighths of the last
// eight less the mode's adjustment (-1023 at 4.75 kbit/s, 0 at 12.2), and each row's LSF deviation from the mean,
// times 20000 / 2^15 for the first LSF, is kept, magnitudes above 655 compressed to 655 + a quarter of the excess,
// at most 1310. The newest row is first copied into the next one.
TEST(AmrNbDtx, HangoverStartsFromTheSpeechHistory) {
  using namespace amrnb;
  static AmrNbDecCore core;
  int16_t synth[kFrame], az[44];
  for (const int mode : {0, 7}) {
    for (const int deviation : {2000, 4000, 6000}) {
      AmrNbDecCoreReset(core);
      AmrNbDecDtxState& d = core.speech.dtx;
      for (int row = 0; row < 8; ++row) {
        d.lsfHist[row * 10] = int16_t(3000 + (row < 4 ? deviation : -deviation));
        d.logEnHist[row] = 3000;
      }
      d.histIndex = 0;  // row 0 goes to row 1: four rows above the mean and four below
      d.hangoverAdded = d.sidFrame = 1;
      d.validData = 0;
      const int16_t params[5] = {};
      AmrNbDecDtxDecode(core.speech, kDtx, mode, params, synth, az);
      EXPECT_EQ(d.oldLogEn, 8 * (3000 >> 3) - (mode == 0 ? -1023 : 0)) << mode;
      for (int row = 0; row < 8; ++row) {
        const int t = std::abs(((row < 4 ? deviation : -deviation) * 20000) >> 15);
        const int kept = std::min(t > 655 ? 655 + ((t - 655) >> 2) : t, 1310);
        EXPECT_EQ(d.lsfHistMean[row * 10], row < 4 ? kept : -kept) << mode << " " << deviation << " " << row;
      }
    }
  }
}

// Bad speech frames after a SID_FIRST stay in DTX; the 51st without a SID_UPDATE mutes, and the count starts
// again.
TEST(AmrNbDtx, FiftyFramesWithoutAnUpdateMute) {
  using namespace amrnb;
  AmrNbDecDtxState d;
  AmrNbDecDtxReset(d);
  d.dtxGlobalState = AmrNbDecDtxHandler(d, kSpeechGood);
  d.dtxGlobalState = AmrNbDecDtxHandler(d, kSidFirst);
  for (int i = 1; i <= 52; ++i) {
    const AmrNbDecDtxMode state = AmrNbDecDtxHandler(d, kSpeechBad);
    EXPECT_EQ(state, i == 51 ? kDtxMute : kDtx) << i;
    d.dtxGlobalState = state;
  }
}

// Comfort noise takes its level from the SID's energy index: log energy 512 x index - 5120 in Q11 of log2 of the
// amplitude, so eight steps are a factor of 4 in amplitude, 16 in energy.
TEST(AmrNbDtx, ComfortNoiseLevelFollowsTheSidEnergyIndex) {
  auto noiseEnergy = [](int energyIndex) {
    AmrDecoder decoder(IID_AmrNbDecoder, 3);
    for (int i = 0; i < 10; ++i) decoder.Decode(SpeechFrame122());
    decoder.Decode(SerialFrame(1, 7, ParamBits(8, {0, 0, 0, 0, 0})));
    decoder.Decode(SerialFrame(2, 7, ParamBits(8, {2, 30, 60, 90, energyIndex})));
    const Bytes noData = SerialFrame(3, -1, {});
    for (int i = 0; i < 6; ++i) decoder.Decode(noData);
    std::vector<int16_t> noise;
    for (int i = 0; i < 20; ++i) {
      const Decoded d = decoder.Decode(noData);
      noise.insert(noise.end(), d.samples.begin(), d.samples.end());
    }
    return Energy(noise);
  };
  // Loud enough that the output's three cleared low bits do not matter.
  for (int index : {32, 40}) {
    const double ratio = noiseEnergy(index + 8) / noiseEnergy(index);
    EXPECT_NEAR(ratio, 16.0, 1.6) << index;
  }
}

// Speech-decoder parameters with fixed lags: 7.95 kbit/s (23 parameters: 3 LSF indices, then lag, two codebook
// words and two gain indices a subframe) with absolute lag index 122 (lag 60) and relative index 32 (the lag
// before); 4.75 kbit/s (17) with lag 60 in the first subframe; 12.2 kbit/s (57: 5 LSF indices, then lag, pitch
// gain, ten codebook words and the code gain) with the given lag indices.
std::vector<int16_t> Params795() {
  std::vector<int16_t> p(amrnb::kMaxParams, 0);
  const int16_t head[3] = {40, 100, 60};
  std::copy(head, head + 3, p.begin());
  for (int sub = 0; sub < 4; ++sub) {
    int16_t* q = p.data() + 3 + 5 * sub;
    q[0] = sub % 2 ? 32 : 122;
    q[1] = int16_t(300 + 97 * sub), q[2] = 5, q[3] = 9, q[4] = 10;
  }
  return p;
}
std::vector<int16_t> Params475() {
  std::vector<int16_t> p(amrnb::kMaxParams, 0);
  const int16_t all[17] = {40, 100, 60, 122, 20, 1, 60, 8, 43, 2, 7, 3, 77, 2, 5, 90, 3};
  std::copy(all, all + 17, p.begin());
  return p;
}
std::vector<int16_t> Params122(const int (&lags)[4]) {
  std::vector<int16_t> p(amrnb::kMaxParams, 0);
  for (int i = 0; i < 5; ++i) p[i] = int16_t(20 + 7 * i);
  for (int sub = 0; sub < 4; ++sub) {
    p[5 + 13 * sub] = int16_t(lags[sub]);
    p[6 + 13 * sub] = 9;
    for (int k = 0; k < 10; ++k) p[7 + 13 * sub + k] = int16_t((3 * k + sub) & 15);
    p[17 + 13 * sub] = 12;
  }
  return p;
}

// The LSF mean that bad frames move towards follows every frame: 5243 / 2^15 of the frame's LSFs and 27525 / 2^15
// of the mean before, rounded.
TEST(AmrNbConcealment, LsfMeanFollowsEveryFrame) {
  using namespace amrnb;
  static AmrNbDecCore core;
  AmrNbDecCoreReset(core);
  for (int i = 0; i < kOrder; ++i) core.speech.lspMeanSave[i] = int16_t(3001 + 977 * i);
  int16_t out[kFrame];
  const std::vector<int16_t> good = Params795();
  for (int frame = 0; frame < 3; ++frame) {
    int16_t before[kOrder];
    std::copy(std::begin(core.speech.lspMeanSave), std::end(core.speech.lspMeanSave), before);
    AmrNbDecDecodeParams(core, 5, kSpeechGood, good.data(), out);
    for (int i = 0; i < kOrder; ++i) {
      EXPECT_EQ(core.speech.lspMeanSave[i], (5243 * core.speech.pastLsfQ[i] + 27525 * before[i] + 16384) >> 15)
          << frame << " " << i;
    }
  }
}

// Bad frames: the lag of each concealed subframe is one more than the last, up to 143 (at 12.2 kbit/s it stays);
// the error state counts the bad frames up to 6, and a good frame returns it to 0, or to 5 after six or more.
TEST(AmrNbConcealment, BadFramesClimbTheLagAndCountTheErrorState) {
  using namespace amrnb;
  static AmrNbDecCore core;
  AmrNbDecCoreReset(core);
  int16_t out[kFrame];
  const std::vector<int16_t> good = Params795();
  for (int i = 0; i < 3; ++i) AmrNbDecDecodeParams(core, 5, kSpeechGood, good.data(), out);
  ASSERT_EQ(core.speech.oldT0, 60);
  for (int k = 1; k <= 25; ++k) {
    AmrNbDecDecodeParams(core, 5, kSpeechBad, good.data(), out);
    EXPECT_EQ(core.speech.oldT0, std::min(60 + 4 * k, 143)) << k;
    EXPECT_EQ(core.speech.state, std::min(k, 6)) << k;
    EXPECT_EQ(core.speech.prevBf, 1) << k;
  }
  AmrNbDecDecodeParams(core, 5, kSpeechGood, good.data(), out);
  EXPECT_EQ(core.speech.state, 5);
  EXPECT_EQ(core.speech.prevBf, 0);
  AmrNbDecDecodeParams(core, 5, kSpeechBad, good.data(), out);
  EXPECT_EQ(core.speech.state, 6);
  for (int i = 0; i < 2; ++i) AmrNbDecDecodeParams(core, 5, kSpeechGood, good.data(), out);
  EXPECT_EQ(core.speech.state, 0);
  AmrNbDecDecodeParams(core, 5, kSpeechBad, good.data(), out);
  AmrNbDecDecodeParams(core, 5, kSpeechGood, good.data(), out);
  EXPECT_EQ(core.speech.state, 0);

  AmrNbDecCoreReset(core);
  const std::vector<int16_t> sharp = Params122({201, 60, 201, 60});
  AmrNbDecDecodeParams(core, 7, kSpeechGood, sharp.data(), out);
  ASSERT_EQ(core.speech.oldT0, 55);  // 51, then 51 - 5 + (60 + 5) / 6 - 1
  AmrNbDecDecodeParams(core, 7, kSpeechBad, sharp.data(), out);
  EXPECT_EQ(core.speech.oldT0, 55);
}

// Through the frame decoder, more than 50 bad frames after a SID_FIRST without a SID_UPDATE mute it, as the
// handler alone does (FiftyFramesWithoutAnUpdateMute): the partial reset of each comfort-noise frame leaves the
// count of frames since the SID alone, and only the full reset clears it.
TEST(AmrNbDtx, FiftyBadFramesInAPauseMuteTheDecoder) {
  using namespace amrnb;
  static AmrNbDecCore core;
  AmrNbDecCoreReset(core);
  int16_t out[kFrame];
  const std::vector<int16_t> speech = Params122({201, 60, 201, 60});
  const int16_t sid[kMaxParams] = {};
  for (int i = 0; i < 3; ++i) AmrNbDecDecodeParams(core, 7, kSpeechGood, speech.data(), out);
  AmrNbDecDecodeParams(core, 7, kSidFirst, sid, out);
  for (int i = 1; i <= 51; ++i) {
    AmrNbDecDecodeParams(core, 7, kSpeechBad, speech.data(), out);
    EXPECT_EQ(core.speech.dtx.dtxGlobalState, i == 51 ? kDtxMute : kDtx) << i;
  }
}

// At 12.2 kbit/s a relative lag index above 60 is taken for a transmission error: the subframe keeps the lag before.
TEST(AmrNbConcealment, RelativeLagIndexAbove60KeepsTheLag) {
  using namespace amrnb;
  static AmrNbDecCore core;
  int16_t out[kFrame];
  for (const int index : {60, 61}) {
    AmrNbDecCoreReset(core);
    const std::vector<int16_t> p = Params122({201, index, 201, index});
    AmrNbDecDecodeParams(core, 7, kSpeechGood, p.data(), out);
    EXPECT_EQ(core.speech.oldT0, index == 60 ? 55 : 51);
  }
}

// Below 6.7 kbit/s, a bad frame in background noise with a voiced hangover above 4 takes the last good frame's lag
// rather than climbing from the lag before.
TEST(AmrNbConcealment, BackgroundNoiseRepeatsTheLastGoodLag) {
  using namespace amrnb;
  static AmrNbDecCore core;
  int16_t out[kFrame];
  const std::vector<int16_t> p = Params475();
  for (const int hangover : {4, 5}) {
    AmrNbDecCoreReset(core);
    for (int i = 0; i < 2; ++i) AmrNbDecDecodeParams(core, 0, kSpeechGood, p.data(), out);
    const int before = core.speech.oldT0;
    core.speech.t0LagBuff = 77;
    core.speech.inBackgroundNoise = 1;
    core.speech.voicedHangover = int16_t(hangover);
    AmrNbDecDecodeParams(core, 0, kSpeechBad, p.data(), out);
    EXPECT_EQ(core.speech.oldT0, hangover == 5 ? 77 : before + 4) << hangover;
  }
}

// The first good frame after a muted frame is treated as one after a bad frame: its code gain is held to the last
// good one, which the comfort-noise frames have set to 1; after an ordinary pause it is not. Either way the error
// state is 5. A comfort-noise frame also leaves the speech decoder's LSPs at those of its LSFs.
TEST(AmrNbConcealment, FirstFrameAfterAMutedPauseIsHeldDown) {
  using namespace amrnb;
  static AmrNbDecCore core;
  int16_t out[kFrame];
  const std::vector<int16_t> speech = Params122({201, 60, 201, 60});
  const int16_t sid[kMaxParams] = {};
  for (const bool muted : {false, true}) {
    AmrNbDecCoreReset(core);
    for (int i = 0; i < 3; ++i) AmrNbDecDecodeParams(core, 7, kSpeechGood, speech.data(), out);
    AmrNbDecDecodeParams(core, 7, kSidFirst, sid, out);
    for (int j = 0; j < kOrder; ++j) {
      EXPECT_NEAR(core.speech.lspOld[j], 32768 * std::cos(M_PI * core.speech.pastLsfQ[j] / 16384), 12) << j;
    }
    for (int i = 0; i < 3; ++i) AmrNbDecDecodeParams(core, 7, kSpeechBad, speech.data(), out);
    ASSERT_EQ(core.speech.dtx.dtxGlobalState, kDtx);
    if (muted) core.speech.dtx.dtxGlobalState = kDtxMute;  // as a muted frame leaves it
    AmrNbDecDecodeParams(core, 7, kSpeechGood, speech.data(), out);
    EXPECT_EQ(core.speech.state, 5);
    if (muted) {
      EXPECT_EQ(core.speech.pastGainCode, 1);
    } else {
      EXPECT_GT(core.speech.pastGainCode, 1);
    }
  }
}

// A bad frame's LSFs move from the last ones a tenth of the way to the mean, lsf = 0.9 last + 0.1 mean, and the
// residual memory takes what that leaves after the mean and the prediction from it: with no prediction, 9 (last -
// lsf); at 12.2 kbit/s 9 (last - lsf) - 0.65 of the memory before.
TEST(AmrNbConcealment, BadFrameLsfsMoveATenthTowardsTheMean) {
  using namespace amrnb;
  static AmrNbDecCore core;
  int16_t lsp[kOrder], lspMid[kOrder];
  for (const int before : {0, 1000}) {
    for (const bool twelve : {false, true}) {
      AmrNbDecCoreReset(core);
      AmrNbDecState& s = core.speech;
      int16_t last[kOrder];
      for (int i = 0; i < kOrder; ++i) last[i] = s.pastLsfQ[i] = int16_t(1000 + 1400 * i);
      std::fill_n(s.pastRq, kOrder, int16_t(before));
      if (twelve) {
        AmrNbDecLsfDecode5(s, true, nullptr, lspMid, lsp);
      } else {
        AmrNbDecLsfDecode3(s, kModeSid, true, nullptr, lsp);  // the SID's prediction takes the memory whole
      }
      for (int i = 0; i < kOrder; ++i) {
        const double predicted = twelve ? 0.65 * before : before;
        // Both products floor: the LSF lies up to 2 below, which costs the memory up to 20.
        const double want = 9 * (last[i] - s.pastLsfQ[i]) - predicted;
        EXPECT_LE(s.pastRq[i], want + 1) << i << " " << twelve;
        EXPECT_GE(s.pastRq[i], want - 21) << i << " " << twelve;
        EXPECT_NEAR(s.pastLsfQ[i], last[i], 0.1 * 13700 + 2) << i;
      }
    }
  }
}

// The background detector after good 12.2 kbit/s frames, the last of energy c (the sum of its squares >> 13), with the
// history of 60 such energies set: background when the largest of the first 56 is above 20 and c lies between 20
// and 17578 and is below 16 times the smallest of all or the largest of the last 20 is below 1953; two frames of it
// make background noise. A frame is voiced when the median pitch gain of its four subframes and the one before is
// above 13926, 15565 after 8 frames of noise, 16383 after 15, and the median of all nine after 20; the voiced
// hangover counts the unvoiced frames up to 10. Pitch gain index 9 is 14746, 12 is 17203 (the low 2 bits cleared).
TEST(AmrNbConcealment, BackgroundDetectorFollowsTheEnergyHistory) {
  using namespace amrnb;
  static AmrNbDecCore core;
  int16_t out[kFrame];
  std::vector<int16_t> voiced = Params122({201, 60, 201, 60}), strong = voiced;
  for (int sub = 0; sub < 4; ++sub) strong[6 + 13 * sub] = 12;
  // Four frames first, so that the excitation has built up.
  auto warmUp = [&](const std::vector<int16_t>& p) {
    AmrNbDecCoreReset(core);
    for (int i = 0; i < 4; ++i) AmrNbDecDecodeParams(core, 7, kSpeechGood, p.data(), out);
  };
  int16_t c[2];
  for (int k = 0; k < 2; ++k) {
    warmUp(k ? strong : voiced);
    AmrNbDecDecodeParams(core, 7, kSpeechGood, (k ? strong : voiced).data(), out);
    c[k] = core.speech.frameEnergyHist[59];
    EXPECT_EQ(core.speech.ltpGainHistory[8], k ? 17200 : 14744);
  }
  ASSERT_GT(c[0], 480);
  ASSERT_LT(c[0], 17578);
  struct Case {
    const char* what;
    bool strong;
    int bgBefore, voicedBefore, bgAfter, voicedAfter;
    std::vector<int16_t> history;  // entries 0 to 59, the last value repeated
  };
  auto repeat = [](std::vector<int16_t> v) {
    v.resize(60, v.back());
    return v;
  };
  std::vector<int16_t> twelfths(40, int16_t(c[0] / 12)), zeros(56, 0), small(60, 30);
  twelfths.push_back(2000);
  zeros.push_back(100);
  small[40] = 5000;
  const Case cases[] = {
      {"steady", false, 0, 3, 1, 0, repeat({c[0]})},
      {"second frame", false, 1, 3, 2, 0, repeat({c[0]})},
      {"below the floor", false, 0, 3, 1, 0, repeat(twelfths)},
      {"silent before", false, 5, 3, 0, 0, repeat(zeros)},
      {"loud in the last part", false, 5, 3, 0, 0, repeat(small)},
      {"longer noise", false, 8, 3, 9, 4, repeat({c[0]})},
      {"all nine", true, 20, 10, 21, 10, repeat({c[1]})},
      {"longest", false, 30, 3, 30, 4, repeat({c[0]})},
  };
  for (const Case& t : cases) {
    warmUp(t.strong ? strong : voiced);
    AmrNbDecState& st = core.speech;
    std::fill_n(st.ltpGainHistory, 9, int16_t(0));
    std::copy(t.history.begin(), t.history.end(), st.frameEnergyHist);
    st.bgHangover = int16_t(t.bgBefore);
    st.voicedHangover = int16_t(t.voicedBefore);
    AmrNbDecDecodeParams(core, 7, kSpeechGood, (t.strong ? strong : voiced).data(), out);
    EXPECT_EQ(st.bgHangover, t.bgAfter) << t.what;
    EXPECT_EQ(st.inBackgroundNoise, t.bgAfter > 1) << t.what;
    EXPECT_EQ(st.voicedHangover, t.voicedAfter) << t.what;
    EXPECT_EQ(st.frameEnergyHist[59], c[t.strong]) << t.what;
    EXPECT_EQ(st.frameEnergyHist[0], t.history[1]) << t.what;
  }
}

// Concealment in background noise below 6.7 kbit/s (inBackgroundNoise set): after a bad frame a pitch gain above
// 12288 (Q14) is halved and raised by 6144, to at most 14745, for the excitation only (index 63's even-subframe
// gain 16265 becomes 14276; the detector keeps 16265); a bad frame with a voiced hangover above 3 locks the dispersion
// fully; while fewer than 4 bad frames have passed, the excitation energy history is held, and with a voiced
// hangover above 5 a quiet excitation is raised towards it.
TEST(AmrNbConcealment, BackgroundNoiseShapesTheConcealment) {
  using namespace amrnb;
  static AmrNbDecCore core;
  int16_t out[kFrame];
  std::vector<int16_t> p = Params475();
  p[6] = p[13] = 63;  // pitch gains 16265 and 14651, loud code gains
  auto start = [&](int state, int voicedHangover) -> AmrNbDecState& {
    AmrNbDecCoreReset(core);
    for (int i = 0; i < 6; ++i) AmrNbDecDecodeParams(core, 0, kSpeechGood, p.data(), out);
    AmrNbDecState& st = core.speech;
    st.inBackgroundNoise = 1;
    st.voicedHangover = int16_t(voicedHangover);
    st.state = int16_t(state);
    st.prevGp = 16384;
    return st;
  };
  for (const int prevBf : {0, 1}) {
    AmrNbDecState& st = start(0, 0);
    st.prevBf = int16_t(prevBf);
    AmrNbDecDecodeParams(core, 0, kSpeechGood, p.data(), out);
    EXPECT_EQ(st.ltpGainHistory[5], 16265);
    EXPECT_EQ(st.gainMem[3], prevBf ? 14276 : 16265);  // the first subframe's
  }
  for (const int hangover : {3, 4}) {
    AmrNbDecState& st = start(0, hangover);
    AmrNbDecDecodeParams(core, 0, kSpeechBad, p.data(), out);
    EXPECT_EQ(st.lockFull, hangover > 3) << hangover;
  }
  for (const int before : {2, 3}) {
    AmrNbDecState& st = start(before, 0);
    int16_t history[9];
    std::memcpy(history, st.excEnergyHist, sizeof history);
    AmrNbDecDecodeParams(core, 0, kSpeechBad, p.data(), out);
    if (before == 2) {
      EXPECT_EQ(std::memcmp(st.excEnergyHist, history, sizeof history), 0);
    } else {
      EXPECT_EQ(std::memcmp(st.excEnergyHist, history + 4, 5 * sizeof(int16_t)), 0);  // one entry a subframe
    }
  }
  for (const int before : {2, 3}) {
    std::vector<int16_t> frames[2];
    for (const int hangover : {5, 6}) {
      AmrNbDecState& st = start(before, hangover);
      std::fill_n(st.excEnergyHist, 9, int16_t(20000));
      AmrNbDecDecodeParams(core, 0, kSpeechBad, p.data(), out);
      frames[hangover - 5].assign(out, out + kFrame);
    }
    EXPECT_EQ(frames[0] == frames[1], before == 3) << before;
  }
}

// The post-filter in double precision, over frames of 160 samples with the same coefficients a (Q12) in every
// subframe: the residual through A(z/g3), the first-order tilt 1 - mu/z with mu = 0.8 r1 / r0 from the first 22
// samples of the impulse response of A(z/g3) / A(z/g4) (0 for r1 <= 0), the synthesis through 1 / A(z/g4), and the
// gain control towards the energy of the unfiltered frame, gain = 0.9 gain + 0.1 sqrt(E in / E out) per sample.
class PostFilterModel {
 public:
  PostFilterModel(const int16_t* a, double gamma3, double gamma4) {
    for (int i = 0; i <= 10; ++i) {
      a3_[i] = a[i] / 4096.0 * std::pow(gamma3, i);
      a4_[i] = a[i] / 4096.0 * std::pow(gamma4, i);
    }
    double h[22] = {};
    for (int n = 0; n < 22; ++n) {
      h[n] = n <= 10 ? a3_[n] : 0;
      for (int k = 1; k <= 10 && k <= n; ++k) h[n] -= a4_[k] * h[n - k];
    }
    double r0 = 0, r1 = 0;
    for (int n = 0; n < 22; ++n) r0 += h[n] * h[n];
    for (int n = 0; n < 21; ++n) r1 += h[n] * h[n + 1];
    mu_ = r1 > 0 ? std::min(0.8 * r1 / r0, 1.0) : 0;
  }
  std::vector<double> Frame(const std::vector<int16_t>& synth) {
    std::vector<double> out(160);
    for (int sub = 0; sub < 4; ++sub) {
      double energyIn = 0, energyOut = 0, y[40];
      for (int n = 0; n < 40; ++n) {
        const int t = sub * 40 + n;
        double residual = 0;
        for (int k = 0; k <= 10; ++k) residual += a3_[k] * (t - k >= 0 ? synth[t - k] : x_[10 + t - k]);
        double e = residual - mu_ * lastResidual_;
        lastResidual_ = residual;
        for (int k = 1; k <= 10; ++k) e -= a4_[k] * y_[10 - k];
        std::memmove(y_, y_ + 1, 9 * sizeof(double));
        y_[9] = e;
        y[n] = e;
        energyIn += double(synth[t]) * synth[t];
        energyOut += e * e;
      }
      if (energyOut == 0) {
        gain_ = 0;
        continue;
      }
      const double g0 = 0.1 * std::sqrt(energyIn / energyOut);
      for (int n = 0; n < 40; ++n) {
        gain_ = 0.9 * gain_ + g0;
        out[sub * 40 + n] = y[n] * gain_;
      }
    }
    for (int k = 0; k < 10; ++k) x_[k] = synth[150 + k];
    return out;
  }

 private:
  double a3_[11], a4_[11], mu_;
  double x_[10] = {}, y_[10] = {}, lastResidual_ = 0, gain_ = 1;
};

// The post-filter against the model over three frames, one silent (the gain control's gain drops to 0 and climbs
// back by 0.1 a sample), then two of tones: 0.7 and 0.75 for 10.2 and 12.2 kbit/s, 0.55 and 0.7 below. The
// residual of a frame's first samples, the tilt's first sample of each subframe and the synthesis run on from the
// samples before.
TEST(AmrNbPostFilter, FollowsTheFormantTiltAndGainModel) {
  using namespace amrnb;
  const int16_t lsp[10] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};
  const std::vector<double> lpc = LpcOfLsp(lsp);
  int16_t az[44];
  for (int sub = 0; sub < 4; ++sub)
    for (int i = 0; i <= 10; ++i) az[11 * sub + i] = int16_t(std::lround(4096 * lpc[i]));
  struct Case {
    int mode;
    double gamma3, gamma4;
  };
  for (const Case c : {Case{5, 0.55, 0.7}, Case{6, 0.7, 0.75}, Case{7, 0.7, 0.75}}) {
    AmrNbDecPostFilterState st{};
    st.pastGain = 4096;
    PostFilterModel model(az, c.gamma3, c.gamma4);
    for (int frame = 0; frame < 3; ++frame) {
      std::vector<int16_t> synth(160, 0);
      if (frame > 0) {
        for (int n = 0; n < 160; ++n) {
          const int t = 160 * frame + n;
          synth[n] = int16_t(std::lround(3000 * std::sin(0.3 * t) + 2000 * std::sin(1.9 * t + 1)));
        }
      }
      std::vector<int16_t> out(160);
      AmrNbDecPostFilter(st, az, synth.data(), out.data(), c.mode);
      const std::vector<double> want = model.Frame(synth);
      for (int n = 0; n < 160; ++n) {
        EXPECT_NEAR(out[n], want[n], 0.01 * std::abs(want[n]) + 12) << c.mode << " frame " << frame << " " << n;
      }
    }
  }
}

// A full reset (Open, homing) puts the initial values of the format's reference decoder in place.
TEST(AmrNbReset, CoreResetSetsTheInitialValues) {
  using namespace amrnb;
  static AmrNbDecCore core;
  std::memset(&core, 0x55, sizeof core);
  AmrNbDecCoreReset(core);
  const AmrNbDecState& s = core.speech;
  const AmrNbDecDtxState& d = s.dtx;
  const int16_t initialLsp[10] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};
  const int16_t meanLsf[10] = {1384, 2077, 3420, 5108, 6742, 8122, 9863, 11092, 12714, 13701};
  EXPECT_EQ(std::memcmp(s.lspOld, initialLsp, sizeof initialLsp), 0);
  EXPECT_EQ(std::memcmp(s.pastLsfQ, meanLsf, sizeof meanLsf), 0);
  EXPECT_EQ(std::memcmp(s.lspMeanSave, meanLsf, sizeof meanLsf), 0);
  EXPECT_EQ(s.oldT0, 40);
  EXPECT_EQ(s.t0LagBuff, 40);
  EXPECT_EQ(s.nodataSeed, 21845);
  EXPECT_EQ(s.sharp, 0);
  EXPECT_EQ(s.state, 0);
  for (int16_t v : s.pbuf) EXPECT_EQ(v, 1640);
  for (int16_t v : s.gbuf) EXPECT_EQ(v, 1);
  EXPECT_EQ(s.prevGp, 16384);
  EXPECT_EQ(s.prevGc, 1);
  EXPECT_EQ(s.pastGainPit, 0);
  EXPECT_EQ(s.pastGainCode, 0);
  for (int16_t v : s.memSyn) EXPECT_EQ(v, 0);
  EXPECT_EQ(d.trueSidPeriodInv, 8192);
  EXPECT_EQ(d.logEn, 3500);
  EXPECT_EQ(d.oldLogEn, 3500);
  EXPECT_EQ(uint32_t(d.pnSeed), 0x70816958u);
  for (int16_t v : d.logEnHist) EXPECT_EQ(v, 3500);
  for (int row = 0; row < 8; ++row) EXPECT_EQ(std::memcmp(d.lsfHist + 10 * row, meanLsf, sizeof meanLsf), 0) << row;
  EXPECT_EQ(d.hangoverCount, 7);
  EXPECT_EQ(d.elapsedCount, 32767);
  EXPECT_EQ(d.dtxGlobalState, 1);
  EXPECT_EQ(d.hangoverCount2, 7);
  EXPECT_EQ(d.elapsedCount2, 32767);
  EXPECT_EQ(d.sinceLastSid2, 0);
  EXPECT_EQ(core.postFilter.pastGain, 4096);
}

// Concealed gains: the smaller of the last five gains' median and the last gain, times the bad-frame state's
// factor (pdown, cdown); the code gain's predictor memories shift and take their rounded mean, held above -14336
// (-2381 for 12.2 kbit/s).
TEST(AmrNbConcealment, GainsTakeTheMedianTimesTheStatesFactor) {
  using namespace amrnb;
  const int pdown[7] = {32767, 32112, 32112, 26214, 9830, 6553, 6553};
  const int cdown[7] = {32767, 32112, 32112, 32112, 32112, 32112, 22937};
  static AmrNbDecCore core;
  for (int state = 0; state <= 6; ++state) {
    AmrNbDecCoreReset(core);
    AmrNbDecState& s = core.speech;
    const int16_t pbuf[5] = {9000, 12000, 3000, 15000, 11000}, gbuf[5] = {500, 800, 2000, 100, 700};
    std::memcpy(s.pbuf, pbuf, sizeof pbuf);
    std::memcpy(s.gbuf, gbuf, sizeof gbuf);
    s.pastGainPit = 10000;  // below the median 11000
    s.pastGainCode = 900;   // above the median 700
    s.state = int16_t(state);
    // Means of -2500.5 and -2501.5 go to the even neighbour, -1000.25 to the nearer; -15000 and -3000 are held
    // at the limits.
    const int16_t quaEn[3][4] = {
        {-1000, -2000, -3001, -4001}, {-1000, -2000, -3001, -4005}, {-15000, -15000, -15000, -15000}};
    const int16_t quaEnMean[3] = {-2500, -2502, -14336};
    const int16_t quaEn122[2][4] = {{-3000, -3000, -3000, -3000}, {-1000, -1000, -1000, -1001}};
    const int16_t quaEn122Mean[2] = {-2381, -1000};
    std::memcpy(s.pastQuaEn, quaEn[state % 3], sizeof s.pastQuaEn);
    std::memcpy(s.pastQuaEnMr122, quaEn122[state % 2], sizeof s.pastQuaEnMr122);
    EXPECT_EQ(AmrNbDecConcealPitchGain(s), 10000 * pdown[state] >> 15) << state;
    EXPECT_EQ(AmrNbDecConcealCodeGain(s), 700 * cdown[state] >> 15) << state;
    const int16_t* e = quaEn[state % 3];
    const int16_t* f = quaEn122[state % 2];
    const int16_t quaEnAfter[4] = {quaEnMean[state % 3], e[0], e[1], e[2]};
    const int16_t quaEn122After[4] = {quaEn122Mean[state % 2], f[0], f[1], f[2]};
    EXPECT_EQ(std::memcmp(s.pastQuaEn, quaEnAfter, sizeof quaEnAfter), 0) << state;
    EXPECT_EQ(std::memcmp(s.pastQuaEnMr122, quaEn122After, sizeof quaEn122After), 0) << state;
    s.pastGainCode = 600;  // below the median
    EXPECT_EQ(AmrNbDecConcealCodeGain(s), 600 * cdown[state] >> 15) << state;
  }
}

// Codebook gain averaging, with every mean LSF at 8192 so that the relative distance of an LSF D below it is D in
// Q13, the history at 1000 and a new gain of 30000. Mixed as (mix (gain - mean) + 8192 mean + 4096) >> 13: the mean
// of the last five, (6554 x 34000 + 2^14) >> 15 = 6800, alone at a distance of 3277 or less; mix 4 (D - 3277) up to
// 5325, and the gain itself beyond, or while fewer than 40 frames have passed since the spectrum last moved (a
// distance above 5325, counted in hangVar). After errors in background noise (modes 0 to 2, voicedHangover above 1)
// the bounds are 4506 and 6554 and the mean takes all seven, (4681 x 36000 + 2^14) >> 15 = 5143. 10.2 kbit/s
// averages as the lower modes do; 12.2 kbit/s keeps the gain.
TEST(AmrNbConcealment, CodebookGainAveragingFollowsTheSpectrumsDistance) {
  using namespace amrnb;
  struct Case {
    int mode, distance, hangCount;
    bool noisy;
    int want, hangVar;
  };
  const Case cases[] = {
      {0, 3000, 40, false, 6800, 0},  {0, 4000, 40, false, 14990, 0}, {0, 5326, 40, false, 30000, 1},
      {0, 3000, 39, false, 30000, 0}, {0, 4506, 40, true, 5143, 0},   {7, 3000, 40, false, 30000, 0},
      {6, 3000, 40, false, 6800, 0},
  };
  static AmrNbDecCore core;
  for (const Case& c : cases) {
    AmrNbDecCoreReset(core);
    AmrNbDecState& s = core.speech;
    std::fill_n(s.cbGainHistory, 7, int16_t(1000));
    std::fill_n(s.lspMeanSave, kOrder, int16_t(8192));
    s.hangCount = int16_t(c.hangCount), s.hangVar = 0;
    s.voicedHangover = 2, s.inBackgroundNoise = c.noisy;
    int16_t lsf[kOrder];
    std::fill_n(lsf, kOrder, int16_t(8192));
    lsf[0] = int16_t(8192 - c.distance);
    EXPECT_EQ(AmrNbDecCbGainAverage(s, c.mode, 30000, lsf, c.noisy, false), c.want) << c.distance << " " << c.noisy;
    EXPECT_EQ(s.hangVar, c.hangVar) << c.distance;
    EXPECT_EQ(s.hangCount, c.hangCount + 1) << c.distance;
  }
}

}  // namespace
}  // namespace zkaudec::testing
