// The operations on a real stream: queries, probing, priming, packet sizes, errors and reset.
#include "decoders/vorbis/vorbis.h"

#include "tests/support/test_heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zkaudec {
namespace {

// A file that cannot be opened gives an empty vector instead of an error.
std::vector<uint8_t> ReadData(const std::string& name) {
  std::ifstream file(std::string(ZKAUDEC_TEST_DATA) + "/vorbis/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// mono-8k: 8000 Hz mono, one block size of 512 for both, length-prefixed headers.
class VorbisOps : public ::testing::Test {
 protected:
  void SetUp() override {
    setup_ = ReadData("mono-8k.setup");
    stream_ = ReadData("mono-8k.bin");
    std::ifstream sizes(std::string(ZKAUDEC_TEST_DATA) + "/vorbis/mono-8k.sizes");
    size_t at = 0;
    // The sizes file lists packet lengths as text, and `at` is the running offset of the next
    // packet in the stream. The lengths must not add up to more than the stream holds, since the
    // iterators are not checked.
    for (uint32_t size; sizes >> size; at += size)
      packets_.emplace_back(stream_.begin() + at, stream_.begin() + at + size);
    ASSERT_GT(packets_.size(), 4u);
    ASSERT_EQ(kVorbisDecOps.open(&handle_, nullptr, nullptr, setup_.data(), uint32_t(setup_.size())), S_OK);
  }
  void TearDown() override {
    if (handle_ != nullptr) {
      EXPECT_EQ(kVorbisDecOps.close(handle_), S_OK);
    }
  }

  // The output and the three result words start from filler values, so a call that leaves one of
  // them unset cannot pass for one that wrote zero.
  Result Decode(const std::vector<uint8_t>& packet, uint32_t outSize = 4096) {
    out_.assign(outSize, 0xEE);
    used_ = written_ = flags_ = 0xDEAD;
    return kVorbisDecOps.decode(handle_, nullptr, packet.data(), uint32_t(packet.size()), &used_, out_.data(), outSize,
                                &written_, 0, &flags_);
  }

  std::vector<uint8_t> setup_, stream_, out_;
  std::vector<std::vector<uint8_t>> packets_;
  void* handle_ = nullptr;
  uint32_t used_ = 0, written_ = 0, flags_ = 0;
};

// A host's output at an odd address gets the bytes of an even one, through blocks of one size and of two.
TEST(VorbisOutput, AnOddAddressGetsTheSameBytes) {
  for (const char* name : {"floor0-residue0", "cut-packets"}) {
    const std::vector<uint8_t> setup = ReadData(std::string(name) + ".setup");
    const std::vector<uint8_t> stream = ReadData(std::string(name) + ".bin");
    std::ifstream sizes(std::string(ZKAUDEC_TEST_DATA) + "/vorbis/" + name + ".sizes");
    void* even = nullptr;
    void* odd = nullptr;
    ASSERT_EQ(kVorbisDecOps.open(&even, nullptr, nullptr, setup.data(), uint32_t(setup.size())), S_OK);
    ASSERT_EQ(kVorbisDecOps.open(&odd, nullptr, nullptr, setup.data(), uint32_t(setup.size())), S_OK);
    constexpr uint32_t kOut = 2 * 8192 * 2;
    std::vector<uint8_t> evenOut(kOut), oddOut(kOut + 1);
    size_t at = 0, compared = 0;
    for (uint32_t size; sizes >> size; at += size) {
      uint32_t used = 0, written = 0, flags = 0, oddWritten = 0;
      const Result want = kVorbisDecOps.decode(even, nullptr, stream.data() + at, size, &used, evenOut.data(), kOut,
                                               &written, 0, &flags);
      const Result got = kVorbisDecOps.decode(odd, nullptr, stream.data() + at, size, &used, oddOut.data() + 1, kOut,
                                              &oddWritten, 0, &flags);
      // A packet may fail as long as both decoders give the same result; the byte total below
      // keeps the test from passing when nothing was decoded.
      ASSERT_EQ(got, want) << name << " at " << at;
      ASSERT_EQ(oddWritten, written) << name << " at " << at;
      ASSERT_EQ(std::memcmp(oddOut.data() + 1, evenOut.data(), written), 0) << name << " at " << at;
      compared += written;
    }
    EXPECT_GT(compared, 0u) << name;
    kVorbisDecOps.close(even);
    kVorbisDecOps.close(odd);
  }
}

// The first packet has no earlier block to overlap with, so it is consumed in full but yields no
// samples. The second returns a quarter of the two block sizes together: (512 + 512) / 4 = 256
// mono samples, or 512 bytes.
TEST_F(VorbisOps, FirstPacketPrimesThenBlocksOverlap) {
  ASSERT_EQ(Decode(packets_[0]), S_OK);
  EXPECT_EQ(written_, 0u);
  EXPECT_EQ(used_, packets_[0].size());
  EXPECT_EQ(flags_, 0u);
  ASSERT_EQ(Decode(packets_[1]), S_OK);
  EXPECT_EQ(written_, (512 + 512) / 4 * 2u);
}

TEST_F(VorbisOps, ErrorsAndRecovery) {
  uint8_t room[4096];
  EXPECT_EQ(kVorbisDecOps.decode(handle_, nullptr, packets_[0].data(), 0, &used_, room, 4096, &written_, 0, &flags_),
            CodecErrNeedInput);
  // The room is checked against the largest packet, channels x long block bytes, whatever this one holds.
  EXPECT_EQ(Decode(packets_[0], 511), CodecErrOutputTooSmall);
  // This refusal consumes nothing, so the same packet can be sent again with enough room. The 512
  // bytes are demanded even though this first packet writes none.
  EXPECT_EQ(used_, 0u);
  ASSERT_EQ(Decode(packets_[0], 512), S_OK);
  // A header packet where audio was expected: consumed, refused, and the next packet decodes.
  std::vector<uint8_t> notAudio = packets_[1];
  // Vorbis packs bits from the least significant end, and the first bit of a packet is 0 for audio
  // and 1 for a header.
  notAudio[0] |= 1;
  EXPECT_EQ(Decode(notAudio), CodecErrBadData);
  EXPECT_EQ(used_, notAudio.size());
  EXPECT_EQ(written_, 0u);
  EXPECT_EQ(Decode(packets_[2]), S_OK);
  // A full 512 bytes shows that the refused packet left the overlap from packet 0 in place; had
  // priming started over, this would be 0.
  EXPECT_EQ(written_, 512u);
  // A packet cut to its first byte is no error: what it codes ends early.
  EXPECT_EQ(Decode(std::vector<uint8_t>(packets_[3].begin(), packets_[3].begin() + 1)), S_OK);
  // The output length follows from the block sizes, not from how many bytes the packet has.
  EXPECT_EQ(written_, 512u);
}

// Decodes the same four packets twice, the second time with a reset before the last one, and
// compares that last output. A reset that dropped the overlap would make packet 3 prime again and
// write nothing.
TEST_F(VorbisOps, ResetKeepsTheOverlap) {
  std::vector<uint8_t> straight, reset;
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_EQ(Decode(packets_[i]), S_OK);
    if (i == 3) straight.assign(out_.begin(), out_.begin() + written_);
  }
  // The second run needs a fresh decoder; reopening into the same member leaves TearDown the right
  // handle to close.
  ASSERT_EQ(kVorbisDecOps.close(handle_), S_OK);
  ASSERT_EQ(kVorbisDecOps.open(&handle_, nullptr, nullptr, setup_.data(), uint32_t(setup_.size())), S_OK);
  for (size_t i = 0; i < 4; ++i) {
    if (i == 3) {
      ASSERT_EQ(kVorbisDecOps.reset(handle_, 0), S_OK);
    }
    ASSERT_EQ(Decode(packets_[i]), S_OK);
    if (i == 3) reset.assign(out_.begin(), out_.begin() + written_);
  }
  EXPECT_EQ(straight, reset);
}

TEST_F(VorbisOps, Queries) {
  BufferRequirements requirements;
  std::memset(&requirements, 0x55, sizeof requirements);
  uint32_t outSize = 0;
  ASSERT_EQ(kVorbisDecOps.getParam(nullptr, CodecParamBufferRequirements, &requirements, 20, &outSize), S_OK);
  EXPECT_EQ(requirements.size, 0x55555555u);  // left as the caller had it
  EXPECT_EQ(requirements.inputBytes, 1024u);
  EXPECT_EQ(requirements.outputBytes, 8192u);
  EXPECT_EQ(requirements.auxBytes, 8192u);
  EXPECT_EQ(requirements.flags, 1u);
  EXPECT_EQ(kVorbisDecOps.getParam(nullptr, CodecParamBufferRequirements, &requirements, 19, &outSize), E_INVALIDARG);

  StreamDescription description;
  std::memset(&description, 0x55, sizeof description);
  // Unlike the buffer requirements, the description depends on the opened stream, so a null handle
  // is refused.
  EXPECT_EQ(kVorbisDecOps.getParam(nullptr, CodecParamStreamDescription, &description, 304, &outSize), E_POINTER);
  EXPECT_EQ(kVorbisDecOps.getParam(handle_, CodecParamStreamDescription, &description, 303, &outSize), E_INVALIDARG);
  ASSERT_EQ(kVorbisDecOps.getParam(handle_, CodecParamStreamDescription, &description, 304, &outSize), S_OK);
  EXPECT_EQ(outSize, 304u);
  EXPECT_EQ(description.size, 0x55555555u);
  EXPECT_EQ(description.sampleRate, 8000u);
  EXPECT_EQ(description.channels, 1u);
  // 256 samples x 1 channel x 2 bytes, the amount a decode call returns once primed.
  EXPECT_EQ(description.outputFrameBytes, 512u);
  EXPECT_EQ(description.bitRate, 0u);
  EXPECT_STREQ(description.codecName, "Vorbis");
  EXPECT_STREQ(description.formatText, "1@8.000000KHz");
  EXPECT_STREQ(description.profileText, "");

  char16_t list[8] = {};
  ASSERT_EQ(kVorbisDecOps.getParam(nullptr, CodecParamExtensions, list, sizeof list, &outSize), S_OK);
  EXPECT_EQ(std::u16string(list), u".ogg");
  // Four characters and the terminator, two bytes each, out of the 16 bytes offered.
  EXPECT_EQ(outSize, 10u);
  EXPECT_EQ(kVorbisDecOps.getParam(handle_, CodecParamFormat, list, sizeof list, &outSize), CodecErrParamNotFound);
  EXPECT_EQ(kVorbisDecOps.setParam(handle_, CodecParamFormat, list, sizeof list), CodecErrParamNotFound);
}

// The data holds the Ogg signature in every call, yet the score follows the extension: .ogg gets
// the extension score and .mp3 gets 0.
TEST_F(VorbisOps, ProbeGoesByTheNameAlone) {
  StreamDescription description{};
  uint32_t score = 1;
  const uint8_t data[4] = {'O', 'g', 'g', 'S'};
  ASSERT_EQ(kVorbisDecOps.probe(handle_, data, 4, 0, u".ogg", 0, &score, &description), S_OK);
  EXPECT_EQ(score, ProbeScoreExtension);
  EXPECT_STREQ(description.codecName, "Vorbis");
  ASSERT_EQ(kVorbisDecOps.probe(handle_, data, 4, 2, u".mp3", 0, &score, &description), S_OK);
  EXPECT_EQ(score, 0u);
  EXPECT_EQ(kVorbisDecOps.probe(handle_, data, 4, 1, nullptr, 0, &score, &description), E_POINTER);
  EXPECT_EQ(kVorbisDecOps.probe(handle_, data, 4, 4, u".ogg", 0, &score, &description), E_INVALIDARG);
  EXPECT_EQ(kVorbisDecOps.probe(nullptr, data, 4, 0, u".ogg", 0, &score, &description), E_POINTER);
}

TEST(VorbisOpen, EveryFailureIsOutOfMemoryAndLeavesNothing) {
  const std::vector<uint8_t> setup = ReadData("mono-8k.setup");
  // Starting from a non-null value makes it visible that a failed open clears the handle.
  void* handle = reinterpret_cast<void*>(1);
  EXPECT_EQ(kVorbisDecOps.open(&handle, nullptr, nullptr, setup.data(), 2), E_POINTER);
  // One missing byte leaves the headers incomplete, which open reports with the same code as a
  // failed allocation.
  EXPECT_EQ(kVorbisDecOps.open(&handle, nullptr, nullptr, setup.data(), uint32_t(setup.size() - 1)), E_OUTOFMEMORY);
  EXPECT_EQ(handle, nullptr);
  const size_t live = testing::LiveBlocks();
  // Each round lets one more allocation succeed than the last, so each allocation in open takes
  // its turn to fail. The loop ends at the first round in which open gets all it needs.
  for (int successes = 0;; ++successes) {
    testing::FailAllocationsAfter(successes);
    const Result result = kVorbisDecOps.open(&handle, nullptr, nullptr, setup.data(), uint32_t(setup.size()));
    // Lifted before the assertions, because gtest may allocate memory itself.
    testing::AllowAllocations();
    if (result == S_OK) {
      EXPECT_EQ(kVorbisDecOps.close(handle), S_OK);
      break;
    }
    ASSERT_EQ(result, E_OUTOFMEMORY);
    ASSERT_EQ(testing::LiveBlocks(), live);
  }
  EXPECT_EQ(testing::LiveBlocks(), live);
}

}  // namespace
}  // namespace zkaudec
