#include "decoders/amr/tests/amr_test_support.h"
#include "decoders/amr/wb/dtx.h"
#include "decoders/amr/wb/excitation.h"
#include "decoders/amr/wb/lpc.h"
#include "decoders/amr/wb/ops.h"
#include "decoders/amr/wb/speech.h"

#include <zkaudec/amr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zkaudec::testing {
namespace {

constexpr uint32_t kFrameBytes = 640;

// A serial frame (transmit types) of the given bit words.
Bytes SerialFrame(int txType, int mode, const std::vector<int16_t>& bits) {
  Bytes frame;
  auto put = [&](int16_t value) {
    frame.push_back(uint8_t(value));
    frame.push_back(uint8_t(uint16_t(value) >> 8));
  };
  put(0x6B21);
  put(int16_t(txType));
  put(int16_t(mode));
  for (int16_t b : bits) put(b);
  return frame;
}

// A storage frame of mode 8 with pseudo-random payload bits.
Bytes StorageFrame(int type, bool good, uint32_t seed) {
  constexpr int kPayload[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, 0, 0, 0, 0, 0, 0};
  Bytes frame(1 + kPayload[type]);
  frame[0] = uint8_t(type << 3 | (good ? 4 : 0));
  for (size_t i = 1; i < frame.size(); ++i) {
    seed = seed * 1103515245 + 12345;
    frame[i] = uint8_t(seed >> 16);
  }
  return frame;
}

TEST(AmrWbOperators, ShiftsWrapAsThisDecoderDefinesThem) {
  EXPECT_EQ(amrwb::BasicOpShl(0x4000, 17), -32768);
  EXPECT_EQ(amrwb::BasicOpShl(1, 16), 32767);
  EXPECT_EQ(amrwb::BasicOpShl(1, 31), -32768);
  EXPECT_EQ(amrwb::BasicOpShl(3, 32), 0);
  EXPECT_EQ(amrwb::BasicOpShr(-5, 40), -1);
  EXPECT_EQ(amrwb::BasicOpShr(1, -20), 32767);
  EXPECT_EQ(amrwb::BasicOpShr(1, -31), -32768);
  EXPECT_EQ(amrwb::BasicOpDivS(3, 4), 24576);
}

// A frame shorter than 128 bytes is decoded as soon as it is whole: the last frames of a stream are not lost.
TEST(AmrWbFrames, ShortInputHoldingWholeFramesIsDecoded) {
  AmrDecoder decoder(IID_AmrWbDecoder, AmrWbDecFramingStorage);
  ASSERT_EQ(decoder.openResult(), S_OK);
  Bytes two = StorageFrame(8, true, 1);
  const Bytes second = StorageFrame(2, true, 2);
  two.insert(two.end(), second.begin(), second.end());
  ASSERT_LT(two.size(), 128u);
  Decoded d = decoder.Decode(two, kFrameBytes);
  EXPECT_EQ(d.result, S_OK);
  EXPECT_EQ(d.used, 61u);
  EXPECT_EQ(d.written, kFrameBytes);
  d = decoder.Decode(Bytes(two.begin() + 61, two.end()), kFrameBytes);
  EXPECT_EQ(d.result, S_OK);
  EXPECT_EQ(d.used, 33u);
  EXPECT_EQ(decoder.Decode(Bytes(two.begin(), two.begin() + 60), kFrameBytes).result, CodecErrNeedInput);
  EXPECT_EQ(decoder.Decode({15 << 3}, kFrameBytes).used, 1u);
  EXPECT_EQ(decoder.Decode(two, kFrameBytes - 1).result, CodecErrOutputTooSmall);
}

// Bit words a frame does not carry read as zeros: a speech frame in the SID's mode (35 words) and a lost frame
// decode the same whatever lies in the input after them.
TEST(AmrWbFrames, WordsAFrameDoesNotCarryReadAsZeros) {
  auto run = [](int16_t trailing) {
    AmrDecoder decoder(IID_AmrWbDecoder, AmrWbDecFramingSerial);
    std::vector<int16_t> samples;
    for (int i = 0; i < 4; ++i) {
      decoder.Decode(SerialFrame(0, 8, std::vector<int16_t>(477, int16_t(i & 1 ? 127 : -127))), kFrameBytes);
    }
    Bytes frame = SerialFrame(9, 9, std::vector<int16_t>(35, 127));
    frame[0] = frame[1] = 0;  // the type word is a receive type: 9 is taken as speech
    Bytes lost = SerialFrame(3, 0, std::vector<int16_t>(35, -127));  // NO_DATA: concealed as lost speech
    for (const Bytes* f : {&frame, &lost}) {
      Bytes input = *f;
      for (int i = 0; i < 500; ++i) input.push_back(uint8_t(trailing));
      const Decoded d = decoder.Decode(input, kFrameBytes);
      EXPECT_EQ(d.result, S_OK);
      EXPECT_EQ(d.used, f->size());
      samples.insert(samples.end(), d.samples.begin(), d.samples.end());
    }
    return samples;
  };
  EXPECT_EQ(run(127), run(0));
}

TEST(AmrWbFrames, FramingErrorsAndUnknownFraming) {
  AmrDecoder decoder(IID_AmrWbDecoder, AmrWbDecFramingSerial);
  EXPECT_EQ(decoder.Decode(SerialFrame(0, 10, {}), kFrameBytes).result, CodecErrBadData);
  AmrDecoder g192(IID_AmrWbDecoder, AmrWbDecFramingG192);
  Bytes frame = {0x21, 0x6B, 135, 0};
  frame.resize(4 + 270);
  EXPECT_EQ(g192.Decode(frame, kFrameBytes).result, CodecErrBadData);
  frame[0] = 0x22;
  EXPECT_EQ(g192.Decode(frame, kFrameBytes).result, CodecErrBadData);
  const uint32_t config[2] = {8, 3};
  ASSERT_EQ(decoder.api().DecoderSetParam(decoder.instance(), 2, config, 8), S_OK);
  EXPECT_EQ(decoder.Decode(SerialFrame(0, 0, std::vector<int16_t>(132, 127)), kFrameBytes).result, CodecErrUnsupported);
}

// ISFs at or beyond the top of the range (comfort-noise dithering may reach 16384) stay inside the cosine
// table: every mode decodes frames of random bits, clean under the sanitisers.
TEST(AmrWbFrames, RandomFramesOfEveryModeDecode) {
  AmrDecoder decoder(IID_AmrWbDecoder, AmrWbDecFramingStorage);
  for (uint32_t round = 0; round < 40; ++round) {
    for (int type : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 15}) {
      const Decoded d = decoder.Decode(StorageFrame(type, round % 3 != 0, round * 16 + type), kFrameBytes);
      ASSERT_EQ(d.result, S_OK);
      for (int16_t s : d.samples) ASSERT_EQ(s & 3, 0);
    }
  }
}

