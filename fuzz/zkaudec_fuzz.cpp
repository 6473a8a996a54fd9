// One fuzz target for every decoder in the table. The input (fuzz_input.h) chooses the decoder, its configuration
// record, its set-up data and when the heap fails, and then a sequence of calls: packets with their output buffer
// sizes and control words, queries, settings, probes, resets and timestamps. Every buffer is allocated at exactly
// the size the call is told, so that the sanitizers see a read or write beyond it. Besides the sanitizers' own
// findings, a broken promise of the interface aborts: more bytes used or written than given, an answer larger than
// its buffer, or a block not freed after a failed create or a release.
#include "decoders/aac/bsac/bsac.h"
#include "decoders/aac/bsac/tests/writer.h"
#include "decoders/lossless/ralf/ralf.h"
#include "decoders/lossless/tests/ralf_synthetic.h"
#include "decoders/mp4speech/celp/celp.h"
#include "decoders/mp4speech/celp/tests/synthetic_books.h"
#include "decoders/mp4speech/hvxc/hvxc.h"
#include "decoders/mp4speech/hvxc/tests/synthetic.h"
#include "decoders/speech/evrc/evrc.h"
#include "decoders/speech/evrc/tests/synthetic_tables.h"
#include "decoders/transform/dra/dra.h"
#include "decoders/transform/tests/dra_synthetic.h"
#include "decoders/wma/tests/synthetic_tables.h"
#include "decoders/wma/wma.h"
#include "frame/decoder_instance.h"
#include "frame/decoder_table.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/cases.h"
#include "tests/support/test_heap.h"

#include <sanitizer/asan_interface.h>
#include <zkaudec/aac.h>
#include <zkaudec/bsac.h>
#include <zkaudec/lossless.h>
#include <zkaudec/mp4speech.h>
#include <zkaudec/transform.h>
#include <zkaudec/zkaudec.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>

