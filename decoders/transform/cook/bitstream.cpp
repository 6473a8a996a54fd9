// Reading one cook frame: the masked bits, gains, coupling values, envelope, categories and the coefficients.
#include "common/bit_reader.h"
#include "common/huffman.h"
#include "decoders/transform/cook/core.h"
#include "decoders/transform/cook/tables/cook_codes.h"
#include "decoders/transform/cook/tables/cook_mask.h"
#include "decoders/transform/cook/tables/cook_tables.h"
#include "platform/dsp.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::cook {
namespace {

// Turns one masked frame into dequantised coefficients for each channel. Data flows from the
// unmasked bytes through the gains, coupling values, envelope and rate-control value to a category
// per subband, which selects the code table for that subband's values. The categories are not in
// the stream: they are computed from the envelope and the bits left after the side fields, so
// those must be parsed first. The unmasked buffer, envelope, categories and rate control in the
// core are shared scratch, so one channel must be finished before the next starts. With joint
// stereo, decoupling comes last and fills the second channel's coupled subbands.
constexpr int kExpectedBits[8] = {52, 47, 43, 37, 29, 22, 16, 0};
// For categories 0 to 6. Dividing a subband's 20 values by this gives the values packed into one
// code: 10 codes of 2, 5 codes of 4 or 4 codes of 5.
constexpr int kCodesPerSubband[7] = {10, 10, 10, 5, 5, 4, 4};
constexpr int kFieldBits[7] = {4, 4, 4, 3, 3, 2, 2};
// Start of each category's levels within a dequantisation row. The gaps give the entries per
// category: 14 for category 0 and 2 for category 6. Category 7 has no codes, but its entry at 45
// still supplies the dither level.
constexpr int kLevelOffset[8] = {0, 14, 24, 31, 36, 40, 43, 45};
// Start of each row of coupling scales, indexed by the coupling bits. A row holds 2^bits - 1
// entries, so 2 bits start at 0, 3 bits at 3 and 4 bits at 3 + 7 = 10.
constexpr int kCouplingScaleOffset[7] = {0, 0, 0, 3, 10, 25, 56};
constexpr int kEnvelopeTables = 13;
constexpr int kFirstEnvelopeBits = 6;
constexpr int kGainLocationBits = 3;
constexpr int kGainLevelBits = 4;
constexpr int kCategoryNoCodes = 7;

// Coupling band of each subband: one band each up to 10, then bands of 2, 2, 2, 3, 4, 5, 6, 7 and 9 subbands.
struct CouplingBands {
  uint8_t band[kMaxSubbands];
  constexpr CouplingBands() : band{} {
    constexpr int widths[kCouplingBands] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 3, 4, 5, 6, 7, 9};
    for (int b = 0, i = 0; b < kCouplingBands; ++b)
      for (int w = 0; w < widths[b]; ++w) band[i++] = uint8_t(b);
  }
};
constexpr CouplingBands kCouplingBand;
static_assert(kCouplingBand.band[50] == 19 && kCouplingBand.band[41] == 18 && kCouplingBand.band[42] == 19);

using CodeReader = int (*)(BitReader&);

// The tables are template arguments, so each pair of them yields its own plain function, and the
// readers fit in arrays of one pointer type.
template <const auto& lookup, const auto& symbols>
int RaG2DecCanonicalDecode(BitReader& reader) {
  const int index = HuffmanDecode(reader, lookup);
  return index < 0 ? -1 : symbols[index];
}

#define ZKAUDEC_COOK_CODE(Name, rootBits)                                   \
  constexpr auto Name##Lookup = MakeHuffmanLookup<Name##Codes, rootBits>(); \
  constexpr CodeReader Name##Reader = &RaG2DecCanonicalDecode<Name##Lookup, Name##Symbols>;