// A new SID_UPDATE is reached over as many frames as the gap since the last one (at most 32): the comfort noise
// does not jump to the new level on the frame after the update.
TEST(AmrWbDtx, NewSidParametersAreReachedGradually) {
  auto sid = [](int type, int energy) {
    std::vector<int16_t> bits;
    auto put = [&](int value, int width) {
      for (int b = width - 1; b >= 0; --b) bits.push_back((value >> b) & 1 ? 127 : -127);
    };
    const int widths[5] = {6, 6, 6, 5, 5}, indices[5] = {20, 30, 10, 5, 7};
    for (int i = 0; i < 5; ++i) put(indices[i], widths[i]);
    put(energy, 6);
    put(0, 1);
    return SerialFrame(type, 9, bits);
  };
  for (const int gap : {7, 40}) {
    AmrDecoder decoder(IID_AmrWbDecoder, AmrWbDecFramingSerial);
    for (int i = 0; i < 4; ++i) {
      decoder.Decode(SerialFrame(0, 8, std::vector<int16_t>(477, int16_t(i & 1 ? 127 : -127))), kFrameBytes);
    }
    const Bytes noData = SerialFrame(3, 9, std::vector<int16_t>(35, -127));
    decoder.Decode(sid(1, 0), kFrameBytes);
    for (int i = 0; i < 2; ++i) decoder.Decode(noData, kFrameBytes);
    decoder.Decode(sid(2, 12), kFrameBytes);
    double before = 0;
    for (int i = 0; i < gap; ++i) before = Energy(decoder.Decode(noData, kFrameBytes).samples);
    std::vector<double> energies;
    energies.push_back(Energy(decoder.Decode(sid(2, 40), kFrameBytes).samples));
    for (int i = 0; i < std::min(gap + 1, 32); ++i)
      energies.push_back(Energy(decoder.Decode(noData, kFrameBytes).samples));
    EXPECT_GT(energies.back(), 100 * before) << gap;
    EXPECT_LT(energies[2], std::sqrt(before * energies.back())) << gap;
    EXPECT_LT(energies[2], energies[energies.size() / 2]) << gap;
  }
}

// Comfort noise takes its level from the SID's energy index: log energy index x 512 x 12483 / 2^15 (the index
// over 2.625 in Q9), a doubling of the amplitude per 1024. Indices 21 apart are 4096 apart: 16 times the
// amplitude, 256 times the energy.
TEST(AmrWbDtx, ComfortNoiseLevelFollowsTheSidEnergyIndex) {
  auto noiseEnergy = [](int energyIndex) {
    std::vector<int16_t> bits;
    auto put = [&](int value, int width) {
      for (int b = width - 1; b >= 0; --b) bits.push_back((value >> b) & 1 ? 127 : -127);
    };
    const int widths[5] = {6, 6, 6, 5, 5}, indices[5] = {20, 30, 10, 5, 7};
    for (int i = 0; i < 5; ++i) put(indices[i], widths[i]);
    put(energyIndex, 6);
    put(0, 1);
    AmrDecoder decoder(IID_AmrWbDecoder, AmrWbDecFramingSerial);
    for (int i = 0; i < 4; ++i) {
      decoder.Decode(SerialFrame(0, 8, std::vector<int16_t>(477, int16_t(i & 1 ? 127 : -127))), kFrameBytes);
    }
    const Bytes noData = SerialFrame(3, 9, std::vector<int16_t>(35, -127));
    decoder.Decode(SerialFrame(1, 9, bits), kFrameBytes);
    decoder.Decode(SerialFrame(2, 9, bits), kFrameBytes);
    for (int i = 0; i < 6; ++i) decoder.Decode(noData, kFrameBytes);
    std::vector<int16_t> noise;
    for (int i = 0; i < 20; ++i) {
      const Decoded d = decoder.Decode(noData, kFrameBytes);
      noise.insert(noise.end(), d.samples.begin(), d.samples.end());
    }
    return Energy(noise);
  };
  for (int index : {20, 30}) EXPECT_NEAR(noiseEnergy(index + 21) / noiseEnergy(index), 256.0, 256.0 * 0.03) << index;
}

// The count of frames since the last hangover restarts at a SID_UPDATE only while no comfort-noise data has come
// yet: 40 frames on, a SID_UPDATE adds a hangover after data (41 > 30), and none before it (the count starts at 1).
TEST(AmrWbDtx, TheFirstUpdateRestartsTheHangoverCount) {
  using namespace amrwb;
  for (const int16_t updated : {int16_t(0), int16_t(1)}) {
    AmrWbDecDtxState d;
    AmrWbDecDtxReset(d);
    d.globalState = kDtx;
    d.dataUpdated = updated;
    d.elapsedCount = 40;
    EXPECT_EQ(AmrWbDecDtxHandler(d, kSidUpdate), kDtx);
    EXPECT_EQ(d.hangoverAdded, updated) << updated;
    EXPECT_EQ(d.elapsedCount, updated ? 0 : 1) << updated;
  }
}

