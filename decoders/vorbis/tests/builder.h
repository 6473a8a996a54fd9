// Hand-made Vorbis headers and packets for the tests: an LSB-first bit writer and the pieces of a setup header.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace zkaudec::vorbis::testing {

class BitWriter {
 public:
  // The low `bits` bits of value, least significant first.
  BitWriter& Put(uint64_t value, uint32_t bits) {
    for (uint32_t i = 0; i < bits; ++i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= uint8_t(1u << (used_ % 8));
      ++used_;
    }
    return *this;
  }
  // A code word as the decoder reads it: its first (most significant) bit first.
  BitWriter& Code(uint32_t code, uint32_t length) {
    for (uint32_t i = length; i-- > 0;) Put((code >> i) & 1, 1);
    return *this;
  }
  BitWriter& Text(const std::string& text) {
    for (char c : text) Put(uint8_t(c), 8);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  uint32_t bits() const { return used_; }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t used_ = 0;
};

// The Vorbis float32 field of a value: 21-bit mantissa, exponent biased by 788, sign.
inline uint32_t Float32(double value) {
  if (value == 0) return 0;
  const bool negative = value < 0;
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(value), &exponent);  // value = fraction x 2^exponent
  const auto mantissa = uint32_t(std::lround(fraction * (1 << 21))) & 0x1FFFFF;
  return (negative ? 0x80000000u : 0) | (uint32_t(exponent - 21 + 788) << 21) | mantissa;
}

inline std::vector<uint8_t> Identification(uint32_t channels, uint32_t rate, uint32_t shortLog2, uint32_t longLog2) {
  BitWriter w;
  w.Put(1, 8).Text("vorbis").Put(0, 32).Put(channels, 8).Put(rate, 32).Put(0, 32).Put(128000, 32).Put(0, 32);
  w.Put(shortLog2, 4).Put(longLog2, 4).Put(1, 1);
  return w.bytes();
}

// A code book with one length per entry (0 for an unused entry, which makes the book sparse).
struct Book {
  uint32_t dimensions = 1;
  std::vector<uint8_t> lengths;
  bool values = false;  // lookup type 1 with the fields below
  double minimum = 0;
  double delta = 0;
  uint32_t valueBits = 1;
  bool sequenceP = false;
  std::vector<uint32_t> multiplicands;
};

inline void WriteBook(BitWriter& w, const Book& book) {
  w.Put(0x564342, 24).Put(book.dimensions, 16).Put(book.lengths.size(), 24);
  bool sparse = false;
  for (uint8_t length : book.lengths) sparse = sparse || length == 0;
  w.Put(0, 1).Put(sparse, 1);
  for (uint8_t length : book.lengths) {
    if (sparse) w.Put(length != 0, 1);
    if (length != 0) w.Put(length - 1, 5);
  }
  w.Put(book.values ? 1 : 0, 4);
  if (!book.values) return;
  w.Put(Float32(book.minimum), 32).Put(Float32(book.delta), 32).Put(book.valueBits - 1, 4).Put(book.sequenceP, 1);
  for (uint32_t m : book.multiplicands) w.Put(m, book.valueBits);
}

// The setup header up to the floors: signature, books and the time placeholders.
inline BitWriter SetupStart(const std::vector<Book>& books) {
  BitWriter w;
  w.Put(5, 8).Text("vorbis").Put(books.size() - 1, 8);
  for (const Book& book : books) WriteBook(w, book);
  w.Put(0, 6).Put(0, 16);
  return w;
}

// One floor 1 with a single class (no subclasses, `dimensions` values from `book`), one partition per X value
// group, the given multiplier (1 unless asked), range bits and X values.
inline void WriteSimpleFloor1(BitWriter& w, uint32_t rangeBits, const std::vector<uint32_t>& xs, uint32_t book,
                              uint32_t multiplier = 1) {
  w.Put(1, 16).Put(xs.size(), 5);
  for (size_t i = 0; i < xs.size(); ++i) w.Put(0, 4);
  if (!xs.empty()) w.Put(0, 3).Put(0, 2).Put(book + 1, 8);  // class 0: one value per partition
  w.Put(multiplier - 1, 2).Put(rangeBits, 4);
  for (uint32_t x : xs) w.Put(x, rangeBits);
}

// A residue of `type` over [begin, end) with one classification whose pass-0 book is `book` (or none for -1).
inline void WriteResidue(BitWriter& w, uint32_t type, uint32_t begin, uint32_t end, uint32_t partitionSize,
                         uint32_t classbook, int book) {
  w.Put(type, 16).Put(begin, 24).Put(end, 24).Put(partitionSize - 1, 24).Put(0, 6).Put(classbook, 8);
  w.Put(book >= 0 ? 1 : 0, 3).Put(0, 1);
  if (book >= 0) w.Put(book, 8);
}

// One mapping of one submap (floor 0, residue 0) without coupling, and one short mode on it.
inline void WriteMappingAndMode(BitWriter& w) {
  w.Put(0, 6).Put(0, 16).Put(0, 1).Put(0, 1).Put(0, 2).Put(0, 8).Put(0, 8).Put(0, 8);
  w.Put(0, 6).Put(0, 1).Put(0, 16).Put(0, 16).Put(0, 8);
  w.Put(1, 1);
}

// The three packets behind big-endian 16-bit lengths; the comment packet is empty.
inline std::vector<uint8_t> LengthPrefixed(const std::vector<uint8_t>& identification,
                                           const std::vector<uint8_t>& setup) {
  std::vector<uint8_t> block;
  for (const std::vector<uint8_t>* packet :
       {&identification, static_cast<const std::vector<uint8_t>*>(nullptr), &setup}) {
    const size_t size = packet != nullptr ? packet->size() : 0;
    block.push_back(uint8_t(size >> 8));
    block.push_back(uint8_t(size));
    if (packet != nullptr) block.insert(block.end(), packet->begin(), packet->end());
  }
  return block;
}

}  // namespace zkaudec::vorbis::testing
