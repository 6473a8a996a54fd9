// One call: a frame's start, the range decoder and its value coding, and up to 1024 blocks of output.
#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#include "common/basic_op.h"
#include "common/sample_store.h"
#include "decoders/lossless/ape/divide.h"
#include "decoders/lossless/ape/state.h"

namespace zkaudec {
namespace {

constexpr uint32_t kPrefixBytes = 8;
constexpr uint32_t kFrameStartBytes = 24;  // the prefix and the first four words of data
constexpr uint32_t kMaxSkip = 3;
constexpr uint32_t kOutputBytes = 4096;
constexpr uint32_t kRangeTop = 1u << 23;
constexpr uint32_t kInitialRange = 128;
constexpr uint32_t kSpecialCodesVersion = 3820;
constexpr uint32_t kCrcHasCodes = 0x80000000;
constexpr uint32_t kPseudoStereo = 4;
constexpr uint32_t kSilentCodes = 3;  // both channels silent
constexpr uint32_t kEscape = 63;
constexpr uint32_t kSymbolLimit = 65492;  // cumulative counts end here; above it the symbol is coded directly
constexpr uint32_t kDirectBase = 65472;
// Real frames of the oldest versions make the decoder read one byte past their end at the close of a frame;
// that byte counts as 0.
constexpr uint32_t kOverReadAllowed = 4;
// Symbol counts total 2^16.
constexpr uint32_t kCountBits = 16;
// The running sum of the values' halves keeps about 32 times their mean: each value takes off a 32nd, rounded;
// k follows it between 2^(k + 4) and 2^(k + 5). The newer coding's pivot is the mean itself.
constexpr uint32_t kSumShift = 5;
constexpr uint32_t kSumRounding = 1u << (kSumShift - 1);
constexpr uint32_t kSumToMean = 1u << kSumShift;
constexpr uint32_t kLowerBoundShift = 4;
constexpr ApeRiceState kInitialRice = {10, 1u << (10 + kLowerBoundShift)};
// Raw bits come from the range decoder 16 at a time; an escaped width takes 5 bits.
constexpr uint32_t kRawChunkBits = 16;
constexpr uint32_t kEscapedWidthBits = 5;

// The cumulative counts of each table's symbols, ending at kSymbolLimit + 1: a symbol's width is the step to the
// next count.
using SymbolTable = std::array<uint16_t, 22>;

constexpr SymbolTable kOldSymbols = {0,     14824, 28224, 39348, 47855, 53994, 58171, 60926, 62682, 63786, 64463,
                                     64878, 65126, 65276, 65365, 65419, 65450, 65469, 65480, 65487, 65491, 65493};
constexpr SymbolTable kNewSymbols = {0,     19578, 36160, 48417, 56323, 60899, 63265, 64435, 64971, 65232, 65351,
                                     65416, 65447, 65466, 65476, 65482, 65485, 65488, 65490, 65491, 65492, 65493};
static_assert(kOldSymbols.back() == kSymbolLimit + 1 && kNewSymbols.back() == kSymbolLimit + 1);

// The most bytes that one value can take: a normalization, of three bytes at most, before each of its five
// narrowings at most (the symbol, two 16-bit halves of an escape, and two steps of a wide pivot).
constexpr uint32_t kMaxBytesPerValue = 15;

uint32_t Le32(const uint8_t* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The bytes of a word cut short by the end of the data, with its missing bytes taken as 0; then 0 past the end.
inline uint8_t NextByteOfTail(ApeRangeDecoder& rc) {
  const uint32_t wordStart = rc.at & ~3u;
  if (wordStart >= rc.inputSize) {
    ++rc.overRead;
    return 0;
  }
  const uint32_t stored = wordStart + (3 - (rc.at & 3));
  ++rc.at;
  return stored < rc.inputSize ? rc.input[stored] : 0;
}

// The next byte of the frame in reading order: each little-endian word of the data is read from its top byte.
// Unchecked, the caller has made sure that the byte lies in a whole word of the data.
template <bool kChecked = true>
[[gnu::always_inline]] inline uint8_t NextByte(ApeRangeDecoder& rc) {
  if (!kChecked || rc.at < rc.whole) {
    const uint32_t at = rc.at++;
    return rc.input[at ^ 3];
  }
  return NextByteOfTail(rc);
}

// Points the decoder at a call's data, which starts with the word it was reading.
void TakeInput(ApeRangeDecoder& rc, const uint8_t* input, uint32_t size) {
  rc.input = input;
  rc.inputSize = size;
  rc.whole = size & ~3u;
  rc.at &= 3;
}

uint32_t ReadBigEndian32(ApeRangeDecoder& rc) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | NextByte(rc);
  return value;
}

// Brings the range above 2^23. Every narrowing below leaves it at 128 or more (it divides a range above 2^23 by
// at most 2^16), so this ends within three bytes, and no narrowed range is ever 0.
template <bool kChecked = true>
[[gnu::always_inline]] inline void ApeRangeNormalize(ApeRangeDecoder& rc) {
  while (rc.range <= kRangeTop) {
    rc.buffer = rc.buffer << 8 | NextByte<kChecked>(rc);
    rc.low = rc.low << 8 | ((rc.buffer >> 1) & 0xFF);
    rc.range <<= 8;
  }
}

// The range narrowed to `range`, and the quotient of low by it taken off low.
[[gnu::always_inline]] inline uint32_t TakeQuotient(ApeRangeDecoder& rc, uint32_t range) {
  rc.range = range;
  uint32_t rest;
  const uint32_t value = ApeDivideWithRest(rc.low, range, rest);
  rc.low = rest;
  return value;
}

// A fraction 1 / divisor of the range, divisor at most 2^16.
template <bool kChecked = true>
[[gnu::always_inline]] inline uint32_t ApeRangeDecodeFraction(ApeRangeDecoder& rc, uint32_t divisor) {
  ApeRangeNormalize<kChecked>(rc);
  return TakeQuotient(rc, ApeDivide(rc.range, divisor));
}

// Up to 16 bits.
template <bool kChecked = true>
[[gnu::always_inline]] inline uint32_t ApeRangeDecodeBits(ApeRangeDecoder& rc, uint32_t bits) {
  ApeRangeNormalize<kChecked>(rc);
  return TakeQuotient(rc, rc.range >> bits);
}

template <bool kChecked = true>
[[gnu::always_inline]] inline uint32_t ApeRangeDecodeSymbol(ApeRangeDecoder& rc, const SymbolTable& table) {
  ApeRangeNormalize<kChecked>(rc);
  const uint32_t step = rc.range >> kCountBits;
  const uint32_t low = rc.low;
  if (low >= (kSymbolLimit + 1) * step) [[unlikely]] {
    const uint32_t c = TakeQuotient(rc, step);
    if (c >= 1u << kCountBits) rc.error = true;
    return c - kDirectBase;
  }
  // floor(low / step) >= C exactly when low >= C x step, so the table is searched without dividing; the
  // products stay below 2^32 as step is below 2^16. The symbol's range is the step between its two bounds.
  uint32_t symbol = 0;
  uint32_t below = 0;
  uint32_t above = table[1] * step;
  while (above <= low) {
    below = above;
    above = table[++symbol + 1] * step;
  }
  rc.low = low - below;
  rc.range = above - below;
  return symbol;
}

// k never passes 27: it grows only while kSum, a 32-bit count, reaches 2^(k + 5).
inline void UpdateRice(ApeRiceState& rice, uint32_t v) {
  rice.kSum += (v + 1) / 2 - ((rice.kSum + kSumRounding) >> kSumShift);
  const uint32_t floor = rice.k > 0 ? 1u << (rice.k + kLowerBoundShift) : 0;
  if (rice.kSum < floor) {
    --rice.k;
  } else if (rice.k + kSumShift < 32 && rice.kSum >= 1u << (rice.k + kSumShift)) {
    ++rice.k;
  }
}

inline int32_t Unfold(uint32_t v) {
  return (v & 1) ? static_cast<int32_t>((v >> 1) + 1) : -static_cast<int32_t>(v >> 1);
}

template <bool kChecked>
[[gnu::always_inline]] inline int32_t ApeDecodeValueOld(ApeRangeDecoder& rc, ApeRiceState& rice) {
  uint32_t overflow = ApeRangeDecodeSymbol<kChecked>(rc, kOldSymbols);
  uint32_t bits;
  if (overflow == kEscape) {
    bits = ApeRangeDecodeBits<kChecked>(rc, kEscapedWidthBits);
    overflow = 0;
  } else {
    bits = rice.k > 0 ? rice.k - 1 : 0;
  }
  uint32_t v;
  if (bits <= kRawChunkBits) {
    v = ApeRangeDecodeBits<kChecked>(rc, bits);
  } else {
    v = ApeRangeDecodeBits<kChecked>(rc, kRawChunkBits);
    v |= ApeRangeDecodeBits<kChecked>(rc, bits - kRawChunkBits) << kRawChunkBits;
  }
  v += overflow << bits;
  UpdateRice(rice, v);
  return Unfold(v);
}

// The newer coding has no use for k: only the running sum sets its pivot.
template <bool kChecked>
[[gnu::always_inline]] inline int32_t ApeDecodeValueNew(ApeRangeDecoder& rc, ApeRiceState& rice) {
  uint32_t overflow = ApeRangeDecodeSymbol<kChecked>(rc, kNewSymbols);
  if (overflow == kEscape) [[unlikely]] {
    const uint32_t high = ApeRangeDecodeBits<kChecked>(rc, kRawChunkBits);
    overflow = high << kRawChunkBits | ApeRangeDecodeBits<kChecked>(rc, kRawChunkBits);
  }
  const uint32_t pivot = std::max<uint32_t>(rice.kSum / kSumToMean, 1);
  uint32_t base;
  if (pivot < 1u << kRawChunkBits) [[likely]] {
    base = ApeRangeDecodeFraction<kChecked>(rc, pivot);
  } else {
    // A pivot wider than 16 bits is taken in two steps, its top 16 bits first.
    const uint32_t split = 1u << (std::bit_width(pivot) - kRawChunkBits);
    const uint32_t high = ApeRangeDecodeFraction<kChecked>(rc, pivot / split + 1);
    base = high * split + ApeRangeDecodeFraction<kChecked>(rc, split);
  }
  const uint32_t v = base + overflow * pivot;
  rice.kSum += (v + 1) / 2 - ((rice.kSum + kSumRounding) >> kSumShift);
  return Unfold(v);
}

template <bool kNewValues, bool kChecked>
[[gnu::always_inline]] inline int32_t DecodeValue(ApeRangeDecoder& rc, ApeRiceState& rice) {
  return kNewValues ? ApeDecodeValueNew<kChecked>(rc, rice) : ApeDecodeValueOld<kChecked>(rc, rice);
}

// The newer coding, by far the commonest, has a body for each channel.
template <bool kNewValues, bool kChecked, uint32_t kChannels>
[[gnu::always_inline]] inline void DecodeBlock(ApeRangeDecoder& rc, ApeRiceState* rice,
                                               int32_t (*values)[kApeBlocksPerCall], uint32_t i) {
  if constexpr (kNewValues) {
#pragma GCC unroll 2
    for (uint32_t c = 0; c < kChannels; ++c) values[c][i] = DecodeValue<kNewValues, kChecked>(rc, rice[c]);
  } else {
    for (uint32_t c = 0; c < kChannels; ++c) values[c][i] = DecodeValue<kNewValues, kChecked>(rc, rice[c]);
  }
}

// The decoder and the value coding's state are copied in for the run, so that they stay in registers. While
// the whole words left hold the most that the next blocks can take, their bytes are read without checks.
template <bool kNewValues, uint32_t kChannels>
void ApeDecodeValuesOf(ApeDecState& state, uint32_t count) {
  ApeRangeDecoder rc = state.range;
  ApeRiceState rice[kChannels];
  std::copy_n(state.rice, kChannels, rice);
  constexpr uint32_t kBytesPerBlock = kMaxBytesPerValue * kChannels;
  uint32_t i = 0;
  while (i < count) {
    const uint32_t safe = rc.at < rc.whole ? (rc.whole - rc.at) / kBytesPerBlock : 0;
    if (safe == 0) {
      DecodeBlock<kNewValues, true, kChannels>(rc, rice, state.values, i++);
      continue;
    }
    for (const uint32_t end = std::min(count, i + safe); i < end; ++i) {
      DecodeBlock<kNewValues, false, kChannels>(rc, rice, state.values, i);
    }
  }
  if (count == state.frameBlocks) ApeRangeNormalize(rc);
  std::copy_n(rice, kChannels, state.rice);
  state.range = rc;
}

void ApeDecodeValues(ApeDecState& state, uint32_t channels, uint32_t count) {
  const bool newValues = state.format.version >= kApeNewValueVersion;
  if (channels == 2) {
    newValues ? ApeDecodeValuesOf<true, 2>(state, count) : ApeDecodeValuesOf<false, 2>(state, count);
  } else {
    newValues ? ApeDecodeValuesOf<true, 1>(state, count) : ApeDecodeValuesOf<false, 1>(state, count);
  }
}

Result ApeStartFrame(ApeDecState& state, const uint8_t* packet, uint32_t size, uint32_t& used) {
  if (size < kFrameStartBytes) return CodecErrNeedInput;
  const uint32_t blocks = Le32(packet);
  const uint32_t skip = Le32(packet + 4);
  if (skip > kMaxSkip) {
    used = kFrameStartBytes;
    return CodecErrBadData;
  }
  if (blocks == 0) {
    used = size;
    return 0;
  }
  state.frameBlocks = state.blocksLeft = blocks;
  ApeRangeDecoder& rc = state.range;
  rc = ApeRangeDecoder{};
  TakeInput(rc, packet + kPrefixBytes, size - kPrefixBytes);
  for (uint32_t i = 0; i < skip; ++i) NextByte(rc);
  state.frameCrc = ReadBigEndian32(rc);
  state.specialCodes = 0;
  if (state.format.version > kSpecialCodesVersion && (state.frameCrc & kCrcHasCodes) != 0) {
    state.frameCrc &= ~kCrcHasCodes;
    state.specialCodes = ReadBigEndian32(rc);
  }
  NextByte(rc);  // not used
  rc.buffer = NextByte(rc);
  rc.low = rc.buffer >> 1;
  rc.range = kInitialRange;
  for (ApeRiceState& rice : state.rice) rice = kInitialRice;
  ApeResetPredictors(state);
  ApeResetFilters(state);
  std::fill(&state.values[0][0], &state.values[0][0] + kApeMaxChannels * kApeBlocksPerCall, 0);
  return 0;
}

// Rebuilds `count` blocks into the value arrays. Returns whether they hold a stereo pair still coupled, as the
// difference of the channels and the second channel plus half of it, which the output undoes.
bool ApeDecodeBlocks(ApeDecState& state, uint32_t count) {
  int32_t* a = state.values[0];
  int32_t* b = state.values[1];
  const bool stereo = state.format.channels == 2;
  const uint32_t codes = state.specialCodes;
  if (!stereo || (codes & kPseudoStereo) != 0) {
    // One coded channel, silent by its bit 0.
    if ((codes & 1) != 0) {
      std::fill(a, a + count, 0);
      std::fill(b, b + count, 0);
      return false;
    }
    ApeDecodeValues(state, 1, count);
    ApeNnFilters(state, a, 0, count);
    ApePredictMono(state.predictor[0], a, count);
    if (stereo) std::copy(a, a + count, b);
    return false;
  }
  // A stereo frame is silent only when both of its channels are.
  if ((codes & kSilentCodes) == kSilentCodes) {
    std::fill(a, a + count, 0);
    std::fill(b, b + count, 0);
    return false;
  }
  ApeDecodeValues(state, 2, count);
  ApeNnFilters(state, a, 0, count);
  ApeNnFilters(state, b, 1, count);
  ApePredictStereo(state.predictor[0], state.predictor[1], a, b, count);
  return true;
}

// The blocks as 16-bit samples. The channels of a coupled pair x, y are y - x / 2, and that plus x.
void ApeWriteOutput(uint8_t* out, const int32_t (*values)[kApeBlocksPerCall], uint32_t channels, bool coupled,
                    uint32_t count) {
  const int32_t* x = values[0];
  const int32_t* y = values[1];
  if (coupled) {
    StoreInterleaved(out, count, 2, [&](uint32_t i, uint32_t c) {
      const int32_t left = WrapSub(y[i], x[i] / 2);
      return Wrap16(c == 0 ? left : WrapAdd(left, x[i]));
    });
  } else {
    StoreInterleaved(out, count, channels, [&](uint32_t i, uint32_t c) { return Wrap16(values[c][i]); });
  }
}

}  // namespace

Result ApeDecodeCall(ApeDecState& state, const uint8_t* input, uint32_t inputSize, uint32_t& used, uint8_t* output,
                     uint32_t outputSize, uint32_t& written) {
  if (outputSize < kOutputBytes) return CodecErrOutputTooSmall;
  ApeRangeDecoder& rc = state.range;
  uint32_t prefixBytes = 0;  // before the range decoder's data
  if (state.blocksLeft == 0) {
    if (Result r = ApeStartFrame(state, input, inputSize, used); Failed(r) || state.blocksLeft == 0) return r;
    prefixBytes = kPrefixBytes;
  } else {
    TakeInput(rc, input, inputSize);
  }
  const uint32_t count = std::min(state.blocksLeft, kApeBlocksPerCall);
  const bool lastCall = count == state.blocksLeft;
  // An empty call within a frame asks for what the decoder holds: the frame's next blocks are decoded from the
  // data already taken, the bytes beyond it read as 0 as at a frame's end.
  const bool drain = inputSize == 0;
  rc.error = false;
  bool coupled = ApeDecodeBlocks(state, count);
  if (drain && rc.error) {
    // What is held has run into an impossible symbol: the rest of the frame is silence, not noise.
    state.specialCodes |= kSilentCodes;
    std::fill(&state.values[0][0], &state.values[0][0] + kApeMaxChannels * kApeBlocksPerCall, 0);
    coupled = false;
  } else if (!drain && (rc.error || rc.overRead > (lastCall ? kOverReadAllowed : 0))) {
    // Data that runs out before the frame's end is damage, as is an impossible symbol.
    state.blocksLeft = 0;
    used = inputSize;
    return CodecErrBadData;
  }
  ApeWriteOutput(output, state.values, state.format.channels, coupled, count);
  written = count * state.format.channels * 2;
  state.blocksLeft -= count;
  // The frame's last call takes what is left of the packet, padding included.
  used = state.blocksLeft == 0 ? inputSize : prefixBytes + (rc.at & ~3u);
  TakeInput(rc, nullptr, 0);
  return 0;
}

}  // namespace zkaudec
