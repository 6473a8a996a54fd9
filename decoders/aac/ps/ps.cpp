/*
 * Reads the parametric-stereo extension and turns it into index rows and slot borders for each
 * envelope. After initialisation, each frame is parsed if it has data and then decoded. Parsing
 * leaves raw differences in the rows, and decoding replaces them in place with absolute indices.
 * The last row of a frame is kept as the base for the next, and a flag set by parsing and cleared
 * by decoding tells whether new data arrived.
 */
#include "decoders/aac/ps/ps.h"

#include <cstdint>
#include <cstring>

#include "decoders/aac/ps/tables.h"

namespace zkaudec::aac::ps {
namespace {

inline constexpr auto kIidDfLookup = MakeHuffmanLookup<kIidDf, 8>();
inline constexpr auto kIidDtLookup = MakeHuffmanLookup<kIidDt, 8>();
inline constexpr auto kIccDfLookup = MakeHuffmanLookup<kIccDf, 8>();
inline constexpr auto kIccDtLookup = MakeHuffmanLookup<kIccDt, 8>();
inline constexpr auto kIidFineDfLookup = MakeHuffmanLookup<kIidFineDf, 8>();
inline constexpr auto kIidFineDtLookup = MakeHuffmanLookup<kIidFineDt, 8>();

constexpr int kParamCount[3] = {10, 20, 34};
// Code 0 sends no envelope; decoding then repeats the last indices.
constexpr int kClass0Envelopes[4] = {0, 1, 2, 4};

inline int Bits(BitReader& r, int n) { return static_cast<int>(BitReaderRead(r, n)); }
inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// `first` is the value of index 0: with -14, index 14 means no change. A failed decode also yields
// 0, so the band keeps its predictor's value.
template <std::size_t size>
int8_t AacDecPsHuffmanCode(BitReader& r, const HuffmanLookup<size>& lookup, int first) {
  const int index = HuffmanDecode(r, lookup);
  return static_cast<int8_t>(index < 0 ? 0 : index + first);
}

// An overrun reader counts as having no bits left, so the result stops at the end of the buffer.
int AacDecPsConsumed(const BitReader& r, uint32_t start) {
  return static_cast<int>(uint32_t(r.size) * 8 - uint32_t(r.bitsLeft < 0 ? 0 : r.bitsLeft) - start);
}

void AacDecPsSkipRest(BitReader& r, int bits) {
  while (bits > 0) {
    const int n = bits > 8 ? 8 : bits;
    BitReaderSkip(r, uint32_t(n));
    bits -= n;
  }
}

}  // namespace

// Unlike a reset, this also clears the header and the last indices. The slot count must be set,
// because decoding uses it as the frame's final border.
void AacDecPsInit(AacDecPsState& s, int slots) {
  std::memset(&s, 0, sizeof s);
  s.slots = slots;
  AacDecPsHybridInit(s);
  AacDecPsReset(s);
}

void AacDecPsReset(AacDecPsState& s) {
  s.dataValid = false;
  s.enableIid = s.enableIcc = s.enableExt = false;
  s.iidMode = s.iccMode = 0;
  s.frameClass = 0;
  // 16384 is 1.0 in Q14 for h11 and h12, with h21 and h22 at 0. Running values equal to the
  // targets and zero steps hold the mix there.
  for (auto& t : s.target) t[0] = t[1] = 16384, t[2] = t[3] = 0;
  std::memcpy(s.running, s.target, sizeof s.running);
  std::memset(s.step, 0, sizeof s.step);
  AacDecPsHybridReset(s);
  std::memset(s.peak, 0, sizeof s.peak);
  std::memset(s.power, 0, sizeof s.power);
  std::memset(s.peakDiff, 0, sizeof s.peakDiff);
  std::memset(s.pingPong, 0, sizeof s.pingPong);
  std::memset(s.links, 0, sizeof s.links);
  std::memset(s.longDelay, 0, sizeof s.longDelay);
  std::memset(s.shortDelay, 0, sizeof s.shortDelay);
  s.pingIndex = s.longPosition = 0;
  for (int& p : s.linkPosition) p = 0;
}

int AacDecPsParse(AacDecPsState& s, BitReader& r, int bits) {
  const uint32_t start = uint32_t(r.size) * 8 - uint32_t(r.bitsLeft < 0 ? 0 : r.bitsLeft);
  if (Bits(r, 1)) {
    s.enableIid = Bits(r, 1);
    int iid = s.enableIid ? Bits(r, 3) : 0;
    s.enableIcc = Bits(r, 1);
    int icc = s.enableIcc ? Bits(r, 3) : 0;
    s.enableExt = Bits(r, 1);
    // Band modes 6 and 7 are reserved: the header is void, and so is every frame until a valid one.
    if (iid > 5 || icc > 5) {
      s.headerValid = false;
      s.dataValid = false;
      // The rest is skipped so that the reader stands at the end of the extension; a count already
      // passed is negative and skips nothing.
      AacDecPsSkipRest(r, bits - AacDecPsConsumed(r, start));
      return bits;
    }
    // Modes 3 to 5 repeat the band counts of 0 to 2 with the fine index range: 4 becomes 20 bands,
    // fine.
    s.fine = iid > 2;
    s.iidMode = iid > 2 ? iid - 3 : iid;
    s.iccMode = icc > 2 ? icc - 3 : icc;
    s.headerValid = true;
  } else if (!s.headerValid) {
    s.dataValid = false;
    AacDecPsSkipRest(r, bits - AacDecPsConsumed(r, start));
    return bits;
  }
  s.frameClass = Bits(r, 1);
  const int code = Bits(r, 2);
  if (s.frameClass == 0) {
    s.numEnv = kClass0Envelopes[code];
  } else {
    s.numEnv = code + 1;
    // Borders are sent as 1 to 32; border 0 is filled in when decoding. At most four envelopes are
    // read here, which leaves room for the one that decoding may append.
    for (int e = 1; e <= s.numEnv; ++e) s.border[e] = Bits(r, 5) + 1;
  }
  if (s.enableIid) {
    const int count = kParamCount[s.iidMode];
    for (int e = 0; e < s.numEnv; ++e) {
      s.iidDt[e] = static_cast<uint8_t>(Bits(r, 1));
      for (int b = 0; b < count; ++b) {
        if (s.fine)
          s.iid[e][b] = s.iidDt[e] ? AacDecPsHuffmanCode(r, kIidFineDtLookup, -30)
                                   : AacDecPsHuffmanCode(r, kIidFineDfLookup, -30);
        else
          s.iid[e][b] =
              s.iidDt[e] ? AacDecPsHuffmanCode(r, kIidDtLookup, -14) : AacDecPsHuffmanCode(r, kIidDfLookup, -14);
      }
    }
  }
  if (s.enableIcc) {
    const int count = kParamCount[s.iccMode];
    for (int e = 0; e < s.numEnv; ++e) {
      s.iccDt[e] = static_cast<uint8_t>(Bits(r, 1));
      for (int b = 0; b < count; ++b)
        s.icc[e][b] = s.iccDt[e] ? AacDecPsHuffmanCode(r, kIccDtLookup, -7) : AacDecPsHuffmanCode(r, kIccDfLookup, -7);
    }
  }
  if (s.enableExt) {
    int size = Bits(r, 4);
    // A size of 15 is an escape: the next 8 bits are added to it, up to 270 bytes.
    if (size == 15) size += Bits(r, 8);
    AacDecPsSkipRest(r, 8 * size);
  }
  s.dataValid = true;
  return AacDecPsConsumed(r, start);
}

// Works in place on the row of differences. Each sum is clamped before the next one builds on it:
// with limits -7 and 7, differences 5, 4, -1 over frequency give 5, 7, 6.
void AacDecPsDeltaDecode(bool enable, int8_t* row, const int8_t* previous, bool dt, int count, int stride, int lo,
                         int hi) {
  if (!enable) {
    // Every band, also those of a wider band mode that an earlier header used.
    std::memset(row, 0, kMaxParams);
    return;
  }
  if (!dt) {
    row[0] = static_cast<int8_t>(Clamp(row[0], lo, hi));
    for (int i = 1; i < count; ++i) row[i] = static_cast<int8_t>(Clamp(row[i - 1] + row[i], lo, hi));
  } else {
    // With stride 2 the previous row is already spread to 20 entries, so its band i is found at
    // 2i.
    for (int i = 0; i < count; ++i) row[i] = static_cast<int8_t>(Clamp(previous[i * stride] + row[i], lo, hi));
  }
  // Runs downwards because each source lies below its target and must be read before it is
  // overwritten: entry 19 takes entry 9.
  if (stride == 2)
    for (int n = 19; n >= 1; --n) row[n] = row[n >> 1];
}

void AacDecPsMap34To20(int8_t* in) {
  auto third = [](int sum) { return sum < 0 ? -((-sum) / 3) : sum / 3; };
  int out[20];
  out[0] = third(2 * in[0] + in[1]);
  out[1] = third(in[1] + 2 * in[2]);
  out[2] = third(2 * in[3] + in[4]);
  out[3] = third(in[4] + 2 * in[5]);
  out[4] = (in[6] + in[7]) / 2;
  out[5] = (in[8] + in[9]) / 2;
  out[6] = in[10];
  out[7] = in[11];
  out[8] = (in[12] + in[13]) / 2;
  out[9] = (in[14] + in[15]) / 2;
  for (int i = 0; i < 4; ++i) out[10 + i] = in[16 + i];
  for (int i = 0; i < 4; ++i) out[14 + i] = (in[20 + 2 * i] + in[21 + 2 * i]) / 2;
  out[18] = (in[28] + in[29] + in[30] + in[31]) / 4;
  out[19] = (in[32] + in[33]) / 2;
  // Only the first 20 entries become valid; entries 20 to 33 keep their old 34-band values.
  for (int i = 0; i < 20; ++i) in[i] = static_cast<int8_t>(out[i]);
}

void AacDecPsDecodeParameters(AacDecPsState& s) {
  if (!s.dataValid) s.numEnv = 0;
  const int iidCount = kParamCount[s.iidMode], iccCount = kParamCount[s.iccMode];
  const int iidLimit = s.fine ? 15 : 7;
  for (int e = 0; e < s.numEnv; ++e) {
    // Rows are decoded in rising order, so row e - 1 already holds absolute indices; the first row
    // builds on the last frame.
    const int8_t* prevIid = e ? s.iid[e - 1] : s.lastIid;
    const int8_t* prevIcc = e ? s.icc[e - 1] : s.lastIcc;
    AacDecPsDeltaDecode(s.enableIid, s.iid[e], prevIid, s.iidDt[e], iidCount, s.iidMode == 0 ? 2 : 1, -iidLimit,
                        iidLimit);
    AacDecPsDeltaDecode(s.enableIcc, s.icc[e], prevIcc, s.iccDt[e], iccCount, s.iccMode == 0 ? 2 : 1, 0, 7);
  }
  if (s.numEnv == 0) {
    s.numEnv = 1;
    if (s.enableIid)
      std::memcpy(s.iid[0], s.lastIid, kMaxParams);
    else
      std::memset(s.iid[0], 0, kMaxParams);
    if (s.enableIcc)
      std::memcpy(s.icc[0], s.lastIcc, kMaxParams);
    else
      std::memset(s.icc[0], 0, kMaxParams);
  }
  // Saved before the mapping to 20 bands below, since time differences in the next frame refer to
  // the unmapped indices.
  std::memcpy(s.lastIid, s.iid[s.numEnv - 1], kMaxParams);
  std::memcpy(s.lastIcc, s.icc[s.numEnv - 1], kMaxParams);
  // The differences have been overwritten by now, so they must not be decoded a second time.
  s.dataValid = false;
  const int n = s.slots;
  s.border[0] = 0;
  if (s.frameClass == 0) {
    // The shift divides by the envelope count of 1, 2 or 4: with 32 slots, four envelopes end at
    // 8, 16, 24 and 32.
    const int shift = s.numEnv == 1 ? 0 : s.numEnv == 2 ? 1 : 2;
    for (int e = 1; e < s.numEnv; ++e) s.border[e] = (e * n) >> shift;
    s.border[s.numEnv] = n;
  } else {
    // When the last border falls short of the frame's end, one more envelope repeats the final
    // indices up to it.
    if (s.border[s.numEnv] < n) {
      ++s.numEnv;
      s.border[s.numEnv] = n;
      std::memcpy(s.iid[s.numEnv - 1], s.iid[s.numEnv - 2], kMaxParams);
      std::memcpy(s.icc[s.numEnv - 1], s.icc[s.numEnv - 2], kMaxParams);
    }
    for (int e = 1; e < s.numEnv; ++e) {
      // Keeps at least one slot for each envelope: with 32 slots and three envelopes, border 1 is
      // at most 30 and border 2 at most 31, while borders 5, 5 become 5, 6.
      if (s.border[e] > n - s.numEnv + e)
        s.border[e] = n - s.numEnv + e;
      else if (s.border[e] < s.border[e - 1] + 1)
        s.border[e] = s.border[e - 1] + 1;
    }
  }
  for (int e = 0; e < s.numEnv; ++e) {
    if (s.iidMode == 2) AacDecPsMap34To20(s.iid[e]);
    if (s.iccMode == 2) AacDecPsMap34To20(s.icc[e]);
  }
}

}  // namespace zkaudec::aac::ps