ZKAUDEC_COOK_CODE(kEnvelope1, 8)
ZKAUDEC_COOK_CODE(kEnvelope2, 8)
ZKAUDEC_COOK_CODE(kEnvelope3, 8)
ZKAUDEC_COOK_CODE(kEnvelope4, 8)
ZKAUDEC_COOK_CODE(kEnvelope5, 8)
ZKAUDEC_COOK_CODE(kEnvelope6, 8)
ZKAUDEC_COOK_CODE(kEnvelope7, 8)
ZKAUDEC_COOK_CODE(kEnvelope8, 8)
ZKAUDEC_COOK_CODE(kEnvelope9, 8)
ZKAUDEC_COOK_CODE(kEnvelope10, 8)
ZKAUDEC_COOK_CODE(kEnvelope11, 8)
ZKAUDEC_COOK_CODE(kEnvelope12, 8)
ZKAUDEC_COOK_CODE(kEnvelope13, 8)
ZKAUDEC_COOK_CODE(kCoupling2, 6)
ZKAUDEC_COOK_CODE(kCoupling3, 6)
ZKAUDEC_COOK_CODE(kCoupling4, 6)
ZKAUDEC_COOK_CODE(kCoupling5, 6)
ZKAUDEC_COOK_CODE(kCoupling6, 6)
ZKAUDEC_COOK_CODE(kCategory0, 8)
ZKAUDEC_COOK_CODE(kCategory1, 8)
ZKAUDEC_COOK_CODE(kCategory2, 8)
ZKAUDEC_COOK_CODE(kCategory3, 8)
ZKAUDEC_COOK_CODE(kCategory4, 8)
ZKAUDEC_COOK_CODE(kCategory5, 8)
ZKAUDEC_COOK_CODE(kCategory6, 8)
#undef ZKAUDEC_COOK_CODE

// Envelope table t (1 to 13) at index t - 1; coupling tables by bits; coefficient tables by category.
constexpr CodeReader kEnvelopeReaders[kEnvelopeTables] = {
    kEnvelope1Reader,  kEnvelope2Reader,  kEnvelope3Reader, kEnvelope4Reader, kEnvelope5Reader,
    kEnvelope6Reader,  kEnvelope7Reader,  kEnvelope8Reader, kEnvelope9Reader, kEnvelope10Reader,
    kEnvelope11Reader, kEnvelope12Reader, kEnvelope13Reader};
// There is no table for 0 or 1 bits, so coded coupling values need between 2 and 6 coupling bits.
constexpr CodeReader kCouplingReaders[7] = {nullptr,          nullptr,          kCoupling2Reader, kCoupling3Reader,
                                            kCoupling4Reader, kCoupling5Reader, kCoupling6Reader};
constexpr CodeReader kCategoryReaders[7] = {kCategory0Reader, kCategory1Reader, kCategory2Reader, kCategory3Reader,
                                            kCategory4Reader, kCategory5Reader, kCategory6Reader};

// One channel's data (or both channels' with joint stereo), unmasked, with its budget of bits: a field that needs
// more than are left fails the frame.
struct FrameReader {
  BitReader bits;
  int budget;
  // The reader's own count stops at its end; the budget counts every bit asked for.
  static int Used(const BitReader& r) { return int(r.size) * 8 - r.bitsLeft; }
  int Left() const { return budget - Used(bits); }
  bool Read(int n, uint32_t& value) {
    if (n > Left()) return false;
    value = BitReaderRead(bits, n);
    return true;
  }
  // A code of the table whose bits lie within the budget; -1 when none does.
  int Code(CodeReader reader) {
    // Decodes on a copy and commits it only when the whole code fits in the budget, so a failed
    // call leaves the position where it was.
    BitReader after = bits;
    const int symbol = reader(after);
    if (symbol < 0 || budget - Used(after) < 0) return -1;
    bits = after;
    return symbol;
  }
};

// The mask's phase restarts at the first byte of each channel's data. The bit count need not be
// whole bytes: 372 bits unmask 47 bytes, and the budget of 372 keeps the last 4 bits out of reach.
// The reader points into the core's buffer, so the next call overwrites what an earlier reader was
// reading.
void StartReader(RaG2DecState& core, const uint8_t* data, int bits, FrameReader& reader) {
  const uint32_t bytes = uint32_t(bits + 7) / 8;
  uint8_t* unmasked = core.unmasked.get();
  for (uint32_t k = 0; k < bytes; ++k) unmasked[k] = data[k] ^ kMask[k % 4];
  BitReaderInit(reader.bits, unmasked, bytes);
  reader.budget = bits;
}

