#include "decoders/vorbis/packet.h"

#include "common/basic_op.h"
#include "common/sample_store.h"

#include "decoders/vorbis/floor.h"
#include "decoders/vorbis/imdct.h"
#include "decoders/vorbis/residue.h"
#include "platform/dsp.h"
#include "platform/multiply_wrapping.h"
#include "platform/overlap_pcm.h"

#include <algorithm>
#include <cstdint>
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

// A floor 0 curve times the residue, modulo 2^32; the lines of a block, a power of two from 32 up, come in whole
// groups.
void ApplyFloor(int32_t* floor, const int32_t* residue, uint32_t lines) {
  static_assert((1u << kMinBlockLog2) / 2 % kMultiplyWrappingGroup == 0);
  dsp::MultiplyWrapping(floor, residue, lines);
}

struct PacketChannels {
  bool hasCurve[kMaxChannels];
  bool noResidue[kMaxChannels];   // starts as !hasCurve; coupling may clear it
  uint32_t vector[kMaxChannels];  // each channel's residue vector number
  uint32_t extent;                // lines below which any residue is decoded: past them every vector is zero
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
  // The doubling saturates at 32 bits and the shift by 7 after it at 16, so that together they are one shift by 6
  // of the sum, saturated to 16 bits.
  static_assert(kOverlapPcmShift == kOutputShift - 1);
  // The fast form stores whole 16-bit words and takes the window's values in pairs (the tables are aligned so).
  if (SampleAligned(pcm) && reinterpret_cast<uintptr_t>(window) % 4 == 0 && a % 2 == 0) {
    dsp::OverlapToStereoPcm(pcm, previous, current, window, a);
  } else {
    dsp_portable::OverlapToStereoPcm(pcm, previous, current, window, a);
  }
}

namespace {

// One channel's samples into its place of every frame, `stride` bytes apart.
template <bool kAligned>
void ChannelToFrames(const int32_t* source, uint32_t samples, uint8_t* out, uint32_t stride) {
  for (const int32_t* end = source + samples; source != end; out += stride)
    StoreSample<kAligned>(out, Sample(*source++));
}

}  // namespace

void VorbisDecInterleave(const int32_t* channels, uint32_t channelCount, uint32_t samples, uint8_t* pcm) {
  if (channelCount == 2) {
    const int32_t* right = channels + samples;
    StoreInterleaved(pcm, samples, 2, [&](uint32_t i, uint32_t k) { return Sample(k == 0 ? channels[i] : right[i]); });
    return;
  }
  // Channel by channel, so that each frame position finds its channel once and not once a sample.
  const uint8_t* order = channelCount <= 8 ? kWaveOrder[channelCount - 1] : nullptr;
  const uint32_t stride = channelCount * sizeof(int16_t);
  const bool aligned = SampleAligned(pcm);
  for (uint32_t k = 0; k < channelCount; ++k) {
    const int32_t* source = channels + (order ? order[k] : k) * samples;
    uint8_t* out = pcm + k * sizeof(int16_t);
    if (aligned)
      ChannelToFrames<true>(source, samples, out, stride);
    else
      ChannelToFrames<false>(source, samples, out, stride);
  }
}

namespace {

// The floor of channel `ch` in `mapping`.
const VorbisDecFloor& FloorOf(const VorbisDecState& state, const VorbisDecMapping& mapping, uint32_t ch) {
  return state.floors[mapping.submapFloor[mapping.submaps == 1 ? 0 : mapping.mux[ch]]];
}

// Each channel's floor: a floor 0 curve into its floor vector, a floor 1's line end points into its slot of
// floorPoints; CodecErrBadData for a damaged packet.
Result DecodeFloors(VorbisDecState& state, const VorbisDecMapping& mapping, uint32_t blockFlag, uint32_t lines,
                    PacketChannels& out) {
  for (uint32_t ch = 0; ch < state.channels; ++ch) {
    const VorbisDecFloor& floor = FloorOf(state, mapping, ch);
    const VorbisDecFloorOutcome outcome =
        floor.type == 0
            ? VorbisDecDecodeFloor0(state, floor.floor0, blockFlag, state.floorVectors + ch * lines, lines)
            : VorbisDecDecodeFloor1(state, floor.floor1, state.floorPoints + ch * state.floorPointsStride, lines);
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
  channels.extent = 0;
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
    channels.extent = std::max(channels.extent, VorbisDecResidueExtent(residue, nextVector - first, lines));
  }
  // Past the extent both vectors of a pair are zero, and uncoupling leaves them so.
  for (uint32_t step = mapping.couplingSteps; step-- > 0;) {
    Uncouple(state.residueVectors + channels.vector[mapping.magnitude[step]] * lines,
             state.residueVectors + channels.vector[mapping.angle[step]] * lines, channels.extent);
  }
  return 0;
}

// Floor times residue, then the transform, each channel's time values replacing its residue.
void Transform(VorbisDecState& state, const VorbisDecMapping& mapping, uint32_t blockFlag, uint32_t lines,
               const PacketChannels& channels) {
  for (uint32_t ch = state.channels; ch-- > 0;) {
    int32_t* spectrum = state.floorVectors + ch * lines;
    int32_t* time = state.residueVectors + channels.vector[ch] * lines;
    // Without a curve the spectrum, and so the transform, is zero (its floor was never decoded).
    if (!channels.hasCurve[ch]) {
      std::fill(time, time + lines, 0);
      continue;
    }
    if (FloorOf(state, mapping, ch).type == 0) {
      ApplyFloor(spectrum, time, lines);
    } else {
      // Past the residue's extent the product is zero, wherever the curve runs.
      VorbisDecDrawFloor1(state.floorPoints + ch * state.floorPointsStride, channels.extent, time, spectrum);
      std::fill(spectrum + channels.extent, spectrum + lines, 0);
    }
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
  // Residues add into their vectors; every line of the spectrum of a channel with a curve is written.
  std::fill(state.residueVectors, state.residueVectors + state.channels * lines, 0);

  PacketChannels channels;
  if (Result r = DecodeFloors(state, mapping, blockFlag, lines, channels); Failed(r)) return r;
  if (Result r = DecodeResidues(state, mapping, lines, channels); Failed(r)) return r;
  Transform(state, mapping, blockFlag, lines, channels);
  samples = Output(state, blockFlag, channels, pcm);
  return S_OK;
}

}  // namespace zkaudec::vorbis
