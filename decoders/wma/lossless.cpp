// The 9 Lossless engine's frames: headers, parameter sets, each subframe's residuals through the chain of
// predictors, and the PCM output.
#include "decoders/wma/lossless.h"

#include "common/sample_store.h"
#include "decoders/wma/fields.h"
#include "decoders/wma/lossless_arithmetic.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zkaudec::wma {
namespace {

// value x 2^e, for either sign of e.
int32_t ScaleByPowerOfTwo(int32_t value, int e) { return e >= 0 ? int32_t(uint32_t(value) << e) : value >> -e; }

// Both 0 and 1 give 0. A length of 2048 gives 11, so an 11-bit field holds each position from 0 to
// 2047.
uint32_t FloorLog2(uint32_t v) { return v <= 1 ? 0 : uint32_t(31 - std::countl_zero(v)); }

// What one subframe header says about its own tile. What outlasts the subframe, such as orders,
// coefficients and histories, goes into the engine instead.
struct Subframe {
  const WmaDecTile* tile;
  // Besides a fresh filter state, this makes each coded channel send its first sample in full, run
  // at doubled update speed throughout, and restart the second stage.
  bool newParameters;
  bool raw;
  bool stagePresent;
  // Low zero bits left out of the coded samples, put back as the last step of the subframe.
  uint32_t zeroShift;
};

Result WmaDecLosslessFrameHeader(BitReader& r, const WmaDecState& s, WmaDecLosslessEngine& e) {
  for (uint32_t c = 0; c < s.channels; ++c) e.channel[c].transient = -1;
  if (s.lengthPrefix) BitReaderSkip(r, s.offsetBits);
  if (Result result = WmaDecProTiles(r, s, WmaDecLengthCode::Lossless, e.tiling); result != S_OK) return result;
  if (s.byteField) BitReaderSkip(r, 8);
  return WmaDecReadTrims(r, s, e.leadingTrim, e.trailingTrim);
}

// Coefficients of `width` = p + 2 bits, p read first, each scaled from precision p to `shift`.
int32_t ReadScaledCoefficient(BitReader& r, uint32_t p, uint32_t shift) {
  // The sign is extended before scaling, so that a right shift keeps it. With p = 4 and shift = 8,
  // the 6 bits 110000 read as -16 and scale by 2^4 to -256.
  return ScaleByPowerOfTwo(WmaDecSignExtend(WmaDecReadBits(r, p + 2), p + 2), int(shift) - int(p));
}

// Must be followed by WmaDecLosslessFilterReset, which takes its ring positions from the orders
// read here. `filtersSent` tells that reset whether the coefficients just read are to survive it.
Result WmaDecLosslessParams(BitReader& r, const WmaDecState& s, WmaDecLosslessEngine& e, bool* filtersSent) {
  if (WmaDecReadBit(r)) return CodecErrBadData;  // a coding this decoder does not know
  e.prefilterOn = WmaDecReadBit(r);
  e.interChannel = WmaDecReadBit(r);
  e.crossFilterOn = WmaDecReadBit(r);
  // Orders and counts are checked before they are kept: a refused frame leaves the set in force for the next.
  if (e.prefilterOn) {
    const uint32_t count = WmaDecReadBits(r, 4) + 1, shift = WmaDecReadBits(r, 4);
    if (count > kMaxPrefilterOrder || shift > 12) return CodecErrBadData;
    e.prefilterCount = count;
    e.prefilterShift = shift;
    // Each value lies in 1 to 2^shift, so a tap weighs more than 0 and at most 1 once the sum is
    // shifted down. With a shift of 8 the range is 1 to 256.
    for (uint32_t k = 0; k < e.prefilterCount; ++k)
      e.prefilterCoefficient[k] = int32_t(WmaDecReadBits(r, e.prefilterShift) + 1);
  }
  if (e.crossFilterOn) {
    // The order is even by construction, and the bound leaves 2, 4, 6 or 8, the cases that
    // WmaDecLosslessCrossFilter tells apart.
    const uint32_t order = (WmaDecReadBits(r, 4) + 1) * 2, shift = WmaDecReadBits(r, 4);
    if (order > kMaxCrossOrder || shift > 12) return CodecErrBadData;
    e.crossOrder = order;
    e.crossShift = shift;
    // Sent coefficients have no defined continuation in the stream: such a frame cannot be decoded.
    if (WmaDecReadBit(r)) return CodecErrBadData;
  }
  *filtersSent = WmaDecReadBit(r);
  for (uint32_t c = 0; c < s.channels; ++c) {
    WmaDecLosslessChannel& ch = e.channel[c];
    const uint32_t filters = WmaDecReadBits(r, 3) + 1;
    if (filters > kMaxLmsFilters) return CodecErrBadData;
    // The orders of a channel are gathered here first, so that its count and orders change
    // together or not at all.
    uint32_t order[kMaxLmsFilters];
    for (uint32_t f = 0; f < filters; ++f) {
      // Orders are multiples of 8: a field of 0 gives 8, of 1 gives 16, of 127 gives 1024.
      order[f] = WmaDecReadBits(r, 7) * 8 + 8;
      if (order[f] > kMaxLmsOrder) return CodecErrBadData;
    }
    ch.filterCount = filters;
    for (uint32_t f = 0; f < filters; ++f) ch.filter[f].order = order[f];
    for (uint32_t f = 0; f < ch.filterCount; ++f) {
      ch.filter[f].shift = WmaDecReadBits(r, 4);
      if (ch.filter[f].shift > 12) return CodecErrBadData;
    }
    // Without sent coefficients the filters start from zero, which the reset after this call sees
    // to.
    if (!*filtersSent) continue;
    for (uint32_t f = 0; f < ch.filterCount; ++f) {
      WmaDecLms& filter = ch.filter[f];
      // Fewer coefficients than the order may be sent; the remaining taps stay zero.
      std::memset(filter.coefficient, 0, sizeof filter.coefficient);
      const uint32_t count = WmaDecReadBits(r, WmaDecBitLength(filter.order)) + 1;
      const uint32_t p = WmaDecReadBits(r, WmaDecBitLength(filter.shift + 1));
      for (uint32_t k = 0; k < count; ++k) {
        const int32_t value = ReadScaledCoefficient(r, p, filter.shift);
        // Coefficients beyond the order are still read, to keep the reader in step with the
        // stream, and then dropped.
        if (k < filter.order) filter.coefficient[k] = int16_t(value);
      }
    }
  }
  e.averagingShift = WmaDecReadBits(r, 3);
  // The accepted range is 1 to 127, and 1 means that the multiplication is skipped.
  e.levelMultiplier = WmaDecReadBits(r, 8) + 1;
  if (e.levelMultiplier >= 128) return CodecErrBadData;
  return S_OK;
}

// Puts the adaptive state back to its start, at allocation and after each new parameter set. The
// orders must be in place already.
void WmaDecLosslessFilterReset(const WmaDecState& s, WmaDecLosslessEngine& e, bool filtersSent) {
  std::memset(e.crossCoefficient, 0, sizeof e.crossCoefficient);
  std::memset(e.currentCoefficient, 0, sizeof e.currentCoefficient);
  std::memset(e.crossHistory, 0, sizeof e.crossHistory);
  std::memset(e.crossSign, 0, sizeof e.crossSign);
  // Valid history is the `crossOrder` entries from `crossPosition` on. Each sample writes one
  // place lower, and at 0 the window moves back to the upper half, so an empty ring starts at the
  // order.
  e.crossPosition = e.crossOrder;
  for (uint32_t c = 0; c < s.channels; ++c) {
    WmaDecLosslessChannel& ch = e.channel[c];
    std::memset(ch.prefilterHistory, 0, sizeof ch.prefilterHistory);
    std::memset(ch.stageHistory, 0, sizeof ch.stageHistory);
    for (WmaDecLms& filter : ch.filter) {
      // Sent coefficients were read just before this call and must not be cleared with the rest.
      if (!filtersSent) std::memset(filter.coefficient, 0, sizeof filter.coefficient);
      std::memset(&filter.history, 0, sizeof filter.history);
      std::memset(filter.update, 0, sizeof filter.update);
      filter.position = filter.order;
    }
    ch.highSpeedCarry = 0;
    ch.average = 0;
  }
}

// Reads the fields in stream order. New parameters come first, and their reset runs before any
// residual is decoded against the old histories.
Result WmaDecLosslessSubframeHeader(BitReader& r, const WmaDecState& s, WmaDecLosslessEngine& e, Subframe& sub) {
  sub.newParameters = WmaDecReadBit(r);
  if (sub.newParameters) {
    bool filtersSent = false;
    if (Result result = WmaDecLosslessParams(r, s, e, &filtersSent); result != S_OK) return result;
    WmaDecLosslessFilterReset(s, e, filtersSent);
  }
  sub.raw = WmaDecReadBit(r);
  sub.stagePresent = false;
  // A raw subframe carries no flags: the test stops at `raw`, reads no bit and marks each channel
  // of the tile as coded.
  WmaDecForEachChannel(sub.tile->channelMask, [&](uint32_t c) { e.channel[c].coded = sub.raw || WmaDecReadBit(r); });
  if (!sub.raw && s.extendedPredictors) {
    sub.stagePresent = WmaDecReadBit(r);
    if (sub.stagePresent) {
      e.stageOrder = WmaDecReadBits(r, 5) + 1;
      e.stageShift = WmaDecReadBits(r, 4);
      const uint32_t precision = WmaDecReadBits(r, 3);
      if (e.stageShift > 12) return CodecErrBadData;
      // With the shift held to 12 and a 3-bit precision, the width is at most 12 + 7 + 1 = 20
      // bits.
      const uint32_t width = e.stageShift + precision + 1;
      // Coefficients are present for each channel of the tile, even one that is not coded or that
      // the second stage passes over, so all are read.
      WmaDecForEachChannel(sub.tile->channelMask, [&](uint32_t c) {
        for (uint32_t k = 0; k < e.stageOrder; ++k)
          e.channel[c].stageCoefficient[k] = WmaDecSignExtend(WmaDecReadBits(r, width), width);
      });
    }
  }
  sub.zeroShift = WmaDecReadBit(r) ? WmaDecReadBits(r, 5) : 0;
  // Running short is reported before the shift is judged, so that a header cut off by the end of
  // the data asks for input.
  if (r.bitsLeft < 0) return CodecErrNeedInput;
  // Raw samples are `bitsPerSample - zeroShift` bits wide; this keeps that unsigned difference
  // from wrapping.
  if (sub.raw && sub.zeroShift > s.bitsPerSample) return CodecErrBadData;
  return S_OK;
}

// Fills each channel's part of the sample buffer with residuals, or with finished samples if raw.
// The later stages work on the same memory in place.
Result WmaDecLosslessResiduals(BitReader& r, const WmaDecState& s, WmaDecLosslessEngine& e, const Subframe& sub) {
  const uint32_t length = sub.tile->length, bits = s.bitsPerSample;
  Result result = S_OK;
  WmaDecForEachChannel(sub.tile->channelMask, [&](uint32_t c) {
    WmaDecLosslessChannel& ch = e.channel[c];
    int32_t* x = ch.samples + sub.tile->start;
    // The zeros matter: an uncoded channel still takes part in the cross filter and in the
    // two-channel step.
    if (!ch.coded) {
      std::memset(x, 0, length * sizeof *x);
      return;
    }
    if (sub.raw) {
      // With 16-bit samples and a zero shift of 4, 12 bits are read, -2048 to 2047, and the shift
      // back follows in WmaDecLosslessSubframe.
      const uint32_t width = bits - sub.zeroShift;
      for (uint32_t k = 0; k < length; ++k) x[k] = WmaDecSignExtend(WmaDecReadBits(r, width), width);
      return;
    }
    ch.transient = WmaDecReadBit(r) ? int32_t(WmaDecReadBits(r, FloorLog2(length))) : -1;
    uint32_t k = 0;
    if (sub.newParameters) {
      ch.average = WmaDecReadBits(r, bits) << 6;
      // With inter-channel coding a channel may hold the difference of two others' samples, which
      // needs one more bit: for 16-bit samples it spans -65535 to 65535, thus 17 bits.
      const uint32_t width = bits + (e.interChannel ? 1 : 0);
      x[k++] = WmaDecSignExtend(WmaDecReadBits(r, width), width);
    }
    // `average` is updated by reference and carries over into the channel's next subframe, unless
    // new parameters send another.
    WmaDecRiceSamples(r, x + k, length - k, ch.average, e.averagingShift);
    if (r.bitsLeft < 0) result = CodecErrNeedInput;
  });
  // Raw samples set no result of their own, so a shortage there is caught here.
  if (r.bitsLeft < 0) return CodecErrNeedInput;
  return result;
}

// Where the `order` update values that a change of update speed scales begin in the ring.
uint32_t SpeedStart(const WmaDecLms& filter, bool extended) { return extended ? filter.position : 0; }

// Finds how many samples from the start run at doubled update speed, then passes the residuals
// through the channel's filters in place.
void WmaDecLosslessCascade(const WmaDecState& s, WmaDecLosslessChannel& ch, const Subframe& sub) {
  const uint32_t length = sub.tile->length;
  // New parameters double the speed for the whole subframe; otherwise only what an earlier run
  // left over counts.
  const uint32_t carried = sub.newParameters ? length : ch.highSpeedCarry;
  uint32_t run = 0;  // samples of doubled speed from the start of the subframe
  if (ch.transient < 0) {
    run = carried;
  } else if (uint32_t(ch.transient) < carried) {
    // With new parameters, a length of 2048 and a transient at 1500, the run is max(1500 + 1024,
    // 2048) = 2524. All 2048 samples are then fast and 476 carry over.
    run = std::max(uint32_t(ch.transient) + length / 2, carried);
  } else {
    run = carried + length / 2;
  }
  ch.highSpeedCarry = run > length ? run - length : 0;
  const uint32_t fast = std::min(run, length);
  int32_t* x = ch.samples + sub.tile->start;
  const bool wide = s.bitsPerSample != 16;
  // The filters run from last to first, each taking the output of the one before it, so this order
  // cannot change.
  for (uint32_t f = ch.filterCount; f-- > 0;) {
    WmaDecLms& filter = ch.filter[f];
    if (fast > 0) {
      // The stored update values have to match the speed of the samples about to run: doubled
      // before the fast part, halved again before the normal one.
      WmaDecLmsScaleUpdates(filter, SpeedStart(filter, s.extendedPredictors), wide, true);
      WmaDecLmsFilter(filter, x, fast, 16, wide);
      WmaDecLmsScaleUpdates(filter, SpeedStart(filter, s.extendedPredictors), wide, false);
    }
    WmaDecLmsFilter(filter, x + fast, length - fast, 8, wide);
  }
}

// `kCount` taps, for each of which the loop unrolls. The loop keeps the outputs that its taps need; the whole
// history moves after it, as a later set may use it.
template <uint32_t kCount>
void PrefilterOf(const WmaDecLosslessEngine& e, WmaDecLosslessChannel& ch, int32_t* x, uint32_t length) {
  int32_t history[kCount], coefficient[kCount];
  std::memcpy(history, ch.prefilterHistory, sizeof history);
  std::memcpy(coefficient, e.prefilterCoefficient, sizeof coefficient);
  const uint32_t shift = e.prefilterShift;
  for (uint32_t j = 0; j < length; ++j) {
    int32_t sum = 0;
    // The taps weigh past outputs, not inputs, so each sample depends on the one before it.
    for (uint32_t k = 0; k < kCount; ++k) sum = WrapAdd(sum, WmaDecWrapMultiply(history[k], coefficient[k]));
    const int32_t y = WrapAdd(x[j], sum >> shift);
    for (uint32_t k = kCount - 1; k > 0; --k) history[k] = history[k - 1];
    history[0] = y;
    x[j] = y;
  }
  // Gathered apart, because old entries are still read while the new order is built. With a length
  // of 2 the result is x[1], x[0], then the former entries 0 and 1.
  int32_t moved[kMaxPrefilterOrder];
  for (uint32_t k = 0; k < kMaxPrefilterOrder; ++k) {
    moved[k] = k < length ? x[length - 1 - k] : ch.prefilterHistory[k - length];
  }
  std::memcpy(ch.prefilterHistory, moved, sizeof moved);
}

// Adds a prediction from the channel's own past outputs, newest first. The full history moves
// along whatever the order, so a later subframe may use more taps.
void SecondStage(WmaDecLosslessEngine& e, WmaDecLosslessChannel& ch, int32_t* x, uint32_t length, bool newParameters) {
  int32_t* history = ch.stageHistory;
  uint32_t j = 0;
  if (newParameters && length >= 3) {
    // The history starts from the first three samples, which are integrated in place; filtering starts after them.
    const int32_t s0 = x[0], s1 = x[1], s2 = x[2];
    // The second sample is a first difference and the third a second difference. Samples 5, 3, 2
    // become 5, 8, 13, and 13 - 2 * 8 + 5 gives the 2 back.
    history[0] = x[2] = WrapAdd(WrapAdd(s0, WmaDecWrapMultiply(2, s1)), s2);
    history[1] = x[1] = WrapAdd(s0, s1);
    history[2] = s0;
    j = 3;
  }
  for (; j < length; ++j) {
    int32_t sum = 0;
    for (uint32_t k = 0; k < e.stageOrder; ++k)
      sum = WrapAdd(sum, WmaDecWrapMultiply(ch.stageCoefficient[k], history[k]));
    // The shift comes before the negation, as it rounds down: a sum of 5 with a shift of 1
    // subtracts 2, while negating first would subtract 3.
    x[j] = WrapAdd(x[j], -(sum >> e.stageShift));
    for (uint32_t k = kMaxStageOrder - 1; k > 0; --k) history[k] = history[k - 1];
    history[0] = x[j];
  }
}

// Each stage works on the output of the one before: own filters, cross filter, two-channel step,
// prefilter, multiplier, second stage, zero shift. A different order gives different samples.
void WmaDecLosslessSubframe(const WmaDecState& s, WmaDecLosslessEngine& e, const Subframe& sub) {
  const uint32_t length = sub.tile->length, mask = sub.tile->channelMask;
  // Channels from `mixedInputs` up are left out of the prefilter, second stage and zero shift.
  // With 2 mixed inputs, a mask of 111 becomes 011.
  const uint32_t mixed = mask & ((1u << s.mixedInputs) - 1);
  auto samples = [&](uint32_t c) { return e.channel[c].samples + sub.tile->start; };
  if (!sub.raw) {
    WmaDecForEachChannel(mask, [&](uint32_t c) {
      if (e.channel[c].coded) WmaDecLosslessCascade(s, e.channel[c], sub);
    });
    const bool twoChannelStep = e.interChannel && std::popcount(mask) == 2;
    // The cross filter may take the two-channel step in its own loop; its answer keeps the step
    // from being applied twice.
    const bool stepped = e.crossFilterOn && WmaDecLosslessCrossFilter(s, e, *sub.tile, twoChannelStep);
    if (twoChannelStep && !stepped) {
      int32_t* a = samples(uint32_t(std::countr_zero(mask)));
      int32_t* b = samples(uint32_t(31 - std::countl_zero(mask)));
      for (uint32_t j = 0; j < length; ++j) {
        // Here `a` holds the rounded-down mean and `b` the difference. From 10 and -3, a becomes
        // 10 + 2 = 12 and b becomes -3 + 12 = 9. The second line needs the new `a`.
        a[j] = WrapAdd(a[j], -(b[j] >> 1));
        b[j] = WrapAdd(b[j], a[j]);
      }
    }
    if (e.prefilterOn)
      WmaDecForEachChannel(mixed, [&](uint32_t c) { WmaDecLosslessPrefilter(e, e.channel[c], samples(c), length); });
    if (e.levelMultiplier != 1) {
      WmaDecForEachChannel(mask, [&](uint32_t c) {
        int32_t* x = samples(c);
        for (uint32_t j = 0; j < length; ++j) x[j] = WmaDecWrapMultiply(x[j], int32_t(e.levelMultiplier));
      });
    }
    if (s.extendedPredictors && sub.stagePresent) {
      WmaDecForEachChannel(mixed,
                           [&](uint32_t c) { SecondStage(e, e.channel[c], samples(c), length, sub.newParameters); });
    }
  }
  // Outside the test above, since raw samples also leave out their zero bits.
  if (sub.zeroShift != 0) {
    WmaDecForEachChannel(mixed, [&](uint32_t c) {
      int32_t* x = samples(c);
      for (uint32_t j = 0; j < length; ++j) x[j] = int32_t(uint32_t(x[j]) << sub.zeroShift);
    });
  }
}

// Trims the frame at both ends and writes interleaved 16-bit samples. With 2048 samples, 48
// trimmed and two channels, `written` is 2000 * 2 * 2 = 8000 bytes.
void Output(const WmaDecState& s, WmaDecLosslessEngine& e, uint8_t* out, uint32_t* written) {
  // 24-bit samples lose their low 8 bits: 0x123456 goes out as 0x1234.
  const int shift = s.bitsPerSample == 24 ? 8 : 0;
  const uint32_t n = s.frameLength, lead = e.leadingTrim, count = n - lead - e.trailingTrim;
  const uint32_t stride = s.outputChannels;
  *written = count * stride * 2;
  if (!s.mixing) {
    // Without a mix the output layout is the stream's: each sample goes out as it is, truncated to 16 bits, a
    // channel at a time.
    const auto store = [&]<bool kAligned>() {
      for (uint32_t c = 0; c < stride; ++c) {
        const int32_t* x = e.channel[c].samples + lead;
        uint8_t* at = out + sizeof(int16_t) * c;
        for (uint32_t k = 0; k < count; ++k, at += sizeof(int16_t) * stride)
          StoreSample<kAligned>(at, int16_t(x[k] >> shift));
      }
    };
    if (SampleAligned(out))
      store.template operator()<true>();
    else
      store.template operator()<false>();
    return;
  }
  // The mix adds each input channel into the output in turn, so the frame is gathered before it goes out.
  int16_t* pcm = e.scratch.get();
  // The mix only adds, so what the last frame left here has to be cleared.
  std::memset(pcm, 0, size_t(count) * stride * sizeof *pcm);
  for (uint32_t o = 0; o < stride; ++o) {
    for (uint32_t c = 0; c < s.mixedInputs; ++c) {
      WmaDecMixAdd(pcm + o, e.channel[c].samples, n, s.matrix[o][c], stride, shift, lead, e.trailingTrim);
    }
  }
  // The staged frame is in the host's sample order already: a byte copy serves any address.
  std::memcpy(out, pcm, *written);
}

}  // namespace

