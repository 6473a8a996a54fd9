// Frame unpacking, LSP decoding with its stability loop, interpolation and the LSP to LPC conversion.
#include "decoders/speech/g723/tables/lsp.h"
#include "decoders/speech/g723/basic_ops.h"
#include "decoders/speech/g723/core.h"
#include "decoders/speech/g723/tables/math.h"

#include <cstring>

namespace zkaudec::g723 {
namespace {

// Turns the packed bits of a frame into parameters and its LSP index into synthesis coefficients.
// G723DecUnpack reads the fields strictly in stream order, because earlier ones decide the layout
// and limits of later ones. G723DecLspDecode then predicts the LSPs from the previous frame and
// spreads them apart, and G723DecLspInterpolate blends old and new into four sets for
// G723DecLspToLpc. The caller must replace the previous LSPs only after the blend.
constexpr int16_t kLspDc[kOrder] = {3131, 4721, 7690, 10806, 13872, 16495, 19752, 22260, 25484, 27718};
constexpr int kLagLimit = 123;
// Indexed by the low two bits of the first byte. The fields read below fill these sizes exactly:
// 192, 160 and 32 bits for the first three kinds.
constexpr int kFrameBytes[4] = {24, 20, 4, 1};

// Fields of a frame, least significant bit first.
struct G723DecFieldReader {
  const uint8_t* bytes;
  int bit;
  // Does not check for the end of the data, so the whole frame must be present. Fields may cross
  // byte boundaries.
  int32_t Read(int width) {
    int32_t value = 0;
    for (int i = 0; i < width; ++i, ++bit) value |= int32_t((bytes[bit >> 3] >> (bit & 7)) & 1) << i;
    return value;
  }
};

int16_t G723DecCosine(int index) { return kCosine[index >> 4][index & 15]; }

// Unpacks a speech frame; false for an invalid lag or gain field.
bool G723DecUnpackSpeech(G723DecFieldReader& reader, G723DecFrameParameters& p) {
  for (int pair = 0; pair < 2; ++pair) {
    const int32_t lag = reader.Read(7);
    if (lag > kLagLimit) return false;
    p.lags[pair] = int16_t(lag + 18);
    // An offset of 1 means the pair's lag itself; the second subframe can move from -1 to +2, so a
    // lag of 40 allows 39 to 42.
    p.subframes[2 * pair].lagOffset = 1;
    p.subframes[2 * pair + 1].lagOffset = int16_t(reader.Read(2));
  }
  for (int i = 0; i < 4; ++i) {
    G723DecSubframe& s = p.subframes[i];
    // Holds 24 x adaptive index + fixed index: 1000 gives 41 and 16. With the bound of 170, the
    // values 4080 to 4095 make the frame invalid.
    int32_t value = reader.Read(12);
    int32_t bound = 170;
    if (p.rate == kRate63 && p.lags[i >> 1] < kSubframe - 2) {
      s.train = int16_t(value >> 11);
      value &= 0x7FF;
      bound = 85;
    }
    if (value / 24 >= bound) return false;
    s.adaptiveGain = int16_t(value / 24);
    s.fixedGain = int16_t(value % 24);
  }
  for (G723DecSubframe& s : p.subframes) s.grid = int16_t(reader.Read(1));
  if (p.rate == kRate63) {
    reader.Read(1);
    const int32_t high = reader.Read(13);
    // The top parts of the four position indices share 13 bits in mixed radix: 1000 splits into 1,
    // 2, 1 and 1. The largest value, 8191, gives a first part of 10, or at least 655360, for which
    // G723DecFixedVector places no pulses.
    const int32_t parts[4] = {(high / 90) / 9, (high / 90) % 9, (high % 90) / 9, (high % 90) % 9};
    for (int i = 0; i < 4; ++i) {
      const int width = i % 2 ? 14 : 16;
      p.subframes[i].positions = (parts[i] << width) + reader.Read(width);
    }
    for (int i = 0; i < 4; ++i) p.subframes[i].signs = int16_t(reader.Read(i % 2 ? 5 : 6));
  } else {
    for (G723DecSubframe& s : p.subframes) s.positions = reader.Read(12);
    for (G723DecSubframe& s : p.subframes) s.signs = int16_t(reader.Read(4));
  }
  return true;
}

}  // namespace

uint32_t G723DecFrameBytes(uint8_t first) { return uint32_t(kFrameBytes[first & 3]); }

void G723DecUnpack(const uint8_t* frame, bool erased, G723DecFrameParameters& p) {
  std::memset(&p, 0, sizeof p);
  if (erased) return;  // invalid, rate 6.3 kbit/s
  G723DecFieldReader reader = {frame, 0};
  const int kind = int(reader.Read(2));
  if (kind == 3) {
    p.type = kUntransmitted;
    p.valid = 1;
    return;
  }
  p.lspIndex = reader.Read(24);
  if (kind == 2) {
    p.type = kSid;
    p.sidGainIndex = int16_t(reader.Read(6));
    p.valid = 1;
    return;
  }
  p.type = kSpeech;
  p.rate = kind == 0 ? kRate63 : kRate53;
  // A frame with a bad field keeps its partly filled parameters but is concealed like a lost one.
  p.valid = G723DecUnpackSpeech(reader, p) ? 1 : 0;
}

void G723DecLspDecode(const int16_t* previous, int32_t index, bool valid, int16_t* lsp) {
  int16_t separation = 256, predictor = 12288;
  // Without a usable index, the prediction leans harder on the previous frame (23552 / 32768,
  // about 0.72, against 0.375) and the LSPs are kept further apart.
  if (!valid) {
    index = 0;
    separation = 512;
    predictor = 23552;
  }
  const int16_t* band0 = kLspBand0[(index >> 16) & 0xFF];
  const int16_t* band1 = kLspBand1[(index >> 8) & 0xFF];
  const int16_t* band2 = kLspBand2[index & 0xFF];
  int16_t residual[kOrder];
  for (int i = 0; i < 3; ++i) residual[i] = band0[i];
  for (int i = 0; i < 3; ++i) residual[3 + i] = band1[i];
  for (int i = 0; i < 4; ++i) residual[6 + i] = band2[i];
  for (int i = 0; i < kOrder; ++i) {
    const int16_t predicted = BasicOpMultR(BasicOpSub(previous[i], kLspDc[i]), predictor);
    lsp[i] = BasicOpAdd(BasicOpAdd(residual[i], predicted), kLspDc[i]);
  }
  for (int pass = 0; pass < 10; ++pass) {
    if (lsp[0] < 384) lsp[0] = 384;
    if (lsp[kOrder - 1] > 0x7E00) lsp[kOrder - 1] = 0x7E00;
    for (int i = 0; i < kOrder - 1; ++i) {
      const int16_t overlap = BasicOpSub(BasicOpAdd(lsp[i], separation), lsp[i + 1]);
      if (overlap > 0) {
        // Each neighbour moves by half the overlap: 1000 and 1100 at separation 256 become 922 and
        // 1178. An odd overlap leaves one unit over, which the tolerance of 4 in the check below
        // absorbs.
        const int16_t half = BasicOpShr(overlap, 1);
        lsp[i] = BasicOpSub(lsp[i], half);
        lsp[i + 1] = BasicOpAdd(lsp[i + 1], half);
      }
    }
    bool stable = true;
    for (int i = 0; i < kOrder - 1; ++i) {
      if (BasicOpSub(BasicOpSub(BasicOpAdd(lsp[i], separation), 4), lsp[i + 1]) > 0) stable = false;
    }
    if (stable) return;
  }
  // No stable set after ten passes, so the previous frame's LSPs are used; lsp must therefore not
  // share storage with previous.
  BasicOpCopy(previous, lsp, kOrder);
}

void G723DecLspToLpc(const int16_t* lsp, int16_t* a) {
  int16_t w[kOrder];
  for (int i = 0; i < kOrder; ++i) {
    int j = lsp[i] >> 7;
    j = j < 0 ? 0 : j > 510 ? 510 : j;
    const int32_t fraction = (lsp[i] & 0x7F) * 256 + 128;
    const int64_t v =
        (int64_t(G723DecCosine(j)) << 16) + 2 * int64_t(G723DecCosine(j + 1) - G723DecCosine(j)) * fraction;
    // Minus twice the interpolated cosine, the middle coefficient of each second-order factor.
    w[i] = BasicOpNegate(BasicOpRound(Saturate32(2 * v)));
  }
  int32_t p[6], q[6];
  auto start = [](int32_t* f, int16_t w0, int16_t w2) {
    f[0] = 0x10000000;
    f[1] = Saturate32((int64_t(w0) + w2) * 0x4000);
    f[2] = Saturate32(int64_t(w0) * w2 + 0x20000000);
  };
  auto grow = [](int32_t* f, int i, int16_t word) {
    auto product = [word](int32_t x) { return int32_t((int64_t(x) * word) >> 15); };
    // Multiplies in one more factor at half scale. The polynomial is symmetric, so the unstored
    // f[i + 1] equals f[i - 1] and their halves add up to one whole. The update is in place: it
    // must run from the top down to still find the old lower terms.
    f[i + 1] = BasicOpLAddSat(product(f[i]), f[i - 1]);
    for (int j = i; j >= 2; --j) f[j] = Saturate32(int64_t(product(f[j - 1])) + (f[j] >> 1) + (f[j - 2] >> 1));
    f[0] >>= 1;
    f[1] = Saturate32(((int64_t(word) << 16) >> i) + f[1]) >> 1;
  };
  start(p, w[0], w[2]);
  start(q, w[1], w[3]);
  for (int i = 2; i <= 4; ++i) {
    grow(p, i, w[2 * i]);
    grow(q, i, w[2 * i + 1]);
  }
  for (int i = 0; i < 5; ++i) {
    const int64_t sum = int64_t(p[i]) + p[i + 1];
    // Negated because the synthesis filter adds its products. After three halvings and the factor
    // 8, a coefficient of 1.0 is 8192.
    a[i] = BasicOpNegate(BasicOpRound(Saturate32(8 * int64_t(Saturate32(sum - q[i] + q[i + 1])))));
    a[9 - i] = BasicOpNegate(BasicOpRound(Saturate32(8 * int64_t(Saturate32(sum + q[i] - q[i + 1])))));
  }
}

void G723DecLspInterpolate(const int16_t* previous, const int16_t* lsp, int16_t (*lpc)[kOrder]) {
  for (int k = 0; k < 4; ++k) {
    // The weight is negative since +1.0 does not fit in Q15. Going from 1000 to 2000 gives 1250,
    // 1500, 1750 and 2000.
    const int16_t f = int16_t(-8192 * (k + 1));
    int16_t mixed[kOrder];
    for (int i = 0; i < kOrder; ++i)
      mixed[i] = BasicOpRound(BasicOpLMsu(BasicOpLMac(BasicOpDepositHigh(previous[i]), f, previous[i]), f, lsp[i]));
    G723DecLspToLpc(mixed, lpc[k]);
  }
}

}  // namespace zkaudec::g723
