// One fuzz target for every decoder that the library serves. The input chooses the decoder, its configuration
// record, its set-up data, which allocation fails, and then a sequence of calls: packets with their output buffer
// sizes and control words, queries, settings, probes, resets and timestamps. Every buffer is allocated at exactly
// the size the call is told, so that a read or write beyond it is caught. The target links its own heap, which
// checks that every block is freed, whether the open succeeded or not.
#include <fuzzer/FuzzedDataProvider.h>
#include <zkaudec/zkaudec.h>

#include "platform/heap.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// The heap of this program. One run is single-threaded, so plain counters do.
struct FuzzHeap {
  uint64_t allocations = 0;
  uint64_t failAt = 0;  // the allocation that fails, counted from 1; 0 for none
  int64_t live = 0;
};
FuzzHeap heap;

}  // namespace

namespace zkaudec {

void* HeapAllocate(std::size_t bytes) {
  if (++heap.allocations == heap.failAt) return nullptr;
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block != nullptr) ++heap.live;
  return block;
}

void HeapFree(void* block) {
  if (block == nullptr) return;
  --heap.live;
  std::free(block);
}

}  // namespace zkaudec

namespace {

const GUID* const kIdentifiers[] = {
    &IID_AacDecoder,        &IID_Ac3Decoder,     &IID_AlacDecoder,    &IID_AmrNbDecoder,    &IID_AmrWbDecoder,
    &IID_ApeDecoder,        &IID_BsacDecoder,    &IID_DraDecoder,     &IID_EvrcDecoder,     &IID_FlacDecoder,
    &IID_G711Decoder,       &IID_G723Decoder,    &IID_G726Decoder,    &IID_G729Decoder,     &IID_ImaDecoder,
    &IID_LpcmDecoder,       &IID_Mp4CelpDecoder, &IID_Mp4HvxcDecoder, &IID_MpaDecoder,      &IID_MsAdpcmDecoder,
    &IID_NellymoserDecoder, &IID_RaG2Decoder,    &IID_RallDecoder,    &IID_SwfAdpcmDecoder, &IID_VorbisDecoder,
    &IID_WmaDecoder,
};

// Configuration records that hold a pointer to the set-up data, with the pointer's byte offset in the record. A
// decoder whose record holds one adds its row (offsetof its public record's field), so that the pointer is real.
struct RecordPointer {
  const GUID* id;
  size_t offset;
};
constexpr std::initializer_list<RecordPointer> kRecordPointers = {};

// Larger than every decoder's configuration record; what the input does not fill reads as 0.
constexpr size_t kRecordBytes = 1024;
// Larger than every StreamDescription with its decoder's tail.
constexpr size_t kDescriptionBytes = 512;
// The side-information record that some decoders read: word 3 holds the bytes of the packet.
constexpr size_t kSideWords = 160;
constexpr int kMostCalls = 64;
constexpr int kMostCallsPerPacket = 16;

// A buffer of exactly `size` bytes (one byte for 0, so that the pointer is real), from the fuzzer's own heap.
class Buffer {
 public:
  explicit Buffer(size_t size) : bytes_(new uint8_t[size == 0 ? 1 : size]()), size_(size) {}
  Buffer(FuzzedDataProvider& input, size_t size) : Buffer(size) {
    const std::vector<uint8_t> given = input.ConsumeBytes<uint8_t>(size);
    if (!given.empty()) std::memcpy(bytes_.get(), given.data(), given.size());
  }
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

bool SameId(const GUID* a, const GUID* b) { return std::memcmp(a, b, sizeof(GUID)) == 0; }

void PlacePointers(const GUID* id, Buffer& record, const void* setup) {
  for (const RecordPointer& field : kRecordPointers)
    if (SameId(field.id, id) && field.offset + sizeof setup <= record.size())
      std::memcpy(record.data() + field.offset, &setup, sizeof setup);
}

// One driven decoder and what the calls need.
struct Driver {
  FuzzedDataProvider& input;
  const DecoderApi& api;
  DecoderHandle* instance;
  const GUID* id;
  const Buffer& setup;
  uint32_t outputHint;

  void Decode() {
    Buffer packet(input, input.ConsumeIntegralInRange<uint32_t>(0, 8192));
    const uint32_t control = input.ConsumeBool() ? 1 : 0;
    const bool withSide = input.ConsumeBool();
    for (uint32_t at = 0, calls = 0; calls < kMostCallsPerPacket && (at < packet.size() || calls == 0); ++calls) {
      Buffer output(OutputSize());
      uint32_t side[kSideWords] = {};
      side[3] = packet.size() - at;
      uint32_t used = 0, written = 0, flags = 0;
      const bool withOuts = input.ConsumeBool();
      const int32_t result = api.DecoderDecode(
          instance, withSide ? side : nullptr, packet.data() + at, packet.size() - at, withOuts ? &used : nullptr,
          output.data(), output.size(), withOuts ? &written : nullptr, control, withOuts ? &flags : nullptr);
      if (result < 0 || !withOuts) return;
      if (used > packet.size() - at) Broken("bytes used within the packet");
      if (written > output.size()) Broken("bytes written within the output");
      if (used == 0) return;
      at += used;
    }
  }

