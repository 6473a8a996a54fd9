#include "decoders/vorbis/residue.h"

#include "decoders/vorbis/codebook.h"

#include <cstdint>

namespace zkaudec::vorbis {
namespace {

enum class Partition { kDone, kEnd, kBad };

// Passes add up; values of a damaged stream wrap rather than overflow.
inline void Accumulate(int32_t& x, int32_t value) {
  x = static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(value));
}

Partition Failure(int32_t entry) { return entry == kCodeEnd ? Partition::kEnd : Partition::kBad; }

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

// Runs `decode` on a local copy of the reader, put back afterwards: the vectors' stores cannot alias a local, so
// the reader's fields stay in registers through the code words of a partition.
template <class Decode>
inline Partition WithLocalReader(VorbisDecPacketReader& reader, Decode&& decode) {
  VorbisDecPacketReader local = reader;
  const Partition result = decode(local);
  reader = local;
  return result;
}

// Residues 0 and 1 within one vector: the values of code word j go to j + t step (interleaved, residue 0) or to
// j d + t (consecutive, residue 1). kDimensions fixes the book's (0 for any).
template <bool kInterleaved, uint32_t kDimensions>
Partition DecodeWithinVector(VorbisDecPacketReader& reader, const VorbisDecCodebook& book, int32_t* vector,
                             uint32_t size) {
  const uint32_t d = kDimensions != 0 ? kDimensions : book.dimensions;
  const uint32_t step = size / d;
  for (uint32_t j = 0; j < step; ++j) {
    const int32_t entry = VorbisDecHuffDecode(reader, book);
    if (entry < 0) return Failure(entry);
    const int32_t* values = book.integers + static_cast<uint32_t>(entry) * d;
    for (uint32_t t = 0; t < d; ++t) Accumulate(vector[kInterleaved ? j + t * step : j * d + t], values[t]);
  }
  return Partition::kDone;
}

template <bool kInterleaved>
Partition DecodeWithinVector(VorbisDecPacketReader& reader, const VorbisDecCodebook& book, int32_t* vector,
                             uint32_t size) {
  switch (book.dimensions) {
    case 2:
      return DecodeWithinVector<kInterleaved, 2>(reader, book, vector, size);
    case 4:
      return DecodeWithinVector<kInterleaved, 4>(reader, book, vector, size);
    case 8:
      return DecodeWithinVector<kInterleaved, 8>(reader, book, vector, size);
    default:
      return DecodeWithinVector<kInterleaved, 0>(reader, book, vector, size);
  }
}

// Residue 2 over two vectors from an even offset with an even number of dimensions, the usual stereo case: the
// values of each code word alternate between the two vectors. kDimensions fixes the book's (0 for any).
template <uint32_t kDimensions>
Partition DecodeStereo(VorbisDecPacketReader& reader, const VorbisDecCodebook& book, int32_t* left, int32_t* right,
                       uint32_t size) {
  const uint32_t d = kDimensions != 0 ? kDimensions : book.dimensions;
  const uint32_t step = size / d;
  for (uint32_t j = 0; j < step; ++j) {
    const int32_t entry = VorbisDecHuffDecode(reader, book);
    if (entry < 0) return Failure(entry);
    const int32_t* values = book.integers + static_cast<uint32_t>(entry) * d;
    for (uint32_t t = 0; t < d; t += 2) {
      Accumulate(*left++, values[t]);
      Accumulate(*right++, values[t + 1]);
    }
  }
  return Partition::kDone;
}

// Residue 2: the interleaved position q goes to vector q mod count at q / count.
Partition DecodeAcrossVectors(VorbisDecPacketReader& reader, const VorbisDecCodebook& book, int32_t* vectors,
                              uint32_t lines, uint32_t count, uint32_t offset, uint32_t size) {
  const uint32_t d = book.dimensions;
  if (count == 2 && offset % 2 == 0 && d % 2 == 0) {
    int32_t* left = vectors + offset / 2;
    int32_t* right = left + lines;
    switch (d) {
      case 2:
        return DecodeStereo<2>(reader, book, left, right, size);
      case 4:
        return DecodeStereo<4>(reader, book, left, right, size);
      case 8:
        return DecodeStereo<8>(reader, book, left, right, size);
      default:
        return DecodeStereo<0>(reader, book, left, right, size);
    }
  }
  uint32_t channel = offset % count;
  uint32_t position = offset / count;
  const uint32_t step = size / d;
  for (uint32_t j = 0; j < step; ++j) {
    const int32_t entry = VorbisDecHuffDecode(reader, book);
    if (entry < 0) return Failure(entry);
    const int32_t* values = book.integers + static_cast<uint32_t>(entry) * d;
    for (uint32_t t = 0; t < d; ++t) {
      Accumulate(vectors[channel * lines + position], values[t]);
      if (++channel == count) {
        channel = 0;
        ++position;
      }
    }
  }
  return Partition::kDone;
}

// One partition of one vector (or of all, for residue 2), on a local copy of the reader. Kept out of line, so
// that the partition loops' registers stay apart from the value loops'.
[[gnu::noinline]] Partition DecodePartition(VorbisDecPacketReader& reader, uint32_t type, const VorbisDecCodebook& book,
                                            int32_t* vectors, uint32_t lines, uint32_t count, uint32_t v,
                                            uint32_t offset, uint32_t size) {
  return WithLocalReader(reader, [&](VorbisDecPacketReader& local) {
    if (type == 2) return DecodeAcrossVectors(local, book, vectors, lines, count, offset, size);
    if (type == 0) return DecodeWithinVector<true>(local, book, vectors + v * lines + offset, size);
    return DecodeWithinVector<false>(local, book, vectors + v * lines + offset, size);
  });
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
  uint8_t* classes = state.classes;
  const Divisor classifications(residue.classifications);

  for (uint32_t pass = 0; pass <= residue.lastPass; ++pass) {
    for (uint32_t j = 0; j < partitions; j += classwords) {
      if (pass == 0) {
        for (uint32_t v = 0; v < decoded; ++v) {
          if (!interleaved && skip[v]) continue;
          const int32_t entry = VorbisDecHuffDecode(reader, classbook);
          if (entry < 0) return entry == kCodeEnd ? 0 : CodecErrBadData;
          // The digits of the entry number, least significant last.
          auto number = static_cast<uint32_t>(entry);
          for (uint32_t i = classwords; i-- > 0;) {
            uint32_t digit;
            number = classifications.Divide(number, digit);
            if (j + i < partitions) classes[v * partitions + j + i] = static_cast<uint8_t>(digit);
          }
        }
      }
      for (uint32_t i = 0; i < classwords && j + i < partitions; ++i) {
        const uint32_t offset = begin + (j + i) * size;
        for (uint32_t v = 0; v < decoded; ++v) {
          if (!interleaved && skip[v]) continue;
          const int32_t bookNumber = residue.books[classes[v * partitions + j + i]][pass];
          if (bookNumber < 0) continue;
          const VorbisDecCodebook& book = state.codebooks[bookNumber];
          if (!book.hasValues()) continue;
          const Partition result = DecodePartition(reader, residue.type, book, vectors, lines, count, v, offset, size);
          if (result != Partition::kDone) return result == Partition::kEnd ? 0 : CodecErrBadData;
        }
      }
    }
  }
  return 0;
}

}  // namespace zkaudec::vorbis