// The receive-state handler, frame by frame from a reset: the state, the SID flags and the hangover. A SID frame
// long after speech (more than 30 frames since the last hangover) adds a hangover, but a SID_BAD never does; a
// SID_UPDATE carries data; more than 50 frames since a SID mute, except on a SID_UPDATE; in the
// mute a SID_BAD, SID_FIRST, lost frame or NO_DATA stays muted, a bad speech frame is DTX again.
TEST(AmrWbDtx, HandlerFollowsTheReceiveTypes) {
  using namespace amrwb;
  AmrWbDecDtxState d;
  AmrWbDecDtxReset(d);
  struct Step {
    AmrWbDecRxType rx;
    int sinceLastSid;  // set before the frame, -1 to leave it
    int state, sidFrame, validData, hangoverAdded;
  };
  const Step steps[] = {
      {kSpeechGood, -1, kDtxSpeech, 0, 0, 0}, {kSidBad, -1, kDtx, 1, 0, 0},
      {kSpeechGood, -1, kDtxSpeech, 0, 0, 0}, {kSidFirst, -1, kDtx, 1, 0, 1},
      {kNoData, -1, kDtx, 0, 0, 0},           {kSidUpdate, -1, kDtx, 1, 1, 0},
      {kSidBad, -1, kDtx, 1, 0, 0},           {kSpeechBad, -1, kDtx, 0, 0, 0},
      {kSpeechLost, -1, kDtx, 0, 0, 0},       {kSidUpdate, 50, kDtx, 1, 1, 0},
      {kNoData, 50, kDtxMute, 0, 0, 0},       {kNoData, 0, kDtxMute, 0, 0, 0},
      {kSidBad, 0, kDtxMute, 1, 0, 0},        {kSpeechLost, 0, kDtxMute, 0, 0, 0},
      {kSpeechBad, 0, kDtx, 0, 0, 0},         {kSpeechGood, -1, kDtxSpeech, 0, 0, 0},
      {kNoData, -1, kDtxSpeech, 0, 0, 0},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    if (step.sinceLastSid >= 0) d.sinceLastSid = int16_t(step.sinceLastSid);
    if (i == 3) d.elapsedCount = 40;  // long after the SID_BAD
    const AmrWbDecDtxMode state = AmrWbDecDtxHandler(d, step.rx);
    EXPECT_EQ(state, step.state) << "frame " << i;
    EXPECT_EQ(d.hangoverAdded, step.hangoverAdded) << "frame " << i;
    if (state != kDtxSpeech) {
      EXPECT_EQ(d.sidFrame, step.sidFrame) << "frame " << i;
      EXPECT_EQ(d.validData, step.validData) << "frame " << i;
    }
    d.globalState = int16_t(state);
  }
}

// A muted frame moves the interpolation on: over min(frames since the last SID, 32) frames, 8 when none (the
// reciprocal 1024 / (1024 n) in Q15), from the current log energy to one 64 (3/8 dB) lower.
TEST(AmrWbDtx, MutedFramesLowerTheLevelStepByStep) {
  using namespace amrwb;
  struct Case {
    int sinceLastSid, inverse;
  };
  for (const Case c : {Case{0, 4096}, Case{20, 1638}, Case{40, 1024}}) {
    AmrWbDecDtxState d;
    AmrWbDecDtxReset(d);
    d.logEn = 2000;
    d.sinceLastSid = int16_t(c.sinceLastSid);
    int16_t exc[256], isf[16];
    AmrWbDecReader r{nullptr, 0};
    AmrWbDecDtxDecode(d, exc, kDtxMute, isf, r);
    EXPECT_EQ(d.trueSidPeriodInv, c.inverse) << c.sinceLastSid;
    EXPECT_EQ(d.sinceLastSid, 0) << c.sinceLastSid;
    EXPECT_EQ(d.oldLogEn, 2000) << c.sinceLastSid;
    EXPECT_EQ(d.logEn, 2000 - 64) << c.sinceLastSid;
  }
}

// The history that a hangover's comfort noise starts from: each speech frame's excitation energy as
// 128 log2(sum x^2) - 1024 (an excitation of 256 samples of 64: 2^20, so 1536; of 90: log2 2073600 = 20.98),
// and at a SID frame with a hangover the log energy (sum of the eight >> 1) + 1024 and the mean of the ISFs.
TEST(AmrWbDtx, HangoverStartsFromTheSpeechHistory) {
  using namespace amrwb;
  AmrWbDecDtxState d;
  AmrWbDecDtxReset(d);
  int16_t isf[16], exc[256];
  for (int i = 0; i < 16; ++i) isf[i] = int16_t(1000 * (i + 1));
  for (int frame = 0; frame < 8; ++frame) {
    std::fill(std::begin(exc), std::end(exc), int16_t(frame < 7 ? 64 : 90));
    AmrWbDecDtxActivityUpdate(d, isf, exc);
  }
  EXPECT_EQ(d.logEnHist[d.histIndex], 1661);  // 128 x 20.9835 - 1024, within the logarithm's table
  EXPECT_EQ(d.logEnHist[(d.histIndex + 7) & 7], 1536);
  d.hangoverAdded = d.sidFrame = 1;
  d.validData = 0;
  AmrWbDecReader r{nullptr, 0};
  int16_t isfOut[16];
  AmrWbDecDtxDecode(d, exc, kDtx, isfOut, r);
  // The copy of the newest entry into the next slot replaces the oldest 1536 with 1661.
  EXPECT_EQ(d.isfOld[0], 1000);
  EXPECT_EQ(d.oldLogEn, ((6 * 1536 + 2 * 1661) >> 1) + 1024);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d.isf[i], isf[i]) << i;
}

