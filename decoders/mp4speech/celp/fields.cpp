// The fields of one access unit: the base layer in stream order (object type 8) or spread over the five
// error-sensitivity classes (ER CELP), the enhancement layers, the bandwidth layer, and the non-speech frames.
#include "decoders/mp4speech/celp/core.h"

namespace zkaudec::mp4celp {
namespace {

// Where a field's bits go: field `id`, bits `high` down to `low` (high -1: the whole field).
struct Segment {
  int8_t id, high, low;
};

// Frame-level field ids beyond the LSP indices 0 to 9.
constexpr int8_t kRms = 10, kSignalMode = 11;
// Per-subframe field ids: multi-pulse delay, positions, signs, gain; regular-pulse delay, shape, adaptive and
// fixed gain.
constexpr int8_t kDelay = 0, kPositions = 1, kSigns = 2, kGain = 3;
// These reuse the numbers of the multi-pulse ids, so an id means something only together with the
// excitation mode. The numbering is also the stream order of object type 8 and the order of the
// pointer arrays in SubframeField; renumbering one means changing all.
constexpr int8_t kShape = 1, kAdaptive = 2, kFixed = 3;

constexpr int kLspWidths8[5] = {4, 4, 7, 6, 1};
constexpr int kLspWidths16[10] = {5, 5, 7, 7, 1, 4, 4, 7, 5, 1};

// A class's segments: the LSP bits, the frame fields, the fields of each subframe (RPE: of the first subframe,
// then of the others). Lists end at id -1.
struct ClassLayout {
  // Sized for the longest list plus its end mark: nine segments in class 2 of kLsp16, four in a
  // subframe list.
  Segment lsp[12];
  Segment frame[3];
  Segment subframe[5];
  Segment laterSubframe[5];
};

// Each list has to close with this explicitly. Entries left out of an initialiser are zero, and id
// 0 is a real field (LSP index 0 or the delay), so ReadSegments would not stop there.
constexpr Segment kEnd = {-1, 0, 0};

// Within a class the order of segments is the order of the bits in the stream. Across the classes
// each field's segments must cover its width exactly once: the 8-bit delay arrives as bit 7, bits
// 6-5, bits 4-3 and bits 2-0 from classes 0 to 3.
constexpr ClassLayout kMpe8[5] = {
    {{kEnd}, {{kRms, 5, 4}, kEnd}, {{kDelay, 7, 7}, kEnd}, {kEnd}},
    {{{0, 1, 0}, {1, 0, 0}, kEnd}, {{kSignalMode, -1, 0}, kEnd}, {{kDelay, 6, 5}, kEnd}, {kEnd}},
    {{{2, 6, 6}, {2, 0, 0}, {4, -1, 0}, kEnd}, {{kRms, 3, 3}, kEnd}, {{kDelay, 4, 3}, {kGain, 1, 0}, kEnd}, {kEnd}},
    {{{0, 3, 2}, {1, 2, 1}, {2, 5, 1}, kEnd}, {kEnd}, {{kDelay, 2, 0}, {kSigns, -1, 0}, {kGain, 2, 2}, kEnd}, {kEnd}},
    {{{1, 3, 3}, {3, -1, 0}, kEnd}, {{kRms, 2, 0}, kEnd}, {{kPositions, -1, 0}, {kGain, 5, 3}, kEnd}, {kEnd}},
};

constexpr Segment kLsp16[5][12] = {
    {{0, -1, 0}, {1, 1, 0}, {2, 6, 6}, {2, 4, 0}, {4, -1, 0}, {5, 0, 0}, kEnd},
    {{1, 3, 2}, {2, 5, 5}, {5, 1, 1}, {6, 1, 0}, kEnd},
    {{1, 4, 4}, {3, 6, 6}, {3, 1, 1}, {5, 2, 2}, {6, 3, 3}, {7, 6, 6}, {7, 4, 4}, {7, 1, 0}, {9, -1, 0}, kEnd},
    {{3, 4, 2}, {3, 0, 0}, {5, 3, 3}, {6, 2, 2}, {7, 5, 5}, {7, 3, 2}, {8, 4, 1}, kEnd},
    {{3, 5, 5}, {8, 0, 0}, kEnd},
};

// The LSP lists are empty because ten-index frames take theirs from kLsp16, whichever excitation
// they use.
constexpr ClassLayout kMpe16[5] = {
    {{kEnd}, {{kRms, 5, 4}, kEnd}, {kEnd}, {kEnd}},
    {{kEnd}, {{kSignalMode, -1, 0}, kEnd}, {{kDelay, 8, 6}, kEnd}, {kEnd}},
    {{kEnd}, {{kRms, 3, 3}, kEnd}, {{kDelay, 5, 4}, {kGain, 1, 0}, kEnd}, {kEnd}},
    {{kEnd}, {kEnd}, {{kDelay, 3, 2}, {kSigns, -1, 0}, {kGain, 2, 2}, kEnd}, {kEnd}},
    {{kEnd}, {{kRms, 2, 0}, kEnd}, {{kDelay, 1, 0}, {kPositions, -1, 0}, {kGain, 6, 3}, kEnd}, {kEnd}},
};

// The later subframes need lists of their own because their fixed gain has 3 bits instead of 5:
// class 0 carries bit 2 there, but bits 4-3 in the first subframe.
constexpr ClassLayout kRpe[5] = {
    {{kEnd}, {kEnd}, {{kAdaptive, 5, 3}, {kFixed, 4, 3}, kEnd}, {{kAdaptive, 5, 3}, {kFixed, 2, 2}, kEnd}},
    {{kEnd}, {kEnd}, {{kDelay, 7, 5}, kEnd}, {{kDelay, 7, 5}, kEnd}},
    {{kEnd},
     {kEnd},
     {{kDelay, 4, 3}, {kAdaptive, 2, 2}, {kFixed, 2, 2}, kEnd},
     {{kDelay, 4, 3}, {kAdaptive, 2, 2}, {kFixed, 1, 1}, kEnd}},
    {{kEnd}, {kEnd}, {{kDelay, 2, 1}, kEnd}, {{kDelay, 2, 1}, kEnd}},
    {{kEnd},
     {kEnd},
     {{kDelay, 0, 0}, {kShape, -1, 0}, {kAdaptive, 1, 0}, {kFixed, 1, 0}, kEnd},
     {{kDelay, 0, 0}, {kShape, -1, 0}, {kAdaptive, 1, 0}, {kFixed, 0, 0}, kEnd}},
};

// The width of a whole per-subframe field.
int SubframeWidth(const Mp4CelpDecLayerDesc& g, int id, bool first) {
  if (g.excitationMode == 1) {
    static constexpr int kWidths[4] = {8, 0, 6, 0};
    // A shape packs a phase and ternary pulses, as Mp4CelpDecNoisePulses unpacks it: 8 phases
    // times 3^5 is 1944, which fits 11 bits, while 5 times 3^6 is 3645 and needs 12.
    if (id == kShape) return g.rpeConfiguration < 2 ? 11 : 12;
    if (id == kFixed) return first ? 5 : 3;
    return kWidths[id];
  }
  if (id == kDelay) return g.sampleRateMode ? 9 : 8;
  if (id == kPositions) return g.positionBits;
  if (id == kSigns) return g.pulses;
  // Matches the gain tables chosen in BaseMpeInput: 128 entries for 7 bits, 64 for 6.
  return g.sampleRateMode ? 7 : 6;
}

// Returns a reference so that a field can be built up from several classes. Multi-pulse fields go
// to layer 0 of f.mpe, the base layer.
uint32_t& SubframeField(Mp4CelpDecFrameFields& f, const Mp4CelpDecLayerDesc& g, int k, int id) {
  if (g.excitationMode == 1) {
    Mp4CelpDecRpeFields& r = f.rpe[k];
    uint32_t* fields[4] = {&r.delay, &r.shape, &r.adaptive, &r.fixed};
    return *fields[id];
  }
  Mp4CelpDecPulseFields& p = f.mpe[0][k];
  uint32_t* fields[4] = {&p.delay, &p.positions, &p.signs, &p.gain};
  return *fields[id];
}

// Reads the listed bits and ORs them into place.
template <typename Width, typename Field>
void ReadSegments(BitReader& r, const Segment* list, Width width, Field field) {
  for (; list->id >= 0; ++list) {
    const int high = list->high < 0 ? width(list->id) - 1 : list->high;
    const int bits = high - list->low + 1;
    // A whole field can have width 0, for instance when a layout has no position bits.
    if (bits <= 0) continue;
    // The OR needs a target that starts at zero; ReadFrame clears the fields and frameFields is
    // cleared below. A delay of 0xB5 builds up as 0x80, then 0x20, 0x10 and 0x05.
    field(list->id) |= BitReaderRead(r, bits) << list->low;
  }
}

void ReadPulses(BitReader& r, Mp4CelpDecPulseFields& p, int delayBits, int positionBits, int pulses, int gainBits) {
  p.delay = BitReaderRead(r, delayBits);
  p.positions = BitReaderRead(r, positionBits);
  p.signs = BitReaderRead(r, pulses);
  p.gain = BitReaderRead(r, gainBits);
}

}  // namespace

Result Mp4CelpDecReadBaseFields(const Mp4CelpDecLayerDesc& g, BitReader* readers, Mp4CelpDecFrameFields& f) {
  const int order = g.lpcIndexCount;
  const int* lspWidths = order == 5 ? kLspWidths8 : kLspWidths16;
  BitReader& r0 = readers[0];
  if (g.fineRateControl) {
    f.interpolationFlag = int32_t(BitReaderReadBit(r0));
    f.lpcPresent = int32_t(BitReaderReadBit(r0));
  } else {
    f.interpolationFlag = 0;
    // Without fine rate control no flags are sent, and the LSP indices are in every speech frame.
    f.lpcPresent = 1;
  }
  // Slots 0 to 9 are LSP indices, 10 the rms, 11 the signal mode. What is not sent, such as the
  // LSP of a frame without lpcPresent or the rms of a regular-pulse frame, stays 0.
  uint32_t frameFields[12] = {};
  if (!g.erFlag) {
    // Stream order: LSP indices, the frame fields, then subframe by subframe.
    if (f.lpcPresent)
      for (int i = 0; i < order; ++i) frameFields[i] = BitReaderRead(r0, lspWidths[i]);
    if (g.excitationMode == 0) {
      frameFields[kSignalMode] = BitReaderRead(r0, 2);
      frameFields[kRms] = BitReaderRead(r0, 6);
    }
    for (int k = 0; k < g.subframes; ++k)
      for (int id = 0; id < 4; ++id) SubframeField(f, g, k, id) = BitReaderRead(r0, SubframeWidth(g, id, k == 0));
  } else {
    const ClassLayout* layout = g.excitationMode ? kRpe : g.sampleRateMode ? kMpe16 : kMpe8;
    for (int c = 0; c < 5; ++c) {
      // With epConfig each class has its own reader; otherwise the five classes follow one another
      // in reader 0, so they must be read in ascending order.
      BitReader& r = readers[g.epConfig ? c : 0];
      if (r.start == nullptr) return CodecErrBadData;
      const auto frameWidth = [&](int id) { return id < 10 ? lspWidths[id] : id == kRms ? 6 : 2; };
      const auto frameField = [&](int id) -> uint32_t& { return frameFields[id]; };
      if (f.lpcPresent) ReadSegments(r, order == 5 ? kMpe8[c].lsp : kLsp16[c], frameWidth, frameField);
      ReadSegments(r, layout[c].frame, frameWidth, frameField);
      for (int k = 0; k < g.subframes; ++k) {
        // Multi-pulse layouts leave laterSubframe empty, so all their subframes use the first
        // list.
        const bool first = k == 0 || g.excitationMode == 0;
        ReadSegments(
            r, first ? layout[c].subframe : layout[c].laterSubframe,
            [&](int id) { return SubframeWidth(g, id, k == 0); },
            [&](int id) -> uint32_t& { return SubframeField(f, g, k, id); });
      }
    }
  }
  for (int i = 0; i < order; ++i) f.lsp[i] = frameFields[i];
  f.signalMode = int32_t(frameFields[kSignalMode]);
  f.rmsIndex = int32_t(frameFields[kRms]);
  return S_OK;
}

Result Mp4CelpDecReadEnhancementFields(const Mp4CelpDecLayerDesc& g, int enhLayers, BitReader* readers,
                                       Mp4CelpDecFrameFields& f) {
  for (int j = 1; j <= enhLayers; ++j) {
    // Enhancement blocks follow the base layer's blocks, one per layer: layer 1 is at baseBlocks.
    // Its pulses go to f.mpe[1], since index 0 is the base.
    BitReader& r = readers[g.baseBlocks + j - 1];
    if (r.start == nullptr) return CodecErrBadData;
    // The delay width is 0: an enhancement layer sends no delay of its own.
    for (int k = 0; k < g.subframes; ++k) ReadPulses(r, f.mpe[j][k], 0, g.enhPositionBits, g.enhPulses, 4);
  }
  return S_OK;
}

Result Mp4CelpDecReadBwsFields(const Mp4CelpDecLayerDesc& g, int txFlag, BitReader* readers, Mp4CelpDecFrameFields& f) {
  // The bandwidth layer has a block of its own, the last one, whatever the selection of enhancement layers.
  BitReader& r = readers[g.lastBlock];
  if (r.start == nullptr) return CodecErrBadData;
  static constexpr int kWidths[6] = {4, 7, 4, 6, 7, 4};
  if (txFlag == 0 || txFlag == 3) return S_OK;
  // A noise update sends just the first four indices, 21 bits instead of the 32 of a speech frame;
  // the other two stay 0.
  const int indices = txFlag == 2 ? 4 : 6;
  for (int i = 0; i < indices; ++i) f.bwsLsp[i] = BitReaderRead(r, kWidths[i]);
  if (txFlag == 2) return S_OK;
  // The 11 gain bits hold two indices that DecodeBandwidthLayer separates: 677 gives 5 (the upper
  // four bits) for the base contribution and 37 (the lower seven) for the gain table. The 3-bit
  // delay is combined there with the base layer's delay.
  for (int k = 0; k < g.bwsSubframes; ++k) ReadPulses(r, f.bws[k], 3, g.bwsPositionBits, g.bwsPulses, 11);
  return S_OK;
}

void Mp4CelpDecReadNoiseFields(const Mp4CelpDecLayerDesc& g, int txFlag, BitReader& r, Mp4CelpDecFrameFields& f) {
  if (txFlag == 2) {
    static constexpr int kIndices8[3] = {0, 1, 2};
    // Index 4 and indices 7 to 9 are not sent and stay 0. The others keep their speech widths, 32
    // bits together, against 15 for the three narrow-band ones.
    static constexpr int kIndices16[6] = {0, 1, 2, 3, 5, 6};
    const bool wide = g.lpcIndexCount == 10;
    const int* indices = wide ? kIndices16 : kIndices8;
    for (int i = 0; i < (wide ? 6 : 3); ++i)
      f.lsp[indices[i]] = BitReaderRead(r, wide ? kLspWidths16[indices[i]] : kLspWidths8[indices[i]]);
  }
  f.rmsIndex = int32_t(BitReaderRead(r, 6));
}

}  // namespace zkaudec::mp4celp
