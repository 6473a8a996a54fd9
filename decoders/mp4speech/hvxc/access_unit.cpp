// One access unit: its parts, one per stream of the decoded layers, assembled into the 10-byte frame.
#include "decoders/mp4speech/hvxc/core.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::hvxc {
namespace {

// Mp4HvxcDecReadAccessUnit raises state.speed to this before decoding, so the frame decoder gets
// no smaller value from it.
constexpr int16_t kSpeedFloor = 51;
// Larger than a frame because two layers can bring up to 80 + 80 = 160 bits; the surplus is
// dropped only when the frame is copied out.
constexpr int kWriterBytes = 30;

// Bits of classes 0 to 4, by layout and row.
constexpr uint8_t kClassBits[8][4][5] = {
    {{22, 4, 4, 10, 0}, {22, 4, 4, 10, 0}, {22, 4, 4, 10, 0}, {22, 4, 4, 10, 0}},
    {{33, 22, 4, 4, 17}, {33, 22, 4, 4, 17}, {33, 22, 4, 4, 17}, {33, 22, 4, 4, 17}},
    {{12, 19, 9, 0, 0}, {12, 19, 9, 0, 0}, {12, 19, 9, 0, 0}, {12, 19, 9, 0, 0}},
    {{22, 4, 2, 0, 0}, {2, 0, 0, 0, 0}, {22, 4, 4, 10, 0}, {22, 4, 4, 10, 0}},
    {{22, 18, 0, 0, 0}, {3, 0, 0, 0, 0}, {33, 22, 4, 4, 17}, {19, 6, 0, 0, 0}},
    {{22, 4, 4, 10, 0}, {3, 0, 0, 0, 0}, {22, 4, 4, 10, 0}, {19, 6, 0, 0, 0}},
    {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {12, 19, 9, 0, 0}, {12, 19, 9, 0, 0}},
    {{31, 21, 4, 4, 12}, {32, 17, 4, 4, 17}, {32, 17, 4, 4, 17}, {32, 17, 4, 4, 17}},
};

// Class bits concatenated MSB first, up to 240 bits; each byte is filled as its bits arrive, so nothing is left
// to flush.
struct Mp4HvxcDecBitWriter {
  // Must start at zero: Put sets bits but clears none, and the bytes it never reaches become the
  // padding of a short frame.
  uint8_t bytes[kWriterBytes] = {};
  int bits = 0;
};

// Appends the n low bits of value; false, writing nothing, where they would pass the capacity.
bool Mp4HvxcDecBitWriterPut(Mp4HvxcDecBitWriter& writer, uint32_t value, int n) {
  if (writer.bits + n > 8 * kWriterBytes) return false;
  // n may reach 32 but not pass it, since value has no more bits to shift. Putting 5 in 3 bits at
  // position 6 sets 0x02 in byte 0, leaves 0x01 clear and sets 0x80 in byte 1.
  for (int i = n - 1; i >= 0; --i, ++writer.bits)
    if ((value >> i) & 1) writer.bytes[writer.bits / 8] |= uint8_t(0x80 >> (writer.bits % 8));
  return true;
}

// Fills the frame from the class streams of an ER layout split by class.
bool ReadClasses(const Mp4HvxcDecLayout& layout, BitReader* readers, uint8_t* frame) {
  Mp4HvxcDecBitWriter writer;
  // These live outside the layer loop: vuv and flag read in layer 0 still steer layer 1, and
  // stream keeps counting through the readers of both layers.
  int vuv = 0, flag = 0, stream = 0;
  for (int layer = 0; layer <= int(layout.enhancement); ++layer) {
    const int classLayout = Mp4HvxcDecClassLayout(layout, layer);
    const bool flagged = classLayout == 4 || classLayout == 5;
    // Layer 0's VUV and flag choose the row of every layer, each by its own layout's rule.
    int row = 0;
    for (int j = 0; j < layout.streamsPerLayer[layer]; ++j) {
      BitReader& reader = readers[stream++];
      int header = 0;  // the VUV field and its flag, read before the row is known
      if (layer == 0 && j == 0) {
        vuv = int(BitReaderRead(reader, 2));
        Mp4HvxcDecBitWriterPut(writer, uint32_t(vuv), 2);
        header = 2;
        // The flag exists only in the two flagged layouts and only for vuv 1; elsewhere the third
        // bit belongs to the ordinary class bits and must not be taken here.
        if (flagged && vuv == 1) {
          flag = int(BitReaderReadBit(reader));
          Mp4HvxcDecBitWriterPut(writer, uint32_t(flag), 1);
          header = 3;
        }
      }
      // Flagged layouts use row 0 for vuv 0, row 1 for vuv 1 without the flag, row 3 for vuv 1
      // with it, and row 2 for vuv 2 and 3. With layout 5 below layout 6, vuv 1 and a set flag
      // give row 3 in layer 0 (19 + 6 = 25 bits) but row 1 in layer 1, which brings none.
      if (j == 0) row = flagged ? (vuv == 0 ? 0 : vuv == 1 ? (flag ? 3 : 1) : 2) : vuv;
      // The table counts the header bits as part of class 0, so those already copied come off: 22
      // becomes 20 after the VUV field, and 3 becomes 0 after VUV and flag.
      int bits = (j < 5 ? kClassBits[classLayout][row][j] : 0) - header;
      // A class can be 33 bits wide, one more than a single read or Put can carry; without a
      // header it goes as 32 bits and then 1.
      for (; bits > 0; bits -= std::min(bits, 32)) {
        const int n = std::min(bits, 32);
        Mp4HvxcDecBitWriterPut(writer, BitReaderRead(reader, n), n);
      }
      // Reading past the end shows as a negative count, so one test after the class covers all its
      // reads.
      if (reader.bitsLeft < 0) return false;
    }
  }
  std::memcpy(frame, writer.bytes, kFrameBytes);  // beyond 80 bits nothing is kept; short frames are padded
  return true;
}

// Both ends are included: 5 to 8 reads four bytes. Overruns are not reported here; the caller
// looks at bitsLeft afterwards.
void ReadBytes(BitReader& reader, uint8_t* frame, int first, int last) {
  for (int i = first; i <= last; ++i) frame[i] = uint8_t(BitReaderRead(reader, 8));
}

// Fills the frame from one stream per decoded layer.
void ReadPlain(const Mp4HvxcDecLayout& layout, BitReader* readers, uint8_t* frame) {
  BitReader& base = readers[0];
  // Without an enhancement layer both names refer to the same reader, so the upper bytes simply
  // follow the base bytes in one stream. readers[1] is set up only when there is an enhancement
  // layer.
  BitReader& upper = layout.enhancement ? readers[1] : readers[0];
  std::memset(frame, 0, kFrameBytes);
  if (layout.rateMode == 3) return;  // nothing is coded
  // Narrow frames end within 5 bytes. A frame can be neither narrow nor wide: with rateMode 0, a
  // set scalableFlag and no enhancement layer it still has 40 bits at most, but follows the other
  // variable-rate syntax below.
  const bool narrow = layout.rateMode == 0 && layout.scalableFlag == 0 && !layout.enhancement;
  const bool wide = layout.rateMode == 1 || layout.enhancement;
  if (layout.varMode == 0) {
    ReadBytes(base, frame, 0, 4);
    if (!narrow && (wide || layout.rateMode == 2)) {
      ReadBytes(upper, frame, 5, 8);
      // In rateMode 2 the last byte holds 2 coded bits, moved to its top: 40 + 32 + 2 = 74 bits,
      // with the low six left zero.
      frame[9] = layout.rateMode == 2 ? uint8_t(BitReaderRead(upper, 2) << 6) : uint8_t(BitReaderRead(upper, 8));
    }
    return;
  }
  const uint32_t vuv = BitReaderRead(base, 2);
  frame[0] = uint8_t(vuv << 6);
  if (narrow) {
    if (vuv == 1) {
      // The rest of the byte is consumed but not stored, so the frame keeps just its two VUV bits.
      BitReaderRead(base, 6);
    } else {
      frame[0] |= uint8_t(BitReaderRead(base, 6));
      ReadBytes(base, frame, 1, 2);
      // Unvoiced frames have 2 + 6 + 16 + 4 = 28 bits, the length Mp4HvxcDecErOrder uses for them;
      // the last four go to the top of byte 3.
      if (vuv == 0)
        frame[3] = uint8_t(BitReaderRead(base, 4) << 4);
      else
        ReadBytes(base, frame, 3, 4);
    }
    return;
  }
  if (vuv == 1) {
    const uint32_t flag = BitReaderReadBit(base);
    frame[0] |= uint8_t(flag << 5);
    // With the flag set the frame has 2 + 1 + 5 + 16 + 1 = 25 bits; without it one byte is
    // consumed and only VUV and flag are kept. Neither case touches the upper reader.
    if (flag) {
      frame[0] |= uint8_t(BitReaderRead(base, 5));
      ReadBytes(base, frame, 1, 2);
      frame[3] = uint8_t(BitReaderReadBit(base) << 7);
    } else {
      BitReaderRead(base, 5);
    }
    return;
  }
  frame[0] |= uint8_t(BitReaderRead(base, 6));
  ReadBytes(base, frame, 1, 4);
  // For vuv 0 the frame ends at 40 bits even when wide, so an enhancement stream is left unread
  // and adds nothing to the bytes used.
  if (vuv != 0 && wide) {
    ReadBytes(upper, frame, 5, 8);
    frame[9] = layout.rateMode == 2 ? uint8_t(BitReaderRead(upper, 2) << 6) : uint8_t(BitReaderRead(upper, 8));
  }
}

// ER bit orders: bit i of the frame in parameter order is bit p[i] of the frame as received.
constexpr uint8_t kFixed2Voiced[] = {8,  9,  10, 11, 12, 19, 21, 30, 31, 32, 33, 34, 20, 35, 36, 37, 38, 2, 0, 1,
                                     13, 14, 15, 16, 17, 18, 39, 22, 23, 24, 25, 26, 27, 28, 29, 3,  4,  5, 6, 7};
// In the fixed-rate tables the received VUV bits 0 and 1 land at frame bits 18 and 19: entry 18 is
// 0 and entry 19 is 1.
constexpr uint8_t kFixed2Unvoiced[] = {11, 12, 13, 14, 15, 16, 17, 18, 19, 22, 23, 24, 20, 21, 25, 26, 27, 2, 0, 1,
                                       28, 29, 30, 31, 32, 33, 3,  4,  5,  6,  34, 35, 36, 37, 38, 39, 7,  8, 9, 10};
constexpr uint8_t kFixed4Voiced[] = {8,  9,  10, 11, 12, 19, 20, 21, 22, 63, 64, 65, 28, 66, 67, 68, 69, 2,  0,  1,
                                     13, 14, 15, 16, 17, 18, 77, 55, 56, 57, 58, 59, 60, 61, 62, 3,  4,  5,  6,  7,
                                     29, 70, 71, 72, 73, 74, 75, 76, 23, 24, 25, 26, 27, 78, 79, 30, 33, 34, 35, 36,
                                     37, 38, 39, 40, 41, 31, 42, 43, 44, 45, 46, 47, 48, 49, 32, 50, 51, 52, 53, 54};
constexpr uint8_t kFixed4Unvoiced[] = {11, 12, 13, 14, 15, 16, 17, 18, 19, 34, 35, 36, 20, 37, 38, 39, 40, 2,  0,  1,
                                       48, 49, 50, 51, 52, 53, 3,  4,  5,  6,  54, 55, 56, 57, 58, 59, 7,  8,  9,  10,
                                       21, 41, 42, 43, 44, 45, 46, 47, 60, 61, 62, 63, 64, 22, 23, 24, 65, 66, 67, 68,
                                       69, 25, 26, 27, 70, 71, 72, 73, 74, 28, 29, 30, 75, 76, 77, 78, 79, 31, 32, 33};
// Only 74 bits are coded in this mode. The last six entries map 74 to 79 onto themselves, which
// keeps the padding at the end.
constexpr uint8_t kFixed37Voiced[] = {8,  9,  10, 11, 12, 19, 20, 21, 22, 57, 58, 59, 28, 60, 61, 62, 63, 2,  0,  1,
                                      13, 14, 15, 16, 17, 18, 71, 49, 50, 51, 52, 53, 54, 55, 56, 3,  4,  5,  6,  7,
                                      29, 64, 65, 66, 67, 68, 69, 70, 23, 24, 25, 26, 27, 72, 73, 30, 32, 33, 34, 35,
                                      36, 37, 38, 39, 40, 31, 41, 42, 43, 44, 45, 46, 47, 48, 74, 75, 76, 77, 78, 79};
constexpr uint8_t kFixed37Unvoiced[] = {11, 12, 13, 14, 15, 16, 17, 18, 19, 31, 32, 33, 20, 34, 35, 36, 37, 2,  0,  1,
                                        45, 46, 47, 48, 49, 50, 3,  4,  5,  6,  51, 52, 53, 54, 55, 56, 7,  8,  9,  10,
                                        21, 38, 39, 40, 41, 42, 43, 44, 57, 58, 59, 60, 61, 22, 23, 24, 62, 63, 64, 65,
                                        66, 25, 26, 27, 67, 68, 69, 70, 71, 28, 29, 30, 72, 73, 74, 75, 76, 77, 78, 79};
// The first 40 entries equal kFixed2Voiced, so the base bits are reordered among themselves and
// the upper 40 likewise; a missing upper half stays zero without disturbing the base.
constexpr uint8_t kFixedScalableVoiced[] = {
    8,  9,  10, 11, 12, 19, 21, 30, 31, 32, 33, 34, 20, 35, 36, 37, 38, 2,  0,  1,  13, 14, 15, 16, 17, 18, 39,
    22, 23, 24, 25, 26, 27, 28, 29, 3,  4,  5,  6,  7,  45, 71, 72, 73, 74, 75, 76, 77, 40, 41, 42, 43, 44, 78,
    79, 46, 49, 50, 51, 52, 53, 54, 55, 56, 57, 47, 58, 59, 60, 61, 62, 63, 64, 65, 48, 66, 67, 68, 69, 70};
constexpr uint8_t kFixedScalableUnvoiced[] = {
    11, 12, 13, 14, 15, 16, 17, 18, 19, 22, 23, 24, 20, 21, 25, 26, 27, 2,  0,  1,  28, 29, 30, 31, 32, 33, 3,
    4,  5,  6,  34, 35, 36, 37, 38, 39, 7,  8,  9,  10, 40, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 41,
    42, 43, 65, 66, 67, 68, 69, 44, 45, 46, 70, 71, 72, 73, 74, 47, 48, 49, 75, 76, 77, 78, 79, 50, 51, 52};
// The variable-rate tables start with 0, 1, so VUV stays at the front of the frame, unlike in the
// fixed-rate ones. Entries 0 and 1 alone also serve the 2-bit frame.
constexpr uint8_t kVariable2Unvoiced[] = {0,  1,  11, 12, 13, 14, 15, 16, 17, 18, 19, 22, 23, 24,
                                          20, 21, 25, 26, 27, 2,  3,  4,  5,  6,  7,  8,  9,  10};
constexpr uint8_t kVariable2Voiced[] = {0,  1,  8,  9,  10, 11, 12, 19, 21, 30, 31, 32, 33, 34, 20, 35, 36, 37, 38, 2,
                                        13, 14, 15, 16, 17, 18, 39, 22, 23, 24, 25, 26, 27, 28, 29, 3,  4,  5,  6,  7};
// Entry 2 is 2 as well, which keeps the flag right behind VUV.
constexpr uint8_t kVariable4Background[] = {0,  1,  2,  8,  9,  10, 11, 12, 13, 14, 15, 16, 19,
                                            20, 21, 17, 18, 22, 23, 24, 3,  4,  5,  6,  7};
constexpr uint8_t kVariable4Unvoiced[] = {0,  1,  11, 12, 13, 14, 15, 16, 17, 18, 19, 22, 23, 24,
                                          20, 21, 25, 26, 27, 2,  28, 29, 30, 31, 32, 33, 3,  4,
                                          5,  6,  34, 35, 36, 37, 38, 39, 7,  8,  9,  10};
constexpr uint8_t kVariable4Voiced[] = {0,  1,  8,  9,  10, 11, 12, 19, 20, 21, 22, 63, 64, 65, 28, 66, 67, 68, 69, 2,
                                        13, 14, 15, 16, 17, 18, 77, 55, 56, 57, 58, 59, 60, 61, 62, 3,  4,  5,  6,  7,
                                        29, 70, 71, 72, 73, 74, 75, 76, 23, 24, 25, 26, 27, 78, 79, 30, 33, 34, 35, 36,
                                        37, 38, 39, 40, 41, 31, 42, 43, 44, 45, 46, 47, 48, 49, 32, 50, 51, 52, 53, 54};
constexpr uint8_t kVariableScalableVoiced[] = {
    0,  1,  8,  9,  10, 11, 12, 19, 21, 30, 31, 32, 33, 34, 20, 35, 36, 37, 38, 2,  13, 14, 15, 16, 17, 18, 39,
    22, 23, 24, 25, 26, 27, 28, 29, 3,  4,  5,  6,  7,  45, 71, 72, 73, 74, 75, 76, 77, 40, 41, 42, 43, 44, 78,
    79, 46, 49, 50, 51, 52, 53, 54, 55, 56, 57, 47, 58, 59, 60, 61, 62, 63, 64, 65, 48, 66, 67, 68, 69, 70};

// N entries that are all below N and never repeat must cover every position, so no received bit is
// lost or used twice.
template <std::size_t N>
constexpr bool IsPermutation(const uint8_t (&p)[N]) {
  bool seen[N] = {};
  for (uint8_t v : p) {
    if (v >= N || seen[v]) return false;
    seen[v] = true;
  }
  return true;
}
// A mistyped entry stops the build here; a new table has to be added to this list to be checked.
static_assert(IsPermutation(kFixed2Voiced) && IsPermutation(kFixed2Unvoiced) && IsPermutation(kFixed4Voiced) &&
              IsPermutation(kFixed4Unvoiced) && IsPermutation(kFixed37Voiced) && IsPermutation(kFixed37Unvoiced) &&
              IsPermutation(kFixedScalableVoiced) && IsPermutation(kFixedScalableUnvoiced) &&
              IsPermutation(kVariable2Unvoiced) && IsPermutation(kVariable2Voiced) &&
              IsPermutation(kVariable4Background) && IsPermutation(kVariable4Unvoiced) &&
              IsPermutation(kVariable4Voiced) && IsPermutation(kVariableScalableVoiced));

// Bit 0 is the top bit of byte 0; bit 10 is byte 1 shifted right by 5.
int Bit(const uint8_t* bytes, int i) { return (bytes[i / 8] >> (7 - i % 8)) & 1; }

}  // namespace