// The first SID_UPDATE of a pause (no data before it) takes its level at once: log energy = index x 512 x 12483
// / 2^15 (index / 2.625 in Q9, floored), and the noise comes out with an RMS of 2^(logEn / 1024 - 1) (the level
// 2^(15 + logEn / 1024) over 2^16). The SID period's inverse is 16384 below two frames, else 1 / frames in Q15.
TEST(AmrWbDtx, AnUpdateTakesItsLevelAndPeriod) {
  using namespace amrwb;
  struct Case {
    int index, since, inverse;
  };
  for (const Case c : {Case{63, 1, 16384}, Case{20, 7, 4681}, Case{40, 40, 1024}}) {
    AmrWbDecDtxState d;
    AmrWbDecDtxReset(d);
    d.globalState = kDtx;
    d.sidFrame = d.validData = 1;
    d.sinceLastSid = int16_t(c.since);
    std::vector<int16_t> bits;
    const auto put = [&](int value, int width) {
      for (int b = width - 1; b >= 0; --b) bits.push_back((value >> b) & 1 ? 127 : -127);
    };
    const int widths[5] = {6, 6, 6, 5, 5}, indices[5] = {20, 30, 10, 5, 7};
    for (int i = 0; i < 5; ++i) put(indices[i], widths[i]);
    put(c.index, 6);
    put(0, 1);
    AmrWbDecReader r{bits.data(), int(bits.size())};
    int16_t exc[256], isf[16];
    AmrWbDecDtxDecode(d, exc, kDtx, isf, r);
    const int logEn = (c.index * 512 * 12483) >> 15;
    EXPECT_EQ(d.logEn, logEn) << c.index;
    EXPECT_EQ(d.trueSidPeriodInv, c.inverse) << c.since;
    double energy = 0;
    for (const int16_t v : exc) energy += double(v) * v;
    const double want = std::exp2(logEn / 1024.0 - 1);
    EXPECT_NEAR(std::sqrt(energy / 256), want, 0.01 * want + 0.5) << c.index;
  }
}

// A SID_UPDATE's frame itself is the start of the interpolation: its ISFs are the last SID's (weight 0, so even),
// unless no update came before or the pause has just begun, when they are the new ones. A SID frame with a
// hangover counts as an update. A reset starts both generators at 21845.
TEST(AmrWbDtx, SidUpdateStartsTheInterpolationAtItsFrame) {
  using namespace amrwb;
  std::vector<int16_t> bits;
  const auto put = [&](int value, int width) {
    for (int b = width - 1; b >= 0; --b) bits.push_back((value >> b) & 1 ? 127 : -127);
  };
  const int widths[5] = {6, 6, 6, 5, 5}, indices[5] = {20, 30, 10, 5, 7};
  for (int i = 0; i < 5; ++i) put(indices[i], widths[i]);
  put(30, 6);
  put(0, 1);
  struct Case {
    int dataUpdated, previous;
    bool fromNew;
  };
  for (const Case c : {Case{1, kDtx, false}, Case{0, kDtx, true}, Case{1, kDtxSpeech, true}}) {
    AmrWbDecDtxState d;
    AmrWbDecDtxReset(d);
    EXPECT_EQ(d.cngSeed, 21845);
    EXPECT_EQ(d.ditherSeed, 21845);
    for (int i = 0; i < kOrder; ++i) d.isf[i] = int16_t(701 + 900 * i);
    d.sidFrame = d.validData = 1;
    d.dataUpdated = int16_t(c.dataUpdated);
    d.globalState = int16_t(c.previous);
    d.sinceLastSid = 5;
    AmrWbDecReader r{bits.data(), int(bits.size())};
    int16_t exc[kFrame], isf[kOrder];
    AmrWbDecDtxDecode(d, exc, kDtx, isf, r);
    for (int i = 0; i < kOrder; ++i) {
      EXPECT_EQ(isf[i], c.fromNew ? d.isf[i] & ~1 : (701 + 900 * i) & ~1) << i << " " << c.dataUpdated;
    }
    EXPECT_EQ(d.sinceLastSid, 0);
  }
  for (const int hangover : {0, 1}) {
    AmrWbDecDtxState d;
    AmrWbDecDtxReset(d);
    d.sidFrame = 1;
    d.hangoverAdded = int16_t(hangover);
    d.sinceLastSid = 5;
    AmrWbDecReader r{nullptr, 0};
    int16_t exc[kFrame], isf[kOrder];
    AmrWbDecDtxDecode(d, exc, kDtx, isf, r);
    EXPECT_EQ(d.dataUpdated, hangover);
    EXPECT_EQ(d.sinceLastSid, hangover ? 0 : 5);
  }
}

// The SID's ISFs, whatever its indices, start at 128 or more and lie 128 or more apart.
TEST(AmrWbDtx, SidIsfsAreSpacedBy128) {
  using namespace amrwb;
  uint32_t seed = 1;
  for (int n = 0; n < 2000; ++n) {
    std::vector<int16_t> bits;
    for (int i = 0; i < 35; ++i) {
      seed = seed * 1103515245 + 12345;
      bits.push_back((seed >> 16) & 1 ? 127 : -127);
    }
    AmrWbDecDtxState d;
    AmrWbDecDtxReset(d);
    d.sidFrame = d.validData = 1;
    AmrWbDecReader r{bits.data(), int(bits.size())};
    int16_t exc[kFrame], isf[kOrder];
    AmrWbDecDtxDecode(d, exc, kDtx, isf, r);
    ASSERT_GE(d.isf[0], 128) << n;
    for (int i = 1; i < kOrder - 1; ++i) ASSERT_GE(d.isf[i] - d.isf[i - 1], 128) << n << " " << i;
  }
}

