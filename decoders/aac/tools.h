// The spectral tools of an element, in their fixed order: rescaling, M/S, intensity, prediction, noise
// substitution and TNS. Values are 8 times the standard's after rescaling.
#pragma once

#include "common/codec.h"

#include "decoders/aac/channel.h"

namespace zkaudec::aac {

// Rescales, applies the stereo tools, prediction, noise and TNS; CodecErrBadData for a band whose quantised
// magnitude is 8192 or more, or an unusable LTP lag, which fails the element.
int32_t AacDecApplyElementTools(AacDecChannel* const* channels, int channelCount, AacDecElementContext& context);
// Each quantised value q becomes |q|^(4/3) 2^(sf/4 - 22) with the sign of q, band by band; CodecErrBadData at a
// magnitude of 8192 or more.
Result AacDecInverseQuantizeChannel(AacDecChannel& channel, const AacDecBandTables& bands);

void AacDecPnsGenerate(int32_t* values, int count, uint32_t& seed, int32_t energy);
void AacDecApplyTns(const AacDecTnsData& tns, const AacDecIcsInfo& ics, int32_t* spectrum,
                    const AacDecBandTables& bands, int stride, int frameLength);
void AacDecTnsCoefToLpc(int order, int resolution, int compress, const uint8_t* codes, int32_t* lpc);

// Main prediction.
void AacDecPredResetAll(AacDecPredState* states, int count);
void AacDecMainPredict(AacDecChannel& channel, const AacDecBandTables& bands, int frameLength);
// LTP of LD: predicts from the channel's history; CodecErrBadData for a lag outside the history.
Result AacDecLtpPredict(AacDecChannel& channel, const AacDecBandTables& bands, int frameLength, uint8_t previousShape,
                        int32_t* scratch);

}  // namespace zkaudec::aac
