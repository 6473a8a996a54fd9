#include "decoders/vorbis/residue.h"

#include "decoders/vorbis/codebook.h"

#include <array>
#include <cstdint>
#include <iterator>
#include <utility>

namespace zkaudec::vorbis {
namespace {

enum class Partition { kDone, kEnd, kBad };

// Passes add up; values of a damaged stream wrap rather than overflow.
inline void Accumulate(int32_t& x, int32_t value) {
  x = static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(value));
}

Partition Failure(int32_t entry) { return entry == kCodeEnd ? Partition::kEnd : Partition::kBad; }

// Where the values of a partition's code words go: residue 0 interleaves them within the vector (value t of code
// word j to j + t step), residue 1 puts them one after another, residue 2 deals them out across the vectors (the
// stereo layout is its usual case of two vectors, an even offset and a book of even dimensions, whose values
// alternate between the two).
enum class Layout { kInterleaved, kConsecutive, kStereo, kAcross };
constexpr uint32_t kLayouts = 4;

// One partition: `size` values from `offset`, in the vector at `vectors` (residues 0 and 1) or interleaved
// across the `count` vectors of `lines` values there (residue 2).
struct Span {
  int32_t* vectors;
  uint32_t lines;
  uint32_t count;
  uint32_t offset;
  uint32_t size;
};

// One partition's code words, on a local copy of the reader put back afterwards: the vectors' stores cannot alias
// a local, so the reader stays in registers. kDimensions fixes the book's (0 for any); with kAhead the reader
// holds every code word of the partition and 32 bits more, and no code word is tested against the end.
template <Layout kLayout, uint32_t kDimensions, bool kAhead>
Partition DecodeCodeWords(VorbisDecPacketReader& reader, const VorbisDecCodebook& book, const Span& span) {
  const uint32_t d = kDimensions != 0 ? kDimensions : book.dimensions;
  const uint32_t step = span.size / d;
  const uint32_t lines = span.lines;
  const uint32_t count = span.count;
  const int32_t* const integers = book.integers;
  const VorbisDecHuffEntry* const table = book.table;
  const uint32_t width = book.firstLevelWidth;
  int32_t* const vectors = span.vectors;
  int32_t* at = vectors + (kLayout == Layout::kStereo ? span.offset / 2 : span.offset);
  int32_t* right = at + lines;
  uint32_t channel = span.offset % count;
  uint32_t position = span.offset / count;
  VorbisDecPacketReader local = reader;
  Partition result = Partition::kDone;
  for (uint32_t words = step; words != 0; --words) {
    uint32_t entry = 0;
    if constexpr (kAhead) {
      if (!VorbisDecHuffDecodeAhead(local, table, width, entry)) {
        result = Partition::kBad;
        break;
      }
    } else {
      const int32_t found = VorbisDecHuffDecode(local, book);
      if (found < 0) {
        result = Failure(found);
        break;
      }
      entry = static_cast<uint32_t>(found);
    }
    const int32_t* values = integers + entry * d;
    if constexpr (kLayout == Layout::kInterleaved) {
      for (uint32_t t = 0; t < d; ++t) Accumulate(at[t * step], values[t]);
      ++at;
    } else if constexpr (kLayout == Layout::kConsecutive) {
      for (uint32_t t = 0; t < d; ++t) Accumulate(at[t], values[t]);
      at += d;
    } else if constexpr (kLayout == Layout::kStereo) {
      for (uint32_t t = 0; t < d; t += 2) {
        Accumulate(*at++, values[t]);
        Accumulate(*right++, values[t + 1]);
      }
    } else {
      for (uint32_t t = 0; t < d; ++t) {
        Accumulate(vectors[channel * lines + position], values[t]);
        if (++channel == count) {
          channel = 0;
          ++position;
        }
      }
    }
  }
  if (kAhead) VorbisDecReaderRecount(local);
  reader = local;
  return result;
}

using PartitionDecoder = Partition (*)(VorbisDecPacketReader&, const VorbisDecCodebook&, const Span&);

// Books of 2, 4 and 8 dimensions have loops of their own, any other the general one; a partition that may run
// into the packet's end takes the general loop with the end tested at each code word.
constexpr uint32_t kFixedDimensions[] = {2, 4, 8};
constexpr uint32_t kLoops = std::size(kFixedDimensions) + 2;
constexpr uint32_t kTestedLoop = kLoops - 1;
constexpr uint32_t kGeneralLoop = kLoops - 2;

template <Layout kLayout, size_t... kIndex>
constexpr std::array<PartitionDecoder, kLoops> LoopsOf(std::index_sequence<kIndex...>) {
  return {DecodeCodeWords<kLayout, kFixedDimensions[kIndex], true>..., DecodeCodeWords<kLayout, 0, true>,
          DecodeCodeWords<kLayout, 0, false>};
}

// Every layout's loops in one row, a layout's starting at its number times kLoops.
template <size_t... kLayout>
constexpr std::array<PartitionDecoder, kLayouts * kLoops> LoopTable(std::index_sequence<kLayout...>) {
  std::array<PartitionDecoder, kLayouts * kLoops> table{};
  size_t i = 0;
  for (const auto& loops :
       {LoopsOf<static_cast<Layout>(kLayout)>(std::make_index_sequence<std::size(kFixedDimensions)>())...}) {
    for (PartitionDecoder loop : loops) table[i++] = loop;
  }
  return table;
}

constexpr std::array<PartitionDecoder, kLayouts* kLoops> kPartitionLoops =
    LoopTable(std::make_index_sequence<kLayouts>());

// The number in kPartitionLoops of the loop for each classification's partitions in one pass, kNoLoop for a class
// without a book (or with one without values), and where the pass's book numbers are: small enough for the stack.
constexpr uint8_t kNoLoop = 0xFF;
struct PassPlan {
  const int16_t* books;  // classification c's book at books[c * kResiduePasses]
  uint8_t loop[kMaxClassifications];
};

PassPlan PlanPass(const VorbisDecResidueSetup& residue, uint32_t pass, const VorbisDecCodebook* books, Layout layout) {
  PassPlan plan;
  plan.books = &residue.books[0][pass];
  for (uint32_t c = 0; c < residue.classifications; ++c) {
    const int32_t number = residue.books[c][pass];
    plan.loop[c] = kNoLoop;
    if (number < 0 || !books[number].hasValues()) continue;
    const uint32_t d = books[number].dimensions;
    const Layout own = layout == Layout::kStereo && d % 2 != 0 ? Layout::kAcross : layout;
    uint32_t loop = kGeneralLoop;
    for (uint32_t i = 0; i < std::size(kFixedDimensions); ++i) {
      if (d == kFixedDimensions[i]) loop = i;
    }
    plan.loop[c] = static_cast<uint8_t>(static_cast<uint32_t>(own) * kLoops + loop);
  }
  return plan;
}

// One partition of class c, with the end tested at each code word where the packet may end within it.
[[gnu::always_inline]] inline Partition DecodePartition(VorbisDecPacketReader& reader, const VorbisDecCodebook* books,
                                                        const PassPlan& plan, uint32_t c, const Span& span) {
  const VorbisDecCodebook& book = books[plan.books[c * kResiduePasses]];
  uint32_t loop = plan.loop[c];
  // size / d code words of at most d x longestPerValue bits each.
  if (!VorbisDecReaderHolds(reader, span.size * book.longestPerValue)) loop = loop - loop % kLoops + kTestedLoop;
  return kPartitionLoops[loop](reader, book, span);
}

// Partitions first to last of residue 2's interleaved vector, whose first partition is `span`.
Partition DecodeGroup(VorbisDecPacketReader& reader, const VorbisDecCodebook* books, const PassPlan& plan,
                      const uint8_t* classes, uint32_t first, uint32_t last, const Span& span) {
  for (uint32_t p = first; p < last; ++p) {
    const uint32_t c = classes[p];
    if (plan.loop[c] == kNoLoop) continue;
    Span partition = span;
    partition.offset += p * span.size;
    if (const Partition result = DecodePartition(reader, books, plan, c, partition); result != Partition::kDone)
      return result;
  }
  return Partition::kDone;
}

// Partitions first to last of each of the `count` vectors of residue 0 or 1 that `skip` leaves, the first
// partition of the first vector being `span`, in the packet's order: each partition of every vector in turn.
// `classes` holds a row of `partitions` classifications for each vector.
Partition DecodeGroup(VorbisDecPacketReader& reader, const VorbisDecCodebook* books, const PassPlan& plan,
                      const uint8_t* classes, uint32_t partitions, uint32_t first, uint32_t last, const Span& span,
                      const bool* skip, uint32_t count) {
  for (uint32_t p = first; p < last; ++p) {
    for (uint32_t v = 0; v < count; ++v) {
      if (skip[v]) continue;
      const uint32_t c = classes[v * partitions + p];
      if (plan.loop[c] == kNoLoop) continue;
      const Span partition = {span.vectors + v * span.lines, span.lines, count, span.offset + p * span.size, span.size};
      if (const Partition result = DecodePartition(reader, books, plan, c, partition); result != Partition::kDone)
        return result;
    }
  }
  return Partition::kDone;
}

Layout LayoutOf(uint32_t type, uint32_t count, uint32_t begin, uint32_t size) {
  if (type == 0) return Layout::kInterleaved;
  if (type == 1) return Layout::kConsecutive;
  return count == 2 && begin % 2 == 0 && size % 2 == 0 ? Layout::kStereo : Layout::kAcross;
}

// Division by a divisor fixed for a whole residue, without a division call per digit: `reciprocal` is
// floor((2^32 - 1) / divisor), so the product's high word falls short of the quotient by at most one.
struct Divisor {
  explicit Divisor(uint32_t value) : divisor(value), reciprocal(UINT32_MAX / value) {}
  // number / divisor, leaving number % divisor in `remainder`.
  uint32_t Divide(uint32_t number, uint32_t& remainder) const {
    auto quotient = static_cast<uint32_t>((uint64_t(number) * reciprocal) >> 32);
    remainder = number - quotient * divisor;
    if (remainder >= divisor) remainder -= divisor, ++quotient;
    return quotient;
  }
  uint32_t divisor, reciprocal;
};

// The classifications of partitions first.. of one vector from a class word's entry number: its digits in base
// `classes.divisor`, least significant last, for the partitions below `partitions`.
void SplitClassWord(uint32_t number, const Divisor& classes, uint32_t first, uint32_t classwords, uint32_t partitions,
                    uint8_t* row) {
  for (uint32_t i = classwords; i-- > 0;) {
    uint32_t digit;
    number = classes.Divide(number, digit);
    if (first + i < partitions) row[first + i] = static_cast<uint8_t>(digit);
  }
}

}  // namespace

