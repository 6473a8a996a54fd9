// The frame driver and the AC-3 block loop.
#include "decoders/ac3/frame.h"

#include "decoders/ac3/stages.h"
#include "decoders/ac3/tables/ac3_tables.h"
#include "decoders/ac3/tables/constants.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::ac3 {
namespace {

// Turns one sync frame into interleaved-by-block PCM and answers probe queries from headers alone.
// A decode finds the sync word, copies the frame into the state in big-endian order, parses the
// header, checks the CRC and then runs the block loop, which takes coefficients through unpacking,
// decoupling, gain and inverse transform in the same buffers. Overlap delays and the dither seed
// live in the state and carry from block to block and frame to frame, so frames must be decoded in
// stream order.
constexpr uint32_t kMaxFrameWords = kFrameCopyBytes / 2;
constexpr uint32_t kBytesPerBlockChannel = kBins * 2;
constexpr uint32_t kProbeFrameScore[] = {0, 0x3FFF, 0x7FFF, 0xFFFF};

// Rounds up, so a partly read byte counts as consumed: 17 bits used give (17 + 7) / 8 = 3 bytes.
uint32_t BytesRead(const BitReader& reader) { return (BitReaderBitsUsed(reader) + 7) / 8; }

// Copies the frame from the sync word on as big-endian 16-bit words; returns the number of words.
uint32_t CopyFrame(Ac3DecState& state, const uint8_t* frame, uint32_t available, bool swapped) {
  // An odd trailing byte is dropped, and the copy is capped at what the frame buffer holds: 7
  // available bytes give 3 words.
  const uint32_t words = std::min(available / 2, kMaxFrameWords);
  std::memcpy(state.frame.data(), frame, 2 * words);
  if (swapped) {
    for (uint32_t i = 0; i < words; ++i) std::swap(state.frame[2 * i], state.frame[2 * i + 1]);
  }
  return words;
}

void RememberFrame(Ac3DecState& state, const Ac3DecBsi& bsi) {
  state.lastFrame = {bsi.fscod, bsi.frameSizeCode, bsi.frameBytes, bsi.bsid,
                     bsi.bsmod, bsi.acmod,         bsi.lfeon,      bsi.halfRateShift};
}

}  // namespace

// Works in place: coefficients go in, time samples come out, and the windowed second half stays in
// the slot's delay for the next block. Running a slot twice in one block, or skipping it, would
// break the overlap-add.
void Ac3DecTransformChannel(Ac3DecState& state, int slot) {
  int32_t* buffer = state.buffers[slot].data();
  if (state.block.blksw[slot]) {
    Ac3DecImdct256(buffer, state.delay[slot].data());
  } else {
    Ac3DecImdct512(buffer, state.delay[slot].data());
  }
}

