// Driving one ADPCM decoder through the public interface in the tests.
#pragma once

#include <zkaudec/zkaudec.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace zkaudec::testing {

using Bytes = std::vector<uint8_t>;

// The result of one decode call, with the output buffer as the decoder left it.
struct Decoded {
  int32_t result;
  uint32_t used, written, flags;
  Bytes output;

  // The written bytes as 16-bit samples.
  std::vector<int16_t> Samples() const {
    std::vector<int16_t> samples(written / 2);
    if (!samples.empty()) std::memcpy(samples.data(), output.data(), samples.size() * 2);
    return samples;
  }
};

// One open decoder; the instance is released with it.
class OpenDecoder {
 public:
  OpenDecoder(const GUID& id, const void* config) {
    EXPECT_EQ(GetDllInterface(&id, &api_), S_OK);
    openResult_ = api_->DecoderCreate(&instance_, nullptr, config, nullptr, 0);
  }
  ~OpenDecoder() {
    if (instance_ != nullptr) api_->DecoderRelease(instance_);
  }
  OpenDecoder(const OpenDecoder&) = delete;
  OpenDecoder& operator=(const OpenDecoder&) = delete;

  int32_t openResult() const { return openResult_; }
  const DecoderApi& api() const { return *api_; }
  DecoderHandle* instance() const { return instance_; }

  // Decodes `input` into an output of `outputSize` bytes, first filled with 0x5A. An empty input is passed as a
  // valid address with size 0.
  Decoded Decode(const Bytes& input, uint32_t outputSize) {
    Decoded decoded{0, 0, 0, 0, Bytes(outputSize + 1, 0x5A)};
    const uint8_t nothing = 0;
    decoded.result =
        api_->DecoderDecode(instance_, nullptr, input.empty() ? &nothing : input.data(), uint32_t(input.size()),
                            &decoded.used, decoded.output.data(), outputSize, &decoded.written, 0, &decoded.flags);
    EXPECT_EQ(decoded.output.back(), 0x5A) << "written past the output";
    decoded.output.pop_back();
    return decoded;
  }

  template <class Record>
  int32_t Get(uint32_t id, Record& record) {
    uint32_t size = 0;
    return api_->DecoderGetParam(instance_, id, &record, sizeof record, &size);
  }
  template <class Record>
  int32_t Set(const Record& record) {
    return api_->DecoderSetParam(instance_, CodecParamFormat, &record, sizeof record);
  }

 private:
  const DecoderApi* api_ = nullptr;
  DecoderHandle* instance_ = nullptr;
  int32_t openResult_ = E_FAIL;
};

// Appends values most significant bit first, as G.726 and SWF ADPCM pack their codes.
class MsbWriter {
 public:
  void Put(uint32_t value, int bits) {
    for (int bit = bits - 1; bit >= 0; --bit) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() |= uint8_t((value >> bit & 1) << (7 - used_ % 8));
      ++used_;
    }
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  uint32_t used_ = 0;
};

}  // namespace zkaudec::testing
