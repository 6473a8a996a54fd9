// The CELP decoder through its operations: configurations that open or are refused, the layer selection, the
// bad-frame machine, and non-speech frames of hand-built access units.
#include "decoders/mp4speech/celp/celp.h"
#include "decoders/mp4speech/celp/core.h"
#include "decoders/mp4speech/celp/tests/stream_writer.h"

#include <zkaudec/mp4speech.h>
#include <zkaudec/zkaudec.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace zkaudec {
namespace {

using mp4celp::testing::BitWriter;

// An ER base-layer block: object type 24, 8 or 16 kHz, silence compression on.
std::vector<uint8_t> ErBase(int excitation, int rateMode, int configuration, int enh = 0, int bws = 0, int ep = 0,
                            int fineRate = 0) {
  BitWriter b;
  b.Put(24, 5).Put(rateMode ? 8 : 11, 4).Put(1, 4).Put(1, 1).Put(excitation, 1).Put(rateMode, 1).Put(fineRate, 1);
  b.Put(1, 1);
  if (excitation) {
    b.Put(configuration, 3);
  } else {
    b.Put(configuration, 5).Put(enh, 2).Put(bws, 1);
  }
  b.Put(ep, 2);
  return b.bytes;
}

std::vector<uint8_t> ErEnhancement(int ep = 0) {
  BitWriter b;
  b.Put(24, 5).Put(11, 4).Put(1, 4).Put(0, 1).Put(0, 1).Put(0, 2).Put(ep, 2);
  return b.bytes;
}

struct Opened {
  void* handle = nullptr;
  Result result = E_FAIL;
  ~Opened() {
    if (handle != nullptr) kMp4CelpDecOps.close(handle);
  }
};

Mp4CelpDecConfig ConfigOf(const std::vector<std::vector<uint8_t>>& blocks, std::vector<uint8_t>& data) {
  Mp4CelpDecConfig config = {};
  config.size = sizeof config;
  config.blockCount = uint32_t(blocks.size());
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    config.blockBytes[k] = uint32_t(blocks[k].size());
    data.insert(data.end(), blocks[k].begin(), blocks[k].end());
  }
  config.bitsPerSample = 16;
  config.channels = 1;
  return config;
}

void Open(Opened& o, const std::vector<std::vector<uint8_t>>& blocks, int32_t selection = 0) {
  std::vector<uint8_t> data;
  Mp4CelpDecConfig config = ConfigOf(blocks, data);
  config.layerSelection = selection;
  // Without code books, whatever this build holds: the frames that need one are refused.
  const CodecOpenDefaults defaults = {};
  o.result = Mp4CelpDecOpenWith(nullptr, &o.handle, &defaults, &config, data.data(), uint32_t(data.size()));
}

int32_t SelectionOf(void* handle) {
  Mp4CelpDecConfig config = {};
  uint32_t size = 0;
  EXPECT_EQ(kMp4CelpDecOps.getParam(handle, 2, &config, sizeof config, &size), S_OK);
  return config.layerSelection;
}

TEST(CelpOpen, RefusesConfigurationsWithoutGeometry) {
  const std::vector<std::vector<uint8_t>> split = {ErBase(0, 0, 14, 0, 0, 1), ErBase(0, 0, 14, 0, 0, 1)};
  const std::vector<std::vector<uint8_t>> bwsOn16k = {ErBase(0, 1, 2, 0, 1), ErEnhancement()};
  const std::vector<std::vector<uint8_t>> bwsFineRate = {ErBase(0, 0, 14, 0, 1, 0, 1), ErEnhancement()};
  // RPE configurations 4 to 7, RPE at 8 kHz, MPE configurations without geometry, and a split base layer of
  // fewer than five classes (it would claim blocks never parsed).
  for (const auto& blocks : {std::vector<std::vector<uint8_t>>{ErBase(1, 1, 4)},
                             {ErBase(1, 1, 7)},
                             {ErBase(1, 0, 0)},
                             {ErBase(0, 1, 7)},
                             {ErBase(0, 0, 28)},
                             split}) {
    Opened o;
    Open(o, blocks);
    EXPECT_EQ(o.result, E_FAIL);
    EXPECT_EQ(o.handle, nullptr);
  }
  // A bandwidth layer has no LPC on a 16 kHz base or with fine rate control.
  for (const auto& blocks : {bwsOn16k, bwsFineRate}) {
    Opened o;
    Open(o, blocks);
    EXPECT_EQ(o.result, E_FAIL);
  }
  Opened ok;
  Open(ok, {ErBase(1, 1, 3)});
  EXPECT_EQ(ok.result, S_OK);
}

