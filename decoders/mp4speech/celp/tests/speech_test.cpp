// Speech frames with the synthetic code books: a writer builds access units of every layout from one set of
// fields, and each mode runs from the access unit to PCM; the gains are held against their double-precision
// definitions.
#include "decoders/mp4speech/celp/celp.h"
#include "decoders/mp4speech/celp/core.h"
#include "decoders/mp4speech/celp/tests/stream_writer.h"
#include "decoders/mp4speech/celp/tests/synthetic_books.h"

#include <zkaudec/mp4speech.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace zkaudec {
namespace {

using mp4celp::testing::BitWriter;
using mp4celp::testing::Blocks;
using mp4celp::testing::Layout;
using mp4celp::testing::SyntheticBooks;

Layout Mpe8() { return {}; }
Layout Mpe16() {
  Layout l;
  l.rateMode = 1, l.configuration = 0, l.positionBits = 20, l.pulses = 5, l.enhPositionBits = 12, l.enhPulses = 4;
  return l;
}
Layout Rpe() {
  Layout l;
  l.excitation = 1, l.rateMode = 1, l.configuration = 0, l.subframes = 6;
  return l;
}

// One frame's fields; subframe fields are delay, positions, signs, gain (RPE: delay, shape, adaptive, fixed).
struct Fields {
  int tx = 1, interpolation = 0, lpcPresent = 1, signalMode = 0, rms = 40;
  uint32_t lsp[10] = {};
  uint32_t sub[10][4] = {};
  uint32_t enh[3][10][4] = {};
  uint32_t bwsLsp[6] = {};
  uint32_t bws[8][4] = {};
};

constexpr int kLsp8[5] = {4, 4, 7, 6, 1};
constexpr int kLsp16[10] = {5, 5, 7, 7, 1, 4, 4, 7, 5, 1};

int SubWidth(const Layout& l, int field, int k) {
  if (l.excitation) {
    const int widths[4] = {8, l.configuration < 2 ? 11 : 12, 6, k == 0 ? 5 : 3};
    return widths[field];
  }
  const int widths[4] = {l.rateMode ? 9 : 8, l.positionBits, l.pulses, l.rateMode ? 7 : 6};
  return widths[field];
}

// The class of each bit of a field, most significant first.
struct ClassMap {
  const char* lsp[10];
  const char *rms, *mode;
  const char* sub[4];  // "*d" for a whole field in class d
  const char* laterFixed;
};
const ClassMap kMap8 = {
    {"3311", "4331", "2333332", "444444", "2"}, "002444", "11", {"01122333", "*4", "*3", "444322"}, ""};
const ClassMap kMap16 = {{"00000", "21100", "0100000", "2433323", "0", "3210", "2311", "2323322", "33334", "2"},
                         "002444",
                         "11",
                         {"111223344", "*4", "*3", "4444322"},
                         ""};
const ClassMap kMapRpe = {{"00000", "21100", "0100000", "2433323", "0", "3210", "2311", "2323322", "33334", "2"},
                          "",
                          "",
                          {"11122334", "*4", "000244", "00244"},
                          "024"};

void PutClassBits(BitWriter& b, uint32_t value, int width, const char* map, int c) {
  if (map[0] == '*') {
    if (map[1] - '0' == c) b.Put(value, width);
    return;
  }
  for (int bit = width - 1; bit >= 0; --bit)
    if (map[width - 1 - bit] - '0' == c) b.Put((value >> bit) & 1, 1);
}

// The parts of one access unit.
std::vector<std::vector<uint8_t>> Write(const Layout& l, const Fields& f) {
  const bool wide = l.rateMode == 1;
  const int* lspWidths = wide ? kLsp16 : kLsp8;
  const int lspCount = wide ? 10 : 5;
  std::vector<BitWriter> parts(l.ep ? 5 : 1);
  BitWriter& first = parts[0];
  if (l.silence) first.Put(uint32_t(f.tx), 2);
  if (f.tx != 1) {
    if (f.tx == 2) {
      const std::vector<int> sent = wide ? std::vector<int>{0, 1, 2, 3, 5, 6} : std::vector<int>{0, 1, 2};
      for (int i : sent) first.Put(f.lsp[i], lspWidths[i]);
    }
    first.Put(uint32_t(f.rms), 6);
    for (int k = 1; k < int(parts.size()); ++k) parts[k].Put(0, 8);
  } else if (l.objectType == 8) {
    if (l.fineRate) first.Put(uint32_t(f.interpolation), 1).Put(uint32_t(f.lpcPresent), 1);
    if (f.lpcPresent)
      for (int i = 0; i < lspCount; ++i) first.Put(f.lsp[i], lspWidths[i]);
    if (!l.excitation) first.Put(uint32_t(f.signalMode), 2).Put(uint32_t(f.rms), 6);
    for (int k = 0; k < l.subframes; ++k)
      for (int field = 0; field < 4; ++field) first.Put(f.sub[k][field], SubWidth(l, field, k));
  } else {
    const ClassMap& map = l.excitation ? kMapRpe : wide ? kMap16 : kMap8;
    for (int c = 0; c < 5; ++c) {
      BitWriter& b = parts[l.ep ? c : 0];
      if (c == 0 && l.fineRate) b.Put(uint32_t(f.interpolation), 1).Put(uint32_t(f.lpcPresent), 1);
      if (f.lpcPresent)
        for (int i = 0; i < lspCount; ++i) PutClassBits(b, f.lsp[i], lspWidths[i], map.lsp[i], c);
      if (!l.excitation) {
        PutClassBits(b, uint32_t(f.signalMode), 2, map.mode, c);
        PutClassBits(b, uint32_t(f.rms), 6, map.rms, c);
      }
      for (int k = 0; k < l.subframes; ++k)
        for (int field = 0; field < 4; ++field) {
          const char* m = l.excitation && field == 3 && k > 0 ? map.laterFixed : map.sub[field];
          PutClassBits(b, f.sub[k][field], SubWidth(l, field, k), m, c);
        }
    }
  }
  std::vector<std::vector<uint8_t>> out;
  for (BitWriter& b : parts) out.push_back(b.bytes.empty() ? std::vector<uint8_t>{0} : b.bytes);
  for (int j = 0; j < l.enh; ++j) {
    BitWriter b;
    if (f.tx == 1)
      for (int k = 0; k < l.subframes; ++k)
        b.Put(f.enh[j][k][1], l.enhPositionBits).Put(f.enh[j][k][2], l.enhPulses).Put(f.enh[j][k][3], 4);
    out.push_back(b.bytes.empty() ? std::vector<uint8_t>{0} : b.bytes);
  }
  if (l.bws) {
    BitWriter b;
    static constexpr int kWidths[6] = {4, 7, 4, 6, 7, 4};
    if (f.tx == 1 || f.tx == 2)
      for (int i = 0; i < (f.tx == 1 ? 6 : 4); ++i) b.Put(f.bwsLsp[i], kWidths[i]);
    if (f.tx == 1)
      for (int k = 0; k < l.bwsSubframes; ++k)
        b.Put(f.bws[k][0], 3).Put(f.bws[k][1], l.bwsPositionBits).Put(f.bws[k][2], l.bwsPulses).Put(f.bws[k][3], 11);
    out.push_back(b.bytes.empty() ? std::vector<uint8_t>{0} : b.bytes);
  }
  return out;
}

struct Decoder {
  void* handle = nullptr;
  Result opened = E_FAIL;
  Decoder(const Layout& l, int32_t postFilter = 0, uint32_t mode = 2, int32_t selection = 0,
          const mp4celp::Mp4CelpDecCodeBooks* books = &SyntheticBooks()) {
    const auto blocks = Blocks(l);
    Mp4CelpDecConfig config = {};
    config.blockCount = uint32_t(blocks.size());
    std::vector<uint8_t> data;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      config.blockBytes[k] = uint32_t(blocks[k].size());
      data.insert(data.end(), blocks[k].begin(), blocks[k].end());
    }
    config.postFilter = postFilter;
    config.errorMode = mode;
    config.layerSelection = selection;
    config.channels = 1;
    const CodecOpenDefaults defaults = {};
    opened = Mp4CelpDecOpenWith(books, &handle, &defaults, &config, data.data(), uint32_t(data.size()));
  }
  ~Decoder() {
    if (handle != nullptr) kMp4CelpDecOps.close(handle);
  }
  // Decodes one unit; the samples written, or an empty vector with `result` set on failure.
  std::vector<int16_t> Run(const std::vector<std::vector<uint8_t>>& parts, bool bad = false) {
    Mp4SpeechDecodeSide side = {};
    std::vector<uint8_t> bytes;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      side.partBytes[k] = uint32_t(parts[k].size());
      bytes.insert(bytes.end(), parts[k].begin(), parts[k].end());
    }
    side.badFrame = bad;
    std::vector<int16_t> pcm(640);
    uint32_t written = 0, flags = 0;
    used = 0;
    result = kMp4CelpDecOps.decode(handle, &side, bytes.data(), uint32_t(bytes.size()), &used,
                                   reinterpret_cast<uint8_t*>(pcm.data()), 1280, &written, 0, &flags);
    total = uint32_t(bytes.size());
    pcm.resize(written / 2);
    return pcm;
  }
  Result result = E_FAIL;
  uint32_t used = 0, total = 0;
};

