// Driving an AMR decoder through the public interface in the tests.
#pragma once

#include <zkaudec/amr.h>
#include <zkaudec/zkaudec.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace zkaudec::testing {

using Bytes = std::vector<uint8_t>;

// `used` and `written` count bytes, while `samples` holds 16-bit values, so 320 bytes written give
// 160 samples.
struct Decoded {
  int32_t result;
  uint32_t used, written;
  std::vector<int16_t> samples;
};

// The mean square of the samples (0 for none).
inline double Energy(const std::vector<int16_t>& samples) {
  double sum = 0;
  for (int16_t s : samples) sum += double(s) * s;
  // Dividing by 1 for an empty vector gives 0 instead of the NaN of 0 / 0.
  return sum / double(samples.empty() ? 1 : samples.size());
}

class AmrDecoder {
 public:
  // A refused configuration is no test failure here: the code is kept for `openResult()`, so tests
  // can expect E_INVALIDARG.
  AmrDecoder(const GUID& id, uint32_t format, uint32_t stereo = 0) {
    EXPECT_EQ(GetDllInterface(&id, &api_), S_OK);
    // The first word is the record's own size in bytes, three words of 4.
    const uint32_t config[3] = {12, format, stereo};
    openResult_ = api_->DecoderCreate(&instance_, nullptr, config, nullptr, 0);
  }
  ~AmrDecoder() {
    // The handle stays null when creation hands none back, and then there is nothing to release.
    if (instance_ != nullptr) api_->DecoderRelease(instance_);
  }
  // A copy would release the same handle twice.
  AmrDecoder(const AmrDecoder&) = delete;
  AmrDecoder& operator=(const AmrDecoder&) = delete;

  int32_t openResult() const { return openResult_; }
  const DecoderApi& api() const { return *api_; }
  DecoderHandle* instance() const { return instance_; }

  Decoded Decode(const Bytes& input, uint32_t outputSize = 2560) {
    Decoded decoded{0, 0, 0, {}};
    std::vector<uint8_t> output(outputSize);
    uint32_t flags = 0;
    decoded.result = api_->DecoderDecode(instance_, nullptr, input.data(), uint32_t(input.size()), &decoded.used,
                                         output.data(), outputSize, &decoded.written, 0, &flags);
    decoded.samples.resize(decoded.written / 2);
    // An empty vector's `data()` may be null, which memcpy must not be given even for zero bytes.
    if (decoded.written != 0) std::memcpy(decoded.samples.data(), output.data(), decoded.written);
    return decoded;
  }

 private:
  const DecoderApi* api_ = nullptr;
  DecoderHandle* instance_ = nullptr;
  int32_t openResult_ = E_FAIL;
};

}  // namespace zkaudec::testing
