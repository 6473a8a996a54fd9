/*
 * Turns the bits of an SBR payload into header fields and per-channel frame data, and leaves
 * envelope and noise values as coded differences that AacDecSbrDecodeDeltas later resolves. The
 * parsers share one BitReader and find their place by reading in bitstream order, so a read left
 * out or moved shifts what follows. The time grid comes first because its envelope and noise
 * counts size the later loops, while band counts come from frequency tables that must already
 * match the header. Coupling must also be set before envelopes and noise, since it selects code
 * tables and scaling. Failures return CodecErrBadData and leave the frame partly filled.
 */
#include "decoders/aac/sbr/frame_data.h"

#include "common/huffman.h"
#include "decoders/aac/ps/ps.h"
#include "decoders/aac/sbr/tables.h"

namespace zkaudec::aac::sbr {
namespace {

// The lookups are built at compile time, one per code table. Tables with T serve differences in
// time and those with F differences in frequency; Bal marks the ones for a balance channel
// (coupling 2). Noise has tables for time only and borrows the 30dB envelope tables for
// differences in frequency.
inline constexpr auto kTEnv15dBLookup = MakeHuffmanLookup<kTEnv15dB, 8>();
inline constexpr auto kFEnv15dBLookup = MakeHuffmanLookup<kFEnv15dB, 8>();
inline constexpr auto kTEnvBal15dBLookup = MakeHuffmanLookup<kTEnvBal15dB, 8>();
inline constexpr auto kFEnvBal15dBLookup = MakeHuffmanLookup<kFEnvBal15dB, 8>();
inline constexpr auto kTEnv30dBLookup = MakeHuffmanLookup<kTEnv30dB, 8>();
inline constexpr auto kFEnv30dBLookup = MakeHuffmanLookup<kFEnv30dB, 8>();
inline constexpr auto kTEnvBal30dBLookup = MakeHuffmanLookup<kTEnvBal30dB, 8>();
inline constexpr auto kFEnvBal30dBLookup = MakeHuffmanLookup<kFEnvBal30dB, 8>();
inline constexpr auto kTNoise30dBLookup = MakeHuffmanLookup<kTNoise30dB, 8>();
inline constexpr auto kTNoiseBal30dBLookup = MakeHuffmanLookup<kTNoiseBal30dB, 8>();

// A Huffman-coded difference; a bit pattern that is no code gives kNoCode, which the parsers refuse.
constexpr int kNoCode = 1000;

// `first` is the difference that index 0 stands for: with `first` -10, index 12 gives 2.
template <std::size_t size>
int AacDecSbrHuffmanDecode(BitReader& r, const HuffmanLookup<size>& lookup, int first) {
  const int index = HuffmanDecode(r, lookup);
  return index < 0 ? kNoCode : index + first;
}

inline int Bits(BitReader& r, int n) { return static_cast<int>(BitReaderRead(r, n)); }

// Bits that a pointer to one of n envelopes takes.
int AacDecSbrPointerBits(int n) { return n >= 4 ? 3 : n >= 2 ? 2 : 1; }

// Borders are time slots from the frame's start. Relative borders are stored as they come and may
// cross or turn negative, so AacDecSbrCheckGrid must run before the grid is used.
Result AacDecSbrParseGrid(BitReader& r, int slots, AacDecSbrFrameData& f) {
  // -1 says that the grid carries no amplitude resolution; AacDecSbrParseEnvelope then chooses it.
  f.ldAmpRes = -1;
  f.frameClass = Bits(r, 2);
  int pointer = 0;
  switch (f.frameClass) {
    case 0: {  // FIXFIX
      const int tmp = Bits(r, 2);
      // 3 would mean eight envelopes.
      if (tmp == 3) return CodecErrBadData;
      f.numEnv = 1 << tmp;
      const int res = Bits(r, 1);
      f.tE[0] = 0;
      f.tE[f.numEnv] = slots;
      // The border stays at 8 with 15 slots too, which makes the envelopes 8 and 7 slots long.
      if (f.numEnv == 2) f.tE[1] = 8;
      if (f.numEnv == 4)  // 15 slots keep the borders 0, 3, 7, 11, 15 that streams are written with
        for (int e = 1; e < 4; ++e) f.tE[e] = (slots == 15 ? 3 : 4) + 4 * (e - 1);
      for (int e = 0; e < f.numEnv; ++e) f.freqRes[e] = static_cast<uint8_t>(res);
      f.transient = -1;
      f.numNoise = f.numEnv > 1 ? 2 : 1;
      f.tQ[0] = 0;
      f.tQ[f.numNoise] = slots;
      // The noise floors split at the middle envelope border: tE[1] of two envelopes, tE[2] of
      // four.
      if (f.numNoise == 2) f.tQ[1] = f.tE[f.numEnv / 2];
      return 0;
    }
    case 1: {  // FIXVAR
      // Declarators are initialised from left to right, so the border is read before the count.
      const int border = Bits(r, 2), relatives = Bits(r, 2);
      f.numEnv = relatives + 1;
      f.tE[0] = 0;
      // The last envelope may reach up to 3 slots into the next frame.
      f.tE[f.numEnv] = slots + border;
      // Inner borders are coded backwards from the end, at distances of 2, 4, 6 or 8 slots. With
      // 16 slots, border 1 and codes 0 and 1, tE[3] is 17, tE[2] is 15 and tE[1] is 11.
      for (int i = 0; i < relatives; ++i) f.tE[f.numEnv - 1 - i] = f.tE[f.numEnv - i] - (2 * Bits(r, 2) + 2);
      pointer = Bits(r, AacDecSbrPointerBits(f.numEnv));
      // The pointer's field can hold more than the envelope count: two envelopes take 2 bits, and
      // a 3 is refused.
      if (pointer > f.numEnv) return CodecErrBadData;
      // The pointer counts back from the end: 2 is the last envelope, and 1 gives numEnv, a
      // transient at the closing border rather than in an envelope of this frame.
      f.transient = pointer == 0 ? -1 : f.numEnv + 1 - pointer;
      // This class sends the resolutions from the last envelope to the first, unlike the others.
      for (int e = f.numEnv - 1; e >= 0; --e) f.freqRes[e] = static_cast<uint8_t>(Bits(r, 1));
      break;
    }
    case 2: {  // VARFIX
      const int border = Bits(r, 2), relatives = Bits(r, 2);
      f.numEnv = relatives + 1;
      f.tE[0] = border;
      for (int i = 0; i < relatives; ++i) f.tE[i + 1] = f.tE[i] + 2 * Bits(r, 2) + 2;
      f.tE[f.numEnv] = slots;
      pointer = Bits(r, AacDecSbrPointerBits(f.numEnv));
      if (pointer > f.numEnv) return CodecErrBadData;
      // Pointers 0 and 1 both mean no transient here, but they still differ in where the noise
      // floors split below.
      f.transient = pointer >= 2 ? pointer - 1 : -1;
      for (int e = 0; e < f.numEnv; ++e) f.freqRes[e] = static_cast<uint8_t>(Bits(r, 1));
      break;
    }
    default: {  // VARVAR
      const int border0 = Bits(r, 2), border1 = Bits(r, 2), relatives0 = Bits(r, 2), relatives1 = Bits(r, 2);
      f.numEnv = relatives0 + relatives1 + 1;
      // Two counts of up to 3 can give seven envelopes, so the limit must be checked before the
      // loops write borders.
      if (f.numEnv > kMaxEnvelopes) return CodecErrBadData;
      f.tE[0] = border0;
      for (int i = 0; i < relatives0; ++i) f.tE[i + 1] = f.tE[i] + 2 * Bits(r, 2) + 2;
      f.tE[f.numEnv] = slots + border1;
      // The forward loop filled tE[1] to tE[relatives0]; this one fills the rest down to
      // tE[relatives0 + 1], so each inner border is written once.
      for (int i = 0; i < relatives1; ++i) f.tE[f.numEnv - 1 - i] = f.tE[f.numEnv - i] - (2 * Bits(r, 2) + 2);
      pointer = Bits(r, AacDecSbrPointerBits(f.numEnv));
      if (pointer > f.numEnv) return CodecErrBadData;
      f.transient = pointer == 0 ? -1 : f.numEnv + 1 - pointer;
      for (int e = 0; e < f.numEnv; ++e) f.freqRes[e] = static_cast<uint8_t>(Bits(r, 1));
      break;
    }
  }
  f.numNoise = f.numEnv > 1 ? 2 : 1;
  f.tQ[0] = f.tE[0];
  f.tQ[f.numNoise] = f.tE[f.numEnv];
  if (f.numNoise == 2) {
    int middle;
    // The split falls on a transient's start if there is one. Otherwise it is the last inner
    // border, or the first for VARFIX with pointer 0. Outside VARFIX, pointer 1 must not use
    // tE[transient]: that is the frame's closing border and would leave the second noise floor
    // empty.
    if (f.frameClass == 2)
      middle = pointer == 0 ? f.tE[1] : pointer == 1 ? f.tE[f.numEnv - 1] : f.tE[f.transient];
    else
      middle = pointer > 1 ? f.tE[f.transient] : f.tE[f.numEnv - 1];
    f.tQ[1] = middle;
  }
  return 0;
}

// The counts are checked first because they index the borders in the tests that follow.
Result AacDecSbrCheckGrid(const AacDecSbrFrameData& f, int slots) {
  if (f.numEnv < 1 || f.numEnv > kMaxEnvelopes || f.numNoise > 2) return CodecErrBadData;
  if (f.tE[0] < 0 || f.tE[0] > 3 || f.tE[0] >= f.tE[f.numEnv]) return CodecErrBadData;
  // The end may lie 0 to 3 slots past the frame, the same range as the start, so that the next
  // frame can begin where this one ends.
  if (f.tE[f.numEnv] < slots || f.tE[f.numEnv] > slots + 3) return CodecErrBadData;
  // Borders must rise strictly, which gives each envelope at least one slot and catches relative
  // borders that crossed.
  for (int e = 0; e < f.numEnv; ++e)
    if (f.tE[e] >= f.tE[e + 1]) return CodecErrBadData;
  // A transient equal to numEnv is valid: it lies at the end border.
  if (f.transient > f.numEnv || (f.numEnv == 1 && f.numNoise == 2)) return CodecErrBadData;
  if (f.tQ[0] != f.tE[0] || f.tQ[f.numNoise] != f.tE[f.numEnv]) return CodecErrBadData;
  // A noise floor must start on an envelope border, so no envelope is split between two floors.
  for (int q = 0; q < f.numNoise; ++q) {
    if (f.tQ[q] >= f.tQ[q + 1]) return CodecErrBadData;
    bool found = false;
    for (int e = 0; e < f.numEnv; ++e) found = found || f.tQ[q] == f.tE[e];
    if (!found) return CodecErrBadData;
  }
  return 0;
}

// The grid of one channel: the low-delay grid, or the standard one and its checks.
Result AacDecSbrReadGrid(BitReader& r, int slots, bool lowDelay, AacDecSbrFrameData& f) {
  // Low-delay borders come from a fixed table or an even division and do not go through
  // AacDecSbrCheckGrid.
  if (lowDelay) return AacDecSbrParseGridLowDelay(r, slots, f);
  if (Failed(AacDecSbrParseGrid(r, slots, f))) return CodecErrBadData;
  return AacDecSbrCheckGrid(f, slots);
}

// A 1 codes differences in time, a 0 in frequency. The envelopes' flags all precede the noise
// floors'.
void AacDecSbrParseDtdf(BitReader& r, AacDecSbrFrameData& f) {
  for (int e = 0; e < f.numEnv; ++e) f.dfEnv[e] = static_cast<uint8_t>(Bits(r, 1));
  for (int q = 0; q < f.numNoise; ++q) f.dfNoise[q] = static_cast<uint8_t>(Bits(r, 1));
}

void AacDecSbrParseInvf(BitReader& r, const AacDecSbrFreqTables& t, AacDecSbrFrameData& f) {
  for (int q = 0; q < t.nQ; ++q) f.invf[q] = static_cast<uint8_t>(Bits(r, 2));
}

// Stores differences, except that the first band of a frequency-coded envelope is a plain value.
// Range checks wait until the differences are resolved.
Result AacDecSbrParseEnvelope(BitReader& r, const AacDecSbrHeader& h, const AacDecSbrFreqTables& t,
                              AacDecSbrFrameData& f) {
  // FIXFIX with one envelope takes 1.5 dB steps, but for low delay, whose grid says.
  f.ampRes = f.ldAmpRes >= 0 ? f.ldAmpRes : f.frameClass == 0 && f.numEnv == 1 ? 0 : h.ampRes;
  const bool balance = f.coupling == 2;
  const int shift = balance ? 1 : 0;
  // A balance value is sent at half resolution, hence one bit less here and the doubling below:
  // code 6 becomes 12, the centre at ampRes 1.
  const int startBits = (f.ampRes ? 6 : 7) - shift;
  for (int e = 0; e < f.numEnv; ++e) {
    const int bands = f.freqRes[e] ? t.nHigh : t.nLow;
    int16_t* v = f.envelope[e];
    for (int b = 0; b < bands; ++b) {
      int value;
      if (b == 0 && f.dfEnv[e] == 0) {
        value = Bits(r, startBits);
      } else if (f.ampRes) {
        value = f.dfEnv[e] ? (balance ? AacDecSbrHuffmanDecode(r, kTEnvBal30dBLookup, kTEnvBal30dBFirst)
                                      : AacDecSbrHuffmanDecode(r, kTEnv30dBLookup, kTEnv30dBFirst))
                           : (balance ? AacDecSbrHuffmanDecode(r, kFEnvBal30dBLookup, kFEnvBal30dBFirst)
                                      : AacDecSbrHuffmanDecode(r, kFEnv30dBLookup, kFEnv30dBFirst));
      } else {
        value = f.dfEnv[e] ? (balance ? AacDecSbrHuffmanDecode(r, kTEnvBal15dBLookup, kTEnvBal15dBFirst)
                                      : AacDecSbrHuffmanDecode(r, kTEnv15dBLookup, kTEnv15dBFirst))
                           : (balance ? AacDecSbrHuffmanDecode(r, kFEnvBal15dBLookup, kFEnvBal15dBFirst)
                                      : AacDecSbrHuffmanDecode(r, kFEnv15dBLookup, kFEnv15dBFirst));
      }
      // Must come before the store, where kNoCode would pass for an ordinary difference.
      if (value == kNoCode) return CodecErrBadData;
      // A multiplication, because the difference may be negative.
      v[b] = static_cast<int16_t>(value * (1 << shift));
    }
  }
  return 0;
}

// Noise steps do not depend on ampRes, so the start value has 5 bits in each case, for balance
// too; balance values are doubled as in the envelopes.
Result AacDecSbrParseNoise(BitReader& r, const AacDecSbrFreqTables& t, AacDecSbrFrameData& f) {
  const bool balance = f.coupling == 2;
  for (int q = 0; q < f.numNoise; ++q) {
    for (int b = 0; b < t.nQ; ++b) {
      int value;
      if (b == 0 && f.dfNoise[q] == 0)
        value = Bits(r, 5);
      else if (f.dfNoise[q])
        value = balance ? AacDecSbrHuffmanDecode(r, kTNoiseBal30dBLookup, kTNoiseBal30dBFirst)
                        : AacDecSbrHuffmanDecode(r, kTNoise30dBLookup, kTNoise30dBFirst);
      else
        value = balance ? AacDecSbrHuffmanDecode(r, kFEnvBal30dBLookup, kFEnvBal30dBFirst)
                        : AacDecSbrHuffmanDecode(r, kFEnv30dBLookup, kFEnv30dBFirst);
      if (value == kNoCode) return CodecErrBadData;
      f.noise[q][b] = static_cast<int16_t>(value * (balance ? 2 : 1));
    }
  }
  return 0;
}

// The flags are cleared over the whole array first, so a frame without the data, or with fewer
// bands, keeps none from the frame before.
void AacDecSbrParseSinusoids(BitReader& r, const AacDecSbrFreqTables& t, AacDecSbrFrameData& f) {
  for (uint8_t& flag : f.addHarmonic) flag = 0;
  if (Bits(r, 1))
    for (int b = 0; b < t.nHigh; ++b) f.addHarmonic[b] = static_cast<uint8_t>(Bits(r, 1));
}

// Parametric-stereo data go to `ps`, which is reset first where the previous payload carried none (`hadPs`).
Result AacDecSbrParseExtendedData(BitReader& r, bool pair, ps::AacDecPsState* ps, bool hadPs,
                                  AacDecSbrParsedFrame& frame) {
  if (!Bits(r, 1)) return 0;
  int size = Bits(r, 4);
  // Size in bytes, with 15 as an escape: 15 followed by 20 means 35 bytes, and 270 is the largest.
  if (size == 15) size += Bits(r, 8);
  int bits = 8 * size;
  while (bits > 7) {
    const int id = Bits(r, 2);
    const int left = bits - 2;
    // Parametric stereo belongs to a single channel; where it is not decoded it is skipped like the others.
    if (id == 2 && pair) return CodecErrBadData;
    if (id != 2 || !ps) {
      // Skips whole bytes and leaves the odd bits to the final skip. A 3-byte extension has 24
      // bits: 2 for the id, 16 skipped here, 6 left, which ends the loop.
      BitReaderSkip(r, static_cast<uint32_t>(left & ~7));
      bits = left & 7;
      continue;
    }
    // It comes once and takes the bits it uses, which must lie inside the extension; more may follow it.
    if (frame.psData) return CodecErrBadData;
    frame.psData = true;
    if (!hadPs) ps::AacDecPsReset(*ps);
    // A negative remainder means that the parser read past the extension's end.
    bits = left - ps::AacDecPsParse(*ps, r, left);
    if (bits < 0) return CodecErrBadData;
  }
  // Puts the reader exactly on the extension's end.
  BitReaderSkip(r, static_cast<uint32_t>(bits));
  return 0;
}

}  // namespace

// Fills the same fields as the standard grid. The frame neither starts late nor runs over: the
// borders go from 0 to `slots`.
Result AacDecSbrParseGridLowDelay(BitReader& r, int slots, AacDecSbrFrameData& f) {
  // LD_TRAN's rows by transient position: envelopes, inner borders (0 for none) and the transient envelope. At 15
  // time slots position 10 has one inner border and position 15 none.
  struct Row {
    int8_t envelopes, border1, border2, transient;
  };
  static constexpr Row kRows16[16] = {{2, 4, 0, 0},  {2, 5, 0, 0},  {3, 2, 6, 1},   {3, 3, 7, 1},
                                      {3, 4, 8, 1},  {3, 5, 9, 1},  {3, 6, 10, 1},  {3, 7, 11, 1},
                                      {3, 8, 12, 1}, {3, 9, 13, 1}, {3, 10, 14, 1}, {2, 11, 0, 1},
                                      {2, 12, 0, 1}, {2, 13, 0, 1}, {2, 14, 0, 1},  {2, 15, 0, 1}};
  f.frameClass = Bits(r, 1);
  f.ldAmpRes = -1;
  if (f.frameClass == 0) {  // FIXFIX
    const int tmp = Bits(r, 2);
    if (tmp == 3) return CodecErrBadData;
    f.numEnv = 1 << tmp;
    // Only a single envelope brings its own resolution; with more, -1 stays and the header's
    // applies.
    if (f.numEnv == 1) f.ldAmpRes = Bits(r, 1);
    const int res = Bits(r, 1);
    // The division rounds down and the last envelope takes the remainder: two envelopes in 15
    // slots are 7 and 8 long.
    for (int e = 0; e < f.numEnv; ++e) f.tE[e] = e * (slots >> tmp), f.freqRes[e] = static_cast<uint8_t>(res);
    f.transient = -1;
  } else {  // LD_TRAN
    const int position = Bits(r, 4);
    // A copy, since 15 slots may replace it. Position 4 gives envelopes 0 to 4, 4 to 8 and 8 to
    // the end, with the transient in the second.
    Row row = kRows16[position];
    // A border at 15 would coincide with the frame's end and leave an empty envelope.
    if (slots == 15 && position == 15) return CodecErrBadData;
    if (slots == 15 && position == 10) row = {2, 10, 0, 1};
    f.numEnv = row.envelopes;
    f.tE[0] = 0, f.tE[1] = row.border1;
    if (f.numEnv == 3) f.tE[2] = row.border2;
    f.transient = row.transient;
    for (int e = 0; e < f.numEnv; ++e) f.freqRes[e] = static_cast<uint8_t>(Bits(r, 1));
  }
  f.tE[f.numEnv] = slots;
  f.numNoise = f.numEnv < 2 ? 1 : 2;
  f.tQ[0] = f.tE[0];
  f.tQ[f.numNoise] = f.tE[f.numEnv];
  // With a transient the noise floors split at the first inner border, otherwise at the middle
  // one.
  if (f.numNoise == 2) f.tQ[1] = f.frameClass ? f.tE[1] : f.tE[f.numEnv / 2];
  return 0;
}

// Returns true for a first header or when one of the frequency fields compared at the end has
// changed. A change of only ampRes, the limiter fields, interpolFreq or smoothingMode returns
// false.
bool AacDecSbrParseHeader(BitReader& r, AacDecSbrHeader& h, bool haveHeader) {
  const AacDecSbrHeader before = h;
  h.ampRes = static_cast<uint8_t>(Bits(r, 1));
  h.startFreq = static_cast<uint8_t>(Bits(r, 4));
  h.stopFreq = static_cast<uint8_t>(Bits(r, 4));
  h.xoverBand = static_cast<uint8_t>(Bits(r, 3));
  // Read only to keep the position.
  Bits(r, 2);
  // Both flags come before either optional group.
  const int extra1 = Bits(r, 1), extra2 = Bits(r, 1);
  if (extra1) {
    h.freqScale = static_cast<uint8_t>(Bits(r, 2));
    h.alterScale = static_cast<uint8_t>(Bits(r, 1));
    h.noiseBands = static_cast<uint8_t>(Bits(r, 2));
  } else {
    // A missing group restores the defaults rather than keeping earlier values, so leaving it out
    // can itself count as a change: freqScale 1 before and 2 now returns true.
    h.freqScale = 2, h.alterScale = 1, h.noiseBands = 2;
  }
  if (extra2) {
    h.limiterBands = static_cast<uint8_t>(Bits(r, 2));
    h.limiterGains = static_cast<uint8_t>(Bits(r, 2));
    h.interpolFreq = static_cast<uint8_t>(Bits(r, 1));
    h.smoothingMode = static_cast<uint8_t>(Bits(r, 1));
  } else {
    h.limiterBands = 2, h.limiterGains = 2, h.interpolFreq = 1, h.smoothingMode = 1;
  }
  return !haveHeader || h.startFreq != before.startFreq || h.stopFreq != before.stopFreq ||
         h.xoverBand != before.xoverBand || h.freqScale != before.freqScale || h.alterScale != before.alterScale ||
         h.noiseBands != before.noiseBands;
}

Result AacDecSbrParseSingleChannel(BitReader& r, const AacDecSbrHeader& h, const AacDecSbrFreqTables& t, int slots,
                                   bool lowDelay, ps::AacDecPsState* ps, AacDecSbrParsedFrame& frame) {
  // `frame` carries the flag over from the previous payload, so it must be saved before it is
  // cleared.
  const bool hadPs = frame.psData;
  frame.psData = false;
  AacDecSbrFrameData& a = frame.channels[0];
  a.coupling = 0;
  if (Bits(r, 1)) Bits(r, 4);
  if (Failed(AacDecSbrReadGrid(r, slots, lowDelay, a))) return CodecErrBadData;
  AacDecSbrParseDtdf(r, a);
  AacDecSbrParseInvf(r, t, a);
  if (Failed(AacDecSbrParseEnvelope(r, h, t, a)) || Failed(AacDecSbrParseNoise(r, t, a))) return CodecErrBadData;
  AacDecSbrParseSinusoids(r, t, a);
  return AacDecSbrParseExtendedData(r, false, ps, hadPs, frame);
}

// Channel 0 is the level and channel 1 the balance when coupled; otherwise both are plain. The
// pair takes no parametric stereo, so psData stays false.
Result AacDecSbrParsePairChannel(BitReader& r, const AacDecSbrHeader& h, const AacDecSbrFreqTables& t, int slots,
                                 bool lowDelay, AacDecSbrParsedFrame& frame) {
  const bool hadPs = frame.psData;
  frame.psData = false;
  AacDecSbrFrameData& a = frame.channels[0];
  AacDecSbrFrameData& b = frame.channels[1];
  if (Bits(r, 1)) Bits(r, 8);
  const bool coupled = Bits(r, 1) != 0;
  a.coupling = coupled ? 1 : 0;
  b.coupling = coupled ? 2 : 0;
  if (Failed(AacDecSbrReadGrid(r, slots, lowDelay, a))) return CodecErrBadData;
  if (coupled) {
    // The copy gives the balance channel the level's grid and ldAmpRes, hence the same envelopes
    // and resolution, which uncoupling relies on. It would also overwrite the coupling, so that is
    // put back.
    const int coupling = b.coupling;
    b = a;
    b.coupling = coupling;
  } else if (Failed(AacDecSbrReadGrid(r, slots, lowDelay, b))) {
    return CodecErrBadData;
  }
  AacDecSbrParseDtdf(r, a);
  // Even a coupled pair sends its own direction flags per channel.
  AacDecSbrParseDtdf(r, b);
  AacDecSbrParseInvf(r, t, a);
  if (coupled)
    for (int q = 0; q < kMaxNoiseBands; ++q) b.invf[q] = a.invf[q];
  else
    AacDecSbrParseInvf(r, t, b);
  // Coupled channels send envelope and noise of the first, then those of the second; uncoupled
  // ones send both envelopes, then both noise floors. The second channel's noise comes last either
  // way and is read after the branch.
  if (coupled) {
    if (Failed(AacDecSbrParseEnvelope(r, h, t, a)) || Failed(AacDecSbrParseNoise(r, t, a)) ||
        Failed(AacDecSbrParseEnvelope(r, h, t, b)))
      return CodecErrBadData;
  } else {
    if (Failed(AacDecSbrParseEnvelope(r, h, t, a)) || Failed(AacDecSbrParseEnvelope(r, h, t, b)) ||
        Failed(AacDecSbrParseNoise(r, t, a)))
      return CodecErrBadData;
  }
  if (Failed(AacDecSbrParseNoise(r, t, b))) return CodecErrBadData;
  AacDecSbrParseSinusoids(r, t, a);
  AacDecSbrParseSinusoids(r, t, b);
  return AacDecSbrParseExtendedData(r, true, nullptr, hadPs, frame);
}

}  // namespace zkaudec::aac::sbr
