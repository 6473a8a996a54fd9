/*
 * Reads the floor, residue, mapping and mode lists from the packet reader in the shared state,
 * turning each into records that are checked before anything indexes with them. The four parsers
 * share one bit position, so they must run in stream order, after channels, block sizes and code
 * books are set. Mappings are checked against the floor and residue counts, and modes against the
 * mapping count. Besides copying fields, the code derives decode data: bark maps, floor 1
 * neighbours and sort order, and scratch buffers sized for the largest user. A failed parse leaves
 * its list partly filled.
 */
#include "decoders/vorbis/setup.h"

#include "decoders/vorbis/floor.h"
#include "decoders/vorbis/reader.h"

#include <algorithm>
#include <cmath>

namespace zkaudec::vorbis {
namespace {

constexpr uint32_t kFloorTypes = 2;
// Floor 0 amplitudes are read in one go, which the reader allows up to 32 bits.
constexpr uint32_t kMaxAmplitudeBits = 32;
// With at most 255 channels, this many partitions per channel still gives fewer than 2^28 classes,
// well within 32 bits.
constexpr uint32_t kMaxResiduePartitions = 0x100000;

// Six bits plus one give 1 to 64, so no list is empty and the count fits both the fixed mode array
// and the classification arrays.
uint32_t ReadCount(VorbisDecPacketReader& reader) { return VorbisDecReadBits(reader, 6) + 1; }

// The products are formed in float and only then widened. That rounding is part of the result:
// VorbisDecBuildBarkMap floors the scaled value, so a tiny difference can move a line to another
// map position.
double Bark(float v) {
  return static_cast<double>(13.1f) * std::atan(static_cast<double>(0.00074f * v)) +
         static_cast<double>(2.24f) * std::atan(static_cast<double>(0.0000000185f * v * v)) +
         static_cast<double>(0.0001f * v);
}

Result ParseFloor0(VorbisDecState& state, VorbisDecFloor0& floor) {
  VorbisDecPacketReader& reader = state.reader;
  floor.order = VorbisDecReadBits(reader, 8);
  floor.rate = VorbisDecReadBits(reader, 16);
  floor.barkMapSize = VorbisDecReadBits(reader, 16);
  floor.amplitudeBits = VorbisDecReadBits(reader, 6);
  floor.amplitudeOffset = VorbisDecReadBits(reader, 8);
  floor.bookCount = VorbisDecReadBits(reader, 4) + 1;
  // A zero order, rate or map size would divide by zero in the curve; wider amplitudes do not fit one read.
  if (floor.order == 0 || floor.rate == 0 || floor.barkMapSize == 0 || floor.amplitudeBits == 0 ||
      floor.amplitudeBits > kMaxAmplitudeBits) {
    return CodecErrBadData;
  }
  for (uint32_t i = 0; i < floor.bookCount; ++i) {
    floor.books[i] = static_cast<uint8_t>(VorbisDecReadBits(reader, 8));
    if (floor.books[i] >= state.codebookCount) return CodecErrBadData;
  }
  for (uint32_t w = 0; w < 2; ++w) {
    const uint32_t lines = state.blockSize[w] / 2;
    // The extra value holds the -1 that VorbisDecBuildBarkMap writes after the last line.
    int32_t* map = state.memory.Allocate<int32_t>(lines + 1);
    if (map == nullptr) return E_OUTOFMEMORY;
    VorbisDecBuildBarkMap(floor, state.blockSize[w], map);
    floor.barkMap[w] = map;
    floor.barkMapLength[w] = lines;
  }
  return S_OK;
}

// The most bits that a code word of `book` takes.
uint32_t LongestCode(const VorbisDecCodebook& book) { return book.longestPerValue * book.dimensions; }

// The most bits that the code words of a floor 1's partitions can take.
uint32_t PartitionBits(const VorbisDecState& state, const VorbisDecFloor1& floor) {
  // An upper bound, since LongestCode multiplies a rounded-up figure: a longest word of 10 bits
  // over 4 dimensions counts as 3 * 4 = 12. The book numbers must have been checked before this
  // runs.
  uint32_t bits = 0;
  for (uint32_t j = 0; j < floor.partitions; ++j) {
    const uint32_t c = floor.partitionClass[j];
    if (floor.classSubclasses[c] > 0) bits += LongestCode(state.codebooks[floor.classMasterbook[c]]);
    uint32_t longest = 0;
    for (uint32_t k = 0; k < (1u << floor.classSubclasses[c]); ++k) {
      const int32_t book = floor.subclassBooks[c][k];
      if (book >= 0) longest = std::max(longest, LongestCode(state.codebooks[book]));
    }
    // Each dimension may pick the longest subclass book. With 3 dimensions, a master book of 6
    // bits and a longest subclass book of 9, the partition adds 6 + 3 * 9 = 33 bits.
    bits += floor.classDimensions[c] * longest;
  }
  return bits;
}

Result ParseFloor1(VorbisDecState& state, VorbisDecFloor1& floor) {
  VorbisDecPacketReader& reader = state.reader;
  floor.partitions = VorbisDecReadBits(reader, 5);
  uint32_t classes = 0;
  for (uint32_t j = 0; j < floor.partitions; ++j) {
    floor.partitionClass[j] = static_cast<uint8_t>(VorbisDecReadBits(reader, 4));
    // Highest class number plus one, not the number of different classes: partitions using only
    // classes 0 and 3 still have four class records to read. Without partitions it stays 0 and no
    // record is read.
    classes = std::max<uint32_t>(classes, floor.partitionClass[j] + 1);
  }
  for (uint32_t c = 0; c < classes; ++c) {
    floor.classDimensions[c] = static_cast<uint8_t>(VorbisDecReadBits(reader, 3) + 1);
    floor.classSubclasses[c] = static_cast<uint8_t>(VorbisDecReadBits(reader, 2));
    if (floor.classSubclasses[c] > 0) {
      floor.classMasterbook[c] = static_cast<uint8_t>(VorbisDecReadBits(reader, 8));
      if (floor.classMasterbook[c] >= state.codebookCount) return CodecErrBadData;
    }
    for (uint32_t k = 0; k < (1u << floor.classSubclasses[c]); ++k) {
      // The stream stores the book number plus one, so 0 becomes -1 for no book. The comparison
      // below must be signed, or -1 would turn into a huge number and be refused.
      const auto book = static_cast<int32_t>(VorbisDecReadBits(reader, 8)) - 1;
      if (book >= static_cast<int32_t>(state.codebookCount)) return CodecErrBadData;
      floor.subclassBooks[c][k] = static_cast<int16_t>(book);
    }
  }
  floor.multiplier = VorbisDecReadBits(reader, 2) + 1;
  const uint32_t rangeBits = VorbisDecReadBits(reader, 4);
  floor.x[0] = 0;
  // At most 15 range bits, so the largest value, 32768, fits 16 bits. The points read below have
  // only rangeBits bits and so stay under x[1], which makes points 0 and 1 the outer ends of the
  // curve.
  floor.x[1] = static_cast<uint16_t>(1u << rangeBits);
  uint32_t count = 2;
  for (uint32_t j = 0; j < floor.partitions; ++j) {
    for (uint32_t k = 0; k < floor.classDimensions[floor.partitionClass[j]]; ++k) {
      // The array cannot overflow: 31 partitions of 8 dimensions plus the two end points make 250,
      // the size of x.
      floor.x[count++] = static_cast<uint16_t>(VorbisDecReadBits(reader, rangeBits));
    }
  }
  floor.valueCount = count;
  floor.partitionBits = PartitionBits(state, floor);

  // Neighbours among the earlier points; a repeated X would make a zero-width segment, so it is refused.
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t j = 0; j < i; ++j) {
      if (floor.x[j] == floor.x[i]) return CodecErrBadData;
    }
  }
  for (uint32_t i = 2; i < count; ++i) {
    // Points 0 and 1 enclose every other point, so they are valid starting neighbours. The loop
    // narrows them to the closest earlier points on each side. For X values 0, 128, 40, 20, 60,
    // point 3 (20) gets low 0 and high 2, and point 4 (60) gets low 2 and high 1.
    uint32_t low = 0;
    uint32_t high = 1;
    for (uint32_t j = 2; j < i; ++j) {
      if (floor.x[j] < floor.x[i]) {
        if (floor.x[j] > floor.x[low]) low = j;
      } else if (floor.x[j] < floor.x[high]) {
        high = j;
      }
    }
    floor.lowNeighbour[i] = static_cast<uint16_t>(low);
    floor.highNeighbour[i] = static_cast<uint16_t>(high);
  }
  // Only point numbers are sorted. The x array must keep its stream order, because the neighbours
  // index into it. With all X different the order is unambiguous, starting with point 0 and ending
  // with point 1.
  for (uint32_t i = 0; i < count; ++i) floor.sorted[i] = static_cast<uint16_t>(i);
  std::sort(floor.sorted, floor.sorted + count, [&](uint16_t a, uint16_t b) { return floor.x[a] < floor.x[b]; });
  return S_OK;
}

}  // namespace