// The count is unary: 1110 means three gains, and a lone 0 means none. Every location and level
// follows after the count.
Result RaG2DecReadGains(FrameReader& reader, RaG2DecGainRecord& gains) {
  gains.count = 0;
  for (;;) {
    uint32_t more;
    if (!reader.Read(1, more)) return CodecErrBadData;
    if (more == 0) break;
    if (++gains.count > kMaxGains) return CodecErrBadData;
  }
  for (int k = 0; k < gains.count; ++k) {
    uint32_t location, coded, level = 0;
    if (!reader.Read(kGainLocationBits, location) || !reader.Read(1, coded)) return CodecErrBadData;
    if (coded != 0 && !reader.Read(kGainLevelBits, level)) return CodecErrBadData;
    gains.locations[k] = int32_t(location);
    // A coded level covers -7 to 8; one without its own field stands for -1.
    gains.levels[k] = coded != 0 ? int32_t(level) - 7 : -1;
  }
  return S_OK;
}

Result RaG2DecReadCoupling(RaG2DecState& core, FrameReader& reader) {
  const int bits = core.shape.jsBits;
  uint32_t coded;
  if (!reader.Read(1, coded)) return CodecErrBadData;
  // The flag bit above is consumed even here, because the envelope starts after it. Returning now
  // also keeps the band lookups below from using a start past the last subband.
  if (core.shape.jsStart >= core.shape.subbands) return S_OK;  // nothing is coupled
  for (int band = kCouplingBand.band[core.shape.jsStart]; band <= kCouplingBand.band[core.shape.subbands - 1]; ++band) {
    uint32_t value;
    if (coded != 0) {
      const int symbol = reader.Code(kCouplingReaders[bits]);
      if (symbol < 0) return CodecErrBadData;
      value = uint32_t(symbol);
    } else if (!reader.Read(bits, value)) {
      return CodecErrBadData;
    }
    core.coupling[band] = int32_t(value);
  }
  return S_OK;
}

// The first value is absolute, -6 to 57, and each later one adds a coded difference biased by 12,
// so symbol 14 raises the level by 2. The maximum is tracked on the way because it sets the
// scaling of the coefficients.
Result RaG2DecReadEnvelope(RaG2DecState& core, FrameReader& reader, int32_t& maximum) {
  const int jsStart = core.shape.jsStart;
  uint32_t first;
  if (!reader.Read(kFirstEnvelopeBits, first)) return CodecErrBadData;
  int32_t value = int32_t(first) - 6;
  core.envelope[0] = maximum = value;
  for (int i = 1; i < core.codedSubbands; ++i) {
    int table;
    if (i < 2 * jsStart) {
      // Below twice the joint start the two channels alternate, so i / 2 is the subband and picks
      // the table: i = 6 and 7 both use table 3. Subband 0 of the second channel has no table 0
      // and takes table 1; from i = 28 on, the last table serves.
      table = i <= 1 ? 1 : i < 28 ? i / 2 : kEnvelopeTables;
    } else {
      table = std::min(i - jsStart, kEnvelopeTables);
    }
    const int d = reader.Code(kEnvelopeReaders[table - 1]);
    if (d < 0) return CodecErrBadData;
    value += d - 12;
    core.envelope[i] = value;
    maximum = std::max(maximum, value);
  }
  return S_OK;
}

// Where coded subband i goes: the channel and its subband there.
struct Destination {
  int channel, subband;
};
// With a joint start of 4, coded subbands 0 to 7 alternate between the channels as their subbands
// 0 to 3, and coded subband 8 becomes subband 4 of channel 0. Coupled subbands go to channel 0
// alone until decoupling.
Destination DestinationOf(const RaG2DecState& core, int i, int channel) {
  if (!core.jointStereo) return {channel, i};
  if (i < 2 * core.shape.jsStart) return {i & 1, i / 2};
  return {0, i - core.shape.jsStart};
}

// The magnitudes (and signs) of one subband's 20 values; false when its codes do not fit in the bits left.
bool RaG2DecReadVector(FrameReader& reader, int category, std::array<int32_t, kSubbandValues>& values) {
  const int width = kSubbandValues / kCodesPerSubband[category];
  const int fieldBits = kFieldBits[category];
  for (int code = 0; code < kCodesPerSubband[category]; ++code) {
    const int symbol = reader.Code(kCategoryReaders[category]);
    if (symbol < 0) return false;
    // The bits from 12 up give the sign bits the code needs. They are checked here in one go
    // because the sign reads below bypass the budget.
    if ((symbol >> 12) > reader.Left()) return false;
    for (int j = 0; j < width; ++j) {
      int32_t magnitude = (symbol >> (fieldBits * j)) & ((1 << fieldBits) - 1);
      if (magnitude != 0 && BitReaderRead(reader.bits, 1) != 0) magnitude = -magnitude;
      values[code * width + j] = magnitude;
    }
  }
  return true;
}