// The hangover's mean of the last eight frames' ISFs, the newest row first copied over the oldest: rows
// 1000 i + 100 j with row 2 the newest average to 3375 + 100 j.
TEST(AmrWbDtx, HangoverMeansTheNewestEightFrames) {
  using namespace amrwb;
  AmrWbDecDtxState d;
  AmrWbDecDtxReset(d);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < kOrder; ++j) d.isfHist[i][j] = int16_t(1000 * i + 100 * j);
  d.histIndex = 2;
  d.hangoverAdded = d.sidFrame = 1;
  AmrWbDecReader r{nullptr, 0};
  int16_t exc[kFrame], isf[kOrder];
  AmrWbDecDtxDecode(d, exc, kDtx, isf, r);
  for (int j = 0; j < kOrder; ++j) EXPECT_EQ(d.isf[j], 3375 + 100 * j) << j;
}

// Dithering of the comfort noise's ISFs: each takes r x f / 2^15 (rounded), r the sum of two draws of the 16-bit
// generator (seed x 31821 + 13849) halved, f = 256 for the first and 2 more for each next; the first stays at 128
// or above, each next at least 448 above the one before; one pair of draws goes to the log energy first.
TEST(AmrWbDtx, DitheringSpreadsTheIsfsByGrowingSteps) {
  using namespace amrwb;
  AmrWbDecDtxState d;
  AmrWbDecDtxReset(d);
  d.cnDith = 1;
  d.sinceLastSid = 0;  // the old ISFs alone
  const int16_t base[16] = {200,  1000, 1200, 2400, 3000,  3400,  5000,  6000,
                            6400, 7600, 9000, 9400, 10600, 12000, 16700, 3840};
  std::memcpy(d.isfOld, base, sizeof base);
  std::memcpy(d.isf, base, sizeof base);
  const int16_t seed = d.ditherSeed;
  int16_t exc[256], isf[16];
  AmrWbDecReader r{nullptr, 0};
  AmrWbDecDtxDecode(d, exc, kDtx, isf, r);
  uint16_t s = uint16_t(seed);
  const auto draw = [&s] {
    s = uint16_t(s * 31821u + 13849u);
    return int16_t(s) >> 1;
  };
  const auto pair = [&] {
    const int a = draw();
    return a + draw();
  };
  pair();  // the log energy's
  int want[16];
  int factor = 256;
  for (int i = 0; i < 15; ++i) {
    const int x = base[i] + ((pair() * factor + 16384) >> 15);
    want[i] = i == 0 ? std::max(x, 128) : std::max(x, want[i - 1] + 448);
    factor += 2;
  }
  want[14] = std::min(want[14], 16384);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(isf[i], want[i]) << i;
}

// The lag of a lost (unusable) or bad frame from the last five lags and pitch gains. A lost frame takes the last
// good lag when the gains are all above 8192 and the lags lie within 10, else the oldest lag when the last two
// gains are, else a random lag: the mean of the top three lags plus half their spread (at most 40) times a draw
// of the generator (seed x 31821 + 13849; seed 19187 draws 30000), all within the five lags' range. A bad frame
// keeps its own lag where it is plausible (among others: within the range when the lags lie within 70).
TEST(AmrWbConcealment, LagsOfLostAndBadFrames) {
  using namespace amrwb;
  static AmrWbDecState s;
  const auto draw = [](int spread) { return (spread * 30000) >> 15; };
  struct Case {
    int16_t lags[5];
    int16_t gains[5];
    bool unusable;
    int16_t received;
    int want;
  };
  const Case cases[] = {
      {{50, 52, 54, 56, 58}, {9000, 9000, 9000, 9000, 9000}, true, 0, 57},              // the last good lag
      {{50, 52, 54, 56, 60}, {9000, 9000, 9000, 9000, 9000}, true, 0, 50},              // lags 10 apart: the oldest
      {{50, 52, 54, 56, 58}, {9000, 9000, 9000, 9000, 9000}, true, 0, 58},              // the last good lag 70, limited
      {{50, 52, 55, 56, 60}, {1000, 1000, 1000, 1000, 1000}, true, 0, 57 + draw(2)},    // 171 / 3, spread 5
      {{50, 52, 55, 56, 60}, {1000, 1000, 1000, 1000, 9000}, true, 0, 57 + draw(2)},    // one loud gain only
      {{20, 30, 40, 90, 100}, {1000, 1000, 1000, 1000, 1000}, true, 0, 76 + draw(20)},  // spread 60, held to 40
      {{30, 40, 50, 60, 100}, {1000, 2000, 3000, 4000, 5000}, false, 35, 70 + draw(20)},   // 70 apart: not kept
      {{30, 40, 50, 60, 90}, {1000, 2000, 3000, 4000, 5000}, false, 45, 45},               // 60 apart: kept
      {{50, 52, 54, 56, 58}, {1000, 1000, 1000, 1000, 1000}, false, 62, 62},               // within 4 of close lags
      {{50, 52, 54, 56, 58}, {1000, 1000, 1000, 1000, 1000}, false, 63, 56 + draw(2)},     // 5 above: not kept
      {{30, 40, 50, 60, 100}, {5000, 4000, 3000, 2000, 1000}, false, 30, 70 + draw(20)},   // the range's end
      {{30, 40, 50, 60, 100}, {1000, 2000, 3000, 4000, 5000}, false, 100, 70 + draw(20)},  // not inside it
      {{20, 30, 40, 90, 100}, {1000, 2000, 3000, 4000, 5000}, false, 56, 76 + draw(20)},   // not above the mean 56
      {{20, 30, 40, 90, 100}, {1000, 2000, 3000, 4000, 5000}, false, 57, 57},              // above it
  };
  int n = 0;
  for (const Case& c : cases) {
    std::memset(&s, 0, sizeof s);
    std::memcpy(s.lagHist, c.lags, sizeof c.lags);
    std::memcpy(s.decGain + 17, c.gains, sizeof c.gains);
    s.oldT0 = int16_t(n == 2 ? 70 : 57);
    s.seed3 = 19187;
    int16_t t0 = c.received;
    AmrWbDecLagConceal(s, &t0, c.unusable);
    EXPECT_EQ(t0, c.want) << "case " << n;
    ++n;
  }
}