Result Ac3DecDecodeBlocks(Ac3DecState& state, const Ac3DecBsi& bsi, BitReader& reader, uint8_t* out, uint32_t stride) {
  Ac3DecBlock& block = state.block;
  Ac3DecDownmix downmix;
  Ac3DecBuildDownmix(bsi, state.modeByte, downmix);
  const Ac3DecAllocParams fbw{bsi.fscod, bsi.halfRateShift, false, false};
  const Ac3DecAllocParams cpl{bsi.fscod, bsi.halfRateShift, true, false};
  const Ac3DecAllocParams lfe{bsi.fscod, bsi.halfRateShift, false, true};
  const int nfchans = bsi.nfchans;
  block.alloc[kLfe].end = kLfeBins;
  // The seed runs on through all channels and blocks; failures leave the loop by break, not
  // return, so that it is still stored back.
  uint16_t seed = state.ditherSeed;
  Result result = 0;
  Ac3DecSlotEnds ends = kAllBins;
  ends[nfchans] = kLfeBins;
  for (int index = 0; index < bsi.blocks; ++index) {
    // Grouped mantissas are shared between the channels of a block but never across blocks, so
    // leftovers must be dropped here.
    block.groups = {};
    result = Ac3DecParseAudioBlock(reader, bsi, block, index);
    if (Failed(result)) break;
    // Each channel's mantissas, decoupling and extension write its bins below the channel's end; above it the
    // block is silent.
    for (int ch = 0; ch < nfchans; ++ch) {
      // A coupled channel's own mantissas stop early, so its end is raised to the coupling
      // channel's; otherwise the decoupled bins would be left out of the later steps.
      const int end = std::max<int>(block.alloc[ch].end, block.cplinu && block.chincpl[ch] ? block.alloc[kCpl].end : 0);
      ends[ch] = uint16_t(std::min(end, kBins));
      std::fill(state.buffers[ch].begin() + ends[ch], state.buffers[ch].begin() + kBins, 0);
    }
    bool coupled = false;
    for (int ch = 0; ch < nfchans && !Failed(result); ++ch) {
      Ac3DecAllocChannel& channel = block.alloc[ch];
      // The allocation is recomputed only when marked dirty; otherwise the bap values of an
      // earlier block still apply.
      if (channel.dirty) Ac3DecBitAllocate(block, fbw, channel, Ac3DecBapTable::Standard);
      channel.dirty = false;
      result = Ac3DecUnpackMantissas(reader, channel, state.buffers[ch].data(), seed, block.groups, block.dithflag[ch]);
      // The coupling mantissas sit in the bitstream once, straight after those of the first
      // coupled channel. They must be read at that point, or each later channel would start at the
      // wrong bit.
      if (Failed(result) || !block.cplinu || !block.chincpl[ch] || coupled) continue;
      Ac3DecAllocChannel& coupling = block.alloc[kCpl];
      if (coupling.dirty) Ac3DecBitAllocate(block, cpl, coupling, Ac3DecBapTable::Standard);
      coupling.dirty = false;
      result = Ac3DecUnpackMantissas(reader, coupling, state.buffers[ch].data(), seed, block.groups, true);
      Ac3DecDecouple(block, nfchans, state.buffers, ch);
      coupled = true;
    }
    // The LFE mantissas come last in the block. Its allocation is at kLfe, but its buffer is the
    // slot after the full-bandwidth channels.
    if (bsi.lfeon && !Failed(result)) {
      Ac3DecAllocChannel& channel = block.alloc[kLfe];
      std::fill(state.buffers[nfchans].begin() + kLfeBins, state.buffers[nfchans].begin() + kBins, 0);
      if (channel.dirty) Ac3DecBitAllocate(block, lfe, channel, Ac3DecBapTable::Standard);
      channel.dirty = false;
      result = Ac3DecUnpackMantissas(reader, channel, state.buffers[nfchans].data(), seed, block.groups, false);
    }
    if (Failed(result)) break;
    // Sum and difference coding exists only in 2/0 mode, and has to be undone on coefficients,
    // before gain and transform.
    if (bsi.acmod == 2) {
      Ac3DecRematrix(block, state.buffers[0].data(), state.buffers[1].data(), block.alloc[0].end, block.alloc[1].end);
    }
    Ac3DecApplyDynRange(state, bsi, block, state.buffers, ends);
    for (int slot = 0; slot < nfchans + bsi.lfeon; ++slot) Ac3DecTransformChannel(state, slot);
    Ac3DecWriteBlock(state, bsi, downmix, state.buffers, out);
    out += stride;
  }
  state.ditherSeed = seed;
  return result;
}

void Ac3DecFillDescription(uint8_t fscod, uint16_t frameSizeCode, uint8_t bsid, uint8_t acmod, uint8_t lfeon,
                           StreamDescription& description) {
  const bool eac3 = bsid > 10;
  // Only bsid 9 and 10 lower the rate: bsid 10 gives a shift of 2, so 48000 Hz becomes 12000 Hz.
  const int halfRateShift = bsid > 8 && !eac3 ? bsid - 8 : 0;
  description.sampleRate = kSampleRate[fscod] >> halfRateShift;
  description.bitsPerSample = 16;
  // E-AC-3 codes the size as words minus one, so code 767 means 1536 bytes; AC-3 looks the word
  // count up.
  const uint32_t frameBytes = eac3 ? 2u * (frameSizeCode + 1u) : 2u * kFrameWords[fscod][frameSizeCode];
  description.inputFrameBytes = frameBytes;
  description.inputFrameBytesMax = frameBytes;
  // Two neighbouring size codes share a bit rate: 28 and 29 both read entry 14.
  description.bitRate = eac3 ? 0 : kBitRate[frameSizeCode / 2] >> halfRateShift;
  description.codedChannels = kNfchans[acmod] + lfeon;
  description.codedBitsPerSample = 16;
}

