// One channel of a frame: the table-driven codes, the escape code, the filter, bias, coefficients and residual
// pairs, and the prediction filter that rebuilds the samples. Sample arithmetic wraps at 32 bits, as the format's
// own does; only the low 16 bits of each result reach the output.
//
// The few fields before the residuals are read through the frame's BitStream; the residual pairs, which are nearly
// all of a frame, through a 32-bit BitWindow. The codes are written once for both readers.
#include <algorithm>
#include <bit>

#include "common/invariant.h"
#include "decoders/lossless/ralf/state.h"

namespace zkaudec {
namespace {

using lossless::BitWindow;

// Codes are at most 16 bits long, so no walk through a tree takes more steps than this.
constexpr uint32_t kMaxTreeSteps = 16;
// A look-up entry: the symbol above its code's length less 1.
constexpr uint32_t kEntryLengthBits = 4;
constexpr uint32_t kEntryLengthMask = (1u << kEntryLengthBits) - 1;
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

uint32_t FloorLog2(uint32_t value) { return 31 - static_cast<uint32_t>(std::countl_zero(value)); }

// What the codes need of a reader. Past the end of the data a look sees 0 bits, and a read marks the overrun.
uint32_t Look(BitStream& reader, uint32_t n) { return reader.PeekPadded(n); }
uint32_t Bits(BitStream& reader, uint32_t n) { return reader.Read(n); }
uint32_t Bit(BitStream& reader) { return reader.ReadBit(); }
// A look of the window fills it first, and then holds a whole code (at most 16 bits).
uint32_t Look(BitWindow& window, uint32_t n) {
  window.Fill();
  return window.Cache() >> (32 - n);
}
uint32_t Bits(BitWindow& window, uint32_t n) { return window.ReadLong(n); }
uint32_t Bit(BitWindow& window) { return window.FillRead(1); }

template <class Reader>
inline uint32_t Vlc(Reader& reader, const uint16_t* table, RallVlcShape shape) {
  Invariant(shape.lookupBits <= 16);  // the shapes look up 6 to 9 bits
  const uint32_t count = shape.symbols;
  const uint32_t entry = table[Look(reader, shape.lookupBits)];
  uint32_t symbol = entry >> kEntryLengthBits;
  if (symbol < count) [[likely]] {
    reader.Skip((entry & kEntryLengthMask) + 1);
    return symbol;
  }
  reader.Skip(shape.lookupBits);
  const uint16_t* tree = table + (1u << shape.lookupBits);
  for (uint32_t step = 0; step < kMaxTreeSteps && symbol - count < count; ++step) {
    symbol = tree[2 * (symbol - count) + Bit(reader)] >> kEntryLengthBits;
    if (symbol < count) return symbol;
  }
  // A table whose tree leads nowhere: the frame cannot be read on.
  reader.MarkOverrun();
  return 0;
}

template <class Reader>
uint32_t Escape(Reader& reader) {
  const uint32_t zeros = reader.ReadUnary();
  if (zeros >= 32) {
    reader.MarkOverrun();
    return 0;
  }
  return ((1u << zeros) | Bits(reader, zeros)) - 1;
}

template <class Reader>
inline int32_t ExtendWith(Reader& reader, uint32_t t, uint32_t r, uint32_t extra) {
  uint32_t value = t - r;
  if (t == 0) [[unlikely]] {
    value = 0u - r - Escape(reader);
  } else if (t == 2 * r) [[unlikely]] {
    value = r + Escape(reader);
  }
  if (extra > 0) value = value << extra | Bits(reader, extra);
  return static_cast<int32_t>(value);
}

void RallReadCoefficients(const RallCodeSet& set, uint32_t precision, uint32_t length, int32_t* coefficients,
                          BitStream& reader) {
  int32_t context = 0;
  uint32_t previous = 0;
  for (uint32_t k = 0; k < length; ++k) {
    const uint32_t t = Vlc(reader, set.coefficients[precision][context + kMaxContext], kRallCoefficientShape);
    const uint32_t value = static_cast<uint32_t>(ExtendWith(reader, t, kCoefficientRange, precision));
    if (context == 0) previous -= kCoefficientOffset << precision;
    previous = value - previous;
    coefficients[k] = static_cast<int32_t>(previous);
    context = RallFilterContext(coefficients[k], precision);
  }
}

// The residuals of the whole block, two a code: short pairs of range 6 without extra bits, or long pairs of range
// 10 with `extra` bits below each.
template <uint32_t kSide, uint32_t kRange>
void RallReadPairs(const uint16_t* table, RallVlcShape shape, uint32_t extra, uint32_t blockLength, int32_t* samples,
                   BitStream& reader) {
  BitWindow window(reader.Data(), reader.Size(), reader.BitsUsed());
  for (uint32_t i = 0; i < blockLength; i += 2) {
    const uint32_t symbol = Vlc(window, table, shape);
    samples[i] = ExtendWith(window, symbol / kSide, kRange, extra);
    samples[i + 1] = ExtendWith(window, symbol % kSide, kRange, extra);
  }
  if (window.Overrun()) {
    reader.MarkOverrun();
  } else {
    reader.SeekBit(window.BitsUsed());
  }
}

}  // namespace

uint32_t RallReadBlockSize(BitStream& reader) {
  uint32_t ones = 0;
  while (ones < kBlockCodeOnes && reader.ReadBit() == 1) ++ones;
  if (ones < kBlockCodeOnes) return kRallMaxBlock >> ones;
  return reader.ReadBit() == 0 ? kRallMinBlock : 2 * kRallMinBlock;
}

uint32_t RallVlcDecode(BitStream& reader, const uint16_t* table, RallVlcShape shape) {
  return Vlc(reader, table, shape);
}

uint32_t RallReadEscape(BitStream& reader) { return Escape(reader); }

int32_t RallExtend(BitStream& reader, uint32_t t, uint32_t r, uint32_t extra) {
  return ExtendWith(reader, t, r, extra);
}

uint32_t RallLongPairExtraBits(uint32_t codingMode) {
  const uint32_t bits = (codingMode / 5 - 3) / 2;
  if (bits <= 9) return bits;
  return codingMode % 5 == 2 ? 10 : 9;
}

int32_t RallFilterContext(int32_t value, uint32_t precision) {
  const int32_t g = value >> precision;
  if (g == 0) return 0;
  if (g > 0) return static_cast<int32_t>(std::min<uint32_t>(FloorLog2(uint32_t(g)) + 1, kMaxContext));
  return -static_cast<int32_t>(std::min<uint32_t>(FloorLog2(0u - uint32_t(g)) + 1, kMaxContext));
}

void RallDecodeChannel(const RallCodeSet& set, uint32_t setIndex, uint32_t blockLength, RallChannel& channel,
                       BitStream& reader) {
  const uint32_t p = Vlc(reader, set.filterParameters, kRallFilterParameterShape);
  channel.filterParameter = p;
  int32_t* samples = channel.samples;
  if (p == kRallRawChannel) {
    channel.bias = 0;
    const uint32_t width = RallSampleWidth(setIndex);
    for (uint32_t i = 0; i < blockLength; ++i) samples[i] = reader.ReadSigned(width);
    return;
  }
  channel.bias = ExtendWith(reader, Vlc(reader, set.bias, kRallBiasShape), kBiasRange, kBiasExtraBits);
  if (p == 0) {
    std::fill_n(samples, blockLength, 0);
    return;
  }
  if (p >= 2) RallReadCoefficients(set, RallFilterPrecision(p), RallFilterLength(p), channel.coefficients, reader);
  const uint32_t mode = Vlc(reader, set.codingMode, kRallCodingModeShape);
  channel.codingMode = mode;
  if (mode < kRallShortModes) {
    RallReadPairs<kShortSide, kShortRange>(set.shortPairs[mode], kRallShortPairShape, 0, blockLength, samples, reader);
  } else {
    RallReadPairs<kLongSide, kLongRange>(set.longPairs[mode - kRallShortModes], kRallLongPairShape,
                                         RallLongPairExtraBits(mode), blockLength, samples, reader);
  }
}

void RallPredict(int32_t* samples, uint32_t blockLength, uint32_t width, uint32_t filterLength,
                 const int32_t* coefficients, uint32_t shift) {
  const int32_t highest = static_cast<int32_t>((1u << width) - 1);
  const uint32_t half = 1u << (shift - 1);
  const auto addPrediction = [&](uint32_t i, uint32_t acc) {
    // To the nearest, halves away from zero.
    const int32_t rounded = static_cast<int32_t>(static_cast<int32_t>(acc) >= 0 ? acc + half : acc + half - 1);
    samples[i] = WrapAdd(samples[i], std::clamp(rounded >> shift, -highest - 1, highest));
  };
  // The taps oldest first, padded in front with zeros to a multiple of four, so that the sums below walk the
  // samples and the taps the same way, four at a time (wrapping sums may be taken in any order).
  constexpr uint32_t kStep = 4;
  const uint32_t padded = (filterLength + kStep - 1) / kStep * kStep;
  int32_t taps[kRallMaxFilterLength] = {};
  for (uint32_t j = 0; j < filterLength; ++j) taps[padded - 1 - j] = coefficients[j];

  // While the history is shorter than that, only the samples there count.
  const uint32_t warmUp = std::min(padded, blockLength);
  for (uint32_t i = 1; i < warmUp; ++i) {
    uint32_t acc = 0;
    for (uint32_t j = 0; j < std::min(i, filterLength); ++j)
      acc += uint32_t(coefficients[j]) * uint32_t(samples[i - 1 - j]);
    addPrediction(i, acc);
  }
  for (uint32_t i = warmUp; i < blockLength; ++i) {
    const int32_t* history = samples + i - padded;
    uint32_t even = 0, odd = 0;
    for (uint32_t m = 0; m < padded; m += kStep) {
      even += uint32_t(taps[m]) * uint32_t(history[m]);
      odd += uint32_t(taps[m + 1]) * uint32_t(history[m + 1]);
      even += uint32_t(taps[m + 2]) * uint32_t(history[m + 2]);
      odd += uint32_t(taps[m + 3]) * uint32_t(history[m + 3]);
    }
    addPrediction(i, even + odd);
  }
}

}  // namespace zkaudec
