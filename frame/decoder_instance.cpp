/*
 * Forwards calls to one codec through its operations table and keeps, around them, the input
 * position, timestamps and statistics. Creation opens the codec, allocates the instance and
 * attaches the handle; release closes the codec before destroying the instance. SetInputTimestamp
 * queues records by input position, Decode moves the one due at its starting position into the
 * captured timestamp, and GetOutputTimestamp hands it back. Reset empties the queue along with the
 * position, because the queue's keys are measured from the last reset.
 */
#include "frame/decoder_instance.h"

#include "platform/heap.h"

#include <cstring>
#include <new>

namespace zkaudec {
namespace {

constexpr uint32_t kTimestampBytes = sizeof(TimestampRecord);
// These flags count as an error even when decode succeeds; others, such as CodecFlagFading, leave
// the error counters alone.
constexpr uint32_t kErrorFlags = CodecFlagConcealed | CodecFlagReserved;

DecoderStatistics FreshStatistics() {
  DecoderStatistics statistics{};
  statistics.size = sizeof(DecoderStatistics);
  return statistics;
}

}  // namespace

DecoderInstance::DecoderInstance(const CodecOps* ops) : ops_(ops), statistics_(FreshStatistics()) {
  // Without a queue the instance works on, keeping no timestamps.
  void* queue = nullptr;
  TimestampQueueCreate(CLSID_TimestampQueue, nullptr, nullptr, IID_ITimestampQueue, &queue);
  queue_ = static_cast<ITimestampQueue*>(queue);
  if (queue_ != nullptr) queue_->SetPayloadSize(kTimestampBytes);
}

// The codec is not closed here; DecoderInstanceRelease calls CloseCodec first, while ops_ is still
// set.
DecoderInstance::~DecoderInstance() {
  ops_ = nullptr;
  codec_ = nullptr;
  if (queue_ != nullptr) queue_->Release();
  queue_ = nullptr;
}

Result DecoderInstance::AttachCodec(void* codec) {
  if (codec_ != nullptr) return E_UNEXPECTED;
  codec_ = codec;
  statistics_ = FreshStatistics();
  return S_OK;
}

Result DecoderInstance::CloseCodec() {
  if (ops_ == nullptr) return E_UNEXPECTED;
  const Result result = ops_->close(codec_);
  codec_ = nullptr;
  return result;
}

Result DecoderInstance::GetParam(uint32_t id, void* buffer, uint32_t size, uint32_t* outSize) {
  if (ops_ == nullptr) return E_UNEXPECTED;
  if (id != CodecParamStatistics) return ops_->getParam(codec_, id, buffer, size, outSize);
  if (buffer == nullptr) return E_POINTER;
  if (size < sizeof statistics_) return E_INVALIDARG;
  std::memcpy(buffer, &statistics_, sizeof statistics_);  // the caller's record may lie at any address
  if (outSize != nullptr) *outSize = sizeof statistics_;
  return S_OK;
}

Result DecoderInstance::SetParam(uint32_t id, const void* buffer, uint32_t size) {
  if (ops_ == nullptr) return E_UNEXPECTED;
  return ops_->setParam(codec_, id, buffer, size);
}

Result DecoderInstance::Probe(const uint8_t* data, uint32_t size, uint32_t mode, const char16_t* name,
                              uint32_t reserved, uint32_t* score, StreamDescription* description) {
  if (ops_ == nullptr) return E_UNEXPECTED;
  return ops_->probe(codec_, data, size, mode, name, reserved, score, description);
}

Result DecoderInstance::Decode(const void* side, const uint8_t* input, uint32_t inputSize, uint32_t* used,
                               uint8_t* output, uint32_t outputSize, uint32_t* written, uint32_t control,
                               uint32_t* flags) {
  if (ops_ == nullptr) return E_UNEXPECTED;
  uint32_t localUsed = 0, localWritten = 0, localFlags = 0;
  // Omitted outputs are pointed at zeroed locals, because the counting below reads all three.
  if (used == nullptr) used = &localUsed;
  if (written == nullptr) written = &localWritten;
  if (flags == nullptr) flags = &localFlags;
  const Result result = ops_->decode(codec_, side, input, inputSize, used, output, outputSize, written, control, flags);
  // A failed call counts one error and leaves position, byte counts and capture alone, so a retry
  // meets the same queued timestamps.
  if (Failed(result)) {
    ++statistics_.errors;
    ++statistics_.errorsSinceReset;
    return result;
  }
  // The capture belongs to the position at which this call's input began.
  if (queue_ != nullptr && queue_->Find(inputPosition_, nullptr, false) == S_OK) {
    timestampValid_ = true;
    // The first Find only asks; this one copies the record and removes the whole run due, so an
    // older timestamp cannot turn up in a later call.
    queue_->Find(inputPosition_, &currentTimestamp_, true);
  }
  inputPosition_ += *used;
  statistics_.bytesInTotal += *used;
  statistics_.bytesInSinceReset += *used;
  statistics_.bytesOutTotal += *written;
  statistics_.bytesOutSinceReset += *written;
  if (*flags & kErrorFlags) {
    ++statistics_.errors;
    ++statistics_.errorsSinceReset;
  }
  return S_OK;
}

Result DecoderInstance::Reset(uint32_t argument) {
  // Only the since-reset counters return to zero; the totals run on.
  statistics_.errorsSinceReset = 0;
  statistics_.bytesInSinceReset = 0;
  statistics_.bytesOutSinceReset = 0;
  if (ops_ == nullptr) return E_UNEXPECTED;
  if (queue_ != nullptr) queue_->Clear();
  timestampValid_ = false;
  inputPosition_ = 0;
  return ops_->reset(codec_, argument);
}

Result DecoderInstance::SetInputTimestamp(uint32_t offset, const TimestampRecord* record) {
  if (record == nullptr) return E_POINTER;
  if (queue_ == nullptr) return S_OK;
  // The sum wraps modulo 2^32, so an offset can point back: at position 8, an offset of 0 - 3u
  // gives key 5.
  return queue_->Push(inputPosition_ + offset, 0, record);
}

// With fromQueue the answer is the record due at the current position, where the next input
// begins; otherwise it is the one Decode captured. A nonzero consume drops the capture in both
// cases, even when record is null.
Result DecoderInstance::GetOutputTimestamp(TimestampRecord* record, uint32_t fromQueue, uint32_t consume) {
  if (record == nullptr) {
    if (consume) timestampValid_ = false;
    return E_POINTER;
  }
  if (fromQueue) {
    if (consume) timestampValid_ = false;
    if (queue_ == nullptr) return S_OK;
    return queue_->Find(inputPosition_, record, consume != 0);
  }
  if (!timestampValid_) return E_FAIL;
  *record = currentTimestamp_;
  if (consume) timestampValid_ = false;
  return S_OK;
}

Result DecoderInstanceCreate(const CodecOps* ops, DecoderInstance** instance, const CodecOpenDefaults* defaults,
                             const void* config, const uint8_t* data, uint32_t size) {
  if (instance == nullptr || ops == nullptr) return E_POINTER;
  void* codec = nullptr;
  if (Result result = ops->open(&codec, defaults, config, data, size); Failed(result)) return result;
  // The codec is already open, so from here on a failure has to close it again before returning.
  void* block = HeapAllocate(sizeof(DecoderInstance));
  if (block == nullptr) {
    ops->close(codec);
    return E_OUTOFMEMORY;
  }
  auto* created = new (block) DecoderInstance(ops);
  if (Failed(created->AttachCodec(codec))) {
    ops->close(codec);
    created->~DecoderInstance();
    HeapFree(block);
    return E_OUTOFMEMORY;
  }
  *instance = created;
  return S_OK;
}

Result DecoderInstanceRelease(DecoderInstance* instance) {
  const Result result = instance->CloseCodec();
  instance->~DecoderInstance();
  HeapFree(instance);
  return result;
}

}  // namespace zkaudec
