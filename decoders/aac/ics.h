// The channel streams of SCE, CPE and LFE elements: a small interpreter over the item lists of each object type.
#pragma once

#include "decoders/aac/channel.h"

namespace zkaudec::aac {

// Runs the item list of the object type over one element (channelCount 1 or 2): 0, CodecErrBadData for data that
// do not parse, CodecErrUnsupported for a tool that the decoder lacks or E_FAIL without band offsets. A failure fails
// the element.
int32_t AacDecParseChannelElement(AacDecReader& reader, AacDecChannel* const* channels, int channelCount,
                                  AacDecElementContext& context);

// Items that tests reach directly.
int32_t AacDecParseIcsInfo(AacDecReader& reader, AacDecIcsInfo& ics, const AacDecBandTables& bands, uint32_t tools);
int32_t AacDecParseSectionData(AacDecReader& reader, AacDecChannel& channel, const AacDecBandTables& bands,
                               uint32_t tools);
int32_t AacDecParseScaleFactors(AacDecReader& reader, AacDecChannel& channel, uint32_t tools);
int32_t AacDecDecodeScaleFactorDelta(AacDecReader& reader);
void AacDecParseTnsData(AacDecReader& reader, AacDecTnsData& tns, const AacDecIcsInfo& ics);
int32_t AacDecParseSpectralData(AacDecReader& reader, AacDecChannel& channel, AacDecElementContext& context);
int32_t AacDecRvlcReadHeader(AacDecReader& reader, AacDecChannel& channel);
int32_t AacDecRvlcDecode(AacDecReader& reader, AacDecChannel& channel);
// One symbol of the reversible code from a reader of its own: -7..7, or 99 on failure (escapes applied).
int32_t AacDecRvlcSymbol(AacDecReader& reader, AacDecReader& escapes, bool escapesPresent);

}  // namespace zkaudec::aac