// A good frame right after a bad one: its code gain is limited to 1.25 times the last good one when it exceeds
// both that and 100.0 (6553600 in Q16). The kept gain (Q16 >> 13, rounded) shows it: over every 7-bit gain index,
// with the last good gain at 1000 (a limit of 1250, above 100) a gain above 1250 comes out as 1250; at 400 (a limit
// of 500, below 100) a gain above 800 comes out as 500, and one between 500 and 800 is left.
TEST(AmrWbConcealment, AGoodFrameAfterABadOneIsLimited) {
  using namespace amrwb;
  static AmrWbDecState s;
  int16_t code[kSubframe] = {4096};
  int16_t gainPitQ14;
  int32_t gainCodeQ16;
  int limited = 0, left = 0;
  for (int index = 0; index < 128; ++index) {
    std::memset(&s, 0, sizeof s);
    AmrWbDecDecodeGain(s, index, 7, code, &gainPitQ14, &gainCodeQ16, false, false);
    const int free = s.decGain[5];
    for (const int last : {1000, 400}) {
      std::memset(&s, 0, sizeof s);
      s.prevBfi = 1;
      s.decGain[6] = int16_t(last);
      AmrWbDecDecodeGain(s, index, 7, code, &gainPitQ14, &gainCodeQ16, false, false);
      const int limit = last * 5 / 4, above = std::max(limit, 800);
      if (std::abs(free - above) <= 1) continue;  // too close to call through the rounding
      const int want = free > above ? limit : free;
      limited += want != free, left += want == free && free > limit;
      EXPECT_EQ(s.decGain[5], want) << index << " " << last;
    }
  }
  EXPECT_GT(limited, 4);
  EXPECT_GT(left, 0);
}

// A bad subframe's gains: the pitch gain is the median of the last five (at most 15565) times the bad-frame
// state's factor, the code gain the median of the last five times its factor (not attenuated while the VAD has
// been off for more than two frames), each from the table for lost or for bad but usable frames; the energy
// predictor takes the mean of its four values less 3072, at least -14336.
TEST(AmrWbConcealment, GainsTakeTheMedianTimesTheStatesFactor) {
  using namespace amrwb;
  const int pitchLost[7] = {32767, 31130, 29491, 24576, 7537, 1638, 328};
  const int pitchBad[7] = {32767, 32113, 31457, 24576, 7537, 1638, 328};
  const int codeLost[7] = {32767, 16384, 8192, 8192, 8192, 4915, 3277};
  const int codeBad[7] = {32767, 32113, 32113, 32113, 32113, 32113, 22938};
  static AmrWbDecState s;
  int16_t code[kSubframe] = {4096};
  for (int state = 0; state <= 6; ++state) {
    for (bool lost : {false, true}) {
      const bool loud = (state & 1) != 0, quiet = state == 4;
      const int16_t pitch[5] = {16000, 9000, 12000, 14000, 3000}, louder[5] = {16000, 17000, 18000, 15000, 20000};
      const int16_t gains[5] = {80, 40, 120, 60, 100};
      const int16_t energies[4] = {-2000, -3000, -4000, -5000}, floor[4] = {-14336, -14336, -14336, -14336};
      std::memcpy(s.decGain + 7, loud ? louder : pitch, sizeof pitch);
      std::memcpy(s.decGain + 12, gains, sizeof gains);
      std::memcpy(s.decGain, loud ? floor : energies, sizeof energies);
      s.bfiState = int16_t(state);
      s.vadHist = quiet ? 3 : 0;
      int16_t gainPitQ14;
      int32_t gainCodeQ16;
      AmrWbDecDecodeGain(s, 0, 7, code, &gainPitQ14, &gainCodeQ16, true, lost);
      EXPECT_EQ(gainPitQ14, (loud ? 15565 : 12000) * (lost ? pitchLost : pitchBad)[state] >> 15) << state << lost;
      EXPECT_EQ(s.decGain[5], quiet ? 80 : 80 * (lost ? codeLost : codeBad)[state] >> 15) << state << lost;
      EXPECT_EQ(s.decGain[0], loud ? -14336 : -3500 - 3072) << state << lost;
      EXPECT_EQ(s.decGain[1], loud ? -14336 : -2000) << state << lost;
    }
  }
}

// At the cap of 15565 every entry of both pitch gain tables shows in the concealed gain (15565 x factor / 2^15,
// floored).
TEST(AmrWbConcealment, ConcealedPitchGainAtTheCap) {
  using namespace amrwb;
  const int pitchLost[7] = {32767, 31130, 29491, 24576, 7537, 1638, 328};
  const int pitchBad[7] = {32767, 32113, 31457, 24576, 7537, 1638, 328};
  static AmrWbDecState s;
  int16_t code[kSubframe] = {4096};
  for (int state = 0; state <= 6; ++state) {
    for (bool lost : {false, true}) {
      std::memset(&s, 0, sizeof s);
      std::fill_n(s.decGain + 7, 5, int16_t(16000));
      s.bfiState = int16_t(state);
      int16_t gainPitQ14;
      int32_t gainCodeQ16;
      AmrWbDecDecodeGain(s, 0, 7, code, &gainPitQ14, &gainCodeQ16, true, lost);
      EXPECT_EQ(gainPitQ14, 15565 * (lost ? pitchLost : pitchBad)[state] >> 15) << state << lost;
    }
  }
}

