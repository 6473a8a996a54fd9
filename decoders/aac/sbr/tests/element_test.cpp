// One SBR element driven on its own with a payload taken from a stream: what the payload's element type decides.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "decoders/aac/decoder.h"
#include "decoders/aac/ps/tables.h"
#include "decoders/aac/sbr/frame_data.h"
#include "decoders/aac/sbr/tables.h"
#include "decoders/aac/tests/frame_builder.h"

namespace zkaudec::aac::sbr {
namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// The SBR payload of the first frame of a mono HE-AAC stream, as the frame driver keeps it.
SbrPayload FirstPayload() {
  const std::string folder = std::string(ZKAUDEC_TEST_DATA) + "/aac/";
  const auto setup = ReadAll(folder + "he_ps.setup");
  const auto stream = ReadAll(folder + "he_ps.bin");
  auto record = std::make_unique<AacDecStreamRecord>();
  EXPECT_EQ(AacDecDetectStream(*record, setup.data(), uint32_t(setup.size()), false), 0);
  const AacDecAudioConfig* config = AacDecStreamConfig(*record);
  EXPECT_NE(config, nullptr);
  auto d = std::make_unique<AacDecState>();
  d->capacity = 2;
  EXPECT_EQ(AacDecSetupDecoder(*d, *config, AacDecSettings{}, AacDecStreamAdts, 1024, nullptr), 0);
  record->needHeader = true;
  uint32_t headerBytes = 0;
  AacDecCrcInfo crc;
  EXPECT_EQ(AacDecStreamHeader(*record, stream.data(), uint32_t(stream.size()), headerBytes, crc), 0);
  AacDecReader reader;
  AacDecReaderInit(reader, stream.data() + headerBytes, uint32_t(stream.size() - headerBytes));
  std::vector<uint8_t> out(1 << 14);
  uint32_t written = 0;
  EXPECT_EQ(AacDecDecodeFrame(*d, reader, crc, out.data(), uint32_t(out.size()), written), 0);
  return d->slots[0].heldSbr;  // the delay line holds it with the frame's spectrum
}

// One frame of a fresh single-channel element over a fixed low band.
std::vector<int16_t> DecodeWith(const SbrPayload& payload) {
  const SbrDecoderOps& ops = *InstalledSbrDecoder();
  SbrElementSetup setup{};
  setup.coreRate = 24000, setup.coreFrameLength = 1024, setup.channels = 1;
  uint32_t elementWords = 0, scratchWords = 0;
  EXPECT_EQ(ops.memorySize(&elementWords, &scratchWords, setup), 0);
  std::vector<uint32_t> memory(elementWords), scratch(scratchWords);
  void* element = nullptr;
  EXPECT_EQ(ops.createElement(&element, setup, memory.data(), scratch.data()), 0);
  std::vector<int16_t> pcm(2 * 1024);
  uint32_t seed = 1;
  for (int i = 0; i < 1024; ++i) pcm[i] = int16_t((seed = seed * 1664525u + 1013904223u) >> 20);
  int channels = 1;
  if (element) ops.decodeElement(element, payload, pcm.data(), &channels, true);
  return pcm;
}

// Hand-written SBR payloads for an element at 48 kHz: the header below, and per channel one FIXFIX envelope of
// high resolution (1.5 dB steps) and one noise envelope, every band at one level.
struct PayloadWriter {
  AacDecSbrHeader header;
  AacDecSbrFreqTables tables{};
  PayloadWriter() {
    header.startFreq = 5, header.stopFreq = 8;
    EXPECT_EQ(AacDecSbrDerivedTables(tables, header, 48000), 0);
  }

  struct Channel {
    int envelope, noise;     // levels
    bool timeCoded = false;  // every value a zero difference from the previous frame's
  };

