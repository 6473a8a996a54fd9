// One channel of a frame: the table-driven codes, the escape code, the filter, bias, coefficients and residual
// pairs, and the prediction filter that rebuilds the samples. Sample arithmetic wraps at 32 bits, as the format's
// own does; only the low 16 bits of each result reach the output.
#include <algorithm>
#include <bit>

#include "decoders/lossless/ralf/state.h"

namespace zkaudec::ralf {
namespace {

// Codes are at most 16 bits long, so no walk through a tree takes more steps than this.
constexpr uint32_t kMaxTreeSteps = 16;
constexpr uint32_t kBlockCodeOnes = 5;  // "11111" leads the two shortest blocks' codes
constexpr uint32_t kBiasRange = 127;
constexpr uint32_t kBiasExtraBits = 4;
constexpr uint32_t kCoefficientRange = 21;
constexpr uint32_t kCoefficientOffset = 12;  // taken off the first coefficient and each one after a zero context
constexpr uint32_t kShortRange = 6;
constexpr uint32_t kShortSide = 2 * kShortRange + 1;  // 13 values of each half of a short pair
constexpr uint32_t kLongRange = 10;
constexpr uint32_t kLongSide = 2 * kLongRange + 1;  // 21
constexpr int32_t kMaxContext = 5;

constexpr int32_t AddWrap(int32_t a, int32_t b) { return static_cast<int32_t>(uint32_t(a) + uint32_t(b)); }

uint32_t FloorLog2(uint32_t value) { return 31 - static_cast<uint32_t>(std::countl_zero(value)); }

void ReadCoefficients(const CodeSet& set, uint32_t precision, uint32_t length, int32_t* coefficients,
                      BitStream& reader) {
  int32_t context = 0;
  uint32_t previous = 0;
  for (uint32_t k = 0; k < length; ++k) {
    const uint32_t t = VlcDecode(reader, set.coefficients[precision][context + kMaxContext], kCoefficientShape);
    const uint32_t value = static_cast<uint32_t>(Extend(reader, t, kCoefficientRange, precision));
    if (context == 0) previous -= kCoefficientOffset << precision;
    previous = value - previous;
    coefficients[k] = static_cast<int32_t>(previous);
    context = FilterContext(coefficients[k], precision);
  }
}

void ReadShortPairs(const uint16_t* table, uint32_t blockLength, int32_t* samples, BitStream& reader) {
  for (uint32_t i = 0; i < blockLength; i += 2) {
    const uint32_t symbol = VlcDecode(reader, table, kShortPairShape);
    samples[i] = Extend(reader, symbol / kShortSide, kShortRange, 0);
    samples[i + 1] = Extend(reader, symbol % kShortSide, kShortRange, 0);
  }
}

void ReadLongPairs(const uint16_t* table, uint32_t extra, uint32_t blockLength, int32_t* samples, BitStream& reader) {
  for (uint32_t i = 0; i < blockLength; i += 2) {
    const uint32_t symbol = VlcDecode(reader, table, kLongPairShape);
    samples[i] = Extend(reader, symbol / kLongSide, kLongRange, extra);
    samples[i + 1] = Extend(reader, symbol % kLongSide, kLongRange, extra);
  }
}

}  // namespace

uint32_t ReadBlockLength(BitStream& reader) {
  uint32_t ones = 0;
  while (ones < kBlockCodeOnes && reader.ReadBit() == 1) ++ones;
  if (ones < kBlockCodeOnes) return kMaxBlock >> ones;
  return reader.ReadBit() == 0 ? kMinBlock : 2 * kMinBlock;
}

uint32_t VlcDecode(BitStream& reader, const uint16_t* table, VlcShape shape) {
  const uint32_t count = shape.symbols;
  const uint32_t entry = table[reader.PeekPadded(shape.lookupBits)];
  uint32_t symbol = entry >> 4;
  if (symbol < count) {
    reader.Skip((entry & 15) + 1);
    return symbol;
  }
  reader.Skip(shape.lookupBits);
  const uint16_t* tree = table + (1u << shape.lookupBits);
  for (uint32_t step = 0; step < kMaxTreeSteps && symbol - count < count; ++step) {
    symbol = tree[2 * (symbol - count) + reader.ReadBit()] >> 4;
    if (symbol < count) return symbol;
  }
  // A table whose tree leads nowhere: the frame cannot be read on.
  reader.MarkOverrun();
  return 0;
}

uint32_t ReadEscape(BitStream& reader) {
  const uint32_t zeros = reader.ReadUnary();
  if (zeros >= 32) {
    reader.MarkOverrun();
    return 0;
  }
  return ((1u << zeros) | reader.Read(zeros)) - 1;
}

int32_t Extend(BitStream& reader, uint32_t t, uint32_t r, uint32_t extra) {
  uint32_t value = t - r;
  if (t == 0) {
    value = 0u - r - ReadEscape(reader);
  } else if (t == 2 * r) {
    value = r + ReadEscape(reader);
  }
  if (extra > 0) value = value << extra | reader.Read(extra);
  return static_cast<int32_t>(value);
}

uint32_t LongPairExtraBits(uint32_t codingMode) {
  const uint32_t bits = (codingMode / 5 - 3) / 2;
  if (bits <= 9) return bits;
  return codingMode % 5 == 2 ? 10 : 9;
}

int32_t FilterContext(int32_t value, uint32_t precision) {
  const int32_t g = value >> precision;
  if (g == 0) return 0;
  if (g > 0) return static_cast<int32_t>(std::min<uint32_t>(FloorLog2(uint32_t(g)) + 1, kMaxContext));
  return -static_cast<int32_t>(std::min<uint32_t>(FloorLog2(0u - uint32_t(g)) + 1, kMaxContext));
}

void DecodeChannel(const CodeSet& set, uint32_t setIndex, uint32_t blockLength, Channel& channel, BitStream& reader) {
  const uint32_t p = VlcDecode(reader, set.filterParameters, kFilterParameterShape);
  channel.filterParameter = p;
  int32_t* samples = channel.samples;
  if (p == kRawChannel) {
    channel.bias = 0;
    const uint32_t width = SampleWidth(setIndex);
    for (uint32_t i = 0; i < blockLength; ++i) samples[i] = reader.ReadSigned(width);
    return;
  }
  channel.bias = Extend(reader, VlcDecode(reader, set.bias, kBiasShape), kBiasRange, kBiasExtraBits);
  if (p == 0) {
    std::fill_n(samples, blockLength, 0);
    return;
  }
  if (p >= 2) ReadCoefficients(set, FilterPrecision(p), FilterLength(p), channel.coefficients, reader);
  const uint32_t mode = VlcDecode(reader, set.codingMode, kCodingModeShape);
  channel.codingMode = mode;
  if (mode < kShortModes) {
    ReadShortPairs(set.shortPairs[mode], blockLength, samples, reader);
  } else {
    ReadLongPairs(set.longPairs[mode - kShortModes], LongPairExtraBits(mode), blockLength, samples, reader);
  }
}

void Predict(int32_t* samples, uint32_t blockLength, uint32_t width, uint32_t filterLength, const int32_t* coefficients,
             uint32_t shift) {
  const int32_t highest = static_cast<int32_t>((1u << width) - 1);
  const uint32_t half = 1u << (shift - 1);
  const auto addPrediction = [&](uint32_t i, uint32_t acc) {
    // To the nearest, halves away from zero.
    const int32_t rounded = static_cast<int32_t>(static_cast<int32_t>(acc) >= 0 ? acc + half : acc + half - 1);
    samples[i] = AddWrap(samples[i], std::clamp(rounded >> shift, -highest - 1, highest));
  };
  // While the history is shorter than the filter, only the samples there count.
  const uint32_t warmUp = std::min(filterLength, blockLength);
  for (uint32_t i = 1; i < warmUp; ++i) {
    uint32_t acc = 0;
    for (uint32_t j = 0; j < i; ++j) acc += uint32_t(coefficients[j]) * uint32_t(samples[i - 1 - j]);
    addPrediction(i, acc);
  }
  // Then every tap, two a step into two sums (wrapping sums may be taken in any order).
  const uint32_t pairs = filterLength / 2;
  for (uint32_t i = warmUp; i < blockLength; ++i) {
    const int32_t* history = samples + i - 1;
    uint32_t even = 0, odd = 0;
    for (uint32_t k = 0; k < pairs; ++k) {
      even += uint32_t(coefficients[2 * k]) * uint32_t(history[-int32_t(2 * k)]);
      odd += uint32_t(coefficients[2 * k + 1]) * uint32_t(history[-int32_t(2 * k + 1)]);
    }
    if (filterLength % 2 != 0) even += uint32_t(coefficients[filterLength - 1]) * uint32_t(samples[i - filterLength]);
    addPrediction(i, even + odd);
  }
}

}  // namespace zkaudec::ralf
