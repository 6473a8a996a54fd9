// The fuzz target's input, read from the front: a header that sets up one decoder, then a list of calls. All
// numbers are little-endian; what the input lacks reads as 0. The seed writer produces the same layout from the
// stream cases, so that the fuzzer starts from streams that decode.
//
//   header  u8 decoder (row of the decoder table), u8 allocations before the heap fails (0: never) plus 1,
//           u8 flags (bit 0: null record), u16 record bytes, record, u32 set-up bytes, set-up data
//   calls   u8 call, then the call's fields (below)
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zkaudec::fuzz {

enum class Call : uint8_t {
  kDecode,        // u32 bytes, packet; u8 output kind; u32 output size; u8 flags (kDecode*); with kDecodeParts
                  // on the output kind and kDecodeSide in the flags, u8 parts and a u16 size for each (and
                  // kDecodeLost marks the unit damaged in the speech decoders' side record)
  kGetParam,      // u8 id; u16 buffer bytes; u8 flags (kNull*)
  kSetParam,      // u8 id; u16 bytes, buffer; u8 flags (kNull*)
  kProbe,         // u32 bytes, data; u8 mode; u8 name (an index; past the list: u8 length and that many bytes)
                  // u8 flags (kNull*)
  kReset,         // u32 argument
  kSetTimestamp,  // u32 offset; u32 first word of the record; u8 flags (kNull*)
  kGetTimestamp,  // u8 flags (kTimestamp*, kNull*)
  kCount
};

// Output buffer sizes of a decode call.
enum class OutputKind : uint8_t {
  kTiny,     // the given size modulo 65
  kHint,     // the decoder's own output size from its buffer requirements
  kGiven,    // the given size modulo 2^17
  kLargest,  // 1 MiB
  kCount
};

constexpr uint8_t kDecodeLost = 1;        // control word 1: the frame is lost
constexpr uint8_t kDecodeSide = 2;        // a side-information record with the packet's size in word 3
constexpr uint8_t kDecodeNoWords = 4;     // null addresses for bytes used, bytes written and flags
constexpr uint8_t kNullHandle = 8;        // the call without an instance
constexpr uint8_t kNullBuffer = 16;       // the call's buffer, data or record address null
constexpr uint8_t kNullOut = 32;          // the out-size or score address null
constexpr uint8_t kDecodeOddOutput = 64;  // the output at an odd address
constexpr uint8_t kDecodeOddInput = 128;  // the packet at an odd address
constexpr uint8_t kDecodeParts = 128;     // on the output kind: the sizes of the access unit's parts follow
constexpr uint8_t kTimestampQueue = 1;    // read from the queue
constexpr uint8_t kTimestampConsume = 2;

constexpr size_t kRecordBytes = 1024;  // larger than every configuration record
constexpr size_t kLargestSetup = 1 << 20;
constexpr size_t kLargestPacket = 1 << 20;
constexpr size_t kLargestProbe = 1 << 16;
constexpr size_t kLargestOutput = 1 << 20;
constexpr int kMostCalls = 256;
constexpr int kMostParts = 16;  // more than any access unit of the speech decoders has

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : data_(data) {}

  bool empty() const { return at_ == data_.size(); }
  uint32_t Number(int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes && at_ < data_.size(); ++i) value |= uint32_t(data_[at_++]) << 8 * i;
    return value;
  }
  uint8_t U8() { return static_cast<uint8_t>(Number(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Number(2)); }
  uint32_t U32() { return Number(4); }
  // Up to `count` bytes; fewer where the input ends.
  std::span<const uint8_t> Bytes(size_t count) {
    const size_t taken = std::min(count, data_.size() - at_);
    const std::span<const uint8_t> bytes = data_.subspan(at_, taken);
    at_ += taken;
    return bytes;
  }

 private:
  std::span<const uint8_t> data_;
  size_t at_ = 0;
};

class Writer {
 public:
  void Number(uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) bytes_.push_back(static_cast<uint8_t>(value >> 8 * i));
  }
  void U8(uint32_t value) { Number(value, 1); }
  void U16(uint32_t value) { Number(value, 2); }
  void U32(uint32_t value) { Number(value, 4); }
  void Bytes(std::span<const uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace zkaudec::fuzz
