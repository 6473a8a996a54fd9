// One cook core: the decoder of a channel pair (or of a single channel), which reads a frame and synthesises
// 256, 512 or 1024 samples a channel.
#pragma once

#include "common/memory.h"

#include <array>
#include <cstdint>

namespace zkaudec::cook {

constexpr int kMaxSubbands = 51;
constexpr int kMaxCodedSubbands = 82;  // subbands plus the first joint subband
constexpr int kSubbandValues = 20;
constexpr int kMaxSamples = 1024;
constexpr int kMaxGains = 8;
constexpr int kCouplingBands = 20;
constexpr uint32_t kDitherSeed = 0x636E656B;

// The gain entries of one channel's frame: at `locations` (eighths of the frame) the level changes to `levels`
// (log2 units, -1 where none is coded). `maximum` is the largest level of the curve drawn from it, at least 0.
struct RaG2DecGainRecord {
  int32_t count;
  std::array<int32_t, kMaxGains> locations;
  std::array<int32_t, kMaxGains> levels;
  int32_t maximum;
};

struct RaG2DecChannelState {
  // 0..n-1: the frame's coefficients, then the transform's output Y; 1024..1024+n-1: the overlap O.
  std::array<int32_t, 2 * kMaxSamples> area;
  RaG2DecGainRecord previousGain, currentGain;
  int32_t previousShift, currentShift;  // gain shifts, 0 to 12
  int32_t headroom;                     // leading zero bits of the frame's largest magnitude
  int32_t envelopeMaximum;
  uint32_t dither;
};

// The shape of a core, as its opaque block and the stream give it.
struct RaG2DecCoreParameters {
  int samplesPerChannel;  // 256, 512 or 1024
  int channels;           // 1 or 2
  int subbands;           // 1 to 51
  int jsStart;            // first coupled subband; 0 without joint stereo
  int jsBits;             // 2 to 6 with joint stereo, else 0
};

struct RaG2DecState {
  RaG2DecCoreParameters shape;
  int controlBits;    // bits of the rate-control value
  int codedSubbands;  // subbands + jsStart
  bool jointStereo;
  int sizeIndex;  // 0, 1, 2 for 256, 512, 1024 samples
  std::array<RaG2DecChannelState, 2> channel;
  HeapArray<uint8_t> unmasked;  // one channel's data with the mask removed
  uint32_t unmaskedBytes;
  // The frame's envelope, coupling values and categories, shared by the stages.
  std::array<int32_t, kMaxCodedSubbands> envelope;
  std::array<int32_t, kCouplingBands> coupling;
  std::array<int32_t, kMaxCodedSubbands> categories;
  int32_t rateControl;
};

// Whether a core of this shape can be made: 1 or 2 channels, at most 51 subbands (at least 1), 256, 512 or 1024
// samples a channel, coupling bits 0 or 2 to 6, and a first coupled subband within the subbands with at most 82
// coded subbands in all.
bool RaG2DecCoreShapeValid(const RaG2DecCoreParameters& shape);

// A core of a valid shape, whose frames are at most `maxFrameBytes` long; null when memory is short.
HeapPtr<RaG2DecState> RaG2DecCreateCore(const RaG2DecCoreParameters& shape, uint32_t maxFrameBytes);

// Decodes (or, lost, conceals) one frame of `frameBytes` into samplesPerChannel x channels interleaved samples.
// Returns CodecErrBadData, having cleared the output, when the frame does not parse.
Result RaG2DecSynthFrame(RaG2DecState& core, const uint8_t* data, uint32_t frameBytes, bool lost, int16_t* out);

// Stages, for tests. The frame parse of one channel's data (bits long) or of both channels with joint stereo;
// categorisation; coefficients; decoupling; the inverse transform; the overlap.
Result RaG2DecParseAndDequantise(RaG2DecState& core, const uint8_t* data, uint32_t frameBytes);
void RaG2DecDecouple(RaG2DecState& core);
void RaG2DecCategorise(const RaG2DecState& core, int bitsLeft, std::array<int32_t, kMaxCodedSubbands>& categories);
void RaG2DecImdct(int n, int32_t* x, int headroom);
void RaG2DecOverlapChannel(const RaG2DecState& core, RaG2DecChannelState& channel, int16_t* out, int stride);

}  // namespace zkaudec::cook