// Deterministic fields for frame `seed`: every index within its width.
Fields Random(const Layout& l, uint32_t seed) {
  uint32_t x = seed * 2654435761u + 12345;
  auto next = [&](int width) {
    x = x * 1664525u + 1013904223u;
    const uint32_t v = x ^ (x >> 13) * 97u;
    return width >= 32 ? v : v & ((1u << width) - 1);
  };
  Fields f;
  const bool wide = l.rateMode == 1;
  for (int i = 0; i < (wide ? 10 : 5); ++i) f.lsp[i] = next((wide ? kLsp16 : kLsp8)[i]);
  if (l.fineRate) f.interpolation = int(next(1)), f.lpcPresent = next(2) != 0;
  f.signalMode = int(next(2));
  f.rms = 30 + int(next(5));
  for (int k = 0; k < l.subframes; ++k) {
    for (int field = 0; field < 4; ++field) f.sub[k][field] = next(SubWidth(l, field, k));
    if (!l.excitation) f.sub[k][0] = next(7);  // lags within the first range
  }
  for (auto& layer : f.enh)
    for (auto& sub : layer) sub[1] = next(l.enhPositionBits), sub[2] = next(l.enhPulses), sub[3] = next(4);
  for (int i = 0; i < 6; ++i) f.bwsLsp[i] = next(i == 1 || i == 4 ? 7 : i == 3 ? 6 : 4);
  for (auto& sub : f.bws)
    sub[0] = next(3), sub[1] = next(l.bwsPositionBits), sub[2] = next(l.bwsPulses), sub[3] = next(11);
  return f;
}

double Rms(const std::vector<int16_t>& pcm) {
  double e = 0;
  for (int16_t v : pcm) e += double(v) * v;
  return pcm.empty() ? 0 : std::sqrt(e / double(pcm.size()));
}

// Decodes `frames` frames of random fields; the concatenated output (empty on the first failure).
std::vector<int16_t> Stream(Decoder& d, const Layout& l, int frames, uint32_t seed = 1) {
  std::vector<int16_t> all;
  for (int n = 0; n < frames; ++n) {
    const auto pcm = d.Run(Write(l, Random(l, seed + uint32_t(n))));
    if (d.result != S_OK) {
      ADD_FAILURE() << "frame " << n << ": " << d.result;
      return {};
    }
    all.insert(all.end(), pcm.begin(), pcm.end());
  }
  return all;
}

TEST(CelpSpeech, EveryClassLayoutDecodesTheSameFields) {
  // The same fields in stream order (object type 8), in the five classes of one part, in five parts, and with a
  // TX_flag before them give the same samples.
  Layout fine = Mpe16();
  fine.fineRate = 1;
  for (const Layout& base : {Mpe8(), Mpe16(), Rpe(), fine}) {
    std::vector<std::vector<int16_t>> outputs;
    for (int variant = 0; variant < 4; ++variant) {
      Layout l = base;
      l.objectType = variant == 0 ? 8 : 24;
      l.ep = variant == 2;
      l.silence = variant == 3;
      Decoder d(l, 1);
      ASSERT_EQ(d.opened, S_OK);
      outputs.push_back(Stream(d, l, 6));
      EXPECT_EQ(d.used, d.total);
    }
    ASSERT_GT(Rms(outputs[0]), 1.0) << base.excitation << base.rateMode;
    for (int variant = 1; variant < 4; ++variant) EXPECT_EQ(outputs[variant], outputs[0]) << variant;
  }
}

TEST(CelpSpeech, TheSecondFrameOfAPauseRefreshesItsNoiseGainOnlyBeyondThreeDecibels) {
  // Speech, then two energy updates: the first one after speech always takes its level at once; the second
  // does so only when its first rms lies 3 dB or more (10 log10 of the ratio) from the first one's, else its
  // gain is smoothed 7 : 1. An update 16 steps up moves its first subframe by 1.9 dB, 32 steps by 3.9 dB.
  Layout l = Mpe8();
  l.silence = 1;
  const auto rms = [](int index) { return 7932.0 / 1024 * (std::pow(1025.0, (index + 1) / 64.0) - 1); };
  for (auto [step, refreshed] : {std::pair{16, false}, {32, true}}) {
    Decoder d(l);
    for (int n = 0; n < 2; ++n) {
      Fields speech = Random(l, 60 + uint32_t(n));
      speech.signalMode = 0, speech.rms = 30;
      ASSERT_EQ(d.Run(Write(l, speech)).size(), 160u);
    }
    Fields update;
    update.tx = 3, update.rms = 30;
    ASSERT_EQ(d.Run(Write(l, update)).size(), 160u);
    update.rms = 30 + step;
    const auto pcm = d.Run(Write(l, update));
    ASSERT_EQ(pcm.size(), 160u);
    double e = 0;
    for (int i = 120; i < 160; ++i) e += double(pcm[std::size_t(i)]) * pcm[std::size_t(i)];
    const double level = std::sqrt(e / 40) / (0.8 * rms(30 + step));
    if (refreshed) {
      EXPECT_GT(level, 0.8) << step;
    } else {
      EXPECT_LT(level, 0.7) << step;
    }
  }
}

TEST(CelpSpeech, ObjectTypeEightIgnoresTheBadFrameFlag) {
  Layout l = Mpe8();
  l.objectType = 8;
  Decoder flagged(l, 1, 0), clear(l, 1, 0);
  for (int n = 0; n < 6; ++n) {
    const auto unit = Write(l, Random(l, 40 + uint32_t(n)));
    const auto a = flagged.Run(unit, true), b = clear.Run(unit);
    ASSERT_EQ(a.size(), 160u) << n;
    EXPECT_EQ(a, b) << n;
  }
}