namespace zkaudec::fuzz {
namespace {

// Configuration records that hold a pointer to the set-up data: the byte offsets of the pointer and of the word
// that gives the bytes behind it. A decoder whose record holds one adds its row (offsetof its public record's
// fields), so that the pointer is real and the size never claims more than the set-up data holds: a host that
// lies there is beyond any decoder's help.
struct RecordPointer {
  const GUID* id;
  size_t pointer;
  size_t size;
};
constexpr std::initializer_list<RecordPointer> kRecordPointers = {
    {&IID_AacDecoder, offsetof(AacDecConfig, audioSpecificConfig), offsetof(AacDecConfig, configBytes)},
    {&IID_ApeDecoder, offsetof(ApeConfig, extra), offsetof(ApeConfig, extraSize)},
    {&IID_BsacDecoder, offsetof(BsacDecConfig, audioSpecificConfig), offsetof(BsacDecConfig, configBytes)},
    {&IID_RaG2Decoder, offsetof(RaG2DecConfig, opaqueData), offsetof(RaG2DecConfig, opaqueBytes)},
    {&IID_RallDecoder, offsetof(RallDecConfig, opaqueData), offsetof(RallDecConfig, opaqueBytes)},
};

constexpr size_t kDescriptionBytes = 512;  // a StreamDescription with the longest tail
constexpr size_t kSideWords = 160;         // the side-information record; word 3 holds the packet's bytes
static_assert(offsetof(Mp4SpeechDecodeSide, partBytes) == 3 * sizeof(uint32_t) &&
              offsetof(Mp4HvxcDecodeSide, partBytes) == 3 * sizeof(uint32_t) &&
              sizeof(Mp4SpeechDecodeSide) <= kSideWords * sizeof(uint32_t) &&
              sizeof(Mp4HvxcDecodeSide) <= kSideWords * sizeof(uint32_t));
constexpr int kMostCallsPerPacket = 16;
constexpr const char16_t* kNames[] = {u".wav", u".mp3", u".aac", u".ac3", u".flac", u".g711", u".", u"", nullptr};

// A buffer of exactly `size` bytes: zero, or a copy of `bytes`. An empty one still has a real address, but any
// access to it is reported.
class Buffer {
 public:
  explicit Buffer(size_t size, std::span<const uint8_t> bytes = {})
      : bytes_(new uint8_t[size == 0 ? 1 : size]()), size_(size) {
    if (!bytes.empty()) std::memcpy(bytes_.get(), bytes.data(), std::min(size, bytes.size()));
    if (size == 0) ASAN_POISON_MEMORY_REGION(bytes_.get(), 1);
  }
  explicit Buffer(std::span<const uint8_t> bytes) : Buffer(bytes.size(), bytes) {}
  ~Buffer() {
    if (size_ == 0) ASAN_UNPOISON_MEMORY_REGION(bytes_.get(), 1);
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  uint8_t* data() const { return bytes_.get(); }
  uint32_t size() const { return static_cast<uint32_t>(size_); }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_;
};

[[noreturn]] void Broken(const char* promise) {
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

// Returns whether a pointer was placed: the set-up data then also goes to the create call with its real size, so
// that the decoder can tell how much of it there is.
bool PlacePointers(const GUID* id, Buffer& record, const Buffer& setup) {
  bool placed = false;
  for (const RecordPointer& field : kRecordPointers) {
    const void* address = setup.data();
    uint32_t bytes = 0;
    if (std::memcmp(field.id, id, sizeof(GUID)) != 0 || field.pointer + sizeof address > record.size() ||
        field.size + sizeof bytes > record.size())
      continue;
    std::memcpy(record.data() + field.pointer, &address, sizeof address);
    std::memcpy(&bytes, record.data() + field.size, sizeof bytes);
    bytes %= setup.size() + 1;
    std::memcpy(record.data() + field.size, &bytes, sizeof bytes);
    placed = true;
  }
  return placed;
}

// Drives one open decoder through the calls of the input.
struct Driver {
  Reader& input;
  const DecoderApi& api;
  DecoderHandle* instance;
  const GUID* id;
  const Buffer& setup;
  uint32_t outputHint;
  // The largest output is allocated once for each skew: reallocating a mebibyte for every call would slow the
  // fuzzer to a crawl.
  std::unique_ptr<Buffer> largest[2];

  DecoderHandle* Handle(uint8_t flags) const { return (flags & kNullHandle) != 0 ? nullptr : instance; }

  uint32_t OutputSize(uint8_t kind, uint32_t given) const {
    switch (static_cast<OutputKind>(kind % uint8_t(OutputKind::kCount))) {
      case OutputKind::kTiny:
        return given % 65;
      case OutputKind::kHint:
        return outputHint;
      case OutputKind::kGiven:
        return given % (1 << 17);
      default:
        return kLargestOutput;
    }
  }

  void Decode() {
    const std::span<const uint8_t> bytes = input.Bytes(std::min<size_t>(input.U32(), kLargestPacket));
    const uint8_t kind = input.U8();
    const uint32_t outputSize = OutputSize(kind, input.U32());
    const uint8_t flags = input.U8();
    // The speech decoders read the bytes of each part of an access unit (a layer, an error-sensitivity class)
    // and a damaged-unit mark from the side-information record: without them only a unit of one part would ever
    // decode, and never as a bad frame.
    uint32_t parts[kMostParts] = {};
    int partCount = 0;
    if ((kind & kDecodeParts) != 0 && (flags & kDecodeSide) != 0) {
      partCount = input.U8() % (kMostParts + 1);
      for (int k = 0; k < partCount; ++k) parts[k] = input.U16();
    }
    // A host's buffers may lie at any address: an odd one starts a byte into its block, and still ends at its end.
    const uint32_t inputSkew = (flags & kDecodeOddInput) != 0 ? 1 : 0;
    const uint32_t outputSkew = (flags & kDecodeOddOutput) != 0 ? 1 : 0;
    Buffer block(inputSkew + bytes.size());
    if (!bytes.empty()) std::memcpy(block.data() + inputSkew, bytes.data(), bytes.size());
    const uint8_t* packet = block.data() + inputSkew;
    const auto size = static_cast<uint32_t>(bytes.size());
    std::unique_ptr<Buffer> exact;
    Buffer* whole = nullptr;
    if (outputSize != kLargestOutput) {
      exact = std::make_unique<Buffer>(outputSkew + outputSize);
      whole = exact.get();
    } else {
      if (!largest[outputSkew]) largest[outputSkew] = std::make_unique<Buffer>(outputSkew + kLargestOutput);
      whole = largest[outputSkew].get();
    }
    uint8_t* output = whole->data() + outputSkew;
    // An empty packet is a drain: it is repeated while the decoder still hands out buffered frames.
    for (uint32_t at = 0, calls = 0; calls < kMostCallsPerPacket && (at < size || size == 0); ++calls) {
      uint32_t side[kSideWords] = {};
      side[3] = size - at;
      if (at == 0 && (kind & kDecodeParts) != 0) {
        for (int k = 0; k < partCount; ++k) side[3 + k] = parts[k];
        // The speech decoders' own mark of a damaged unit: the lost-frame word is not theirs. HVXC reads its
        // first error flag instead, where its error-flag mode is on.
        if ((flags & kDecodeLost) != 0) {
          side[offsetof(Mp4SpeechDecodeSide, badFrame) / sizeof(uint32_t)] = 1;
          const int16_t bad = 1;
          std::memcpy(reinterpret_cast<uint8_t*>(side) + offsetof(Mp4HvxcDecodeSide, errorFlags), &bad, sizeof bad);
        }
      }
      uint32_t used = 0, written = 0, decodeFlags = 0;
      const bool words = (flags & kDecodeNoWords) == 0;
      const int32_t result =
          api.DecoderDecode(Handle(flags), (flags & kDecodeSide) != 0 ? side : nullptr, packet + at, size - at,
                            words ? &used : nullptr, output, outputSize, words ? &written : nullptr,
                            (flags & kDecodeLost) != 0 ? 1 : 0, words ? &decodeFlags : nullptr);
      if (result < 0 || !words) return;
      if (used > size - at) Broken("bytes used within the packet");
      if (written > outputSize) Broken("bytes written within the output");
      if (used == 0 && (size != 0 || written == 0)) return;
      at += used;
    }
  }

  void GetParam() {
    const uint8_t param = input.U8();
    Buffer buffer(input.U16());
    const uint8_t flags = input.U8();
    uint32_t outSize = 0;
    const int32_t result =
        api.DecoderGetParam(Handle(flags), param, (flags & kNullBuffer) != 0 ? nullptr : buffer.data(), buffer.size(),
                            (flags & kNullOut) != 0 ? nullptr : &outSize);
    if (result == 0 && (flags & kNullOut) == 0 && outSize > buffer.size()) Broken("the answer fits its buffer");
  }

  void SetParam() {
    const uint8_t param = input.U8();
    Buffer buffer(input.Bytes(input.U16()));
    const uint8_t flags = input.U8();
    if (param == CodecParamFormat) PlacePointers(id, buffer, setup);
    api.DecoderSetParam(Handle(flags), param, (flags & kNullBuffer) != 0 ? nullptr : buffer.data(), buffer.size());
  }

  void Probe() {
    const Buffer data(input.Bytes(std::min<size_t>(input.U32(), kLargestProbe)));
    const uint32_t mode = input.U8();
    const uint8_t pick = input.U8();
    std::u16string made;
    const char16_t* name = pick < std::size(kNames) ? kNames[pick] : nullptr;
    if (pick >= std::size(kNames))
      for (uint8_t c : input.Bytes(input.U8())) made += char16_t(c);
    if (pick >= std::size(kNames)) name = made.c_str();
    const uint8_t flags = input.U8();
    const Buffer description(kDescriptionBytes);
    uint32_t score = 0;
    api.DecoderProbe(Handle(flags), (flags & kNullBuffer) != 0 ? nullptr : data.data(), data.size(), mode, name, 0,
                     (flags & kNullOut) != 0 ? nullptr : &score,
                     reinterpret_cast<StreamDescription*>(description.data()));
  }

  void SetTimestamp() {
    const uint32_t offset = input.U32();
    const TimestampRecord record = {{input.U32(), 1, 2, 3}};
    const uint8_t flags = input.U8();
    api.DecoderSetInputTimestamp(Handle(flags), offset, (flags & kNullBuffer) != 0 ? nullptr : &record);
  }

  void GetTimestamp() {
    const uint8_t flags = input.U8();
    TimestampRecord record = {};
    api.DecoderGetOutputTimestamp(Handle(flags), (flags & kNullBuffer) != 0 ? nullptr : &record,
                                  (flags & kTimestampQueue) != 0, (flags & kTimestampConsume) != 0);
  }
};

// Decoders whose code tables the library does not hold: half of their inputs open them on the tests' synthetic
// set instead, through operations whose open installs that set, so that their decoding paths are fuzzed too. A
// decoder built that way adds its row: its operations and its open that takes the tables.
template <auto kOpenWith, const auto* kTables>
Result OpenSynthetic(void** handle, const CodecOpenDefaults* defaults, const void* config, const uint8_t* data,
                     uint32_t size) {
  return kOpenWith(kTables, handle, defaults, config, data, size);
}

CodecOps WithOpen(CodecOps ops, decltype(CodecOps::open) open) {
  ops.open = open;
  return ops;
}

struct SyntheticRow {
  const GUID* id;
  CodecOps ops;
};

// clang-format off
const SyntheticRow kSynthetic[] = {
    {&IID_BsacDecoder, WithOpen(kBsacDecOps, bsac::testing::SyntheticOpen)},
    {&IID_DraDecoder, WithOpen(kDraDecOps, dra::testing::SyntheticOpen)},
    {&IID_EvrcDecoder, WithOpen(kEvrcDecOps, OpenSynthetic<EvrcDecOpenWith, &evrc::testing::kSyntheticTables>)},
    {&IID_Mp4CelpDecoder, WithOpen(kMp4CelpDecOps, OpenSynthetic<Mp4CelpDecOpenWith, &mp4celp::testing::kSyntheticBooks>)},
    {&IID_Mp4HvxcDecoder, WithOpen(kMp4HvxcDecOps, OpenSynthetic<Mp4HvxcDecOpenWith, &hvxc::testing::kSyntheticBooks>)},
    {&IID_RallDecoder, WithOpen(kRallDecOps, ralf::testing::SyntheticOpen)},
    {&IID_WmaDecoder, WithOpen(kWmaDecOps, wma::test::SyntheticOpen)},
};
// clang-format on

const CodecOps* SyntheticOps(const GUID* id) {
  for (const SyntheticRow& row : kSynthetic)
    if (std::memcmp(id, row.id, sizeof(GUID)) == 0) return &row.ops;
  return nullptr;
}

int32_t Create(const DecoderApi& api, const CodecOps* synthetic, DecoderHandle** instance, const void* record,
               const void* setup, uint32_t size) {
  if (synthetic == nullptr) return api.DecoderCreate(instance, nullptr, record, setup, size);
  const CodecOpenDefaults defaults = {{32, 256, 0, 0, 1, 0, 0, 0}};
  DecoderInstance* created = nullptr;
  const int32_t result =
      DecoderInstanceCreate(synthetic, &created, &defaults, record, static_cast<const uint8_t*>(setup), size);
  if (result == S_OK) *instance = reinterpret_cast<DecoderHandle*>(created);
  return result;
}

// ZKAUDEC_FUZZ_DECODER, when set to a decoder's name as the cases give it ("mpa", "aac", ...), holds every input
// to that decoder, so that a fuzzing run spends all its time there.
const GUID* pinned = nullptr;

int Run(Reader& input) {
  const std::span<const DecoderEntry> table = DecoderTable();
  const uint8_t row = input.U8();
  const GUID* id = pinned != nullptr ? pinned : table[row % table.size()].id;
  const DecoderApi* api = nullptr;
  if (GetDllInterface(id, &api) != S_OK) return 0;
  const CodecOps* synthetic = (row & 0x80) == 0 ? SyntheticOps(id) : nullptr;

  BufferRequirements requirements{};
  const uint32_t outputHint =
      api->DecoderGetParam(nullptr, CodecParamBufferRequirements, &requirements, sizeof requirements, nullptr) == 0
          ? requirements.outputBytes
          : 4096;
  const uint8_t failAfter = input.U8();
  const bool nullRecord = (input.U8() & 1) != 0;
  Buffer record(kRecordBytes, input.Bytes(std::min<size_t>(input.U16(), kRecordBytes)));
  const Buffer setup(input.Bytes(std::min<size_t>(input.U32(), kLargestSetup)));
  const bool placed = PlacePointers(id, record, setup);

  const size_t liveBefore = testing::LiveBlocks();
  if (failAfter != 0) testing::FailAllocationsAfter(failAfter - 1);
  DecoderHandle* instance = nullptr;
  const int32_t created = Create(*api, synthetic, &instance, nullRecord ? nullptr : record.data(),
                                 setup.size() != 0 || placed ? setup.data() : nullptr, setup.size());
  if (created < 0) {
    testing::AllowAllocations();
    if (instance != nullptr) Broken("a failed create hands out no instance");
    if (testing::LiveBlocks() != liveBefore) Broken("a failed create frees all it allocated");
    return 0;
  }
  if (instance == nullptr) Broken("a successful create hands out an instance");

  Driver driver{input, *api, instance, id, setup, outputHint, {}};
  for (int call = 0; call < kMostCalls && !input.empty(); ++call) {
    switch (static_cast<Call>(input.U8() % uint8_t(Call::kCount))) {
      case Call::kDecode:
        driver.Decode();
        break;
      case Call::kGetParam:
        driver.GetParam();
        break;
      case Call::kSetParam:
        driver.SetParam();
        break;
      case Call::kProbe:
        driver.Probe();
        break;
      case Call::kReset:
        api->DecoderReset(instance, input.U32());
        break;
      case Call::kSetTimestamp:
        driver.SetTimestamp();
        break;
      default:
        driver.GetTimestamp();
    }
  }
  api->DecoderRelease(instance);
  testing::AllowAllocations();
  if (testing::LiveBlocks() != liveBefore) Broken("release frees every block");
  return 0;
}

}  // namespace
}  // namespace zkaudec::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* name = std::getenv("ZKAUDEC_FUZZ_DECODER")) {
    zkaudec::fuzz::pinned = zkaudec::testing::DecoderId(name);
    if (zkaudec::fuzz::pinned == nullptr) {
      std::fprintf(stderr, "ZKAUDEC_FUZZ_DECODER: no decoder is called %s\n", name);
      std::exit(2);
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zkaudec::fuzz::Reader input({data, size});
  return zkaudec::fuzz::Run(input);
}
