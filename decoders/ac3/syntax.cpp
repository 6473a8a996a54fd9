// Sync search, syncinfo and bsi of AC-3 and E-AC-3 frames, the CRC checks and the AC-3 audio block.
#include "decoders/ac3/bits.h"
#include "decoders/ac3/stages.h"
#include "decoders/ac3/tables/ac3_tables.h"
#include "decoders/ac3/tables/constants.h"

#include <algorithm>

namespace zkaudec::ac3 {
namespace {

// Turns the front of a frame into an Ac3DecBsi and one AC-3 audio block at a time into updates of
// an Ac3DecBlock. The sync search gives the position, the header parser is chosen by bsid, and the
// frame size it stores then sets the span the CRC checks cover. The block parser reads the side
// information in bitstream order and hands exponents, bands, coordinates and delta segments to
// helpers. A cleared flag mostly means "keep the earlier value", so blocks must be parsed in order
// on the same record, and block 0 is refused when required information is absent. Dirty marks on
// the allocation channels record whose bit allocation has become stale.
constexpr int kMaxBsid = 16;
constexpr int kLastAc3Bsid = 10;
constexpr int kMaxFrameSizeCode = 37;
constexpr int kMaxChbwcod = 60;
// A 7-bit code packs three base-5 digits, so the largest valid one is 5 x 5 x 5 - 1 = 124; 125 to
// 127 are bad data.
constexpr int kMaxGroupCode = 124;

uint32_t Read(BitReader& reader, int bits) { return Ac3DecReadBits(reader, bits); }
bool ReadFlag(BitReader& reader) { return Ac3DecReadBits(reader, 1) != 0; }
void Skip(BitReader& reader, uint32_t bits) { BitReaderSkip(reader, bits); }

// Fields that the stream leaves out are not written, so the caller's initial values in `bsi`
// remain for them. frameBytes is stored before the length test, which means the frame size is
// already known when CodecErrNeedInput is returned.
Result ParseBsiAc3(BitReader& reader, Ac3DecBsi& bsi, uint32_t words) {
  bsi.crc1 = uint16_t(Read(reader, 16));
  bsi.fscod = uint8_t(Read(reader, 2));
  // The reserved code 3 has to be refused before fscod is used as the row index of kFrameWords.
  if (bsi.fscod == 3) return CodecErrBadData;
  bsi.frameSizeCode = uint16_t(Read(reader, 6));
  if (bsi.frameSizeCode > kMaxFrameSizeCode) return CodecErrBadData;
  const uint32_t frameWords = kFrameWords[bsi.fscod][bsi.frameSizeCode];
  bsi.frameBytes = uint16_t(2 * frameWords);
  if (words < frameWords) return CodecErrNeedInput;
  bsi.bsid = uint8_t(Read(reader, 5));
  // The shift is 1 for bsid 9 and 2 for bsid 10; bsid 8 and below give 0.
  bsi.halfRateShift = bsi.bsid > 8 ? uint8_t(bsi.bsid - 8) : 0;
  bsi.blocks = kMaxBlocks;
  bsi.bsmod = uint8_t(Read(reader, 3));
  bsi.acmod = uint8_t(Read(reader, 3));
  // Bit 0 of acmod marks a centre channel and bit 2 marks surrounds. Mono (1) has bit 0 set but no
  // centre to mix down, so the centre level is present just for acmod 3, 5 and 7.
  if ((bsi.acmod & 1) && bsi.acmod != 1) bsi.cmixlev = uint8_t(Read(reader, 2));
  if (bsi.acmod & 4) bsi.surmixlev = uint8_t(Read(reader, 2));
  if (bsi.acmod == 2) bsi.dsurmod = uint8_t(Read(reader, 2));
  bsi.lfeon = uint8_t(Read(reader, 1));
  bsi.dialnorm = uint8_t(Read(reader, 5));
  if (ReadFlag(reader)) bsi.compr = uint8_t(Read(reader, 8));
  if (ReadFlag(reader)) bsi.langcod = uint8_t(Read(reader, 8));
  if (ReadFlag(reader)) {
    bsi.mixlevel = uint8_t(Read(reader, 5));
    bsi.roomtyp = uint8_t(Read(reader, 2));
  }
  // acmod 0 is dual mono: the second programme repeats the level, compression, language and room
  // fields for itself.
  if (bsi.acmod == 0) {
    bsi.dialnorm2 = uint8_t(Read(reader, 5));
    if (ReadFlag(reader)) bsi.compr2 = uint8_t(Read(reader, 8));
    if (ReadFlag(reader)) bsi.langcod2 = uint8_t(Read(reader, 8));
    if (ReadFlag(reader)) {
      bsi.mixlevel2 = uint8_t(Read(reader, 5));
      bsi.roomtyp2 = uint8_t(Read(reader, 2));
    }
  }
  Skip(reader, 2);  // copyrightb, origbs
  if (ReadFlag(reader)) Skip(reader, 14);
  if (ReadFlag(reader)) Skip(reader, 14);
  // The 6-bit length is one less than the byte count, so 0 skips 8 bits and 63 skips 512.
  if (ReadFlag(reader)) Skip(reader, (Read(reader, 6) + 1) * 8);
  return 0;
}

// The E-AC-3 mixing metadata of an independent substream.
void ParseMixMetadata(BitReader& reader, Ac3DecBsi& bsi) {
  if (bsi.acmod > 2) bsi.dmixmod = uint8_t(Read(reader, 2));
  if ((bsi.acmod & 1) && bsi.acmod > 2) {
    bsi.ltrtcmixlev = uint8_t(Read(reader, 3));
    bsi.lorocmixlev = uint8_t(Read(reader, 3));
  }
  if (bsi.acmod & 4) {
    bsi.ltrtsurmixlev = uint8_t(Read(reader, 3));
    bsi.lorosurmixlev = uint8_t(Read(reader, 3));
  }
  if (bsi.lfeon && ReadFlag(reader)) bsi.lfemixlevcod = uint8_t(Read(reader, 5));
  // The programme scale factors, mixing data and panning below are present in stream type 0 alone.
  // Reading on for another type would take the bits of later header fields.
  if (bsi.strmtyp != 0) return;
  if (ReadFlag(reader)) bsi.pgmscl = uint8_t(Read(reader, 6));
  if (bsi.acmod == 0 && ReadFlag(reader)) bsi.pgmscl2 = uint8_t(Read(reader, 6));
  if (ReadFlag(reader)) bsi.extpgmscl = uint8_t(Read(reader, 6));
  switch (Read(reader, 2)) {
    case 1:
      bsi.mixdef = uint16_t(Read(reader, 5));
      break;
    case 2:
      bsi.mixdef = uint16_t(Read(reader, 12));
      break;
    case 3:
      // The 5-bit length is biased by two bytes: 0 skips 16 bits and 31 skips 33 x 8 = 264.
      Skip(reader, (Read(reader, 5) + 2) * 8);
      break;
    default:
      break;
  }
  if (bsi.acmod < 2) {
    if (ReadFlag(reader)) Skip(reader, 14);
    if (bsi.acmod == 0 && ReadFlag(reader)) Skip(reader, 14);
  }
  if (ReadFlag(reader)) {  // frmmixcfginfoe
    // With numblkscod 0 the frame has a single block, and its 5-bit value follows without a flag
    // of its own. Longer frames carry a flag per block, which is why bsi.blocks must be set before
    // this function runs.
    if (bsi.numblkscod == 0) {
      Skip(reader, 5);
    } else {
      for (int block = 0; block < bsi.blocks; ++block) {
        if (ReadFlag(reader)) Skip(reader, 5);
      }
    }
  }
}

Result ParseBsiEac3(BitReader& reader, Ac3DecBsi& bsi, uint32_t words) {
  bsi.strmtyp = uint8_t(Read(reader, 2));
  bsi.substreamid = uint8_t(Read(reader, 3));
  bsi.frameSizeCode = uint16_t(Read(reader, 11));
  // The code is the frame length in words less one: 767 gives 768 words, or 1536 bytes. The 11-bit
  // maximum of 2047 gives 4096 bytes, exactly kFrameCopyBytes.
  bsi.frameBytes = uint16_t(2 * (bsi.frameSizeCode + 1));
  if (words < uint32_t(bsi.frameSizeCode) + 1) return CodecErrNeedInput;
  bsi.fscod = uint8_t(Read(reader, 2));
  // In E-AC-3, fscod 3 announces a reduced sample rate in the next two bits. Such frames are
  // refused here, so the following read can take those bits as numblkscod.
  if (bsi.fscod == 3) return CodecErrBadData;
  bsi.numblkscod = uint8_t(Read(reader, 2));
  bsi.blocks = kBlocksPerCode[bsi.numblkscod];
  bsi.acmod = uint8_t(Read(reader, 3));
  bsi.lfeon = uint8_t(Read(reader, 1));
  bsi.bsid = uint8_t(Read(reader, 5));
  bsi.eac3 = true;
  // A dependent substream extends a programme, and a substream other than 0 carries a further programme: both
  // would be mixed into this one's output.
  if (bsi.strmtyp == 1 || bsi.substreamid != 0) return CodecErrUnsupported;
  bsi.dialnorm = uint8_t(Read(reader, 5));
  if (ReadFlag(reader)) bsi.compr = uint8_t(Read(reader, 8));
  if (bsi.acmod == 0) {
    bsi.dialnorm2 = uint8_t(Read(reader, 5));
    if (ReadFlag(reader)) bsi.compr2 = uint8_t(Read(reader, 8));
  }
  if (ReadFlag(reader)) ParseMixMetadata(reader, bsi);
  if (ReadFlag(reader)) {  // infomdate
    bsi.bsmod = uint8_t(Read(reader, 3));
    Skip(reader, 2);  // copyrightb, origbs
    if (bsi.acmod == 2) {
      bsi.dsurmod = uint8_t(Read(reader, 2));
      Skip(reader, 2);  // dheadphonmod
    }
    if (bsi.acmod >= 6) bsi.dsurexmod = uint8_t(Read(reader, 2));
    if (ReadFlag(reader)) {
      bsi.mixlevel = uint8_t(Read(reader, 5));
      bsi.roomtyp = uint8_t(Read(reader, 2));
      bsi.adconvtyp = uint8_t(Read(reader, 1));
    }
    if (bsi.acmod == 0 && ReadFlag(reader)) {
      bsi.mixlevel2 = uint8_t(Read(reader, 5));
      bsi.roomtyp2 = uint8_t(Read(reader, 2));
      bsi.adconvtyp2 = uint8_t(Read(reader, 1));
    }
    bsi.sourcefscod = uint8_t(Read(reader, 1));
  }
  if (bsi.strmtyp == 0 && bsi.numblkscod != 3) bsi.convsync = uint8_t(Read(reader, 1));
  if (bsi.strmtyp == 2) {
    // A six-block frame (numblkscod 3) has no flag bit here. The short circuit matters: reading a
    // bit in that case would shift the rest of the header.
    const bool blkid = bsi.numblkscod == 3 || ReadFlag(reader);
    if (blkid) Skip(reader, 6);  // frmsizecod of the AC-3 frame this one converts
  }
  if (ReadFlag(reader)) Skip(reader, (Read(reader, 6) + 1) * 8);
  return 0;
}

// The exponent groups of one strategy: each 7-bit code gives three differences from the exponent before, each
// result written kGroupSize times. The reader works in a local, which the byte stores cannot reach.
template <int kGroupSize>
Result ParseExponentGroups(BitReader& source, uint8_t* __restrict out, int groups, int stored, int exponent) {
  BitReader reader = source;
  Result result = 0;
  for (int group = 0; group < groups; ++group) {
    const uint32_t code = Ac3DecReadBits(reader, 7);
    if (code > kMaxGroupCode) {
      result = CodecErrBadData;
      break;
    }
    // Groups beyond `stored` still consume their seven bits and are still checked against
    // kMaxGroupCode, so the reader ends at the right place for the next field.
    if (group >= stored) continue;
    const uint16_t digits = kUngroup5[code];
    // Digits 0 to 4 stand for differences of -2 to +2, and each result is the base of the next.
    // From exponent 10, digits 3, 2, 1 give 11, 11, 10; with a group size of 2 that writes 11, 11,
    // 11, 11, 10, 10.
    const int e0 = exponent + int(digits & 0xF) - 2;
    const int e1 = e0 + int((digits >> 4) & 0xF) - 2;
    exponent = e1 + int(digits >> 8) - 2;
    for (int i = 0; i < kGroupSize; ++i) {
      out[i] = uint8_t(e0);
      out[kGroupSize + i] = uint8_t(e1);
      out[2 * kGroupSize + i] = uint8_t(exponent);
    }
    out += 3 * kGroupSize;
  }
  // The caller's reader advances on failure too, to just after the bad code.
  source = reader;
  return result;
}

}  // namespace

Result Ac3DecFindSync(const uint8_t* data, uint32_t size, uint32_t& offset, bool& swapped) {
  swapped = false;
  for (uint32_t i = 0; i + kSyncSearchBytes <= size; ++i) {
    if (data[i] == 0x0B && data[i + 1] == 0x77) {
      offset = i;
      return 0;
    }
    if (data[i] == 0x77 && data[i + 1] == 0x0B) {
      offset = i;
      swapped = true;
      return 0;
    }
  }
  // The tail is too short to test but may hold the start of a sync word. The offset therefore
  // names the first untested position, and the bytes before it can be dropped before searching
  // again.
  offset = size > kSyncSearchBytes - 1 ? size - (kSyncSearchBytes - 1) : 0;
  return CodecErrNeedInput;
}

Result Ac3DecParseBsi(BitReader& reader, Ac3DecBsi& bsi, uint32_t words) {
  if (words < 2) return CodecErrNeedInput;
  Skip(reader, 16);
  // bsid sits at the same place in both header layouts, which allows the choice before either is
  // parsed. After the sync word, AC-3 has 16 + 2 + 6 = 24 bits before it and E-AC-3 has 2 + 3 + 11
  // + 2 + 2 + 3 + 1 = 24; the 5-bit field then ends at bit 29.
  const uint32_t bsid = BitReaderPeek(reader, 29) & 0x1F;
  if (bsid > kMaxBsid) return CodecErrBadData;
  Result result = bsid <= kLastAc3Bsid ? ParseBsiAc3(reader, bsi, words) : ParseBsiEac3(reader, bsi, words);
  if (Failed(result)) return result;
  bsi.nfchans = kNfchans[bsi.acmod];
  // Individual reads are not tested for running out, so this one check at the end catches a header
  // that passed the available bits.
  if (reader.bitsLeft < 0) return CodecErrNeedInput;
  return 0;
}

// Takes two bytes per step: the pair table carries the high byte of the mixed word through two
// byte positions, the plain table the low byte through one. An odd last byte goes through the
// usual one-byte step. The register starts at 0, so a span that includes its own CRC word yields 0
// when intact.
uint16_t Ac3DecCrc16(const uint8_t* bytes, uint32_t count) {
  uint32_t crc = 0;
  uint32_t i = 0;
  for (; i + 1 < count; i += 2) {
    const uint32_t t = crc ^ (uint32_t(bytes[i]) << 8 | bytes[i + 1]);
    crc = kCrcTablePair[t >> 8] ^ kCrcTable[t & 0xFF];
  }
  if (i < count) crc = ((crc << 8) ^ kCrcTable[((crc >> 8) ^ bytes[i]) & 0xFF]) & 0xFFFF;
  return uint16_t(crc);
}

Result Ac3DecCheckCrcEac3(const uint8_t* frame, uint32_t available, const Ac3DecBsi& bsi) {
  const uint32_t words = bsi.frameBytes / 2u;
  // `available` counts 16-bit words, not bytes, as the comparison shows.
  if (available < words) return CodecErrNeedInput;
  return Ac3DecCrc16(frame + 2, 2 * (words - 1)) == 0 ? 0 : CodecErrBadData;
}

Result Ac3DecCheckCrc(const uint8_t* frame, uint32_t available, const Ac3DecBsi& bsi) {
  const uint32_t words = bsi.frameBytes / 2u;
  if (available < words) return CodecErrNeedInput;
  // crc1 covers the first five eighths of the frame. The two terms are truncated separately, and
  // this matters: 69 words give 34 + 8 = 42, whereas 69 x 5 / 8 would give 43. For 768 words the
  // split is at 480, so the first check covers bytes 2 to 959 and the second bytes 960 to 1535.
  const uint32_t first = words / 2 + words / 8;
  if (Ac3DecCrc16(frame + 2, 2 * (first - 1)) != 0) return CodecErrBadData;
  if (Ac3DecCrc16(frame + 2 * first, 2 * (words - first)) != 0) return CodecErrBadData;
  return 0;
}

// The group size selects a loop with a fixed repeat count; a value other than 1 or 2 is handled as
// 4. From bin 1 with size 4, (256 - 1) / 12 = 21 groups can be stored, filling bins 1 to 252.
Result Ac3DecParseExponents(BitReader& reader, uint8_t* exps, uint32_t first, int groupSize, int groups, int absexp) {
  // Groups that would run past the last bin are read and not stored.
  const int stored = std::min(groups, int(kBins - first) / (3 * groupSize));
  uint8_t* out = exps + first;
  switch (groupSize) {
    case 1:
      return ParseExponentGroups<1>(reader, out, groups, stored, absexp);
    case 2:
      return ParseExponentGroups<2>(reader, out, groups, stored, absexp);
    default:
      return ParseExponentGroups<4>(reader, out, groups, stored, absexp);
  }
}

// Needs this block's exponent strategies, coupling flags and coupling start to be in place
// already. It must run before the exponents are read, because `end` determines how many groups a
// channel has.
Result Ac3DecParseBandwidths(BitReader& reader, const Ac3DecBsi& bsi, Ac3DecBlock& block, bool first) {
  const int nfchans = bsi.nfchans;
  if (first) {
    // Nothing to reuse yet.
    if (block.cplinu && block.alloc[kCpl].expStrategy == 0) return CodecErrBadData;
    for (int ch = 0; ch < nfchans; ++ch) {
      if (block.alloc[ch].expStrategy == 0) return CodecErrBadData;
    }
    if (bsi.lfeon && block.alloc[kLfe].expStrategy == 0) return CodecErrBadData;
  }
  for (int ch = 0; ch < nfchans; ++ch) {
    Ac3DecAllocChannel& channel = block.alloc[ch];
    // A channel that reuses its exponents sends no bandwidth code and keeps its earlier end.
    if (channel.expStrategy == 0) continue;
    if (block.chincpl[ch]) {
      channel.end = block.alloc[kCpl].start;
    } else if (block.spxinu && block.spx[ch].inUse) {
      channel.end = block.spxBeginBin;
    } else {
      const uint32_t chbwcod = Read(reader, 6);
      if (chbwcod > kMaxChbwcod) return CodecErrBadData;
      // The range is 73 to 3 x 60 + 73 = 253 bins, below kBins.
      channel.end = uint16_t(3 * chbwcod + 73);
    }
  }
  return 0;
}

void Ac3DecParseCouplingCoordinates(BitReader& reader, const Ac3DecBsi& bsi, Ac3DecBlock& block, bool eac3) {
  bool anySent = false;
  for (int ch = 0; ch < bsi.nfchans; ++ch) {
    if (!block.chincpl[ch]) {
      // Leaving coupling arms the flag again, so the channel's next coordinates are once more
      // taken as sent without a flag bit.
      if (eac3) block.firstcplcos[ch] = true;
      continue;
    }
    // E-AC-3 sends a channel's first coordinates without a flag.
    bool sent;
    if (eac3 && block.firstcplcos[ch]) {
      block.firstcplcos[ch] = false;
      sent = true;
    } else {
      sent = ReadFlag(reader);
    }
    if (!sent) continue;
    anySent = true;
    Ac3DecCouplingCoords& coords = block.cplco[ch];
    coords.master = uint8_t(Read(reader, 2));
    for (int band = 0; band < block.ncplbnd; ++band) {
      coords.exp[band] = uint8_t(Read(reader, 4));
      coords.mant[band] = uint8_t(Read(reader, 4));
    }
  }
  // Phase flags follow the coordinates in 2/0 streams, and are present if at least one channel
  // sent new ones; otherwise the old flags stay.
  if (bsi.acmod == 2 && block.phsflginu && anySent) {
    for (int band = 0; band < block.ncplbnd; ++band) block.phsflg[band] = uint8_t(Read(reader, 1));
  }
}

Result Ac3DecParseBlockExponents(BitReader& reader, int nfchans, Ac3DecBlock& block) {
  Ac3DecAllocChannel& cpl = block.alloc[kCpl];
  if (block.cplinu && cpl.expStrategy != 0) {
    const int size = kGroupSize[cpl.expStrategy];
    // The coupling reference is sent at half scale, giving even values from 0 to 30. It is just
    // the starting point for the differences: the first coded exponent belongs to bin cpl.start,
    // not to bin 0.
    const int absexp = int(Read(reader, 4)) << 1;
    cpl.exps[0] = uint8_t(absexp);
    if (Result r =
            Ac3DecParseExponents(reader, cpl.exps.data(), cpl.start, size, (cpl.end - cpl.start) / (3 * size), absexp);
        Failed(r)) {
      return r;
    }
    cpl.dirty = true;
  }
  for (int ch = 0; ch < nfchans; ++ch) {
    Ac3DecAllocChannel& channel = block.alloc[ch];
    if (channel.expStrategy == 0) continue;
    const int size = kGroupSize[channel.expStrategy];
    const int absexp = int(Read(reader, 4));
    channel.exps[0] = uint8_t(absexp);
    // Bin 0 takes the absolute exponent, so groups cover end - 1 bins, rounded up. Adding 3 x size
    // - 3 suffices because end - 1 is a multiple of 3 for ends such as 73 + 3n or 37 + 12n. End 76
    // with size 4 gives (76 + 8) / 12 = 7 groups, or 84 bins for the 75 needed.
    if (Result r = Ac3DecParseExponents(reader, channel.exps.data(), 1, size, (channel.end + 3 * size - 4) / (3 * size),
                                        absexp);
        Failed(r)) {
      return r;
    }
    Skip(reader, 2);  // gainrng
    channel.dirty = true;
  }
  Ac3DecAllocChannel& lfe = block.alloc[kLfe];
  if (lfe.expStrategy != 0) {
    const int absexp = int(Read(reader, 4));
    lfe.exps[0] = uint8_t(absexp);
    lfe.end = kLfeBins;
    // One absolute exponent plus two groups of three makes the seven LFE bins.
    if (Result r = Ac3DecParseExponents(reader, lfe.exps.data(), 1, 1, 2, absexp); Failed(r)) return r;
    lfe.dirty = true;
  }
  return 0;
}

// `structure` is indexed by absolute sub-band, `sizes` from 0. The flag of `first` is ignored,
// which guarantees a band exists before one is extended. For sub-bands 2 to 5 with flags 0, 1, 1
// at 3, 4, 5 the sizes are 12 and 36 and the result is 2.
int Ac3DecBuildBands(const uint8_t* structure, int first, int end, uint8_t* sizes) {
  int bands = 0;
  for (int subband = first; subband < end; ++subband) {
    if (subband > first && structure[subband]) {
      sizes[bands - 1] = uint8_t(sizes[bands - 1] + 12);
    } else {
      sizes[bands++] = 12;
    }
  }
  return bands;
}

void Ac3DecBuildCouplingBands(Ac3DecBlock& block) {
  block.ncplbnd =
      uint8_t(Ac3DecBuildBands(block.cplbndstrc.data(), block.cplbegf, block.cplEnd, block.cplBandSize.data()));
}

// Each offset counts from the end of the segment before. Offset 10 with length 4 covers bands 10
// to 13; a following offset 3 with length 5 covers 17 to 21, for a running sum of 22.
Result Ac3DecParseDeltaSegments(BitReader& reader, Ac3DecDeltaAlloc& delta) {
  delta.segments = uint8_t(Read(reader, 3) + 1);
  int band = 0;
  for (int segment = 0; segment < delta.segments; ++segment) {
    delta.offset[segment] = uint8_t(Read(reader, 5));
    delta.length[segment] = uint8_t(Read(reader, 4));
    delta.ba[segment] = uint8_t(Read(reader, 3));
    band += delta.offset[segment] + delta.length[segment];
  }
  // The segments must stay inside the fifty bands of the mask.
  return band > kBands ? CodecErrBadData : 0;
}

// Expects the reader at the start of the block and, on success, leaves it after the skip field,
// where the mantissas begin. On an error the record may already be partly updated.
Result Ac3DecParseAudioBlock(BitReader& reader, const Ac3DecBsi& bsi, Ac3DecBlock& block, int blockIndex) {
  const int nfchans = bsi.nfchans;
  const bool first = blockIndex == 0;
  for (int ch = 0; ch < nfchans; ++ch) block.blksw[ch] = uint8_t(Read(reader, 1));
  for (int ch = 0; ch < nfchans; ++ch) block.dithflag[ch] = uint8_t(Read(reader, 1));
  if (ReadFlag(reader)) block.dynrng = uint8_t(Read(reader, 8));
  if (bsi.acmod == 0 && ReadFlag(reader)) block.dynrng2 = uint8_t(Read(reader, 8));

  // Coupling strategy.
  if (ReadFlag(reader)) {
    block.cplinu = ReadFlag(reader);
    // A new strategy can move the coupling range even when the exponents are reused, so the old
    // allocation no longer holds.
    block.alloc[kCpl].dirty = true;
    if (block.cplinu) {
      if (bsi.acmod < 2) return CodecErrBadData;
      for (int ch = 0; ch < nfchans; ++ch) block.chincpl[ch] = uint8_t(Read(reader, 1));
      block.phsflginu = bsi.acmod == 2 && ReadFlag(reader);
      block.cplbegf = uint8_t(Read(reader, 4));
      // The 4-bit code gives an exclusive end of 3 to 18, within kCplSubbands. A begin of 8 with
      // an end code of 5 gives 8 and 8, an empty range, which the next line refuses.
      block.cplEnd = uint8_t(Read(reader, 4) + 3);
      if (block.cplbegf >= block.cplEnd) return CodecErrBadData;
      for (int subband = block.cplbegf + 1; subband < block.cplEnd; ++subband) {
        block.cplbndstrc[subband] = uint8_t(Read(reader, 1));
      }
      Ac3DecBuildCouplingBands(block);
      // Sub-band 0 starts at bin 37 and each spans 12 bins, so the highest possible end is 12 x 18
      // + 37 = 253.
      block.alloc[kCpl].start = uint16_t(12 * block.cplbegf + 37);
      block.alloc[kCpl].end = uint16_t(12 * block.cplEnd + 37);
    } else {
      // Ac3DecParseBandwidths tests these flags without looking at cplinu, so stale ones would tie
      // a channel's end to a coupling range no longer in use.
      block.chincpl.fill(0);
      block.phsflginu = false;
    }
  } else if (first) {
    return CodecErrBadData;
  }

  // Coupling coordinates and phase flags.
  if (block.cplinu) Ac3DecParseCouplingCoordinates(reader, bsi, block, false);

  // Rematrixing.
  if (bsi.acmod == 2 && ReadFlag(reader)) {
    block.nrematbd = 4;
    // Coupling replaces the upper bins, so fewer rematrixing bands remain: two when it starts at
    // bin 37 (cplbegf 0), three for cplbegf 1 or 2, and the full four above that.
    if (block.cplinu && block.cplbegf <= 2) block.nrematbd = block.cplbegf == 0 ? 2 : 3;
    for (int band = 0; band < block.nrematbd; ++band) block.rematflg[band] = uint8_t(Read(reader, 1));
  }

  // Exponent strategies and bandwidths.
  block.alloc[kCpl].expStrategy = block.cplinu ? uint8_t(Read(reader, 2)) : 0;
  for (int ch = 0; ch < nfchans; ++ch) block.alloc[ch].expStrategy = uint8_t(Read(reader, 2));
  block.alloc[kLfe].expStrategy = bsi.lfeon ? uint8_t(Read(reader, 1)) : 0;
  if (Result r = Ac3DecParseBandwidths(reader, bsi, block, first); Failed(r)) return r;
  if (Result r = Ac3DecParseBlockExponents(reader, nfchans, block); Failed(r)) return r;

  // Bit-allocation parameters; a changed value marks the channels whose allocation it enters.
  bool allDirty = false;
  if (ReadFlag(reader)) {
    Ac3DecUpdate(block.sdcycod, Read(reader, 2), allDirty);
    Ac3DecUpdate(block.fdcycod, Read(reader, 2), allDirty);
    Ac3DecUpdate(block.sgaincod, Read(reader, 2), allDirty);
    Ac3DecUpdate(block.dbpbcod, Read(reader, 2), allDirty);
    Ac3DecUpdate(block.floorcod, Read(reader, 3), allDirty);
  } else if (first) {
    return CodecErrBadData;
  }
  auto offsets = [&](Ac3DecAllocChannel& channel) {
    // These two values belong to one channel, so a change marks that channel alone, while the
    // coarse offset above enters all of them through allDirty.
    Ac3DecUpdate(channel.fsnroffst, Read(reader, 4), channel.dirty);
    Ac3DecUpdate(channel.fgaincod, Read(reader, 3), channel.dirty);
  };
  if (ReadFlag(reader)) {
    Ac3DecUpdate(block.csnroffst, Read(reader, 6), allDirty);
    if (block.cplinu) offsets(block.alloc[kCpl]);
    for (int ch = 0; ch < nfchans; ++ch) offsets(block.alloc[ch]);
    if (bsi.lfeon) offsets(block.alloc[kLfe]);
  } else if (first) {
    return CodecErrBadData;
  }
  if (block.cplinu) {
    if (ReadFlag(reader)) {
      Ac3DecUpdate(block.cplfleak, Read(reader, 3), block.alloc[kCpl].dirty);
      Ac3DecUpdate(block.cplsleak, Read(reader, 3), block.alloc[kCpl].dirty);
    } else if (first) {
      return CodecErrBadData;
    }
  }

  // Delta bit allocation.
  if (ReadFlag(reader)) {
    if (block.cplinu) Ac3DecUpdate(block.alloc[kCpl].delta.mode, Read(reader, 2), block.alloc[kCpl].dirty);
    for (int ch = 0; ch < nfchans; ++ch)
      Ac3DecUpdate(block.alloc[ch].delta.mode, Read(reader, 2), block.alloc[ch].dirty);
    if (block.cplinu && block.alloc[kCpl].delta.mode == 1) {
      if (Result r = Ac3DecParseDeltaSegments(reader, block.alloc[kCpl].delta); Failed(r)) return r;
      // Segment contents are not compared with the old ones, and mode 1 following mode 1 counts as
      // no change, so the mark must be set here explicitly.
      block.alloc[kCpl].dirty = true;
    }
    for (int ch = 0; ch < nfchans; ++ch) {
      if (block.alloc[ch].delta.mode != 1) continue;
      if (Result r = Ac3DecParseDeltaSegments(reader, block.alloc[ch].delta); Failed(r)) return r;
      block.alloc[ch].dirty = true;
    }
  } else if (first) {
    // Mode 2 means no delta, so block 0 cannot pick up segments left in the record.
    for (Ac3DecAllocChannel& channel : block.alloc) channel.delta.mode = 2;
  }

  if (ReadFlag(reader)) Skip(reader, Read(reader, 9) * 8);
  if (allDirty || first) {
    for (Ac3DecAllocChannel& channel : block.alloc) channel.dirty = true;
  }
  // The header parser has already required the full frame length, so running out of bits here
  // means corrupt data rather than a need for more input.
  return reader.bitsLeft < 0 ? CodecErrBadData : 0;
}

}  // namespace zkaudec::ac3
