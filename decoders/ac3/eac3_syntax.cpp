// E-AC-3 syntax: the audio frame header (audfrm) and the audio block (audblk) of A/52 Annex E.
#include "decoders/ac3/bits.h"
#include "decoders/ac3/eac3_state.h"
#include "decoders/ac3/pre_noise.h"
#include "decoders/ac3/stages.h"
#include "decoders/ac3/tables/ac3_tables.h"
#include "decoders/ac3/tables/constants.h"

#include <algorithm>

namespace zkaudec::ac3 {
namespace {

// Reads the E-AC-3 frame header and audio blocks into the shared block state, which the block loop
// then decodes. The header is parsed once per frame and fixes which optional fields the blocks
// contain, along with coupling use and exponent strategies for all blocks. Each block is then
// parsed in index order, and fields that are not sent mostly keep their value from the block
// before. Changed allocation inputs mark channels dirty so that their bit allocation is
// recomputed. Since fields have no markers, the order of reads and the conditions around them must
// match the syntax exactly.
constexpr int kDefaultFastGain = 4;
// Sent attenuation codes have five bits, 0 to 31, so 255 cannot collide with one.
constexpr uint8_t kNoAttenuation = 255;
// Delta mode 1 means that new segments follow; mode 3 is rejected as bad data.
constexpr uint8_t kDeltaNone = 2;
constexpr uint8_t kDeltaReserved = 3;

// Default band structures, indexed by the absolute sub-band.
constexpr std::array<uint8_t, kCplSubbands> kDefaultCplStructure = {0, 0, 0, 0, 0, 0, 0, 0, 1,
                                                                    0, 1, 1, 0, 1, 1, 1, 1, 1};
constexpr std::array<uint8_t, kSpxSubbands> kDefaultSpxStructure = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1};

uint32_t Read(BitReader& reader, int bits) { return Ac3DecReadBits(reader, bits); }
bool ReadFlag(BitReader& reader) { return Ac3DecReadBits(reader, 1) != 0; }

// First bin of a spectral extension sub-band: sub-band 2 starts at bin 49, sub-band 7 at 109.
uint16_t SpxBin(int subband) { return uint16_t(12 * subband + 25); }

// The smallest number of bits whose power of two reaches value: 5 gives 3, 8 gives 3, and 0 or 1
// gives 0.
int CeilLog2(uint32_t value) {
  int bits = 0;
  while ((uint32_t(1) << bits) < value) ++bits;
  return bits;
}

// Gathers the strategies of all blocks up front, because AHT eligibility depends on the whole
// frame. Needs cplinuOf and cplstre to be filled in already.
void ParseExponentStrategies(BitReader& reader, const Ac3DecBsi& bsi, Ac3DecBlock& block) {
  const int blocks = bsi.blocks;
  const int nfchans = bsi.nfchans;
  int ncplblks = 0;
  for (int blk = 0; blk < blocks; ++blk) ncplblks += block.cplinuOf[blk];
  if (block.expstre) {
    for (int blk = 0; blk < blocks; ++blk) {
      if (block.cplinuOf[blk]) block.cplexpstrOf[blk] = uint8_t(Read(reader, 2));
      for (int ch = 0; ch < nfchans; ++ch) block.chexpstrOf[blk][ch] = uint8_t(Read(reader, 2));
    }
  } else {
    if (bsi.acmod >= 2 && ncplblks > 0) {
      // One 5-bit code selects a table row that holds a strategy for each block.
      const auto& strategy = kFrameExponentStrategy[Read(reader, 5)];
      // The row also covers blocks without coupling, so those are set to 0, meaning no new
      // exponents.
      for (int blk = 0; blk < blocks; ++blk) block.cplexpstrOf[blk] = block.cplinuOf[blk] ? strategy[blk] : 0;
    }
    for (int ch = 0; ch < nfchans; ++ch) {
      const auto& strategy = kFrameExponentStrategy[Read(reader, 5)];
      for (int blk = 0; blk < blocks; ++blk) block.chexpstrOf[blk][ch] = strategy[blk];
    }
  }
  if (bsi.lfeon) {
    for (int blk = 0; blk < blocks; ++blk) block.lfeexpstrOf[blk] = uint8_t(Read(reader, 1));
  }
  if (bsi.strmtyp == 0) {
    // With numblkscod 3 the converter exponents are present without a flag. They are not needed
    // for decoding and are skipped at 5 bits per channel.
    const bool convexpstre = bsi.numblkscod == 3 || ReadFlag(reader);
    if (convexpstre) BitReaderSkip(reader, 5 * nfchans);
  }

  // Adaptive hybrid transform: a channel qualifies when just one block carries its exponents. The coupling
  // channel needs coupling in all six blocks, counted whatever the exponent strategy syntax.
  if (!block.ahte) return;
  int ncplregs = 0;
  for (int blk = 0; blk < blocks; ++blk) ncplregs += (block.cplstre[blk] || block.cplexpstrOf[blk] != 0) ? 1 : 0;
  // The flag is read last on purpose: the short-circuit means that a channel that does not qualify
  // consumes no bit. The same holds for the two reads below.
  block.alloc[kCpl].aht = ncplblks == kMaxBlocks && ncplregs == 1 && ReadFlag(reader);
  for (int ch = 0; ch < nfchans; ++ch) {
    int regs = 0;
    for (int blk = 0; blk < blocks; ++blk) regs += block.chexpstrOf[blk][ch] != 0 ? 1 : 0;
    block.alloc[ch].aht = regs == 1 && ReadFlag(reader);
  }
  if (bsi.lfeon) {
    int regs = 0;
    for (int blk = 0; blk < blocks; ++blk) regs += block.lfeexpstrOf[blk];
    block.alloc[kLfe].aht = regs == 1 && ReadFlag(reader);
  }
}

// Reads the extension strategy, then the coordinates. The first block has an implied strategy and
// so no flag for it; a later block without one keeps the ranges and bands in force.
Result ParseSpectralExtension(BitReader& reader, const Ac3DecBsi& bsi, Ac3DecBlock& block, bool first) {
  const int nfchans = bsi.nfchans;
  if (first || ReadFlag(reader)) {
    block.spxinu = ReadFlag(reader);
    if (block.spxinu) {
      // A mono channel is implied to use the extension, so no bit is read for it.
      for (int ch = 0; ch < nfchans; ++ch) block.spx[ch].inUse = bsi.acmod == 1 || ReadFlag(reader);
      block.spxstrtf = uint8_t(Read(reader, 2));
      const uint32_t begf = Read(reader, 3);
      const uint32_t endf = Read(reader, 3);
      // Both codes step by one sub-band at first and by two later. Begin codes 5, 6 and 7 give 7,
      // 9 and 11; end codes 2, 3 and 7 give 7, 9 and 17.
      block.spxbegf = uint8_t(begf < 6 ? begf + 2 : 2 * begf - 3);
      block.spxendf = uint8_t(endf < 3 ? endf + 5 : 2 * endf + 3);
      // An empty or reversed range is refused before any band is built from it.
      if (block.spxbegf >= block.spxendf) return CodecErrBadData;
      if (ReadFlag(reader)) {
        // The first sub-band necessarily opens a band, so its flag is not sent.
        for (int subband = block.spxbegf + 1; subband < block.spxendf; ++subband) {
          block.spxbndstrc[subband] = uint8_t(Read(reader, 1));
        }
      } else if (first) {
        block.spxbndstrc = kDefaultSpxStructure;
      }
      block.spxCopyStart = SpxBin(block.spxstrtf);
      block.spxBeginBin = SpxBin(block.spxbegf);
      block.spxEndBin = SpxBin(block.spxendf);
      block.nspxbnds =
          uint8_t(Ac3DecBuildBands(block.spxbndstrc.data(), block.spxbegf, block.spxendf, block.spxBandSize.data()));
    } else {
      for (int ch = 0; ch < nfchans; ++ch) {
        block.spx[ch].inUse = false;
        // Arms the flag again, so that coordinates are mandatory when the extension is next
        // switched on.
        block.firstspxcos[ch] = true;
      }
    }
  }
  if (!block.spxinu) return 0;
  for (int ch = 0; ch < nfchans; ++ch) {
    Ac3DecSpxChannel& spx = block.spx[ch];
    spx.coordsSent = false;
    if (!spx.inUse) {
      // A channel that leaves the extension has to send fresh coordinates when it returns.
      block.firstspxcos[ch] = true;
      continue;
    }
    // The first use carries coordinates without a flag bit; afterwards a flag tells whether new
    // ones follow or the old ones stay.
    if (block.firstspxcos[ch]) {
      block.firstspxcos[ch] = false;
      spx.coordsSent = true;
    } else {
      spx.coordsSent = ReadFlag(reader);
    }
    if (!spx.coordsSent) continue;
    spx.blend = uint8_t(Read(reader, 5));
    spx.master = uint8_t(Read(reader, 2));
    for (int band = 0; band < block.nspxbnds; ++band) {
      spx.exp[band] = uint8_t(Read(reader, 4));
      spx.mant[band] = uint8_t(Read(reader, 2));
    }
  }
  return 0;
}

// Must run after ParseSpectralExtension, whose begin sub-band can set the end of coupling. Without
// a new strategy in this block, only the coordinates are parsed.
Result ParseCoupling(BitReader& reader, const Ac3DecBsi& bsi, Ac3DecBlock& block, int blockIndex) {
  const int nfchans = bsi.nfchans;
  const bool first = blockIndex == 0;
  if (block.cplstre[blockIndex]) {
    block.alloc[kCpl].dirty = true;
    if (block.cplinu) {
      if (ReadFlag(reader)) return CodecErrUnsupported;  // enhanced coupling
      if (bsi.acmod < 2) return CodecErrBadData;
      // In 2/0 both channels are implied to be coupled; otherwise each channel has a flag.
      for (int ch = 0; ch < nfchans; ++ch) block.chincpl[ch] = uint8_t(bsi.acmod == 2 || ReadFlag(reader));
      block.phsflginu = bsi.acmod == 2 && ReadFlag(reader);
      block.cplbegf = uint8_t(Read(reader, 4));
      // With spectral extension no end code is sent, and coupling stops where the extension
      // begins. For spxbegf 7, cplEnd is 6 and the end bin is 12 * 6 + 37 = 109, the same as
      // SpxBin(7).
      block.cplEnd = uint8_t(block.spxinu ? block.spxbegf - 1 : Read(reader, 4) + 3);
      if (block.cplbegf >= block.cplEnd) return CodecErrBadData;
      if (ReadFlag(reader)) {
        for (int subband = block.cplbegf + 1; subband < block.cplEnd; ++subband) {
          block.cplbndstrc[subband] = uint8_t(Read(reader, 1));
        }
      } else if (first) {
        // Only the first block falls back to the default structure; later blocks keep the one in
        // force.
        block.cplbndstrc = kDefaultCplStructure;
      }
      Ac3DecBuildCouplingBands(block);
      block.alloc[kCpl].start = uint16_t(12 * block.cplbegf + 37);
      block.alloc[kCpl].end = uint16_t(12 * block.cplEnd + 37);
    } else {
      // Switching coupling off arms the first-use flags, so the next coupled block must send
      // coordinates and leak values.
      block.chincpl.fill(0);
      block.firstcplcos.fill(true);
      block.firstcplleak = true;
      block.phsflginu = false;
    }
  }
  if (block.cplinu) Ac3DecParseCouplingCoordinates(reader, bsi, block, true);
  return 0;
}

Result ParseExponentsEac3(BitReader& reader, const Ac3DecBsi& bsi, Ac3DecBlock& block, int blockIndex) {
  const int nfchans = bsi.nfchans;
  Ac3DecAllocChannel& cpl = block.alloc[kCpl];
  // Strategy 0 means that no new exponents are sent, which is what an unused channel needs.
  cpl.expStrategy = block.cplinu ? block.cplexpstrOf[blockIndex] : 0;
  for (int ch = 0; ch < nfchans; ++ch) block.alloc[ch].expStrategy = block.chexpstrOf[blockIndex][ch];
  block.alloc[kLfe].expStrategy = bsi.lfeon ? block.lfeexpstrOf[blockIndex] : 0;
  // Bandwidths come first because they determine how many exponents follow.
  if (Result r = Ac3DecParseBandwidths(reader, bsi, block, blockIndex == 0); Failed(r)) return r;
  return Ac3DecParseBlockExponents(reader, nfchans, block);
}

// Bit-allocation parameters, SNR offsets, fast gains and leaks; a changed value marks the channels it concerns.
void ParseAllocationParams(BitReader& reader, const Ac3DecBsi& bsi, Ac3DecBlock& block, int blockIndex) {
  const int nfchans = bsi.nfchans;
  const bool first = blockIndex == 0;
  // Collects changes to parameters that all channels share; they are passed on to the dirty flags
  // at the end.
  bool all = false;
  if (block.bamode) {
    if (ReadFlag(reader)) {
      Ac3DecUpdate(block.sdcycod, Read(reader, 2), all);
      Ac3DecUpdate(block.fdcycod, Read(reader, 2), all);
      Ac3DecUpdate(block.sgaincod, Read(reader, 2), all);
      Ac3DecUpdate(block.dbpbcod, Read(reader, 2), all);
      Ac3DecUpdate(block.floorcod, Read(reader, 3), all);
    }
  } else {
    // Without bamode the stream sends none of these, so fixed codes apply. If bamode is set but
    // this block has no update, the earlier codes stay.
    Ac3DecUpdate(block.sdcycod, 2, all);
    Ac3DecUpdate(block.fdcycod, 1, all);
    Ac3DecUpdate(block.sgaincod, 1, all);
    Ac3DecUpdate(block.dbpbcod, 2, all);
    Ac3DecUpdate(block.floorcod, 7, all);
  }

  auto fine = [&](Ac3DecAllocChannel& channel, uint32_t value) {
    Ac3DecUpdate(channel.fsnroffst, value, channel.dirty);
  };
  // Mode 0 uses the frame header's offsets for the whole frame. Mode 1 sends one fine offset for
  // all channels, and the other modes send one per channel in use.
  if (block.snroffststr == 0) {
    Ac3DecUpdate(block.csnroffst, block.frmcsnroffst, all);
    for (Ac3DecAllocChannel& channel : block.alloc) fine(channel, block.frmfsnroffst);
  } else if (first || ReadFlag(reader)) {
    Ac3DecUpdate(block.csnroffst, Read(reader, 6), all);
    if (block.snroffststr == 1) {
      const uint32_t value = Read(reader, 4);
      for (Ac3DecAllocChannel& channel : block.alloc) fine(channel, value);
    } else {
      if (block.cplinu) fine(block.alloc[kCpl], Read(reader, 4));
      for (int ch = 0; ch < nfchans; ++ch) fine(block.alloc[ch], Read(reader, 4));
      if (bsi.lfeon) fine(block.alloc[kLfe], Read(reader, 4));
    }
  }

  auto gain = [&](Ac3DecAllocChannel& channel, uint32_t value) {
    Ac3DecUpdate(channel.fgaincod, value, channel.dirty);
  };
  // Fast-gain codes: sent, or 4 in the first block; a later block without them keeps the codes in force.
  if (block.frmfgaincode && ReadFlag(reader)) {
    if (block.cplinu) gain(block.alloc[kCpl], Read(reader, 3));
    for (int ch = 0; ch < nfchans; ++ch) gain(block.alloc[ch], Read(reader, 3));
    if (bsi.lfeon) gain(block.alloc[kLfe], Read(reader, 3));
  } else if (first) {
    for (Ac3DecAllocChannel& channel : block.alloc) gain(channel, kDefaultFastGain);
  }

  if (bsi.strmtyp == 0 && ReadFlag(reader)) BitReaderSkip(reader, 10);  // convsnroffst

  if (block.cplinu) {
    // The first coupled block must send leak values, so the flag bit is read only when leak is
    // false.
    bool leak = block.firstcplleak;
    block.firstcplleak = false;
    if (leak || ReadFlag(reader)) {
      Ac3DecUpdate(block.cplfleak, Read(reader, 3), block.alloc[kCpl].dirty);
      Ac3DecUpdate(block.cplsleak, Read(reader, 3), block.alloc[kCpl].dirty);
    }
  }
  if (all) {
    for (Ac3DecAllocChannel& channel : block.alloc) channel.dirty = true;
  }
}

// All modes are read before any segments, as the stream orders them, hence the separate loops.
// Only channels in mode 1 have segments to read.
Result ParseDeltaEac3(BitReader& reader, const Ac3DecBsi& bsi, Ac3DecBlock& block, int blockIndex) {
  const int nfchans = bsi.nfchans;
  if (block.dbaflde && ReadFlag(reader)) {
    if (block.cplinu) block.alloc[kCpl].delta.mode = uint8_t(Read(reader, 2));
    for (int ch = 0; ch < nfchans; ++ch) block.alloc[ch].delta.mode = uint8_t(Read(reader, 2));
    if (block.cplinu && block.alloc[kCpl].delta.mode == kDeltaReserved) return CodecErrBadData;
    for (int ch = 0; ch < nfchans; ++ch) {
      if (block.alloc[ch].delta.mode == kDeltaReserved) return CodecErrBadData;
    }
    if (block.cplinu && block.alloc[kCpl].delta.mode == 1) {
      if (Result r = Ac3DecParseDeltaSegments(reader, block.alloc[kCpl].delta); Failed(r)) return r;
    }
    for (int ch = 0; ch < nfchans; ++ch) {
      if (block.alloc[ch].delta.mode != 1) continue;
      if (Result r = Ac3DecParseDeltaSegments(reader, block.alloc[ch].delta); Failed(r)) return r;
    }
    // New delta data changes the allocation, so channels are marked even when only their mode was
    // sent.
    for (Ac3DecAllocChannel& channel : block.alloc) channel.dirty = true;
  } else if (blockIndex == 0) {
    for (Ac3DecAllocChannel& channel : block.alloc) channel.delta.mode = kDeltaNone;
  }
  return 0;
}

}  // namespace

