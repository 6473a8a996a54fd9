// The 9 Professional frame driver: headers, coefficients or lossless values, reconstruction and synthesis per
// subframe; then the post-processing matrix and the PCM output.
#include "common/invariant.h"
#include "decoders/wma/mdct.h"
#include "decoders/wma/pro/basic_ops.h"
#include "decoders/wma/pro/pro.h"
#include "decoders/wma/pro/stages.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zkaudec::wma {
namespace pro {
namespace {

constexpr int kOutputShift16 = 2, kOutputShift24 = 10;
constexpr int32_t kSynthesisShift = 2;  // fractional bits that synthesis leaves in the samples

// The inverse transform of every output channel of the subframe, brought to the samples' scale and overlapped
// with the channel's previous subframe.
void Synthesise(const WmaDecState& s, WmaDecProEngine& e, const WmaDecProSubframe& sub) {
  const uint32_t length = sub.tile->length;
  WmaDecForEachChannel(sub.tile->channelMask, [&](uint32_t c) {
    if (c >= s.mixedInputs) return;
    WmaDecProChannel& ch = e.channel[c];
    int32_t* x = WmaDecProRun(s, ch, *sub.tile);
    WmaDecImdct(x, length);
    WmaDecShiftRun(x, length, int32_t(std::clamp<int64_t>(int64_t(kSynthesisShift) - ch.shift, -31, 31)));
    WmaDecWindowOverlap(x, ch.previousLength, length, false);
  });
}

Result DecodeSubframe(BitReader& r, const WmaDecState& s, WmaDecProEngine& e, WmaDecProSubframe& sub) {
  if (Result result = WmaDecProSubframeHeader(r, s, e, sub); result != S_OK) return result;
  if (sub.lossless) {
    if (Result result = WmaDecProLosslessValues(r, s, e, sub); result != S_OK) return result;
    WmaDecProReconstructLossless(s, e, sub);
  } else {
    if (Result result = WmaDecProCoefficients(r, s, e, sub); result != S_OK) return result;
    WmaDecProReconstruct(s, e, sub);
    Synthesise(s, e, sub);
  }
  WmaDecForEachChannel(sub.tile->channelMask, [&](uint32_t c) {
    e.channel[c].firstSubframe = false;
    e.channel[c].previousLength = sub.tile->length;
  });
  return S_OK;
}

// The frame's samples through the post-processing matrix; a matrix that follows another fades in over the frame.
void WmaDecProPostProcess(const WmaDecState& s, WmaDecProEngine& e) {
  const WmaDecProPost& post = e.post;
  if (!post.on) return;
  const uint32_t n = s.channels, length = s.frameLength;
  // The new matrix's weight rises from 0 to 1 (Q15) over the frame, the old one's falls from just below 1.
  const int lengthLog2 = std::countr_zero(length);
  Invariant(lengthLog2 <= 15);  // a frame is at most 16384 samples long
  const int32_t step = 1 << (15 - lengthLog2);
  int16_t m[kMaxChannels][kMaxChannels];
  std::memcpy(m, post.current, sizeof m);
  int32_t in[kMaxChannels];
  for (uint32_t t = 0; t < length; ++t) {
    if (post.previousOn) {
      const int16_t fadeIn = int16_t(int32_t(t) * step), fadeOut = int16_t(0x7FFF - int32_t(t) * step);
      for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j)
          m[i][j] = Wrap16(BasicOpMult(fadeOut, post.previous[i][j]) + BasicOpMult(fadeIn, post.current[i][j]));
    }
    for (uint32_t j = 0; j < n; ++j) in[j] = e.channel[j].samples[t];
    for (uint32_t i = 0; i < n; ++i) {
      int32_t sum = 0;
      for (uint32_t j = 0; j < n; ++j) sum = WrapAdd(sum, BasicOpMulWShl2(in[j], m[i][j]));
      e.channel[i].samples[t] = sum;
    }
  }
}

void Output(const WmaDecState& s, WmaDecProEngine& e, uint8_t* out, uint32_t* written) {
  const int shift = s.bitsPerSample == 24 ? kOutputShift24 : kOutputShift16;
  const uint32_t n = s.frameLength, lead = e.leadingTrim, trail = e.trailingTrim, count = n - lead - trail;
  const uint32_t stride = s.outputChannels;
  int16_t* pcm = e.scratch.get();
  if (!s.mixing) {
    const uint32_t channels = std::min<uint32_t>(s.channels, stride);
    for (uint32_t c = 0; c < channels; ++c) WmaDecPcmOut(e.channel[c].samples, pcm + c, lead, n - trail, shift, stride);
  } else {
    std::memset(pcm, 0, size_t(count) * stride * sizeof *pcm);
    for (uint32_t o = 0; o < stride; ++o) {
      for (uint32_t c = 0; c < s.mixedInputs; ++c) {
        WmaDecMixAdd(pcm + o, e.channel[c].samples, n, s.matrix[o][c], stride, shift, lead, trail);
      }
    }
  }
  *written = count * stride * 2;
  std::memcpy(out, pcm, *written);
}

}  // namespace
}  // namespace pro

Result WmaDecProDecodeFrame(WmaDecState& state, uint8_t* out, uint32_t* written) {
  pro::WmaDecProEngine& e = *state.pro;
  BitReader& r = state.frameReader;
  if (Result result = pro::WmaDecProFrameHeader(r, state, e); result != S_OK) return result;
  for (uint32_t t = 0; t < e.tiling.count; ++t) {
    e.subframe.tile = &e.tiling.tile[t];
    if (Result result = pro::DecodeSubframe(r, state, e, e.subframe); result != S_OK) return result;
  }
  // The frame closes with zero bits up to a 1; the bit after it tells whether another frame follows.
  while (r.bitsLeft > 0 && BitReaderReadBit(r) == 0) {
  }
  state.moreFrames = BitReaderReadBit(r) != 0;
  if (r.bitsLeft < 0) return CodecErrNeedInput;
  pro::WmaDecProPostProcess(state, e);
  pro::Output(state, e, out, written);
  const uint32_t n = state.frameLength;
  for (uint32_t c = 0; c < state.channels; ++c) {
    int32_t* x = e.channel[c].samples;
    std::memmove(x, x + n, n / 2 * sizeof *x);
  }
  return S_OK;
}

}  // namespace zkaudec::wma