void VorbisDecBuildBarkMap(const VorbisDecFloor0& floor, uint32_t blockSize, int32_t* map) {
  const uint32_t lines = blockSize / 2;
  // Scales so that half the sample rate lands on barkMapSize. The rate must not be zero, which
  // ParseFloor0 has ensured.
  const double scale = floor.barkMapSize / Bark(static_cast<float>(floor.rate * 0.5));
  for (uint32_t j = 0; j < lines; ++j) {
    const float x = static_cast<float>(j * floor.rate) / static_cast<float>(blockSize);
    const double position = std::floor(scale * Bark(x));
    map[j] = static_cast<int32_t>(std::min<double>(position, floor.barkMapSize - 1));
  }
  // No line has a negative position, so a run of equal positions ends here at the latest.
  map[lines] = -1;
}

Result VorbisDecParseFloors(VorbisDecState& state) {
  VorbisDecPacketReader& reader = state.reader;
  state.floorCount = ReadCount(reader);
  state.floors = state.memory.Allocate<VorbisDecFloor>(state.floorCount);
  if (state.floors == nullptr) return E_OUTOFMEMORY;
  for (uint32_t i = 0; i < state.floorCount; ++i) {
    VorbisDecFloor& floor = state.floors[i];
    floor.type = VorbisDecReadBits(reader, 16);
    if (floor.type >= kFloorTypes) return CodecErrBadData;
    if (Result r = floor.type == 0 ? ParseFloor0(state, floor.floor0) : ParseFloor1(state, floor.floor1); Failed(r))
      return r;
    if (VorbisDecReaderPastEnd(reader)) return CodecErrBadData;
  }
  // The point buffer is shared by all floors, so its stride follows the floor 1 with the most
  // points. With floor 0 only, nothing is allocated and floorPoints stays null.
  uint32_t points = 0;
  for (uint32_t i = 0; i < state.floorCount; ++i) {
    if (state.floors[i].type == 1) points = std::max(points, state.floors[i].floor1.valueCount);
  }
  if (points == 0) return S_OK;
  state.floorPointsStride = VorbisDecFloor1PointsSize(points);
  state.floorPoints = state.memory.Allocate<int32_t>(std::size_t{state.channels} * state.floorPointsStride);
  return state.floorPoints != nullptr ? S_OK : E_OUTOFMEMORY;
}

