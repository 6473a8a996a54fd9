#include "decoders/vorbis/codebook.h"
#include "decoders/vorbis/floor.h"
#include "decoders/vorbis/tables/inverse_db.h"

#include <algorithm>

namespace zkaudec::vorbis {
namespace {

constexpr int32_t kRange[4] = {256, 128, 86, 64};
constexpr int32_t kMaxStep = 255;

// Decoded Y values and their flags; values come from code books and may be anything in a damaged packet.
struct Floor1Values {
  int32_t y[kMaxFloor1Points];
  bool used[kMaxFloor1Points];
};

}  // namespace

namespace {

// The next code word of `book`: with kAhead the reader holds every code word of the floor (and 32 bits more).
template <bool kAhead>
inline int32_t FloorCodeWord(VorbisDecPacketReader& reader, const VorbisDecCodebook& book) {
  if constexpr (kAhead) {
    uint32_t entry = 0;
    return VorbisDecHuffDecodeAhead(reader, book.table, book.firstLevelWidth, entry) ? static_cast<int32_t>(entry)
                                                                                     : kCodeBad;
  } else {
    return VorbisDecHuffDecode(reader, book);
  }
}

// The partitions' Y values from y[2] on, on a local copy of the reader: the stores into y cannot alias it.
template <bool kAhead>
VorbisDecFloorOutcome ReadPartitions(VorbisDecState& state, const VorbisDecFloor1& floor, int32_t* y) {
  VorbisDecPacketReader reader = state.reader;
  VorbisDecFloorOutcome outcome = VorbisDecFloorOutcome::kCurve;
  uint32_t offset = 2;
  for (uint32_t j = 0; j < floor.partitions && outcome == VorbisDecFloorOutcome::kCurve; ++j) {
    const uint32_t c = floor.partitionClass[j];
    const uint32_t bits = floor.classSubclasses[c];
    const uint32_t mask = (1u << bits) - 1;
    // The master book's entry number selects one subclass book per value, `bits` at a time.
    uint32_t selector = 0;
    if (bits > 0) {
      const int32_t entry = FloorCodeWord<kAhead>(reader, state.codebooks[floor.classMasterbook[c]]);
      if (entry < 0) {
        outcome = entry == kCodeEnd ? VorbisDecFloorOutcome::kNoCurve : VorbisDecFloorOutcome::kFailed;
        break;
      }
      selector = static_cast<uint32_t>(entry);
    }
    for (uint32_t k = 0; k < floor.classDimensions[c]; ++k) {
      const int32_t book = floor.subclassBooks[c][selector & mask];
      selector >>= bits;
      int32_t value = 0;
      if (book >= 0) {
        value = FloorCodeWord<kAhead>(reader, state.codebooks[book]);
        if (value < 0) {
          outcome = value == kCodeEnd ? VorbisDecFloorOutcome::kNoCurve : VorbisDecFloorOutcome::kFailed;
          break;
        }
      }
      y[offset++] = value;
    }
  }
  if (kAhead) VorbisDecReaderRecount(reader);
  state.reader = reader;
  return outcome;
}

}  // namespace

VorbisDecFloorOutcome VorbisDecReadFloor1Values(VorbisDecState& state, const VorbisDecFloor1& floor, int32_t* y) {
  VorbisDecPacketReader& reader = state.reader;
  const uint32_t yBits = VorbisDecIlog(static_cast<uint32_t>(kRange[floor.multiplier - 1] - 1));
  y[0] = static_cast<int32_t>(VorbisDecReadBits(reader, yBits));
  y[1] = static_cast<int32_t>(VorbisDecReadBits(reader, yBits));
  if (VorbisDecReaderPastEnd(reader)) return VorbisDecFloorOutcome::kNoCurve;
  return VorbisDecReaderHolds(reader, floor.partitionBits) ? ReadPartitions<true>(state, floor, y)
                                                           : ReadPartitions<false>(state, floor, y);
}

namespace {

// floor(ady dx / adx) for ady, dx >= 0 and adx > 0 (below 2^16, as X values are). A valid floor's differences stay
// far below 2^16, and there the product fits a 32-bit word: the division is a plain unsigned one, not a 64-bit one.
inline int32_t ScaledOffset(int32_t ady, int32_t dx, int32_t adx) {
  constexpr int32_t kNarrow = 1 << 16;
  if (ady < kNarrow && dx < kNarrow)
    return static_cast<int32_t>(static_cast<uint32_t>(ady) * static_cast<uint32_t>(dx) / static_cast<uint32_t>(adx));
  return static_cast<int32_t>(static_cast<int64_t>(ady) * dx / adx);
}

// Predicts each point from its neighbours and applies the coded offsets. Every sum stays below 2^28 in magnitude:
// Y values are held within 2^24, coded values are entry numbers below 2^16, and an offset is at most its |dy|.
void Synthesise(const VorbisDecFloor1& floor, int32_t range, const int32_t* y, Floor1Values& out) {
  constexpr int32_t kLimit = 1 << 24;
  out.used[0] = out.used[1] = true;
  out.y[0] = y[0];
  out.y[1] = y[1];
  for (uint32_t i = 2; i < floor.valueCount; ++i) {
    const uint32_t lo = floor.lowNeighbour[i];
    const uint32_t hi = floor.highNeighbour[i];
    const int32_t dy = out.y[hi] - out.y[lo];
    const int32_t adx = floor.x[hi] - floor.x[lo];
    const int32_t offset = ScaledOffset(dy < 0 ? -dy : dy, floor.x[i] - floor.x[lo], adx);
    const int32_t predicted = out.y[lo] + (dy < 0 ? -offset : offset);
    const int32_t highRoom = range - predicted;
    const int32_t lowRoom = predicted;
    const int32_t room = 2 * std::min(highRoom, lowRoom);
    const int32_t value = y[i];
    int32_t result = predicted;
    out.used[i] = value != 0;
    if (value != 0) {
      out.used[lo] = out.used[hi] = true;
      if (value < room) {
        result = (value & 1) == 0 ? predicted + value / 2 : predicted - (value + 1) / 2;
      } else {
        result = highRoom > lowRoom ? value : range - value - 1;
      }
    }
    out.y[i] = std::clamp(result, -kLimit, kLimit);
  }
}

// Floor amplitude times residue, modulo 2^32.
inline int32_t Product(int32_t y, int32_t residue) {
  return static_cast<int32_t>(static_cast<uint32_t>(kInverseDb[y]) * static_cast<uint32_t>(residue));
}

// The line's steps from x0 + 1 on; with kLimited each y is held within the table first, with kShallow the line
// rises or falls by less than one step a position (base 0).
template <bool kLimited, bool kShallow>
void DrawSteps(int32_t x0, int32_t end, int32_t y, int32_t base, int32_t sy, int32_t ady, int32_t adx,
               const int32_t* residue, int32_t* vector) {
  // The error less adx: a step of sy is due once it reaches 0.
  int32_t err = -adx;
  for (int32_t x = x0 + 1; x < end; ++x) {
    err += ady;
    if (err >= 0) {
      err -= adx;
      y += sy;
    } else if (!kShallow) {
      y += base;
    }
    vector[x] = Product(kLimited ? std::clamp(y, 0, kMaxStep) : y, residue[x]);
  }
}

template <bool kLimited>
void DrawSteps(int32_t x0, int32_t end, int32_t y, int32_t base, int32_t sy, int32_t ady, int32_t adx,
               const int32_t* residue, int32_t* vector) {
  if (base == 0) {
    DrawSteps<kLimited, true>(x0, end, y, base, sy, ady, adx, residue, vector);
  } else {
    DrawSteps<kLimited, false>(x0, end, y, base, sy, ady, adx, residue, vector);
  }
}

}  // namespace

void VorbisDecRenderLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t limit, const int32_t* residue,
                         int32_t* vector) {
  const int32_t end = std::min(x1, limit);
  if (x0 >= end) return;
  const int32_t dy = y1 - y0;
  const int32_t adx = x1 - x0;
  // Most segments rise or fall by less than their width: no division call for those.
  const int32_t base = (dy < 0 ? -dy : dy) < adx ? 0 : dy / adx;
  const int32_t sy = dy < 0 ? base - 1 : base + 1;
  const int32_t ady = (dy < 0 ? -dy : dy) - (base < 0 ? -base : base) * adx;
  vector[x0] = Product(std::clamp(y0, 0, kMaxStep), residue[x0]);
  // Every y between two end points within the table is within it.
  if (y0 >= 0 && y0 <= kMaxStep && y1 >= 0 && y1 <= kMaxStep) {
    DrawSteps<false>(x0, end, y0, base, sy, ady, adx, residue, vector);
  } else {
    DrawSteps<true>(x0, end, y0, base, sy, ady, adx, residue, vector);
  }
}

