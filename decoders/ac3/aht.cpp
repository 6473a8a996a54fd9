// Adaptive hybrid transform mantissas: vector quantisation, gain-adaptive quantisation and the 6-point IDCT.
#include "decoders/ac3/aht.h"

#include "decoders/ac3/bits.h"
#include "decoders/ac3/fixed_point.h"
#include "decoders/ac3/tables/ac3_tables.h"

#include <algorithm>

namespace zkaudec::ac3 {
namespace {

// Quantiser bits per hebap.
constexpr std::array<uint8_t, 20> kHebapBits = {0, 2, 3, 4, 5, 7, 8, 9, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};
// Hebaps 1 to 7 select a vector code book, 8 and up a scalar quantiser; the GAQ tables are indexed
// from this value.
constexpr int kFirstGaqHebap = 8;
// Lifts code book entries to the Q22 scale that ReadGaqValue returns.
constexpr int kVqShift = 7;
// 2 * 9 + 2 * 3 + 2, the largest code of three base-3 digits. Five bits can hold up to 31, and
// without the clamp the first digit could become 3.
constexpr int kMaxCompositeCode = 26;
// The inverse DCT's constants: sqrt(2) cos(pi / 6) and sqrt(2) cos(pi / 3) as quarters in Q16, and
// sqrt(2) cos(pi / 12) - 1 in Q16.
constexpr int16_t kIdctCos2 = 20066;
constexpr int16_t kIdctCos4 = 23170;
constexpr int16_t kIdctCos1 = 23988;

// The gains of the GAQ bins, in bin order: 0, 1 or 2 each.
int Ac3DecParseGaqGains(BitReader& reader, int gaqmod, int bins, std::array<uint8_t, kBins>& gains) {
  if (gaqmod == 1 || gaqmod == 2) {
    for (int i = 0; i < bins; ++i) gains[i] = uint8_t(Ac3DecReadBits(reader, 1) * (gaqmod == 2 ? 2 : 1));
  } else if (gaqmod == 3) {
    // Three gains share one 5-bit code, first gain most significant: 14 gives 1, 1, 2. A last
    // group with fewer than three bins still takes all five bits.
    for (int i = 0; i < bins; i += 3) {
      int code = std::min<int>(Ac3DecReadBits(reader, 5), kMaxCompositeCode);
      for (int k = 0, weight = 9; k < 3; ++k, weight /= 3) {
        if (i + k < bins) gains[i + k] = uint8_t(code / weight);
        code %= weight;
      }
    }
  }
  return bins;
}

// One value of a bin with hebap 8 or more, in Q22.
int32_t ReadGaqValue(BitReader& reader, int hebap, int gain) {
  const int bits = kHebapBits[hebap];
  // A gain shortens the code by as many bits. The shortest quantiser has 3 bits and the gain is at
  // most 2, so at least one bit is read.
  const int32_t u = Ac3DecReadSigned(reader, bits - gain);
  if (gain == 0) {
    const int32_t x = u * (int32_t(1) << (24 - bits));
    return BasicOpLAddSat(x, BasicOpMulW(x, kGaqRemap[hebap - kFirstGaqHebap])) >> 1;
  }
  // The most negative code is the escape mark, not a value. With hebap 10 and gain 1 the code has
  // 4 bits: -7 to 7 are values and -8 announces a longer code.
  if (u != -(int32_t(1) << (bits - gain - 1))) return (u * (int32_t(1) << (24 - bits))) >> 1;
  // Escape: a longer code for a value beyond the small quantiser's range.
  const int escapeBits = bits + gain - 2;
  const int32_t x = Ac3DecReadSigned(reader, escapeBits) * (int32_t(1) << (24 - escapeBits));
  const int row = hebap - kFirstGaqHebap;
  // Moves escaped values outwards, past the small codes: for x >= 0 the offset is 0.5 in Q23 with
  // gain 1 and 0.25 with gain 2.
  const int32_t offset = x >= 0 ? int32_t(1) << (23 - gain) : int32_t(kGaqNegativeOffset[row][gain - 1]) * 256;
  return BasicOpLAddSat(BasicOpLAddSat(offset, BasicOpMulW(x, kGaqEscapeMultiplier[row][gain - 1])), x) >> 1;
}

}  // namespace

// Even inputs form p, r and q, odd inputs u, d and v; outputs k and 5 - k are the sum and
// difference of one pair. An input of 1000 in x[1] alone gives 1366, 1000, 366, -366, -1000,
// -1366.
void Ac3DecAhtIdct6(std::array<int32_t, kAhtValues>& x) {
  const int32_t d = BasicOpLSubSat(BasicOpLSubSat(x[1], x[3]), x[5]);
  const int32_t e = BasicOpMulShr16(BasicOpLAddSat(x[1], x[5]), kIdctCos1);
  const int32_t t2 = BasicOpLAddSat(BasicOpMulShr16(x[2], kIdctCos2), BasicOpMulShr16(x[2], kIdctCos2));
  const int32_t t = BasicOpLAddSat(t2, t2);
  const int32_t f2 = BasicOpLAddSat(BasicOpMulShr16(x[4], kIdctCos4), BasicOpMulShr16(x[4], kIdctCos4));
  const int32_t f = BasicOpLAddSat(f2, f2);
  const int32_t s = WrapAdd(x[0], f >> 1);
  const int32_t r = BasicOpLSubSat(x[0], f);
  const int32_t p = BasicOpLAddSat(s, t);
  const int32_t q = BasicOpLSubSat(s, t);
  const int32_t u = BasicOpLAddSat(BasicOpLAddSat(x[1], e), x[3]);
  const int32_t v = BasicOpLSubSat(BasicOpLAddSat(x[5], e), x[3]);
  x = {BasicOpLAddSat(p, u), BasicOpLAddSat(r, d), BasicOpLAddSat(q, v),
       BasicOpLSubSat(q, v), BasicOpLSubSat(r, d), BasicOpLSubSat(p, u)};
}

int Ac3DecGaqBinCount(const Ac3DecAllocChannel& channel, int endbap) {
  int count = 0;
  for (int bin = channel.start; bin < channel.end; ++bin) {
    count += channel.bap[bin] >= kFirstGaqHebap && channel.bap[bin] < endbap ? 1 : 0;
  }
  return count;
}

Result Ac3DecUnpackAht(BitReader& reader, Ac3DecAllocChannel& channel, const Ac3DecAhtCodebooks* codebooks,
                       int32_t* values, bool& concealed) {
  channel.gaqmod = uint8_t(Ac3DecReadBits(reader, 2));
  const int endbap = channel.gaqmod < 2 ? 12 : 17;
  std::array<uint8_t, kBins> gains{};
  // The gains precede all mantissas in the stream, so their number must be known first. The count
  // uses the same hebap range as `gained` below; if the two differed, gains would go to the wrong
  // bins.
  const int gaqBins = channel.gaqmod == 0 ? 0 : Ac3DecGaqBinCount(channel, endbap);
  Ac3DecParseGaqGains(reader, channel.gaqmod, gaqBins, gains);
  int nextGain = 0;
  for (int bin = channel.start; bin < channel.end; ++bin) {
    const int hebap = channel.bap[bin];
    std::array<int32_t, kAhtValues> m{};
    if (hebap >= 1 && hebap < kFirstGaqHebap) {
      // The index is read even without code books, which keeps the following bins aligned in the
      // stream; the bin itself then stays zero.
      const uint32_t index = Ac3DecReadBits(reader, kHebapBits[hebap]);
      if (codebooks == nullptr) {
        concealed = true;
      } else {
        const int16_t* vector = codebooks->books[hebap - 1] + kAhtValues * index;
        for (int k = 0; k < kAhtValues; ++k) m[k] = int32_t(vector[k]) * (1 << kVqShift);
      }
    } else if (hebap >= kFirstGaqHebap) {
      const bool gained = channel.gaqmod != 0 && hebap < endbap;
      const int gain = gained ? gains[nextGain++] : 0;
      for (int k = 0; k < kAhtValues; ++k) m[k] = ReadGaqValue(reader, hebap, gain);
    }
    if (values == nullptr) continue;
    Ac3DecAhtIdct6(m);
    std::copy(m.begin(), m.end(), values + kAhtValues * bin);
  }
  // Overrun is tested once, after the loop, so on an error `values` has already been written.
  return reader.bitsLeft < 0 ? CodecErrBadData : 0;
}

void Ac3DecAhtBlockCoefficients(const Ac3DecAllocChannel& channel, const int32_t* values, int32_t* coefficients,
                                int blockIndex) {
  for (int bin = channel.start; bin < channel.end; ++bin) {
    const int32_t value = values[kAhtValues * bin + blockIndex];
    const int exp = channel.exps[bin];
    // Q22 to Q23 costs one left shift, which the exponent absorbs from 1 upwards: 0.25 with
    // exponent 3 is shifted right by 2 and reads as 0.03125. Capping at 31 avoids an undefined
    // shift for large exponents.
    coefficients[bin] = exp == 0 ? BasicOpLShl(value, 1) : value >> std::min(exp - 1, 31);
  }
}

}  // namespace zkaudec::ac3