Result VorbisDecParseResidues(VorbisDecState& state) {
  VorbisDecPacketReader& reader = state.reader;
  state.residueCount = ReadCount(reader);
  state.residues = state.memory.Allocate<VorbisDecResidueSetup>(state.residueCount);
  if (state.residues == nullptr) return E_OUTOFMEMORY;
  const uint32_t channelLines = state.blockSize[1] / 2;
  uint32_t classesSize = 0;
  for (uint32_t i = 0; i < state.residueCount; ++i) {
    VorbisDecResidueSetup& residue = state.residues[i];
    residue.type = VorbisDecReadBits(reader, 16);
    residue.begin = VorbisDecReadBits(reader, 24);
    residue.end = VorbisDecReadBits(reader, 24);
    residue.partitionSize = VorbisDecReadBits(reader, 24) + 1;
    const bool interleaved = residue.type == 2;
    // Accepts more than is decoded; the end is cut back further down. For stereo with long blocks
    // of 2048, a type 2 residue may state an end up to 4096, though its vector has 2048 values.
    const uint32_t endLimit = state.channels * channelLines * (interleaved ? 2 : 1);
    // The order of the tests matters: the unsigned subtraction would wrap if end were below begin.
    if (residue.end < residue.begin || residue.end > endLimit ||
        (residue.end - residue.begin) / residue.partitionSize > kMaxResiduePartitions) {
      return CodecErrBadData;
    }
    residue.classifications = ReadCount(reader);
    residue.classbook = VorbisDecReadBits(reader, 8);
    if (residue.classbook >= state.codebookCount) return CodecErrBadData;
    uint32_t cascade[kMaxClassifications];
    for (uint32_t c = 0; c < residue.classifications; ++c) {
      cascade[c] = VorbisDecReadBits(reader, 3);
      // The cascade is an eight-bit mask of passes, with the upper five bits optional. Low bits 5
      // and high bits 2 give 5 + 16 = 21, so passes 0, 2 and 4 have books.
      if (VorbisDecReadBit(reader)) cascade[c] += 8 * VorbisDecReadBits(reader, 5);
    }
    // A second loop is needed because the stream holds all cascades before the first book number.
    for (uint32_t c = 0; c < residue.classifications; ++c) {
      for (uint32_t pass = 0; pass < kResiduePasses; ++pass) {
        residue.books[c][pass] = -1;
        if ((cascade[c] >> pass & 1) == 0) continue;
        const uint32_t book = VorbisDecReadBits(reader, 8);
        if (book >= state.codebookCount) return CodecErrBadData;
        residue.books[c][pass] = static_cast<int16_t>(book);
        residue.lastPass = std::max(residue.lastPass, pass);
      }
    }
    // Decoding never goes past the longest vector of the type: the partitions and their classes stop there.
    const uint32_t vector = interleaved ? state.channels * channelLines : channelLines;
    // Limiting both ends keeps begin at or below end. A range of 1500 to 1800 on a vector of 1024
    // becomes 1024 to 1024, which has no partitions.
    residue.begin = std::min(residue.begin, vector);
    residue.end = std::min(residue.end, vector);
    const uint32_t partitions = (residue.end - residue.begin) / residue.partitionSize;
    // Type 2 decodes all channels as one interleaved vector and needs one set of classes;
    // otherwise each channel has its own.
    classesSize = std::max(classesSize, partitions * (interleaved ? 1 : state.channels));
    if (VorbisDecReaderPastEnd(reader)) return CodecErrBadData;
  }
  // Asks for at least one byte, so the null test does not depend on what an empty request returns.
  state.classes = state.memory.Allocate<uint8_t>(std::max<uint32_t>(classesSize, 1));
  return state.classes != nullptr ? S_OK : E_OUTOFMEMORY;
}