  uint32_t OutputSize() {
    switch (input.ConsumeIntegralInRange(0, 3)) {
      case 0:
        return input.ConsumeIntegralInRange<uint32_t>(0, 64);
      case 1:
        return outputHint;
      case 2:
        return input.ConsumeIntegralInRange<uint32_t>(0, 1 << 16);
      default:
        return 1 << 18;
    }
  }

  void GetParam() {
    const uint32_t param = input.ConsumeIntegralInRange<uint32_t>(0, 8);
    Buffer buffer(input.ConsumeIntegralInRange<uint32_t>(0, 600));
    uint32_t outSize = 0;
    const bool withOutSize = input.ConsumeBool();
    DecoderHandle* handle = input.ConsumeIntegralInRange(0, 7) == 0 ? nullptr : instance;
    const int32_t result = api.DecoderGetParam(handle, param, input.ConsumeBool() ? buffer.data() : nullptr,
                                               buffer.size(), withOutSize ? &outSize : nullptr);
    if (result == 0 && withOutSize && outSize > buffer.size()) Broken("the answer fits its buffer");
  }

  void SetParam() {
    const uint32_t param = input.ConsumeIntegralInRange<uint32_t>(0, 8);
    Buffer buffer(input, input.ConsumeIntegralInRange<uint32_t>(0, 600));
    if (param == CodecParamFormat) PlacePointers(id, buffer, setup.data());
    api.DecoderSetParam(instance, param, input.ConsumeIntegralInRange(0, 15) == 0 ? nullptr : buffer.data(),
                        buffer.size());
  }

  void Probe() {
    static const char16_t* const kNames[] = {u".wav", u".mp3", u".aac", u".", u"", u".flac", u".g711", nullptr};
    Buffer data(input, input.ConsumeIntegralInRange<uint32_t>(0, 4096));
    const uint32_t mode = input.ConsumeIntegralInRange<uint32_t>(0, 5);
    std::u16string made;
    const char16_t* name = kNames[input.ConsumeIntegralInRange<size_t>(0, std::size(kNames) - 1)];
    if (input.ConsumeIntegralInRange(0, 7) == 0) {
      for (char c : input.ConsumeRandomLengthString(16)) made += static_cast<char16_t>(static_cast<uint8_t>(c));
      name = made.c_str();
    }
    Buffer description(kDescriptionBytes);
    uint32_t score = 0;
    api.DecoderProbe(instance, input.ConsumeIntegralInRange(0, 15) == 0 ? nullptr : data.data(), data.size(), mode,
                     name, 0, input.ConsumeIntegralInRange(0, 15) == 0 ? nullptr : &score,
                     reinterpret_cast<StreamDescription*>(description.data()));
  }

  void Timestamp() {
    TimestampRecord record = {{input.ConsumeIntegral<uint32_t>(), 1, 2, 3}};
    TimestampRecord* address = input.ConsumeIntegralInRange(0, 15) == 0 ? nullptr : &record;
    if (input.ConsumeBool()) {
      api.DecoderSetInputTimestamp(instance, input.ConsumeIntegralInRange<uint32_t>(0, 1 << 14), address);
    } else {
      api.DecoderGetOutputTimestamp(instance, address, input.ConsumeBool(), input.ConsumeBool());
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const GUID* id = kIdentifiers[input.ConsumeIntegralInRange<size_t>(0, std::size(kIdentifiers) - 1)];
  const DecoderApi* api = nullptr;
  if (GetDllInterface(id, &api) != 0) return 0;

  heap = FuzzHeap{};
  heap.failAt = input.ConsumeIntegralInRange(0, 3) == 0 ? input.ConsumeIntegralInRange<uint64_t>(1, 24) : 0;
  BufferRequirements requirements{};
  uint32_t outputHint = 4096;
  if (api->DecoderGetParam(nullptr, CodecParamBufferRequirements, &requirements, sizeof requirements, nullptr) == 0)
    outputHint = requirements.outputBytes;

  const Buffer setup(input, input.ConsumeIntegralInRange<uint32_t>(0, 4096));
  Buffer record(kRecordBytes);
  const std::vector<uint8_t> words = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 560));
  if (!words.empty()) std::memcpy(record.data(), words.data(), words.size());
  PlacePointers(id, record, setup.data());
  const bool nullRecord = input.ConsumeIntegralInRange(0, 15) == 0;

  DecoderHandle* instance = nullptr;
  const int32_t created = api->DecoderCreate(&instance, nullptr, nullRecord ? nullptr : record.data(),
                                             setup.size() != 0 ? setup.data() : nullptr, setup.size());
  if (created < 0) {
    if (instance != nullptr) Broken("a failed create hands out no instance");
    if (heap.live != 0) Broken("a failed create frees all it allocated");
    return 0;
  }
  if (instance == nullptr) Broken("a successful create hands out an instance");

  Driver driver{input, *api, instance, id, setup, outputHint};
  for (int call = 0; call < kMostCalls && input.remaining_bytes() != 0; ++call) {
    switch (input.ConsumeIntegralInRange(0, 9)) {
      case 5:
        driver.GetParam();
        break;
      case 6:
        driver.SetParam();
        break;
      case 7:
        driver.Probe();
        break;
      case 8:
        api->DecoderReset(instance, input.ConsumeIntegral<uint32_t>());
        break;
      case 9:
        driver.Timestamp();
        break;
      default:
        driver.Decode();
    }
  }
  api->DecoderRelease(instance);
  if (heap.live != 0) Broken("release frees every block");
  return 0;
}