// A bad frame's ISFs move from the last ones a tenth of the way to a reference r (the mean of the ISF mean and the
// last three frames' ISFs), isf = 0.9 last + 0.1 r, and the prediction memory keeps half of what that leaves after
// r and a third of the memory: with r = 10 isf - 9 last, (9 (last - isf) - memory / 3) / 2.
TEST(AmrWbConcealment, BadFrameIsfsMoveATenthTowardsTheMean) {
  using namespace amrwb;
  static AmrWbDecState s;
  for (const int memory : {0, 900}) {
    AmrWbDecStateReset(s, true);
    int16_t last[kOrder];
    for (int i = 0; i < kOrder; ++i) last[i] = s.isfOld[i] = int16_t(600 + 1000 * i);
    std::fill_n(s.pastIsfq, kOrder, int16_t(memory));
    int16_t isf[kOrder];
    AmrWbDecDecodeIsf(s, false, nullptr, true, isf);
    for (int i = 0; i < kOrder - 1; ++i) {
      // The two products floor: the ISF lies up to 2 below, which costs the memory up to 10.
      const double want = (9 * (last[i] - isf[i]) - memory / 3.0) / 2;
      EXPECT_LE(s.pastIsfq[i], want + 1) << i << " " << memory;
      EXPECT_GE(s.pastIsfq[i], want - 12) << i << " " << memory;
    }
  }
}

// A bad frame's ISFs are 29491 / 2^15 of the last good ones plus 3277 / 2^15 of the mean of the ISF history and
// the mean ISFs, each product floored. Two runs whose last good ISFs lie D apart, with the same history, differ
// by the first product alone: floor((o + D) 29491 / 2^15) - floor(o 29491 / 2^15), to the unit.
TEST(AmrWbConcealment, BadFrameIsfsKeepNineTenthsOfTheLast) {
  using namespace amrwb;
  static AmrWbDecState s;
  int16_t isf[2][kOrder], old[2][kOrder];
  for (int run = 0; run < 2; ++run) {
    AmrWbDecStateReset(s, true);
    for (int i = 0; i < kOrder; ++i) old[run][i] = s.isfOld[i] = int16_t(600 + 1000 * i + run * (9000 + 311 * i));
    AmrWbDecDecodeIsf(s, false, nullptr, true, isf[run]);
  }
  for (int i = 0; i < kOrder; ++i) {
    const int want = ((old[1][i] * 29491) >> 15) - ((old[0][i] * 29491) >> 15);
    EXPECT_EQ(isf[1][i] - isf[0][i], want) << i;
  }
}

// The error state counts bad frames up to 6 and halves with each good one; a good frame after a muted frame counts
// as one after a bad frame, so that a code gain above 100 and above 1.25 times the last good one is held to that.
TEST(AmrWbConcealment, ErrorStateHalvesOnGoodFramesAndTheMuteHoldsTheGain) {
  using namespace amrwb;
  static AmrWbDecState s;
  auto speech = [](uint32_t seed) {
    std::vector<int16_t> bits(kMaxBits, -127);
    for (int i = 0; i < 253; ++i) {
      seed = seed * 1103515245 + 12345;
      bits[i] = (seed >> 16) & 1 ? 127 : -127;
    }
    bits[0] = 127;  // voice activity
    return bits;
  };
  int16_t out[kFrameOut];
  AmrWbDecStateReset(s, true);
  for (uint32_t i = 0; i < 4; ++i) AmrWbDecDecodeFrame(s, 2, kSpeechGood, speech(i).data(), out);
  for (int k = 1; k <= 8; ++k) {
    AmrWbDecDecodeFrame(s, 2, kSpeechBad, speech(50 + k).data(), out);
    EXPECT_EQ(s.bfiState, std::min(k, 6)) << k;
  }
  for (const int want : {3, 1, 0}) {
    AmrWbDecDecodeFrame(s, 2, kSpeechGood, speech(80 + want).data(), out);
    EXPECT_EQ(s.bfiState, want);
  }
  for (const int pause : {kDtx, kDtxMute}) {
    AmrWbDecStateReset(s, true);
    for (uint32_t i = 0; i < 12; ++i) AmrWbDecDecodeFrame(s, 2, kSpeechGood, speech(7).data(), out);
    s.dtx.globalState = int16_t(pause);
    s.decGain[6] = 1;                           // the last good code gain: a limit of 1.25 x 2^-13
    std::fill_n(s.decGain, 4, int16_t(20000));  // past energies that predict loud code gains
    AmrWbDecDecodeFrame(s, 2, kSpeechGood, speech(0).data(), out);
    EXPECT_EQ(s.bfiState, 5);
    if (pause == kDtxMute) {
      EXPECT_LE(s.decGain[6], 1);
    } else {
      EXPECT_GT(s.decGain[6], 800);  // above 100 in Q16 >> 13
    }
  }
}