// The level of the values without their own magnitude: the dither's sign on the category's first entry.
int32_t Dither(uint32_t& state, int32_t level) {
  // The state is a shift register with feedback: the bit shifted out decides both the sign and
  // whether 0xAF is mixed in. It steps once per value without a magnitude, so skipping or
  // reordering such values changes all later signs. A zero state would stay zero.
  const bool negative = (state >> 31) != 0;
  state = (state << 1) ^ (negative ? 0xAFu : 0u);
  return negative ? -level : level;
}

// Running out of bits is not an error here. The first subband whose codes do not fit, and every
// one after it, is treated as category 7 and filled with dither; values already read for it are
// dropped.
Result RaG2DecReadCoefficients(RaG2DecState& core, FrameReader& reader, int channelIndex) {
  const int n = core.shape.samplesPerChannel;
  const int32_t maximum = core.channel[channelIndex].envelopeMaximum;
  // Extra precision for quiet frames, taken off every shift below and recorded in the channel's
  // current shift. A maximum of 40 gives d = 8: a subband at 40 shifts by 28 - 20 - 8 = 0, and one
  // at 30 by 28 - 15 - 8 = 5.
  const int d = maximum < 34 ? 12 : maximum > 57 ? 0 : 28 - maximum / 2;
  uint32_t magnitudes = 0;
  bool running = true;
  for (int i = 0; i < core.codedSubbands; ++i) {
    int category = core.categories[i];
    if (category < 0 || category > kCategoryNoCodes) return CodecErrBadData;
    std::array<int32_t, kSubbandValues> values{};
    if (running && category < kCategoryNoCodes) running = RaG2DecReadVector(reader, category, values);
    if (!running) category = kCategoryNoCodes, values.fill(0);

    const int32_t e = core.envelope[i];
    // The envelope counts in half steps of a power of two: its low bit picks the row and the rest
    // the shift. The arithmetic shift rounds down, so -3 splits into -2 and 1, which matches the
    // low bit.
    const int shift = std::clamp(28 - (e >> 1) - d, 0, 31);
    const int32_t* row = kDequantisation[e & 1] + kLevelOffset[category];
    const Destination to = DestinationOf(core, i, channelIndex);
    RaG2DecChannelState& channel = core.channel[to.channel];
    int32_t* out = channel.area.data() + to.subband * kSubbandValues;
    for (int j = 0; j < kSubbandValues; ++j) {
      const int32_t m = values[j];
      const int32_t value = m > 0   ? row[m] >> shift
                            : m < 0 ? -(row[-m] >> shift)
                                    : Dither(channel.dither, *row >> shift);
      // ORing the magnitudes keeps the highest set bit of the largest one, which is all the
      // headroom needs: 5 and 8 give 13, with as many leading zeros as 8.
      magnitudes |= uint32_t(value < 0 ? -value : value);
      out[j] = value;
    }
  }
  // The values past the coded subbands are zero.
  const int channels = core.jointStereo ? 2 : 1;
  // With joint stereo, the second channel's coupled subbands still hold old values after this;
  // RaG2DecDecouple writes them.
  for (int c = 0; c < channels; ++c) {
    const int index = core.jointStereo ? c : channelIndex;
    std::fill(core.channel[index].area.begin() + core.shape.subbands * kSubbandValues,
              core.channel[index].area.begin() + n, 0);
  }
  const int headroom = magnitudes == 0 ? 31 : dsp::Clz(magnitudes);
  for (int c = 0; c < channels; ++c) {
    RaG2DecChannelState& channel = core.channel[core.jointStereo ? c : channelIndex];
    channel.headroom = headroom;
    channel.currentShift = 12 - d;
  }
  return S_OK;
}

}  // namespace

