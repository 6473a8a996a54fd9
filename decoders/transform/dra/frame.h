// A DRA frame: its header (after the sync word 0x7FFF), its body's syntax, and its reconstruction into 1024
// stereo sample pairs.
#pragma once

#include "common/bit_reader.h"
#include "common/codec.h"
#include "decoders/transform/dra/huffman_tables.h"

#include <array>
#include <cstdint>

namespace zkaudec::dra {

constexpr int kBins = 1024;
constexpr int kShortBins = 128;
constexpr int kMaxClusters = 4;
constexpr int kMaxSegments = 32;
constexpr int kMaxBands = 32;
constexpr int kMaxStep = 115;
constexpr int kFirstShortWindow = 9;
constexpr int kRates = 13;
extern const uint32_t kDraSampleRates[kRates];

struct DraChannel {
  int windowType;                               // 0..12
  bool isLong;                                  // windowType < 9
  int clusters;                                 // 1..4
  std::array<int, kMaxClusters> clusterLength;  // short blocks
  std::array<int, kMaxClusters> clusterStart;   // first bin
  std::array<int, kMaxClusters> segments;
  std::array<std::array<int, kMaxSegments>, kMaxClusters> segmentEnd;  // in units of 4 bins
  std::array<std::array<int, kMaxSegments>, kMaxClusters> codebook;    // 0..9
  std::array<int, kMaxClusters> bands;
  std::array<std::array<int, kMaxBands>, kMaxClusters> stepIndex;  // 0..115
  std::array<std::array<int, kMaxBands>, kMaxClusters> jointStep;  // second channel, joint intensity
  std::array<std::array<bool, kMaxBands>, kMaxClusters> sumDiffOn;
};

struct DraFrameHeader {
  uint32_t frameStart;  // bit of the sync word
  uint32_t frameWords;  // 32-bit words from the sync word on
  int shortBlocks;
  int rateIndex;
  int normalChannels, lfeChannels;
  bool auxData, sumDiff, jointIntensity;
  int jicStartBand;  // 1..32, 0 without joint intensity
  std::array<DraChannel, 2> channel;
};

// Finds the next sync word from the byte the reader is on, and reads the header after it: CodecErrNeedInput
// without a sync word or a whole header, CodecErrBadData for a rate that has no index, CodecErrUnsupported for
// more than two channels (the reader then stands just after the header).
Result DraParseHeader(BitReader& reader, DraFrameHeader& header);

// Reads the body of each of the (at most two) normal channels into the header and their quantisation indices,
// then checks the fill bits and moves the reader to the frame's end: CodecErrBadData for a code or layout that
// cannot be, CodecErrNeedInput where the frame runs past the data.
Result DraParseBody(const DraHuffmanTables& tables, BitReader& reader, DraFrameHeader& header,
                    std::array<std::array<int32_t, kBins>, 2>& indices);

// One code of the table: its symbol, or -1 where the table leads nowhere. Bits past the data read as zeros.
int DraHuffDecode(const DraHuffmanTable& table, BitReader& reader);

// Band widths of a block kind at a rate: their count, and the widths in bins of one block.
struct DraBandWidths {
  int count;
  const uint16_t* widths;
};
DraBandWidths DraBandWidthsOf(bool isLong, int rateIndex);

// What carries between frames: each channel's overlap and last block window type.
struct DraHistory {
  std::array<std::array<int32_t, kBins>, 2> overlap;
  std::array<uint8_t, 2> previousWindow;
};

// Rebuilds the frame from its indices and writes 1024 interleaved stereo pairs.
struct DraWork;
void DraReconstruct(const DraFrameHeader& header, const std::array<std::array<int32_t, kBins>, 2>& indices,
                    DraHistory& history, DraWork& work, int16_t* out);

// Stages, for tests.
void DraImdct(int n, const int32_t* x, int32_t* y, DraWork& work);
void DraAssignShortWindows(int frameType, int previous, const DraChannel& channel, int shortBlocks,
                           std::array<int, 8>& types);
void DraApplyWindow(int type, int32_t* y);
int16_t DraOutputSample(int32_t overlap, int32_t y);

struct DraWork {
  std::array<std::array<int32_t, kBins>, 2> spectrum;
  std::array<int32_t, kBins> ordered;
  std::array<int32_t, 2 * kBins> time;
  std::array<int32_t, 256> shortTime;
  std::array<int32_t, kBins> z, w;
};

}  // namespace zkaudec::dra