// The full reset (Open, Reset, homing) and the partial one of comfort noise: the values of the format's
// reference decoder, and what the partial reset leaves alone.
TEST(AmrWbReset, StateResetSetsTheInitialValues) {
  using namespace amrwb;
  const int16_t ispInit[16] = {32138, 30274,  27246,  23170,  18205,  12540,  6393,   0,
                               -6393, -12540, -18205, -23170, -27246, -30274, -32138, 1475};
  int16_t isfInit[16];
  for (int i = 0; i < 15; ++i) isfInit[i] = int16_t(1024 * (i + 1));
  isfInit[15] = 3840;
  static AmrWbDecState s;
  for (bool full : {true, false}) {
    std::memset(&s, 0x55, sizeof s);
    AmrWbDecStateReset(s, full);
    SCOPED_TRACE(full ? "full" : "partial");
    for (int16_t v : s.oldExc) ASSERT_EQ(v, 0);
    for (int16_t v : s.pastIsfq) ASSERT_EQ(v, 0);
    for (int16_t v : s.dispMem) ASSERT_EQ(v, 0);
    for (int16_t v : s.qSubfr) EXPECT_EQ(v, 8);
    EXPECT_EQ(s.qOld, 8);
    EXPECT_EQ(s.tiltCode, 0);
    EXPECT_EQ(s.gcThreshold, 0);
    EXPECT_EQ(s.oldT0, 64);
    EXPECT_EQ(s.oldT0Frac, 0);
    EXPECT_EQ(s.firstFrame, 1);
    if (!full) {
      EXPECT_EQ(s.seed, 0x5555);  // the partial reset keeps the rest
      EXPECT_EQ(s.memDeemph, 0x5555);
      continue;
    }
    EXPECT_EQ(std::memcmp(s.ispOld, ispInit, sizeof ispInit), 0);
    EXPECT_EQ(std::memcmp(s.isfOld, isfInit, sizeof isfInit), 0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(std::memcmp(s.isfBuf[k], isfInit, sizeof isfInit), 0) << k;
    for (int i = 0; i < 22; ++i) EXPECT_EQ(s.decGain[i], i < 4 ? -14336 : 0) << i;
    for (int16_t v : s.lagHist) EXPECT_EQ(v, 64);
    EXPECT_EQ(s.seed, 21845);
    EXPECT_EQ(s.seed2, 21845);
    EXPECT_EQ(s.seed3, 21845);
    EXPECT_EQ(s.memDeemph, 0);
    for (int16_t v : s.memSynHi) EXPECT_EQ(v, 0);
    EXPECT_EQ(s.bfiState, 0);
    EXPECT_EQ(s.prevBfi, 0);
    EXPECT_EQ(s.vadHist, 0);
    EXPECT_EQ(s.dtx.trueSidPeriodInv, 8192);
    EXPECT_EQ(s.dtx.logEn, 3500);
    EXPECT_EQ(s.dtx.oldLogEn, 3500);
  }
}

// Runs of lost and of bad frames are concealed and fade towards silence during speech (the VAD flag set);
// the next good frame decodes.
TEST(AmrWbConcealment, RunsOfLostAndBadFramesFade) {
  auto speech = [](uint32_t seed) {
    std::vector<int16_t> bits(253);
    for (int16_t& b : bits) {
      seed = seed * 1103515245 + 12345;
      b = (seed >> 16) & 1 ? 127 : -127;
    }
    bits[0] = 127;  // voice activity
    return bits;
  };
  for (const int rxType : {2, 3}) {  // SPEECH_LOST, SPEECH_BAD
    AmrDecoder decoder(IID_AmrWbDecoder, AmrWbDecFramingSerial);
    double good = 0;
    for (uint32_t i = 0; i < 8; ++i) good += Energy(decoder.Decode(SerialFrame(0, 2, speech(i)), kFrameBytes).samples);
    std::vector<double> lost;
    for (int i = 0; i < 12; ++i) {
      Bytes frame = SerialFrame(rxType, 2, speech(100 + i));
      frame[0] = frame[1] = 0;  // a receive type
      const Decoded d = decoder.Decode(frame, kFrameBytes);
      ASSERT_EQ(d.result, S_OK);
      lost.push_back(Energy(d.samples));
    }
    EXPECT_GT(lost[0], 0) << rxType;
    EXPECT_LT(lost.back(), good / 8 / 1000) << rxType;
    EXPECT_GT(Energy(decoder.Decode(SerialFrame(0, 2, speech(99)), kFrameBytes).samples), 100 * lost.back()) << rxType;
  }
}

TEST(AmrWbHoming, HomingFrameAfterOpenAndReset) {
  // The homing frame of mode 0, bit by bit from its 15-bit words.
  const int16_t words[9] = {3168, 29954, 29213, 16121, 64, 13440, 30624, 16430, 19008};
  std::vector<int16_t> bits;
  for (int i = 0; i < 132; ++i) bits.push_back((words[i / 15] >> (14 - i % 15)) & 1 ? 127 : -127);
  AmrDecoder decoder(IID_AmrWbDecoder, AmrWbDecFramingSerial);
  for (int i = 0; i < 2; ++i) {
    const Decoded d = decoder.Decode(SerialFrame(0, 0, bits), kFrameBytes);
    ASSERT_EQ(d.result, S_OK);
    for (int16_t s : d.samples) ASSERT_EQ(s, 8);
  }
  std::vector<int16_t> other(132, 127);
  const Decoded speech = decoder.Decode(SerialFrame(0, 0, other), kFrameBytes);
  EXPECT_GT(Energy(speech.samples), 0);
  EXPECT_EQ(decoder.api().DecoderReset(decoder.instance(), 0), S_OK);
  const Decoded again = decoder.Decode(SerialFrame(0, 0, bits), kFrameBytes);
  for (int16_t s : again.samples) ASSERT_EQ(s, 8);
}

TEST(AmrWbQueries, AnswersAndShortBuffers) {
  AmrDecoder decoder(IID_AmrWbDecoder, AmrWbDecFramingG192);
  StreamDescription description{};
  EXPECT_EQ(decoder.api().DecoderGetParam(decoder.instance(), 3, &description, 303, nullptr), CodecErrOutputTooSmall);
  ASSERT_EQ(decoder.api().DecoderGetParam(decoder.instance(), 3, &description, sizeof description, nullptr), S_OK);
  EXPECT_EQ(description.sampleRate, 16000u);
  EXPECT_EQ(description.outputFrameBytes, 640u);
  EXPECT_STREQ(description.codecName, "AMR-WB");
  EXPECT_STREQ(description.formatText, "1@16.000000KHz");
  uint32_t record[2] = {};
  uint32_t size = 0;
  ASSERT_EQ(decoder.api().DecoderGetParam(decoder.instance(), 2, record, 8, &size), S_OK);
  EXPECT_EQ(record[1], 1u);
  char16_t list[5];
  EXPECT_EQ(decoder.api().DecoderGetParam(nullptr, 4, list, 9, &size), CodecErrOutputTooSmall);
}

}  // namespace
}  // namespace zkaudec::testing