  template <std::size_t size>
  static void PutZeros(aac::testing::BitWriter& w, const std::array<HuffmanCode, size>& book, int first, int count) {
    for (int i = 0; i < count; ++i) w.Put(book[size_t(-first)].code, book[size_t(-first)].length);
  }
  static void PutGrid(aac::testing::BitWriter& w) { w.Put(0, 2), w.Put(0, 2), w.Put(1, 1); }  // FIXFIX, 1 envelope
  static void PutDirections(aac::testing::BitWriter& w, const Channel& c) {
    w.Put(c.timeCoded, 1), w.Put(c.timeCoded, 1);
  }
  void PutInverseFiltering(aac::testing::BitWriter& w) const { w.Put(0, 2 * tables.nQ); }
  void PutEnvelope(aac::testing::BitWriter& w, const Channel& c) const {
    if (c.timeCoded) return PutZeros(w, kTEnv15dB, kTEnv15dBFirst, tables.nHigh);
    w.Put(uint32_t(c.envelope), 7);
    PutZeros(w, kFEnv15dB, kFEnv15dBFirst, tables.nHigh - 1);
  }
  void PutNoise(aac::testing::BitWriter& w, const Channel& c) const {
    if (c.timeCoded) return PutZeros(w, kTNoise30dB, kTNoise30dBFirst, tables.nQ);
    w.Put(uint32_t(c.noise), 5);
    PutZeros(w, kFEnv30dB, kFEnv30dBFirst, tables.nQ - 1);
  }
  // The writer's 4 bits of extension type, then the header or its absence.
  aac::testing::BitWriter Start(bool withHeader) const {
    aac::testing::BitWriter w;
    w.Put(13, 4);
    w.Put(withHeader, 1);
    if (!withHeader) return w;
    w.Put(header.ampRes, 1), w.Put(header.startFreq, 4), w.Put(header.stopFreq, 4), w.Put(header.xoverBand, 3);
    w.Put(0, 2), w.Put(0, 2);  // reserved, no extra fields
    return w;
  }
  // The payload as the frame driver keeps it.
  static SbrPayload Finish(aac::testing::BitWriter& w, int elementId) {
    w.Align();
    SbrPayload p{};
    p.count = 1, p.elementId = uint8_t(elementId), p.extensionType = 13, p.length = uint16_t(w.bytes.size());
    std::memcpy(p.data, w.bytes.data(), w.bytes.size());
    p.data[0] = uint8_t(p.data[0] << 4);
    return p;
  }

  // A single-channel element; `extension` holds the extended data's bits (none when empty).
  SbrPayload Single(bool withHeader, const Channel& c, const std::vector<bool>& extension = {}) const {
    aac::testing::BitWriter w = Start(withHeader);
    w.Put(0, 1);  // no extra data
    PutGrid(w);
    PutDirections(w, c);
    PutInverseFiltering(w);
    PutEnvelope(w, c);
    PutNoise(w, c);
    w.Put(0, 1);  // no sinusoids
    w.Put(!extension.empty(), 1);
    if (!extension.empty()) {
      const size_t bytes = (extension.size() + 7) / 8;
      w.Put(uint32_t(bytes), 4);
      for (bool bit : extension) w.Put(bit, 1);
      w.Put(0, int(8 * bytes - extension.size()));
    }
    return Finish(w, 0);
  }

  // An uncoupled channel-pair element.
  SbrPayload Pair(bool withHeader, const Channel& left, const Channel& right) const {
    aac::testing::BitWriter w = Start(withHeader);
    w.Put(0, 1), w.Put(0, 1);  // no extra data, no coupling
    PutGrid(w);
    PutGrid(w);
    PutDirections(w, left);
    PutDirections(w, right);
    PutInverseFiltering(w);
    PutInverseFiltering(w);
    PutEnvelope(w, left);
    PutEnvelope(w, right);
    PutNoise(w, left);
    PutNoise(w, right);
    w.Put(0, 2), w.Put(0, 1);  // no sinusoids, no extended data
    return Finish(w, 1);
  }
};

// An element at 24 kHz core rate decoding frames over a fixed low band; channel c's output is 2 x 1024 samples
// from sample 2048 c.
struct ElementRun {
  const SbrDecoderOps& ops = *InstalledSbrDecoder();
  std::vector<uint32_t> memory, scratch;
  void* element = nullptr;
  int coreChannels;
  std::vector<int16_t> pcm;