// Splits each coupled value of channel 0 into both channels with two scales from mirrored places
// in the row. With 3 bits the last index is 6, so value 1 uses entries 1 and 5, and value 3 uses
// entry 3 for both.
void RaG2DecDecouple(RaG2DecState& core) {
  const int bits = core.shape.jsBits;
  const int last = (1 << bits) - 2;  // the last entry of the row: a raw value beyond it takes it
  const int32_t* scales = kCouplingScales + kCouplingScaleOffset[bits];
  int32_t* first = core.channel[0].area.data();
  int32_t* second = core.channel[1].area.data();
  for (int subband = core.shape.jsStart; subband < core.shape.subbands; ++subband) {
    const int v = std::min(core.coupling[kCouplingBand.band[subband]], last);
    const int32_t scale = scales[v], partner = scales[last - v];
    for (int j = subband * kSubbandValues; j < (subband + 1) * kSubbandValues; ++j) {
      const int32_t x = first[j];
      const int32_t a = dsp::MulHigh(x, scale), b = dsp::MulHigh(partner, x);
      first[j] = dsp::QAdd(a, a);
      second[j] = dsp::QAdd(b, b);
    }
  }
  core.channel[1].currentShift = core.channel[0].currentShift;
}

namespace {

// Parses the fields before the coefficients into the core; CodecErrBadData when one runs past the bits.
Result RaG2DecParseFrame(RaG2DecState& core, FrameReader& reader, int channelIndex) {
  RaG2DecChannelState& channel = core.channel[channelIndex];
  if (Result r = RaG2DecReadGains(reader, channel.currentGain); Failed(r)) return r;
  if (core.jointStereo) {
    // One set of gains is coded for both channels, so the second gets a copy; the envelope maximum
    // is shared likewise.
    core.channel[1].currentGain = channel.currentGain;
    if (Result r = RaG2DecReadCoupling(core, reader); Failed(r)) return r;
  }
  if (Result r = RaG2DecReadEnvelope(core, reader, channel.envelopeMaximum); Failed(r)) return r;
  if (core.jointStereo) core.channel[1].envelopeMaximum = channel.envelopeMaximum;
  uint32_t rateControl;
  if (!reader.Read(core.controlBits, rateControl)) return CodecErrBadData;
  core.rateControl = int32_t(rateControl);
  return S_OK;
}

// A binary heap of subband keys: the largest on top (or the smallest, with `kLargestFirst` false). A key holds its
// subband in its low 16 bits, so keys are distinct and the order of ties never arises.
template <bool kLargestFirst>
struct SubbandHeap {
  std::array<int32_t, kMaxCodedSubbands> keys;
  int size = 0;
  static bool Before(int32_t a, int32_t b) { return kLargestFirst ? a > b : a < b; }
  void Push(int32_t key) {
    int at = size++;
    for (; at > 0 && Before(key, keys[(at - 1) / 2]); at = (at - 1) / 2) keys[at] = keys[(at - 1) / 2];
    keys[at] = key;
  }
  int Top() const { return keys[0] & 0xFFFF; }
  // Moves the top's key by `change`, away from the top, and restores the order.
  void MoveTop(int32_t change) {
    // The change must be a multiple of 0x10000, or it would alter the subband number in the low
    // half.
    keys[0] += change;
    SiftTop();
  }
  void Pop() {
    keys[0] = keys[--size];
    if (size > 0) SiftTop();
  }

 private:
  void SiftTop() {
    const int32_t moving = keys[0];
    int at = 0;
    for (;;) {
      int child = 2 * at + 1;
      if (child >= size) break;
      if (child + 1 < size && Before(keys[child + 1], keys[child])) ++child;
      if (!Before(keys[child], moving)) break;
      keys[at] = keys[child];
      at = child;
    }
    keys[at] = moving;
  }
};

}  // namespace