TEST(CelpSpeech, FineRateControlKeepsTheLastVectorWithoutIndices) {
  // A frame without LSP indices after one that was not interpolated keeps the last vector: the same as sending
  // that vector's indices again (with no prediction).
  Layout l = Mpe8();
  l.fineRate = 1;
  Fields first = Random(l, 7);
  first.lsp[4] = 0;
  first.interpolation = 0, first.lpcPresent = 1;
  Fields again = Random(l, 8);
  again.interpolation = 0, again.lpcPresent = 1;
  std::memcpy(again.lsp, first.lsp, sizeof first.lsp);
  Fields absent = again;
  absent.lpcPresent = 0;
  Decoder a(l), b(l);
  a.Run(Write(l, first));
  b.Run(Write(l, first));
  const auto withIndices = a.Run(Write(l, again));
  const auto withoutIndices = b.Run(Write(l, absent));
  ASSERT_EQ(a.result, S_OK);
  ASSERT_EQ(b.result, S_OK);
  EXPECT_EQ(withoutIndices, withIndices);
  // After an interpolated frame (its vector sent ahead), the next frame without the flag decodes no LSP indices:
  // whatever it carries, or without any, it interpolates towards the vector already sent.
  Fields interpolated = Random(l, 9);
  interpolated.interpolation = 1;
  Fields other = again;
  other.lsp[0] ^= 3, other.lsp[2] ^= 21;
  std::vector<int16_t> next[3];
  int i = 0;
  for (const Fields* f : {&again, &other, &absent}) {
    Decoder d(l);
    d.Run(Write(l, first));
    ASSERT_EQ(d.Run(Write(l, interpolated)).size(), 160u);
    next[i++] = d.Run(Write(l, *f));
  }
  EXPECT_EQ(next[0].size(), 160u);
  EXPECT_EQ(next[1], next[0]);
  EXPECT_EQ(next[2], next[0]);
}

TEST(CelpSpeech, EnhancementLayersAddToTheBaseAndASelectionDropsThem) {
  Layout base = Mpe8();
  Layout layered = base;
  layered.enh = 2;
  Decoder plain(base), all(layered), selected(layered, 0, 2, 1);
  ASSERT_EQ(all.opened, S_OK);
  const auto a = Stream(plain, base, 5), b = Stream(all, layered, 5), c = Stream(selected, layered, 5);
  EXPECT_EQ(c, a);
  EXPECT_NE(b, a);
  ASSERT_EQ(b.size(), a.size());
  EXPECT_EQ(all.used, all.total);
  // The extra pulses add energy.
  EXPECT_GT(Rms(b), Rms(a));
}

TEST(CelpSpeech, ResetStartsTheInterpolationFromTheInitialVector) {
  // Two streams whose first frames differ only in their LSP indices, each followed by a Reset and the same frame
  // (direct LSP indices, no pitch): the first subframes interpolate from the initial vector, not from the vector
  // decoded before the Reset, so both give the same samples.
  const Layout l = Mpe8();
  Fields before = Random(l, 3), other = before, after = Random(l, 5);
  before.lsp[4] = other.lsp[4] = after.lsp[4] = 0;
  other.lsp[0] ^= 5, other.lsp[2] ^= 37;
  for (int k = 0; k < l.subframes; ++k) after.sub[k][0] = 255;
  after.signalMode = before.signalMode = other.signalMode;
  after.rms = before.rms = other.rms;
  std::vector<int16_t> out[2];
  for (int i = 0; i < 2; ++i) {
    Decoder d(l);
    ASSERT_EQ(d.Run(Write(l, i == 0 ? before : other)).size(), 160u);
    ASSERT_EQ(kMp4CelpDecOps.reset(d.handle, 0), S_OK);
    out[i] = d.Run(Write(l, after));
    ASSERT_EQ(out[i].size(), 160u);
  }
  EXPECT_EQ(out[0], out[1]);
  EXPECT_GT(Rms(out[0]), 0);
}

TEST(CelpSpeech, BandwidthLayerWidensTheBaseAndReadsItsOwnBlock) {
  Layout l = Mpe8();
  l.bws = 1;
  l.bwsSubframes = 4;
  Decoder d(l, 1);
  ASSERT_EQ(d.opened, S_OK);
  const auto wide = Stream(d, l, 6);
  ASSERT_EQ(wide.size(), 6u * 320);
  EXPECT_GT(Rms(wide), 1.0);
  // With two enhancement layers and a selection of the base layer only, the bandwidth layer still reads its own
  // block: the same samples as the stream without enhancement layers.
  Layout layered = l;
  layered.enh = 2;
  Decoder selected(layered, 1, 2, 1);
  ASSERT_EQ(selected.opened, S_OK);
  EXPECT_EQ(Stream(selected, layered, 6), wide);
  // Pauses with and without LSP indices.
  for (int tx : {2, 3, 0}) {
    Layout quiet = l;
    quiet.silence = 1;
    Decoder q(quiet, 1, 0);
    Stream(q, quiet, 2);
    Fields f = Random(quiet, 3);
    f.tx = tx;
    EXPECT_EQ(q.Run(Write(quiet, f)).size(), 320u) << tx;
  }
}

TEST(CelpSpeech, BadFramesConcealAndTheNextGoodFrameDecodes) {
  for (const Layout& base : {Mpe8(), Mpe16(), Rpe()}) {
    for (uint32_t mode : {0u, 1u}) {
      Layout l = base;
      l.enh = base.excitation ? 0 : 1;
      l.bws = base.rateMode == 0;
      l.bwsSubframes = 4;
      Decoder d(l, 1, mode);
      ASSERT_EQ(d.opened, S_OK);
      Stream(d, l, 4);
      // A run of bad frames repeats the last rms and fades it out; mode 1 also keeps the last good gains, so
      // that every frame is quieter than the one before. The regular-pulse layer conceals nothing.
      std::vector<double> levels;
      for (int n = 0; n < 8; ++n) {
        const auto pcm = d.Run(Write(l, Random(l, 100 + uint32_t(n))), true);
        ASSERT_EQ(d.result, S_OK);
        levels.push_back(Rms(pcm));
      }
      if (!base.excitation) {
        EXPECT_LT(levels.back(), 0.4 * levels.front()) << base.rateMode << " " << mode;
        for (std::size_t n = 1; mode == 1 && n < levels.size(); ++n)
          EXPECT_LT(levels[n], levels[n - 1]) << base.rateMode << " frame " << n;
      }
      const auto good = d.Run(Write(l, Random(l, 200)));
      EXPECT_EQ(d.result, S_OK);
      EXPECT_FALSE(good.empty());
    }
  }
}

// The samples of each mode, pinned as a hash: the same on every processor the library is built for.
TEST(CelpSpeech, OutputIsTheSameOnEveryProcessor) {
  Layout bws = Mpe8();
  bws.bws = 1;
  bws.bwsSubframes = 4;
  bws.enh = 1;
  Layout fine = Mpe16();
  fine.fineRate = 1;
  Layout layered = Mpe8();
  layered.enh = 3;
  const Layout layouts[] = {Mpe8(), Mpe16(), Rpe(), bws, fine, layered};
  std::vector<uint32_t> hashes;
  for (const Layout& l : layouts) {
    Decoder d(l, 1, 0);
    uint32_t hash = 2166136261u;
    for (int n = 0; n < 8; ++n)
      for (int16_t v : d.Run(Write(l, Random(l, uint32_t(n))), n == 5 || n == 6))
        hash = (hash ^ uint16_t(v)) * 16777619u;
    hashes.push_back(hash);
  }
  EXPECT_EQ(hashes, (std::vector<uint32_t>{4014938368, 1223462189, 1779299594, 3157971076, 869756219, 3732923907}));
}

TEST(CelpBooks, SuppliedBooksBeginWithTheRowsThatTheFormatQuotes) {
  const mp4celp::Mp4CelpDecCodeBooks* books = mp4celp::kCodeBooks;
  if (books == nullptr) GTEST_SKIP() << "this build holds no code books";
  const std::vector<int16_t> first(books->lsp8.first[0][0], books->lsp8.first[0][0] + 5);
  const std::vector<int16_t> second(books->lsp8.second[0], books->lsp8.second[0] + 5);
  const std::vector<int16_t> predictive(books->lsp8.predictive[0], books->lsp8.predictive[0] + 5);
  EXPECT_EQ(first, (std::vector<int16_t>{2465, 3900, 5664, 7874, 9529}));
  EXPECT_EQ(second, (std::vector<int16_t>{-1126, -109, 2708, -1644, 4815}));
  EXPECT_EQ(predictive, (std::vector<int16_t>{2532, 3998, 7136, 9485, 5083}));
  EXPECT_EQ(std::vector<int16_t>(books->bwsPredictor[0], books->bwsPredictor[0] + 4),
            (std::vector<int16_t>{6025, 5743, 4386, 5161}));
  EXPECT_EQ(std::vector<int16_t>(books->bwsPredictor[1], books->bwsPredictor[1] + 4),
            (std::vector<int16_t>{3826, 3609, 2552, 2645}));
  EXPECT_EQ(std::vector<int16_t>(books->bwsGains[0][0], books->bwsGains[0][0] + 2), (std::vector<int16_t>{29, 10}));
}

