/*
 * Turns one frame's 16-bit channel blocks into interleaved output: spread over six fixed outputs,
 * repeated from a single block, or mixed to a pair that may be folded to mono. The two setters
 * write mix parameters into generation 0 of the stage and restart its expiry count. The conversion
 * ages that count, picks the current or previous generation, moves the current one back, and then
 * chooses a path from the channel counts and a layout code.
 */
#include "decoders/aac/output.h"

#include "common/sample_store.h"
#include "decoders/aac/arith.h"

#include <cstring>

namespace zkaudec::aac {
namespace {

constexpr int16_t kDefaultCoefficient = 23170;  // 1/sqrt(2)
constexpr int16_t kMatrixCoefficient[4] = {23170, 16384, 11585, 0};
// Q15 of 1 / (1 + 1/sqrt(2) + the matrix coefficient at the same index): index 1 gives 1 / (1 +
// 0.7071 + 0.5) = 0.4531, which is 14847. The two tables must change together.
constexpr int16_t kMatrixNormalisation[4] = {13573, 14847, 15902, 19195};
constexpr int16_t kMixLevel[8] = {32767, 27558, 23167, 19530, 16384, 13828, 11633, 0};
constexpr uint8_t kExpiryFrames = 50;

void AacDecOutputResetGenerations(AacDecOutputStage& stage) {
  for (AacDecMixParameters& p : stage.generations) p = {32767, 32767, 0, 0, 0, 0};
  stage.framesSinceSet = 0;
}

int AacDecCountBits(uint32_t v) { return __builtin_popcount(v); }

inline int16_t AacDecOutputMean(int16_t a, int16_t b) { return static_cast<int16_t>((a >> 1) + (b >> 1)); }

// Stores the frame's channels (a blocks of the mask's positions, in position order) as six outputs
// C L R Ls Rs LFE; what the stream lacks stays silent, and a single back channel feeds both surrounds at -3 dB.
void AacDecOutputStoreSix(const int16_t* const* blocks, int count, int n, uint32_t mask, uint8_t* out) {
  // Output slot by position. Outer and inner front pairs share slots 1 and 2, side and back pairs
  // share 3 and 4; positions are visited in rising order, so the higher pair wins.
  static constexpr int8_t kSlot[kPositionCount] = {0, 1, 2, 1, 2, 3, 4, 3, 4, -1, 5};
  const int16_t* source[6] = {};
  const int16_t* backCentre = nullptr;
  int block = 0;
  for (int position = 0; position < kPositionCount && block < count; ++position) {
    if (!(mask >> position & 1)) continue;
    const int16_t* in = blocks[block++];
    if (position == kPosBackCentre) {
      backCentre = in;
      source[3] = source[4] = nullptr;
    } else {
      source[kSlot[position]] = in;
      if (kSlot[position] == 3 || kSlot[position] == 4) backCentre = nullptr;
    }
  }
  StoreInterleaved(out, uint32_t(n), 6, [&](uint32_t j, uint32_t c) -> int16_t {
    if (source[c]) return source[c][j];
    if (backCentre && (c == 3 || c == 4)) return Saturate16((int32_t(backCentre[j]) * kDefaultCoefficient) >> 15);
    return 0;
  });
}

}  // namespace

void AacDecOutputReset(AacDecOutputStage& stage) {
  stage = {};
  stage.expiryLimit = kExpiryFrames;
  AacDecOutputResetGenerations(stage);
}

// Changes generation 0 only, so a stage with `delayed` set applies the levels one conversion
// later. With both flags off, dseLevels becomes 0 and the mix returns to matrix or default
// coefficients.
void AacDecOutputSetDseLevels(AacDecOutputStage& stage, const AacDecAncillaryData& d) {
  AacDecMixParameters& p = stage.generations[0];
  p.centreGain = d.centreOn ? kMixLevel[d.centreValue & 7] : 32767;
  p.surroundGain = d.surroundOn ? kMixLevel[d.surroundValue & 7] : 32767;
  p.dseLevels = d.surroundOn || d.centreOn;
  stage.framesSinceSet = 0;
}

void AacDecOutputSetMatrixMixdown(AacDecOutputStage& stage, const AacDecAncillaryData& d) {
  AacDecMixParameters& p = stage.generations[0];
  if (d.matrixMixdownPresent) {
    p.matrixMixdownIdx = d.matrixMixdownIdx & 3;
    p.pseudoSurround = d.pseudoSurround;
  }
  p.matrixMixdownPresent = d.matrixMixdownPresent;
  stage.framesSinceSet = 0;
}

// Packs the counts as hex digits, with 0x1000 added for an LFE. Mask 0x587 (centre, left, right,
// back pair, LFE) counts 3 front, 0 side and 2 back, which gives 0x1203.
int AacDecOutputLayoutCode(uint32_t mask) {
  const int front = AacDecCountBits(mask & kFrontPositions), side = AacDecCountBits(mask & kSidePositions),
            back = AacDecCountBits(mask & kBackPositions);
  const int lfe = mask >> kPosLfe & 1;
  return front | side << 4 | (back + 16 * lfe) << 8;
}

void AacDecOutputConvert(AacDecOutputStage& stage, const int16_t* const* blocks, int a, int n, uint32_t mask,
                         uint8_t* out, int16_t* pair) {
  // Counts before comparing: with a limit of 50, that many conversions keep the levels and the
  // 51st clears both generations. A limit of 0 turns expiry off.
  if (stage.expiryLimit && ++stage.framesSinceSet > stage.expiryLimit) AacDecOutputResetGenerations(stage);
  // Must be copied before the next line overwrites the previous generation. Both lines run even
  // when nothing is stored, so the generations advance once per call.
  const AacDecMixParameters p = stage.generations[stage.delayed ? 1 : 0];
  stage.generations[1] = stage.generations[0];
  const int f = stage.outputChannels ? stage.outputChannels : a;
  if (n <= 0 || a <= 0) return;
  if (f == 6) {
    AacDecOutputStoreSix(blocks, a, n, mask, out);
    return;
  }
  if (a == 1) {
    StoreInterleaved(out, uint32_t(n), uint32_t(f), [&](uint32_t j, uint32_t) { return blocks[0][j]; });
    return;
  }
  // Two or more channels down to a pair first.
  const int16_t g = p.dseLevels ? p.centreGain : kDefaultCoefficient;
  const int16_t h = p.dseLevels ? p.surroundGain : kDefaultCoefficient;
  int32_t monoCoefficient = p.dseLevels ? 32767 : kDefaultCoefficient;
  // A frame with fewer channels than its layout names is treated as a layout the down-mix does not know.
  const int code = a >= AacDecCountBits(mask) ? AacDecOutputLayoutCode(mask) : -1;
  auto at = [&](int c, int j) { return int32_t(blocks[c][j]); };
  // In the mixes block 0 is the centre, 1 and 2 the front pair, then the surrounds. Terms are
  // shifted right before the 32-bit sum to make headroom, and the final shift completes 16 bits: 1
  // and 15, 2 and 14, or 3 and 13.
  switch (code) {
    case 0x003:
      for (int j = 0; j < n; ++j) {
        const int32_t c = at(0, j) * g;
        pair[2 * j] = Saturate16((((at(1, j) << 16) >> 1) + (c >> 1)) >> 15);
        pair[2 * j + 1] = Saturate16((((at(2, j) << 16) >> 1) + (c >> 1)) >> 15);
      }
      break;
    // The single back channel enters left and right with opposite signs, so it cancels when the
    // pair is folded to mono.
    case 0x103: {
      const int32_t s = p.dseLevels ? (kDefaultCoefficient * h) >> 16 : h;
      for (int j = 0; j < n; ++j) {
        const int32_t c = (at(0, j) * g) >> 2, sur = (at(3, j) * s) >> 2;
        pair[2 * j] = Saturate16((((at(1, j) << 16) >> 2) + c - sur) >> 14);
        pair[2 * j + 1] = Saturate16((((at(2, j) << 16) >> 2) + c + sur) >> 14);
      }
      break;
    }
    // In these four layouts blocks 3 and 4 are a second left and right pair: outer front, side or
    // back. An LFE is block 5 and stays out of the mix.
    case 0x203:
    case 0x1005:
    case 0x1023:
    case 0x1203:
      if (p.dseLevels) {
        for (int j = 0; j < n; ++j) {
          const int32_t c = (at(0, j) * g) >> 2;
          pair[2 * j] = Saturate16((((at(1, j) << 16) >> 2) + c + ((at(3, j) * h) >> 2)) >> 14);
          pair[2 * j + 1] = Saturate16((((at(2, j) << 16) >> 2) + c + ((at(4, j) * h) >> 2)) >> 14);
        }
      } else if (p.matrixMixdownPresent) {
        // The gains of front, surround and centre all carry this normalisation. Index 3 has a
        // matrix coefficient of 0, so the surrounds drop out.
        const int32_t k = kMatrixNormalisation[p.matrixMixdownIdx & 3];
        const int32_t cs = (k * kMatrixCoefficient[p.matrixMixdownIdx & 3]) >> 16;
        const int32_t cc = (k * kDefaultCoefficient) >> 16;
        monoCoefficient = k;
        for (int j = 0; j < n; ++j) {
          const int32_t c = (at(0, j) * cc) >> 1;
          pair[2 * j] = Saturate16((((at(3, j) * cs) >> 1) + ((at(1, j) * k) >> 1) + c) >> 15);
          pair[2 * j + 1] = Saturate16((((at(4, j) * cs) >> 1) + ((at(2, j) * k) >> 1) + c) >> 15);
        }
      } else {
        for (int j = 0; j < n; ++j) {
          const int32_t c = (at(0, j) * g) >> 3, ls = (at(3, j) * h) >> 3, rs = (at(4, j) * h) >> 3;
          pair[2 * j] = Saturate16((((at(1, j) << 16) >> 3) + c - ls - rs) >> 13);
          pair[2 * j + 1] = Saturate16((((at(2, j) << 16) >> 3) + c + ls + rs) >> 13);
        }
      }
      break;
    default: {
      // Left and right as decoded (also for a layout that the down-mix does not know: its front pair).
      int left = 0, right = a > 1 ? 1 : 0;
      // With a centre present, block 0 is not the left channel: layout code 0x1223 takes its front
      // pair from blocks 1 and 2.
      if (code > 0 && code != 0x002 && code != 0x1002 && (mask & 1) && a >= 3) left = 1, right = 2;
      if ((stage.twoChannelMode == 0 || stage.twoChannelMode > 3) && f == 2) {
        StorePair(out, uint32_t(n), blocks[left], blocks[right]);
        return;
      }
      for (int j = 0; j < n; ++j) {
        const int16_t l = blocks[left][j], r = blocks[right][j];
        switch (stage.twoChannelMode) {
          case 1:
            pair[2 * j] = pair[2 * j + 1] = Saturate16((int32_t(l) * kDefaultCoefficient) >> 16);
            break;
          case 2:
            pair[2 * j] = pair[2 * j + 1] = Saturate16((int32_t(r) * kDefaultCoefficient) >> 16);
            break;
          case 3:
            pair[2 * j] = pair[2 * j + 1] = AacDecOutputMean(l, r);
            break;
          default:
            pair[2 * j] = l, pair[2 * j + 1] = r;
            break;
        }
      }
      break;
    }
  }
  if (f == 2) {
    StoreInterleaved(out, uint32_t(n), 2, [&](uint32_t j, uint32_t c) { return pair[2 * j + c]; });
    return;
  }
  // Averages the pair and applies the coefficient chosen with the mix: 10000 and 10000 become 7070
  // with 23170, and 9999 with 32767.
  StoreInterleaved(out, uint32_t(n), 1, [&](uint32_t j, uint32_t) {
    return Saturate16(((pair[2 * j] * monoCoefficient >> 1) + (pair[2 * j + 1] * monoCoefficient >> 1)) >> 15);
  });
}

}  // namespace zkaudec::aac