void WmaDecLosslessPrefilter(const WmaDecLosslessEngine& e, WmaDecLosslessChannel& ch, int32_t* x, uint32_t length) {
  static_assert(kMaxPrefilterOrder == 4);
  switch (e.prefilterCount) {
    case 1:
      return PrefilterOf<1>(e, ch, x, length);
    case 2:
      return PrefilterOf<2>(e, ch, x, length);
    case 3:
      return PrefilterOf<3>(e, ch, x, length);
    default:
      return PrefilterOf<4>(e, ch, x, length);
  }
}

// On failure, what was already allocated stays with `state.lossless`.
Result WmaDecLosslessAllocate(WmaDecState& state) {
  state.lossless = MakeOnHeap<WmaDecLosslessEngine>();
  if (state.lossless == nullptr) return E_OUTOFMEMORY;
  WmaDecLosslessEngine& e = *state.lossless;
  e.channel = MakeArrayOnHeap<WmaDecLosslessChannel>(state.channels);
  e.sampleBlock = MakeArrayOnHeap<int32_t>(size_t(state.channels) * state.frameLength);
  e.scratch = MakeArrayOnHeap<int16_t>(size_t(kMaxChannels) * state.frameLength);
  e.savedChannel = MakeArrayOnHeap<WmaDecLosslessChannel>(state.channels);
  if (e.channel == nullptr || e.sampleBlock == nullptr || e.scratch == nullptr || e.savedChannel == nullptr) {
    return E_OUTOFMEMORY;
  }
  for (uint32_t c = 0; c < state.channels; ++c) {
    // All channels share one block, each with `frameLength` samples of its own; tiles index into
    // that part by their start.
    e.channel[c].samples = e.sampleBlock.get() + size_t(c) * state.frameLength;
    // The smallest order stands in until a stream sends its own. It is set before the reset, which
    // starts each filter's position from it.
    for (WmaDecLms& filter : e.channel[c].filter) filter.order = 8;
    e.channel[c].filterCount = 1;
    WmaDecLosslessFilterReset(state, e, false);
  }
  e.levelMultiplier = 1;
  return S_OK;
}

