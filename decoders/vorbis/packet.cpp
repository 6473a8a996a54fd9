#include "decoders/vorbis/packet.h"

#include "common/basic_op.h"
#include "common/sample_store.h"

#include "decoders/vorbis/floor.h"
#include "decoders/vorbis/imdct.h"
#include "decoders/vorbis/residue.h"
#include "platform/dsp.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::vorbis {
namespace {

constexpr uint32_t kOutputShift = 7;

// Decoded channel for each output position, for up to eight channels; more keep the decoded order.
constexpr uint8_t kWaveOrder[8][8] = {
    {0},
    {0, 1},
    {0, 2, 1},
    {0, 1, 2, 3},
    {0, 2, 1, 3, 4},
    {0, 2, 1, 5, 3, 4},
    {0, 2, 1, 6, 5, 3, 4},
    {0, 2, 1, 7, 5, 6, 3, 4},
};

// Undoes the square-polar mapping of one coupling step over n/2 values.
void Uncouple(int32_t* magnitude, int32_t* angle, uint32_t lines) {
  for (uint32_t j = 0; j < lines; ++j) {
    const int32_t m = magnitude[j];
    const int32_t a = angle[j];
    if (m > 0) {
      if (a > 0) {
        angle[j] = WrapSub(m, a);
      } else {
        angle[j] = m;
        magnitude[j] = WrapAdd(m, a);
      }
    } else {
      if (a > 0) {
        angle[j] = WrapAdd(m, a);
      } else {
        angle[j] = m;
        magnitude[j] = WrapSub(m, a);
      }
    }
  }
}

// The floor curve times the residue, modulo 2^32.
void ApplyFloor(int32_t* floor, const int32_t* residue, uint32_t lines) {
  for (uint32_t j = 0; j < lines; ++j) {
    floor[j] = static_cast<int32_t>(static_cast<uint32_t>(floor[j]) * static_cast<uint32_t>(residue[j]));
  }
}

struct PacketChannels {
  bool hasCurve[kMaxChannels];
  bool noResidue[kMaxChannels];   // starts as !hasCurve; coupling may clear it
  uint32_t vector[kMaxChannels];  // each channel's residue vector number
};

}  // namespace

namespace {

// One channel's two outputs k and n - 1 - k of an overlap of n = 2a samples, from p = previous[k] and
// y = current[a - 1 - k] and the window's rising and falling values there.
inline void OverlapPoint(int32_t p, int32_t y, int32_t rising, int32_t falling, int32_t& first, int32_t& last) {
  first = dsp::QDAdd(0, WrapSub(dsp::SmulWB(p, falling), dsp::SmulWB(y, rising)));
  last = dsp::QDAdd(0, WrapAdd(dsp::SmulWB(y, falling), dsp::SmulWB(p, rising)));
}

inline int16_t Sample(int32_t x) { return static_cast<int16_t>(dsp::SignedSaturate<16>(x >> kOutputShift)); }

// The sample of an overlap output before its doubling: the doubling saturates at 32 bits and the shift after it
// at 16, so that together they are x >> (kOutputShift - 1) saturated to 16 bits. The value fits when its bits from
// 15 up all equal its sign; otherwise it is the limit of that sign, 32767 ^ sign. Only the low 16 bits of the
// answer count.
inline int32_t SampleOfHalf(int32_t x) {
  const int32_t shifted = x >> (kOutputShift - 1);
  const int32_t sign = x >> 31;
  return (shifted >> 15) == sign ? shifted : INT16_MAX ^ sign;
}

// The walk runs from both ends of the frames to the middle, the window's two halves met from both of its ends.
template <bool kAligned>
void OverlapToFrames(uint8_t* pcm, const int32_t* previous, const int32_t* current, const int16_t* window, uint32_t a) {
  const int16_t* rising = window;
  const int16_t* falling = window + 2 * a;
  current += a;
  uint8_t* first = pcm;
  uint8_t* last = pcm + 4 * (2 * a - 1);
  for (const int32_t* end = previous + a; previous != end; first += 4, last -= 4) {
    const int32_t p = *previous++;
    const int32_t y = *--current;
    const int32_t rise = *rising++;
    const int32_t fall = *--falling;
    StoreSample<kAligned>(first,
                          static_cast<int16_t>(SampleOfHalf(WrapSub(dsp::SmulWB(p, fall), dsp::SmulWB(y, rise)))));
    StoreSample<kAligned>(last,
                          static_cast<int16_t>(SampleOfHalf(WrapAdd(dsp::SmulWB(y, fall), dsp::SmulWB(p, rise)))));
  }
}

}  // namespace

void VorbisDecOverlapAdd(int32_t* out, const int32_t* previous, const int32_t* current, const int16_t* window,
                         uint32_t a) {
  const uint32_t n = 2 * a;
  for (uint32_t k = 0; k < a; ++k) {
    OverlapPoint(previous[k], current[a - 1 - k], window[k], window[n - 1 - k], out[k], out[n - 1 - k]);
  }
}

