#include "common/codec.h"
#include "decoders/aac/decoder.h"
#include "decoders/aac/ics.h"
#include "decoders/aac/tools.h"

#include <cstring>
#include <utility>

namespace zkaudec::aac {
namespace {

constexpr int kTypeSce = 0, kTypeCpe = 1, kTypeLfe = 2;
constexpr uint32_t kCentreFront = AacDecPositionBit(kPosCentre) | kFrontPair;
constexpr uint32_t kLfeBit = AacDecPositionBit(kPosLfe);
// The candidate output layouts, in order of preference on a tie: 5.1 with back, back-centre or outer-front
// surrounds, or with side surrounds.
constexpr uint32_t kLayouts[4] = {
    kCentreFront | AacDecPositionBit(kPosBackLeft) | AacDecPositionBit(kPosBackRight) | kLfeBit,
    kCentreFront | AacDecPositionBit(kPosBackCentre) | kLfeBit,
    kCentreFront | AacDecPositionBit(kPosOuterLeft) | AacDecPositionBit(kPosOuterRight) | kLfeBit,
    kCentreFront | AacDecPositionBit(kPosSideLeft) | AacDecPositionBit(kPosSideRight) | kLfeBit,
};
static_assert(kLayouts[0] == 0x587 && kLayouts[1] == 0x607 && kLayouts[2] == 0x41F && kLayouts[3] == 0x467);
constexpr uint8_t kNoPosition = 50;  // codes from here on: a channel without a speaker position

// The ancillary data of a data stream element: its first byte, and the status bits of what follows.
constexpr uint32_t kAncillarySync = 0xBC;
constexpr uint32_t kAncillaryMixLevels = 0x10, kAncillaryCompression = 0x04, kAncillaryCoarseTime = 0x02,
                   kAncillaryFineTime = 0x01;

// Extension types of a fill element.
constexpr uint32_t kExtDynamicRange = 11;
constexpr uint32_t kExtSbrData = 13;
constexpr uint32_t kExtSbrDataCrc = 14;

constexpr int kConfigurationSlots = 9;  // the slots of a channel configuration's map
constexpr uint8_t kPositionRows[8][kConfigurationSlots] = {
    {255, 255, 255, 255, 255, 255, 255, 255, 255},
    {0, 255, 255, 255, 255, 255, 255, 255, 255},
    {1, 2, 255, 255, 255, 255, 255, 255, 255},
    {0, 1, 2, 255, 255, 255, 255, 255, 255},
    {0, 1, 2, 9, 255, 255, 255, 255, 255},
    {0, 1, 2, 7, 8, 255, 255, 255, 255},
    {0, 1, 2, 7, 8, 10, 255, 255, 255},
    {0, 1, 2, 3, 4, 7, 8, 10, 255},
};
constexpr int8_t kSequenceRows[8][kSequenceLength] = {
    {-1, -1, -1, -1, -1, -1, -1},
    {kSce, kEndElement, -1, -1, -1, -1, -1},
    {kCpe, kEndElement, -1, -1, -1, -1, -1},
    {kSce, kCpe, kEndElement, -1, -1, -1, -1},
    {kSce, kCpe, kSce, kEndElement, -1, -1, -1},
    {kSce, kCpe, kCpe, kEndElement, -1, -1, -1},
    {kSce, kCpe, kCpe, kLfe, kEndElement, -1, -1},
    {kSce, kCpe, kCpe, kCpe, kLfe, kEndElement, -1},
};

void AacDecElementMapReset(AacDecElementMap& map) {
  std::memset(&map, 0, sizeof map);
  std::memset(map.slotOf, kUnassigned, sizeof map.slotOf);
  std::memset(map.positions, kUnassigned, sizeof map.positions);
  std::memset(map.outputOf, kUnassigned, sizeof map.outputOf);
}

void AacDecSequenceFromPce(int8_t* sequence, const AacDecProgramConfig& pce) {
  int8_t ids[64];
  int n = 0;
  for (int i = 0; i < pce.numFront; ++i) ids[n++] = pce.frontIsCpe[i] ? kCpe : kSce;
  for (int i = 0; i < pce.numSide; ++i) ids[n++] = pce.sideIsCpe[i] ? kCpe : kSce;
  for (int i = 0; i < pce.numBack; ++i) ids[n++] = pce.backIsCpe[i] ? kCpe : kSce;
  for (int i = 0; i < pce.numLfe; ++i) ids[n++] = kLfe;
  ids[n++] = kEndElement;
  for (int i = 0; i < kSequenceLength; ++i) sequence[i] = n <= kSequenceLength && i < n ? ids[i] : -1;
}

// CodecErrBadData when the element's channels cannot be placed.
Result AacDecElementMapFromPce(AacDecElementMap& map, const AacDecProgramConfig& pce) {
  AacDecElementMapReset(map);
  map.capacity = kMapSlots;
  map.hasPositions = 1;
  int slot = 0;
  uint8_t spare = kNoPosition;
  auto place = [&](int type, int tag, int width, uint8_t code, bool ownCode) {
    if (slot + width > kMapSlots) return false;
    map.slotOf[type * 16 + tag] = static_cast<uint8_t>(slot);
    for (int c = 0; c < width; ++c) map.positions[slot++] = ownCode ? static_cast<uint8_t>(code + c) : spare++;
    return true;
  };
  uint8_t code = pce.frontChannels % 2 == 0 ? 1 : 0;
  for (int i = 0; i < pce.numFront; ++i) {
    const int width = pce.frontIsCpe[i] ? 2 : 1;
    const bool fits = code + width <= kPosSideLeft;
    if (!place(pce.frontIsCpe[i] ? kTypeCpe : kTypeSce, pce.frontTag[i], width, code, fits)) return CodecErrBadData;
    if (fits) code = static_cast<uint8_t>(code + width);
  }
  code = kPosSideLeft;
  for (int i = 0; i < pce.numSide; ++i) {
    const int width = pce.sideIsCpe[i] ? 2 : 1;
    const bool own = pce.sideChannels <= 2;
    if (!place(pce.sideIsCpe[i] ? kTypeCpe : kTypeSce, pce.sideTag[i], width, code, own)) return CodecErrBadData;
    if (own) code = static_cast<uint8_t>(code + width);
  }
  code = pce.backChannels == 1 ? kPosBackCentre : kPosBackLeft;
  for (int i = 0; i < pce.numBack; ++i) {
    const int width = pce.backIsCpe[i] ? 2 : 1;
    const bool own = pce.backChannels <= 3;
    if (!place(pce.backIsCpe[i] ? kTypeCpe : kTypeSce, pce.backTag[i], width, code, own)) return CodecErrBadData;
    if (own) code = static_cast<uint8_t>(code + width);
  }
  for (int i = 0; i < pce.numLfe; ++i)
    if (!place(kTypeLfe, pce.lfeTag[i], 1, kPosLfe, i == 0)) return CodecErrBadData;
  for (int i = 0; i < slot; ++i)
    if (map.positions[i] > kPositionCount && map.positions[i] < kNoPosition) return CodecErrBadData;
  map.fromPce = 1;
  return 0;
}

// CodecErrBadData when no layout holds any of the map's positions.
Result AacDecElementMapSelectLayout(AacDecElementMap& map) {
  int best = -1, bestCount = 0;
  for (int l = 0; l < 4; ++l) {
    int count = 0;
    for (int s = 0; s < map.capacity && map.positions[s] != kUnassigned; ++s)
      if (map.positions[s] < kPositionCount && (kLayouts[l] >> map.positions[s] & 1)) ++count;
    if (count > bestCount) best = l, bestCount = count;
  }
  std::memset(map.outputOf, kUnassigned, sizeof map.outputOf);
  map.speakerMask = 0;
  if (!map.hasPositions) {
    // Without positions the slots fill the first layout in order.
    const uint32_t layout = kLayouts[0];
    const int count = __builtin_popcount(layout);
    for (int s = 0; s < kMapSlots; ++s) map.outputOf[s] = static_cast<uint8_t>(s < count ? s : count - 1);
    map.speakerMask = layout;
    map.lfeLast = (layout & kLfeBit) != 0;
    return 0;
  }
  if (best < 0) return CodecErrBadData;
  int next = 0;
  for (int s = 0; s < map.capacity && map.positions[s] != kUnassigned; ++s) {
    if (map.positions[s] < kPositionCount && (kLayouts[best] >> map.positions[s] & 1)) {
      map.outputOf[s] = static_cast<uint8_t>(next++);
      map.speakerMask |= 1u << map.positions[s];
    }
  }
  return 0;
}

// The slot of an element: read its tag ahead, assign a slot on first sight. ER AAC ELD sends no tags: `eldTag`
// stands in for the tag there (-1 elsewhere).
uint8_t AacDecElementMapChannel(AacDecElementMap& map, const AacDecReader& reader, int width, int type, int assigned,
                                int eldTag) {
  const int tag = eldTag >= 0 ? eldTag : static_cast<int>(BitReaderPeekPadded(reader, 4));
  uint8_t& entry = map.slotOf[type * 16 + tag];
  if (entry == kUnassigned && map.capacity >= width + assigned) {
    if (!map.dynamic) {
      std::memset(map.slotOf, kUnassigned, sizeof map.slotOf);
      map.dynamic = 1;
    }
    entry = static_cast<uint8_t>(assigned);
  }
  return entry;
}

void AacDecPnsReset(AacDecChannel& channel) {
  std::memset(channel.pns.noiseBand, 0, sizeof channel.pns.noiseBand);
  channel.pns.energy = 0;
  channel.pns.present = 0;
}

void AacDecDataStreamElement(AacDecState& d, AacDecReader& reader, int32_t blockStart, int firstTag) {
  const int tag = static_cast<int>(AacDecReadBits(reader, 4));
  const bool align = AacDecReadBit(reader);
  uint32_t count = AacDecReadBits(reader, 8);
  if (count == 255) count += AacDecReadBits(reader, 8);
  if (align) AacDecAlignFrom(reader, blockStart);
  if (tag == firstTag && count > 0 && BitReaderPeekPadded(reader, 8) == kAncillarySync) {
    AacDecReader peek = reader;
    AacDecAncillaryData& a = d.ancillary;
    AacDecReadBits(peek, 8);
    AacDecReadBits(peek, 2);
    a.present = 1;
    a.mode = static_cast<uint8_t>(AacDecReadBits(peek, 2));
    AacDecReadBits(peek, 4);
    const uint32_t status = AacDecReadBits(peek, 8);
    if (status & kAncillaryMixLevels) {
      a.centreOn = static_cast<uint8_t>(AacDecReadBit(peek));
      a.centreValue = static_cast<uint8_t>(AacDecReadBits(peek, 3));
      a.surroundOn = static_cast<uint8_t>(AacDecReadBit(peek));
      a.surroundValue = static_cast<uint8_t>(AacDecReadBits(peek, 3));
    }
    if (status & kAncillaryCompression) {
      AacDecReadBits(peek, 7);
      a.compression = static_cast<uint8_t>(AacDecReadBit(peek));
      if (a.compression) a.compressionValue = static_cast<uint8_t>(AacDecReadBits(peek, 8));
    }
    if (status & kAncillaryCoarseTime) a.coarsePresent = 1, a.coarse = static_cast<uint16_t>(AacDecReadBits(peek, 16));
    if (status & kAncillaryFineTime) a.finePresent = 1, a.fine = static_cast<uint16_t>(AacDecReadBits(peek, 16));
    AacDecOutputSetDseLevels(d.output, a);
  }
  AacDecSkipBits(reader, count * 8);
}

// CodecErrBadData when a dynamic range payload overruns the element.
Result AacDecFillElement(AacDecState& d, AacDecReader& reader, SbrPayload* payload, int previousId,
                         bool previousDropped) {
  int32_t count = static_cast<int32_t>(AacDecReadBits(reader, 4));
  if (count == 15) count += static_cast<int32_t>(AacDecReadBits(reader, 8)) - 1;
  while (count > 0) {
    const uint32_t type = AacDecReadBits(reader, 4);
    if (type == kExtDynamicRange && d.drc) {
      d.drc->dataPresent = 1;
      const int n = AacDecDrcParse(reader, *d.drc);
      if (n > count) return CodecErrBadData;
      count -= n;
      continue;
    }
    const bool sbr = type == kExtSbrData || type == kExtSbrDataCrc;
    const bool channelElement = previousId == kSce || previousId == kCpe || previousId == kLfe;
    if (sbr && !previousDropped && payload && payload->count == 0 && count <= kMaxSbrPayload && channelElement) {
      payload->count = 1;
      payload->elementId = static_cast<uint8_t>(previousId);
      payload->extensionType = static_cast<uint8_t>(type);
      payload->length = static_cast<uint16_t>(count);
      payload->data[0] = static_cast<uint8_t>(AacDecReadBits(reader, 4) << 4);
      for (int i = 1; i < count; ++i) payload->data[i] = static_cast<uint8_t>(AacDecReadBits(reader, 8));
    } else {
      AacDecReadBits(reader, 4);
      AacDecSkipBits(reader, static_cast<uint32_t>(count - 1) * 8);
    }
    break;
  }
  return 0;
}

Result AacDecCouplingChannelElement(AacDecState& d, AacDecReader& reader, AacDecElementContext& context) {
  AacDecReadBits(reader, 4);
  const bool independent = AacDecReadBit(reader);
  const int coupled = static_cast<int>(AacDecReadBits(reader, 3));
  int lists = 0;
  for (int i = 0; i <= coupled; ++i) {
    ++lists;
    if (AacDecReadBit(reader)) {
      AacDecReadBits(reader, 4);
      const bool l = AacDecReadBit(reader), r = AacDecReadBit(reader);
      if (l && r) ++lists;
    } else {
      AacDecReadBits(reader, 4);
    }
  }
  AacDecReadBits(reader, 4);   // cc_domain, gain_element_sign, gain_element_scale
  BitReaderRewind(reader, 4);  // the parser reads its tag where these bits stand
  AacDecChannel* scratch[1] = {&d.scratch[0]};
  AacDecPnsReset(d.scratch[0]);
  if (const Result r = AacDecParseChannelElement(reader, scratch, 1, context); Failed(r)) return r;
  const AacDecChannel& ch = d.scratch[0];
  for (int list = 1; list < lists; ++list) {
    if (independent) {
      if (AacDecDecodeScaleFactorDelta(reader) < 0) return CodecErrBadData;
      continue;
    }
    if (AacDecReadBit(reader)) {
      if (AacDecDecodeScaleFactorDelta(reader) < 0) return CodecErrBadData;
      continue;
    }
    for (int g = 0; g < ch.ics.numWindowGroups; ++g)
      for (int b = 0; b < ch.ics.maxSfb; ++b)
        if (ch.side.codebooks[g * kMaxBands + b] != kZeroBook && AacDecDecodeScaleFactorDelta(reader) < 0)
          return CodecErrBadData;
  }
  return 0;
}

constexpr int32_t kShortestBlockBits = 15;  // below this no raw data block is there to read

struct AacDecBlockResult {
  int32_t code;  // NeedInput, Unsupported, ... or 0
  bool good;
  int channels;
  bool sbrSeen;
  uint8_t widths[kMapSlots];
};

// What the element loop of one raw data block keeps between elements.
struct AacDecBlockState {
  AacDecElementMap map;      // the decoder's map, or the one an in-band program config element builds
  AacDecCrcRegionList* crc;  // null without a CRC
  AacDecElementContext context;
  int32_t start;  // the reader's budget at the block's first bit
  bool decoded[kMapSlots];
  bool bad, mapRebuilt, channelSeen, previousDropped;
  int assigned, firstTag, elementIndex, previousId;
  SbrPayload* lastPayload;  // of the last channel element that was kept
  // The channel elements in order (as many as an element sequence holds): their ids, and the payloads of those
  // that are kept (null for one that is dropped). ELD's SBR data follow them in this order.
  int elementCount;
  int8_t elementIds[kSequenceLength];
  SbrPayload* elementPayloads[kSequenceLength];
};

void AacDecCopyMatrixMixdown(AacDecAncillaryData& ancillary, const AacDecProgramConfig& pce) {
  ancillary.matrixMixdownPresent = pce.matrixMixdownPresent;
  ancillary.matrixMixdownIdx = pce.matrixMixdownIdx;
  ancillary.pseudoSurround = pce.pseudoSurround;
}

// The block's starting state: the map and CRC from the decoder, the per-element context, cleared payloads.
void AacDecBlockBegin(AacDecState& d, const AacDecReader& reader, const AacDecCrcInfo& crcInfo,
                      AacDecBlockState& block) {
  block = {};
  block.map = d.map;
  block.crc = crcInfo.present ? &d.crc : nullptr;
  block.start = reader.bitsLeft;
  block.firstTag = block.previousId = -1;
  block.context = AacDecElementContext{.bands = &d.bands,
                                       .tools = d.tools,
                                       .objectType = d.objectType,
                                       .frameLength = d.frameLength,
                                       .msMaskPresent = 0,
                                       .msMask = {},
                                       .sharedMarks = d.sharedMarks,
                                       .seed = &d.seed,
                                       .seedSlots = d.seedSlots,
                                       .elementKind = 0,
                                       .crc = block.crc,
                                       .hcr = d.hcr.get(),
                                       .transformScratch = d.work.get() + 2 * d.frameLength,
                                       .previousShapes = {}};
  d.crc.data = reader.data;
  d.crc.count = 0;
  d.crc.crc = crcInfo.headerCrc;
  for (int c = 0; c < d.capacity; ++c) d.slots[c].sbr.count = 0;
  d.ancillary = {};
  if (block.map.fromPce) AacDecCopyMatrixMixdown(d.ancillary, d.pce);
}

// The next element's id: from the stream, or from the element sequence of the error-resilient syntax.
int AacDecNextElementId(const AacDecState& d, AacDecReader& reader, AacDecBlockState& block) {
  const int index = block.elementIndex++;
  if (d.tools & kToolErSyntax) return index < kSequenceLength ? d.sequence[index] : -1;
  return static_cast<int>(AacDecReadBits(reader, 3));
}

// A channel element in the block's order; for ELD, a kept one's place among the elements that carry SBR data (all
// but the LFE) chooses its SBR header. `out` is its first output channel, or -1 when it is dropped.
void AacDecNoteElement(AacDecState& d, AacDecBlockState& block, int id, int out) {
  if (block.elementCount >= kSequenceLength) return;
  int carriers = 0;
  for (int e = 0; e < block.elementCount; ++e) carriers += block.elementIds[e] != kLfe;
  block.elementIds[block.elementCount] = static_cast<int8_t>(id);
  block.elementPayloads[block.elementCount++] = out < 0 ? nullptr : &d.slots[out].sbr;
  if (out >= 0 && (d.tools & kToolEld)) d.sbrHeaderOf[out] = static_cast<int8_t>(id == kLfe ? -1 : carriers);
}

// ER AAC ELD has no element tags: an element counts as tagged by its place among the block's elements of its type,
// so that a second SCE or CPE of the configuration gets slots of its own rather than those of the first. -1 for
// other object types, which read their tags.
int AacDecEldTag(const AacDecState& d, const AacDecBlockState& block, int id) {
  if (!(d.tools & kToolEld)) return -1;
  int tag = 0;
  for (int e = 0; e < block.elementCount; ++e) tag += block.elementIds[e] == id;
  return tag < 16 ? tag : 15;
}

// An SCE, LFE or CPE: parsed and its tools run into its output channels, or into scratch channels when dropped.
Result AacDecChannelElementOfBlock(AacDecState& d, AacDecReader& reader, int id, AacDecBlockState& block,
                                   AacDecBlockResult& result) {
  const int width = id == kCpe ? 2 : 1;
  const int type = id == kCpe ? kTypeCpe : id == kSce ? kTypeSce : kTypeLfe;
  AacDecElementMap& map = block.map;
  const uint8_t slot = AacDecElementMapChannel(map, reader, width, type, block.assigned, AacDecEldTag(d, block, id));
  block.assigned += width;
  const int out = slot < map.capacity ? map.outputOf[slot] : kUnassigned;
  bool drop =
      out == kUnassigned || out + width > d.capacity || block.decoded[out] || (width == 2 && block.decoded[out + 1]);
  if (!map.hasPositions && width == 1 && out == d.capacity - 1 && map.lfeLast) drop = true;
  AacDecChannel* channels[2];
  for (int c = 0; c < width; ++c) {
    channels[c] = drop ? &d.scratch[c] : &d.slots[out + c].channel;
    AacDecPnsReset(*channels[c]);
    block.context.previousShapes[c] = drop ? 0 : d.slots[out + c].ltpBank.previousShape;
  }
  std::memset(d.sharedMarks, 0, sizeof d.sharedMarks);
  Result r = AacDecParseChannelElement(reader, channels, width, block.context);
  if (!Failed(r)) r = AacDecApplyElementTools(channels, width, block.context);
  if (Failed(r)) {
    if (r == CodecErrUnsupported) result.code = r;
    return r;
  }
  block.channelSeen = true;
  block.previousDropped = drop;
  block.lastPayload = drop ? nullptr : &d.slots[out].sbr;
  AacDecNoteElement(d, block, id, drop ? -1 : out);
  if (drop) return 0;
  for (int c = 0; c < width; ++c) block.decoded[out + c] = true;
  result.widths[out] = static_cast<uint8_t>(width);
  if (width == 2) result.widths[out + 1] = 255;
  if (block.firstTag < 0) block.firstTag = channels[0]->tag;
  return 0;
}

// A program config element in the block: it comes into force, and before any channel element it may rebuild the
// map for this block; a map that cannot be placed makes the block bad (it is concealed like any other).
Result AacDecProgramConfigOfBlock(AacDecState& d, AacDecReader& reader, AacDecBlockState& block) {
  const int index = block.crc ? AacDecCrcRegionOpen(*block.crc, reader, 0) : -1;
  AacDecParseProgramConfig(d.pce, reader, block.start);
  if (block.crc) AacDecCrcRegionClose(*block.crc, reader, index);
  d.pceInForce = 1;
  AacDecSequenceFromPce(d.sequence, d.pce);
  if (!block.channelSeen && !d.map.fromPce && !block.mapRebuilt) {
    if (Failed(AacDecElementMapFromPce(block.map, d.pce)) || Failed(AacDecElementMapSelectLayout(block.map)))
      return CodecErrBadData;
    block.mapRebuilt = true;
  }
  AacDecCopyMatrixMixdown(d.ancillary, d.pce);
  return 0;
}

// One element other than END; a failure makes the block bad.
Result AacDecElementOfBlock(AacDecState& d, AacDecReader& reader, int id, AacDecBlockState& block,
                            AacDecBlockResult& result) {
  switch (id) {
    case kSce:
    case kLfe:
    case kCpe:
      return AacDecChannelElementOfBlock(d, reader, id, block, result);
    case kCce:
      block.previousDropped = true;
      return AacDecCouplingChannelElement(d, reader, block.context);
    case kDse: {
      const int index = block.crc ? AacDecCrcRegionOpen(*block.crc, reader, 0) : -1;
      AacDecDataStreamElement(d, reader, block.start, block.firstTag);
      if (block.crc) AacDecCrcRegionClose(*block.crc, reader, index);
      return 0;
    }
    case kPce:
      return AacDecProgramConfigOfBlock(d, reader, block);
    case kFil:
      return AacDecFillElement(d, reader, block.lastPayload, block.previousId, block.previousDropped);
    default:
      return CodecErrBadData;
  }
}

// The checks after the element loop, and what a good block leaves in the decoder.
void AacDecBlockEnd(AacDecState& d, AacDecReader& reader, const AacDecCrcInfo& crcInfo, AacDecBlockState& block,
                    AacDecBlockResult& result) {
  if (!block.bad && block.crc && d.crc.crc != crcInfo.expected) block.bad = true;
  int channels = 0;
  while (channels < kMapSlots && block.decoded[channels]) ++channels;
  for (int c = channels; c < kMapSlots; ++c)
    if (block.decoded[c]) block.bad = true;  // the channels must fill the outputs from the first on
  if (channels == 0) block.bad = true;
  result.good = !block.bad;
  if (result.good) {
    result.channels = channels;
    for (int c = 0; c < d.capacity; ++c) result.sbrSeen = result.sbrSeen || d.slots[c].sbr.count;
    if (d.pceInForce) AacDecOutputSetMatrixMixdown(d.output, d.ancillary);
    if (!d.map.fromPce && block.map.dynamic) d.map = block.map;
    d.lastGoodCount = channels;
    d.everDecoded = true;
    if (block.mapRebuilt) d.map.speakerMask = block.map.speakerMask;
    if (d.drc) AacDecDrcAssign(*d.drc, channels);
  }
  if (reader.bitsLeft >= 0) AacDecAlignFrom(reader, block.start);
}

constexpr int32_t kSbrCrcBits = 10;  // the CRC field that starts each element's low-delay SBR data
// The most of a block's tail that is searched for its elements' SBR data.
constexpr int32_t kMaxLowDelayTailBytes = kSequenceLength * kMaxSbrPayload;

// `count` bits of `tail` from bit `start` on, left-aligned, as the payload of a channel element `id`.
void AacDecStoreLowDelayPayload(const uint8_t* tail, uint32_t bytes, int32_t start, int32_t count, int id,
                                SbrPayload& payload) {
  AacDecReader r;
  AacDecReaderInit(r, tail, bytes);
  BitReaderSeek(r, uint32_t(start));
  payload.count = 1;
  payload.elementId = static_cast<uint8_t>(id);
  payload.extensionType = static_cast<uint8_t>(kExtSbrData);
  payload.length = static_cast<uint16_t>((count + 7) / 8);
  for (int i = 0; i < count / 8; ++i) payload.data[i] = static_cast<uint8_t>(AacDecReadBits(r, 8));
  if (const int rest = count % 8) payload.data[count / 8] = static_cast<uint8_t>(AacDecReadBits(r, rest) << (8 - rest));
}

// ER AAC ELD with low-delay SBR: the bits after the block's channel elements, to the end of the raw data block,
// are their SBR data, one element's after the other's in element order (the LFE has none), each starting with
// its CRC field when the configuration has one, then the header flag. No length is sent: each element's scanner
// parses its data to find where the next element's start. The data of a kept element go over as its payload,
// without the CRC field, once the CRC holds; an element whose data cannot be told, and every element after it,
// gets none, and its SBR element conceals that frame. Out of line, so that its copy of the tail takes stack only
// in the streams that have one.
[[gnu::noinline]] void AacDecSplitLowDelaySbrData(AacDecState& d, const SbrDecoderOps& ops, const AacDecReader& reader,
                                                  const AacDecBlockState& block) {
  uint8_t tail[kMaxLowDelayTailBytes];
  const int32_t bits = reader.bitsLeft < 8 * kMaxLowDelayTailBytes ? reader.bitsLeft : 8 * kMaxLowDelayTailBytes;
  const uint32_t bytes = uint32_t(bits + 7) / 8;
  AacDecReader copy = reader;
  for (int32_t i = 0; i < bits / 8; ++i) tail[i] = static_cast<uint8_t>(AacDecReadBits(copy, 8));
  if (const int rest = bits % 8) tail[bits / 8] = static_cast<uint8_t>(AacDecReadBits(copy, rest) << (8 - rest));
  const int32_t crcBits = (d.tools & kToolEldSbrCrc) ? kSbrCrcBits : 0;
  int32_t start = 0;
  int carrier = 0;
  for (int e = 0; e < block.elementCount && carrier < d.sbrScannerCount; ++e) {
    const int id = block.elementIds[e];
    if (id == kLfe) continue;
    bool intact = false;
    const int32_t used = ops.scanLowDelay(d.sbrScanners[carrier++], tail, bytes, start, bits, id == kCpe, &intact);
    if (used < 0) return;
    SbrPayload* payload = block.elementPayloads[e];
    if (intact && payload && used - crcBits <= 8 * kMaxSbrPayload)
      AacDecStoreLowDelayPayload(tail, bytes, start + crcBits, used - crcBits, id, *payload);
    start += used;
  }
}

void AacDecEldSbrData(AacDecState& d, AacDecReader& reader, const AacDecBlockState& block) {
  const int32_t bits = reader.bitsLeft;
  if (bits <= 0) return;
  const SbrDecoderOps* ops = InstalledSbrDecoder();
  if (ops && d.sbrScannerCount > 0) AacDecSplitLowDelaySbrData(d, *ops, reader, block);
  AacDecConsumeBits(reader, static_cast<uint32_t>(bits));
}

void AacDecRawDataBlock(AacDecState& d, AacDecReader& reader, const AacDecCrcInfo& crcInfo, AacDecBlockResult& result) {
  result = {};
  AacDecBlockState block;
  AacDecBlockBegin(d, reader, crcInfo, block);
  if (reader.bitsLeft < kShortestBlockBits) {
    result.code = CodecErrNeedInput;
    return;
  }
  for (bool done = false; !done && !block.bad;) {
    const int id = AacDecNextElementId(d, reader, block);
    if (reader.bitsLeft < 0) {
      result.code = CodecErrNeedInput;
      return;
    }
    if (id == kCpe || id == kSce) block.context.elementKind = id == kCpe ? 1 : 0;
    done = id == kEndElement;
    if (!done && Failed(AacDecElementOfBlock(d, reader, id, block, result))) block.bad = true;
    block.previousId = id;
    if (block.crc) AacDecCrcRegionUpdate(*block.crc);
  }
  if ((d.tools & kToolEld) && d.config.ldSbrPresent && !block.bad) AacDecEldSbrData(d, reader, block);
  AacDecBlockEnd(d, reader, crcInfo, block, result);
}

// What a channel's frame does before the delay line: LTP's undelayed synthesis, dynamic range control, then
// concealment, which puts a good frame into the line and leaves the channel with the frame to output.
int AacDecChannelIntoLine(AacDecState& d, int c, bool good) {
  const int n = d.frameLength;
  AacDecChannelSlot& slot = d.slots[c];
  AacDecChannel& ch = slot.channel;
  int16_t* undelayed = d.pcm.get() + c * 2 * n + n;
  int32_t* imdctOut = d.work.get();
  int32_t* scratch = d.work.get() + 2 * n;
  if (good && ch.ltpHistory) {
    // LTP predicts from the undelayed signal, so its history gets a synthesis of its own.
    AacDecFilterBank(slot.ltpBank, ch.spectrum, ch.ics.windowSequence, ch.ics.windowShape, undelayed, n, true, imdctOut,
                     scratch, ch.ltpHistory);
  }
  // Dynamic range control takes this frame's gains before the frame enters the delay line, so that the gains
  // leave with their own audio; a concealed frame comes from the delay line with its gains applied.
  if (good && d.drc) AacDecDrcApply(*d.drc, ch.spectrum, c);
  const int error = AacDecConcealChannel(slot.conceal, d.conceal, ch, n, good, d.bands, d.seed);
  // The SBR payload travels with the spectrum through the delay line.
  if (good && (slot.sbr.count || slot.heldSbr.count)) std::swap(slot.sbr, slot.heldSbr);
  if (!good) slot.sbr = slot.heldSbr;
  if (!good && ch.ltpHistory) {
    AacDecFilterBank(slot.ltpBank, ch.spectrum, ch.ics.windowSequence, ch.ics.windowShape, undelayed, n, true, imdctOut,
                     scratch, ch.ltpHistory);
  }
  return error;
}

// The filter bank of the channel's kind, into its block of the frame.
void AacDecChannelFilterBank(AacDecState& d, int c) {
  const int n = d.frameLength;
  AacDecChannelSlot& slot = d.slots[c];
  AacDecChannel& ch = slot.channel;
  int16_t* pcm = d.pcm.get() + c * 2 * n;
  int32_t* imdctOut = d.work.get();
  if (ch.filterBankKind == 2) {
    AacDecFilterBankEld(slot.filterBank.overlap, ch.spectrum, d.eldWindow, pcm, n, imdctOut, imdctOut + 4 * n);
    return;
  }
  AacDecFilterBank(slot.filterBank, ch.spectrum, ch.ics.windowSequence, ch.ics.windowShape, pcm, n,
                   (d.tools & kToolLd) != 0, imdctOut, d.work.get() + 2 * n, nullptr);
}

// The channel takes the frame that the delay line holds, keeping it there as the last good frame.
void AacDecChannelOutOfLine(AacDecChannelSlot& slot) {
  std::memcpy(slot.channel.spectrum, slot.conceal.stored, sizeof(int32_t) * kMaxFrameLength);
  slot.channel.ics.windowSequence = slot.conceal.windowSequence;
  slot.channel.ics.windowShape = slot.conceal.windowShape;
  slot.sbr = slot.heldSbr;
}

// The channels of the last good block through the delay line and the filter bank. Once a drain has emptied the
// line, a good frame goes straight through (and stays in the line for concealment). Returns concealment's
// answer for the last channel.
int AacDecSynthesise(AacDecState& d, bool good) {
  int error = 0;
  for (int c = 0; c < d.lastGoodCount && c < d.capacity; ++c) {
    error = AacDecChannelIntoLine(d, c, good);
    if (good && d.lineDrained) AacDecChannelOutOfLine(d.slots[c]);
    AacDecChannelFilterBank(d, c);
  }
  return error;
}

// Builds one SBR element per channel element of the block, in one block of memory: 0, E_OUTOFMEMORY or E_FAIL.
Result AacDecBuildSbr(AacDecState& d, const SbrDecoderOps& ops, const uint8_t* widths, int channels) {
  d.sbrBuilt = 0;
  d.sbrMemory = {};
  d.sbrScratch = {};
  std::memset(d.sbrElements, 0, sizeof d.sbrElements);
  const int mode = static_cast<int>(d.settings.sbrMode);
  SbrElementSetup setup{};
  setup.coreRate = d.coreRate;
  setup.coreFrameLength = d.frameLength;
  setup.downsampled = d.sbrDownsampled != 0;
  setup.complexValued = mode == 1 || (mode == 2 && channels < 2);
  setup.singleChannelStream = channels == 1;
  setup.lowDelay = (d.tools & kToolEld) != 0;
  setup.eldTables = d.eldTables;
  uint32_t total = 0, scratch = 0, offsets[kMapSlots] = {};
  for (int c = 0; c < kMapSlots; ++c) {
    if (widths[c] != 1 && widths[c] != 2) continue;
    setup.channels = setup.singleChannelStream ? 2 : widths[c];
    uint32_t elementWords = 0, scratchWords = 0;
    if (ops.memorySize(&elementWords, &scratchWords, setup) != 0) return E_FAIL;
    offsets[c] = total;
    total += elementWords;
    if (scratchWords > scratch) scratch = scratchWords;
  }
  d.sbrMemory = MakeArrayOnHeap<uint32_t>(total);
  d.sbrScratch = MakeArrayOnHeap<uint32_t>(scratch);
  if (!d.sbrMemory || !d.sbrScratch) return E_OUTOFMEMORY;
  bool usable = true;
  for (int c = 0; c < kMapSlots; ++c) {
    d.sbrWidths[c] = widths[c];
    if (widths[c] != 1 && widths[c] != 2) continue;
    setup.channels = setup.singleChannelStream ? 2 : widths[c];
    // ELD: the elements that carry SBR data take the configuration's headers in element order.
    const int header = d.sbrHeaderOf[c];
    const bool configured =
        setup.lowDelay && d.config.ldSbrPresent && header >= 0 && header < d.config.ldSbrHeaderCount;
    setup.lowDelayHeader = configured ? d.config.ldSbrHeaders[header] : nullptr;
    // When an element's set-up fails (low delay, a rate without tables) the frame stays at the core rate.
    if (ops.createElement(&d.sbrElements[c], setup, d.sbrMemory.get() + offsets[c], d.sbrScratch.get()) != 0) {
      d.sbrElements[c] = nullptr;
      usable = false;
    }
  }
  if (!usable) std::memset(d.sbrElements, 0, sizeof d.sbrElements);
  d.sbrComplex = setup.complexValued;
  d.sbrBuilt = 1;
  return 0;
}

// SBR of the channel elements, in place in each channel's 2N samples; `length` becomes the output frame length.
// A buffer too small for the doubled frame leaves that frame at the core rate.
// `stereo` is set when parametric stereo turned a mono element into a pair.
Result AacDecDecodeSbr(AacDecState& d, const AacDecBlockResult& block, uint32_t outSize, int& length, bool& stereo) {
  length = d.frameLength;
  const SbrDecoderOps* ops = InstalledSbrDecoder();
  if (!ops || !d.settings.sbrEnabled || !d.sbrPresent || !d.everDecoded) return 0;
  const int n = d.frameLength;
  if (!d.sbrDownsampled && outSize < uint32_t(n) * 4 * uint32_t(d.outputChannels)) return 0;
  if (block.good) {
    bool rebuild = !d.sbrBuilt;
    for (int c = 0; c < kMapSlots; ++c) rebuild = rebuild || block.widths[c] != d.sbrWidths[c];
    if (rebuild)
      if (const Result r = AacDecBuildSbr(d, *ops, block.widths, block.channels); Failed(r)) return r;
  }
  if (!d.sbrBuilt || !d.sbrElements[0]) return 0;
  for (int c = 0; c < kMapSlots && c < d.capacity; ++c) {
    if (!d.sbrElements[c]) continue;
    int channels = d.sbrWidths[c];
    // An element whose high band fails has synthesised its channels without one: the frame stays good.
    ops->decodeElement(d.sbrElements[c], d.slots[c].sbr, d.pcm.get() + size_t(c) * 2 * n, &channels, block.good);
    if (c == 0 && channels > d.sbrWidths[c]) stereo = true;
  }
  length = d.sbrDownsampled ? n : 2 * n;
  return 0;
}

uint32_t AacDecToolFlagsOf(const AacDecAudioConfig& config) {
  uint32_t tools = 0;
  if (config.sectionResilience) tools |= kToolSectionResilience;
  if (config.scalefactorResilience) tools |= kToolScaleFactorResilience;
  if (config.spectralResilience) tools |= kToolSpectralResilience;
  if (config.objectType == kAotErAacEld) tools |= kToolEld | (config.ldSbrCrc ? uint32_t(kToolEldSbrCrc) : 0u);
  if (config.objectType == kAotErAacLd) tools |= kToolLd;
  if (config.epConfig) tools |= kToolEpConfig;
  if (config.sbrPresent) tools |= kToolSbr;
  if (config.psPresent) tools |= kToolPs;
  if (config.objectType == kAotAacMain) tools |= kToolMain;
  return tools;
}

// ELD with low-delay SBR: a scanner for each element of the sequence that carries SBR data, with its header of the
// configuration. Nothing to do without SBR, without an SBR decoder or for other object types.
Result AacDecSetupSbrScanners(AacDecState& d, const AacDecAudioConfig& config) {
  d.sbrScannerCount = 0;
  std::memset(d.sbrScanners, 0, sizeof d.sbrScanners);
  std::memset(d.sbrHeaderOf, -1, sizeof d.sbrHeaderOf);
  const SbrDecoderOps* ops = InstalledSbrDecoder();
  if (!(d.tools & kToolEld) || !config.ldSbrPresent || !d.settings.sbrEnabled || !ops) return 0;
  int count = 0;
  for (int i = 0; i < kSequenceLength && d.sequence[i] != kEndElement && d.sequence[i] >= 0; ++i)
    count += d.sequence[i] != kLfe;
  if (count == 0) return 0;
  const uint32_t words = ops->scannerWords();
  d.sbrScannerMemory = MakeArrayOnHeap<uint32_t>(size_t(words) * size_t(count));
  if (!d.sbrScannerMemory) return E_OUTOFMEMORY;
  SbrElementSetup setup{};
  setup.coreRate = d.coreRate;
  setup.coreFrameLength = d.frameLength;
  setup.downsampled = d.sbrDownsampled != 0;
  setup.lowDelay = true;
  setup.eldTables = d.eldTables;
  for (int i = 0; i < count; ++i) {
    setup.lowDelayHeader = i < config.ldSbrHeaderCount ? config.ldSbrHeaders[i] : nullptr;
    d.sbrScanners[i] = d.sbrScannerMemory.get() + size_t(words) * size_t(i);
    ops->createScanner(d.sbrScanners[i], setup, config.ldSbrCrc != 0);
  }
  d.sbrScannerCount = count;
  return 0;
}

// The element sequence and map of the configuration: from its program config element, its channel
// configuration, or (neither) slots filled in order of appearance.
Result AacDecSetupElementMap(AacDecState& d, const AacDecAudioConfig& config) {
  AacDecElementMapReset(d.map);
  if (config.pcePresent) {
    AacDecSequenceFromPce(d.sequence, config.pce);
    if (const Result r = AacDecElementMapFromPce(d.map, config.pce); Failed(r)) return r;
    d.pce = config.pce;
    d.pceInForce = 1;
  } else if (config.channelConfig) {
    std::memcpy(d.sequence, kSequenceRows[config.channelConfig], sizeof d.sequence);
    d.map.capacity = kConfigurationSlots;
    d.map.hasPositions = 1;
    std::memcpy(d.map.positions, kPositionRows[config.channelConfig], kConfigurationSlots);
  } else {
    std::memset(d.sequence, -1, sizeof d.sequence);
    d.map.capacity = kMapSlots;
  }
  return AacDecElementMapSelectLayout(d.map);
}

// The stream's parameters from its configuration and the settings, ELD's window from its tables and the band
// tables of the frame length and rate.
Result AacDecSetupStream(AacDecState& d, const AacDecAudioConfig& config, const AacDecSettings& settings,
                         AacDecStreamKind kind, int frameLength, const EldTables* eld) {
  d.settings = settings;
  d.config = config;
  d.kind = kind;
  d.objectType = config.objectType;
  d.frameLength = frameLength;
  d.rateIndex = config.rateIndex;
  d.coreRate = d.outputRate = config.coreRate;
  d.sbrPresent = config.sbrPresent;
  d.psPresent = config.psPresent;
  d.sbrDownsampled = config.sbrPresent && config.extensionRate == config.coreRate;
  d.sbrBuilt = 0;
  d.subframes = 1;
  const uint32_t tools = AacDecToolFlagsOf(config);
  d.tools = tools;
  d.eldTables = (tools & kToolEld) ? eld : nullptr;
  if (tools & kToolEld) {
    d.eldWindow = !eld ? nullptr : frameLength == 512 ? eld->window512 : frameLength == 480 ? eld->window480 : nullptr;
    if (!d.eldWindow) return CodecErrUnsupported;
  }
  return AacDecSetBandTables(d.bands, frameLength, config.rateIndex) != 0 ? E_FAIL : S_OK;
}

bool AacDecLowDelay(const AacDecState& d) { return (d.tools & kToolLd) != 0; }

// Words of overlap a channel: ELD's spans 3N.
size_t AacDecOverlapWords(const AacDecState& d) {
  return (d.tools & kToolEld) ? 3 * size_t(d.frameLength) : size_t(d.frameLength);
}

// The blocks of the decoder's channels (and the tools' own) on the heap.
Result AacDecAllocateChannels(AacDecState& d) {
  const int n = d.frameLength;
  const int k = d.capacity;
  const bool lowDelay = AacDecLowDelay(d);
  d.slots = MakeArrayOnHeap<AacDecChannelSlot>(k);
  d.spectra = MakeArrayOnHeap<int32_t>(size_t(2) * k * kMaxFrameLength);
  // LD keeps a second synthesis for its LTP history.
  d.overlaps = MakeArrayOnHeap<int32_t>(size_t(lowDelay ? 2 : 1) * k * AacDecOverlapWords(d));
  // Channel blocks 2N apart: the second half holds LD's undelayed synthesis (and, later, SBR's doubled output).
  d.pcm = MakeArrayOnHeap<int16_t>(size_t(2) * k * n);
  // The IMDCT's 2N output and 3N of scratch; LTP's transform and ELD's 4N output need 7N.
  d.work = MakeArrayOnHeap<int32_t>(size_t(lowDelay || (d.tools & kToolEld) ? 7 : 5) * n);
  // The stereo pair that a down-mix forms before the host's buffer: 2N samples a channel once SBR doubles N.
  d.downmix = MakeArrayOnHeap<int16_t>(size_t(4) * n);
  if (!d.slots || !d.spectra || !d.overlaps || !d.pcm || !d.work || !d.downmix) return E_OUTOFMEMORY;
  if (d.tools & kToolMain) {
    d.predictors = MakeArrayOnHeap<AacDecPredState>(size_t(k) * n);
    if (!d.predictors) return E_OUTOFMEMORY;
  }
  if (lowDelay) {
    d.histories = MakeArrayOnHeap<int16_t>(size_t(4) * k * n);
    if (!d.histories) return E_OUTOFMEMORY;
  }
  if (d.tools & kToolSpectralResilience) {
    d.hcr = MakeOnHeap<AacDecHcrState>();
    if (!d.hcr) return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Each channel's slot pointed at its parts of the blocks, and the two scratch channels of a pair.
void AacDecLinkChannels(AacDecState& d) {
  const int n = d.frameLength;
  const int k = d.capacity;
  const bool lowDelay = AacDecLowDelay(d);
  const size_t overlapWords = AacDecOverlapWords(d);
  const uint16_t stride = static_cast<uint16_t>(lowDelay || (d.tools & kToolEld) ? n : n / 8);
  for (int c = 0; c < k; ++c) {
    AacDecChannelSlot& slot = d.slots[c];
    slot.channel.spectrum = d.spectra.get() + size_t(2 * c) * kMaxFrameLength;
    slot.channel.windowStride = stride;
    slot.filterBank.overlap = d.overlaps.get() + size_t(c) * overlapWords;
    if (lowDelay) {
      slot.ltpBank.overlap = d.overlaps.get() + size_t(k + c) * n;
      slot.channel.ltpHistory = d.histories.get() + size_t(4 * c) * n;
    }
    if (d.predictors) {
      slot.channel.predictor = d.predictors.get() + size_t(c) * n;
      AacDecPredResetAll(slot.channel.predictor, n);
    }
    AacDecConcealInitChannel(slot.conceal, d.spectra.get() + size_t(2 * c + 1) * kMaxFrameLength);
  }
  for (int c = 0; c < 2; ++c) {
    d.scratch[c] = {};
    d.scratch[c].spectrum = d.scratchSpectra[c];
    d.scratch[c].windowStride = stride;
  }
}

// The output stage of the settings' channel count and two-channel mode, and their dynamic range control.
Result AacDecSetupOutput(AacDecState& d, const AacDecSettings& settings) {
  static constexpr int kOutputCounts[3] = {1, 2, 6};
  if (settings.outputChannelsCode > 2) return CodecErrUnsupported;
  d.outputChannels = kOutputCounts[settings.outputChannelsCode];
  AacDecOutputReset(d.output);
  d.output.outputChannels = static_cast<uint16_t>(d.outputChannels);
  d.output.countSet = 1;
  if (settings.twoChannelMode <= 3) d.output.twoChannelMode = static_cast<int32_t>(settings.twoChannelMode);
  if (settings.dynamicRange) {
    d.drc = MakeOnHeap<AacDecDrcState>();
    if (!d.drc) return E_FAIL;
    AacDecDrcCreate(*d.drc, d.frameLength);
  }
  return S_OK;
}

}  // namespace

int32_t AacDecSetupDecoder(AacDecState& d, const AacDecAudioConfig& config, const AacDecSettings& settings,
                           AacDecStreamKind kind, int frameLength, const EldTables* eld) {
  if (Result r = AacDecSetupStream(d, config, settings, kind, frameLength, eld); Failed(r)) return r;
  if (Result r = AacDecAllocateChannels(d); Failed(r)) return r;
  AacDecLinkChannels(d);
  if (Result r = AacDecSetupOutput(d, settings); Failed(r)) return r;
  if (Failed(AacDecSetupElementMap(d, config))) return E_FAIL;
  if (const Result r = AacDecSetupSbrScanners(d, config); Failed(r)) return r;
  AacDecConcealDefaults(d.conceal);
  d.output.delayed = 1;
  return 0;
}

namespace {

// SBR and the output stage for the frame that the synthesis left in the channel blocks: writes the host's buffer.
Result AacDecFrameOutput(AacDecState& d, const AacDecBlockResult& block, uint8_t* out, uint32_t outSize,
                         uint32_t& written) {
  const int n = d.frameLength;
  int length = n;
  bool stereo = false;
  if (const Result r = AacDecDecodeSbr(d, block, outSize, length, stereo); Failed(r)) return r;
  const int rate = length > n ? 2 * d.coreRate : d.coreRate;
  if (rate != d.outputRate) d.formatChanged = 1;
  d.outputRate = rate;
  const uint32_t outBytes = uint32_t(length) * 2 * uint32_t(d.outputChannels);
  const int16_t* blocks[kMapSlots];
  static constexpr int16_t kSilence[kMaxFrameLength] = {};
  int count = d.everDecoded ? d.lastGoodCount : 1;
  if (count > d.capacity) count = d.capacity;
  if (stereo && count == 1) count = 2;  // parametric stereo's pair, in the second block
  for (int c = 0; c < count; ++c) blocks[c] = d.everDecoded ? d.pcm.get() + size_t(c) * 2 * n : kSilence;
  uint32_t mask = d.map.speakerMask & kAllPositions;
  if (!d.everDecoded) mask = AacDecPositionBit(kPosCentre);
  if (stereo && count == 2) mask = kFrontPair;
  AacDecOutputConvert(d.output, blocks, count, length, mask, out, d.downmix.get());
  written = outBytes;
  d.bytesWritten = outBytes;
  return 0;
}

}  // namespace

int32_t AacDecDecodeFrame(AacDecState& d, AacDecReader& reader, const AacDecCrcInfo& crc, uint8_t* out,
                          uint32_t outSize, uint32_t& written, bool wholeBlock) {
  written = 0;
  d.frameError = 0;
  d.formatChanged = 0;
  const uint32_t bytes = uint32_t(d.frameLength) * 2 * uint32_t(d.outputChannels);
  if (outSize < bytes) return CodecErrOutputTooSmall;
  AacDecBlockResult block;
  AacDecRawDataBlock(d, reader, crc, block);
  if (block.code == CodecErrNeedInput && !wholeBlock) return block.code;
  if (block.code == CodecErrNeedInput) block = {};  // it ran past its payload: a bad block
  // A single bad frame outputs the pending good one and is not flagged: the error is concealment's answer.
  d.frameError = static_cast<uint8_t>(AacDecSynthesise(d, block.good));
  // A good frame waits in the delay line (unless a drain emptied it); a bad one has let out what the line held.
  d.frameHeld = block.good && !d.lineDrained;
  if (block.good) {
    const uint32_t lfe = d.map.speakerMask & kLfeBit;
    const bool dualMono = block.channels == (lfe ? 3 : 2) && block.widths[0] == 1 && block.widths[1] == 1;
    if (dualMono != (d.dualMono != 0) || block.channels != d.codedChannels) d.formatChanged = 1;
    d.dualMono = dualMono;
    d.codedChannels = block.channels;
    if (block.sbrSeen) d.sbrPresent = 1;
  }
  if (const Result r = AacDecFrameOutput(d, block, out, outSize, written); Failed(r)) return r;
  return block.code == CodecErrUnsupported ? CodecErrUnsupported : 0;
}

int32_t AacDecDrainFrame(AacDecState& d, uint8_t* out, uint32_t outSize, uint32_t& written) {
  written = 0;
  if (!d.frameHeld) return CodecErrNeedInput;
  d.frameError = 0;
  d.formatChanged = 0;
  const uint32_t bytes = uint32_t(d.frameLength) * 2 * uint32_t(d.outputChannels);
  if (outSize < bytes) return CodecErrOutputTooSmall;
  // The held frame goes through the filter bank and SBR as the next frame would take it out of the line; the line
  // keeps it as the last good frame for concealment. Frames that follow go through without delay.
  AacDecBlockResult block{.code = 0, .good = true, .channels = d.lastGoodCount, .sbrSeen = false, .widths = {}};
  std::memcpy(block.widths, d.sbrWidths, sizeof block.widths);
  for (int c = 0; c < d.lastGoodCount && c < d.capacity; ++c) {
    AacDecChannelOutOfLine(d.slots[c]);
    AacDecChannelFilterBank(d, c);
  }
  d.frameHeld = false;
  d.lineDrained = true;
  return AacDecFrameOutput(d, block, out, outSize, written);
}

}  // namespace zkaudec::aac
