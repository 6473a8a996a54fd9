// Transient pre-noise processing: the records of a frame, their capture and replacement block by block.
#include "decoders/ac3/pre_noise.h"

#include "decoders/ac3/fixed_point.h"
#include "decoders/ac3/tables/constants.h"

#include <algorithm>
#include <cstring>

namespace zkaudec::ac3 {
namespace {

// Hides the pre-echo ahead of a transient by overwriting it with audio captured a little earlier.
// Records live in a fixed pool of nodes, one node per frame with one entry per channel, and int8_t
// indices chain each node into either the free or the active list. The parser fills a node, the
// channel step advances the entries block by block, and the end-of-frame call counts them down and
// returns finished nodes. Each entry keeps its own progress, so the blocks of a channel must come
// in ascending order, with the end-of-frame call after the last one.
constexpr int kCaptureExtra = 512;
constexpr int kFadeIn = 256;
constexpr int kFadeOut = 128;

// Walking by pointer to the link, not by node, lets the head and a middle node be unlinked the
// same way. The next index is overwritten here, so callers that walk the list must read it
// beforehand.
void FreeNode(Ac3DecEac3State& state, int index) {
  // Unlink from the active list, clear, and push on the free list.
  int8_t* link = &state.activeHead;
  while (*link != kNoNode && *link != index) link = &state.nodes[*link].next;
  if (*link == index) *link = state.nodes[index].next;
  state.nodes[index].inUse = false;
  for (Ac3DecPreNoiseEntry& entry : state.nodes[index].entries) entry.active = false;
  state.nodes[index].next = state.freeHead;
  state.freeHead = int8_t(index);
}

bool AnyActive(const Ac3DecPreNoiseNode& node) {
  return std::any_of(node.entries.begin(), node.entries.end(), [](const Ac3DecPreNoiseEntry& e) { return e.active; });
}

// Appends `count` samples from `samples` to the entry's history.
void Capture(Ac3DecPreNoiseEntry& entry, const int32_t* samples, int count) {
  // Samples beyond the room left in the history are dropped.
  count = std::min(count, kPreNoiseHistory - entry.historyLength);
  std::memcpy(entry.history.data() + entry.historyLength, samples, sizeof(int32_t) * count);
  entry.historyLength += count;
}

// One block of one record: the capture of earlier audio, then the replacement of the samples before the transient.
void Ac3DecPreNoiseStep(Ac3DecPreNoiseEntry& entry, int32_t* samples, int blockIndex, int frameLength) {
  const int blockStart = kBins * blockIndex;
  const int blockEnd = blockStart + kBins;
  const int p = entry.positionMod;
  const int captureLength = entry.captureLength;
  // Example: position 800 has positionMod 32, so 544 samples are captured from 224 up to the block
  // boundary at 768. With transproclen 100 the replacement covers 388 samples from 412 to 800.
  // Replacement thus trails capture by 188 samples, in general positionMod + 256 - transproclen;
  // as transproclen is at most 255, this is at least 1 and the history is filled before it is
  // needed.
  const int captureStart = entry.position - captureLength - p;
  const int replaceLength = entry.endOfProcessing;
  const int replaceStart = entry.position - replaceLength;
  const bool later = !entry.isNew && entry.remaining > 0;
  // Positions count from the start of the frame that carried the record. In a later frame the
  // whole frames gone by are subtracted: with frames 2 and remaining 1 the shift is one frame
  // length.
  const int shift = later ? (entry.frames - entry.remaining) * frameLength : 0;

  // Where the capture and the replacement stand in this block: the block offset and the count of samples.
  struct Region {
    int at, count;
  };
  // Progress moves the start forward, so a region spread over several blocks resumes where it
  // stopped. In the example, block 0 captures 32 samples at offset 224 and block 1 goes on at
  // offset 0 with 256. For a later frame the result can lie outside the block, which is why both
  // users check the bounds.
  auto region = [&](int start, int length, int progress, Region& out) {
    if (!later && start + progress < blockEnd && start + progress < frameLength) {
      out = {start - blockStart + progress, std::max(std::min(length, blockEnd - start) - progress, 0)};
      return true;
    }
    if (later) {
      out = {start - blockStart - shift + progress, std::max(std::min(length, shift + blockEnd - start) - progress, 0)};
      return true;
    }
    return false;
  };
  Region capture;
  // The capture starts before the replacement, so if it has not been reached there is nothing to
  // replace either.
  if (!region(captureStart, captureLength, entry.captured, capture)) return;
  if (capture.at >= 0 && capture.at + capture.count <= kBins) {
    // Capturing comes first, so the history receives this block's samples before the replacement
    // below alters them.
    Capture(entry, samples + capture.at, capture.count);
    entry.captured += capture.count;
  }
  Region replace;
  if (!region(replaceStart, replaceLength, entry.output, replace)) return;
  const int replaceAt = replace.at;
  const int replaceCount = std::min(replace.count, entry.historyLength);
  if (replaceAt < 0 || replaceAt + replaceCount > kBins || replaceCount == 0) return;
  Ac3DecPreNoiseCrossfade(entry.history.data(), samples + replaceAt, replaceCount, entry.output, replaceLength);
  entry.historyLength -= replaceCount;
  // Used samples leave the front, so history[0] stays paired with the next sample to replace. The
  // ranges can overlap, hence memmove.
  std::memmove(entry.history.data(), entry.history.data() + replaceCount, sizeof(int32_t) * entry.historyLength);
  entry.output += replaceCount;
}

}  // namespace

// Chains all nodes into the free list in index order and leaves the active list empty.
void Ac3DecInitPreNoise(Ac3DecEac3State& state) {
  state.activeHead = kNoNode;
  state.freeHead = 0;
  for (int i = 0; i < kPreNoiseNodes; ++i) {
    state.nodes[i] = {};
    state.nodes[i].next = int8_t(i + 1 < kPreNoiseNodes ? i + 1 : kNoNode);
  }
}

void Ac3DecParsePreNoise(BitReader& reader, const Ac3DecBsi& bsi, Ac3DecState& state) {
  Ac3DecEac3State* eac3 = state.eac3;
  const int node = eac3->freeHead;
  if (node == kNoNode) {
    for (int ch = 0; ch < bsi.nfchans; ++ch) {
      // The 18 bits are the location (10) and length (8); they must be consumed so that the fields
      // behind them are read from the right place.
      if (BitReaderRead(reader, 1)) BitReaderSkip(reader, 18);
    }
    return;
  }
  Ac3DecPreNoiseNode& target = eac3->nodes[node];
  const int frameLength = bsi.blocks * kBins;
  for (int ch = 0; ch < bsi.nfchans; ++ch) {
    Ac3DecPreNoiseEntry& entry = target.entries[ch];
    entry.active = false;
    if (!BitReaderRead(reader, 1)) continue;
    entry.transprocloc = uint16_t(BitReaderRead(reader, 10));
    entry.transproclen = uint8_t(BitReaderRead(reader, 8));
    entry.position = entry.transprocloc * 4;
    entry.positionMod = entry.position % kBins;
    // Rounds up to the number of frames the record reaches: with 1536 samples a frame, position
    // 800 gives 1 and position 1700 gives 2. A single-frame record has remaining 0 and runs only
    // while isNew is set.
    const int frames = (entry.position + frameLength - 1) / frameLength;
    entry.frames = frames;
    entry.remaining = frames == 1 ? 0 : frames;
    entry.captured = entry.output = entry.historyLength = 0;
    entry.captureLength = entry.positionMod + kCaptureExtra;
    entry.endOfProcessing = entry.positionMod + entry.transproclen + kFadeIn;
    entry.isNew = true;
    // Audio before the start of this frame is gone: such a transient is left as it is.
    entry.active = entry.position - entry.captureLength - entry.positionMod >= 0;
  }
  // In two-channel mode only channel 0 and the chosen second channel keep their records.
  if (state.twoChannel.on) {
    for (int ch = 0; ch < bsi.nfchans; ++ch) {
      if (ch != 0 && ch != state.twoChannel.second) target.entries[ch].active = false;
    }
  }
  // The node leaves the free list before the test below, and goes back to its head if no entry is
  // active.
  eac3->freeHead = target.next;
  target.next = kNoNode;
  if (!AnyActive(target)) {
    target.next = eac3->freeHead;
    eac3->freeHead = int8_t(node);
    return;
  }
  target.inUse = true;
  // Appending at the tail makes older records run before newer ones.
  int8_t* link = &eac3->activeHead;
  while (*link != kNoNode) link = &eac3->nodes[*link].next;
  *link = int8_t(node);
}

void Ac3DecPreNoiseChannel(Ac3DecEac3State& state, int32_t* samples, int channel, int blockIndex, int blocks) {
  for (int index = state.activeHead; index != kNoNode;) {
    Ac3DecPreNoiseNode& node = state.nodes[index];
    // Read before the step, because FreeNode redirects the node's link into the free list.
    const int next = node.next;
    if (!node.inUse) break;
    Ac3DecPreNoiseEntry& entry = node.entries[channel];
    if (entry.active && (entry.isNew || entry.remaining > 0)) {
      Ac3DecPreNoiseStep(entry, samples, blockIndex, blocks * kBins);
      if (entry.output >= entry.endOfProcessing) {
        entry.active = false;
        // Channels finish separately, so the node is released only with its last active entry.
        if (!AnyActive(node)) FreeNode(state, index);
      }
    }
    index = next;
  }
}

// Nodes stay linked even if this leaves them without an active entry; the end-of-frame call frees
// them.
void Ac3DecPreNoiseDropChannel(Ac3DecEac3State& state, int channel) {
  for (int index = state.activeHead; index != kNoNode; index = state.nodes[index].next) {
    state.nodes[index].entries[channel].active = false;
  }
}

void Ac3DecPreNoiseEndFrame(Ac3DecEac3State& state) {
  for (int index = state.activeHead; index != kNoNode;) {
    Ac3DecPreNoiseNode& node = state.nodes[index];
    const int next = node.next;
    for (Ac3DecPreNoiseEntry& entry : node.entries) {
      // With frames 3 the count goes 3, 2, 1, 0, so the entry runs in three frames and is switched
      // off after the third.
      if (entry.remaining > 0) --entry.remaining;
      entry.isNew = false;
      // No later frame reaches the record any more.
      if (entry.remaining == 0) entry.active = false;
    }
    if (!AnyActive(node)) FreeNode(state, index);
    index = next;
  }
}

// The progress carries the fades across block borders. For a total of 388, positions 0 to 255 fade
// in, 256 to 259 are plain copies and 260 to 387 fade out. Both fades read the window from
// opposite ends for the two signals, with the decoded sample at index 0 on the outermost position.
// The fade-in is tested first, so in a total below 384 the fade-out only begins at position 256.
void Ac3DecPreNoiseCrossfade(const int32_t* history, int32_t* out, int count, int progress, int total) {
  for (int i = 0; i < count; ++i) {
    const int q = progress + i;
    if (q < kFadeIn) {
      out[i] = BasicOpLAddSat(BasicOpMulW(out[i], kPreNoiseWindow256[q]),
                              BasicOpMulW(history[i], kPreNoiseWindow256[kFadeIn - 1 - q]));
    } else if (q < total - kFadeOut) {
      out[i] = history[i];
    } else {
      out[i] = BasicOpLAddSat(BasicOpMulW(out[i], kPreNoiseWindow128[total - q - 1]),
                              BasicOpMulW(history[i], kPreNoiseWindow128[kFadeOut - (total - q)]));
    }
  }
}

}  // namespace zkaudec::ac3
