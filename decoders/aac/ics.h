// The channel streams of SCE, CPE and LFE elements: a small interpreter over the item lists of each object type.
#pragma once

#include "decoders/aac/channel.h"

namespace zkaudec::aac {

// Parsing failures; every non-zero result fails the element.
constexpr int32_t kScaleFactorError = -1;

// Runs the item list of the object type over one element (channelCount 1 or 2).
int32_t ParseChannelElement(Reader& reader, Channel* const* channels, int channelCount, ElementContext& context);

// Items that tests reach directly.
int32_t ParseIcsInfo(Reader& reader, IcsInfo& ics, const BandTables& bands, uint32_t tools);
int32_t ParseSectionData(Reader& reader, Channel& channel, const BandTables& bands, uint32_t tools);
int32_t ParseScaleFactors(Reader& reader, Channel& channel, uint32_t tools);
int32_t DecodeScaleFactorDelta(Reader& reader);
void ParseTnsData(Reader& reader, TnsData& tns, const IcsInfo& ics);
int32_t ParseSpectralData(Reader& reader, Channel& channel, ElementContext& context);
int32_t RvlcReadHeader(Reader& reader, Channel& channel);
int32_t RvlcDecode(Reader& reader, Channel& channel);
// One symbol of the reversible code from a reader of its own: -7..7, or 99 on failure (escapes applied).
int32_t RvlcSymbol(Reader& reader, Reader& escapes, bool escapesPresent);

}  // namespace zkaudec::aac
