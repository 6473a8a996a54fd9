// Driving the AAC decoder through its operations in the tests.
#pragma once

#include "decoders/aac/aac.h"

#include <zkaudec/aac.h>

#include <cstring>
#include <vector>

namespace zkaudec::aac::testing {

// Opens a decoder through kAacDecOps, hands it the undecoded bytes on each call and gathers 16-bit
// PCM. Opened owns the handle, so it has to outlive the decode calls made with it.
struct Config {
  AacDecConfig record{};
  uint8_t tail[64] = {};  // room that a host's record may have after the last word
  Config() { record.size = AAC_DEC_CONFIG_BYTES; }
};

inline Config StereoOutput() {
  Config c;
  c.record.outputChannels = 1;
  return c;
}

struct Opened {
  void* handle = nullptr;
  Result result = 0;
  // A handle still null, as before Open, is not closed.
  ~Opened() {
    if (handle) kAacDecOps.close(handle);
  }
};

// The outcome is stored, not asserted, so that tests can also expect a refusal.
inline void Open(Opened& opened, const Config& config, const std::vector<uint8_t>& data) {
  static const CodecOpenDefaults kDefaults{{32, 256, 0, 0, 1, 0, 0, 0}};
  opened.result = kAacDecOps.open(&opened.handle, &kDefaults, &config.record, data.empty() ? nullptr : data.data(),
                                  static_cast<uint32_t>(data.size()));
}

struct Decoded {
  Result result;
  uint32_t used, written, flags;
  std::vector<int16_t> pcm;
};

inline Decoded DecodeOnce(void* handle, const uint8_t* data, uint32_t size, uint32_t outSize = 1 << 16) {
  std::vector<uint8_t> out(outSize);
  Decoded d{};
  // The sizes are in bytes: the default 1 << 16 holds 32768 samples.
  d.result = kAacDecOps.decode(handle, nullptr, data, size, &d.used, out.data(), outSize, &d.written, 0, &d.flags);
  d.pcm.resize(d.written / 2);
  if (d.written) std::memcpy(d.pcm.data(), out.data(), d.written);
  return d;
}

// Decodes a stream of concatenated frames, call after call, into one PCM run.
inline std::vector<int16_t> DecodeStream(void* handle, const std::vector<uint8_t>& stream, int* calls = nullptr,
                                         uint32_t* concealed = nullptr) {
  std::vector<int16_t> pcm;
  size_t at = 0;
  int n = 0;
  while (at < stream.size()) {
    const Decoded d = DecodeOnce(handle, stream.data() + at, static_cast<uint32_t>(stream.size() - at));
    // Without the zero check, a call that consumes nothing would repeat forever; the output of the
    // stopping call is dropped and not counted.
    if (d.result != 0 || d.used == 0) break;
    // Adds to the caller's count, which must start initialised, whereas calls is overwritten.
    if (concealed && (d.flags & CodecFlagConcealed)) ++*concealed;
    pcm.insert(pcm.end(), d.pcm.begin(), d.pcm.end());
    at += d.used;
    ++n;
  }
  if (calls) *calls = n;
  return pcm;
}

}  // namespace zkaudec::aac::testing