Result VorbisDecParseMappings(VorbisDecState& state) {
  VorbisDecPacketReader& reader = state.reader;
  state.mappingCount = ReadCount(reader);
  state.mappings = state.memory.Allocate<VorbisDecMapping>(state.mappingCount);
  if (state.mappings == nullptr) return E_OUTOFMEMORY;
  // Just enough bits for the highest channel number. Six channels take three bits, which can also
  // hold 6 and 7, hence the range check on each pair.
  const uint32_t channelBits = VorbisDecIlog(state.channels - 1);
  for (uint32_t i = 0; i < state.mappingCount; ++i) {
    VorbisDecMapping& mapping = state.mappings[i];
    if (VorbisDecReadBits(reader, 16) != 0) return CodecErrBadData;
    mapping.submaps = VorbisDecReadBit(reader) ? VorbisDecReadBits(reader, 4) + 1 : 1;
    mapping.couplingSteps = VorbisDecReadBit(reader) ? VorbisDecReadBits(reader, 8) + 1 : 0;
    for (uint32_t step = 0; step < mapping.couplingSteps; ++step) {
      const uint32_t magnitude = VorbisDecReadBits(reader, channelBits);
      const uint32_t angle = VorbisDecReadBits(reader, channelBits);
      if (magnitude >= state.channels || angle >= state.channels) return CodecErrBadData;
      mapping.magnitude[step] = static_cast<uint8_t>(magnitude);
      mapping.angle[step] = static_cast<uint8_t>(angle);
    }
    if (VorbisDecReadBits(reader, 2) != 0) return CodecErrBadData;
    if (mapping.submaps > 1) {
      for (uint32_t ch = 0; ch < state.channels; ++ch) {
        mapping.mux[ch] = static_cast<uint8_t>(VorbisDecReadBits(reader, 4));
        if (mapping.mux[ch] >= mapping.submaps) return CodecErrBadData;
      }
    }
    for (uint32_t s = 0; s < mapping.submaps; ++s) {
      // The value is unused, but its eight bits must be consumed to reach the floor number.
      VorbisDecReadBits(reader, 8);
      mapping.submapFloor[s] = static_cast<uint8_t>(VorbisDecReadBits(reader, 8));
      mapping.submapResidue[s] = static_cast<uint8_t>(VorbisDecReadBits(reader, 8));
      if (mapping.submapFloor[s] >= state.floorCount || mapping.submapResidue[s] >= state.residueCount)
        return CodecErrBadData;
    }
    if (VorbisDecReaderPastEnd(reader)) return CodecErrBadData;
  }
  return S_OK;
}

Result VorbisDecParseModes(VorbisDecState& state) {
  VorbisDecPacketReader& reader = state.reader;
  state.modeCount = ReadCount(reader);
  for (uint32_t i = 0; i < state.modeCount; ++i) {
    VorbisDecMode& mode = state.modes[i];
    mode.blockFlag = VorbisDecReadBits(reader, 1);
    VorbisDecReadBits(reader, 16);  // window type, not used
    VorbisDecReadBits(reader, 16);  // transform type, not used
    mode.mapping = VorbisDecReadBits(reader, 8);
    if (mode.mapping >= state.mappingCount) return CodecErrBadData;
  }
  // One test after the loop is enough: the loop runs at most 64 times and checks each mapping
  // number before moving on.
  return VorbisDecReaderPastEnd(reader) ? CodecErrBadData : S_OK;
}

}  // namespace zkaudec::vorbis
