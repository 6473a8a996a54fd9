// Standard engine reconstruction: levels to 27.5 fixed-point coefficients by the exponents (or the envelope) and
// the total gain, noise substitution, mid/side, the inverse MDCT and overlap, and the frame's PCM.
#include "common/basic_op.h"
#include "decoders/wma/downmix.h"
#include "decoders/wma/mdct.h"
#include "decoders/wma/standard/standard.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zkaudec::wma {
namespace {

// The fixed shifts of 24 and 11 below are built on this value, so it can't be changed alone.
constexpr int kFractionBits = 5;  // of the coefficients and the channel buffers

uint32_t Log2(uint32_t v) { return uint32_t(std::bit_width(v) - 1); }

// The noise generator: a linear congruential state, its output differenced.
int32_t Noise(WmaDecStdEngine& e) {
  // Unsigned arithmetic makes the state wrap modulo 2^32. Each call advances it, so the order in
  // which bins and channels draw noise is part of the result.
  e.noiseState = e.noiseState * 1664525u + 1013904223u;
  const auto s = int32_t(e.noiseState);
  // This is 5/16 of the state, so the difference of two such values stays within 32 bits.
  const int32_t r = (s >> 2) + (s >> 4);
  const int32_t sample = r - e.noisePrevious;
  e.noisePrevious = r;
  return sample;
}

int32_t ScaledNoise(WmaDecStdEngine& e, WmaDecPseudoFloat scale, int shift) {
  // The doubled high part of the product is the sample times mantissa / 32768; the exponent and
  // the caller's `shift` then set the fixed-point position of the result.
  return WmaDecShiftBy(Saturate32(2 * ((int64_t(scale.mantissa) * Noise(e)) >> 16)), scale.exponent + shift);
}

void WmaDecStdNoiseFill(WmaDecStdEngine& e, int32_t* block, WmaDecPseudoFloat scale, uint32_t from, uint32_t to) {
  // Shift 24 yields noise with 5 fractional bits, at the same strength that shift 13 yields with
  // 16 in WmaDecStdNoisyCoef: the two differ by 16 - 5 = 11.
  for (uint32_t i = from; i < to; ++i) block[i] = ScaledNoise(e, scale, 24);
}

// A level with the noise under it, scaled: `level` advances through the decoded levels.
void WmaDecStdNoisyCoef(WmaDecStdEngine& e, int32_t* block, const int32_t*& level, WmaDecPseudoFloat noise,
                        WmaDecPseudoFloat scale, uint32_t from, uint32_t to) {
  for (uint32_t i = from; i < to; ++i) {
    // The level is raised to 16 fractional bits so that noise smaller than one level step survives
    // the addition; the shift by 11 below returns to 5 bits.
    const int32_t t = Saturate32(int64_t(*level++) * 65536 + ScaledNoise(e, noise, 13));
    block[i] = WmaDecShiftBy(Saturate32(2 * ((int64_t(scale.mantissa) * t) >> 16)), scale.exponent + 11);
  }
}

// Walks bins [from, to) of the current block in runs that lie in one band of the channel's exponent layout,
// calling f(band, first, end). The layout is at the exponent block length, both lengths powers of two.
template <class F>
void ForExponentRuns(const WmaDecStdEngine& e, const WmaDecStdChannel& ch, uint32_t from, uint32_t to, F f) {
  const WmaDecStdBandLayout& bands = ch.exponentBands;
  const uint32_t length = e.currentLength, exponentLength = e.exponentBlockLength;
  const bool coarser = exponentLength >= length;
  const uint32_t shift = coarser ? Log2(exponentLength / length) : Log2(length / exponentLength);
  const auto toExponent = [&](uint32_t bin) { return coarser ? bin << shift : bin >> shift; };
  // Edges are rounded to the nearest bin when the exponents come from a longer block: at shift 2,
  // edge 42 maps to bin 11 and edge 41 to bin 10.
  const auto toBin = [&](uint32_t edge) { return coarser ? (edge + ((1u << shift) >> 1)) >> shift : edge << shift; };
  uint32_t j = 0;
  for (uint32_t bin = from; bin < to;) {
    while (j + 1 < bands.count && uint32_t(bands.edges[j + 1]) <= toExponent(bin)) ++j;
    // The last band takes whatever is left up to `to`, even past its own upper edge.
    uint32_t end = j + 1 < bands.count ? std::min(toBin(uint32_t(bands.edges[j + 1])), to) : to;
    // Rounding can put an edge at or before the current bin: at shift 2, bin 10 stands for 40,
    // below edge 41, yet that edge maps to bin 10. Taking one bin keeps the walk moving.
    if (end <= bin) end = bin + 1;
    f(j, bin, end);
    bin = end;
  }
}

WmaDecPseudoFloat BandScale(const WmaDecStdChannel& ch, uint32_t j) {
  // Relative to maxExponent, a band at the maximum scales by 1.0 and one 16 steps below it by 0.1.
  return WmaDecPow10(ch.exponent[j] - ch.maxExponent, 16);
}

// Sets the levels aside and clears the block for the coefficients.
const int32_t* SetLevelsAside(WmaDecStdEngine& e, WmaDecStdChannel& ch) {
  // The levels are packed from the start of the block, while coefficients belong at their own
  // bins, so writing in place would overwrite levels still to be read. There is one such buffer
  // for all channels: the returned pointer holds good only until the next call.
  int32_t* levels = e.levels.get();
  std::memcpy(levels, ch.block, ch.coefficientCount * sizeof *levels);
  std::fill(ch.block, ch.block + e.currentLength, 0);
  return levels;
}

// Without noise, each run of bins takes its levels and is multiplied by the total gain,
// 10^(totalGain / 20), times its band's scale. Bins outside the coded range keep the zeros from
// SetLevelsAside.
void Exponents(WmaDecStdEngine& e, WmaDecStdChannel& ch) {
  const WmaDecPseudoFloat gain = WmaDecPow10(int32_t(e.totalGain), 20);
  const uint32_t start = e.blockCoefficientStart;
  const int32_t* levels = SetLevelsAside(e, ch);
  ForExponentRuns(e, ch, start, e.blockCoefficientEnd, [&](uint32_t j, uint32_t first, uint32_t end) {
    for (uint32_t i = first; i < end; ++i) ch.block[i] = levels[i - start];
    WmaDecPfScaleRun(ch.block, WmaDecPfMul(gain, BandScale(ch, j)), first, end);
  });
}

// The first noise band's bins [start, end) for band j, or an empty range.
struct Span {
  uint32_t start, end;
};
Span NoiseSpan(const WmaDecStdEngine& e, uint32_t j) {
  const WmaDecStdBandLayout& bands = *e.bands;
  const uint32_t start = std::max<uint32_t>(bands.edges[j], e.noiseStartBin);
  const uint32_t end = std::min<uint32_t>(bands.edges[j + 1], e.blockCoefficientEnd);
  // A band that ends before the noise start bin, or begins past the coefficient end, comes out
  // empty rather than reversed, so the unsigned width can't wrap.
  return {start, std::max(start, end)};
}

// sqrt(P_j / P_last) of the noise bands' powers; the last 1.0. `power(j, span)` gives P_j.
template <class Power>
void WmaDecStdBandPowers(const WmaDecStdEngine& e, const WmaDecStdChannel& ch, WmaDecPseudoFloat* out, Power power) {
  // kMaxBands is no valid band index and marks that no noise band was found.
  uint32_t last = kMaxBands;
  for (uint32_t j = e.firstNoiseBand; j < e.bands->count; ++j) {
    const Span span = NoiseSpan(e, j);
    if (span.start >= e.blockCoefficientEnd) break;
    if (!ch.noiseBand[j]) continue;
    out[j] = power(j, span);
    last = j;
  }
  if (last == kMaxBands) return;
  // out[last] is the divisor of the other bands, so it is replaced by 1.0 only after this loop.
  for (uint32_t j = e.firstNoiseBand; j < last; ++j)
    if (ch.noiseBand[j]) out[j] = WmaDecPfSqrt(WmaDecPfDiv(out[j], out[last]));
  out[last] = kPfOne;
}

// Walks the bands from the noise start bin to the coefficient end: coded(start, end) for a coded band,
// noise(band, start, end) for a band replaced by noise.
template <class Coded, class Noise>
void ForNoiseRegion(const WmaDecStdEngine& e, const WmaDecStdChannel& ch, Coded coded, Noise noise) {
  // Bands are visited in ascending order, which the callbacks rely on: coded bands take the next
  // levels in sequence, and a noise band takes none.
  for (uint32_t j = e.firstNoiseBand; j < e.bands->count; ++j) {
    const Span span = NoiseSpan(e, j);
    if (span.start >= e.blockCoefficientEnd) break;
    if (ch.noiseBand[j]) {
      noise(j, span.start, span.end);
    } else {
      coded(span.start, span.end);
    }
  }
}

// Fills the whole block in ascending bins: noise below the coded range, levels with noise under
// them, the region where bands are either coded or replaced by noise, and noise above the end. The
// band powers are worked out in between but draw no noise, so the generator's sequence follows the
// bins.
void ExponentsWithNoise(WmaDecStdEngine& e, WmaDecStdChannel& ch) {
  const WmaDecPseudoFloat gain = WmaDecPow10(int32_t(e.totalGain), 20), noise = e.noiseMultiplier;
  const WmaDecPseudoFloat noiseGain = WmaDecPfMul(gain, noise);
  const uint32_t start = e.blockCoefficientStart, end = e.blockCoefficientEnd;
  const int32_t* level = SetLevelsAside(e, ch);
  int32_t* block = ch.block;
  ForExponentRuns(e, ch, 0, start, [&](uint32_t j, uint32_t first, uint32_t stop) {
    WmaDecStdNoiseFill(e, block, WmaDecPfMul(BandScale(ch, j), noiseGain), first, stop);
  });
  const auto coded = [&](uint32_t from, uint32_t to) {
    ForExponentRuns(e, ch, from, to, [&](uint32_t j, uint32_t first, uint32_t stop) {
      WmaDecStdNoisyCoef(e, block, level, noise, WmaDecPfMul(BandScale(ch, j), gain), first, stop);
    });
  };
  coded(start, e.noiseStartBin);
  WmaDecPseudoFloat powers[kMaxBands] = {};
  // A band's power is the mean of its squared exponent scales, weighted by the bins each covers.
  // The exponents needn't be taken relative to maxExponent, as a common factor cancels in the
  // ratio to the last band.
  WmaDecStdBandPowers(e, ch, powers, [&](uint32_t, Span span) {
    WmaDecPseudoFloat sum = {0, 0};
    ForExponentRuns(e, ch, span.start, span.end, [&](uint32_t j, uint32_t first, uint32_t stop) {
      const WmaDecPseudoFloat x = WmaDecPow10(ch.exponent[j], 16);
      // The share of the span in Q19: 3 bins of 12 give 131072, or 0.25. The shift fits 32 bits
      // for runs under 8192 bins, and an empty span never gets here to divide by zero.
      const WmaDecPseudoFloat share = WmaDecPfFromFixed(int32_t(((stop - first) << 19) / (span.end - span.start)), 19);
      sum = WmaDecPfAdd(sum, WmaDecPfMul(WmaDecPfMul(x, x), share));
    });
    return sum;
  });
  ForNoiseRegion(e, ch, coded, [&](uint32_t j, uint32_t from, uint32_t to) {
    // The decoded noise level stands in for both the total gain and the noise multiplier, neither
    // of which is applied here.
    const WmaDecPseudoFloat bandScale = WmaDecPfMul(WmaDecPow10(ch.noiseLevel[j], 20), powers[j]);
    ForExponentRuns(e, ch, from, to, [&](uint32_t k, uint32_t first, uint32_t stop) {
      WmaDecStdNoiseFill(e, block, WmaDecPfMul(BandScale(ch, k), bandScale), first, stop);
    });
  });
  if (end < e.currentLength) {
    uint32_t lastBand = 0;
    // A walk over the single bin end - 1 finds the exponent band there, whose scale then serves
    // for all the bins above.
    ForExponentRuns(e, ch, end - 1, end, [&](uint32_t j, uint32_t, uint32_t) { lastBand = j; });
    WmaDecStdNoiseFill(e, block, WmaDecPfMul(BandScale(ch, lastBand), noiseGain), end, e.currentLength);
  }
}

// Does the work of the two exponent functions with a scale for each bin, taken from the curve and
// divided by its maximum, in place of one for each band.
void Envelope(WmaDecStdEngine& e, WmaDecStdChannel& ch) {
  const WmaDecPseudoFloat gain = WmaDecPow10(int32_t(e.totalGain), 20);
  const WmaDecPseudoFloat scale = WmaDecPfDiv(gain, WmaDecPfFromFixed(int32_t(ch.curveMax), 21));
  const uint32_t start = e.blockCoefficientStart, end = e.blockCoefficientEnd, bits = e.coefficientBits;
  const uint32_t* v = ch.curve;
  const int32_t* level = SetLevelsAside(e, ch);
  int32_t* block = ch.block;
  if (!e.noise) {
    for (uint32_t k = start; k < end; ++k) {
      // Moves the level up to the top of 16 bits to keep precision, and the later shift takes the
      // places back: with bits = 10, level 5 becomes 160. A level must stay below 2^bits in
      // magnitude to fit.
      const auto q = int16_t(*level++ * (1 << (15 - bits)));
      const int64_t shaped = (int64_t(v[k]) * q) >> 16;
      block[k] = WmaDecShiftBy(Saturate32(((shaped * scale.mantissa) >> 16) * 4), scale.exponent - int32_t(bits) + 16);
    }
    return;
  }
  const WmaDecPseudoFloat noise = e.noiseMultiplier;
  // The curve is unsigned and the conversion signed, so values above INT32_MAX are capped lest
  // they turn negative.
  const auto at = [&](uint32_t k) { return WmaDecPfFromFixed(int32_t(std::min<uint32_t>(v[k], INT32_MAX)), 21); };
  // Bins below the coded range have no shape of their own here and share the curve's value at the
  // first coded bin.
  const WmaDecPseudoFloat below = WmaDecPfMul(WmaDecPfMul(at(start), noise), scale);
  WmaDecStdNoiseFill(e, block, below, 0, start);
  const auto coded = [&](uint32_t from, uint32_t to) {
    for (uint32_t k = from; k < to; ++k)
      WmaDecStdNoisyCoef(e, block, level, noise, WmaDecPfMul(at(k), scale), k, k + 1);
  };
  coded(start, e.noiseStartBin);
  WmaDecPseudoFloat powers[kMaxBands] = {};
  WmaDecStdBandPowers(e, ch, powers, [&](uint32_t, Span span) -> WmaDecPseudoFloat {
    uint64_t sum = 0;
    for (uint32_t k = span.start; k < span.end; ++k) sum += uint64_t(v[k]) * v[k];
    // An empty span also leaves here, before the division by its width.
    if (sum == 0) return {0, 0};
    const int l = std::countl_zero(sum) - 1;
    const auto mean = int32_t(int64_t((sum << l) >> 32) / int64_t(span.end - span.start));
    const int o = mean == 0 ? 31 : std::countl_zero(uint32_t(mean)) - 1;
    // The squares carry 42 fractional bits, which the exponent accounts for. A flat curve of
    // 0x200000 over 4 bins sums to 2^44, so l = 18, mean = 2^28 and o = 2, giving {0x4000, -1}, or
    // 1.0.
    return {int32_t(uint32_t(mean) << o) >> 16, l + o - 21};
  });
  const WmaDecPseudoFloat inverseMax = WmaDecPfDiv(kPfOne, WmaDecPfFromFixed(int32_t(ch.curveMax), 21));
  ForNoiseRegion(e, ch, coded, [&](uint32_t j, uint32_t from, uint32_t to) {
    const WmaDecPseudoFloat bandScale =
        WmaDecPfMul(WmaDecPfMul(WmaDecPow10(ch.noiseLevel[j], 20), powers[j]), inverseMax);
    for (uint32_t k = from; k < to; ++k) WmaDecStdNoiseFill(e, block, WmaDecPfMul(at(k), bandScale), k, k + 1);
  });
  if (end < e.currentLength && end > 0)
    WmaDecStdNoiseFill(e, block, WmaDecPfMul(WmaDecPfMul(at(end - 1), noise), scale), end, e.currentLength);
}

// Decodes blocks until they fill the frame. Within a block, the levels of all channels are read
// before any is rebuilt, and mid/side comes before the inverse transform. The first failure ends
// the frame at once.
Result WmaDecStdFrame(WmaDecState& s, WmaDecStdEngine& e) {
  e.shortBlocks = 0;
  for (uint32_t filled = 0; filled < s.frameLength;) {
    if (Result r = WmaDecStdBlockHeader(s, e); Failed(r)) return r;
    const uint32_t length = e.currentLength;
    // Checked before anything is written, as the channel buffer ends with the frame: after 1536 of
    // 2048 values, a block of 1024 is refused.
    if (filled + length > s.frameLength) return CodecErrBadData;
    for (uint32_t c = 0; c < s.channels; ++c) {
      WmaDecStdChannel& ch = e.channel[c];
      // An uncoded channel thus holds silence, both for mid/side and for the overlap.
      std::fill(ch.block, ch.block + length, 0);
      if (!ch.coded) continue;
      if (Result r = WmaDecStdCoefficients(s.frameReader, s, e, c); Failed(r)) return r;
    }
    for (uint32_t c = 0; c < s.channels; ++c) {
      WmaDecStdChannel& ch = e.channel[c];
      if (!ch.coded) continue;
      if (!e.huffmanExponents)
        Envelope(e, ch);
      else if (e.noise)
        ExponentsWithNoise(e, ch);
      else
        Exponents(e, ch);
    }
    if (s.channels == 2 && e.midSide && (e.channel[0].coded || e.channel[1].coded)) {
      // One coded channel is enough to put content in both outputs, so both now need the inverse
      // transform: mid 100 with an uncoded side gives 100 and 100.
      e.channel[0].coded = e.channel[1].coded = true;
      int32_t* a = e.channel[0].block;
      int32_t* b = e.channel[1].block;
      for (uint32_t i = 0; i < length; ++i) {
        const int64_t mid = a[i], side = b[i];
        a[i] = Wrap32(mid + side);
        b[i] = Wrap32(mid - side);
      }
    }
    for (uint32_t c = 0; c < s.channels; ++c) {
      WmaDecStdChannel& ch = e.channel[c];
      if (ch.coded) WmaDecImdct(ch.block, length);
      // Runs for uncoded channels too, since the tail of the preceding block still has to be
      // overlapped.
      WmaDecWindowOverlap(ch.block, e.previousLength, length, false);
      ch.block += length;
    }
    // Updated only after the channel loop, because every channel overlaps against the same
    // previous length.
    e.previousLength = length;
    e.currentLength = e.nextLength;
    filled += length;
  }
  return S_OK;
}

}  // namespace