TEST(CelpOpen, SelectionReachesTheTopLayerAndSurvivesARoundTripAndReset) {
  const std::vector<std::vector<uint8_t>> blocks = {ErBase(0, 0, 14, 3), ErEnhancement(), ErEnhancement(),
                                                    ErEnhancement()};
  Opened all;
  Open(all, blocks);
  ASSERT_EQ(all.result, S_OK);
  // Without a selection the record reports every layer, so writing it back keeps them.
  EXPECT_EQ(SelectionOf(all.handle), 4);
  Mp4CelpDecConfig config = {};
  uint32_t size = 0;
  ASSERT_EQ(kMp4CelpDecOps.getParam(all.handle, 2, &config, sizeof config, &size), S_OK);
  ASSERT_EQ(kMp4CelpDecOps.setParam(all.handle, 2, &config, sizeof config), S_OK);
  EXPECT_EQ(SelectionOf(all.handle), 4);
  for (auto [k, layers] : {std::pair{1, 1}, {2, 2}, {4, 4}, {9, 4}}) {
    config.layerSelection = k;
    ASSERT_EQ(kMp4CelpDecOps.setParam(all.handle, 2, &config, sizeof config), S_OK);
    EXPECT_EQ(SelectionOf(all.handle), layers) << k;
  }
  config.layerSelection = 2;
  ASSERT_EQ(kMp4CelpDecOps.setParam(all.handle, 2, &config, sizeof config), S_OK);
  ASSERT_EQ(kMp4CelpDecOps.reset(all.handle, 0), S_OK);
  EXPECT_EQ(SelectionOf(all.handle), 2);
}

TEST(CelpQueries, BufferRequirementsHoldTheLargestFrameAndUnit) {
  BufferRequirements needs = {};
  uint32_t size = 0;
  ASSERT_EQ(kMp4CelpDecOps.getParam(nullptr, CodecParamBufferRequirements, &needs, sizeof needs, &size), S_OK);
  EXPECT_EQ(needs.outputBytes, 1280u);
  EXPECT_EQ(needs.inputBytes, 128u);
  Opened o;
  Open(o, {ErBase(0, 0, 14)});
  uint8_t description[312] = {};
  ASSERT_EQ(kMp4CelpDecOps.getParam(o.handle, CodecParamStreamDescription, description, 312, &size), S_OK);
  StreamDescription d;
  std::memcpy(&d, description, sizeof d);
  EXPECT_EQ(d.outputFrameBytesMax, 1280u);
  EXPECT_EQ(d.inputFrameBytesMax, 128u);
  EXPECT_EQ(d.sampleRate, 8000u);
  EXPECT_STREQ(d.formatText, "1@8.000000KHz");
}

