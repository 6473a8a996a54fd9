// Hand-built AAC frames for the tests: the few elements that the tests need.
#pragma once

#include "decoders/aac/tables/codes.h"
#include "tests/support/bit_writer.h"

#include <cstdint>
#include <vector>

namespace zkaudec::aac::testing {

using zkaudec::testing::BitWriter;

// One band of codebook 11 over `lines` spectral lines (pairs of values, magnitudes up to 15 or escaped).
inline void PutBook11Pair(BitWriter& w, int a, int b) {
  auto magnitude = [](int v) { return v < 0 ? -v : v; };
  const int ma = magnitude(a) >= 16 ? 16 : magnitude(a), mb = magnitude(b) >= 16 ? 16 : magnitude(b);
  const HuffmanCode code = kSpectrumCodes11[ma * 17 + mb];
  w.Put(code.code, code.length);
  if (ma) w.Put(a < 0, 1);
  if (mb) w.Put(b < 0, 1);
  for (int v : {a, b}) {
    const int m = magnitude(v);
    if (m < 16) continue;
    int length = 4;
    while ((1 << (length + 1)) <= m) ++length;
    for (int i = 4; i < length; ++i) w.Put(1, 1);
    w.Put(0, 1);
    w.Put(static_cast<uint32_t>(m - (1 << length)), length);
  }
}

// The channel stream of a long window: global gain, ics_info, one codebook-11 section over the first `bands`
// bands, the scale factors all equal to the global gain, no pulses, TNS or gain control, then the values.
// `values` has offsets[bands] entries.
inline void PutLongStream(BitWriter& w, int globalGain, int bands, const std::vector<int>& values,
                          bool withIcsInfo = true) {
  w.Put(static_cast<uint32_t>(globalGain), 8);
  if (withIcsInfo) {
    w.Put(0, 1);  // reserved
    w.Put(0, 2);  // ONLY_LONG
    w.Put(0, 1);  // sine
    w.Put(static_cast<uint32_t>(bands), 6);
    w.Put(0, 1);  // no prediction
  }
  if (bands) {
    w.Put(11, 4);
    for (int left = bands; left >= 0; left -= 31) {
      w.Put(static_cast<uint32_t>(left >= 31 ? 31 : left), 5);
      if (left < 31) break;
    }
    const HuffmanCode same = kScaleFactorCodes[60];
    for (int b = 0; b < bands; ++b) w.Put(same.code, same.length);
  }
  w.Put(0, 1);  // pulse
  w.Put(0, 1);  // tns
  w.Put(0, 1);  // gain control
  for (size_t i = 0; i + 1 < values.size(); i += 2) PutBook11Pair(w, values[i], values[i + 1]);
}

// A single channel element; `values` spread over the first bands of the 44.1 kHz long table.
inline void PutSce(BitWriter& w, int tag, int bands, const std::vector<int>& values, int globalGain = 170) {
  w.Put(0, 3);
  w.Put(static_cast<uint32_t>(tag), 4);
  PutLongStream(w, globalGain, bands, values);
}

inline void PutCpe(BitWriter& w, int tag, int bands, const std::vector<int>& left, const std::vector<int>& right) {
  w.Put(1, 3);
  w.Put(static_cast<uint32_t>(tag), 4);
  w.Put(0, 1);  // no common window
  PutLongStream(w, 170, bands, left);
  PutLongStream(w, 170, bands, right);
}

inline void PutEnd(BitWriter& w) {
  w.Put(7, 3);
  w.Align();
}

// An ADTS header (no CRC) for a frame of `payload` bytes after it.
inline std::vector<uint8_t> AdtsFrame(const std::vector<uint8_t>& payload, int channelConfig, int blocks = 0,
                                      int rateIndex = 4, int profile = 1) {
  BitWriter w;
  const uint32_t length = static_cast<uint32_t>(payload.size() + 7);
  w.Put(0xFFF, 12);
  w.Put(0, 1);
  w.Put(0, 2);
  w.Put(1, 1);
  w.Put(static_cast<uint32_t>(profile), 2);
  w.Put(static_cast<uint32_t>(rateIndex), 4);
  w.Put(0, 1);
  w.Put(static_cast<uint32_t>(channelConfig), 3);
  w.Put(0, 4);
  w.Put(length, 13);
  w.Put(0x7FF, 11);
  w.Put(static_cast<uint32_t>(blocks), 2);
  w.Append(payload);
  return w.bytes;
}

// A tone of `count` lines: one line of value `peak` at `line`.
inline std::vector<int> Tone(int count, int line, int peak) {
  std::vector<int> v(static_cast<size_t>(count), 0);
  v[static_cast<size_t>(line)] = peak;
  return v;
}

}  // namespace zkaudec::aac::testing