void VorbisDecOverlapToFrames(uint8_t* pcm, const int32_t* previous, const int32_t* current, const int16_t* window,
                              uint32_t a) {
  if (SampleAligned(pcm))
    OverlapToFrames<true>(pcm, previous, current, window, a);
  else
    OverlapToFrames<false>(pcm, previous, current, window, a);
}

void VorbisDecInterleave(const int32_t* channels, uint32_t channelCount, uint32_t samples, uint8_t* pcm) {
  if (channelCount == 2) {
    const int32_t* right = channels + samples;
    StoreInterleaved(pcm, samples, 2, [&](uint32_t i, uint32_t k) { return Sample(k == 0 ? channels[i] : right[i]); });
    return;
  }
  const uint8_t* order = channelCount <= 8 ? kWaveOrder[channelCount - 1] : nullptr;
  StoreInterleaved(pcm, samples, channelCount, [&](uint32_t i, uint32_t k) {
    const uint32_t source = order ? order[k] : k;
    return Sample(channels[source * samples + i]);
  });
}

namespace {

// Each channel's floor curve into its floor vector; CodecErrBadData for a damaged packet.
Result DecodeFloors(VorbisDecState& state, const VorbisDecMapping& mapping, uint32_t blockFlag, uint32_t lines,
                    PacketChannels& out) {
  for (uint32_t ch = 0; ch < state.channels; ++ch) {
    const VorbisDecFloor& floor = state.floors[mapping.submapFloor[mapping.submaps == 1 ? 0 : mapping.mux[ch]]];
    int32_t* vector = state.floorVectors + ch * lines;
    const VorbisDecFloorOutcome outcome = floor.type == 0
                                              ? VorbisDecDecodeFloor0(state, floor.floor0, blockFlag, vector, lines)
                                              : VorbisDecDecodeFloor1(state, floor.floor1, vector, lines);
    if (outcome == VorbisDecFloorOutcome::kFailed) return CodecErrBadData;
    out.hasCurve[ch] = outcome == VorbisDecFloorOutcome::kCurve;
    out.noResidue[ch] = !out.hasCurve[ch];
  }
  // A coupled pair carries residue when either of its channels has a curve.
  for (uint32_t step = mapping.couplingSteps; step-- > 0;) {
    if (!out.noResidue[mapping.magnitude[step]] || !out.noResidue[mapping.angle[step]]) {
      out.noResidue[mapping.magnitude[step]] = false;
      out.noResidue[mapping.angle[step]] = false;
    }
  }
  return 0;
}

// Each submap's residue into the next vectors, one per channel of the submap in channel order; CodecErrBadData
// for a damaged packet.
Result DecodeResidues(VorbisDecState& state, const VorbisDecMapping& mapping, uint32_t lines,
                      PacketChannels& channels) {
  uint32_t nextVector = 0;
  for (uint32_t submap = 0; submap < mapping.submaps; ++submap) {
    bool skip[kMaxChannels];
    const uint32_t first = nextVector;
    for (uint32_t ch = 0; ch < state.channels; ++ch) {
      if (mapping.submaps > 1 && mapping.mux[ch] != submap) continue;
      skip[nextVector - first] = channels.noResidue[ch];
      channels.vector[ch] = nextVector++;
    }
    const VorbisDecResidueSetup& residue = state.residues[mapping.submapResidue[submap]];
    int32_t* vectors = state.residueVectors + first * lines;
    if (Result r = VorbisDecResidue(state, residue, vectors, skip, nextVector - first, lines); Failed(r)) return r;
  }
  for (uint32_t step = mapping.couplingSteps; step-- > 0;) {
    Uncouple(state.residueVectors + channels.vector[mapping.magnitude[step]] * lines,
             state.residueVectors + channels.vector[mapping.angle[step]] * lines, lines);
  }
  return 0;
}

// Floor times residue, then the transform, each channel's time values replacing its residue.
void Transform(VorbisDecState& state, uint32_t blockFlag, uint32_t lines, const PacketChannels& channels) {
  for (uint32_t ch = state.channels; ch-- > 0;) {
    int32_t* spectrum = state.floorVectors + ch * lines;
    int32_t* time = state.residueVectors + channels.vector[ch] * lines;
    // Without a curve the spectrum, and so the transform, is zero (its floor vector was never written).
    if (!channels.hasCurve[ch]) {
      std::fill(time, time + lines, 0);
      continue;
    }
    ApplyFloor(spectrum, time, lines);
    VorbisDecImdct(spectrum, time, state.blockLog2[blockFlag]);
  }
}

// Overlaps each channel's block with the last one into its output slice of `count` samples in floorVectors, and
// keeps the block's second quarter for the next.
void Overlap(VorbisDecState& state, uint32_t blockFlag, uint32_t count, const PacketChannels& channels) {
  const uint32_t shortSize = state.blockSize[0];
  const uint32_t longSize = state.blockSize[1];
  const uint32_t n = state.blockSize[blockFlag];
  const uint32_t previousLong = state.previousLong;
  const int16_t* window = previousLong == 1 && blockFlag == 1 ? state.window[1] : state.window[0];
  // Where a long block meets a short one, the long side is flat for (L - s) / 4 samples.
  const uint32_t flat = (longSize - shortSize) / 4;
  for (uint32_t ch = 0; ch < state.channels; ++ch) {
    int32_t* overlap = state.overlap + ch * (longSize / 4);
    const int32_t* current = state.residueVectors + channels.vector[ch] * (n / 2);
    int32_t* out = state.floorVectors + ch * count;
    if (blockFlag == previousLong) {
      VorbisDecOverlapAdd(out, overlap, current, window, n / 4);
    } else if (blockFlag == 1) {
      VorbisDecOverlapAdd(out, overlap, current, window, shortSize / 4);
      std::copy(current + shortSize / 4, current + shortSize / 4 + flat, out + shortSize / 2);
    } else {
      std::copy(overlap, overlap + flat, out);
      VorbisDecOverlapAdd(out + flat, overlap + flat, current, window, shortSize / 4);
    }
    std::copy(current + n / 4, current + n / 2, overlap);
  }
}

// A stereo block of the same size as the last, once primed, overlapped straight into `pcm`; keeps each block's
// second quarter for the next.
void OverlapStereoToPcm(VorbisDecState& state, uint32_t blockFlag, const PacketChannels& channels, uint8_t* pcm) {
  const uint32_t n = state.blockSize[blockFlag];
  const int16_t* window = blockFlag == 1 ? state.window[1] : state.window[0];
  const int32_t* previous[2];
  const int32_t* current[2];
  for (uint32_t ch = 0; ch < 2; ++ch) {
    previous[ch] = state.overlap + ch * (state.blockSize[1] / 4);
    current[ch] = state.residueVectors + channels.vector[ch] * (n / 2);
  }
  for (uint32_t ch = 0; ch < 2; ++ch) VorbisDecOverlapToFrames(pcm + 2 * ch, previous[ch], current[ch], window, n / 4);
  for (uint32_t ch = 0; ch < 2; ++ch) {
    std::copy(current[ch] + n / 4, current[ch] + n / 2, state.overlap + ch * (state.blockSize[1] / 4));
  }
}

// The samples of this block into `pcm` (none for the first block), through the channels' output slices in
// floorVectors where the stereo path does not apply.
uint32_t Output(VorbisDecState& state, uint32_t blockFlag, const PacketChannels& channels, uint8_t* pcm) {
  const uint32_t count = (state.blockSize[state.previousLong] + state.blockSize[blockFlag]) / 4;
  const bool primed = state.primed;
  if (primed && state.channels == 2 && blockFlag == state.previousLong) {
    OverlapStereoToPcm(state, blockFlag, channels, pcm);
  } else {
    Overlap(state, blockFlag, count, channels);
    if (primed) VorbisDecInterleave(state.floorVectors, state.channels, count, pcm);
  }
  state.previousLong = blockFlag;
  state.primed = true;
  return primed ? count : 0;
}

}  // namespace