Result WmaDecStdDecodeFrame(WmaDecState& s, uint8_t* out, uint32_t* written) {
  WmaDecStdEngine& e = *s.standard;
  if (s.framesLeft == 0) {
    // The packet said no more frames begin here: what is left is padding.
    s.frameReader.bitsLeft = 0;
    s.moreFrames = false;
    return S_OK;
  }
  // The frame is counted off before it is decoded, so one that fails is still used up.
  --s.framesLeft;
  s.moreFrames = s.framesLeft > 0;
  const uint32_t n = s.frameLength;
  // Blocks start half a frame in, behind the tail kept from the last frame. With n = 2048 they
  // fill 1024 .. 3071, while 0 .. 2047 is put out.
  for (uint32_t c = 0; c < s.channels; ++c) e.channel[c].block = e.channel[c].bufferStart + n / 2;
  if (Result r = WmaDecStdFrame(s, e); Failed(r)) return r;
  const uint32_t stride = s.outputChannels;
  int16_t* pcm = e.pcm.get();
  if (s.mixing) {
    // The inputs are accumulated into the output, so it has to start from zero.
    std::fill(pcm, pcm + size_t(stride) * n, int16_t(0));
    for (uint32_t o = 0; o < stride; ++o)
      for (uint32_t c = 0; c < s.mixedInputs; ++c)
        WmaDecMixAdd(pcm + o, e.channel[c].bufferStart, n, s.matrix[o][c], stride, kFractionBits, 0, 0);
  } else {
    for (uint32_t c = 0; c < std::min<uint32_t>(s.channels, stride); ++c)
      WmaDecPcmOut(e.channel[c].bufferStart, pcm + c, 0, n, kFractionBits, stride);
  }
  *written = stride * n * 2;
  // The caller's buffer must hold stride * n samples of two bytes: 8192 bytes for two channels of
  // 2048.
  std::memcpy(out, pcm, *written);
  for (uint32_t c = 0; c < s.channels; ++c) {
    int32_t* start = e.channel[c].bufferStart;
    // Keeps the half frame not yet put out as the next frame's tail. It overwrites the start of
    // this frame's output, so it must come after the PCM is written.
    std::memmove(start, start + n, n / 2 * sizeof *start);
  }
  return S_OK;
}

}  // namespace zkaudec::wma
