/*
 * Parses the side information of a one- or two-channel element and hands over to the spectral
 * decoder. AacDecParseChannelElement picks a list of syntax items by object type and channel
 * count, clears the state left by the previous element, and walks the list; AacDecParseSyntaxItem
 * reads each item into the current channel or the shared context. The order of the lists matters:
 * window info fixes the groups and bands, section data then assign codebooks, and scale factors
 * depend on both and on the global gain. The first failing item ends the parse, leaving the
 * channels partly filled.
 */
#include "decoders/aac/ics.h"

#include "common/codec.h"
#include "decoders/aac/config.h"
#include "decoders/aac/crc.h"
#include "decoders/aac/hcr.h"
#include "decoders/aac/huffman.h"
#include "decoders/aac/tables/codes.h"

#include <cstring>

namespace zkaudec::aac {
namespace {

constexpr auto kScaleFactorLookup = MakeHuffmanLookup<kScaleFactorCodes, 8>();

// Predictor band limits by sampling-rate index.
constexpr uint8_t kPredictorBands[12] = {33, 33, 38, 40, 40, 40, 41, 41, 37, 37, 37, 34};

// The numbers are labels; an item's place in a list decides when it is read. kNextChannel, kBranch
// and kEnd steer the walk in AacDecParseChannelElement, while the others go to
// AacDecParseSyntaxItem.
enum AacDecSyntaxItem : uint8_t {
  kTag = 0,
  kCommonWindow = 1,
  kGlobalGain = 2,
  kIcsInfo = 3,
  kMsMask = 5,
  kLtpPresent = 6,
  kLtpData = 7,
  kSectionData = 8,
  kScaleFactorData = 9,
  kPulseData = 10,
  kTnsPresent = 11,
  kTnsData = 12,
  kGainControl = 13,
  kNothing = 14,
  kHcrLengths = 15,
  kRvlcData = 16,
  kSpectralData = 17,
  kCrcStart192 = 29,
  kCrcStart128 = 30,
  kCrcEnd = 31,
  kCrcEnd128 = 32,
  kCrcStartWhole = 33,
  kCrcEndWhole = 34,
  kNextChannel = 35,
  kBranch = 37,
  kEnd = 38,
};

// A list ends either in kEnd or in kBranch. At kBranch the walk goes on in branch[1] if the pair
// shares a window and in branch[0] if not, so a list with kBranch needs both pointers set.
struct AacDecSyntaxNode {
  const uint8_t* items;
  const AacDecSyntaxNode* branch[2];
};

// The item lists, as the standard orders the syntax of each object type.
constexpr uint8_t kGaSce[] = {kCrcStart192,     kTag,       kGlobalGain, kIcsInfo, kSectionData,
                              kScaleFactorData, kPulseData, kTnsPresent, kTnsData, kGainControl,
                              kSpectralData,    kCrcEnd,    kEnd};
// Ends in kBranch because the rest of the layout depends on the common-window bit just read.
constexpr uint8_t kGaCpeHead[] = {kCrcStart192, kTag, kCommonWindow, kBranch};
// Without a common window each channel reads its own kIcsInfo, and there is no kMsMask.
constexpr uint8_t kGaCpe0[] = {kGlobalGain,  kIcsInfo,    kSectionData, kScaleFactorData, kPulseData,
                               kTnsPresent,  kTnsData,    kGainControl, kSpectralData,    kNextChannel,
                               kCrcStart128, kGlobalGain, kIcsInfo,     kSectionData,     kScaleFactorData,
                               kPulseData,   kTnsPresent, kTnsData,     kGainControl,     kSpectralData,
                               kCrcEnd128,   kCrcEnd,     kEnd};
// One kIcsInfo serves both channels: AacDecParseSyntaxItem copies it to the second. kMsMask has to
// follow it, since its size comes from the groups and bands just read.
constexpr uint8_t kGaCpe1[] = {kIcsInfo,     kMsMask,      kGlobalGain, kSectionData, kScaleFactorData,
                               kPulseData,   kTnsPresent,  kTnsData,    kGainControl, kSpectralData,
                               kNextChannel, kCrcStart128, kGlobalGain, kSectionData, kScaleFactorData,
                               kPulseData,   kTnsPresent,  kTnsData,    kGainControl, kSpectralData,
                               kCrcEnd128,   kCrcEnd,      kEnd};
// Unlike in the kGa lists, kTnsData stands apart from kTnsPresent: the lengths of the reordered
// data and the RVLC data come in between.
constexpr uint8_t kLdSce[] = {
    kTag,        kGlobalGain,  kIcsInfo, kLtpPresent, kLtpData,  kSectionData, kScaleFactorData, kPulseData,
    kTnsPresent, kGainControl, kNothing, kHcrLengths, kRvlcData, kTnsData,     kSpectralData,    kEnd};
constexpr uint8_t kLdCpeHead[] = {kCrcStart192, kTag, kCommonWindow, kBranch};
constexpr uint8_t kLdCpe0[] = {
    kGlobalGain, kIcsInfo,     kLtpPresent, kLtpData,  kSectionData, kScaleFactorData, kPulseData,
    kTnsPresent, kGainControl, kHcrLengths, kRvlcData, kTnsData,     kSpectralData,    kNextChannel,
    kGlobalGain, kIcsInfo,     kLtpPresent, kLtpData,  kSectionData, kScaleFactorData, kPulseData,
    kTnsPresent, kGainControl, kHcrLengths, kRvlcData, kTnsData,     kSpectralData,    kEnd};
// The window info is shared, but the second channel still reads its own LTP items after
// kNextChannel.
constexpr uint8_t kLdCpe1[] = {
    kIcsInfo,     kMsMask,      kLtpPresent,  kLtpData,    kGlobalGain,  kSectionData,     kScaleFactorData,
    kPulseData,   kTnsPresent,  kGainControl, kHcrLengths, kRvlcData,    kTnsData,         kSpectralData,
    kNextChannel, kLtpPresent,  kLtpData,     kGlobalGain, kSectionData, kScaleFactorData, kPulseData,
    kTnsPresent,  kGainControl, kHcrLengths,  kRvlcData,   kTnsData,     kSpectralData,    kEnd};
// Has no tag, pulse or gain control items, and the pair list below needs no branch because
// AacDecElementReset already sets the common window.
constexpr uint8_t kEldSce[] = {kGlobalGain, kIcsInfo,    kSectionData, kScaleFactorData, kTnsPresent,
                               kTnsData,    kHcrLengths, kRvlcData,    kSpectralData,    kEnd};
constexpr uint8_t kEldCpe[] = {kIcsInfo,     kMsMask,     kGlobalGain,  kSectionData,     kScaleFactorData,
                               kTnsPresent,  kTnsData,    kHcrLengths,  kRvlcData,        kSpectralData,
                               kNextChannel, kGlobalGain, kSectionData, kScaleFactorData, kTnsPresent,
                               kTnsData,     kHcrLengths, kRvlcData,    kSpectralData,    kEnd};

constexpr AacDecSyntaxNode kGaSceSyntax{kGaSce, {}};
constexpr AacDecSyntaxNode kGaCpe0Syntax{kGaCpe0, {}};
constexpr AacDecSyntaxNode kGaCpe1Syntax{kGaCpe1, {}};
constexpr AacDecSyntaxNode kGaCpeSyntax{kGaCpeHead, {&kGaCpe0Syntax, &kGaCpe1Syntax}};
constexpr AacDecSyntaxNode kLdSceSyntax{kLdSce, {}};
constexpr AacDecSyntaxNode kLdCpe0Syntax{kLdCpe0, {}};
constexpr AacDecSyntaxNode kLdCpe1Syntax{kLdCpe1, {}};
constexpr AacDecSyntaxNode kLdCpeSyntax{kLdCpeHead, {&kLdCpe0Syntax, &kLdCpe1Syntax}};
constexpr AacDecSyntaxNode kEldSceSyntax{kEldSce, {}};
constexpr AacDecSyntaxNode kEldCpeSyntax{kEldCpe, {}};

// A null result means the object type has no layout here; the caller turns it into
// CodecErrUnsupported.
const AacDecSyntaxNode* AacDecElementSyntax(int objectType, int channelCount) {
  const bool pair = channelCount == 2;
  switch (objectType) {
    case kAotAacMain:
    case kAotAacLc:
    case kAotSbr:
    case kAotPs:
      return pair ? &kGaCpeSyntax : &kGaSceSyntax;
    case kAotErAacLd:
      return pair ? &kLdCpeSyntax : &kLdSceSyntax;
    case kAotErAacEld:
      return pair ? &kEldCpeSyntax : &kEldSceSyntax;
    default:
      return nullptr;
  }
}

// The mask holds one byte per band with bit g for window group g, so eight groups just fit. A set
// bit for group 2 in band 5 makes msMask[5] equal to 4. Mode 2 sends no bits and switches on every
// band in every group.
void AacDecParseMsMask(AacDecReader& reader, AacDecElementContext& context, int groups, int bands) {
  context.msMaskPresent = static_cast<uint8_t>(AacDecReadBits(reader, 2));
  std::memset(context.msMask, 0, sizeof context.msMask);
  if (context.msMaskPresent == 1) {
    for (int g = 0; g < groups; ++g)
      for (int b = 0; b < bands; ++b) context.msMask[b] |= static_cast<uint8_t>(AacDecReadBit(reader) << g);
  } else if (context.msMaskPresent == 2) {
    std::memset(context.msMask, 0xFF, sizeof context.msMask);
  }
}

int32_t AacDecParsePulseData(AacDecReader& reader, AacDecPulseData& pulse, const int16_t* offsets,
                             const AacDecIcsInfo& ics, int n) {
  pulse.present = static_cast<uint8_t>(AacDecReadBit(reader));
  if (!pulse.present) return 0;
  // Pulses are accepted with long windows only; the present bit has been consumed by then.
  if (!AacDecIcsIsLong(ics)) return CodecErrBadData;
  pulse.number = static_cast<uint8_t>(AacDecReadBits(reader, 2) + 1);
  pulse.startSfb = static_cast<uint8_t>(AacDecReadBits(reader, 6));
  if (pulse.startSfb >= ics.maxSfb) return CodecErrBadData;
  int position = offsets[pulse.startSfb];
  for (int i = 0; i < pulse.number; ++i) {
    pulse.offset[i] = static_cast<uint8_t>(AacDecReadBits(reader, 5));
    pulse.amp[i] = static_cast<uint8_t>(AacDecReadBits(reader, 4));
    // Offsets add up from the start of the band: 100 with offsets 3, 0 and 10 ends at 113. They
    // can't be negative, so the last position is the highest, and checking it alone against n
    // covers all pulses.
    position += pulse.offset[i];
  }
  return position >= n ? CodecErrBadData : 0;
}

void AacDecParseLtpData(AacDecReader& reader, AacDecIcsInfo& ics, uint32_t tools) {
  if (tools & kToolLd) {
    ics.ltpLagUpdate = static_cast<uint8_t>(AacDecReadBit(reader));
    // A lag of 0 stands in when none is sent; ltpLagUpdate tells that case from a lag that was
    // read as 0.
    ics.ltpLag = ics.ltpLagUpdate ? static_cast<uint16_t>(AacDecReadBits(reader, 10)) : 0;
  } else {
    ics.ltpLag = static_cast<uint16_t>(AacDecReadBits(reader, 11));
  }
  ics.ltpCoef = static_cast<uint8_t>(AacDecReadBits(reader, 3));
  if (AacDecIcsIsLong(ics)) {
    // One flag is read per band, for at most the first 40 bands. With short windows no flags are
    // read and ltpBands keeps the 0 from AacDecElementReset.
    ics.ltpBands = ics.maxSfb < 40 ? ics.maxSfb : 40;
    for (int b = 0; b < ics.ltpBands; ++b) ics.ltpLongUsed[b] = static_cast<uint8_t>(AacDecReadBit(reader));
  }
}

void AacDecParseHcrLengths(AacDecReader& reader, AacDecSideInfo& side, int elementKind) {
  side.reorderedLength = 0;
  side.longestCodeword = 0;
  uint32_t length = AacDecReadBits(reader, 14);
  // Oversized lengths are cut to the limit rather than refused, so 14 bits can say 16383 but 12288
  // or 6144 is stored. AacDecHcrDecode later refuses a length shorter than the longest codeword.
  const uint32_t limit = elementKind == 1 ? 12288 : 6144;
  side.reorderedLength = static_cast<uint16_t>(length > limit ? limit : length);
  const uint32_t longest = AacDecReadBits(reader, 6);
  // Six bits reach 63, but 49 is the largest entry of kMaxLength in hcr.cpp.
  side.longestCodeword = static_cast<uint8_t>(longest > 49 ? 49 : longest);
}

}  // namespace

int32_t AacDecParseIcsInfo(AacDecReader& reader, AacDecIcsInfo& ics, const AacDecBandTables& bands, uint32_t tools) {
  // Stays 0 on every failing path below, so a channel whose window info is unusable can be told
  // from a good one.
  ics.parsed = 0;
  if (tools & kToolEld) {
    ics.windowSequence = 0;
    ics.windowShape = 0;
  } else {
    // The value of this bit is dropped, but it must be consumed for the window sequence to line
    // up.
    AacDecReadBit(reader);
    ics.windowSequence = static_cast<uint8_t>(AacDecReadBits(reader, 2));
    ics.windowShape = static_cast<uint8_t>(AacDecReadBit(reader));
  }
  // Low-delay types have a single window sequence. It is put back to 0 before failing, so that the
  // stored info doesn't describe short windows.
  if ((tools & (kToolEld | kToolLd)) && ics.windowSequence != 0) {
    ics.windowSequence = 0;
    return CodecErrBadData;
  }
  const bool eightShort = ics.windowSequence == 2;
  ics.numSwb = static_cast<uint8_t>(eightShort ? bands.numShort : bands.numLong);
  ics.maxSfb = static_cast<uint8_t>(AacDecReadBits(reader, eightShort ? 4 : 6));
  // Later code indexes the band offsets up to and including maxSfb, so this bound protects those
  // lookups.
  if (ics.maxSfb > ics.numSwb) return CodecErrBadData;
  if (eightShort) {
    ics.scaleFactorGrouping = static_cast<uint8_t>(AacDecReadBits(reader, 7));
    int groups = 0;
    ics.windowGroupLength[0] = 1;
    for (int w = 1; w < 8; ++w) {
      // The top bit belongs to window 1, and a set bit joins a window to the group before it.
      // Grouping 1011011 gives groups of 2, 3 and 3 windows; 0 gives eight groups of one. The
      // lengths add up to 8 in every case.
      if (ics.scaleFactorGrouping & (1 << (7 - w))) {
        ++ics.windowGroupLength[groups];
      } else {
        ics.windowGroupLength[++groups] = 1;
      }
    }
    ics.numWindowGroups = static_cast<uint8_t>(groups + 1);
  } else {
    ics.numWindowGroups = 1;
    ics.windowGroupLength[0] = 1;
    if (!(tools & kToolEld)) {
      ics.predictorDataPresent = static_cast<uint8_t>(AacDecReadBit(reader));
      // Only the Main tool reads predictor data here. For the error-resilient types the same flag
      // later tells AacDecParseSyntaxItem whether LTP items are in the stream.
      if (ics.predictorDataPresent && (tools & kToolMain)) {
        // A rate index outside the table gives limit 0, so no per-band flags are read.
        const int limit = bands.rateIndex < 12 ? kPredictorBands[bands.rateIndex] : 0;
        ics.predMaxSfb = static_cast<uint8_t>(ics.maxSfb < limit ? ics.maxSfb : limit);
        ics.predictorReset = static_cast<uint8_t>(AacDecReadBit(reader));
        if (ics.predictorReset) {
          ics.predictorResetGroup = static_cast<uint8_t>(AacDecReadBits(reader, 5));
          // Groups run from 1 to 30: 0 would reset line -1 and 31 is not a group.
          if (ics.predictorResetGroup == 0 || ics.predictorResetGroup == 31) return CodecErrBadData;
        }
        for (int b = 0; b < ics.predMaxSfb; ++b) ics.predictionUsed[b] = static_cast<uint8_t>(AacDecReadBit(reader));
      }
    }
  }
  ics.parsed = 1;
  return 0;
}

// Walks each window group from band 0 to maxSfb, giving every section's bands their codebook. With
// spectral resilience it also records the sections in lines, which AacDecHcrBuildSections uses for
// long windows.
int32_t AacDecParseSectionData(AacDecReader& reader, AacDecChannel& channel, const AacDecBandTables& bands,
                               uint32_t tools) {
  AacDecSideInfo& side = channel.side;
  const AacDecIcsInfo& ics = channel.ics;
  std::memset(side.codebooks, 0, sizeof side.codebooks);
  side.sectionCount = 0;
  const bool eightShort = !AacDecIcsIsLong(ics);
  const int lengthBits = eightShort ? 3 : 5;
  const uint32_t escape = (1u << lengthBits) - 1;
  const int16_t* offsets = AacDecIcsBandOffsets(ics, bands);
  for (int g = 0; g < ics.numWindowGroups; ++g) {
    for (int k = 0; k < ics.maxSfb;) {
      const uint32_t book = AacDecReadBits(reader, (tools & kToolSectionResilience) ? 5 : 4);
      uint32_t length = 0;
      // With section resilience these books cover one band per section and send no length.
      if ((tools & kToolSectionResilience) && (book == 11 || book >= 16)) {
        length = 1;
      } else {
        // A part with all bits set means that another follows. With long windows 31 and then 9
        // make 40 bands; with short windows 7 and then 3 make 10. The bitsLeft test stops the run
        // when the input is used up.
        for (uint32_t part = escape; part == escape && reader.bitsLeft >= 0;) {
          part = AacDecReadBits(reader, lengthBits);
          length += part;
        }
      }
      const uint32_t end = static_cast<uint32_t>(k) + length;
      // Checked before end is used as an index. A section of length 0 doesn't advance k, but it
      // still uses up bits, so the bitsLeft test also keeps the outer loop finite.
      if (end > ics.maxSfb || reader.bitsLeft < 0) return CodecErrBadData;
      if (tools & kToolSpectralResilience) {
        if (side.sectionCount >= kMaxHcrSections - 1) return CodecErrBadData;
        // The width is the difference of two band offsets: bands 2 to 4 with offsets 8 and 20 give
        // 12 lines.
        side.sectionLines[side.sectionCount] = static_cast<uint16_t>(offsets[end] - offsets[k]);
        side.sectionBooks[side.sectionCount] = static_cast<uint8_t>(book);
        ++side.sectionCount;
      }
      if (book == kReservedBook) return CodecErrBadData;
      for (uint32_t b = static_cast<uint32_t>(k); b < end; ++b)
        side.codebooks[g * kMaxBands + b] = static_cast<uint8_t>(book);
      k = static_cast<int>(end);
    }
  }
  return 0;
}

// The padded read can return a valid symbol for a code cut off by the end of the data, so the
// budget is tested too. Both that and an unknown code come back as -1.
int32_t AacDecDecodeScaleFactorDelta(AacDecReader& reader) {
  const int symbol = AacDecHuffmanRead(reader, kScaleFactorLookup);
  return reader.bitsLeft < 0 ? -1 : symbol;
}

// Three running values are kept apart: scale factors start from the global gain, intensity
// positions from 0 and noise energies from their own first value. Each carries on across bands and
// groups, so one wrong delta shifts all later bands of its kind.
int32_t AacDecParseScaleFactors(AacDecReader& reader, AacDecChannel& channel, uint32_t) {
  AacDecSideInfo& side = channel.side;
  const AacDecIcsInfo& ics = channel.ics;
  int32_t scaleFactor = side.globalGain, position = 0, energy = 0;
  bool firstNoise = true;
  for (int g = 0; g < ics.numWindowGroups; ++g) {
    for (int b = 0; b < ics.maxSfb; ++b) {
      const int slot = g * kMaxBands + b;
      switch (side.codebooks[slot]) {
        case kZeroBook:
          side.bandValues[slot] = 0;
          break;
        case kNoiseBook: {
          if (firstNoise) {
            // The first noise band sends 9 plain bits instead of a Huffman code: gain 120 and
            // value 300 give 120 + 300 - 346 = 74. Later noise bands send deltas.
            energy = side.globalGain + static_cast<int32_t>(AacDecReadBits(reader, 9)) - 346;
            firstNoise = false;
          } else {
            const int32_t delta = AacDecDecodeScaleFactorDelta(reader);
            if (delta < 0) return CodecErrBadData;
            energy += delta - 60;
          }
          side.bandValues[slot] = static_cast<int16_t>(energy);
          channel.pns.noiseBand[slot] = 1;
          channel.pns.present = 1;
          break;
        }
        case kIntensity2:
        case kIntensity: {
          const int32_t delta = AacDecDecodeScaleFactorDelta(reader);
          if (delta < 0) return CodecErrBadData;
          // Symbols are stored with an offset of 60, so 60 means no change and 57 means 3 less.
          position += delta - 60;
          side.bandValues[slot] = static_cast<int16_t>(position);
          break;
        }
        default: {
          const int32_t delta = AacDecDecodeScaleFactorDelta(reader);
          if (delta < 0) return CodecErrBadData;
          scaleFactor += delta - 60;
          // Tested at every step, so a running value that leaves the range fails even if a later
          // delta would bring it back.
          if (scaleFactor < 0 || scaleFactor > 255) return CodecErrBadData;
          side.bandValues[slot] = static_cast<int16_t>(scaleFactor);
          break;
        }
      }
    }
  }
  // The Huffman reads check the budget themselves; this catches the plain 9-bit noise value
  // running past the end.
  return reader.bitsLeft < 0 ? CodecErrBadData : 0;
}

// Filters are laid out from the top band downwards, each starting where the one before ended.
// Window w owns the three slots from 3 * w; long windows have up to three filters and short ones
// at most one.
void AacDecParseTnsData(AacDecReader& reader, AacDecTnsData& tns, const AacDecIcsInfo& ics) {
  const bool eightShort = !AacDecIcsIsLong(ics);
  const int windows = eightShort ? 8 : 1;
  for (int w = 0; w < windows; ++w) {
    tns.nFilt[w] = static_cast<uint8_t>(AacDecReadBits(reader, eightShort ? 1 : 2));
    if (!tns.nFilt[w]) continue;
    // One bit per window chooses 3 or 4 bits per coefficient for all its filters.
    const int resolution = static_cast<int>(AacDecReadBit(reader)) + 3;
    int top = ics.numSwb;
    for (int f = 0; f < tns.nFilt[w]; ++f) {
      AacDecTnsFilterSlot& filter = tns.filters[3 * w + f];
      const int length = static_cast<int>(AacDecReadBits(reader, eightShort ? 4 : 6));
      filter.top = static_cast<uint8_t>(top);
      // The length is cut to the bands left, so bottom can't fall below 0. With 49 bands, lengths
      // 20 and 40 give bands 29 to 49 and then 0 to 29.
      filter.bottom = static_cast<uint8_t>(top - (length < top ? length : top));
      top = filter.bottom;
      int order = static_cast<int>(AacDecReadBits(reader, eightShort ? 3 : 5));
      if (order > 20) order = 20;
      filter.order = static_cast<uint8_t>(order);
      filter.resolution = static_cast<uint8_t>(resolution);
      // A filter of order 0 sends no direction, compress or coefficient bits, yet it still moves
      // top down for the next filter.
      if (order) {
        filter.direction = static_cast<uint8_t>(AacDecReadBit(reader));
        filter.compress = static_cast<uint8_t>(AacDecReadBit(reader));
        for (int i = 0; i < order; ++i)
          filter.coef[i] = static_cast<uint8_t>(AacDecReadBits(reader, resolution - filter.compress));
      }
    }
  }
  tns.parsed = 1;
}

namespace {

// Clears what an element's parse must not inherit from the element before.
void AacDecElementReset(AacDecChannel* const* channels, int channelCount, AacDecElementContext& context) {
  for (int c = 0; c < channelCount; ++c) {
    AacDecChannel& ch = *channels[c];
    // The TNS, LTP and prediction details below are read only when their flags call for them, so
    // old values would otherwise pass as this element's own.
    std::memset(&ch.side.tns, 0, sizeof ch.side.tns);
    ch.ics.ltpDataPresent = ch.ics.ltpBands = ch.ics.ltpCoef = ch.ics.ltpLagUpdate = 0;
    ch.ics.ltpLag = 0;
    std::memset(ch.ics.ltpLongUsed, 0, sizeof ch.ics.ltpLongUsed);
    ch.ics.predictorDataPresent = ch.ics.predMaxSfb = ch.ics.predictorReset = ch.ics.predictorResetGroup = 0;
    std::memset(ch.ics.predictionUsed, 0, sizeof ch.ics.predictionUsed);
    ch.ics.parsed = 0;
    ch.ics.maxSfb = 0;
    // An ELD element has no common_window bit: its pair always shares one window.
    ch.side.commonWindow = (context.tools & kToolEld) ? 1 : 0;
    ch.side.pulse.present = 0;
  }
  context.msMaskPresent = 0;
  std::memset(context.msMask, 0, sizeof context.msMask);
}

// The CRC regions that an element's item list opens: the whole element and its second channel.
struct AacDecElementCrc {
  // Handles from AacDecCrcRegionOpen, with -1 until a region is opened. Two are needed because the
  // second channel's region lies inside the element's and closes first.
  int outer = -1, inner = -1;
};

Result AacDecParseCrcItem(uint8_t item, const AacDecReader& reader, AacDecElementContext& context,
                          AacDecElementCrc& regions) {
  // Without a CRC context the items do nothing, so the same lists serve streams with and without a
  // CRC.
  if (!context.crc) return 0;
  switch (item) {
    case kCrcStart192:
      regions.outer = AacDecCrcRegionOpen(*context.crc, reader, 192);
      break;
    case kCrcStartWhole:
      regions.outer = AacDecCrcRegionOpen(*context.crc, reader, 0);
      break;
    case kCrcStart128:
      regions.inner = AacDecCrcRegionOpen(*context.crc, reader, 128);
      break;
    case kCrcEnd128:
      AacDecCrcRegionClose(*context.crc, reader, regions.inner);
      break;
    default:  // kCrcEnd, kCrcEndWhole
      AacDecCrcRegionClose(*context.crc, reader, regions.outer);
      break;
  }
  return 0;
}

// One syntax item of channel k of the element.
Result AacDecParseSyntaxItem(uint8_t item, AacDecReader& reader, AacDecChannel* const* channels, int channelCount,
                             int k, AacDecElementContext& context, AacDecElementCrc& regions) {
  AacDecChannel& ch = *channels[k];
  const uint32_t tools = context.tools;
  const AacDecBandTables& bands = *context.bands;
  // Worked out afresh for each item from the flag that kIcsInfo stores, so the LTP items must come
  // after it in every list.
  const bool longTermPrediction = context.objectType >= kAotErAacLc && ch.ics.predictorDataPresent;
  switch (item) {
    case kTag:
      ch.tag = static_cast<uint8_t>(AacDecReadBits(reader, 4));
      // The tag is sent once per element and both channels keep it.
      if (channelCount == 2) channels[1]->tag = ch.tag;
      return 0;
    case kCommonWindow:
      channels[0]->side.commonWindow = static_cast<uint8_t>(AacDecReadBit(reader));
      if (channelCount == 2) channels[1]->side.commonWindow = channels[0]->side.commonWindow;
      return 0;
    case kGlobalGain:
      ch.side.globalGain = static_cast<uint8_t>(AacDecReadBits(reader, 8));
      return 0;
    case kIcsInfo: {
      const Result r = AacDecParseIcsInfo(reader, ch.ics, bands, tools);
      // Copies the whole window info, parsed flag included, because the common-window lists hold a
      // single kIcsInfo. This happens before any LTP item, so the second channel starts with
      // cleared LTP fields.
      if (!Failed(r) && channelCount == 2 && k == 0 && channels[0]->side.commonWindow) channels[1]->ics = ch.ics;
      return r;
    }
    case kMsMask: {
      // In the lists above, kMsMask follows a shared kIcsInfo, where both values are equal; taking
      // the larger covers every band of either channel.
      const int maxSfb = channelCount == 2 && channels[1]->ics.maxSfb > channels[0]->ics.maxSfb
                             ? channels[1]->ics.maxSfb
                             : channels[0]->ics.maxSfb;
      AacDecParseMsMask(reader, context, channels[0]->ics.numWindowGroups, maxSfb);
      return 0;
    }
    case kLtpPresent:
      if (longTermPrediction) ch.ics.ltpDataPresent = static_cast<uint8_t>(AacDecReadBit(reader));
      return 0;
    case kLtpData:
      if (longTermPrediction && ch.ics.ltpDataPresent) AacDecParseLtpData(reader, ch.ics, tools);
      return 0;
    case kSectionData:
      return AacDecParseSectionData(reader, ch, bands, tools);
    case kScaleFactorData:
      // With resilient scale factors only the header is read at this point; the values follow at
      // kRvlcData, after the items in between.
      return (tools & kToolScaleFactorResilience) ? AacDecRvlcReadHeader(reader, ch)
                                                  : AacDecParseScaleFactors(reader, ch, tools);
    case kPulseData:
      return AacDecParsePulseData(reader, ch.side.pulse, AacDecIcsBandOffsets(ch.ics, bands), ch.ics,
                                  context.frameLength) != 0
                 ? CodecErrBadData
                 : 0;
    case kTnsPresent:
      ch.side.tns.present = static_cast<uint8_t>(AacDecReadBit(reader));
      return 0;
    case kTnsData:
      if (ch.side.tns.present) AacDecParseTnsData(reader, ch.side.tns, ch.ics);
      return 0;
    case kGainControl:
      // The flag must be 0: gain control data can't be parsed here, so a set bit ends the element
      // as unsupported.
      return AacDecReadBit(reader) ? CodecErrUnsupported : 0;
    case kNothing:
      return 0;
    case kHcrLengths:
      if (tools & kToolSpectralResilience) AacDecParseHcrLengths(reader, ch.side, context.elementKind);
      return 0;
    case kRvlcData:
      return (tools & kToolScaleFactorResilience) ? AacDecRvlcDecode(reader, ch) : 0;
    case kSpectralData: {
      const Result r = AacDecParseSpectralData(reader, ch, context);
      // Set before the result is returned, so it is stored even when the spectral data fail.
      ch.filterBankKind = (tools & kToolEld) ? 2 : 1;
      return r;
    }
    case kCrcStart192:
    case kCrcStart128:
    case kCrcStartWhole:
    case kCrcEnd:
    case kCrcEnd128:
    case kCrcEndWhole:
      return AacDecParseCrcItem(item, reader, context, regions);
    default:
      return CodecErrUnsupported;
  }
}

}  // namespace

// Returns 0 once kEnd is reached. The channel array must hold channelCount entries, and k says
// which of them the next items fill.
Result AacDecParseChannelElement(AacDecReader& reader, AacDecChannel* const* channels, int channelCount,
                                 AacDecElementContext& context) {
  const AacDecSyntaxNode* syntax = AacDecElementSyntax(context.objectType, channelCount);
  if (!syntax) return CodecErrUnsupported;
  AacDecElementReset(channels, channelCount, context);
  AacDecElementCrc regions;
  int k = 0;
  for (const uint8_t* item = syntax->items; *item != kEnd; ++item) {
    if (*item == kBranch) {
      // The first item of the new list is handled in this same pass, since ++item would skip it. A
      // branch list must therefore begin with an ordinary item, not with kEnd.
      syntax = syntax->branch[channels[0]->side.commonWindow ? 1 : 0];
      item = syntax->items;
    }
    if (*item == kNextChannel) {
      // Takes no bits; it only directs the following items to the other channel. The remainder
      // keeps k inside the array.
      k = (k + 1) % channelCount;
    } else if (const Result r = AacDecParseSyntaxItem(*item, reader, channels, channelCount, k, context, regions);
               Failed(r)) {
      return r;
    }
  }
  return 0;
}

}  // namespace zkaudec::aac
