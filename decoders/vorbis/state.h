// The records of one Vorbis decoder: the set-up that the three header packets describe, read-only once Open has
// parsed it, and the few fields and vectors that each audio packet changes.
#pragma once

#include "common/codec.h"
#include "decoders/vorbis/memory.h"
#include "decoders/vorbis/reader.h"

#include <cstdint>

namespace zkaudec::vorbis {

inline constexpr uint32_t kMaxChannels = 255;
inline constexpr uint32_t kMinBlockLog2 = 6;   // 64 samples
inline constexpr uint32_t kMaxBlockLog2 = 13;  // 8192 samples
inline constexpr uint32_t kMaxBlockSize = 1u << kMaxBlockLog2;
// The largest packet's output in bytes bounds channels times the long block size.
inline constexpr uint32_t kMaxOutputBytes = 192000;

// One slot of a code book's decode table. A positive length is a code word of that many bits for entry
// `value`; a negative length is a subtable of 2^-length slots starting at slot `value`; 0 is a slot that no
// code word reaches.
struct VorbisDecHuffEntry {
  int32_t value;
  int32_t length;
};

inline constexpr uint32_t kMaxDimensions = 16;
inline constexpr uint32_t kMaxEntries = 65536;

struct VorbisDecCodebook {
  uint32_t dimensions = 0;  // 1 to 16
  uint32_t entries = 0;     // 1 to 65536
  uint32_t usedEntries = 0;
  uint32_t firstLevelWidth = 0;  // 8, or 11 for code words of 25 bits and more
  uint32_t longestPerValue = 0;  // bits of the longest code word over the dimensions, rounded up (0 for none)
  const VorbisDecHuffEntry* table = nullptr;
  // Lookup type 1 only: `dimensions` values per entry, entry-major, zero for entries without a code word. The
  // residue adds them as integers (the value truncated towards minus infinity); floor 0 reads them in Q24.
  const int32_t* integers = nullptr;
  const int32_t* q24 = nullptr;
  bool hasValues() const { return integers != nullptr; }
};

struct VorbisDecFloor0 {
  uint32_t order;            // 1 to 255
  uint32_t rate;             // 1 to 65535
  uint32_t barkMapSize;      // 1 to 65535
  uint32_t amplitudeBits;    // 1 to 32
  uint32_t amplitudeOffset;  // 0 to 255
  uint32_t bookCount;        // 1 to 16
  uint8_t books[16];
  // Per block size (short, long): blockSize / 2 bark positions followed by -1.
  const int32_t* barkMap[2];
  uint32_t barkMapLength[2];
};

inline constexpr uint32_t kMaxFloor1Partitions = 31;
inline constexpr uint32_t kMaxFloor1Classes = 16;
inline constexpr uint32_t kMaxFloor1Points = 2 + kMaxFloor1Partitions * 8;

struct VorbisDecFloor1 {
  uint32_t partitions;  // 0 to 31
  uint8_t partitionClass[kMaxFloor1Partitions];
  uint8_t classDimensions[kMaxFloor1Classes];  // 1 to 8
  uint8_t classSubclasses[kMaxFloor1Classes];  // 0 to 3
  uint8_t classMasterbook[kMaxFloor1Classes];
  int16_t subclassBooks[kMaxFloor1Classes][8];  // -1 for none
  uint32_t multiplier;                          // 1 to 4
  uint32_t valueCount;                          // 2 to 250
  uint16_t x[kMaxFloor1Points];                 // all different
  uint16_t lowNeighbour[kMaxFloor1Points];
  uint16_t highNeighbour[kMaxFloor1Points];
  uint16_t sorted[kMaxFloor1Points];  // point numbers in increasing X
  uint32_t partitionBits;             // the most bits that the partitions' code words can take
};

struct VorbisDecFloor {
  uint32_t type;  // 0 or 1
  VorbisDecFloor0 floor0;
  VorbisDecFloor1 floor1;
};

inline constexpr uint32_t kMaxClassifications = 64;
inline constexpr uint32_t kResiduePasses = 8;

struct VorbisDecResidueSetup {
  uint32_t type;  // 0, 1 or 2 decode; any other type decodes nothing
  uint32_t begin;
  uint32_t end;              // limited to the longest vector that the type decodes
  uint32_t partitionSize;    // 1 to 2^24
  uint32_t classifications;  // 1 to 64
  uint32_t classbook;
  int16_t books[kMaxClassifications][kResiduePasses];  // -1 for none
  uint32_t lastPass;                                   // highest pass with any book
};

inline constexpr uint32_t kMaxSubmaps = 16;
inline constexpr uint32_t kMaxCouplingSteps = 256;

struct VorbisDecMapping {
  uint32_t submaps;        // 1 to 16
  uint32_t couplingSteps;  // 0 to 256
  uint8_t magnitude[kMaxCouplingSteps];
  uint8_t angle[kMaxCouplingSteps];
  uint8_t mux[kMaxChannels];  // submap of each channel
  uint8_t submapFloor[kMaxSubmaps];
  uint8_t submapResidue[kMaxSubmaps];
};

struct VorbisDecMode {
  uint32_t blockFlag;  // 0 short, 1 long
  uint32_t mapping;
};

inline constexpr uint32_t kMaxSetupItems = 64;

struct VorbisDecState {
  VorbisDecSetupMemory memory;
  VorbisDecPacketReader reader;

  uint32_t channels = 0;  // 1 to 255
  uint32_t sampleRate = 0;
  uint32_t blockLog2[2] = {};  // short, long
  uint32_t blockSize[2] = {};
  const int16_t* window[2] = {};  // Q15, blockSize / 2 values each

  uint32_t codebookCount = 0;
  VorbisDecCodebook* codebooks = nullptr;
  uint32_t floorCount = 0;
  VorbisDecFloor* floors = nullptr;
  uint32_t residueCount = 0;
  VorbisDecResidueSetup* residues = nullptr;
  uint32_t mappingCount = 0;
  VorbisDecMapping* mappings = nullptr;
  uint32_t modeCount = 0;
  VorbisDecMode modes[kMaxSetupItems] = {};

  // Scratch shared by the residues (one classification per partition and vector) and by the floor 0 curves (the
  // last vector of coefficients may run past the order).
  uint8_t* classes = nullptr;
  int32_t floor0Coefficients[255 + kMaxDimensions] = {};

  // Each channel's floor 1 curve of the packet as the end points of its lines (see VorbisDecDecodeFloor1), a
  // channel every floorPointsStride values; none without a floor 1.
  int32_t* floorPoints = nullptr;
  uint32_t floorPointsStride = 0;

  // channels x longBlockSize / 2 values each; overlap channels x longBlockSize / 4.
  int32_t* residueVectors = nullptr;
  int32_t* floorVectors = nullptr;
  int32_t* overlap = nullptr;

  bool primed = false;
  uint32_t currentMode = 0;
  uint32_t previousLong = 0;
};

}  // namespace zkaudec::vorbis
