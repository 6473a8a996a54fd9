// The AC-3 decoder's records: the parsed frame header, the audio block record that carries from block to block,
// the down-mix, and the decoder state that lives from Open to Close.
#pragma once

#include "common/bit_reader.h"
#include "common/codec.h"

#include <zkaudec/ac3.h>

#include <array>
#include <cstdint>

namespace zkaudec::ac3 {

constexpr int kMaxFbw = 5;        // full-bandwidth channels of a 3/2 stream
constexpr int kMaxSlots = 6;      // coded channels plus the LFE
constexpr int kBins = 256;        // transform coefficients per channel and block
constexpr int kBands = 50;        // bit-allocation bands
constexpr int kCplSubbands = 18;  // coupling sub-bands
constexpr int kSpxSubbands = 17;  // spectral extension sub-bands
constexpr int kMaxBlocks = 6;     // audio blocks per frame
constexpr int kLfeBins = 7;       // coded LFE coefficients
constexpr int kFrameCopyBytes = 4096;

// Allocation channels: the full-bandwidth channels keep their coded index; these two follow them.
constexpr int kCpl = 5;
constexpr int kLfe = 6;
constexpr int kAllocChannels = 7;

constexpr uint8_t kModeAsCoded = Ac3DecOutputModeAsCoded;

// Full-bandwidth channels per acmod (A/52 Table 5.8).
inline constexpr std::array<uint8_t, 8> kNfchans = {2, 1, 2, 3, 3, 4, 4, 5};

// The syncinfo and bsi of one frame.
struct Ac3DecBsi {
  uint16_t crc1;
  uint8_t fscod;
  uint16_t frameSizeCode;  // AC-3 frmsizecod; E-AC-3 frmsiz
  uint16_t frameBytes;
  uint8_t bsid, bsmod, acmod, cmixlev, surmixlev, dsurmod, lfeon;
  uint8_t dialnorm, compr, langcod, mixlevel, roomtyp;
  uint8_t dialnorm2, compr2, langcod2, mixlevel2, roomtyp2;
  uint8_t halfRateShift;
  bool eac3;
  uint8_t blocks;
  uint8_t nfchans;
  // E-AC-3
  uint8_t strmtyp, substreamid, numblkscod, dmixmod;
  uint8_t ltrtcmixlev, lorocmixlev, ltrtsurmixlev, lorosurmixlev, lfemixlevcod;
  uint8_t pgmscl, pgmscl2, extpgmscl;
  uint16_t mixdef;
  uint8_t dsurexmod, adconvtyp, adconvtyp2, sourcefscod, convsync;
};

// Delta bit allocation of one channel: up to eight segments.
struct Ac3DecDeltaAlloc {
  uint8_t mode;  // deltbae: 0 reuse, 1 new, 2 none
  uint8_t segments;
  std::array<uint8_t, 8> offset, length, ba;
};

// What the bit allocation of one channel (full-bandwidth, coupling or LFE) needs, and what it produced.
struct Ac3DecAllocChannel {
  uint8_t expStrategy;  // of the current block; 0 reuses
  uint16_t start, end;  // coded bins
  uint8_t fsnroffst, fgaincod;
  Ac3DecDeltaAlloc delta;
  bool dirty;  // an input of the allocation changed since its bap was computed
  bool aht;    // adaptive hybrid transform: high-efficiency bap, mantissas read in block 0
  uint8_t gaqmod;
  std::array<uint8_t, kBins> exps;
  std::array<uint8_t, kBins> bap;
};

// Coupling coordinates of one channel, turned into a Q15 factor and a shift per coupling band.
struct Ac3DecCouplingCoords {
  uint8_t master;
  std::array<uint8_t, kCplSubbands> exp, mant;
};

// E-AC-3 spectral extension values of one channel.
struct Ac3DecSpxChannel {
  bool inUse;
  bool coordsSent;
  uint8_t blend;
  uint8_t master;
  std::array<uint8_t, kSpxSubbands> exp, mant;
  uint8_t attenuation;  // spxattencod, 255 when absent
  std::array<int16_t, kSpxSubbands> nblend, sblend;
};

// Mantissa groups run on across the channels of one block.
struct Ac3DecMantissaGroups {
  int8_t count1, count2, count4;
  std::array<int32_t, 2> held1, held2;
  int32_t held4;
};

// The audio block record: one per frame, carried from block to block so that reuse keeps earlier values.
struct Ac3DecBlock {
  std::array<uint8_t, kMaxSlots> blksw;
  std::array<uint8_t, kMaxSlots> dithflag;
  uint8_t dynrng, dynrng2;
  bool cplinu;
  bool phsflginu;
  std::array<uint8_t, kMaxFbw> chincpl;
  uint8_t cplbegf, cplEnd;  // first and end (exclusive) coupling sub-band
  std::array<uint8_t, kCplSubbands> cplbndstrc;
  std::array<uint8_t, kCplSubbands> cplBandSize;  // bins per coupling band
  uint8_t ncplbnd;
  std::array<uint8_t, kCplSubbands> phsflg;
  std::array<Ac3DecCouplingCoords, kMaxFbw> cplco;
  uint8_t nrematbd;
  std::array<uint8_t, 4> rematflg;
  uint8_t sdcycod, fdcycod, sgaincod, dbpbcod, floorcod;
  uint8_t csnroffst;
  uint8_t cplfleak, cplsleak;
  std::array<Ac3DecAllocChannel, kAllocChannels> alloc;
  Ac3DecMantissaGroups groups;