  ElementRun(int channels, bool singleChannelStream) : coreChannels(channels), pcm(2 * 2 * 1024) {
    SbrElementSetup setup{};
    setup.coreRate = 24000, setup.coreFrameLength = 1024, setup.channels = singleChannelStream ? 2 : channels;
    setup.complexValued = true, setup.singleChannelStream = singleChannelStream;
    uint32_t elementWords = 0, scratchWords = 0;
    EXPECT_EQ(ops.memorySize(&elementWords, &scratchWords, setup), 0);
    memory.resize(elementWords), scratch.resize(scratchWords);
    EXPECT_EQ(ops.createElement(&element, setup, memory.data(), scratch.data()), 0);
  }
  // Decodes one frame; returns the channel count it reports.
  int Decode(const SbrPayload& payload) {
    uint32_t seed = 1;
    for (int c = 0; c < coreChannels; ++c)
      for (int i = 0; i < 1024; ++i) pcm[2048 * c + i] = int16_t((seed = seed * 1664525u + 1013904223u) >> 20);
    int channels = coreChannels;
    EXPECT_EQ(ops.decodeElement(element, payload, pcm.data(), &channels, true), 0);
    return channels;
  }
  std::vector<int16_t> Output(int c) const { return {pcm.begin() + 2048 * c, pcm.begin() + 2048 * (c + 1)}; }
};

// A channel of a pair whose envelope leaves the range conceals both channels, and the frames after it that are
// coded against it, like a frame without data.
TEST(SbrElement, ValuesOutOfRangeConcealThePairAndTheFramesCodedAgainstIt) {
  const PayloadWriter w;
  const PayloadWriter::Channel good{30, 8}, same{30, 8, true}, tooLoud{100, 8};
  for (int bad = 0; bad < 2; ++bad) {
    SCOPED_TRACE(bad);
    ElementRun run(2, false), missing(2, false);
    for (ElementRun* r : {&run, &missing}) r->Decode(w.Pair(true, good, good));
    run.Decode(bad ? w.Pair(false, good, tooLoud) : w.Pair(false, tooLoud, good));
    missing.Decode(SbrPayload{});
    for (int c = 0; c < 2; ++c) EXPECT_EQ(run.Output(c), missing.Output(c)) << "channel " << c;
    run.Decode(w.Pair(false, same, same));
    missing.Decode(SbrPayload{});
    for (int c = 0; c < 2; ++c) EXPECT_EQ(run.Output(c), missing.Output(c)) << "channel " << c;
    // A frame coded absolutely ends the concealment.
    run.Decode(w.Pair(false, good, good));
    missing.Decode(SbrPayload{});
    EXPECT_NE(run.Output(0), missing.Output(0));
  }
}

// A parametric-stereo extension: a header with level differences in 10 bands and no coherences, then one
// envelope in which every band has the level difference `pan` (0 leaves the channels alike).
std::vector<bool> StereoData(int pan) {
  std::vector<bool> bits;
  auto put = [&](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bits.push_back(v >> i & 1);
  };
  put(2, 2);                                              // extension id
  put(1, 1), put(1, 1), put(0, 3), put(0, 1), put(0, 1);  // header
  put(0, 1), put(1, 2), put(0, 1);                        // one envelope, coded in frequency
  for (int b = 0; b < 10; ++b) {
    const HuffmanCode& code = ps::kIidDf[(b ? 0 : pan) + 14];
    put(code.code, code.length);
  }
  return bits;
}

// Where parametric stereo starts, the right channel goes on from the mono signal: under a mix that leaves both
// channels alike they agree from the first sample on.
TEST(SbrElement, ParametricStereoStartsTheRightChannelFromTheMonoOne) {
  const PayloadWriter w;
  const PayloadWriter::Channel c{30, 8};
  ElementRun run(1, true);
  EXPECT_EQ(run.Decode(w.Single(true, c)), 1);
  EXPECT_EQ(run.Decode(w.Single(false, c)), 1);
  EXPECT_EQ(run.Decode(w.Single(false, c, StereoData(0))), 2);
  EXPECT_EQ(run.Output(1), run.Output(0));
}

// Parametric stereo takes the bits it uses from the extended data: another extension may follow it, a second one
// of parametric stereo may not, and data that run past the extension are refused like a missing payload.
TEST(SbrElement, ParametricStereoTakesItsOwnBitsOfTheExtendedData) {
  const PayloadWriter w;
  const PayloadWriter::Channel c{30, 8};
  auto secondFrame = [&](const SbrPayload& payload) {
    ElementRun run(1, true);
    run.Decode(w.Single(true, c, StereoData(0)));
    EXPECT_EQ(run.Decode(payload), 2);
    return std::vector<std::vector<int16_t>>{run.Output(0), run.Output(1)};
  };
  const auto panned = StereoData(5);
  const auto decoded = secondFrame(w.Single(false, c, panned));
  const auto missing = secondFrame(SbrPayload{});
  ASSERT_NE(decoded, missing);
  auto join = [](std::vector<bool> a, const std::vector<bool>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<bool> otherExtension = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0};  // id 1 and a byte
  EXPECT_EQ(secondFrame(w.Single(false, c, join(panned, otherExtension))), decoded);
  EXPECT_EQ(secondFrame(w.Single(false, c, join(panned, panned))), missing);
  EXPECT_EQ(secondFrame(w.Single(false, c, {panned.begin(), panned.begin() + 8})), missing);
}

TEST(SbrElement, APayloadAfterALowFrequencyElementCarriesNoData) {
  SbrPayload payload = FirstPayload();
  ASSERT_EQ(payload.count, 1);
  ASSERT_EQ(payload.elementId, 0);
  const auto none = DecodeWith(SbrPayload{});
  EXPECT_NE(DecodeWith(payload), none);  // the payload's own element decodes its high band
  payload.elementId = 3;
  EXPECT_EQ(DecodeWith(payload), none);
}

}  // namespace
}  // namespace zkaudec::aac::sbr