// Returns 0 in all cases. Reading past the end shows up as a negative bitsLeft, which the block
// parser tests.
Result Ac3DecParseAudioFrameEac3(BitReader& reader, const Ac3DecBsi& bsi, Ac3DecBlock& block, Ac3DecState& state) {
  const int nfchans = bsi.nfchans;
  const int blocks = bsi.blocks;
  // Two-channel mode: reconstruct only the pair that a 2/0 output needs.
  state.twoChannel = {};
  if (state.twoChannelOnly && bsi.acmod > 2 && state.modeByte == 2) {
    // Odd layouts above 2 have a centre channel at index 1, so right is at index 2; for layouts 4
    // and 6 right is at index 1.
    state.twoChannel = {true, uint8_t((bsi.acmod & 1) ? 2 : 1)};
  }
  if (bsi.numblkscod == 3) {
    block.expstre = ReadFlag(reader);
    block.ahte = ReadFlag(reader);
  } else {
    // Frames with other block counts do not carry these two flags: strategies are then sent block
    // by block, and no AHT flags are read.
    block.expstre = true;
    block.ahte = false;
  }
  block.snroffststr = uint8_t(Read(reader, 2));
  block.transproce = ReadFlag(reader);
  block.blkswe = ReadFlag(reader);
  block.dithflage = ReadFlag(reader);
  block.bamode = ReadFlag(reader);
  block.frmfgaincode = ReadFlag(reader);
  block.dbaflde = ReadFlag(reader);
  block.skipflde = ReadFlag(reader);
  block.spxattene = ReadFlag(reader);

  if (bsi.acmod > 1) {
    // The first block has an implied coupling strategy. A later block without one inherits the use
    // from the block before it.
    block.cplstre[0] = 1;
    block.cplinuOf[0] = uint8_t(Read(reader, 1));
    for (int blk = 1; blk < blocks; ++blk) {
      block.cplstre[blk] = uint8_t(Read(reader, 1));
      block.cplinuOf[blk] = block.cplstre[blk] ? uint8_t(Read(reader, 1)) : block.cplinuOf[blk - 1];
    }
  }
  // Has to follow the coupling loop, which decides how many coupling strategies are in the stream.
  ParseExponentStrategies(reader, bsi, block);

  if (block.snroffststr == 0) {
    block.frmcsnroffst = uint8_t(Read(reader, 6));
    block.frmfsnroffst = uint8_t(Read(reader, 4));
  }
  if (block.transproce) Ac3DecParsePreNoise(reader, bsi, state);
  for (int ch = 0; ch < nfchans; ++ch) {
    // The per-channel flag is present only when spxattene is set; otherwise no bit is read here.
    block.spx[ch].attenuation = block.spxattene && ReadFlag(reader) ? uint8_t(Read(reader, 5)) : kNoAttenuation;
  }
  if (bsi.numblkscod != 0 && ReadFlag(reader)) {
    // Skips the block start positions. For 6 blocks and 1536 bytes there are 768 words, so
    // CeilLog2 gives 10 and 5 * 14 = 70 bits are skipped.
    BitReaderSkip(reader, uint32_t(blocks - 1) * (4 + CeilLog2(bsi.frameBytes / 2u)));
  }
  // First-use state does not survive a frame: coordinates and leak values must be sent again in
  // the new frame.
  block.firstspxcos.fill(true);
  block.firstcplcos.fill(true);
  block.firstcplleak = true;
  return 0;
}