TEST(CelpQueries, ExplicitRateProbeAndTheRecordsWordsThatAreKept) {
  // samplingFrequencyIndex 15 brings its own 24-bit rate, which the description reports; 12 to 14 are refused.
  const auto base = [](int index) {
    BitWriter b;
    b.Put(24, 5).Put(uint32_t(index), 4);
    if (index == 15) b.Put(7350, 24);
    b.Put(1, 4).Put(1, 1).Put(0, 1).Put(0, 1).Put(0, 1).Put(1, 1).Put(14, 5).Put(0, 2).Put(0, 1).Put(0, 2);
    return b.bytes;
  };
  Opened refused, o;
  Open(refused, {base(12)});
  EXPECT_EQ(refused.result, E_FAIL);
  Open(o, {base(15)});
  ASSERT_EQ(o.result, S_OK);
  uint8_t description[312] = {};
  uint32_t size = 0;
  ASSERT_EQ(kMp4CelpDecOps.getParam(o.handle, CodecParamStreamDescription, description, 312, &size), S_OK);
  StreamDescription d;
  std::memcpy(&d, description, sizeof d);
  EXPECT_EQ(d.sampleRate, 7350u);
  EXPECT_STREQ(d.codecName, "MPEG4 CELP");

  // Probe: by the name alone, whatever the mode; the format and profile texts are emptied.
  std::memset(&d, 'x', sizeof d);
  uint32_t score = 1;
  const uint8_t none = 0;
  EXPECT_EQ(kMp4CelpDecOps.probe(o.handle, &none, 0, 4, u".mp4", 0, &score, &d), E_INVALIDARG);
  EXPECT_EQ(score, 0u);
  EXPECT_EQ(kMp4CelpDecOps.probe(o.handle, &none, 0, 2, nullptr, 0, &score, &d), E_POINTER);
  ASSERT_EQ(kMp4CelpDecOps.probe(o.handle, &none, 0, 2, u".mp4", 0, &score, &d), S_OK);
  EXPECT_EQ(score, 0x7FFFu);
  EXPECT_STREQ(d.codecName, "MPEG4 CELP");
  EXPECT_EQ(d.formatText[0], 0);
  EXPECT_EQ(d.profileText[0], 0);

  // The record of id 2 gets the post-filter switch and the selection; every other word stays as it was.
  std::vector<uint32_t> words(sizeof(Mp4CelpDecConfig) / 4, 0xA5A5A5A5u);
  ASSERT_EQ(kMp4CelpDecOps.getParam(o.handle, 2, words.data(), sizeof(Mp4CelpDecConfig), &size), S_OK);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i != 130 && i != 135) {
      EXPECT_EQ(words[i], 0xA5A5A5A5u) << i;
    }
  }
  EXPECT_EQ(words[130], 0u);
  EXPECT_EQ(words[135], 1u);
}

struct Unit {
  Mp4SpeechDecodeSide side = {};
  std::vector<uint8_t> bytes;
};

// A unit of one part per block, each part its own bytes.
Unit UnitOf(std::initializer_list<std::vector<uint8_t>> parts, bool bad = false) {
  Unit u;
  int k = 0;
  for (const auto& part : parts) {
    u.side.partBytes[k++] = uint32_t(part.size());
    u.bytes.insert(u.bytes.end(), part.begin(), part.end());
  }
  u.side.badFrame = bad;
  return u;
}

Result Decode(void* handle, const Unit& u, uint32_t* used, std::vector<int16_t>& pcm) {
  pcm.assign(640, 0);
  uint32_t written = 0, flags = 0;
  return kMp4CelpDecOps.decode(handle, &u.side, u.bytes.data(), uint32_t(u.bytes.size()), used,
                               reinterpret_cast<uint8_t*>(pcm.data()), 1280, &written, 0, &flags);
}

std::vector<uint8_t> NonSpeech(int tx, int energy) {
  return BitWriter().Put(uint32_t(tx), 2).Put(uint32_t(energy), 6).bytes;
}

TEST(CelpDecode, SpeechNeedsTheCodeBooksAndTheNextNoiseFrameDecodes) {
  Opened o;
  Open(o, {ErBase(0, 0, 14)});
  ASSERT_EQ(o.result, S_OK);
  uint32_t used = 0;
  std::vector<int16_t> pcm;
  Unit overlong = UnitOf({NonSpeech(3, 0)});
  overlong.side.partBytes[0] = 2;  // a part reaching past the input
  EXPECT_EQ(Decode(o.handle, overlong, &used, pcm), CodecErrBadData);
  EXPECT_EQ(Decode(o.handle, UnitOf({BitWriter().Put(1, 2).Put(0, 30).bytes}), &used, pcm), CodecErrUnsupported);
  EXPECT_EQ(Decode(o.handle, UnitOf({BitWriter().Put(2, 2).Put(0, 30).bytes}), &used, pcm), CodecErrUnsupported);
  EXPECT_EQ(Decode(o.handle, UnitOf({NonSpeech(3, 40)}), &used, pcm), S_OK);
  EXPECT_EQ(used, 1u);
  EXPECT_EQ(Decode(o.handle, UnitOf({NonSpeech(0, 0)}), &used, pcm), S_OK);
  Unit empty = UnitOf({NonSpeech(3, 0)});
  empty.side.partBytes[0] = 0;
  EXPECT_EQ(Decode(o.handle, empty, &used, pcm), CodecErrBadData);
  EXPECT_EQ(Decode(o.handle, UnitOf({NonSpeech(3, 40)}), &used, pcm), S_OK);
}

