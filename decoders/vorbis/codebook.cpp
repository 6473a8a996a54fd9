/*
 * Turns the code book section of a setup packet into the decode tables and value tables that the
 * decoder state keeps. ParseCodebook takes each book through a fixed sequence: code word lengths,
 * optional value lookup, a check for the packet's end, then code words assigned from the lengths
 * and laid out as a multi-level table. The reads share state.reader, so their order is the order
 * of the packet's fields. Scratch buffers last for one book at most, while tables and values are
 * allocated separately and stay referenced by the book.
 */
#include "decoders/vorbis/codebook.h"

#include <algorithm>

namespace zkaudec::vorbis {
namespace {

constexpr uint32_t kCodebookSync = 0x564342;
// A zero mantissa means zero whatever the exponent: the addition, the scaling and both conversions
// test the mantissa first, so this exponent never enters the arithmetic.
constexpr int32_t kUnpackedZeroExponent = -9999;
constexpr uint32_t kMaxCodeLength = 32;
// Code words of up to 24 bits decode in three levels of 8; longer ones need a first level of 11.
constexpr uint32_t kNarrowFirstLevel = 8;
constexpr uint32_t kWideFirstLevel = 11;
// Three levels of 8 reach 24 bits, so 25 is the first length that needs the wide start; a 32-bit
// code word then splits into 11 + 11 + 10.
constexpr uint32_t kWideFromLength = 25;

// True when bit 30 merely repeats the sign bit, so the mantissa can shift left once without losing
// its sign.
bool TopTwoBitsEqual(int32_t m) { return ((static_cast<uint32_t>(m) >> 30) & 1) == (static_cast<uint32_t>(m) >> 31); }

// x >> shift for any shift from 0, the result 0 or -1 once the shift reaches the width.
int32_t ShiftRight(int32_t x, int32_t shift) { return shift >= 32 ? (x < 0 ? -1 : 0) : x >> shift; }

// x << shift modulo 2^32, 0 once the shift reaches the width.
int32_t ShiftLeftWrapping(int32_t x, int32_t shift) {
  return shift >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(x) << shift);
}

// The value as the residue adds it: the mantissa shifted right by the exponent's magnitude.
int32_t ToInteger(VorbisDecPseudoFloat v) {
  if (v.mantissa == 0) return 0;
  return ShiftRight(v.mantissa, v.exponent < 0 ? -v.exponent : v.exponent);
}

// The value in Q24, as floor 0 reads its coefficients.
int32_t ToQ24(VorbisDecPseudoFloat v) {
  if (v.mantissa == 0) return 0;
  // Scaling by 2^24 only adds 24 to the exponent. 1.0 is held as 2^30 x 2^-30, which gives a shift
  // of -6 and 2^30 >> 6 = 2^24.
  const int32_t shift = v.exponent + 24;
  return shift >= 0 ? ShiftLeftWrapping(v.mantissa, shift) : ShiftRight(v.mantissa, -shift);
}

// delta x z, z a multiplicand below 2^16.
VorbisDecPseudoFloat ScaledMultiplicand(VorbisDecPseudoFloat delta, uint32_t z) {
  if (z == 0 || delta.mantissa == 0) return {0, 0};
  const auto bits = static_cast<int32_t>(VorbisDecIlog(z));
  // Moves the top set bit of z to bit 30, so the high word of the product keeps as much precision
  // as it can. The exponent then makes up for both shifts: 32 - (31 - bits) = bits + 1. For delta
  // 1.0 (2^30, -30) and z = 3, bits is 2, the mantissa becomes 3 x 2^27 and the exponent -27,
  // which is 3.
  const int64_t normalised = static_cast<int64_t>(z) << (31 - bits);
  const auto mantissa = static_cast<int32_t>((delta.mantissa * normalised) >> 32);
  return {mantissa, bits + delta.exponent + 1};
}

// Reverses the low `length` bits of an LSB-first code word into an MSB-first one, left-aligned in 32 bits: codes
// ordered by this key share each prefix in one run.
uint32_t LeftAligned(uint32_t code, uint32_t length) {
  uint32_t reversed = 0;
  for (uint32_t i = 0; i < length; ++i) reversed |= ((code >> i) & 1) << (31 - i);
  return reversed;
}

// Both bit orders are kept: the key sorts codes by prefix, while the LSB-first code indexes the
// table the way the reader delivers its bits.
struct Code {
  uint32_t key;   // left-aligned MSB-first
  uint32_t code;  // LSB-first
  uint32_t length;
  uint32_t entry;
};

// Builds one level of the decode table over codes [first, last), which share their first `consumed` bits, into
// slots [base, base + 2^width). With `slots` null it only counts the slots that the level and its subtables need.
// CodecErrBadData when two code words claim one slot.
Result VorbisDecFillHuffLevel(const Code* first, const Code* last, uint32_t consumed, uint32_t width,
                              VorbisDecHuffEntry* slots, uint32_t base, uint32_t& next) {
  const uint32_t levelSlots = 1u << width;
  const uint32_t mask = levelSlots - 1;
  next = base + levelSlots;
  if (slots != nullptr) {
    // The sign of a slot's length tells the decoder what it found: positive for an entry and the
    // bits to consume, negative for a subtable and its width, 0 for no code word. Length 0 also
    // marks the slot as free for the collision tests below.
    for (uint32_t i = 0; i < levelSlots; ++i) slots[base + i] = {-1, 0};
  }
  for (const Code* code = first; code != last;) {
    const uint32_t remaining = code->length - consumed;
    const uint32_t prefix = (code->code >> consumed) & mask;
    if (remaining <= width) {
      if (slots != nullptr) {
        // The bits above a short code word belong to whatever follows it, so each of their
        // combinations must lead to the same entry. With width 8 and 6 bits remaining, the stride
        // is 64 and four slots are filled.
        for (uint32_t i = prefix; i < levelSlots; i += 1u << remaining) {
          if (slots[base + i].length != 0) return CodecErrBadData;
          slots[base + i] = {static_cast<int32_t>(code->entry), static_cast<int32_t>(remaining)};
        }
      }
      ++code;
      continue;
    }
    // The run of longer codes behind this prefix becomes a subtable.
    const Code* groupEnd = code;
    uint32_t longest = 0;
    // One pass finds the whole group only because the codes are sorted by key; in any other order
    // a prefix could turn up again later and claim a second subtable.
    while (groupEnd != last && groupEnd->length - consumed > width && ((groupEnd->code >> consumed) & mask) == prefix) {
      longest = std::max(longest, groupEnd->length - consumed - width);
      ++groupEnd;
    }
    // The subtable is no wider than its longest code needs. When it is narrower than this level,
    // it holds every code of the group and the recursion ends there.
    const uint32_t subWidth = std::min(width, longest);
    const uint32_t subBase = next;
    if (slots != nullptr) {
      if (slots[base + prefix].length != 0) return CodecErrBadData;
      slots[base + prefix] = {static_cast<int32_t>(subBase), -static_cast<int32_t>(subWidth)};
    }
    // The subtable starts at the old `next`, and the call moves `next` past it and its own
    // subtables, so the following group lands behind them.
    if (Result r = VorbisDecFillHuffLevel(code, groupEnd, consumed + width, subWidth, slots, subBase, next); Failed(r))
      return r;
    code = groupEnd;
  }
  return S_OK;
}

Result VorbisDecBuildHuffTable(VorbisDecState& state, VorbisDecCodebook& book, const uint8_t* lengths,
                               const uint32_t* codewords) {
  uint32_t used = 0;
  uint32_t longest = 0;
  for (uint32_t e = 0; e < book.entries; ++e) {
    if (lengths[e] == 0) continue;
    ++used;
    longest = std::max<uint32_t>(longest, lengths[e]);
  }
  book.usedEntries = used;
  // Rounded up, so that this many bits for each of the book's dimensions cover a whole code word:
  // a longest length of 9 over 2 dimensions gives 5.
  book.longestPerValue = (longest + book.dimensions - 1) / book.dimensions;
  book.firstLevelWidth = longest >= kWideFromLength ? kWideFirstLevel : kNarrowFirstLevel;

  auto* codes = static_cast<Code*>(state.memory.AllocateScratch(sizeof(Code) * std::max<uint32_t>(used, 1)));
  if (codes == nullptr) return E_OUTOFMEMORY;
  uint32_t n = 0;
  for (uint32_t e = 0; e < book.entries; ++e) {
    if (lengths[e] == 0) continue;
    codes[n++] = {LeftAligned(codewords[e], lengths[e]), codewords[e], lengths[e], e};
  }
  std::sort(codes, codes + used, [](const Code& a, const Code& b) { return a.key < b.key; });

  uint32_t slotCount = 0;
  // The first pass only measures. The second walks the same codes with the same widths, so it
  // needs exactly the counted slots. Collisions show up only in the second pass, where slots exist
  // to compare. A book without used entries still gets a first level, all of it marked as no code
  // word.
  Result result = VorbisDecFillHuffLevel(codes, codes + used, 0, book.firstLevelWidth, nullptr, 0, slotCount);
  VorbisDecHuffEntry* slots = Failed(result) ? nullptr : state.memory.Allocate<VorbisDecHuffEntry>(slotCount);
  if (!Failed(result)) {
    result = slots == nullptr
                 ? E_OUTOFMEMORY
                 : VorbisDecFillHuffLevel(codes, codes + used, 0, book.firstLevelWidth, slots, 0, slotCount);
  }
  state.memory.FreeScratch(codes, sizeof(Code) * std::max<uint32_t>(used, 1));
  book.table = slots;
  return result;
}

// Lookup type 1: the values of every entry that has a code word.
Result ReadValues(VorbisDecState& state, VorbisDecCodebook& book, const uint8_t* lengths) {
  VorbisDecPacketReader& reader = state.reader;
  const uint32_t lookupValues = VorbisDecLookup1Values(book.entries, book.dimensions);
  const VorbisDecPseudoFloat minimum = VorbisDecPseudoFloatUnpack(VorbisDecReadBits(reader, 32));
  const VorbisDecPseudoFloat delta = VorbisDecPseudoFloatUnpack(VorbisDecReadBits(reader, 32));
  const uint32_t valueBits = VorbisDecReadBits(reader, 4) + 1;
  const bool sequenceP = VorbisDecReadBit(reader);
  // The multiplicands must be in the packet before anything is sized by them.
  if (static_cast<uint64_t>(lookupValues) * valueBits > static_cast<uint64_t>(std::max(reader.bitsLeft, 0))) {
    return CodecErrBadData;
  }
  const std::size_t multiplicandBytes = sizeof(uint16_t) * std::max<uint32_t>(lookupValues, 1);
  auto* multiplicands = static_cast<uint16_t*>(state.memory.AllocateScratch(multiplicandBytes));
  if (multiplicands == nullptr) return E_OUTOFMEMORY;
  for (uint32_t i = 0; i < lookupValues; ++i)
    multiplicands[i] = static_cast<uint16_t>(VorbisDecReadBits(reader, valueBits));

  const std::size_t values = static_cast<std::size_t>(book.entries) * book.dimensions;
  int32_t* integers = state.memory.Allocate<int32_t>(values);
  int32_t* q24 = integers != nullptr ? state.memory.Allocate<int32_t>(values) : nullptr;
  if (q24 != nullptr) {
    for (uint32_t e = 0; e < book.entries; ++e) {
      if (lengths[e] == 0 || lookupValues == 0) continue;
      VorbisDecPseudoFloat last = {0, 0};
      // The entry number is read as digits in base lookupValues, lowest first, one digit per
      // dimension. With 3 values, entry 5 picks multiplicand 2 and then 1.
      uint32_t index = e;
      for (uint32_t i = 0; i < book.dimensions; ++i) {
        const VorbisDecPseudoFloat product = ScaledMultiplicand(delta, multiplicands[index % lookupValues]);
        index /= lookupValues;
        const VorbisDecPseudoFloat value = VorbisDecPseudoFloatAdd(last, VorbisDecPseudoFloatAdd(minimum, product));
        integers[e * book.dimensions + i] = ToInteger(value);
        q24[e * book.dimensions + i] = ToQ24(value);
        // In a sequence each value builds on the one before it within the same entry; otherwise
        // `last` stays zero and adds nothing.
        if (sequenceP) last = value;
      }
    }
  }
  state.memory.FreeScratch(multiplicands, multiplicandBytes);
  book.integers = integers;
  book.q24 = q24;
  return q24 != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Fills one length per entry in either of two codings. Entries that the packet gives no length are
// not written, so the buffer must arrive zeroed: later steps take 0 as having no code word.
Result ReadLengths(VorbisDecPacketReader& reader, uint32_t entries, uint8_t* lengths) {
  if (VorbisDecReadBit(reader)) {
    uint32_t length = VorbisDecReadBits(reader, 5) + 1;
    uint32_t entry = 0;
    while (entry < entries && length <= kMaxCodeLength) {
      // The ordered coding gives the number of consecutive entries for each length in turn, in
      // just enough bits for the entries still open. With 10 left the field has 4 bits and can say
      // up to 15, hence the range test before the fill. A count of 0 skips a length.
      const uint32_t number = VorbisDecReadBits(reader, VorbisDecIlog(entries - entry));
      if (number > entries - entry) return CodecErrBadData;
      std::fill(lengths + entry, lengths + entry + number, static_cast<uint8_t>(length));
      entry += number;
      ++length;
      if (VorbisDecReaderPastEnd(reader)) return CodecErrBadData;
    }
    return S_OK;
  }
  const bool sparse = VorbisDecReadBit(reader);
  // Each entry costs at least 1 bit when sparse and exactly 5 otherwise, so an entry count the
  // packet cannot back is refused before the loop. The clamp keeps a negative bitsLeft from
  // turning into a huge unsigned number.
  if (static_cast<uint64_t>(entries) * (sparse ? 1 : 5) > static_cast<uint64_t>(std::max(reader.bitsLeft, 0))) {
    return CodecErrBadData;
  }
  for (uint32_t e = 0; e < entries; ++e) {
    if (sparse && !VorbisDecReadBit(reader)) continue;
    lengths[e] = static_cast<uint8_t>(VorbisDecReadBits(reader, 5) + 1);
  }
  return S_OK;
}

Result ParseCodebook(VorbisDecState& state, VorbisDecCodebook& book) {
  VorbisDecPacketReader& reader = state.reader;
  if (VorbisDecReadBits(reader, 24) != kCodebookSync) return CodecErrBadData;
  book.dimensions = VorbisDecReadBits(reader, 16);
  book.entries = VorbisDecReadBits(reader, 24);
  // These limits come before any allocation, since the sizes below are computed from both fields.
  if (book.dimensions < 1 || book.dimensions > kMaxDimensions || book.entries > kMaxEntries) return CodecErrBadData;

  const std::size_t lengthBytes = std::max<uint32_t>(book.entries, 1);
  auto* lengths = static_cast<uint8_t*>(state.memory.AllocateScratch(lengthBytes));
  const std::size_t codewordBytes = sizeof(uint32_t) * lengthBytes;
  auto* codewords = static_cast<uint32_t*>(state.memory.AllocateScratch(codewordBytes));
  Result result =
      lengths == nullptr || codewords == nullptr ? E_OUTOFMEMORY : ReadLengths(reader, book.entries, lengths);
  if (!Failed(result)) {
    const uint32_t lookupType = VorbisDecReadBits(reader, 4);
    if (lookupType > 1 || VorbisDecReaderPastEnd(reader)) {
      result = CodecErrBadData;
    } else if (lookupType == 1) {
      result = ReadValues(state, book, lengths);
    }
  }
  // Reads past the end do not stop the parse by themselves, so the values are checked here before
  // code words and table are built from this book.
  if (!Failed(result) && VorbisDecReaderPastEnd(reader)) result = CodecErrBadData;
  if (!Failed(result)) result = VorbisDecBuildCodewords(lengths, book.entries, codewords);
  if (!Failed(result)) result = VorbisDecBuildHuffTable(state, book, lengths, codewords);
  state.memory.FreeScratch(codewords, codewordBytes);
  state.memory.FreeScratch(lengths, lengthBytes);
  return result;
}

}  // namespace

// The sum takes the larger exponent plus one. For 1.0 + 0.5, high is 2^29 and low 2^28 at exponent
// -29; bit 30 is clear, so one shift gives 3 x 2^29 at exponent -30, which is 1.5.
VorbisDecPseudoFloat VorbisDecPseudoFloatAdd(VorbisDecPseudoFloat a, VorbisDecPseudoFloat b) {
  if (a.mantissa == 0) return b;
  if (b.mantissa == 0) return a;
  if (a.exponent <= b.exponent) std::swap(a, b);
  // a has the larger exponent: both halve to make room for the carry, b rounds to a's scale.
  const int64_t d = static_cast<int64_t>(a.exponent) - b.exponent + 1;
  const int32_t high = a.mantissa >> 1;
  // Adding half of the divisor before the shift rounds b to nearest. From a distance of 32 on, b
  // is too small to count and drops out.
  const int32_t low =
      d < 32 ? static_cast<int32_t>((static_cast<int64_t>(b.mantissa) + (int64_t{1} << (d - 1))) >> d) : 0;
  VorbisDecPseudoFloat sum = {static_cast<int32_t>(static_cast<uint32_t>(high) + static_cast<uint32_t>(low)),
                              a.exponent + 1};
  if (TopTwoBitsEqual(sum.mantissa)) {
    sum.mantissa = static_cast<int32_t>(static_cast<uint32_t>(sum.mantissa) << 1);
    sum.exponent -= 1;
  }
  return sum;
}

VorbisDecPseudoFloat VorbisDecPseudoFloatUnpack(uint32_t bits) {
  constexpr int32_t kBias = 788;
  auto mantissa = static_cast<int32_t>(bits & 0x1FFFFF);
  if (mantissa == 0) return {0, kUnpackedZeroExponent};
  int32_t exponent = static_cast<int32_t>((bits >> 21) & 0x3FF) - kBias;
  // The field has 21 bits, so bit 30 is never set at the start and at least one shift is due. A
  // zero mantissa would loop forever, which is why it returns earlier. A mantissa of 1 with
  // exponent field 788 ends as 2^30 at exponent -30, or 1.0.
  do {
    mantissa <<= 1;
    exponent -= 1;
  } while ((mantissa & 0x40000000) == 0);
  return {(bits >> 31) != 0 ? -mantissa : mantissa, exponent};
}

// Counts r up until r + 1 no longer fits: 81 entries in 4 dimensions give 3, no entries give 0.
// `dimensions` must be at least 1, as with 0 every r would fit; ParseCodebook refuses such a book
// first.
uint32_t VorbisDecLookup1Values(uint32_t entries, uint32_t dimensions) {
  auto fits = [&](uint64_t r) {
    uint64_t power = 1;
    for (uint32_t i = 0; i < dimensions; ++i) {
      // Cannot overflow: power is at most `entries` before the multiplication and r at most one
      // more, so the product stays within 64 bits.
      power *= r;
      if (power > entries) return false;
    }
    return true;
  };
  uint32_t r = 0;
  while (fits(r + 1)) ++r;
  return r;
}

// Lengths 2, 2, 1 show the method: the first entry takes 00 and frees 1 (one bit) and 2 (two
// bits), the second takes 2, the third takes 1. No marker is then left, so a further used entry
// fails as over-full.
Result VorbisDecBuildCodewords(const uint8_t* lengths, uint32_t entries, uint32_t* codewords) {
  // One free code word per length, 0 for none: a free code word of length y always has bit y - 1 set.
  uint32_t marker[kMaxCodeLength + 1] = {};
  bool first = true;
  for (uint32_t e = 0; e < entries; ++e) {
    const uint32_t length = lengths[e];
    if (length == 0) continue;
    if (length > kMaxCodeLength) return CodecErrBadData;
    uint32_t code = 0;
    uint32_t from = 0;
    if (first) {
      first = false;
    } else {
      // Takes the longest free code word that is not longer than `length`. The markers between it
      // and `length` were just found empty, so the extension below overwrites none and one marker
      // per length is enough.
      from = length;
      while (from > 0 && marker[from] == 0) --from;
      if (from == 0) return CodecErrBadData;
      code = marker[from];
      marker[from] = 0;
    }
    // Extending the taken code word to `length` bits frees its siblings on the way down.
    for (uint32_t y = from + 1; y <= length; ++y) marker[y] = code + (1u << (y - 1));
    codewords[e] = code;
  }
  return S_OK;
}

// The field stores the count less one, so there are 1 to 256 books. The first book that fails ends
// the parse, with the count and the earlier books already in the state.
Result VorbisDecParseCodebooks(VorbisDecState& state) {
  state.codebookCount = VorbisDecReadBits(state.reader, 8) + 1;
  state.codebooks = state.memory.Allocate<VorbisDecCodebook>(state.codebookCount);
  if (state.codebooks == nullptr) return E_OUTOFMEMORY;
  for (uint32_t i = 0; i < state.codebookCount; ++i) {
    if (Result r = ParseCodebook(state, state.codebooks[i]); Failed(r)) return r;
  }
  return S_OK;
}

}  // namespace zkaudec::vorbis
