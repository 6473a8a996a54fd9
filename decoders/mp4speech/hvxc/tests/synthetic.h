// A synthetic HVXC book set and a writer of configurations and access units, for the tests and the fuzz target.
// The books are made up, in the format's shapes and scales: they stand in for the real ones, which the library
// does not hold, and are never meant to sound like speech.
#pragma once

#include "decoders/mp4speech/hvxc/books.h"
#include "tests/support/bit_writer.h"

#include <zkaudec/mp4speech.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace zkaudec::hvxc::testing {

// First stage: near-uniform LSP sets, one a row; second stages and the enhancement: small steps around 0;
// envelope shapes: row 0 flat, the others sloped; residuals small; VX shapes sparse pulses.
constexpr Mp4HvxcDecBooks MakeSyntheticBooks() {
  Mp4HvxcDecBooks b{};
  uint32_t seed = 7;
  const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  const auto small = [&next](int range) { return int16_t(int(next() % uint32_t(2 * range + 1)) - range); };
  for (int r = 0; r < 32; ++r)
    for (int k = 0; k < 10; ++k) b.lspFirst[r][k] = int16_t(2979 * (k + 1) + 40 * (r - 16) + 13 * k * (r % 3));
  for (int r = 0; r < 64; ++r)
    for (int k = 0; k < 5; ++k) {
      b.lspDirect1[r][k] = int16_t(64 * ((r + k) % 9) - 256);
      b.lspPredictive1[r][k] = int16_t(48 * ((r + 2 * k) % 11) - 240);
    }
  for (int r = 0; r < 16; ++r)
    for (int k = 0; k < 5; ++k) {
      b.lspDirect2[r][k] = int16_t(80 * ((r + k) % 5) - 160);
      b.lspPredictive2[r][k] = int16_t(56 * ((r + k) % 7) - 168);
    }
  for (auto& row : b.lspEnhancement)
    for (auto& v : row) v = small(200);
  for (int r = 0; r < 16; ++r)
    for (int i = 0; i < 44; ++i) {
      b.envelopeShape1[r][i] = int16_t(r == 0 ? 8000 : 12000 - 180 * i + 300 * (r % 4));
      b.envelopeShape2[r][i] = int16_t(r == 0 ? 0 : 500 * ((i + r) % 5) - 1000);
    }
  for (auto& row : b.residual0)
    for (auto& v : row) v = small(1000);
  for (auto& row : b.residual1)
    for (auto& v : row) v = small(1000);
  for (auto& row : b.residual2)
    for (auto& v : row) v = small(1000);
  for (auto& row : b.residual3)
    for (auto& v : row) v = small(1000);
  for (auto& row : b.vxShape1)
    for (int j = 0; j < 80; j += 1 + int(next() % 4)) row[j] = small(8000);
  for (auto& row : b.vxShape2)
    for (int j = 0; j < 40; j += 1 + int(next() % 4)) row[j] = small(4000);
  return b;
}

inline constexpr Mp4HvxcDecBooks kSyntheticBooks = MakeSyntheticBooks();

inline const Mp4HvxcDecBooks& SyntheticBooks() { return kSyntheticBooks; }

using zkaudec::testing::BitWriter;

struct StreamFields {
  int objectType = 9;
  int frequencyIndex = 11;
  int channels = 1;
  int isBaseLayer = 1;
  int varMode = 0, rateMode = 0, extensionFlag = 0, scalableFlag = 0, epConfig = 0;
};

inline std::vector<uint8_t> AudioSpecificConfig(const StreamFields& s) {
  BitWriter b;
  b.Put(uint32_t(s.objectType), 5).Put(uint32_t(s.frequencyIndex), 4);
  if (s.frequencyIndex == 15) b.Put(8000, 24);
  b.Put(uint32_t(s.channels), 4).Put(uint32_t(s.isBaseLayer), 1);
  if (s.isBaseLayer) {
    b.Put(uint32_t(s.varMode), 1).Put(uint32_t(s.rateMode), 2).Put(uint32_t(s.extensionFlag), 1);
    if (s.extensionFlag) b.Put(uint32_t(s.scalableFlag), 1);
  }
  if (s.objectType == 25) b.Put(uint32_t(s.epConfig), 2);
  return b.bytes;
}

// A configuration record and its codec data for the given streams.
struct Config {
  Mp4HvxcDecConfig config{};
  std::vector<uint8_t> data;
  explicit Config(const std::vector<StreamFields>& streams, uint32_t errorFlagMode = 0) {
    config.streamCount = uint32_t(streams.size());
    config.errorFlagMode = errorFlagMode;
    for (std::size_t k = 0; k < streams.size() && k < 128; ++k) {
      const std::vector<uint8_t> asc = AudioSpecificConfig(streams[k]);
      config.streamBytes[k] = uint32_t(asc.size());
      data.insert(data.end(), asc.begin(), asc.end());
    }
  }
};