TEST(CelpDecode, NoiseLevelFollowsTheCodedRms) {
  // With the initial LSP vector the synthesis filter is nearly flat: the output rms is 0.8 of the coded rms.
  Opened o;
  Open(o, {ErBase(0, 0, 14)});
  ASSERT_EQ(o.result, S_OK);
  std::vector<int16_t> pcm;
  uint32_t used = 0;
  double energy = 0;
  int samples = 0;
  for (int frame = 0; frame < 40; ++frame) {
    ASSERT_EQ(Decode(o.handle, UnitOf({NonSpeech(3, 40)}), &used, pcm), S_OK);
    if (frame < 10) continue;
    for (int i = 0; i < 160; ++i) energy += double(pcm[i]) * pcm[i], ++samples;
  }
  const double expected = 0.8 * 7932.0 / 1024 * (std::pow(1025.0, 41 / 64.0) - 1);
  EXPECT_NEAR(std::sqrt(energy / samples), expected, expected * 0.1);
}

TEST(CelpDecode, PartsEachRoundToAByteAndTheSplitBaseNeedsEveryPart) {
  std::vector<std::vector<uint8_t>> blocks(5, ErBase(0, 0, 14, 0, 0, 1));
  Opened o;
  Open(o, blocks);
  ASSERT_EQ(o.result, S_OK);
  std::vector<int16_t> pcm;
  uint32_t used = 0;
  EXPECT_EQ(Decode(o.handle, UnitOf({NonSpeech(3, 20), {0}, {0}, {0}}), &used, pcm), CodecErrBadData);
  EXPECT_EQ(Decode(o.handle, UnitOf({NonSpeech(3, 20), {0}, {0}, {0}, {0}}), &used, pcm), S_OK);
  EXPECT_EQ(used, 1u);
}

TEST(CelpDecode, BadFramesWalkTheMachine) {
  Opened o;
  Open(o, {ErBase(0, 0, 14)});
  ASSERT_EQ(o.result, S_OK);
  std::vector<int16_t> pcm;
  uint32_t used = 0;
  auto status = [&] {
    uint8_t bytes[6] = {};
    EXPECT_EQ(kMp4CelpDecOps.getParam(o.handle, 5, bytes, 6, nullptr), S_OK);
    return std::pair{int(bytes[5]), int(bytes[4])};
  };
  // A bad non-speech unit after speech steps the machine (the last TX flag was 1), later ones do not.
  EXPECT_EQ(Decode(o.handle, UnitOf({NonSpeech(3, 20)}, true), &used, pcm), S_OK);
  EXPECT_EQ(status(), (std::pair{2, 1}));
  EXPECT_EQ(Decode(o.handle, UnitOf({NonSpeech(0, 0)}, true), &used, pcm), S_OK);
  EXPECT_EQ(status(), (std::pair{2, 1}));
  EXPECT_EQ(Decode(o.handle, UnitOf({NonSpeech(3, 20)}), &used, pcm), S_OK);
  EXPECT_EQ(status(), (std::pair{16, 1}));
  EXPECT_EQ(Decode(o.handle, UnitOf({NonSpeech(3, 20)}), &used, pcm), S_OK);
  EXPECT_EQ(status(), (std::pair{16, 0}));
  EXPECT_EQ(Decode(o.handle, UnitOf({NonSpeech(3, 20)}), &used, pcm), S_OK);
  EXPECT_EQ(status(), (std::pair{0, 7}));
}

