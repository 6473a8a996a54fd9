// The BSAC decoder with the tests' synthetic spectral probabilities in place, which the library does not carry:
// driven through its own operations, so that the whole of its decoding is fuzzed. Half of the packets are
// frames that the tests' writer made, with the input's bytes XORed over them, so that the fuzzer starts from
// streams that decode.
//
//   input  u8 channels - 1 (bit 0), u8 rate index, u8 flags (bit 0: 960 samples, bit 1: concealment,
//          bit 2: force stereo), u8 layer limit, then calls: u8 call (0 decode, 1 set param, 2 reset,
//          3 get param), and for a decode u8 kind (bit 0: a written frame), u16 bytes, bytes; u16 output size
#pragma once

#include "decoders/aac/bsac/bsac.h"
#include "decoders/aac/bsac/tests/writer.h"
#include "fuzz/fuzz_input.h"

#include <zkaudec/bsac.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace zkaudec::fuzz {

inline void BsacBroken(const char* promise) {
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

inline int RunBsacSynthetic(Reader& input) {
  constexpr int kRates[] = {48000, 44100, 32000, 24000, 22050, 16000, 8000, 96000, 64000, 12000, 11025, 88200};
  static const CodecOpenDefaults kDefaults{{32, 256, 0, 0, 1, 0, 0, 0}};
  BsacDecConfig config{};
  config.channels = (input.U8() & 1) + 1u;
  config.sampleRate = uint32_t(kRates[input.U8() % std::size(kRates)]);
  const uint8_t flags = input.U8();
  config.frameLength = (flags & 1) != 0 ? 960 : 1024;
  config.concealment = (flags >> 1) & 1;
  config.forceStereo = (flags >> 2) & 1;
  config.layerLimit = input.U8();
  config.fadeInMs = config.fadeOutMs = 100;
  // Written once for each kind of stream.
  static std::map<uint32_t, std::vector<std::vector<uint8_t>>> written;
  const uint32_t key = config.channels << 24 | config.sampleRate << 1 | (flags & 1);
  if (written.count(key) == 0)
    written[key] = bsac::testing::VarietyFrames(
        bsac::testing::Stream(int(config.channels), int(config.sampleRate), int(config.frameLength)));
  const std::vector<std::vector<uint8_t>>& frames = written[key];
  void* handle = nullptr;
  if (BsacDecOpenWith(&bsac::testing::Synthetic(), &handle, &kDefaults, &config, nullptr, 0) != S_OK) return 0;
  std::vector<uint8_t> output(4096);
  for (int call = 0; call < kMostCalls && !input.empty(); ++call) {
    switch (input.U8() % 4) {
      case 0: {
        const uint8_t kind = input.U8();
        const std::span<const uint8_t> bytes = input.Bytes(input.U16());
        std::vector<uint8_t> packet(bytes.begin(), bytes.end());
        if ((kind & 1) != 0) {
          const std::vector<uint8_t>& frame = frames[(kind >> 1) % frames.size()];
          std::vector<uint8_t> mixed = frame;
          for (size_t i = 0; i < packet.size() && i < mixed.size(); ++i) mixed[i] ^= packet[i];
          packet = mixed;
        }
        const uint32_t outSize = input.U16() % 4097;
        std::vector<uint8_t> out(outSize == 0 ? 1 : outSize);
        uint32_t used = 0, written = 0, decodeFlags = 0;
        kBsacDecOps.decode(handle, nullptr, packet.data(), uint32_t(packet.size()), &used, out.data(), outSize,
                           &written, 0, &decodeFlags);
        if (used > packet.size()) BsacBroken("bytes used within the packet");
        if (written > outSize) BsacBroken("bytes written within the output");
        break;
      }
      case 1: {
        BsacDecConfig changed = config;
        changed.layerLimit = input.U8();
        changed.concealment = input.U8() & 1;
        changed.forceStereo = input.U8() & 1;
        changed.fadeOutMs = input.U16();
        const std::span<const uint8_t> asc = input.Bytes(input.U8() % 8);
        changed.configBytes = uint32_t(asc.size());
        changed.audioSpecificConfig = asc.data();
        kBsacDecOps.setParam(handle, CodecParamFormat, &changed, sizeof changed);
        break;
      }
      case 2:
        kBsacDecOps.reset(handle, 0);
        break;
      default: {
        BsacDecStreamDescription description{};
        kBsacDecOps.getParam(handle, input.U8() % 6, &description, sizeof description, nullptr);
      }
    }
  }
  kBsacDecOps.close(handle);
  return 0;
}

}  // namespace zkaudec::fuzz