TEST(CelpSpeech, WithoutTheBooksSpeechIsRefusedAndNoiseStillDecodes) {
  Layout l = Mpe8();
  l.silence = 1;
  Decoder d(l, 0, 0, 0, nullptr);
  ASSERT_EQ(d.opened, S_OK);
  d.Run(Write(l, Random(l, 1)));
  EXPECT_EQ(d.result, CodecErrUnsupported);
  Fields pause = Random(l, 2);
  pause.tx = 3;
  EXPECT_EQ(d.Run(Write(l, pause)).size(), 160u);
}

// One multi-pulse subframe with a flat filter (every k = 0), so that l = rms sqrt(n).
struct Subframe {
  mp4celp::Mp4CelpDecLayerDesc geometry = {};
  mp4celp::Mp4CelpDecMpeMemory memory = {};
  int16_t lpc[10] = {};
  mp4celp::Mp4CelpDecPulseFields fields[4] = {};
  mp4celp::Mp4CelpDecMpeInput in = {};
  int32_t e[80] = {}, fixed[80] = {};
  Subframe() {
    in.geometry = &geometry;
    in.length = 40, in.subframes = 4, in.order = 10, in.pulses = 5, in.enhPulses = 2, in.lagCode = -1;
    in.rmsIndex = 40, in.previousTx = 1, in.lpc = lpc, in.fields = fields;
    mp4celp::Mp4CelpDecBuildTracks(40, 5, geometry.baseTracks);
    mp4celp::Mp4CelpDecBuildTracks(40, 10, geometry.enhTracks);
    in.tracks = &geometry.baseTracks, in.tenTracks = &geometry.enhTracks;
    in.gainTable = &SyntheticBooks().gains8[0][0][0][0], in.gainEntries = 64, in.gainQ = 14;
    in.enhancementGains = SyntheticBooks().enhancementGains;
    in.conceal.mode = 2;
    memory.storedGa = memory.storedGf = mp4celp::Mp4CelpDecGainOf(1, 0);
  }
  void Run() { mp4celp::Mp4CelpDecMpeSubframe(in, memory, e, fixed); }
  double Level(const int32_t* x) const {
    double sum = 0;
    for (int i = 0; i < in.length; ++i) sum += (x[i] / 32768.0) * (x[i] / 32768.0);
    return std::sqrt(sum);
  }
};

TEST(CelpGains, AdaptiveAndFixedShareTheCodedLevel) {
  // |ga v| = t_a l and |gf c'| = t_f l, with l = rms sqrt(n), whatever the level of the history: a loud one
  // (rms near full scale) must not overflow the energy.
  const double x = 8192.0 / 32768 * 41 / 64;  // subframe 0 of 4, from a start at 0
  const double l = 7932.0 / 1024 * (std::pow(1025.0, x) - 1) * std::sqrt(40.0);
  for (double amplitude : {3.0, 30000.0}) {
    for (uint32_t index : {9u, 27u, 63u}) {
      Subframe s;
      for (int i = 0; i < mp4celp::kHistory; ++i) s.memory.history[i] = int32_t(amplitude * 32768 * std::sin(i * 0.3));
      s.fields[0] = {69, 0x1234, 0x15, index};  // lag 40, no fraction
      s.Run();
      int32_t adaptive[40];
      for (int i = 0; i < 40; ++i) adaptive[i] = s.e[i] - s.fixed[i];
      const uint32_t adaptiveStep = index % 8, fixedStep = 1 + index / 8;
      const double ta = adaptiveStep / 8.0, tf = fixedStep / 8.0;
      EXPECT_NEAR(s.Level(adaptive), ta * l, ta * l * 0.004 + 0.01) << amplitude << " " << index;
      EXPECT_NEAR(s.Level(s.fixed), tf * l, tf * l * 0.004) << amplitude << " " << index;
    }
  }
}

TEST(CelpGains, EnhancementLayerAddsItsOwnShareAndBadFramesDropIt) {
  Subframe base, layered, concealed;
  for (Subframe* s : {&base, &layered, &concealed}) {
    s->fields[0] = {255, 0x0321, 0x0A, 8};  // no pitch
    s->fields[1] = {0, 0x9, 0x1, 5};
  }
  layered.in.enhLayers = concealed.in.enhLayers = 1;
  concealed.in.conceal = {0x1FB, 0, 1, 0, 0};
  concealed.memory.savedRms = int32_t(65536 * 7932.0 / 1024 * (std::pow(1025.0, 8192.0 / 32768 * 41 / 64) - 1));
  base.Run();
  layered.Run();
  concealed.Run();
  int32_t added[40];
  for (int i = 0; i < 40; ++i) added[i] = layered.e[i] - base.e[i];
  const double l = 7932.0 / 1024 * (std::pow(1025.0, 8192.0 / 32768 * 41 / 64) - 1) * std::sqrt(40.0);
  EXPECT_NEAR(layered.Level(added), 6211.0 / 16384 * l, 6211.0 / 16384 * l * 0.004);  // index 5 of mode 0
  // A concealed subframe keeps the base pulses at the repeated level but drops the enhancement.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(concealed.e[i] == 0, base.e[i] == 0) << i;
}

TEST(CelpGains, EnhancementLayersComeAfterTheHistoryAndItsEnhancement) {
  // The base layer's adaptive code book must not depend on the layers decoded (a base-only decoder stays with
  // the encoder), and the adaptive excitation enhancement works on the base excitation: the enhancement layers
  // add their pulses to the output alone.
  Subframe base, layered;
  for (Subframe* s : {&base, &layered}) {
    for (int i = 0; i < mp4celp::kHistory; ++i) s->memory.history[i] = int32_t(900 * 32768 * std::sin(i * 0.4));
    s->fields[0] = {69, 0x0321, 0x0A, 27};  // lag 40
    s->fields[1] = {0, 0x9, 0x1, 5};
    s->in.signalMode = 2;
    s->in.postFilter = 1;
  }
  layered.in.enhLayers = 1;
  base.Run();
  layered.Run();
  EXPECT_TRUE(std::equal(base.memory.history, base.memory.history + mp4celp::kHistory, layered.memory.history));
  bool added = false;
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(layered.e[i] - base.e[i], layered.fixed[i] - base.fixed[i]) << i;
    added = added || layered.fixed[i] != base.fixed[i];
  }
  EXPECT_TRUE(added);
}

double Norm(const double* x, int n) {
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += x[i] * x[i];
  return std::sqrt(sum);
}

// The adaptive vector of an integer lag T >= n with no fraction: the history T samples back, through the filter's
// centre tap 32767 (2 ((u 32767) >> 16) for each sample).
std::vector<double> AdaptiveOfWholeLag(const int32_t* history, int lag, int n) {
  std::vector<double> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[std::size_t(i)] = history[mp4celp::kHistory - lag + i] * (32767.0 / 32768);
  return v;
}

