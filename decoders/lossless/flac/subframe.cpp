// Subframes: the four ways a channel is coded, the Rice-coded residual and the predictors that restore samples.
#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#include "common/basic_op.h"
#include "decoders/lossless/flac/state.h"
#include "platform/lpc_restore.h"

namespace zkaudec {
namespace {

enum SubframeType : uint32_t { kConstant = 0, kVerbatim = 1, kFixedFirst = 8, kFixedLast = 12, kLpcFirst = 32 };
constexpr uint32_t kMaxLpcOrder = 32;
constexpr uint32_t kBadPrecision = 15;

// Samples wrap at 32 bits: a damaged stream may overflow anything, and must do so without harm.
inline uint32_t U(int32_t a) { return static_cast<uint32_t>(a); }

// Residual n from its folded form: even values are the non-negative ones.
inline int32_t FlacUnfold(uint32_t folded) { return static_cast<int32_t>((folded >> 1) ^ (0 - (folded & 1))); }

// A 32-bit cache over the residual's bytes: `bits` unread bits, left-aligned, the bits below them 0.
struct FlacRiceCache {
  const uint8_t* next;  // the next byte to enter the cache
  uint32_t cache;
  uint32_t bits;
};

// The cache at the reader's bit.
FlacRiceCache FlacCacheAt(const BitStream& reader) {
  const uint32_t at = reader.BitsUsed();
  const uint8_t* byte = reader.Data() + at / 8;
  if (at % 8 == 0) return {byte, 0, 0};
  return {byte + 1, static_cast<uint32_t>(*byte) << (24 + at % 8), 8 - at % 8};
}

// Rice codes (parameter 0 to 30) from a cache that is topped up two bytes at a time whenever 16 or fewer bits are
// left, so that nearly every code is in it whole; a longer one has whole bytes added while they fit. Stops at `end`,
// before a code that is still not held whole, or once fewer than two bytes remain before `stop` when it would top up;
// returns where it stopped.
int32_t* FlacReadRiceHeld(FlacRiceCache& state, const uint8_t* stop, uint32_t rice, int32_t* out, const int32_t* end) {
  const uint8_t* next = state.next;
  uint32_t cache = state.cache;
  uint32_t bits = state.bits;
  const uint8_t* const last = stop - (stop != next ? 1 : 0);  // a pair begins before it
  const uint32_t stopShift = 31 - rice;
  const uint32_t stopBit = 1u << rice;
  for (; out != end; ++out) {
    if (bits <= 16) {
      if (next >= last) break;
      cache |= (static_cast<uint32_t>(next[0]) << 24 | static_cast<uint32_t>(next[1]) << 16) >> bits;
      next += 2;
      bits += 16;
    }
    auto lead = static_cast<uint32_t>(std::countl_zero(cache));
    uint32_t length = lead + rice + 1;
    if (length > bits) {
      // A long code: whole bytes are added while they fit, and the code must then be held.
      for (; bits <= 24 && next != stop; bits += 8) cache |= static_cast<uint32_t>(*next++) << (24 - bits);
      lead = static_cast<uint32_t>(std::countl_zero(cache));
      length = lead + rice + 1;
      if (length > bits) break;
    }
    const uint32_t top = cache << lead;  // the stop bit, then the low bits
    // q << rice | low, below 2^31 as the whole code is at most 32 bits long.
    *out = FlacUnfold((top >> stopShift) - stopBit + (lead << rice));
    cache = top << (rice + 1);
    bits -= length;
  }
  state = {next, cache, bits};
  return out;
}

// A code that the cache does not hold whole: its quotient may be of any length, so (q << r | low) >> 1 is formed
// without the 33-bit value.
int32_t FlacReadLongRice(BitStream& reader, uint32_t rice) {
  const uint32_t quotient = reader.ReadUnary();
  if (rice == 0) return FlacUnfold(quotient);
  const uint32_t low = reader.Read(rice);
  return static_cast<int32_t>((quotient << (rice - 1) | low >> 1) ^ (0 - (low & 1)));
}

// One partition of `count` residuals with Rice parameter `rice` (0 to 30); no limit on the quotient.
void FlacReadRicePartition(BitStream& reader, uint32_t rice, int32_t* residual, uint32_t count) {
  const uint8_t* data = reader.Data();
  const uint8_t* stop = data + reader.Size();
  int32_t* const end = residual + count;
  while (!reader.Overrun()) {
    FlacRiceCache state = FlacCacheAt(reader);
    residual = FlacReadRiceHeld(state, stop, rice, residual, end);
    reader.SeekBit(static_cast<uint32_t>(state.next - data) * 8 - state.bits);
    if (residual == end) return;
    *residual++ = FlacReadLongRice(reader, rice);
  }
}

// Signed fields of `width` bits (1 to 24) from the same cache, topped up as for the Rice codes; stops at `end`, or
// where a field is not held whole after whole bytes are added; returns where it stopped.
int32_t* FlacReadFieldsHeld(FlacRiceCache& state, const uint8_t* stop, uint32_t width, int32_t* out,
                            const int32_t* end) {
  const uint8_t* next = state.next;
  uint32_t cache = state.cache;
  uint32_t bits = state.bits;
  const uint8_t* const last = stop - (stop != next ? 1 : 0);  // a pair begins before it
  for (; out != end; ++out) {
    if (bits <= 16 && next < last) {
      cache |= (static_cast<uint32_t>(next[0]) << 24 | static_cast<uint32_t>(next[1]) << 16) >> bits;
      next += 2;
      bits += 16;
    }
    if (width > bits) {
      for (; bits <= 24 && next != stop; bits += 8) cache |= static_cast<uint32_t>(*next++) << (24 - bits);
      if (width > bits) break;
    }
    *out = static_cast<int32_t>(cache) >> (32 - width);  // the top bit extends the sign
    cache <<= width;
    bits -= width;
  }
  state = {next, cache, bits};
  return out;
}

// A run of signed fields of `width` bits (1 to 24) from the cache, the ones it cannot finish from the bit stream;
// returns how many were read before the reader ran out.
[[gnu::noinline]] uint32_t FlacReadCachedFields(BitStream& reader, uint32_t width, int32_t* samples, uint32_t count) {
  const uint8_t* data = reader.Data();
  int32_t* out = samples;
  int32_t* const end = samples + count;
  while (out != end && !reader.Overrun()) {
    FlacRiceCache state = FlacCacheAt(reader);
    out = FlacReadFieldsHeld(state, data + reader.Size(), width, out, end);
    reader.SeekBit(static_cast<uint32_t>(state.next - data) * 8 - state.bits);
    if (out != end) *out++ = reader.ReadSigned(width);
  }
  return static_cast<uint32_t>(out - samples);
}

// `count` signed fields of `width` bits (0 to 32); fields past the end of the data read as 0. Runs of fields of up
// to 24 bits come from the cache; wider ones and the few of a warm-up from the bit stream.
void FlacReadRaw(BitStream& reader, uint32_t width, int32_t* samples, uint32_t count) {
  constexpr uint32_t kCachedWidth = 24;
  constexpr uint32_t kCachedRun = 32;  // below it, setting the cache up costs more than it saves
  if (count >= kCachedRun && width - 1 < kCachedWidth) {
    const uint32_t read = FlacReadCachedFields(reader, width, samples, count);
    samples += read;
    count -= read;
  }
  for (uint32_t i = 0; i < count; ++i) samples[i] = reader.ReadSigned(width);
}

// The residual of a subframe of predictor order `order`, into samples[order..blockSize).
FlacStatus FlacReadResidual(BitStream& reader, uint32_t blockSize, uint32_t order, int32_t* samples) {
  const uint32_t method = reader.Read(2);
  if (method >= 2) return FlacErrData;
  const uint32_t parameterBits = method == 0 ? 4 : 5;
  const uint32_t escape = (1u << parameterBits) - 1;
  const uint32_t partitionOrder = reader.Read(4);
  const uint32_t perPartition = blockSize >> partitionOrder;
  // Partitions that do not tile the block would leave samples unwritten.
  if (perPartition << partitionOrder != blockSize || perPartition < order) return FlacErrData;
  int32_t* residual = samples + order;
  for (uint32_t partition = 0; partition < (1u << partitionOrder); ++partition) {
    const uint32_t count = partition == 0 ? perPartition - order : perPartition;
    const uint32_t rice = reader.Read(parameterBits);
    if (rice == escape) {
      FlacReadRaw(reader, reader.Read(5), residual, count);
    } else {
      FlacReadRicePartition(reader, rice, residual, count);
    }
    if (reader.Overrun()) return FlacErrNeedInput;
    residual += count;
  }
  return FlacOk;
}

void FlacRestoreFixed(int32_t* s, uint32_t blockSize, uint32_t order) {
  switch (order) {
    case 1:
      for (uint32_t n = 1; n < blockSize; ++n) s[n] = WrapAdd(s[n], s[n - 1]);
      break;
    case 2:
      for (uint32_t n = 2; n < blockSize; ++n) s[n] = static_cast<int32_t>(U(s[n]) + 2 * U(s[n - 1]) - U(s[n - 2]));
      break;
    case 3:
      for (uint32_t n = 3; n < blockSize; ++n) {
        s[n] = static_cast<int32_t>(U(s[n]) + 3 * (U(s[n - 1]) - U(s[n - 2])) + U(s[n - 3]));
      }
      break;
    case 4:
      for (uint32_t n = 4; n < blockSize; ++n) {
        s[n] = static_cast<int32_t>(U(s[n]) + 4 * (U(s[n - 1]) + U(s[n - 3])) - 6 * U(s[n - 2]) - U(s[n - 4]));
      }
      break;
    default:
      break;
  }
}

// Adds to each sample its prediction, summed in wrapping 32-bit arithmetic; `coefs` are newest-sample first.
// One body per low order, unrolled, so that no tap pays for a loop test.
// Each sample is read back from memory rather than carried along in registers, which leaves the registers to the
// coefficients: two instructions a tap. Only GCC would carry them along.
#if defined(__clang__)
#define FLAC_SAMPLES_FROM_MEMORY
#else
#define FLAC_SAMPLES_FROM_MEMORY [[gnu::optimize("no-predictive-commoning")]]
#endif

template <uint32_t kOrder>
FLAC_SAMPLES_FROM_MEMORY void FlacRestoreLpc32Order(int32_t* s, uint32_t blockSize, const int32_t* coefs,
                                                    uint32_t shift) {
  uint32_t c[kOrder];
  for (uint32_t j = 0; j < kOrder; ++j) c[j] = U(coefs[j]);
  for (uint32_t n = kOrder; n < blockSize; ++n) {
    uint32_t sum = 0;
#pragma GCC unroll 32
    for (uint32_t j = 0; j < kOrder; ++j) sum += c[j] * U(s[n - 1 - j]);
    s[n] = WrapAdd(s[n], static_cast<int32_t>(sum) >> shift);
  }
}

using FlacRestoreLpc32Fn = void (*)(int32_t*, uint32_t, const int32_t*, uint32_t);

template <std::size_t... kOrders>
constexpr std::array<FlacRestoreLpc32Fn, sizeof...(kOrders)> FlacMakeRestoreLpc32(std::index_sequence<kOrders...>) {
  return {&FlacRestoreLpc32Order<kOrders + 1>...};
}

// Orders 1 to 7; the higher ones go by groups of taps.
constexpr auto kFlacRestoreLpc32 = FlacMakeRestoreLpc32(std::make_index_sequence<kLpcOrder8 - 1>());

// Samples `from` to `to` - 1 by a plain loop over the taps: the few before the first group's oldest tap.
void FlacRestoreLpc32Lead(int32_t* s, uint32_t from, uint32_t to, uint32_t order, const int32_t* coefs,
                          uint32_t shift) {
  for (uint32_t n = from; n < to; ++n) {
    uint32_t sum = 0;
    for (uint32_t j = 0; j < order; ++j) sum += U(coefs[j]) * U(s[n - 1 - j]);
    s[n] = WrapAdd(s[n], static_cast<int32_t>(sum) >> shift);
  }
}

// `coefs` holds zeros from the order up to the next multiple of four, and one more. Out of line, as the restores
// below: their registers then take no stack while the residual is read.
[[gnu::noinline]] void FlacRestoreLpc32(int32_t* s, uint32_t blockSize, uint32_t order, const int32_t* coefs,
                                        uint32_t shift) {
  // Order 8, the encoders' usual choice, and the higher orders have a processor's own forms; the higher ones run
  // in groups of four taps, once the samples before the first group's oldest tap are restored.
  if (order == kLpcOrder8) return dsp::LpcRestoreOrder8(s, blockSize, coefs, shift);
  if (order < kLpcOrder8) return kFlacRestoreLpc32[order - 1](s, blockSize, coefs, shift);
  const uint32_t taps = (order + kLpcTapGroup - 1) / kLpcTapGroup * kLpcTapGroup;
  FlacRestoreLpc32Lead(s, order, std::min(blockSize, taps), order, coefs, shift);
  dsp::LpcRestoreGroups(s, blockSize, taps, coefs, shift);
}

// Widths whose sums can exceed 32 bits: the low 32 bits of the shifted 64-bit sum are added.
[[gnu::noinline]] void FlacRestoreLpc64(int32_t* s, uint32_t blockSize, uint32_t order, const int32_t* coefs,
                                        uint32_t shift) {
  dsp::LpcRestoreWide(s, blockSize, order, coefs, shift);
}

FlacStatus FlacSubframeFixed(BitStream& reader, uint32_t blockSize, uint32_t width, uint32_t order, int32_t* samples) {
  FlacReadRaw(reader, width, samples, order);
  if (reader.Overrun()) return FlacErrNeedInput;
  if (FlacStatus status = FlacReadResidual(reader, blockSize, order, samples); status != FlacOk) return status;
  FlacRestoreFixed(samples, blockSize, order);
  return FlacOk;
}

// Out of line, so that the coefficients take stack only for the subframes that need them.
[[gnu::noinline]] FlacStatus FlacSubframeLpc(BitStream& reader, uint32_t blockSize, uint32_t width, uint32_t order,
                                             int32_t* samples) {
  FlacReadRaw(reader, width, samples, order);
  const uint32_t precisionField = reader.Read(4);
  if (precisionField == kBadPrecision) return FlacErrData;
  const uint32_t precision = precisionField + 1;
  const uint32_t shift = reader.Read(5);
  int32_t coefs[kMaxLpcOrder + 1] = {};  // zeros past the order pad it to a group of four taps
  FlacReadRaw(reader, precision, coefs, order);
  if (reader.Overrun()) return FlacErrNeedInput;
  if (FlacStatus status = FlacReadResidual(reader, blockSize, order, samples); status != FlacOk) return status;
  const uint32_t log2Order = 31 - std::countl_zero(order);
  if (width + precision + log2Order > 32) {
    FlacRestoreLpc64(samples, blockSize, order, coefs, shift);
  } else {
    FlacRestoreLpc32(samples, blockSize, order, coefs, shift);
  }
  return FlacOk;
}

}  // namespace

FlacStatus FlacReadSubframe(BitStream& reader, uint32_t blockSize, uint32_t width, int32_t* samples) {
  reader.Skip(1);  // zero padding
  const uint32_t type = reader.Read(6);
  uint32_t wasted = 0;
  if (reader.ReadBit()) {
    wasted = 1;
    while (wasted < width && reader.ReadBit() == 0 && !reader.Overrun()) ++wasted;
  }
  if (reader.Overrun()) return FlacErrNeedInput;
  if (wasted > width) return FlacErrData;
  width -= wasted;

  FlacStatus status;
  if (type == kConstant) {
    const int32_t value = reader.ReadSigned(width);
    if (reader.Overrun()) return FlacErrNeedInput;
    for (uint32_t n = 0; n < blockSize; ++n) samples[n] = value;
    status = FlacOk;
  } else if (type == kVerbatim) {
    FlacReadRaw(reader, width, samples, blockSize);
    status = reader.Overrun() ? FlacErrNeedInput : FlacOk;
  } else if (type >= kFixedFirst && type <= kFixedLast) {
    const uint32_t order = type - kFixedFirst;
    // Warm-up samples beyond the block would be written past its buffer.
    if (order > blockSize) return FlacErrData;
    status = FlacSubframeFixed(reader, blockSize, width, order, samples);
  } else if (type >= kLpcFirst) {
    const uint32_t order = type - kLpcFirst + 1;
    if (order > blockSize) return FlacErrData;
    status = FlacSubframeLpc(reader, blockSize, width, order, samples);
  } else {
    return FlacErrData;
  }
  if (status == FlacOk && wasted > 0 && wasted < 32) {  // at 32 every sample is 0
    for (uint32_t n = 0; n < blockSize; ++n) samples[n] = static_cast<int32_t>(U(samples[n]) << wasted);
  }
  return status;
}

}  // namespace zkaudec
