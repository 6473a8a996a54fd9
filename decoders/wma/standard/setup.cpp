// Standard engine set-up: the coding cut-off and the noise decision, the code-table set, the band layouts of
// every block length; the reset; and the limits of each block.
#include "decoders/wma/standard/standard.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace zkaudec::wma {
namespace {

// Derives from the stream constants what the standard engine needs before a block is read. Opening
// allocates the buffers, works out the bits per sample and from them the cut-off, the noise
// decision and the code-table set, then fills one band layout per block length. Reset relies on
// those buffers and layouts, so it must follow a successful open. The block limits are worked out
// anew for each block once its current length is known: they scale the frame's limits, select the
// layout and place the start of the noise.
constexpr std::array<uint16_t, 25> kCriticalFrequencies = {100,  200,  300,  400,  510,   630,   770,  920,  1080,
                                                           1270, 1480, 1720, 2000, 2320,  2700,  3150, 3700, 4400,
                                                           5300, 6400, 7700, 9500, 12000, 15500, 24500};

// Version 2's fixed layouts (before their edges are moved to multiples of 4), by the lowest sample rate that
// takes them and the block length.
struct FixedLayout {
  uint32_t lowestRate;
  uint32_t blockLength;
  std::initializer_list<int16_t> edges;
};
// Within one block length the rates must fall from entry to entry, because the first entry whose
// lowest rate is not above the stream's is taken.
const FixedLayout kFixedLayouts[] = {
    {44100, 512, {0, 5, 12, 18, 25, 34, 46, 54, 63, 86, 102, 123, 149, 179, 221, 279, 360, 512}},
    {44100, 256, {0, 5, 11, 17, 23, 31, 37, 43, 51, 62, 74, 89, 110, 139, 180, 256}},
    {44100, 128, {0, 4, 9, 12, 16, 21, 26, 37, 45, 55, 70, 90, 128}},
    {32000, 512, {0, 6, 13, 20, 29, 41, 55, 74, 101, 141, 170, 205, 246, 304, 384, 496, 512}},
    {32000, 256, {0, 5, 10, 15, 20, 28, 37, 50, 70, 85, 102, 123, 152, 192, 248, 256}},
    {32000, 128, {0, 4, 9, 14, 19, 25, 35, 51, 76, 96, 124, 128}},
    {22050, 256, {0, 5, 12, 18, 25, 34, 46, 63, 86, 102, 123, 149, 179, 221, 256}},
    {22050, 128, {0, 5, 11, 17, 23, 31, 43, 62, 89, 110, 128}},
};

// Rounds down. v must not be 0, which would give 0xFFFFFFFF.
uint32_t Log2(uint32_t v) { return uint32_t(std::bit_width(v) - 1); }

// The rate class of the cut-off rule; 0 stands for any other rate.
uint32_t RateClass(uint32_t rate, uint32_t version) {
  // Version 1 matches exact rates only, so 48000 gets class 0. Version 2 rounds down, so 48000
  // counts as 44100 and 32000 as 22050.
  if (version == 1) {
    for (uint32_t known : {8000u, 11025u, 16000u, 22050u, 44100u})
      if (rate == known) return known;
    return 0;
  }
  for (uint32_t lowest : {44100u, 22050u, 16000u, 11025u, 8000u})
    if (rate >= lowest) return lowest;
  return 0;
}

// Wherever the noise is switched off, the cut-off stays at half the sample rate. Example: 44100 Hz
// stereo at 4000 bytes per second has 32000 / 88200 = 0.363 bits per sample, weighted 0.58. That
// is below 0.61, so the noise stays on and the cut-off is 22050 * 0.4 = 8820 Hz.
void WmaDecStdCutoff(const WmaDecState& s, WmaDecStdEngine& e) {
  const float bps = e.bitsPerSample, wbps = e.weightedBitsPerSample;
  float cutoff = float(s.sampleRate) * 0.5f;
  bool noise = true;
  if (s.version == 2 && s.sampleRate > 48000) {
    noise = false;
  } else {
    switch (RateClass(s.sampleRate, s.version)) {
      case 44100:
        if (wbps >= 0.61f)
          noise = false;
        else
          cutoff *= 0.4f;
        break;
      case 22050:
        if (wbps >= 1.16f)
          noise = false;
        else
          cutoff *= wbps >= 0.72f ? 0.7f : 0.6f;
        break;
      case 16000:
        cutoff *= bps <= 0.5f ? 0.3f : 0.5f;
        break;
      case 11025:
        cutoff *= 0.7f;
        break;
      case 8000:
        if (bps <= 0.625f)
          cutoff *= 0.5f;
        else if (bps <= 0.75f)
          cutoff *= 0.65f;
        else
          noise = false;
        break;
      default:
        cutoff *= bps >= 0.8f ? 0.75f : bps >= 0.6f ? 0.6f : 0.5f;
        break;
    }
  }
  e.cutoff = cutoff;
  e.noise = noise;
}

// Version 1: one layout at the frame length for every block length. A list that no critical frequency closes
// (rates above about 98 kHz) is closed at half the frame length.
WmaDecStdBandLayout FrameLayout(uint32_t rate, uint32_t frameLength) {
  WmaDecStdBandLayout layout{};
  const uint32_t half = frameLength / 2;
  uint32_t n = 0;
  for (uint16_t f : kCriticalFrequencies) {
    const float scaled = float(f) * float(frameLength) * (1.0f / float(rate)) * 2.0f;
    const auto edge = uint32_t(std::lround(scaled));
    if (edge > half) {
      layout.edges[++n] = int16_t(half);
      break;
    }
    layout.edges[++n] = int16_t(edge);
  }
  if (layout.edges[n] < int16_t(half)) layout.edges[++n] = int16_t(half);
  layout.count = n;
  return layout;
}

// Version 2: a fixed layout where there is one, else one from the critical frequencies at the block length.
WmaDecStdBandLayout BlockLayout(uint32_t rate, uint32_t length) {
  WmaDecStdBandLayout layout{};
  for (const FixedLayout& fixed : kFixedLayouts) {
    if (fixed.blockLength != length || rate < fixed.lowestRate) continue;
    uint32_t n = 0;
    // Rounds to the nearest multiple of 4, halves upward: 5 becomes 4, 18 becomes 20.
    for (int16_t edge : fixed.edges) layout.edges[n++] = int16_t((edge + 2) / 4 * 4);
    layout.count = n - 1;
    return layout;
  }
  uint32_t n = 0;
  for (uint16_t f : kCriticalFrequencies) {
    // Together with the next line this gives the multiple of 4 nearest to 2 * f * length / rate.
    // For 100 Hz at 44100 Hz and length 2048: (4.64 + 1) / 2 = 2.82, cut to 2, edge 8.
    const float position = (float(f) * float(length) * (1.0f / float(rate)) + 1.0f) * 2.0f * 0.25f;
    const auto edge = int16_t(4 * int32_t(position));
    // Low frequencies in short blocks can round to the same edge, or to 0; those are dropped so
    // that no empty band arises here.
    if (edge > layout.edges[n]) layout.edges[++n] = edge;
    if (layout.edges[n] > int16_t(length)) break;
  }
  // With no edge above 0 the whole block becomes one band. Otherwise the last edge, whether past
  // the block or short of it, is replaced by the block length.
  if (n == 0) n = 1;
  layout.edges[n] = int16_t(length);
  layout.count = n;
  return layout;
}

}  // namespace