// After a run of bad frames (state 5 starts a recovery unless one is under way; it lasts four subframes), an
// adaptive gain above 1 is held to 1 and the fixed gain divided by what it was, while the recovery covers at most
// 80 samples; up to 160 the gain is eased half way to 1; without a recovery the gains stand.
TEST(CelpGains, RecoveryHoldsTheAdaptiveGainToOneThenEasesIt) {
  struct Row {
    int bfiState, recovery;
    int ease;  // 0: held to 1, 1: eased, 2: unchanged
    int recoveryAfter;
  };
  const Row rows[] = {{5, 0, 0, 2}, {0, 1, 0, 2}, {0, 2, 0, 3}, {0, 3, 1, 4}, {0, 4, 1, 0}, {0, 0, 2, 0}, {5, 3, 1, 4}};
  for (const Row& row : rows) {
    Subframe plain, recovering;
    for (Subframe* s : {&plain, &recovering}) {
      for (int i = 0; i < mp4celp::kHistory; ++i) s->memory.history[i] = int32_t(3.0 * 32768 * std::sin(i * 0.3));
      s->fields[0] = {69, 0x1234, 0x15, 63};  // lag 40; t_a 7/8, t_f 1
    }
    const std::vector<double> v = AdaptiveOfWholeLag(plain.memory.history, 40, 40);
    recovering.in.conceal = {0, 1, row.bfiState, 0, 0};
    recovering.memory.recovery = int16_t(row.recovery);
    plain.Run();
    recovering.Run();
    int32_t a0[40], a1[40];
    for (int i = 0; i < 40; ++i) a0[i] = plain.e[i] - plain.fixed[i], a1[i] = recovering.e[i] - recovering.fixed[i];
    const double normV = Norm(v.data(), 40) / 32768;
    const double ga = plain.Level(a0) / normV;
    ASSERT_GT(ga, 2.0);  // a quiet history: the coded level needs a large adaptive gain
    const double held = row.ease == 0 ? 1.0 : row.ease == 1 ? (ga + 1) / 2 : ga;
    EXPECT_NEAR(recovering.Level(a1), held * normV, 0.005 * held * normV) << row.bfiState << " " << row.recovery;
    const double fixedLevel = plain.Level(plain.fixed) * held / ga;
    EXPECT_NEAR(recovering.Level(recovering.fixed), fixedLevel, 0.005 * fixedLevel)
        << row.bfiState << " " << row.recovery;
    EXPECT_EQ(recovering.memory.recovery, row.recoveryAfter) << row.bfiState << " " << row.recovery;
  }
}

// A bad frame after voiced ones (flag bit 5, last signal mode 2 or 3) repeats the adaptive part at 31128 (0.95)
// times the fade, 31294 for a first bad subframe of 40 samples at 8 kHz, and a fixed part in proportion to the
// adaptive vector's level (1636 sqrt(Ev / Ec)) whatever its pulses: a history twice as loud doubles it. The
// history then ends with the new excitation.
TEST(CelpGains, ABadFrameAfterVoicedOnesRepeatsThePitchAtNineteenTwentieths) {
  std::vector<double> fixedLevel;
  for (double amplitude : {3.0, 6.0}) {
    Subframe s;
    for (int i = 0; i < mp4celp::kHistory; ++i) s.memory.history[i] = int32_t(amplitude * 32768 * std::sin(i * 0.3));
    s.fields[0] = {69, 0x1234, 0x15, 63};  // lag 40
    s.in.conceal = {0x20, 0, 1, 2, 0};
    const std::vector<double> v = AdaptiveOfWholeLag(s.memory.history, 40, 40);
    s.Run();
    int32_t a[40];
    for (int i = 0; i < 40; ++i) a[i] = s.e[i] - s.fixed[i];
    EXPECT_NEAR(s.Level(a) / (Norm(v.data(), 40) / 32768), 31128.0 / 32768 * 31294 / 32768, 0.003) << amplitude;
    fixedLevel.push_back(s.Level(s.fixed));
    for (int i = 0; i < 40; ++i) EXPECT_EQ(s.memory.history[mp4celp::kHistory - 40 + i], s.e[i]) << i;
  }
  ASSERT_GT(fixedLevel[0], 0);
  EXPECT_NEAR(fixedLevel[1] / fixedLevel[0], 2.0, 0.02);
}

// After a frame of signal mode 1 (flag bit 5, last signal mode 1) a bad frame's adaptive gain is raised to 26024
// (0.79) times the stored one, when that is below 1.26 and the coded one below the floor; after signal mode 0 it
// stays as coded (0 here). The run of bad subframes counts up in a bad state and restarts in a good one.
TEST(CelpGains, ABadFrameAfterSignalModeOneKeepsAFloorUnderItsPitch) {
  for (auto [lastMode, expected] : {std::pair{1, 26024.0 / 32768}, {0, 0.0}}) {
    Subframe s;
    for (int i = 0; i < mp4celp::kHistory; ++i) s.memory.history[i] = int32_t(3.0 * 32768 * std::sin(i * 0.3));
    s.fields[0] = {69, 0x1234, 0x15, 8};  // lag 40; t_a 0
    s.in.conceal = {0x20, 0, 1, lastMode, 0};
    s.memory.run = 9;
    const std::vector<double> v = AdaptiveOfWholeLag(s.memory.history, 40, 40);
    s.Run();
    int32_t a[40];
    for (int i = 0; i < 40; ++i) a[i] = s.e[i] - s.fixed[i];
    EXPECT_NEAR(s.Level(a) / (Norm(v.data(), 40) / 32768), expected, 0.003) << lastMode;
    EXPECT_EQ(s.memory.run, 10);
  }
  Subframe good;
  good.memory.run = 9;
  good.in.conceal = {0, 0, 0, 2, 0};
  good.Run();
  EXPECT_EQ(good.memory.run, 0);
}

// In error mode 0, a bad frame with flag bit 5 and signal mode 0 or 1 decodes with the saved signal mode (its
// gains and its sharpening): signal mode 1 with a saved 3 decodes as signal mode 3.
TEST(CelpGains, ABadFrameTakesTheSavedSignalMode) {
  const auto run = [](int mode) {
    Subframe s;
    for (int i = 0; i < mp4celp::kHistory; ++i) s.memory.history[i] = int32_t(3.0 * 32768 * std::sin(i * 0.3));
    s.fields[0] = {9, 0x5A5A5, 0x13, 12};  // lag 20
    s.in.signalMode = mode;
    s.in.conceal = {0x20, 0, 1, 0, 3};
    s.Run();
    return std::vector<int32_t>(s.e, s.e + 40);
  };
  EXPECT_EQ(run(1), run(3));
}

// The base layer's fixed contribution reaches the bandwidth layer upsampled by zeros (each sample followed by a 0),
// times a gain of its own in Q12 by signal mode and the upper four bits of the gain index: the format's -9890
// (mode 0, index 0), 27589 (mode 1, index 15) and 22189 (mode 3, index 15).
TEST(CelpGains, TheBandwidthLayerTakesTheBaseContributionUpsampledByZeros) {
  const int32_t base[4] = {1000, -2000, 3001, 7};
  for (auto [mode, index, gain] : {std::tuple{0, 0, -9890}, {1, 15, 27589}, {3, 15, 22189}}) {
    int32_t out[8];
    mp4celp::Mp4CelpDecBwsBaseContribution(base, mode, index, 8, out);
    for (int i = 0; i < 8; ++i) {
      const int32_t upsampled = i % 2 ? 0 : base[i / 2];
      EXPECT_EQ(out[i], std::floor(upsampled * double(gain) / 4096)) << mode << " " << i;
    }
  }
}