Result VorbisDecResidue(VorbisDecState& state, const VorbisDecResidueSetup& residue, int32_t* vectors, const bool* skip,
                        uint32_t count, uint32_t lines) {
  if (residue.type > 2) return 0;
  const bool interleaved = residue.type == 2;
  bool skipAcross = true;
  if (interleaved) {
    for (uint32_t v = 0; v < count; ++v) skipAcross = skipAcross && skip[v];
    if (skipAcross) return 0;
  }
  const uint32_t vectorLength = interleaved ? count * lines : lines;
  const uint32_t decoded = interleaved ? 1 : count;
  const uint32_t begin = residue.begin < vectorLength ? residue.begin : vectorLength;
  const uint32_t end = residue.end < vectorLength ? residue.end : vectorLength;
  const uint32_t size = residue.partitionSize;
  const uint32_t partitions = (end - begin) / size;
  VorbisDecPacketReader& reader = state.reader;
  const VorbisDecCodebook& classbook = state.codebooks[residue.classbook];
  const uint32_t classwords = classbook.dimensions;
  const Divisor classifications(residue.classifications);
  const Layout layout = LayoutOf(residue.type, count, begin, size);
  const uint8_t* const classes = state.classes;
  // Residue 2's one interleaved vector, or the first of residue 0's or 1's.
  const Span span = {vectors, lines, count, begin, size};

  for (uint32_t pass = 0; pass <= residue.lastPass; ++pass) {
    const PassPlan plan = PlanPass(residue, pass, state.codebooks, layout);
    for (uint32_t j = 0; j < partitions; j += classwords) {
      const uint32_t last = partitions - j < classwords ? partitions : j + classwords;
      if (pass == 0) {
        for (uint32_t v = 0; v < decoded; ++v) {
          if (!interleaved && skip[v]) continue;
          const int32_t entry = VorbisDecHuffDecode(reader, classbook);
          if (entry < 0) return entry == kCodeEnd ? 0 : CodecErrBadData;
          SplitClassWord(static_cast<uint32_t>(entry), classifications, j, classwords, partitions,
                         state.classes + v * partitions);
        }
      }
      const Partition result =
          interleaved ? DecodeGroup(reader, state.codebooks, plan, classes, j, last, span)
                      : DecodeGroup(reader, state.codebooks, plan, classes, partitions, j, last, span, skip, count);
      if (result != Partition::kDone) return result == Partition::kEnd ? 0 : CodecErrBadData;
    }
  }
  return 0;
}

uint32_t VorbisDecResidueExtent(const VorbisDecResidueSetup& residue, uint32_t count, uint32_t lines) {
  if (residue.type > 2) return 0;
  if (residue.type < 2) return residue.end < lines ? residue.end : lines;
  // Interleaved position q goes to line q / count.
  const uint32_t positions = count * lines;
  const uint32_t end = residue.end < positions ? residue.end : positions;
  return (end + count - 1) / count;
}

}  // namespace zkaudec::vorbis