  // E-AC-3 frame level (audfrm)
  bool expstre, ahte;
  uint8_t snroffststr;
  bool transproce, blkswe, dithflage, bamode, frmfgaincode, dbaflde, skipflde, spxattene;
  uint8_t frmcsnroffst, frmfsnroffst;
  std::array<uint8_t, kMaxBlocks> cplstre, cplinuOf, cplexpstrOf, lfeexpstrOf;
  std::array<std::array<uint8_t, kMaxFbw>, kMaxBlocks> chexpstrOf;
  bool firstcplleak;
  std::array<bool, kMaxFbw> firstcplcos, firstspxcos;
  // E-AC-3 spectral extension
  bool spxinu;
  uint8_t spxstrtf, spxbegf, spxendf;  // begin and end translated to sub-bands
  std::array<uint8_t, kSpxSubbands> spxbndstrc;
  uint16_t spxCopyStart, spxBeginBin, spxEndBin;
  uint8_t nspxbnds;
  std::array<uint8_t, kSpxSubbands> spxBandSize;  // bins per extension band
  std::array<Ac3DecSpxChannel, kMaxFbw> spx;
};

// The frame's down-mix: gains in Q15, row = output speaker slot, column = input speaker slot.
struct Ac3DecDownmix {
  uint8_t inputChannels, outputChannels;
  uint8_t inputAcmod, outputAcmod;
  std::array<std::array<int16_t, kMaxSlots>, kMaxSlots> matrix;
};

// The E-AC-3 two-channel mode: which coded channels make the kept pair.
struct Ac3DecTwoChannelMode {
  bool on;
  uint8_t second;  // coded index of the right channel: 1 or 2
};

struct Ac3DecEac3State;

// What the state keeps of the last frame whose header parsed.
struct Ac3DecLastFrame {
  uint8_t fscod;
  uint16_t frameSizeCode;
  uint16_t frameBytes;
  uint8_t bsid, bsmod, acmod, lfeon, halfRateShift;
};

// The decoder state; zeroed at Open.
struct Ac3DecState {
  uint16_t ditherSeed;
  uint8_t modeByte;
  Ac3DecLastFrame lastFrame;
  // Configuration words 1 to 4, 7 and 8.
  std::array<uint32_t, 4> settings;
  uint8_t eac3Switch;
  uint8_t twoChannelOnly;
  Ac3DecTwoChannelMode twoChannel;
  uint32_t spxNoise;  // spectral extension noise generator, 0 at Open
  Ac3DecEac3State* eac3;
  alignas(8) std::array<std::array<int32_t, 2 * kBins>, kMaxSlots> buffers;
  std::array<std::array<int32_t, kBins>, kMaxSlots> delay;
  alignas(4) std::array<uint8_t, kFrameCopyBytes> frame;  // big-endian 16-bit words
  Ac3DecBlock block;
};

// Output channels of a mode byte; in mode 64 those of the stream.
int Ac3DecOutputChannels(uint8_t modeByte, uint8_t acmod, uint8_t lfeon);

}  // namespace zkaudec::ac3