Result VorbisDecPacket(VorbisDecState& state, const uint8_t* packet, uint32_t size, uint8_t* pcm, uint32_t& samples) {
  samples = 0;
  VorbisDecPacketReader& reader = state.reader;
  VorbisDecReaderInit(reader, packet, size);
  if (VorbisDecReadBit(reader)) return CodecErrBadData;  // not an audio packet
  const uint32_t modeNumber = VorbisDecReadBits(reader, VorbisDecIlog(state.modeCount - 1));
  if (modeNumber >= state.modeCount) return CodecErrBadData;
  state.currentMode = modeNumber;
  const VorbisDecMode& mode = state.modes[modeNumber];
  const VorbisDecMapping& mapping = state.mappings[mode.mapping];
  const uint32_t blockFlag = mode.blockFlag;
  // The window shapes follow from the stored previous block, so the two window flags are not needed.
  if (blockFlag == 1) VorbisDecReadBits(reader, 2);
  const uint32_t lines = state.blockSize[blockFlag] / 2;
  // Residues add into their vectors; a floor that makes a curve writes every line of its vector.
  std::fill(state.residueVectors, state.residueVectors + state.channels * lines, 0);

  PacketChannels channels;
  if (Result r = DecodeFloors(state, mapping, blockFlag, lines, channels); Failed(r)) return r;
  if (Result r = DecodeResidues(state, mapping, lines, channels); Failed(r)) return r;
  Transform(state, blockFlag, lines, channels);
  samples = Output(state, blockFlag, channels, pcm);
  return S_OK;
}

}  // namespace zkaudec::vorbis