Result WmaDecStdOpen(WmaDecState& s, const WmaDecStdTables* tables) {
  s.standard = MakeOnHeap<WmaDecStdEngine>();
  if (s.standard == nullptr) return E_OUTOFMEMORY;
  WmaDecStdEngine& e = *s.standard;
  const uint32_t n = s.frameLength;
  // One and a half frames per channel, rounded up to a multiple of 8 values.
  const size_t stride = ((3 * n) / 2 + 7) & ~7u;
  e.buffers = MakeArrayOnHeap<int32_t>(stride * s.channels);
  e.curves = MakeArrayOnHeap<uint32_t>(size_t(n) * s.channels);
  e.levels = MakeArrayOnHeap<int32_t>(n);
  e.pcm = MakeArrayOnHeap<int16_t>(size_t(kMaxChannels) * n);
  if (e.buffers == nullptr || e.curves == nullptr || e.levels == nullptr || e.pcm == nullptr) return E_OUTOFMEMORY;
  for (uint32_t c = 0; c < s.channels; ++c) {
    e.channel[c].bufferStart = e.buffers.get() + stride * c;
    e.channel[c].curve = e.curves.get() + size_t(n) * c;
  }

  e.tables = tables;
  const uint32_t options = s.encodeOptions;
  e.huffmanExponents = (options & 1) != 0;
  e.variableBlocks = (options & 2) != 0 && (options & 4) != 0;
  e.blockLengthEnvelope = (options & 0x20) != 0;
  // Wide enough for every shift from the frame length down to the shortest block: 16 subframes
  // need shifts 0 to 4, so 3 bits. The max keeps the inner logarithm from 0, and a single subframe
  // still takes 1 bit.
  e.blockCodeBits = Log2(std::max(Log2(s.maxSubframes), 1u)) + 1;
  e.bitsPerSample = float(s.bytesPerSecond) * 8.0f / float(s.channels * s.sampleRate);
  e.weightedBitsPerSample = s.channels > 1 ? e.bitsPerSample * 1.6f : e.bitsPerSample;

  // The top 9 percent of a frame carries no coefficients: 2048 - 184 = 1864.
  e.frameCoefficientEnd = n - n * 9 / 100;
  e.frameCoefficientStart = s.version == 1 ? 3 : 0;
  e.noiseMultiplier = {20971, e.huffmanExponents ? 5 : 4};
  e.tableSet = s.sampleRate < 32000 ? 2 : e.weightedBitsPerSample < 0.72f ? 0 : e.weightedBitsPerSample < 1.16f ? 1 : 2;
  WmaDecStdCutoff(s, e);
  // Entry i belongs to block length n >> i. Version 1 fills every entry with the same layout, so
  // the block limits can index alike for both versions.
  for (uint32_t i = 0; i < kBandLayouts && (n >> i) >= 128; ++i)
    e.layouts[i] = s.version == 1 ? FrameLayout(s.sampleRate, n) : BlockLayout(s.sampleRate, n >> i);
  return S_OK;
}

