// The frame's down-mix matrix from the stream's channel layout to the configured output layout.
#include "common/basic_op.h"
#include "decoders/ac3/stages.h"
#include "decoders/ac3/tables/constants.h"

#include <algorithm>
#include <cstdlib>

namespace zkaudec::ac3 {
namespace {

// Canonical speaker slots.
constexpr int kL = 0, kC = 1, kR = 2, kLs = 3, kRs = 4, kLfeSlot = 5;
constexpr int kS = kLs;  // the single surround of 2/1 and 3/1

// Indexed by acmod, then by coded channel order. For acmod 7 the coded channel 3 maps to slot kLs.
// The LFE entry follows the last full-bandwidth channel, and the entries after it are zero filler,
// so a reader must stop at the stream's channel count.
constexpr std::array<std::array<uint8_t, kMaxSlots>, 8> kSlots = {{
    {kL, kR, kLfeSlot},
    {kC, kLfeSlot},
    {kL, kR, kLfeSlot},
    {kL, kC, kR, kLfeSlot},
    {kL, kR, kS, kLfeSlot},
    {kL, kC, kR, kS, kLfeSlot},
    {kL, kR, kLs, kRs, kLfeSlot},
    {kL, kC, kR, kLs, kRs, kLfeSlot},
}};
// Front and surround counts by acmod. Entry 0, two independent programmes, counts as two fronts.
constexpr std::array<uint8_t, 8> kFronts = {2, 1, 2, 3, 2, 3, 2, 3};
constexpr std::array<uint8_t, 8> kSurrounds = {0, 0, 0, 0, 1, 1, 2, 2};

constexpr int16_t kUnity = 16384;  // the matrix works at half scale; rows are normalised afterwards
constexpr int16_t kHalf = 8192;
constexpr int16_t kMinus3dB = 11585;  // kUnity / sqrt(2)

int16_t Mult(int16_t a, int16_t b) { return Saturate16((int32_t(a) * b) >> 15); }

using Matrix = std::array<std::array<int16_t, kMaxSlots>, kMaxSlots>;

// Matrix rows are output slots and columns are input slots. The two programmes use the left and
// right columns, matching the first row of kSlots.
void DualMono(Matrix& m, int outFronts, int choice) {
  const int ch1 = kL;
  const int ch2 = kR;
  // With three front outputs, one programme or a mix goes to the centre alone, while the stereo
  // choice still uses left and right.
  const bool centreOnly = outFronts == 1 || (outFronts == 3 && choice != Ac3DecDualMonoStereo);
  if (centreOnly) {
    if (choice == Ac3DecDualMonoFirst) m[kC][ch1] = kUnity;
    if (choice == Ac3DecDualMonoSecond) m[kC][ch2] = kUnity;
    // A single output cannot keep the programmes apart, so the stereo choice is mixed here just
    // like the mixing choice.
    if (choice >= Ac3DecDualMonoStereo) m[kC][ch1] = m[kC][ch2] = kHalf;
    return;
  }
  switch (choice) {
    case Ac3DecDualMonoFirst:
      m[kL][ch1] = m[kR][ch1] = kMinus3dB;
      break;
    case Ac3DecDualMonoSecond:
      m[kL][ch2] = m[kR][ch2] = kMinus3dB;
      break;
    case Ac3DecDualMonoStereo:
      m[kL][ch1] = m[kR][ch2] = kUnity;
      break;
    default:
      m[kL][ch1] = m[kL][ch2] = m[kR][ch1] = m[kR][ch2] = kHalf;
      break;
  }
}

// Writes only the nonzero gains and relies on the matrix starting out as zero. g is the centre mix
// level.
void Fronts(Matrix& m, int out, int inFronts, int16_t g) {
  const int outFronts = kFronts[out];
  if (outFronts == 1) {
    if (inFronts == 1) m[kC][kC] = kUnity;
    if (inFronts >= 2) m[kC][kL] = m[kC][kR] = kHalf;
    if (inFronts == 3) m[kC][kC] = Mult(g, kHalf);
    return;
  }
  if (inFronts == 1) {
    if (outFronts == 2) {
      m[kL][kC] = m[kR][kC] = kMinus3dB;
    } else {
      m[kC][kC] = kUnity;
    }
    return;
  }
  m[kL][kL] = m[kR][kR] = kUnity;
  if (inFronts == 3) {
    if (outFronts == 3) {
      m[kC][kC] = kUnity;
    } else {
      // Halving takes the Q15 level to the matrix's half scale: 23170 becomes 11585.
      m[kL][kC] = m[kR][kC] = int16_t(g >> 1);
    }
  }
}

// Adds surround columns beside what Fronts wrote. A single surround is read from column kS, which
// is the same index as kLs. h is the surround mix level.
void Surrounds(Matrix& m, int out, int inSurrounds, int16_t h) {
  if (inSurrounds == 0) return;
  const int16_t o = int16_t(h >> 1);
  if (kFronts[out] == 1) {
    if (inSurrounds == 1) m[kC][kS] = Mult(h, kHalf);
    if (inSurrounds == 2) m[kC][kLs] = m[kC][kRs] = Mult(h, kHalf);
    return;
  }
  switch (kSurrounds[out]) {
    case 0:
      // Each surround joins its own side; a single one goes to both at -3 dB.
      if (inSurrounds == 1) m[kL][kS] = m[kR][kS] = Mult(h, kMinus3dB);
      if (inSurrounds == 2) m[kL][kLs] = m[kR][kRs] = o;
      break;
    case 1:
      if (inSurrounds == 1) m[kS][kS] = kUnity;
      if (inSurrounds == 2) m[kS][kLs] = m[kS][kRs] = o;
      break;
    default:
      if (inSurrounds == 1) m[kLs][kS] = m[kRs][kS] = kMinus3dB;
      if (inSurrounds == 2) m[kLs][kLs] = m[kRs][kRs] = kUnity;
      break;
  }
}

}  // namespace

std::span<const uint8_t> Ac3DecSpeakerSlots(int acmod) { return kSlots[acmod]; }

// Has to agree with the outputChannels value that Ac3DecBuildDownmix computes from the same mode
// byte.
int Ac3DecOutputChannels(uint8_t modeByte, uint8_t acmod, uint8_t lfeon) {
  if (modeByte == kModeAsCoded) return kNfchans[acmod] + lfeon;
  return kNfchans[modeByte & 7] + ((modeByte & Ac3DecOutputModeLfe) ? 1 : 0);
}

// Scales a row so that its gains sum to at most 32768, which keeps full-scale inputs from
// exceeding full scale. For 16384 and 11585 the sum is 27969, giving 19195 and 13572. A row with
// one nonzero entry becomes 32767 whatever that entry was.
void Ac3DecNormalizeRow(std::array<int16_t, kMaxSlots>& row) {
  int32_t sum = 0;
  for (int16_t e : row) sum += std::abs(int32_t(e));
  // An output without any source stays silent, and the division below is avoided.
  if (sum == 0) return;
  for (int16_t& e : row) e = int16_t(std::min<int32_t>((std::abs(int32_t(e)) << 15) / sum, 32767));
}

void Ac3DecBuildDownmix(const Ac3DecBsi& bsi, uint8_t modeByte, Ac3DecDownmix& downmix) {
  downmix = {};
  downmix.inputAcmod = bsi.acmod;
  downmix.inputChannels = uint8_t(bsi.nfchans + bsi.lfeon);
  if (modeByte == kModeAsCoded) {
    downmix.outputAcmod = bsi.acmod;
    downmix.outputChannels = downmix.inputChannels;
    return;
  }
  const int lfeBit = (modeByte & Ac3DecOutputModeLfe) ? 1 : 0;
  downmix.outputAcmod = uint8_t(modeByte & 7);
  downmix.outputChannels = uint8_t(kNfchans[downmix.outputAcmod] + lfeBit);
  // When the layouts match, the matrix is left all zero, so a consumer must compare the layout
  // fields before using it.
  if (downmix.outputAcmod == bsi.acmod && lfeBit == bsi.lfeon) return;

  // An output of two independent programmes only makes sense for such a stream; others go to 2/0.
  const int in = bsi.acmod;
  // Only the matrix is built for 2/0 here; outputAcmod still reports 0.
  const int out = (downmix.outputAcmod == 0 && in != 0) ? 2 : downmix.outputAcmod;
  Matrix& m = downmix.matrix;
  if (in == 0) {
    DualMono(m, kFronts[out], (modeByte >> 4) & 3);
  } else {
    Fronts(m, out, kFronts[in], kCentreMixLevel[bsi.cmixlev]);
    Surrounds(m, out, kSurrounds[in], kSurroundMixLevel[bsi.surmixlev]);
  }
  // The LFE passes only to an LFE output and is not mixed into the other speakers.
  if (lfeBit && bsi.lfeon) m[kLfeSlot][kLfeSlot] = kUnity;
  // Normalising comes last because Fronts and Surrounds both add entries to the same rows.
  for (auto& row : m) Ac3DecNormalizeRow(row);
}

}  // namespace zkaudec::ac3
