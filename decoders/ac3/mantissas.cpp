// Mantissas of A/52 clause 7.3: grouped and plain quantiser codes to Q23 coefficients, dither for bap 0.
//
// A channel's bins are read in stretches of kStretchBins: a stretch whose every read lies wholly inside the data
// runs on a window of the data held in registers, with no check of the budget; the rest of the channel, near the
// end of the data, reads through the shared reader, which checks each read. Both give the same bits.
#include "decoders/ac3/bits.h"
#include "decoders/ac3/stages.h"
#include "decoders/ac3/tables/constants.h"
#include "platform/dsp.h"

#include <algorithm>

namespace zkaudec::ac3 {
namespace {

constexpr int32_t kDitherMultiplier = int16_t(47989);  // 47989 as a signed halfword
constexpr int kDitherGain = 23170;                     // 1/sqrt(2) in Q15
constexpr int kStretchBins = 32;
constexpr int kMaxBinBits = *std::ranges::max_element(kMantissaBits);  // a group's bits are read at one bin
constexpr int kWordBits = 32;

// Reads through the shared reader: past the end of the data a read gives 0 and the budget goes negative.
struct CheckedBits {
  BitReader* reader;
  uint32_t Read(int n) { return Ac3DecReadBits(*reader, n); }
  // n (1 to 16) bits at the top of the word.
  uint32_t ReadTop(int n) { return Read(n) << (kWordBits - n); }
};

// The reader's position held in registers, for reads that end at least a word before the end of the data: the
// unread bits of the current word at the top of `window_`, `count_` of them (1 to 32 after the first read), the
// next word at `next_`.
class WindowBits {
 public:
  explicit WindowBits(const BitReader& reader)
      : next_(reader.start + (reader.word + 4 - reinterpret_cast<uintptr_t>(reader.start))),
        window_(reader.cacheBits == 0 ? 0 : reader.cache << (kWordBits - reader.cacheBits)),
        count_(reader.cacheBits),
        first_(next_),
        bitsAfterFirst_(reader.bitsLeft - reader.cacheBits) {}

  int32_t BitsLeft() const { return bitsAfterFirst_ - int32_t(8 * (next_ - first_)) + count_; }

  // n (1 to 16) bits at the top of the word; a read that ends the window loads the next word.
  uint32_t ReadTop(int n) {
    const uint32_t keep = ~(~uint32_t(0) >> n);
    if (n < count_) [[likely]] {
      const uint32_t value = window_ & keep;
      window_ <<= n;
      count_ -= n;
      return value;
    }
    uint32_t word;
    std::memcpy(&word, __builtin_assume_aligned(next_, 4), 4);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
    next_ += 4;
    const uint32_t value = (window_ | word >> count_) & keep;
    const int taken = n - count_;  // 0 to 16 bits of the new word
    window_ = word << taken;
    count_ = kWordBits - taken;
    return value;
  }
  uint32_t Read(int n) { return ReadTop(n) >> (kWordBits - n); }

  // Hands the position back to the shared reader.
  void Store(BitReader& reader) const {
    const uintptr_t word = reinterpret_cast<uintptr_t>(next_) - 4;
    if (word != reader.word) {
      uint32_t cache;
      std::memcpy(&cache, __builtin_assume_aligned(next_ - 4, 4), 4);
      if constexpr (std::endian::native == std::endian::little) cache = __builtin_bswap32(cache);
      reader.word = word;
      reader.cache = cache;
    }
    reader.cacheBits = count_;
    reader.bitsLeft = BitsLeft();
  }

