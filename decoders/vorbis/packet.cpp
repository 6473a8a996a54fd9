#include "decoders/vorbis/packet.h"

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

inline int32_t Add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Undoes the square-polar mapping of one coupling step over n/2 values.
void Uncouple(int32_t* magnitude, int32_t* angle, uint32_t lines) {
  for (uint32_t j = 0; j < lines; ++j) {
    const int32_t m = magnitude[j];
    const int32_t a = angle[j];
    if (m > 0) {
      if (a > 0) {
        angle[j] = Sub(m, a);
      } else {
        angle[j] = m;
        magnitude[j] = Add(m, a);
      }
    } else {
      if (a > 0) {
        angle[j] = Add(m, a);
      } else {
        angle[j] = m;
        magnitude[j] = Sub(m, a);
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

void VorbisDecOverlapAdd(int32_t* out, const int32_t* previous, const int32_t* current, const int16_t* window,
                         uint32_t a) {
  const uint32_t n = 2 * a;
  for (uint32_t k = 0; k < a; ++k) {
    const int32_t p = previous[k];
    const int32_t y = current[a - 1 - k];
    const int32_t rising = window[k];
    const int32_t falling = window[n - 1 - k];
    out[k] = dsp::QDAdd(0, Sub(dsp::SmulWB(p, falling), dsp::SmulWB(y, rising)));
    out[n - 1 - k] = dsp::QDAdd(0, Add(dsp::SmulWB(y, falling), dsp::SmulWB(p, rising)));
  }
}

void VorbisDecInterleave(const int32_t* channels, uint32_t channelCount, uint32_t samples, uint8_t* pcm) {
  if (reinterpret_cast<uintptr_t>(pcm) % alignof(int16_t) == 0) {
    auto* out = reinterpret_cast<int16_t*>(pcm);
    if (channelCount == 2) {
      const int32_t* right = channels + samples;
      for (uint32_t i = 0; i < samples; ++i) {
        out[2 * i] = static_cast<int16_t>(dsp::SignedSaturate<16>(channels[i] >> kOutputShift));
        out[2 * i + 1] = static_cast<int16_t>(dsp::SignedSaturate<16>(right[i] >> kOutputShift));
      }
      return;
    }
    for (uint32_t k = 0; k < channelCount; ++k) {
      const uint32_t source = channelCount <= 8 ? kWaveOrder[channelCount - 1][k] : k;
      const int32_t* in = channels + source * samples;
      for (uint32_t i = 0; i < samples; ++i) {
        out[i * channelCount + k] = static_cast<int16_t>(dsp::SignedSaturate<16>(in[i] >> kOutputShift));
      }
    }
    return;
  }
  for (uint32_t k = 0; k < channelCount; ++k) {
    const uint32_t source = channelCount <= 8 ? kWaveOrder[channelCount - 1][k] : k;
    const int32_t* in = channels + source * samples;
    uint8_t* out = pcm + 2 * k;
    const uint32_t stride = 2 * channelCount;
    for (uint32_t i = 0; i < samples; ++i) {
      const auto value = static_cast<int16_t>(dsp::SignedSaturate<16>(in[i] >> kOutputShift));
      std::memcpy(out, &value, sizeof value);
      out += stride;
    }
  }
}

namespace {

// Each channel's floor curve into its floor vector; false for a damaged packet.
bool DecodeFloors(VorbisDecState& state, const VorbisDecMapping& mapping, uint32_t blockFlag, uint32_t lines,
                  PacketChannels& out) {
  for (uint32_t ch = 0; ch < state.channels; ++ch) {
    const VorbisDecFloor& floor = state.floors[mapping.submapFloor[mapping.submaps == 1 ? 0 : mapping.mux[ch]]];
    int32_t* vector = state.floorVectors + ch * lines;
    const VorbisDecFloorOutcome outcome = floor.type == 0
                                              ? VorbisDecDecodeFloor0(state, floor.floor0, blockFlag, vector, lines)
                                              : VorbisDecDecodeFloor1(state, floor.floor1, vector, lines);
    if (outcome == VorbisDecFloorOutcome::kFailed) return false;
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
  return true;
}

// Each submap's residue into the next vectors, one per channel of the submap in channel order; false for a
// damaged packet.
bool DecodeResidues(VorbisDecState& state, const VorbisDecMapping& mapping, uint32_t lines, PacketChannels& channels) {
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
    if (!VorbisDecResidue(state, residue, state.residueVectors + first * lines, skip, nextVector - first, lines)) {
      return false;
    }
  }
  for (uint32_t step = mapping.couplingSteps; step-- > 0;) {
    Uncouple(state.residueVectors + channels.vector[mapping.magnitude[step]] * lines,
             state.residueVectors + channels.vector[mapping.angle[step]] * lines, lines);
  }
  return true;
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
  if (!DecodeFloors(state, mapping, blockFlag, lines, channels)) return CodecErrBadData;
  if (!DecodeResidues(state, mapping, lines, channels)) return CodecErrBadData;
  Transform(state, blockFlag, lines, channels);
  const uint32_t count = (state.blockSize[state.previousLong] + state.blockSize[blockFlag]) / 4;
  Overlap(state, blockFlag, count, channels);
  state.previousLong = blockFlag;

  if (!state.primed) {
    state.primed = true;
    return S_OK;
  }
  VorbisDecInterleave(state.floorVectors, state.channels, count, pcm);
  samples = count;
  return S_OK;
}

}  // namespace zkaudec::vorbis