// Needs Ac3DecParseAudioFrameEac3 to have run for this frame, and its blocks to be parsed in order
// from 0.
Result Ac3DecParseAudioBlockEac3(Ac3DecState&, BitReader& reader, const Ac3DecBsi& bsi, Ac3DecBlock& block,
                                 int blockIndex) {
  const int nfchans = bsi.nfchans;
  const bool first = blockIndex == 0;
  // Without the frame-level flags, block switching defaults to off and dither to on.
  for (int ch = 0; ch < nfchans; ++ch) block.blksw[ch] = block.blkswe ? uint8_t(Read(reader, 1)) : 0;
  for (int ch = 0; ch < nfchans; ++ch) block.dithflag[ch] = block.dithflage ? uint8_t(Read(reader, 1)) : 1;
  if (ReadFlag(reader)) block.dynrng = uint8_t(Read(reader, 8));
  if (bsi.acmod == 0 && ReadFlag(reader)) block.dynrng2 = uint8_t(Read(reader, 8));

  if (Result r = ParseSpectralExtension(reader, bsi, block, first); Failed(r)) return r;
  block.cplinu = block.cplinuOf[blockIndex] != 0;
  if (Result r = ParseCoupling(reader, bsi, block, blockIndex); Failed(r)) return r;

  if (bsi.acmod == 2 && (first || ReadFlag(reader))) {
    // Bands from the start of coupling or extension upwards have no flag. Coupling starts at bin
    // 37 for cplbegf 0 and at 49 or 61 for 1 or 2, which leaves 2 or 3 bands; an extension from
    // sub-band 3 starts at bin 61 and leaves 3.
    block.nrematbd = 4;
    if (block.cplinu && block.cplbegf <= 2) {
      block.nrematbd = block.cplbegf == 0 ? 2 : 3;
    } else if (!block.cplinu && block.spxinu && block.spxbegf <= 3) {
      block.nrematbd = 3;
    }
    for (int band = 0; band < block.nrematbd; ++band) block.rematflg[band] = uint8_t(Read(reader, 1));
  }

  if (Result r = ParseExponentsEac3(reader, bsi, block, blockIndex); Failed(r)) return r;
  ParseAllocationParams(reader, bsi, block, blockIndex);
  if (Result r = ParseDeltaEac3(reader, bsi, block, blockIndex); Failed(r)) return r;
  // The 9-bit length counts bytes, hence the factor 8.
  if (block.skipflde && ReadFlag(reader)) BitReaderSkip(reader, Read(reader, 9) * 8);
  // Forces a fresh allocation for the new frame, even if no parameter changed value.
  if (first) {
    for (Ac3DecAllocChannel& channel : block.alloc) channel.dirty = true;
  }
  // Overruns are checked once, after the whole block is parsed, so a truncated block is refused
  // before its mantissas are read.
  return reader.bitsLeft < 0 ? CodecErrBadData : 0;
}

}  // namespace zkaudec::ac3