// A repeated rms fades by the frames of the run, subframes x n x bfiState samples against 320: with 60-sample
// subframes four to a frame the second bad frame fades by 28540 from its first subframe on, the first by 31294
// (8 kHz). At 16 kHz subframes of up to 40 samples fade by 32580 or 32207, longer ones by 32393 or 31656, and
// those beyond 80 as at 8 kHz. No pitch and a stored fixed gain far above, so that only the rms sets the fixed
// level t_f l.
TEST(CelpGains, RepeatedRmsFadesByTheFramesOfTheRun) {
  struct Row {
    int sampleRateMode, length, bfiState, runBefore, attenuation;
  };
  const Row rows[] = {
      {0, 60, 1, 3, 31294}, {0, 60, 2, 4, 28540}, {0, 60, 3, 8, 28540}, {0, 40, 2, 4, 31294},  // 4 x 40 x 2 = 320
      {1, 40, 1, 0, 32580}, {1, 40, 3, 0, 32207}, {1, 80, 1, 0, 32393}, {1, 80, 2, 0, 31656},
  };
  for (const Row& row : rows) {
    Subframe s;
    s.geometry.sampleRateMode = uint8_t(row.sampleRateMode);
    s.in.length = row.length, s.in.pulses = 4;
    mp4celp::Mp4CelpDecBuildTracks(row.length, 4, s.geometry.baseTracks);
    s.fields[0] = {255, 0x1234, 0x5, 8};  // t_f 2/8
    s.in.conceal = {0x1FB, 0, row.bfiState, 0, 0};
    s.memory.run = int16_t(row.runBefore);
    s.memory.savedRms = 50 * 65536;
    s.memory.storedGf = mp4celp::Mp4CelpDecGainOf(1, 20);
    s.Run();
    const double expected = 2.0 / 8 * 50 * row.attenuation / 32768 * std::sqrt(double(row.length));
    EXPECT_NEAR(s.Level(s.fixed), expected, 0.003 * expected)
        << row.sampleRateMode << " " << row.length << " " << row.bfiState;
  }
}

// Pulse decoding by the format's example of 80 samples and 4 pulses (widths 5, 4, 4, 4; lists {0, 5, .., 75, 3,
// 8, .., 78}, {1, 6, .., 76}, {2, 7, .., 77} and {4, 9, .., 79}): the positions field is read from its least
// significant bit, pulse 3 first, and so is the signs field, a set bit for -1. Indices 17, 0, 7 and 2 put pulses
// at 8, 1, 37 and 14; signs 0101 make pulses 1 and 3 negative.
TEST(CelpTracks, PulsesAreReadFromTheLastOne) {
  Subframe s;
  s.in.length = 80, s.in.pulses = 4;
  mp4celp::Mp4CelpDecBuildTracks(80, 4, s.geometry.baseTracks);
  s.fields[0] = {255, 17u << 12 | 0u << 8 | 7u << 4 | 2u, 0x5, 12};
  s.Run();
  const std::vector<std::pair<int, int>> expected = {{1, -1}, {8, 1}, {14, -1}, {37, 1}};
  std::vector<std::pair<int, int>> found;
  for (int i = 0; i < 80; ++i)
    if (s.fixed[i] != 0) found.emplace_back(i, s.fixed[i] > 0 ? 1 : -1);
  EXPECT_EQ(found, expected);
}

// Pitch sharpening: signal modes 2 and 3 repeat the pulses at the lag, c'[i] = c[i] + beta c'[i - T] with beta 0.6
// and 0.8; modes 0 and 1 leave them alone. The shape of the fixed contribution, its level being the coded one. At
// lag 17 a pulse at 0 repeats from sample 17 on, and again, sharpened, from sample 34.
TEST(CelpAdaptive, SharpeningRepeatsThePulsesAtTheLag) {
  for (auto [delay, lag, positions] : {std::tuple{9u, 20, 0x5A5A5u}, {0u, 17, 0u}}) {
    const auto run = [&, delay = delay, positions = positions](int mode) {
      Subframe s;
      s.fields[0] = {delay, positions, 0x13, 12};  // an empty history, so no adaptive part
      s.in.signalMode = mode;
      s.Run();
      double norm = 0;
      for (int i = 0; i < 40; ++i) norm += double(s.fixed[i]) * s.fixed[i];
      std::vector<double> shape(40);
      for (int i = 0; i < 40; ++i) shape[std::size_t(i)] = s.fixed[i] / std::sqrt(norm);
      return shape;
    };
    const std::vector<double> pulses = run(0);
    int count = 0;
    for (double x : pulses) count += x != 0;
    ASSERT_EQ(count, 5);
    if (lag == 17) {
      ASSERT_NE(pulses[0], 0);
    }
    for (auto [mode, beta] : {std::pair{1, 0.0}, {2, 0.6}, {3, 0.8}}) {
      std::vector<double> model(40);
      for (int i = 0; i < 40; ++i)
        model[std::size_t(i)] = (pulses[std::size_t(i)] != 0 ? (pulses[std::size_t(i)] > 0 ? 1 : -1) : 0) +
                                (i >= lag ? beta * model[std::size_t(i - lag)] : 0);
      const double norm = Norm(model.data(), 40);
      const std::vector<double> shape = run(mode);
      for (int i = 0; i < 40; ++i)
        EXPECT_NEAR(shape[std::size_t(i)], model[std::size_t(i)] / norm, 1e-3) << lag << " " << mode << " " << i;
    }
  }
}

// The adaptive excitation enhancement (post-filter on, signal mode not 0, a pitch): e = (e + c v') / (1 + c) with
// c = 0.4 max(0, <e, v'> / <v', v'>) and v' read again, at the same lag, from the history that now ends with e.
TEST(CelpAdaptive, EnhancementPullsTheExcitationTowardsItsPitchCycle) {
  for (int mode : {0, 2, 3}) {
    Subframe off, on;
    for (Subframe* s : {&off, &on}) {
      for (int i = 0; i < mp4celp::kHistory; ++i) s->memory.history[i] = int32_t(20 * 32768 * std::sin(i * M_PI / 20));
      s->fields[0] = {180, 0x0321, 0x0A, 27};  // lag 80, no fraction: two periods of the history
      s->in.signalMode = mode;
    }
    on.in.postFilter = 1;
    off.Run();
    on.Run();
    const std::vector<double> v = AdaptiveOfWholeLag(off.memory.history, 80, 40);
    double cross = 0, energy = 0, peak = 0;
    for (int i = 0; i < 40; ++i) {
      cross += off.e[i] * v[std::size_t(i)], energy += v[std::size_t(i)] * v[std::size_t(i)];
      peak = std::max(peak, std::abs(double(off.e[i])));
    }
    const double c = mode == 0 ? 0 : 0.4 * std::max(0.0, cross / energy);
    if (mode != 0) {
      ASSERT_GT(c, 0.05) << mode;  // a history that correlates with the new excitation
    }
    for (int i = 0; i < 40; ++i)
      EXPECT_NEAR(on.e[i], (off.e[i] + c * v[std::size_t(i)]) / (1 + c), 1e-4 * peak + 2) << mode << " " << i;
  }
}

// The bandwidth layer's LSPs, by the format's formulas: vector = (coef r + pred / 4) >> 13 from the residual r of
// the code books and the prediction pred = MA0 row1 + MA1 row2 + W b, where rows 1 and 2 are the two residuals
// before (4 r each, saturated) and b the 8 kHz vector; W and coef are the format's numbers, MA0 and MA1 the book set's.
// Flag bit 8 replaces the newest row by the residual that would have given the last frame's vector again: (v 2^15 -
// pred) / coef. A pause (TX_flag 0) takes 7/8 of the last vector and 1/8 of the non-speech one (the initial vector
// while no non-speech frame came), and its row is the residual that gives that vector.
struct BwsModel {
  static constexpr int32_t kCoef[20] = {32307, 29035, 32346, 29547, 27530, 28237, 27312, 24644, 27090, 23277,
                                        20474, 21357, 22134, 22373, 21710, 20912, 20712, 20797, 20987, 23026};
  static constexpr int32_t kBaseWeight[20] = {16438, 16363, 16258, 16625, 16492, 16832, 16688, 16911, 16822, 17241};
  int64_t row1[20], row2[20];
  int64_t last[20];
  BwsModel() {
    for (int i = 0; i < 20; ++i) row1[i] = row2[i] = i < 10 ? 0 : (i + 1) * 32768 / 21, last[i] = (i + 1) * 32768 / 21;
  }
  // kind: 'S' a speech frame, 'F' one with flag bit 8, 'P' a pause.
  std::vector<int16_t> Frame(const uint32_t* index, const int16_t* base, char kind) {
    const mp4celp::Mp4CelpDecCodeBooks& b = SyntheticBooks();
    static constexpr int kStarts[4] = {0, 16, 80, 208};
    int64_t residual[20], pred[20];
    std::vector<int16_t> v(20);
    for (int i = 0; i < 20; ++i) {
      residual[i] = i < 10 ? b.bwsSpeechFirst[index[0]][i] : b.bwsSpeechFirst[16 + index[1]][i - 10];
      residual[i] += b.bwsSpeechSecond[kStarts[i / 5] + index[2 + i / 5]][i % 5];
      pred[i] =
          b.bwsPredictor[0][i] * row1[i] + b.bwsPredictor[1][i] * row2[i] + (i < 10 ? kBaseWeight[i] * base[i] : 0);
      v[std::size_t(i)] = kind == 'P' ? int16_t((last[i] * 28672 + (i + 1) * 32768 / 21 * 4096) >> 15)
                                      : int16_t((kCoef[i] * residual[i] + (pred[i] >> 2)) >> 13);
    }
    for (int i = 0; i < 20; ++i) {
      const int64_t target = kind == 'P' ? v[std::size_t(i)] : last[i];
      row2[i] = row1[i];
      row1[i] =
          std::clamp<int64_t>(kind == 'S' ? 4 * residual[i] : (target * 32768 - pred[i]) / kCoef[i], -32768, 32767);
      last[i] = v[std::size_t(i)];
    }
    return v;
  }
};