// Lower categories spend more bits. The steps are to find an offset that roughly meets the target,
// build a list of single-category changes around that base, and let the rate-control value choose
// how far along the list to go. The integer rounding and the order of ties matter: a different
// category means a different code table, and the rest of the data is then misread.
void RaG2DecCategorise(const RaG2DecState& core, int bitsLeft, std::array<int32_t, kMaxCodedSubbands>& categories) {
  const int n = core.shape.samplesPerChannel;
  const int count = core.codedSubbands;
  // Bits beyond one per sample count for five eighths: with 1024 samples, 1824 bits left give 1024
  // + 500 = 1524.
  const int target = bitsLeft > n ? n + (5 * (bitsLeft - n)) / 8 : bitsLeft;
  const auto& envelope = core.envelope;

  int offset = -32;
  for (int step = 32; step >= 1; step /= 2) {
    const int x = offset + step;
    int sum = 0;
    for (int i = 0; i < count; ++i) {
      const int difference = x - envelope[i];
      sum += kExpectedBits[difference < 0 ? 0 : std::min(7, difference / 2)];
    }
    // A larger offset raises categories and so never raises the sum. The search therefore ends on
    // the largest offset from -32 to 31 that still expects at least target - 32 bits, or on -32
    // when none does.
    if (sum >= target - 32) offset = x;
  }

  // Base categories, and the two sides on which they are adjusted.
  std::array<int32_t, kMaxCodedSubbands> raise, lower;
  SubbandHeap<true> raising;
  SubbandHeap<false> lowering;
  int expected = 0;
  for (int i = 0; i < count; ++i) {
    const int difference = offset - envelope[i];
    const int category = std::clamp(difference >> 1, 0, 7);
    raise[i] = lower[i] = category;
    // The high half holds the difference less twice the category, so one category up or down moves
    // it by 2, the 0x20000 used below. On equal differences, raising picks the higher subband and
    // lowering the lower one.
    const int32_t key = int32_t(uint32_t(difference - 2 * category) << 16) | i;
    if (category < 7) raising.Push(key);
    if (category > 0) lowering.Push(key);
    expected += kExpectedBits[category];
  }

  // The adjustment list: raises recorded upward from the middle, lowerings downward.
  const int controlCount = 1 << core.controlBits;
  // Sized for at most 7 control bits. Starting in the middle leaves room for all controlCount - 1
  // steps to go the same way.
  std::array<uint8_t, 2 * 128> list;
  int up = controlCount, down = controlCount;
  int raised = expected, lowered = expected;
  for (int step = 0; step < controlCount - 1; ++step) {
    // Compares the mean of the two running totals with the target: above it, the cheap side gets
    // cheaper; otherwise the costly side gets costlier.
    if (raised + lowered > 2 * target) {
      if (raising.size == 0) break;
      const int chosen = raising.Top();
      raised += kExpectedBits[raise[chosen] + 1] - kExpectedBits[raise[chosen]];
      list[up++] = uint8_t(chosen);
      if (++raise[chosen] == 7) {
        raising.Pop();
      } else {
        raising.MoveTop(-0x20000);
      }
    } else {
      if (lowering.size == 0) break;
      const int chosen = lowering.Top();
      lowered += kExpectedBits[lower[chosen] - 1] - kExpectedBits[lower[chosen]];
      list[--down] = uint8_t(chosen);
      if (--lower[chosen] == 0) {
        lowering.Pop();
      } else {
        lowering.MoveTop(0x20000);
      }
    }
  }

  for (int i = 0; i < count; ++i) categories[i] = lower[i];
  // The rate-control value counts entries of the list from its lowest position; a short list ends sooner.
  const int increments = std::min(core.rateControl, up - down);
  // Starting from the costliest set, this first undoes the lowerings, latest first, then applies
  // the raises in order. With lowerings of A then B and a raise of C, the list reads B, A, C: a
  // value of 0 keeps both lowerings, 2 gives the base and 3 also raises C.
  for (int k = 0; k < increments; ++k) ++categories[list[down + k]];
}

// Without joint stereo the frame's bits are split evenly and each channel is parsed on its own.
// With it, a single pass over the whole frame fills both.
Result RaG2DecParseAndDequantise(RaG2DecState& core, const uint8_t* data, uint32_t frameBytes) {
  const int frameBits = int(frameBytes) * 8;
  const int channels = core.jointStereo ? 1 : core.shape.channels;
  const int bits = core.jointStereo ? frameBits : frameBits / channels;
  for (int c = 0; c < channels; ++c) {
    FrameReader reader;
    StartReader(core, data + c * (bits / 8), bits, reader);
    if (Result r = RaG2DecParseFrame(core, reader, c); Failed(r)) return r;
    RaG2DecCategorise(core, reader.Left(), core.categories);
    if (Result r = RaG2DecReadCoefficients(core, reader, c); Failed(r)) return r;
  }
  if (core.jointStereo) RaG2DecDecouple(core);
  return S_OK;
}

}  // namespace zkaudec::cook