// Copies the coding part and the channels, including their sample pointers but not the samples.
// The pointers stay valid because the sample block is not reallocated here.
void WmaDecLosslessSave(WmaDecState& state) {
  WmaDecLosslessEngine& e = *state.lossless;
  e.savedCoding = e;
  std::memcpy(e.savedChannel.get(), e.channel.get(), state.channels * sizeof(WmaDecLosslessChannel));
}

void WmaDecLosslessRestore(WmaDecState& state) {
  WmaDecLosslessEngine& e = *state.lossless;
  // The cast limits the assignment to the coding part, leaving the engine's buffers where they
  // are.
  static_cast<WmaDecLosslessCoding&>(e) = e.savedCoding;
  std::memcpy(e.channel.get(), e.savedChannel.get(), state.channels * sizeof(WmaDecLosslessChannel));
}

void WmaDecLosslessReset(WmaDecState& state) {
  state.packetFlags = kSequenceBroken;
  state.frameReaderActive = false;
  state.moreFrames = false;
  state.frame.bits = 0;
}

// Tiles are rebuilt one after another, since each needs the histories that the last one left. PCM
// goes out only after the final check, so a failed frame writes nothing to `out`, though the
// engine's state has moved; WmaDecLosslessRestore brings back a saved one.
Result WmaDecLosslessDecodeFrame(WmaDecState& state, uint8_t* out, uint32_t* written) {
  WmaDecLosslessEngine& e = *state.lossless;
  BitReader& r = state.frameReader;
  if (Result result = WmaDecLosslessFrameHeader(r, state, e); result != S_OK) return result;
  for (uint32_t t = 0; t < e.tiling.count; ++t) {
    Subframe sub = {&e.tiling.tile[t], false, false, false, 0};
    if (Result result = WmaDecLosslessSubframeHeader(r, state, e, sub); result != S_OK) return result;
    if (Result result = WmaDecLosslessResiduals(r, state, e, sub); result != S_OK) return result;
    WmaDecLosslessSubframe(state, e, sub);
  }
  state.moreFrames = WmaDecReadBit(r);
  if (r.bitsLeft < 0) return CodecErrNeedInput;
  Output(state, e, out, written);
  return S_OK;
}

}  // namespace zkaudec::wma