 private:
  const uint8_t* next_;
  uint32_t window_;
  int32_t count_;
  const uint8_t* first_;    // the next word when the window opened
  int32_t bitsAfterFirst_;  // the budget from that word on
};

// A Q22 level scaled by 2^-exp into Q23.
int32_t ScaleLevel(int32_t level, int exp) { return dsp::ShiftRightClamped(level * 2, exp); }

// The next dither value in Q22. Only the low 16 bits of each product count, and the halfword multiplies read
// only the low half of `state`, so the products stay uncut; (x1 + x2) x gain is the sum of two products. The
// multiplier and the gain share one word.
constexpr int32_t kDitherConstants = int32_t(uint32_t(kDitherGain) << 16 | uint16_t(kDitherMultiplier));
inline int32_t NextDither(int32_t& state) {
  const int32_t x1 = dsp::SmulBB(state, kDitherConstants);
  const int32_t x2 = dsp::SmulBB(x1, kDitherConstants);
  state = x2;
  return dsp::SmlaBT(dsp::SmulBT(x1, kDitherConstants), x2, kDitherConstants) >> 8;  // Q22, like the levels
}

// The level of one bin of bap 1 to 5, reading a new group where none is held; in line, so that a call does not
// put the reader's position in memory.
template <class Bits>
[[gnu::always_inline]] inline int32_t ReadLevel(Bits& bits, int bap, Ac3DecMantissaGroups& groups) {
  switch (bap) {
    case 1: {
      if (groups.count1 > 0) return groups.held1[--groups.count1];
      const uint16_t digits = kUngroup3[bits.Read(5)];
      groups.held1 = {kLevels3[(digits >> 8) & 0xF], kLevels3[(digits >> 4) & 0xF]};
      groups.count1 = 2;
      return kLevels3[digits & 0xF];
    }
    case 2: {
      if (groups.count2 > 0) return groups.held2[--groups.count2];
      const uint16_t digits = kUngroup5[bits.Read(7)];
      groups.held2 = {kLevels5[(digits >> 8) & 0xF], kLevels5[(digits >> 4) & 0xF]};
      groups.count2 = 2;
      return kLevels5[digits & 0xF];
    }
    case 3: {
      const uint32_t code = bits.Read(3);
      return code < 7 ? kLevels7[code] : 0;
    }
    case 4: {
      if (groups.count4 > 0) {
        groups.count4 = 0;
        return groups.held4;
      }
      const uint16_t digits = kUngroup11[bits.Read(7)];
      groups.held4 = kLevels11[(digits >> 4) & 0xF];
      groups.count4 = 1;
      return kLevels11[digits & 0xF];
    }
    default: {
      const uint32_t code = bits.Read(4);
      return code < 15 ? kLevels15[code] : 0;
    }
  }
}

// The Q23 coefficient of a plain code of bap 6 to 15: the code at the top of the word is the mantissa times 2^31,
// and shifting it down by 8 + exp gives Q23.
template <int kBap, class Bits>
inline int32_t PlainCode(Bits& bits, int exp) {
  return dsp::ShiftRightClamped(int32_t(bits.ReadTop(kMantissaBits[kBap])) >> 8, exp);
}

// One channel's bins from `bin` to `stop` - 1. The reader's position lives in a local, and every bap has its own
// path, reached through one jump, with its code width fixed, so that the position stays in registers.
template <bool kDither, class Bits>
inline void UnpackBins(Bits& reader, const Ac3DecAllocChannel& channel, int bin, int stop, int32_t* __restrict out,
                       int32_t& seed, Ac3DecMantissaGroups& groups) {
  static_assert(kMantissaBits.size() == 16);  // the baps of both tables are 0 to 15
  Bits bits = reader;
  int32_t random = seed;
  const uint8_t* baps = channel.bap.data();
  const uint8_t* exps = channel.exps.data();
  for (; bin < stop; ++bin) {
    const int exp = exps[bin];
    int32_t value;
    switch (baps[bin]) {
      case 0:
        value = kDither ? ScaleLevel(NextDither(random), exp) : 0;
        break;
      case 1:
        value = ScaleLevel(ReadLevel(bits, 1, groups), exp);
        break;
      case 2:
        value = ScaleLevel(ReadLevel(bits, 2, groups), exp);
        break;
      case 3:
        value = ScaleLevel(ReadLevel(bits, 3, groups), exp);
        break;
      case 4:
        value = ScaleLevel(ReadLevel(bits, 4, groups), exp);
        break;
      case 5:
        value = ScaleLevel(ReadLevel(bits, 5, groups), exp);
        break;
      case 6:
        value = PlainCode<6>(bits, exp);
        break;
      case 7:
        value = PlainCode<7>(bits, exp);
        break;
      case 8:
        value = PlainCode<8>(bits, exp);
        break;
      case 9:
        value = PlainCode<9>(bits, exp);
        break;
      case 10:
        value = PlainCode<10>(bits, exp);
        break;
      case 11:
        value = PlainCode<11>(bits, exp);
        break;
      case 12:
        value = PlainCode<12>(bits, exp);
        break;
      case 13:
        value = PlainCode<13>(bits, exp);
        break;
      case 14:
        value = PlainCode<14>(bits, exp);
        break;
      default:  // 15, the largest a bap table holds
        value = PlainCode<15>(bits, exp);
        break;
    }
    out[bin] = value;
  }
  reader = bits;
  seed = random;
}

template <bool kDither>
void UnpackChannel(BitReader& reader, const Ac3DecAllocChannel& channel, int32_t* coefficients, int32_t& random,
                   Ac3DecMantissaGroups& groups) {
  int bin = channel.start;
  const int end = channel.end;
  // A stretch may load the word after its last bit: it runs in the window while that word lies inside the data.
  auto fits = [end](int32_t bitsLeft, int from) {
    return bitsLeft >= (std::min(end, from + kStretchBins) - from) * kMaxBinBits + kWordBits;
  };
  if (bin < end && fits(reader.bitsLeft, bin)) {
    WindowBits window(reader);
    do {
      const int stop = std::min(end, bin + kStretchBins);
      UnpackBins<kDither>(window, channel, bin, stop, coefficients, random, groups);
      bin = stop;
    } while (bin < end && fits(window.BitsLeft(), bin));
    window.Store(reader);
  }
  CheckedBits checked{&reader};
  UnpackBins<kDither>(checked, channel, bin, end, coefficients, random, groups);
}

}  // namespace

int32_t Ac3DecDitherValue(uint16_t& seed) {
  int32_t state = seed;
  const int32_t value = NextDither(state);
  seed = uint16_t(state);
  return value;
}

Result Ac3DecUnpackMantissas(BitReader& reader, const Ac3DecAllocChannel& channel, int32_t* coefficients,
                             uint16_t& seed, Ac3DecMantissaGroups& groups, bool dither) {
  // The groups and the seed in locals, which the coefficient stores cannot reach.
  Ac3DecMantissaGroups held = groups;
  int32_t random = seed;
  if (dither) {
    UnpackChannel<true>(reader, channel, coefficients, random, held);
  } else {
    UnpackChannel<false>(reader, channel, coefficients, random, held);
  }
  groups = held;
  seed = uint16_t(random);
  return reader.bitsLeft < 0 ? CodecErrBadData : 0;
}

Result Ac3DecSkipMantissas(BitReader& reader, const Ac3DecAllocChannel& channel, Ac3DecMantissaGroups& groups) {
  CheckedBits bits{&reader};
  for (int bin = channel.start; bin < channel.end; ++bin) {
    const int bap = channel.bap[bin];
    if (bap > 5) {
      BitReaderSkip(reader, kMantissaBits[bap]);
    } else if (bap != 0) {
      ReadLevel(bits, bap, groups);
    }
  }
  return reader.bitsLeft < 0 ? CodecErrBadData : 0;
}

}  // namespace zkaudec::ac3
