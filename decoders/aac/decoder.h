// The state of one AAC decoder and the frame driver that turns one raw data block into one frame of PCM.
#pragma once

#include "common/memory.h"
#include "decoders/aac/conceal.h"
#include "decoders/aac/config.h"
#include "decoders/aac/crc.h"
#include "decoders/aac/drc.h"
#include "decoders/aac/eld_tables.h"
#include "decoders/aac/filterbank.h"
#include "decoders/aac/hcr.h"
#include "decoders/aac/output.h"
#include "decoders/aac/sbr_seam.h"

#include <zkaudec/aac.h>

namespace zkaudec::aac {

constexpr int kMapSlots = 48;
constexpr uint8_t kUnassigned = 255;
constexpr int kSequenceLength = 7;

enum AacDecElementId : int8_t { kSce = 0, kCpe = 1, kCce = 2, kLfe = 3, kDse = 4, kPce = 5, kFil = 6, kEndElement = 7 };

struct AacDecElementMap {
  uint8_t slotOf[kMapSlots];  // by element type (0 SCE, 1 CPE, 2 LFE) x 16 + tag
  uint8_t dynamic, fromPce, capacity, hasPositions;
  uint8_t positions[kMapSlots];
  uint8_t outputOf[kMapSlots];  // 255: dropped
  uint32_t speakerMask;
  uint8_t lfeLast;
};

struct AacDecSettings {
  uint32_t frames960, sbrEnabled, sbrMode, profileRestriction, stored6, outputChannelsCode, twoChannelMode,
      dynamicRange, stored112;
};

struct AacDecChannelSlot {
  AacDecChannel channel;
  AacDecFilterBankChannel filterBank;
  AacDecFilterBankChannel ltpBank;  // LD: the undelayed synthesis that feeds the LTP history
  AacDecConcealChannelState conceal;
  SbrPayload sbr;      // this frame's payload, then (after the delay line) the payload that goes with the output
  SbrPayload heldSbr;  // held back a frame with the spectrum
};

struct AacDecState {
  AacDecSettings settings;
  AacDecAudioConfig config;
  int objectType, frameLength, rateIndex, coreRate, outputRate, capacity, outputChannels, subframes;
  int codedChannels;  // of the last frame
  uint32_t tools;
  AacDecBandTables bands;
  const int16_t* eldWindow;    // ELD only
  const EldTables* eldTables;  // ELD only: the record the windows came from, which the low-delay SBR also uses
  AacDecStreamKind kind;

  HeapArray<AacDecChannelSlot> slots;
  HeapArray<int32_t> spectra;   // 2 x capacity x 1024: each channel's and its held copy
  HeapArray<int32_t> overlaps;  // capacity x N (and the LD synthesis's)
  HeapArray<AacDecPredState> predictors;
  HeapArray<int16_t> histories;
  HeapArray<int16_t> pcm;      // capacity x 2N
  HeapArray<int16_t> downmix;  // a down-mix's stereo pair: 2 x 2N (SBR doubles N)
  HeapArray<int32_t> work;     // 2N + 5N
  HeapPtr<AacDecHcrState> hcr;
  HeapPtr<AacDecDrcState> drc;
  // SBR: one element per channel element of the block, laid out in one block, and their shared scratch.
  HeapArray<uint32_t> sbrMemory, sbrScratch;
  void* sbrElements[kMapSlots];
  uint8_t sbrWidths[kMapSlots];  // the element widths the SBR state was built for, by first channel
  uint8_t sbrBuilt, sbrDownsampled, sbrComplex;
  // ELD with low-delay SBR: a scanner for each element that carries SBR data (all but the LFE), in element order,
  // which finds where that element's data end in the raw data block; and by first channel, the element's place in
  // that order (-1: none), which chooses its SBR header of the configuration.
  HeapArray<uint32_t> sbrScannerMemory;
  void* sbrScanners[kSequenceLength];
  int sbrScannerCount;
  int8_t sbrHeaderOf[kMapSlots];
  AacDecChannel scratch[2];
  int32_t scratchSpectra[2][kMaxFrameLength];

  uint8_t sharedMarks[kBandSlots];
  uint32_t seed;
  uint32_t seedSlots[kBandSlots];

  AacDecElementMap map;
  int8_t sequence[kSequenceLength];
  AacDecProgramConfig pce;
  uint8_t pceInForce;
  AacDecOutputStage output;
  AacDecAncillaryData ancillary;
  AacDecConcealSettings conceal;
  AacDecCrcRegionList crc;

  // The last good block.
  uint8_t lastGoodOutputs[kMapSlots];
  int lastGoodCount;
  bool everDecoded;
  bool frameHeld;    // the delay line holds a good frame that no call has output yet
  bool lineDrained;  // a drain gave out the held frame: from then on frames pass without delay

  uint8_t frameError, formatChanged, dualMono, sbrPresent, psPresent;
  uint32_t bytesWritten, bitRate;
};

// 0, E_FAIL, CodecErrUnsupported or E_OUTOFMEMORY.
// `eld` gives the windows of ELD streams (their absence makes an ELD set-up fail with CodecErrUnsupported).
int32_t AacDecSetupDecoder(AacDecState& decoder, const AacDecAudioConfig& config, const AacDecSettings& settings,
                           AacDecStreamKind kind, int frameLength, const EldTables* eld);

// One raw data block at the reader into `out` (outputChannels x N samples); `written` gets the bytes. With
// `wholeBlock` the reader ends where the block's payload ends (an LATM subframe), so that a block that runs past
// it is a bad block and is concealed rather than waiting for input that would not belong to it.
int32_t AacDecDecodeFrame(AacDecState& decoder, AacDecReader& reader, const AacDecCrcInfo& crc, uint8_t* out,
                          uint32_t outSize, uint32_t& written, bool wholeBlock = false);

// A call without input at the end of the stream: the frame that the concealment's delay line holds, into `out`.
// CodecErrNeedInput when it holds none (before the first good frame, after a bad one, or once drained). Should
// the stream go on, its frames pass without the delay, so that no sample is lost or repeated.
int32_t AacDecDrainFrame(AacDecState& d, uint8_t* out, uint32_t outSize, uint32_t& written);

}  // namespace zkaudec::aac