// The 8 kHz quantiser from the start set p[k] = (k + 1) 32768 / 11, with first stages equal to it.
// - A speech frame with the predictive flag: (16384 p + 16383 first +- 2^11 v) >> 15. With first = p and v = 160
//   the sum falls p short of the exact multiple p + 10 (or p - 10 for an index of the upper half of the split),
//   so each entry is p + 10 - 1 or p - 10 - 1.
// - A non-speech frame has no prediction, whatever its flag, and only the first split of the second stage,
//   added as v >> 3 (v = 40 (k + 1): p + 5 (k + 1) in the lower half, p in the upper); before any speech frame it
//   is not blended with the last vector.
TEST(CelpLsp, NarrowbandPredictionAndTheNonSpeechForm) {
  auto books = std::make_unique<mp4celp::Mp4CelpDecCodeBooks>(SyntheticBooks());
  int16_t start[10];
  for (int k = 0; k < 10; ++k) start[k] = int16_t((k + 1) * 32768 / 11);
  for (int k = 0; k < 5; ++k) {
    books->lsp8.first[0][2][k] = start[k], books->lsp8.first[1][4][k] = start[5 + k];
    books->lsp8.predictive[3][k] = 160, books->lsp8.predictive[64 + 5][k] = 160;
    books->lsp8.second[3][k] = int16_t(40 * (k + 1));
  }
  const uint32_t index[5] = {2, 4, 3, 32 + 5, 1};  // the second split's index in its upper half: subtracted
  int16_t vector[10];
  mp4celp::Mp4CelpDecLspPath speech{};
  mp4celp::Mp4CelpDecDecodeLsp(books.get(), false, false, true, 1, index, speech, vector);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(vector[k], start[k] + (k < 5 ? 10 : -10) - 1) << "speech " << k;
  mp4celp::Mp4CelpDecLspPath pause{};
  mp4celp::Mp4CelpDecDecodeLsp(books.get(), false, false, true, 2, index, pause, vector);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(vector[k], start[k] + (k < 5 ? 5 * (k + 1) : 0)) << "non-speech " << k;
}

// The 16 kHz quantiser conceals from the last vector it kept as good, not from the last one decoded.
TEST(CelpLsp, WidebandConcealmentTakesTheSavedGoodVector) {
  mp4celp::Mp4CelpDecLspPath path{};
  const uint32_t kept[10] = {3, 5, 10, 20, 0, 2, 4, 7, 9, 0}, other[10] = {9, 1, 30, 70, 0, 6, 8, 1, 3, 0};
  int16_t first[20], second[20], concealed[20];
  mp4celp::Mp4CelpDecDecodeLsp(&SyntheticBooks(), true, false, true, 1, kept, path, first);
  mp4celp::Mp4CelpDecDecodeLsp(&SyntheticBooks(), true, false, false, 1, other, path, second);
  ASSERT_NE(std::vector<int16_t>(first, first + 20), std::vector<int16_t>(second, second + 20));
  mp4celp::Mp4CelpDecDecodeLsp(&SyntheticBooks(), true, true, false, 1, other, path, concealed);
  EXPECT_EQ(std::vector<int16_t>(concealed, concealed + 20), std::vector<int16_t>(first, first + 20));
}

TEST(CelpBandwidthLsp, MovingAveragePredictionAndTheRecomputedResidual) {
  int16_t base[10];
  for (int i = 0; i < 10; ++i) base[i] = int16_t((i + 1) * 32768 / 11 - 300 + 97 * (i % 3));
  const uint32_t indices[5][6] = {{3, 40, 5, 20, 70, 9},
                                  {7, 100, 11, 33, 1, 4},
                                  {12, 5, 0, 63, 127, 15},
                                  {1, 77, 8, 2, 90, 12},
                                  {5, 9, 3, 50, 10, 2}};
  for (const char* kinds : {"SSSSS", "FSSSS", "SFSSS", "SSFSS", "SPSSS", "SSPPS", "PSFSS"}) {
    mp4celp::Mp4CelpDecBwsLspPath path{};
    BwsModel model;
    for (int frame = 0; frame < 5; ++frame) {
      const char kind = kinds[frame];
      const std::vector<int16_t> expected = model.Frame(indices[frame], base, kind);
      for (int i = 0; i < 20; ++i) {
        ASSERT_GT(expected[std::size_t(i)], 0);
        if (i > 0 && kind != 'P') {
          ASSERT_GE(expected[std::size_t(i)] - expected[std::size_t(i - 1)], 292) << i;  // nothing to stabilise
        }
      }
      int16_t vector[20];
      mp4celp::Mp4CelpDecDecodeBwsLsp(&SyntheticBooks(), base, kind == 'P' ? 0 : 1, kind == 'F' ? 1u << 8 : 0,
                                      indices[frame], path, vector);
      for (int i = 0; i < 20; ++i)
        EXPECT_NEAR(vector[i], expected[std::size_t(i)], 1) << kinds << ", frame " << frame << " " << i;
    }
  }
}

// A frame flagged as concealed recomputes the newest residual from the last vector: (v 2^15 - prediction) / coef.
// With the rows and the base at 0 the prediction is 0, and v = coef / 2 for an even coef makes the upper half of
// the normalised difference exactly the divisor, the edge of the halving, which only a larger one takes. The
// division of the divisor by itself gives its cap, 32767, and the residual is 32767 >> 1 = 16383, one below
// the exact 16384 that a halved difference would give. Odd coefs stay within one of the exact quotient.
TEST(CelpBandwidthLsp, AConcealedResidualAtTheDivisorItself) {
  static constexpr int16_t kCoef[20] = {32307, 29035, 32346, 29547, 27530, 28237, 27312, 24644, 27090, 23277,
                                        20474, 21357, 22134, 22373, 21710, 20912, 20712, 20797, 20987, 23026};
  mp4celp::Mp4CelpDecBwsLspPath path{};
  path.path.started = path.path.speechSeen = true;
  for (int i = 0; i < 20; ++i) path.path.previous[i] = int16_t(kCoef[i] / 2);
  const int16_t base[10] = {};
  const uint32_t indices[6] = {3, 40, 5, 20, 70, 9};
  int16_t vector[20];
  mp4celp::Mp4CelpDecDecodeBwsLsp(&SyntheticBooks(), base, 1, 1u << 8, indices, path, vector);
  for (int i = 0; i < 20; ++i) {
    const int v = kCoef[i] / 2;  // the last vector's entry
    const double exact = v * 32768.0 / kCoef[i];
    if (kCoef[i] % 2 == 0) {
      EXPECT_EQ(path.rows[1][i], 16383) << i;
    } else {
      EXPECT_NEAR(path.rows[1][i], exact, 1) << i;
    }
  }
}