TEST(CelpDecode, AnUpdateAfterAPauseRisesFromTheLevelThePauseRepeated) {
  // A loud update whose level rises from silence, a unit not sent (it repeats the update's first, quiet
  // subframe), and the same update again: that one starts from the level the pause left, so it rises again,
  // instead of starting at the level the first update reached.
  Opened o;
  Open(o, {ErBase(0, 0, 14)});
  ASSERT_EQ(o.result, S_OK);
  std::vector<int16_t> pcm;
  uint32_t used = 0;
  ASSERT_EQ(Decode(o.handle, UnitOf({NonSpeech(3, 63)}), &used, pcm), S_OK);
  ASSERT_EQ(Decode(o.handle, UnitOf({NonSpeech(0, 0)}), &used, pcm), S_OK);
  ASSERT_EQ(Decode(o.handle, UnitOf({NonSpeech(3, 63)}), &used, pcm), S_OK);
  const auto level = [&pcm](int subframe) {
    double e = 0;
    for (int i = 40 * subframe; i < 40 * subframe + 40; ++i) e += double(pcm[std::size_t(i)]) * pcm[std::size_t(i)];
    return std::sqrt(e / 40);
  };
  EXPECT_LT(level(0), 0.25 * level(3));
}

TEST(CelpDecode, ADamagedUpdateInAPauseKeepsTheLastNoiseLevel) {
  // A bad unit in a pause carries nothing to trust: whatever its TX flag, the noise goes on at the last level,
  // and a damaged LSP update needs no code book.
  const Unit damaged[3] = {UnitOf({NonSpeech(0, 0)}, true), UnitOf({NonSpeech(3, 63)}, true),
                           UnitOf({BitWriter().Put(2, 2).Put(0x7FFF, 15).Put(63, 6).bytes}, true)};
  std::vector<int16_t> last[3];
  for (int run = 0; run < 3; ++run) {
    Opened o;
    Open(o, {ErBase(0, 0, 14)});
    ASSERT_EQ(o.result, S_OK);
    uint32_t used = 0;
    for (int frame = 0; frame < 3; ++frame)
      ASSERT_EQ(Decode(o.handle, UnitOf({NonSpeech(3, 20)}), &used, last[run]), S_OK);
    ASSERT_EQ(Decode(o.handle, damaged[run], &used, last[run]), S_OK) << run;
    if (run > 0) {
      EXPECT_EQ(last[run], last[0]) << run;
    }
  }
}

TEST(CelpDecode, SixtySampleSubframesKeepTheirPulsesInside) {
  // Configuration 27: 240 samples in four subframes of 60, noise pulses in blocks of 40.
  Opened o;
  Open(o, {ErBase(0, 0, 27)});
  ASSERT_EQ(o.result, S_OK);
  std::vector<int16_t> pcm;
  uint32_t used = 0;
  for (int frame = 0; frame < 4; ++frame) EXPECT_EQ(Decode(o.handle, UnitOf({NonSpeech(3, 63)}), &used, pcm), S_OK);
}

TEST(CelpDecode, RegularPulsePostFilterStartsSilentThenFollows) {
  std::vector<uint8_t> data;
  const std::vector<std::vector<uint8_t>> blocks = {ErBase(1, 1, 0)};
  Mp4CelpDecConfig config = ConfigOf(blocks, data);
  config.postFilter = 1;
  Opened o;
  const CodecOpenDefaults defaults = {};
  ASSERT_EQ(kMp4CelpDecOps.open(&o.handle, &defaults, &config, data.data(), uint32_t(data.size())), S_OK);
  std::vector<int16_t> pcm;
  uint32_t used = 0;
  ASSERT_EQ(Decode(o.handle, UnitOf({NonSpeech(3, 50)}), &used, pcm), S_OK);
  // The gain starts at 0: the first 40-sample subframe is silent, the next ones are not.
  int firstLoud = -1;
  for (int i = 0; i < 240 && firstLoud < 0; ++i)
    if (pcm[i] != 0) firstLoud = i;
  EXPECT_GE(firstLoud, 40);
  EXPECT_LT(firstLoud, 120);
}

TEST(CelpDecode, ObjectTypeEightNeedsTheCodeBooks) {
  BitWriter b;
  b.Put(8, 5).Put(11, 4).Put(1, 4).Put(1, 1).Put(0, 1).Put(0, 1).Put(0, 1).Put(14, 5).Put(0, 2).Put(0, 1);
  Opened o;
  Open(o, {b.bytes});
  ASSERT_EQ(o.result, S_OK);
  std::vector<int16_t> pcm;
  uint32_t used = 0;
  EXPECT_EQ(Decode(o.handle, UnitOf({std::vector<uint8_t>(20, 0)}), &used, pcm), CodecErrUnsupported);
}

}  // namespace
}  // namespace zkaudec
