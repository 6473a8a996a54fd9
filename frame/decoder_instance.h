// The object around one open decoder: its operations and handle, its timestamp queue, the input position, the
// timestamp captured for the latest output, and the statistics.
#pragma once

#include "common/codec.h"
#include "frame/timestamp_queue.h"

namespace zkaudec {

class DecoderInstance {
 public:
  explicit DecoderInstance(const CodecOps* ops);
  virtual ~DecoderInstance();

  virtual Result AttachCodec(void* codec);
  virtual Result CloseCodec();
  virtual Result GetParam(uint32_t id, void* buffer, uint32_t size, uint32_t* outSize);
  virtual Result SetParam(uint32_t id, const void* buffer, uint32_t size);
  virtual Result Probe(const uint8_t* data, uint32_t size, uint32_t mode, const char16_t* name, uint32_t reserved,
                       uint32_t* score, StreamDescription* description);
  virtual Result Decode(const void* side, const uint8_t* input, uint32_t inputSize, uint32_t* used, uint8_t* output,
                        uint32_t outputSize, uint32_t* written, uint32_t control, uint32_t* flags);
  virtual Result Reset(uint32_t argument);
  virtual Result SetInputTimestamp(uint32_t offset, const TimestampRecord* record);
  virtual Result GetOutputTimestamp(TimestampRecord* record, uint32_t fromQueue, uint32_t consume);

  DecoderInstance(const DecoderInstance&) = delete;
  DecoderInstance& operator=(const DecoderInstance&) = delete;

 private:
  const CodecOps* ops_;
  void* codec_ = nullptr;
  ITimestampQueue* queue_ = nullptr;
  uint32_t inputPosition_ = 0;  // bytes consumed since creation or the last reset, modulo 2^32
  TimestampRecord currentTimestamp_{};
  bool timestampValid_ = false;
  DecoderStatistics statistics_{};
};

// Opens the decoder of `ops` and wraps it in a new instance, stored at `*instance` on success.
Result DecoderInstanceCreate(const CodecOps* ops, DecoderInstance** instance, const CodecOpenDefaults* defaults,
                             const void* config, const uint8_t* data, uint32_t size);

// Closes the codec, then destroys the instance whatever the close returned; the close's result.
Result DecoderInstanceRelease(DecoderInstance* instance);

}  // namespace zkaudec