VorbisDecFloorOutcome VorbisDecDecodeFloor1(VorbisDecState& state, const VorbisDecFloor1& floor, int32_t* points,
                                            uint32_t lines) {
  VorbisDecPacketReader& reader = state.reader;
  if (!VorbisDecReadBit(reader)) return VorbisDecFloorOutcome::kNoCurve;
  const int32_t range = kRange[floor.multiplier - 1];
  int32_t y[kMaxFloor1Points];
  if (const VorbisDecFloorOutcome outcome = VorbisDecReadFloor1Values(state, floor, y);
      outcome != VorbisDecFloorOutcome::kCurve)
    return outcome;
  Floor1Values values;
  Synthesise(floor, range, y, values);

  // The used points in increasing X up to the first at or past the vector's end, which the last line heads for,
  // or else a flat line to the end.
  const auto limit = static_cast<int32_t>(lines);
  const auto multiplier = static_cast<int32_t>(floor.multiplier);
  int32_t* next = points + 1;
  auto add = [&next](int32_t x, int32_t yValue) {
    *next++ = x;
    *next++ = yValue;
  };
  int32_t lx = 0;
  int32_t ly = values.y[0] * multiplier;
  add(lx, ly);
  for (uint32_t k = 1; k < floor.valueCount && lx < limit; ++k) {
    const uint32_t p = floor.sorted[k];
    if (!values.used[p]) continue;
    lx = floor.x[p];
    ly = values.y[p] * multiplier;
    add(lx, ly);
  }
  if (lx < limit) add(limit, ly);
  points[0] = static_cast<int32_t>((next - points - 1) / 2);
  return VorbisDecFloorOutcome::kCurve;
}

void VorbisDecDrawFloor1(const int32_t* points, uint32_t limit, const int32_t* residue, int32_t* spectrum) {
  const int32_t count = points[0];
  const auto end = static_cast<int32_t>(limit);
  for (int32_t k = 1; k < count; ++k) {
    const int32_t* line = points + 2 * k - 1;
    if (line[0] >= end) break;
    // The segment keeps the slope towards its true end even where the vector stops first.
    VorbisDecRenderLine(line[0], line[1], line[2], line[3], end, residue, spectrum);
  }
}

}  // namespace zkaudec::vorbis