// The fields of one frame, in parameter order.
struct FrameFields {
  int vuv = 2;
  int lsp1 = 16, lsp2 = 0, lsp3 = 0, lsp4 = 0, lsp5 = 0;
  int pitch = 40, se1 = 0, se2 = 0, seGain = 20;  // voiced: lag = pitch + 20
  int se3 = 0, se4 = 0, se5 = 0, se6 = 0;         // 4.0 kbit/s residual
  int vxShape[2] = {1, 2}, vxGain[2] = {10, 10};  // unvoiced
  int vx2Shape[4] = {0, 1, 2, 3}, vx2Gain[4] = {1, 1, 1, 1};
  int update = 0;  // variable rate, VUV 1: UpdateFlag
};

inline void PutLsp(BitWriter& b, const FrameFields& f) {
  b.Put(uint32_t(f.lsp1), 5).Put(uint32_t(f.lsp2), 7).Put(uint32_t(f.lsp3), 5).Put(uint32_t(f.lsp4), 1);
}

inline void PutUpper(BitWriter& b, const FrameFields& f) {
  b.Put(uint32_t(f.lsp5), 8);
  if (f.vuv != 0) {
    b.Put(uint32_t(f.se3), 7).Put(uint32_t(f.se4), 10).Put(uint32_t(f.se5), 9).Put(uint32_t(f.se6), 6);
  } else {
    for (int q = 0; q < 4; ++q) b.Put(uint32_t(f.vx2Shape[q]), 5).Put(uint32_t(f.vx2Gain[q]), 3);
  }
}

// A fixed-rate frame: 40 bits at 2.0 kbit/s, 80 at 4.0 (`upper`).
inline std::vector<uint8_t> Mp4HvxcDecFixedFrameExcitation(const FrameFields& f, bool upper) {
  BitWriter b;
  PutLsp(b, f);
  b.Put(uint32_t(f.vuv), 2);
  if (f.vuv != 0)
    b.Put(uint32_t(f.pitch), 7).Put(uint32_t(f.se1), 4).Put(uint32_t(f.se2), 4).Put(uint32_t(f.seGain), 5);
  else
    for (int h = 0; h < 2; ++h) b.Put(uint32_t(f.vxShape[h]), 6).Put(uint32_t(f.vxGain[h]), 4);
  if (upper) PutUpper(b, f);
  return b.bytes;
}

// A variable-rate frame; `wide` for 4.0 kbit/s or scalable operation.
inline std::vector<uint8_t> Mp4HvxcDecVariableFrameExcitation(const FrameFields& f, bool wide) {
  BitWriter b;
  b.Put(uint32_t(f.vuv), 2);
  if (f.vuv == 1) {
    if (wide) {
      b.Put(uint32_t(f.update), 1);
      if (f.update) {
        PutLsp(b, f);
        b.Put(uint32_t(f.vxGain[0]), 4);
      }
    }
    b.Align();
    return b.bytes;
  }
  PutLsp(b, f);
  if (f.vuv != 0) {
    b.Put(uint32_t(f.pitch), 7).Put(uint32_t(f.se1), 4).Put(uint32_t(f.se2), 4).Put(uint32_t(f.seGain), 5);
    if (wide) PutUpper(b, f);
  } else {
    for (int h = 0; h < 2; ++h) {
      if (wide) b.Put(uint32_t(f.vxShape[h]), 6);
      b.Put(uint32_t(f.vxGain[h]), 4);
    }
  }
  return b.bytes;
}

// Splits a frame's bits into parts of the given bit counts, each padded to whole bytes.
inline std::vector<std::vector<uint8_t>> SplitBits(const std::vector<uint8_t>& frame, const std::vector<int>& bits) {
  std::vector<std::vector<uint8_t>> parts;
  int at = 0;
  for (int n : bits) {
    BitWriter b;
    for (int i = 0; i < n; ++i, ++at) {
      const int bit = at / 8 < int(frame.size()) ? (frame[std::size_t(at / 8)] >> (7 - at % 8)) & 1 : 0;
      b.Put(uint32_t(bit), 1);
    }
    if (b.bytes.empty()) b.Put(0, 8);
    parts.push_back(b.bytes);
  }
  return parts;
}

}  // namespace zkaudec::hvxc::testing
