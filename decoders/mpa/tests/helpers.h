// What the MPEG audio tests share: stream files, an open decoder, and hand-built frames.
#pragma once

#include "decoders/mpa/decoder.h"
#include "decoders/mpa/mpa.h"

#include <zkaudec/mpa.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zkaudec::mpa::testing {

using Bytes = std::vector<uint8_t>;
using Pcm = std::vector<int16_t>;

inline Bytes ReadData(const std::string& name) {
  std::ifstream file(std::string(ZKAUDEC_TEST_DATA) + "/mpa/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), {});
}

inline Pcm ReadPcm(const std::string& name) {
  const Bytes bytes = ReadData(name);
  Pcm pcm(bytes.size() / 2);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return pcm;
}

inline MpaDecConfig Config(uint32_t conceal = 0, uint32_t dab = 0, uint32_t monoToStereo = 0) {
  return {sizeof(MpaDecConfig), conceal, dab, monoToStereo, 0, 100, 100};
}

// One open decoder, driven through its operations.
class Decoder {
 public:
  explicit Decoder(const MpaDecConfig& config = Config()) {
    const CodecOpenDefaults defaults{{32, 256, 0, 0, 1, 0, 0, 0}};
    result_ = kMpaDecOps.open(&handle_, &defaults, &config, nullptr, 0);
  }
  ~Decoder() {
    if (handle_) kMpaDecOps.close(handle_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  struct Call {
    Result result;
    uint32_t used, written, flags;
  };
  // The output goes to `out`, or to the decoder's own buffer.
  Call Decode(const uint8_t* data, uint32_t size, uint32_t outSize = kOutBytes, uint8_t* out = nullptr) {
    Call c{};
    c.result = kMpaDecOps.decode(handle_, nullptr, data, size, &c.used, out ? out : out_.data(), outSize, &c.written, 0,
                                 &c.flags);
    return c;
  }
  Call Decode(const Bytes& data, size_t at = 0) { return Decode(data.data() + at, uint32_t(data.size() - at)); }
  // Every frame of `data` from `at` on, appended to `pcm`; the calls' flags ORed into `flags`, and the number of
  // failed calls into `failures`.
  void DecodeAll(const Bytes& data, Pcm& pcm, uint32_t* flags = nullptr, int* failures = nullptr, size_t at = 0) {
    while (at < data.size()) {
      const Call c = Decode(data, at);
      if (c.result == CodecErrNeedInput) break;
      if (flags) *flags |= c.flags;
      if (Failed(c.result) && failures) ++*failures;
      Append(c, pcm);
      at += c.used;
      if (c.used == 0) break;
    }
  }
  void Append(const Call& c, Pcm& pcm) const {
    const auto* samples = reinterpret_cast<const int16_t*>(out_.data());
    pcm.insert(pcm.end(), samples, samples + c.written / 2);
  }
  Result Reset() { return kMpaDecOps.reset(handle_, 0); }
  Result GetParam(uint32_t id, void* buffer, uint32_t size, uint32_t* outSize = nullptr) {
    return kMpaDecOps.getParam(handle_, id, buffer, size, outSize);
  }
  void* handle() const { return handle_; }
  Result result() const { return result_; }
  const int16_t* samples() const { return reinterpret_cast<const int16_t*>(out_.data()); }

  static constexpr uint32_t kOutBytes = 8192;

 private:
  void* handle_ = nullptr;
  Result result_ = 0;
  std::vector<uint8_t> out_ = std::vector<uint8_t>(kOutBytes);
};

// A frame of the header b1 b2 b3 (after 0xFF) whose body is zeros: silence in every layer.
inline Bytes SilentFrame(uint8_t b1, uint8_t b2, uint8_t b3) {
  const uint8_t header[4] = {0xFF, b1, b2, b3};
  MpaDecHeader h;
  MpaDecFrameBits bits;
  if (Failed(MpaDecParseHeader(header, 4, false, h, bits))) return {};
  Bytes frame(h.frameSize, 0);
  for (int i = 0; i < 4; ++i) frame[i] = header[i];
  return frame;
}

// Where each frame of a stream starts.
inline std::vector<size_t> FrameStarts(const Bytes& data) {
  std::vector<size_t> starts;
  for (size_t at = 0; at + 4 <= data.size();) {
    MpaDecHeader h;
    MpaDecFrameBits bits;
    if (Failed(MpaDecParseHeader(data.data() + at, 4, false, h, bits))) break;
    starts.push_back(at);
    at += h.frameSize;
  }
  return starts;
}

inline int LargestDifference(const Pcm& a, const Pcm& b, size_t from = 0) {
  int largest = 0;
  for (size_t i = from; i < a.size() && i < b.size(); ++i) {
    const int d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
    if (d > largest) largest = d;
  }
  return largest;
}

}  // namespace zkaudec::mpa::testing
