// The records of one BSAC frame: the stream's fixed parameters, the parsed header, the per-band side
// information, the spectra and the bit-sliced decoder's working arrays, with the reader the frame is parsed by.
#pragma once

#include "decoders/aac/bits.h"

#include <array>
#include <cstdint>

namespace zkaudec::bsac {

constexpr int kMaxFrameLength = 1024;
constexpr int kShortLength = 128;  // the short spectra's stride, also for 960-sample frames
constexpr int kWindows = 8;
constexpr int kMaxLayers = 65;
constexpr int kGroupBands = 128;  // side-information entries: group x max_sfb + band
constexpr int kNoiseSeeds = 136;
constexpr int kMaxChannels = 2;
constexpr int kCodingBand = 32;  // coefficients of a coding band
constexpr int kMaxCbands = kMaxFrameLength / kCodingBand;
constexpr int kMaxBandsPerWindow = 51;

enum WindowSequence : uint8_t { kOnlyLong = 0, kLongStart = 1, kEightShort = 2, kLongStop = 3 };

// What the stream's configuration fixes.
struct BsacDecStreamParams {
  int channels = 1;
  int sampleRate = 0;
  int frameLength = 1024;
  int numLong = 0;  // bands of a long window
  int numShort = 0;
  const int16_t* longOffsets = nullptr;  // numLong + 1 entries
  const int16_t* shortOffsets = nullptr;
  int tnsRow = 12;
  std::array<uint32_t, kMaxLayers> layerBudget{};  // bits per channel of the base layer and the first k layers
};

// The reader of one frame. Its budget may run to 32 bits below zero, the bits past the frame reading as zeros;
// reads beyond that give 0 and leave the budget as it was lowered.
struct BsacDecFrameReader {
  aac::AacDecReader bits;  // its own budget is not used; `budget` rules
  int32_t budget = 0;

  uint32_t Read(int n) {
    if (n <= 0) return 0;
    budget -= n;
    if (budget < -32) return 0;
    const uint32_t word = aac::AacDecReaderLoad(bits, bits.position);
    bits.position += uint32_t(n);
    return n == 32 ? word : word >> (32 - n);
  }
  void ByteAlign() {
    const int drop = int((8 - bits.position % 8) % 8);
    budget -= drop;
    bits.position += uint32_t(drop);
  }
  uint32_t Used() const { return bits.position; }
};

struct BsacDecTnsFilterData {
  int8_t top = 0, bottom = 0, order = 0;
  uint8_t direction = 0, compress = 0;
  int16_t coefficients[32] = {};
};
struct BsacDecTnsWindowData {
  uint8_t filters = 0;
  uint8_t width = 3;  // 3 + coef_res
  BsacDecTnsFilterData filter[3];
};
struct BsacDecTnsData {
  int windows = 1;
  BsacDecTnsWindowData window[kWindows];
};

// The fixed part of a frame.
struct BsacDecFrameHeader {
  uint32_t frameBits = 0;  // frame_length x 8
  int topLayer = 0;
  int lowestBasePlane = 1;  // base_snf_thr + 1
  int baseBand = 0;
  int maxScf[kMaxChannels] = {};
  int cbandType[kMaxChannels] = {};
  int baseScfModel[kMaxChannels] = {};
  int enhScfModel[kMaxChannels] = {};
  int siLength[kMaxChannels] = {};
  int maxSfb = 0;
  uint8_t windowSequence = kOnlyLong;
  uint8_t windowShape = 0;
  int groups = 1;
  int groupLength[kWindows] = {1};
  bool pnsPresent = false;
  int pnsStart = 63;
  int msMaskPresent = 0;
  bool msAll = false;  // ms_mask_present 2
  bool intensityPresent = false;
  bool tnsPresent[kMaxChannels] = {};
  BsacDecTnsData tns[kMaxChannels];
};

// Per-band side information, indexed by group x max_sfb + band; cleared at the start of every frame.
struct BsacDecBandInfo {
  int32_t scf[kMaxChannels][kGroupBands];  // an intensity band's entry in channel 1 holds its is_position
  uint8_t noise[kMaxChannels][kGroupBands];
  uint8_t noiseSame[kGroupBands];
  uint8_t msUsed[kGroupBands];
  uint8_t intensity[kGroupBands];  // 0 none, 1 in phase, 2 out of phase
};

// The spectra of a frame and the working arrays of the bit-sliced decoder.
struct BsacDecSpectra {
  // Quantised values, then the rescaled long-window spectrum (8 times the standard's values). For short
  // windows the bit-sliced decoder works here in interleaved order; after the frame's tools the eight windows
  // are packed here one after another (frameLength / 8 values each) for the delay line and the filter bank.
  alignas(8) int32_t spectrum[kMaxChannels][kMaxFrameLength];
  int32_t shortSpectra[kMaxChannels][kWindows][kShortLength];
  int32_t sliced[kMaxChannels][kMaxFrameLength];  // magnitude bits decoded so far
  int16_t quadNow[kMaxChannels][kMaxFrameLength / 4];
  int16_t quadSeen[kMaxChannels][kMaxFrameLength / 4];
  uint8_t signDone[kMaxChannels][kMaxFrameLength];
  uint8_t remaining[kMaxChannels][kMaxFrameLength];     // bit planes still to decode
  uint8_t cbandSi[kMaxChannels][kWindows][kMaxCbands];  // by group and coding band
};

}  // namespace zkaudec::bsac