// Picks a table and a bit count from the modes and the received VUV, then rebuilds the frame bit
// by bit. The two buffers must not overlap, because frame is cleared before received is read, and
// each must hold kFrameBytes.
void Mp4HvxcDecErOrder(const uint8_t* received, uint8_t* frame, int frameMode, int varMode, bool scalable) {
  const uint8_t* order = nullptr;
  int n = 0;
  const int vuv = received[0] >> 6;
  if (varMode == 0) {
    n = scalable || frameMode != 0 ? 80 : 40;
    const bool voiced = vuv != 0;
    if (scalable) {
      order = voiced ? kFixedScalableVoiced : kFixedScalableUnvoiced;
    } else if (frameMode == 1) {
      order = voiced ? kFixed4Voiced : kFixed4Unvoiced;
    } else if (frameMode == 2) {
      order = voiced ? kFixed37Voiced : kFixed37Unvoiced;
    } else {
      order = voiced ? kFixed2Voiced : kFixed2Unvoiced;
    }
  } else if (frameMode == 0 && !scalable) {
    if (vuv <= 1) {
      order = kVariable2Unvoiced;
      n = vuv == 0 ? 28 : 2;
    } else {
      order = kVariable2Voiced;
      n = 40;
    }
  } else if (vuv == 0) {
    order = kVariable4Unvoiced;
    n = 40;
  } else if (vuv == 1) {
    // The flag is not looked at: when it is clear, the readers above have left the other 22 bits
    // zero, and reordering zeros changes nothing.
    order = kVariable4Background;
    n = 25;
  } else {
    order = scalable ? kVariableScalableVoiced : kVariable4Voiced;
    n = 80;
  }
  // Without the cap, a fixed-rate, non-scalable frame in mode 3 would ask for 80 entries of a
  // 40-entry kFixed2 table.
  if (frameMode == 3) n = std::min(n, 40);  // a muted frame's table covers its zero bits alike
  const int bytes = (n + 7) / 8;
  std::memset(frame, 0, std::size_t(bytes));
  for (int i = 0; i < n; ++i)
    if (Bit(received, order[i])) frame[i / 8] |= uint8_t(0x80 >> (i % 8));
  // Whole bytes behind the reordered part pass through unchanged. With n = 25, bytes 0 to 3 are
  // rebuilt, bits 25 to 31 stay zero, and bytes 4 to 9 are copied.
  std::memcpy(frame + bytes, received + bytes, std::size_t(kFrameBytes - bytes));
}

