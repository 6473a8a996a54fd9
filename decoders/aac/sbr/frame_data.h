// The SBR header, the element's frequency band tables, and one channel's parsed frame data.
#pragma once

#include <cstdint>

#include "common/bit_reader.h"
#include "common/codec.h"

namespace zkaudec::aac::ps {
struct AacDecPsState;
}

namespace zkaudec::aac::sbr {

constexpr int kMaxEnvelopes = 5;
constexpr int kMaxHighBands = 48;
constexpr int kMaxNoiseBands = 5;
constexpr int kMaxPatches = 6;

struct AacDecSbrHeader {
  uint8_t ampRes = 1, startFreq = 10, stopFreq = 10, xoverBand = 0, freqScale = 2, alterScale = 1, noiseBands = 2;
  uint8_t limiterBands = 2, limiterGains = 2, interpolFreq = 1, smoothingMode = 1;
};

struct AacDecSbrPatch {
  int sourceStart, targetStart, bands;
};

struct AacDecSbrFreqTables {
  int kx, end;  // the high band is QMF bands kx to end - 1
  int nMaster, nHigh, nLow, nQ, nLimiter;
  uint8_t master[kMaxHighBands + 1], high[kMaxHighBands + 1], low[25], noise[kMaxNoiseBands + 1];
  uint8_t limiter[13];  // absolute QMF bands
  AacDecSbrPatch patches[kMaxPatches];
  int nPatches;
};

// Fills the master, high, low and noise tables from the header for an output rate: CodecErrBadData when the
// header asks for tables that cannot be built.
Result AacDecSbrDerivedTables(AacDecSbrFreqTables& tables, const AacDecSbrHeader& header, int outputRate);
// The patches of the tables (after AacDecSbrDerivedTables), or CodecErrBadData.
Result AacDecSbrBuildPatches(AacDecSbrFreqTables& tables, int outputRate);
// The limiter bands of the tables and their patches (after AacDecSbrBuildPatches), or CodecErrBadData.
Result AacDecSbrLimiterTable(AacDecSbrFreqTables& tables, const AacDecSbrHeader& header);

struct AacDecSbrFrameData {
  int frameClass, numEnv, numNoise, transient;  // transient: l_A, -1 for none
  int tE[kMaxEnvelopes + 1], tQ[3];
  uint8_t freqRes[kMaxEnvelopes], dfEnv[kMaxEnvelopes], dfNoise[2];
  uint8_t invf[kMaxNoiseBands];
  uint8_t addHarmonic[kMaxHighBands];
  int coupling;  // 0 none, 1 level channel, 2 balance channel
  int ampRes;    // in effect for this frame
  int ldAmpRes;  // low delay, FIXFIX with one envelope: the grid's bs_amp_res; else -1 (the header's)
  int16_t envelope[kMaxEnvelopes][kMaxHighBands];
  int16_t noise[2][kMaxNoiseBands];
};

struct AacDecSbrParsedFrame {
  AacDecSbrFrameData channels[2];
  bool psData;  // parametric-stereo data were parsed
};

// One single-channel element's SBR data: 0 when they are valid, else CodecErrBadData. Parametric-stereo data go to
// `ps`; where it is null (a stream that does not decode them) they are skipped.
Result AacDecSbrParseSingleChannel(BitReader& reader, const AacDecSbrHeader& header, const AacDecSbrFreqTables& tables,
                                   int numTimeSlots, bool lowDelay, ps::AacDecPsState* ps, AacDecSbrParsedFrame& frame);
// One channel-pair element's SBR data: 0 when they are valid, else CodecErrBadData (parametric-stereo data make them
// invalid).
Result AacDecSbrParsePairChannel(BitReader& reader, const AacDecSbrHeader& header, const AacDecSbrFreqTables& tables,
                                 int numTimeSlots, bool lowDelay, AacDecSbrParsedFrame& frame);
// The low-delay grid (ER AAC ELD) of `numTimeSlots` time slots: FIXFIX or LD_TRAN; CodecErrBadData when invalid.
Result AacDecSbrParseGridLowDelay(BitReader& reader, int numTimeSlots, AacDecSbrFrameData& frame);

// Parses an SBR header after bs_header_flag; true when the frequency tables must be rebuilt.
bool AacDecSbrParseHeader(BitReader& reader, AacDecSbrHeader& header, bool haveHeader);

}  // namespace zkaudec::aac::sbr