void WmaDecStdReset(WmaDecState& s) {
  WmaDecStdEngine& e = *s.standard;
  e.previousLength = e.currentLength = e.nextLength = s.frameLength;
  // Must equal the stride used when the buffers were allocated, or the clearing would miss values
  // or run past the end.
  const size_t stride = ((3 * s.frameLength) / 2 + 7) & ~7u;
  std::memset(e.buffers.get(), 0, stride * s.channels * sizeof(int32_t));
  for (WmaDecStdChannel& channel : e.channel) {
    channel.maxExponent = 0;
    channel.exponentBands = e.layouts[0];
    // Length 0 marks that no envelope exists yet; the first block without exponents then gets a
    // flat one.
    channel.curveLength = 0;
  }
  e.exponentBlockLength = s.frameLength;
}

void WmaDecStdBlockLimits(const WmaDecState& s, WmaDecStdEngine& e) {
  const uint32_t length = e.currentLength, n = s.frameLength;
  // Scales the frame's limits down, rounding toward 0: a block of 512 in a frame of 2048 ends at
  // 512 * 1864 / 2048 = 466.
  e.blockCoefficientStart = length * e.frameCoefficientStart / n;
  e.blockCoefficientEnd = length * e.frameCoefficientEnd / n;
  e.bands = &e.layouts[Log2(n) - Log2(length)];
  if (!e.noise) return;
  const float bin = float(length) * e.cutoff * 2.0f / float(s.sampleRate);
  e.noiseStartBin = std::clamp(uint32_t(std::lround(bin)), e.blockCoefficientStart, e.blockCoefficientEnd);
  const WmaDecStdBandLayout& bands = *e.bands;
  if (s.version == 1) {
    // The first band whose critical frequency lies above the cut-off begins the noise.
    uint32_t first = bands.count;
    for (uint32_t j = 0; j < bands.count && j < kCriticalFrequencies.size(); ++j) {
      if (float(kCriticalFrequencies[j]) > e.cutoff) {
        first = j;
        break;
      }
    }
    if (first == bands.count) e.noise = false;
    e.firstNoiseBand = first;
    return;
  }
  // Finds the band that holds the noise start; the last band is the answer when no inner edge lies
  // above it. With inner edges 148 and 180 and a start of 154, it is the band beginning at 148.
  e.firstNoiseBand = bands.count - 1;
  for (uint32_t i = 1; i < bands.count; ++i) {
    if (uint32_t(bands.edges[i]) > e.noiseStartBin) {
      e.firstNoiseBand = i - 1;
      break;
    }
  }
}

}  // namespace zkaudec::wma