// The bandwidth layer's pairs are spread only when closer than the gap (292 for speech): entries exactly 292
// apart stay. Without prediction (rows and base at 0) each entry is coef x residual >> 13; the residuals are
// chosen for a first pair exactly 292 apart, then about 1500 apart.
TEST(CelpBandwidthLsp, PairsExactlyOneGapApartStay) {
  static constexpr int16_t kCoef[20] = {32307, 29035, 32346, 29547, 27530, 28237, 27312, 24644, 27090, 23277,
                                        20474, 21357, 22134, 22373, 21710, 20912, 20712, 20797, 20987, 23026};
  auto books = std::make_unique<mp4celp::Mp4CelpDecCodeBooks>(SyntheticBooks());
  int residual[20], target[20];
  const auto entry = [](int i, int r) { return kCoef[i] * r >> 13; };
  // The first residual whose entry has a second one exactly 292 above it.
  residual[0] = 1000;
  for (;; ++residual[0]) {
    residual[1] = int(std::ceil((entry(0, residual[0]) + 292) * 8192.0 / kCoef[1]));
    if (entry(1, residual[1]) == entry(0, residual[0]) + 292) break;
  }
  for (int i = 2; i < 20; ++i) residual[i] = int(std::ceil((4235 + 1500 * (i - 1)) * 8192.0 / kCoef[i]));
  for (int i = 0; i < 20; ++i) {
    target[i] = entry(i, residual[i]);
    (i < 10 ? books->bwsSpeechFirst[0][i] : books->bwsSpeechFirst[16][i - 10]) = int16_t(residual[i]);
  }
  for (int start : {0, 16, 80, 208}) std::fill_n(books->bwsSpeechSecond[start], 5, int16_t(0));
  mp4celp::Mp4CelpDecBwsLspPath path{};
  path.path.started = true;
  const int16_t base[10] = {};
  const uint32_t indices[6] = {};
  int16_t vector[20];
  mp4celp::Mp4CelpDecDecodeBwsLsp(books.get(), base, 1, 0, indices, path, vector);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(vector[i], target[i]) << i;
}

TEST(CelpTracks, WidthsAddUpToEveryPositionField) {
  struct Case {
    int n, pulses, bits;
  };
  std::vector<Case> cases = {{80, 3, 14}, {80, 4, 17},  {80, 5, 20}, {80, 6, 22}, {80, 7, 24},  {80, 12, 32},
                             {40, 4, 13}, {40, 10, 20}, {40, 2, 8},  {60, 6, 19}, {80, 11, 31}, {40, 3, 11}};
  for (const Case& c : cases) {
    mp4celp::Mp4CelpDecTracks t;
    ASSERT_TRUE(mp4celp::Mp4CelpDecBuildTracks(c.n, c.pulses, t)) << c.n << " " << c.pulses;
    int bits = 0;
    std::vector<int> seen(c.n, 0);
    for (int i = 0; i < c.pulses; ++i) {
      bits += t.bits[i];
      for (int j = 0; j < (1 << t.bits[i]); ++j) ++seen[t.positions[t.start[i] + j]];
    }
    EXPECT_EQ(bits, c.bits) << c.n << " " << c.pulses;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), c.n) << "every position on one track";
  }
  // 80 samples, 4 pulses: widths 5, 4, 4, 4 on five slots; pulse 0 takes slots 0 and 3.
  mp4celp::Mp4CelpDecTracks t;
  ASSERT_TRUE(mp4celp::Mp4CelpDecBuildTracks(80, 4, t));
  EXPECT_EQ(std::vector<int>(t.bits, t.bits + 4), (std::vector<int>{5, 4, 4, 4}));
  EXPECT_EQ(t.positions[t.start[0] + 16], 3);
  EXPECT_EQ(t.positions[t.start[3] + 1], 9);
  EXPECT_FALSE(mp4celp::Mp4CelpDecBuildTracks(20, 11, t));
}

TEST(CelpAdaptive, EveryTermOfTheInterpolationSaturatesTheSum) {
  // Lag 17 and 2/6 at 8 kHz over a history at full scale: the sum of the eleven taps passes 2^31 at its sixth term
  // and is held there, so the negative taps after it bring it back below the top: 1941372923, where a sum clamped
  // only at its end would stay at 2147483647.
  int32_t history[150];
  std::fill(history, history + 150, INT32_MAX);
  int32_t v[40];
  mp4celp::Mp4CelpDecAdaptiveVector(history, 150, 17, 2, false, 40, v);
  EXPECT_EQ(v[0], 1941372923);
  // A whole lag takes the centre tap alone.
  mp4celp::Mp4CelpDecAdaptiveVector(history, 150, 17, 0, false, 40, v);
  EXPECT_EQ(v[0], 2 * int32_t((int64_t(INT32_MAX) * 32767) >> 16));
}

TEST(CelpRegularPulses, ShapeDelayAndGainIndices) {
  mp4celp::Mp4CelpDecLayerState layer = {};
  for (int i = 0; i < mp4celp::kRpeHistory; ++i) layer.rpeHistory[i] = (i + 1) * 32768;
  int32_t e[40];
  // Shape 0: phase 0, every digit 0 (amplitude -1) on 0, 8, ..., 32; delay 255: lag 295, the oldest sample;
  // adaptive index 63: minus the first gain (24772, 3), fixed index 0: (16384, -2), that is 2.
  mp4celp::Mp4CelpDecRpeSubframe({255, 0, 63, 0}, 0, 40, 0, layer, e);
  const double ga = -24772.0 / 32768 / 8;
  for (int i = 0; i < 40; ++i) {
    const double adaptive = ga * (i + 1) * 32768;
    const double pulse = i % 8 == 0 ? -2.0 * 32768 : 0;
    EXPECT_NEAR(e[i], adaptive + pulse, 2) << i;
  }
  // A later subframe scales the last fixed gain by the relative table: index 3 is 29340 / 32768.
  mp4celp::Mp4CelpDecRpeSubframe({0, 1, 0, 3}, 1, 40, 0, layer, e);
  EXPECT_NEAR(std::ldexp(layer.rpeGain[0], -15 - layer.rpeGain[1]), 2.0 * 29340 / 32768, 1e-3);
  // The largest gain, raised by the largest step in every later subframe, saturates the pulses.
  mp4celp::Mp4CelpDecRpeSubframe({0, 0, 0, 30}, 0, 24, 3, layer, e);
  for (int k = 1; k < 10; ++k) mp4celp::Mp4CelpDecRpeSubframe({0, 0, 0, 7}, k, 24, 3, layer, e);
  EXPECT_EQ(e[0], INT32_MIN);
}

TEST(CelpRegularPulses, AdaptiveProductKeepsItsEvenStepBeforeTheGainExponent) {
  // Every digit 2 leaves no pulse. The history sample 3 times gain (16993, 0) is 2 floor(3 x 16993 / 2^16) = 0,
  // not floor(3 x 16993 / 2^15) = 1; gain (22213, -8) raises that doubled product by 2^8, so 3 and 5 both give
  // 2 x 2^8 (not 520 and 867).
  mp4celp::Mp4CelpDecLayerState layer = {};
  int32_t e[40];
  const uint32_t silent = 8 * 2 * (1 + 3 + 9 + 27 + 81);
  for (auto [sample, index, expected] : {std::tuple{3, 6, 0}, {3, 31, 512}, {5, 31, 512}, {-3, 6, -2}}) {
    std::fill(layer.rpeHistory, layer.rpeHistory + mp4celp::kRpeHistory, sample);
    mp4celp::Mp4CelpDecRpeSubframe({0, silent, uint32_t(index), 0}, 0, 40, 0, layer, e);
    EXPECT_EQ(e[0], expected) << sample << " " << index;
  }
}

}  // namespace
}  // namespace zkaudec
