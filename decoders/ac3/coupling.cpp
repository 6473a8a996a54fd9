// Coefficient-domain tools: decoupling (A/52 7.4), rematrixing (7.5) and the dynamic range gain (7.7.1).
#include "decoders/ac3/fixed_point.h"
#include "decoders/ac3/stages.h"
#include "decoders/ac3/tables/constants.h"

#include <algorithm>

namespace zkaudec::ac3 {
namespace {

// Turns parsed block data into final transform coefficients, working in place on the per-slot
// buffers. Decoupling comes first and fills the coupled bins of the channels from one shared
// coupling channel. Rematrixing then restores left and right from sum and difference, and the
// dynamic range gain scales the result. The block loop has to keep that order, because rematrixing
// reads bins that decoupling may have written.
constexpr int kDynRangeShift = 11;  // the gains are Q11
constexpr int64_t kUnityGain = 1 << kDynRangeShift;

// A coupling coordinate's mantissa in Q15.
int16_t CouplingMantissa(int exp, int mant) { return int16_t(exp == 15 ? mant * 2048 : (mant + 16) * 1024); }

// The bins of a band times a coordinate, then 2^Doublings by saturating doublings: a value that reaches a limit
// stays there, so they give the saturated shift.
template <int Doublings>
void ScaleBand(const int32_t* coupling, int32_t* out, int bin, int end, int16_t coordinate) {
  for (; bin < end; ++bin) {
    int32_t value = BasicOpMulW(coupling[bin], coordinate);
    for (int k = 0; k < Doublings; ++k) value = BasicOpLAddSat(value, value);
    out[bin] = value;
  }
}

// Walks the coupling bands as adjacent runs of bins, starting at the coupling channel's first bin.
// Each output bin depends only on the coupling bin of the same index, so out may be the same
// buffer as coupling.
void DecoupleChannel(const Ac3DecBlock& block, const int32_t* coupling, int32_t* out, int ch) {
  const Ac3DecCouplingCoords& coords = block.cplco[ch];
  int bin = block.alloc[kCpl].start;
  for (int band = 0; band < block.ncplbnd; ++band) {
    // For example, mantissa 8 with exponent 3 gives (8 + 16) * 1024 = 24576, or 0.75 in Q15.
    // Exponent 15 drops the implied leading one, so there mantissa 8 gives 16384, or 0.5.
    const int16_t coordinate = CouplingMantissa(coords.exp[band], coords.mant[band]);
    // The constant 3 is the coordinate's factor of 8. With master 1 and exponent 2 the shift is 3
    // - 3 - 2 = -2, which is a right shift by 2.
    const int shift = 3 - 3 * coords.master - coords.exp[band];
    const int end = bin + block.cplBandSize[band];
    // The exponent is 0 to 15, so the shift is at most 3.
    switch (shift) {
      case 3:
        ScaleBand<3>(coupling, out, bin, end, coordinate);
        break;
      case 2:
        ScaleBand<2>(coupling, out, bin, end, coordinate);
        break;
      case 1:
        ScaleBand<1>(coupling, out, bin, end, coordinate);
        break;
      case 0:
        ScaleBand<0>(coupling, out, bin, end, coordinate);
        break;
      default: {
        // The clamp keeps the count valid for a 32-bit shift.
        const int down = std::min(-shift, 31);
        for (int k = bin; k < end; ++k) out[k] = BasicOpMulW(coupling[k], coordinate) >> down;
      }
    }
    bin = end;
  }
}

}  // namespace

// Channels below firstCoupled are left alone, so the caller must pass the lowest coupled channel,
// with the coupling coefficients already in its buffer.
void Ac3DecDecouple(const Ac3DecBlock& block, int nfchans, std::span<std::array<int32_t, 2 * kBins>, kMaxSlots> buffers,
                    int firstCoupled) {
  const int32_t* coupling = buffers[firstCoupled].data();
  // The first coupled channel's buffer holds the coupling channel, so it is decoupled last, in place.
  for (int ch = firstCoupled + 1; ch < nfchans; ++ch) {
    if (block.chincpl[ch]) DecoupleChannel(block, coupling, buffers[ch].data(), ch);
  }
  DecoupleChannel(block, coupling, buffers[firstCoupled].data(), firstCoupled);

  // Phase flags invert the right channel band by band. This has to follow the decoupling above,
  // which would otherwise overwrite the sign.
  if (nfchans == 2 && block.phsflginu && block.chincpl[1]) {
    int32_t* right = buffers[1].data();
    int bin = block.alloc[kCpl].start;
    for (int band = 0; band < block.ncplbnd; ++band) {
      const int end = bin + block.cplBandSize[band];
      if (!block.phsflg[band]) {
        bin = end;
        continue;
      }
      for (; bin < end; ++bin) right[bin] = WrapSub(0, right[bin]);
    }
  }
}

// Bins at or above the shorter channel's end are untouched, and a band that starts beyond it is
// skipped by the loop condition.
void Ac3DecRematrix(const Ac3DecBlock& block, int32_t* left, int32_t* right, uint16_t endLeft, uint16_t endRight) {
  const int limit = std::min(endLeft, endRight);
  for (int band = 0; band < block.nrematbd; ++band) {
    if (!block.rematflg[band]) continue;
    const int end = std::min<int>(kRematrixLimit[band + 1], limit);
    for (int bin = kRematrixLimit[band]; bin < end; ++bin) {
      // Both inputs are read before either is overwritten: 100 and 30 become 130 and 70.
      const int32_t l = left[bin];
      const int32_t r = right[bin];
      left[bin] = BasicOpLAddSat(l, r);
      right[bin] = BasicOpLSubSat(l, r);
    }
  }
}

void Ac3DecScaleByDynRange(int32_t* coefficients, int count, uint8_t dynrng) {
  if (dynrng == 0) return;  // unity gain
  const int64_t gain = kDynRangeGain[dynrng];
  if (gain <= kUnityGain) {
    // A cut cannot leave the 32-bit range.
    for (int i = 0; i < count; ++i) coefficients[i] = int32_t((gain * coefficients[i]) >> kDynRangeShift);
    return;
  }
  // A boost can overflow: with gain 4096, a coefficient of 2^30 would become 2^31 and is clamped
  // to 2^31 - 1.
  for (int i = 0; i < count; ++i) coefficients[i] = Saturate32((gain * coefficients[i]) >> kDynRangeShift);
}

void Ac3DecApplyDynRange(const Ac3DecState& state, const Ac3DecBsi& bsi, const Ac3DecBlock& block,
                         std::span<std::array<int32_t, 2 * kBins>, kMaxSlots> buffers, const Ac3DecSlotEnds& ends) {
  // Here the two channels are separate programmes, each with its own gain.
  if (bsi.acmod == 0) {
    Ac3DecScaleByDynRange(buffers[0].data(), ends[0], block.dynrng);
    Ac3DecScaleByDynRange(buffers[1].data(), ends[1], block.dynrng2);
    return;
  }
  if (state.twoChannel.on) {
    Ac3DecScaleByDynRange(buffers[0].data(), ends[0], block.dynrng);
    Ac3DecScaleByDynRange(buffers[state.twoChannel.second].data(), ends[state.twoChannel.second], block.dynrng);
    return;
  }
  for (int ch = 0; ch < bsi.nfchans + bsi.lfeon; ++ch)
    Ac3DecScaleByDynRange(buffers[ch].data(), ends[ch], block.dynrng);
}

}  // namespace zkaudec::ac3
