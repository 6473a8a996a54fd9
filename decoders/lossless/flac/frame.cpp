// One frame: its channels' subframes, the stereo decorrelation, the 16-bit stereo output and the closing CRC-16.
#include <array>

#include "common/basic_op.h"
#include "common/sample_store.h"
#include "decoders/lossless/flac/state.h"
#include "platform/heap.h"

namespace zkaudec {
namespace {

constexpr uint32_t kMaxSampleWidth = 32;
constexpr uint32_t kOutputBits = 16;

// Keeps one array per channel of at least `blockSize` samples; grows only when a frame needs more.
FlacStatus FlacReserveChannelBuffers(FlacDecState& state, uint32_t blockSize, uint32_t channels) {
  if (blockSize <= state.bufferCapacity && state.channelBuffer[channels - 1] != nullptr) return FlacOk;
  FlacFreeChannelBuffers(state);
  for (uint32_t c = 0; c < channels; ++c) {
    state.channelBuffer[c] = static_cast<int32_t*>(HeapAllocate(blockSize * sizeof(int32_t)));
    if (state.channelBuffer[c] == nullptr) {
      FlacFreeChannelBuffers(state);
      return FlacErrMemory;
    }
  }
  state.bufferCapacity = blockSize;
  return FlacOk;
}

// The side channel carries one bit more than the stream's samples.
uint32_t FlacSampleWidth(const FlacFrameHeader& frame, uint32_t channel) {
  const bool side = (channel == 1 && (frame.assignment == FlacChannelAssignment::kLeftSide ||
                                      frame.assignment == FlacChannelAssignment::kMidSide)) ||
                    (channel == 0 && frame.assignment == FlacChannelAssignment::kRightSide);
  return frame.bitsPerSample + (side ? 1 : 0);
}

}  // namespace

void FlacFreeChannelBuffers(FlacDecState& state) {
  for (int32_t*& buffer : state.channelBuffer) {
    HeapFree(buffer);
    buffer = nullptr;
  }
  state.bufferCapacity = 0;
}

namespace {

// The frames of a block as 16-bit stereo, a frame at a time. Samples keep their top 16 bits; narrower ones (kNarrow)
// are widened to 16, the choice made once a block.
template <bool kNarrow>
void StoreFrames(const FlacFrameHeader& frame, const int32_t* s0, const int32_t* s1, uint8_t* out) {
  const uint32_t bits = frame.bitsPerSample;
  const uint32_t shift = kNarrow ? kOutputBits - bits : bits - kOutputBits;
  const auto scale = [shift](uint32_t v) -> int16_t {
    return static_cast<int16_t>(kNarrow ? v << shift : static_cast<uint32_t>(static_cast<int32_t>(v) >> shift));
  };
  const uint32_t count = frame.blockSize;
  using Pair = std::array<int16_t, 2>;
  const auto U = [](int32_t v) { return static_cast<uint32_t>(v); };
  switch (frame.assignment) {
    case FlacChannelAssignment::kIndependent:
      StoreStereo(out, count, [&](uint32_t n) { return Pair{scale(U(s0[n])), scale(U(s1[n]))}; });
      break;
    case FlacChannelAssignment::kLeftSide:
      StoreStereo(out, count, [&](uint32_t n) { return Pair{scale(U(s0[n])), scale(U(WrapSub(s0[n], s1[n])))}; });
      break;
    case FlacChannelAssignment::kRightSide:
      StoreStereo(out, count, [&](uint32_t n) { return Pair{scale(U(WrapAdd(s0[n], s1[n]))), scale(U(s1[n]))}; });
      break;
    case FlacChannelAssignment::kMidSide: {
      // m + side is even, so one shift both halves and scales.
      const uint32_t halfShift = kNarrow ? kOutputBits - 1 - bits : bits - (kOutputBits - 1);
      const auto halve = [halfShift](uint32_t v) -> int16_t {
        return static_cast<int16_t>(kNarrow ? v << halfShift
                                            : static_cast<uint32_t>(static_cast<int32_t>(v) >> halfShift));
      };
      StoreStereo(out, count, [&](uint32_t n) {
        const uint32_t side = U(s1[n]);
        const uint32_t mid = U(s0[n]) << 1 | (side & 1);
        return Pair{halve(mid + side), halve(mid - side)};
      });
      break;
    }
  }
}

}  // namespace

void FlacWriteOutput(const FlacFrameHeader& frame, int32_t* const* channels, uint8_t* out) {
  const int32_t* s0 = channels[0];
  const int32_t* s1 = frame.channels == 2 ? channels[1] : channels[0];
  if (frame.bitsPerSample < kOutputBits) {
    StoreFrames<true>(frame, s0, s1, out);
  } else {
    StoreFrames<false>(frame, s0, s1, out);
  }
}

FlacStatus FlacDecodeFrame(FlacDecState& state, BitStream& reader, uint8_t* output) {
  const FlacFrameHeader& frame = state.frame;
  if (frame.channels == 0 || frame.channels > kFlacMaxChannels) return FlacErrData;
  if (FlacStatus status = FlacReserveChannelBuffers(state, frame.blockSize, frame.channels); status != FlacOk) {
    return status;
  }
  for (uint32_t c = 0; c < frame.channels; ++c) {
    const uint32_t width = FlacSampleWidth(frame, c);
    if (width > kMaxSampleWidth) return FlacErrData;
    if (FlacStatus status = FlacReadSubframe(reader, frame.blockSize, width, state.channelBuffer[c]);
        status != FlacOk) {
      return reader.Overrun() ? FlacErrNeedInput : status;
    }
  }
  FlacWriteOutput(frame, state.channelBuffer, output);
  return FlacCheckFrameCrc(state, reader);
}

}  // namespace zkaudec
