// The SBR header, the element's frequency band tables, and one channel's parsed frame data.
#pragma once

#include <cstdint>

#include "common/bit_reader.h"

namespace zkaudec::aac::ps {
struct PsState;
}

namespace zkaudec::aac::sbr {

constexpr int kMaxEnvelopes = 5;
constexpr int kMaxHighBands = 48;
constexpr int kMaxNoiseBands = 5;
constexpr int kMaxPatches = 6;

struct Header {
  uint8_t ampRes = 1, startFreq = 10, stopFreq = 10, xoverBand = 0, freqScale = 2, alterScale = 1, noiseBands = 2;
  uint8_t limiterBands = 2, limiterGains = 2, interpolFreq = 1, smoothingMode = 1;
};

struct Patch {
  int sourceStart, targetStart, bands;
};

struct FreqTables {
  int kx, end;  // the high band is QMF bands kx to end - 1
  int nMaster, nHigh, nLow, nQ, nLimiter;
  uint8_t master[kMaxHighBands + 1], high[kMaxHighBands + 1], low[25], noise[kMaxNoiseBands + 1];
  uint8_t limiter[13];  // absolute QMF bands
  Patch patches[kMaxPatches];
  int nPatches;
};

// Fills the master, high, low and noise tables from the header for an output rate: 0, or -1 when the header
// asks for tables that cannot be built.
int BuildFreqTables(FreqTables& tables, const Header& header, int outputRate);
// Patches and limiter bands for the tables (after BuildFreqTables): 0 or -1.
int BuildPatches(FreqTables& tables, const Header& header, int outputRate);

struct FrameData {
  int frameClass, numEnv, numNoise, transient;  // transient: l_A, -1 for none
  int tE[kMaxEnvelopes + 1], tQ[3];
  uint8_t freqRes[kMaxEnvelopes], dfEnv[kMaxEnvelopes], dfNoise[2];
  uint8_t invf[kMaxNoiseBands];
  uint8_t addHarmonic[kMaxHighBands];
  int coupling;  // 0 none, 1 level channel, 2 balance channel
  int ampRes;    // in effect for this frame
  int16_t envelope[kMaxEnvelopes][kMaxHighBands];
  int16_t noise[2][kMaxNoiseBands];
};

struct ParsedFrame {
  FrameData channels[2];
  bool psData;  // parametric-stereo data were parsed
};

// One single-channel or channel-pair element's SBR data: true when they are valid. Parametric-stereo data go to
// `ps`; where it is null (a pair, or a stream that does not decode them) they are skipped.
bool ParseChannelData(BitReader& reader, const Header& header, const FreqTables& tables, int numTimeSlots, bool pair,
                      ps::PsState* ps, ParsedFrame& frame);

// Parses an SBR header after bs_header_flag; true when the frequency tables must be rebuilt.
bool ParseHeader(BitReader& reader, Header& header, bool haveHeader);

}  // namespace zkaudec::aac::sbr