// The parts lie back to back in the input, one partBytes entry per stream. Each gets its own
// reader, the readers fill one frame, and the frame goes to Mp4HvxcDecDecodeFrame. used is written
// only on success.
Result Mp4HvxcDecReadAccessUnit(const Mp4HvxcDecLayout& layout, const uint32_t* partBytes, const uint8_t* in,
                                uint32_t inSize, const int16_t* errorFlags, bool errorFlagMode, Mp4HvxcDecState& state,
                                int16_t* out, uint32_t& used) {
  state.speed = std::max(state.speed, kSpeedFloor);
  const int streams = layout.classPath ? layout.streamTotal : 1 + int(layout.enhancement);
  BitReader readers[kMaxStreams];
  // 64 bits wide so that adding 32-bit part sizes cannot wrap past the comparison with inSize.
  uint64_t at = 0;
  for (int k = 0; k < streams; ++k) {
    // Every part lies inside the input; an empty one is refused even where it would bring no bit.
    if (partBytes[k] == 0 || at + partBytes[k] > inSize) return CodecErrBadData;
    BitReaderInit(readers[k], in + at, partBytes[k]);
    at += partBytes[k];
  }
  uint8_t frame[kFrameBytes] = {};
  if (layout.classPath) {
    if (!ReadClasses(layout, readers, frame)) return CodecErrBadData;
  } else {
    ReadPlain(layout, readers, frame);
  }
  // ReadPlain reports no overrun itself, so truncated parts are caught here, before the frame
  // decoder runs on zero-filled or partial data.
  for (int k = 0; k < streams; ++k)
    if (readers[k].bitsLeft < 0) return CodecErrBadData;
  if (Result r = Mp4HvxcDecDecodeFrame(state, frame, errorFlags, errorFlagMode, out); Failed(r)) return r;
  uint32_t bytes = 0;
  // Each stream is rounded up to bytes on its own: classes of 22, 4, 4 and 10 bits count 3 + 1 + 1
  // + 2 = 7 bytes, not 5. This is what was read, which can be less than the sum of partBytes.
  for (int k = 0; k < streams; ++k) bytes += (BitReaderBitsUsed(readers[k]) + 7) / 8;
  used = bytes;
  return S_OK;
}

}  // namespace zkaudec::hvxc