Result Ac3DecDecodeFrame(Ac3DecState& state, const uint8_t* input, uint32_t inputSize, uint8_t* output,
                         uint32_t outputSize, Ac3DecFrameResult& frame, StreamDescription& description) {
  frame = {};
  uint32_t offset = 0;
  bool swapped = false;
  if (Result r = Ac3DecFindSync(input, inputSize, offset, swapped); Failed(r)) {
    frame.used = offset;
    return r;
  }
  // Returns that leave this value alone consume just the bytes before the sync word, so the caller
  // can offer the same frame again with more input or a larger output buffer.
  frame.used = offset;
  const uint32_t words = CopyFrame(state, input + offset, inputSize - offset, swapped);
  BitReader reader;
  BitReaderInit(reader, state.frame.data(), 2 * words);
  Ac3DecBsi bsi{};
  if (Result r = Ac3DecParseBsi(reader, bsi, words); Failed(r)) {
    // An unsupported frame is skipped whole; other header errors skip only the bytes read, so the
    // sync search resumes close by.
    if (r == CodecErrUnsupported) {
      frame.used = offset + bsi.frameBytes;
    } else if (r != CodecErrNeedInput) {
      frame.used = offset + BytesRead(reader);
    }
    return r;
  }
  RememberFrame(state, bsi);

  const int channels = Ac3DecOutputChannels(state.modeByte, bsi.acmod, bsi.lfeon);
  // For example, 6 blocks of 2 channels with 256 bins need 6 * 2 * 512 = 6144 bytes.
  const uint32_t outputBytes = bsi.blocks * channels * kBytesPerBlockChannel;
  if (outputSize < outputBytes) return CodecErrOutputTooSmall;
  if (bsi.eac3 && (state.eac3Switch != 1 || state.eac3 == nullptr)) {
    frame.used = offset + bsi.frameBytes;
    return CodecErrUnsupported;
  }
  // Checked before any block is decoded, so a bad frame leaves the delays and the dither seed as
  // they were.
  const auto checkCrc = bsi.eac3 ? Ac3DecCheckCrcEac3 : Ac3DecCheckCrc;
  if (Result r = checkCrc(state.frame.data(), words, bsi); Failed(r)) {
    if (r != CodecErrNeedInput) frame.used = offset + BytesRead(reader);
    return r;
  }
  state.block = {};
  uint8_t* pcm = output;
  const uint32_t stride = 2 * channels * kBins;  // the bytes of one block's output
  Result result;
  if (bsi.eac3) {
    result = Ac3DecDecodeBlocksEac3(state, bsi, reader, pcm, stride, frame.concealed);
  } else {
    state.twoChannel = {};
    result = Ac3DecDecodeBlocks(state, bsi, reader, pcm, stride);
  }
  // A frame whose blocks fail is consumed, so that the next call starts at the following frame.
  const uint32_t consumed = std::min(std::max(BytesRead(reader), uint32_t(bsi.frameBytes)), 2 * words);
  frame.used = offset + consumed;
  if (Failed(result)) return result;
  frame.written = outputBytes;
  Ac3DecFillDescription(bsi.fscod, bsi.frameSizeCode, bsi.bsid, bsi.acmod, bsi.lfeon, description);
  return 0;
}

uint32_t Ac3DecProbeFrame(const uint8_t* data, uint32_t size, uint8_t modeByte, StreamDescription& description) {
  uint32_t position = 0;
  uint32_t frames = 0;
  uint32_t firstRate = 0;
  int firstChannels = 0;
  while (position < size) {
    uint32_t offset = 0;
    bool swapped = false;
    if (Failed(Ac3DecFindSync(data + position, size - position, offset, swapped))) break;
    // The header alone, in the byte order found; the frame's remaining words count as present.
    std::array<uint8_t, 256> header{};
    const uint32_t available = size - position - offset;
    // Kept even so that the byte swap below works on whole pairs.
    const uint32_t copied = std::min<uint32_t>(available & ~1u, header.size());
    std::memcpy(header.data(), data + position + offset, copied);
    if (swapped) {
      for (uint32_t i = 0; i + 1 < copied; i += 2) std::swap(header[i], header[i + 1]);
    }
    BitReader reader;
    BitReaderInit(reader, header.data(), copied);
    Ac3DecBsi bsi{};
    // The fscod test also keeps the table lookups in Ac3DecFillDescription within range.
    if (Failed(Ac3DecParseBsi(reader, bsi, available / 2)) || bsi.fscod > 2) break;
    StreamDescription frameDescription{};
    Ac3DecFillDescription(bsi.fscod, bsi.frameSizeCode, bsi.bsid, bsi.acmod, bsi.lfeon, frameDescription);
    const int channels = Ac3DecOutputChannels(modeByte, bsi.acmod, bsi.lfeon);
    if (frames == 0) {
      firstRate = frameDescription.sampleRate;
      firstChannels = channels;
      description.sampleRate = frameDescription.sampleRate;
      description.channels = uint32_t(channels);
      description.bitsPerSample = 16;
      description.inputFrameBytes = frameDescription.inputFrameBytes;
      description.inputFrameBytesMax = 0;
      // 1536 samples of 2 bytes per channel, so stereo gives 6144.
      description.outputFrameBytes = description.outputFrameBytesMax = uint32_t(channels) * 3072;
      description.bitRate = description.bitRate2 = frameDescription.bitRate;
      description.codedChannels = frameDescription.codedChannels;
      description.codedBitsPerSample = 16;
    } else if (frameDescription.sampleRate != firstRate || channels != firstChannels) {
      break;
    }
    ++frames;
    position += offset + bsi.frameBytes;
  }
  if (frames == 0) return 0;
  // The low half is the score, topping out at three frames, and the high half the frame count: 2
  // frames give 0x00027FFF, 5 give 0x0005FFFF.
  return kProbeFrameScore[std::min<uint32_t>(frames, 3)] | (std::min<uint32_t>(frames, 0xFFFF) << 16);
}

}  // namespace zkaudec::ac3
