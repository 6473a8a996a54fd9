// The layer III frame (ISO/IEC 11172-3 2.4.1.7 and 2.4.3.4; ISO/IEC 13818-3 2.4.3.2): side information, the bit
// reservoir, then per granule the scale factors, Huffman lines, requantisation, stereo and hybrid synthesis.
#include "decoders/mpa/huffman.h"
#include "decoders/mpa/requantise.h"
#include "decoders/mpa/scale_factors.h"

#include <cstring>

namespace zkaudec::mpa {
namespace {

// The 18 rows of a granule's time samples (subband-major) through the polyphase stage.
void SynthesiseGranule(MpaDecState& s, int channel, const int32_t* time, uint8_t* out) {
  const int outChannels = MpaDecOutputChannels(s.header);
  const bool twice = s.header.outputMode == MpaDecOutputMode::kMonoAsStereo;
  // Row t takes sample t of each subband: it starts at time + t and steps kLinesPerSubband, as the
  // hybrid stage leaves each subband's samples together.
  for (int t = 0; t < kLinesPerSubband; ++t) {
    MpaDecSynthesis(s.synthesis, channel, time + t, kLinesPerSubband,
                    out + (t * kSubbands * outChannels + channel) * kSampleBytes, outChannels, twice);
  }
}

}  // namespace

uint32_t MpaDecMainDataOffset(const MpaDecHeader& h) {
  // Side information takes 17 or 32 bytes in MPEG-1 and 9 or 17 at the lower sampling frequencies.
  // An MPEG-1 stereo frame with a CRC thus has its main data at 4 + 2 + 32 = 38.
  const uint32_t side = h.lsf ? (h.channels == 1 ? 9 : 17) : (h.channels == 1 ? 17 : 32);
  return 4 + (h.fields.crc ? 2 : 0) + side;
}

// Moves bytes [from, to) to the front of the reservoir, keeping only the newest kMaxMainDataBegin
// of them. An empty or reversed range empties it; memmove is needed because the ranges may
// overlap.
void MpaDecKeepTail(MpaDecReservoir& r, uint32_t from, uint32_t to) {
  uint32_t count = to > from ? to - from : 0;
  if (count > kMaxMainDataBegin) {
    from = to - kMaxMainDataBegin;
    count = kMaxMainDataBegin;
  }
  std::memmove(r.bytes, r.bytes + from, count);
  r.count = count;
}

Result MpaDecLayer3Frame(MpaDecState& s, MpaDecFrameBits& bits, const uint8_t* frame, uint8_t* out) {
  const MpaDecHeader& h = s.header;
  MpaDecLayer3Work& w = s.work.layer3;
  MpaDecSideInfoRecord& side = w.side;
  uint32_t crc = MpaDecHeaderCrc(frame);
  // The result is held back, not returned at once: even with bad side information this frame's
  // main data must still enter the reservoir, since later frames may begin in it.
  const Result sideInfo = MpaDecSideInfo(bits, h, side, crc);
  MpaDecCheckCrc(s, crc);

  MpaDecReservoir& r = s.reservoir;
  const uint32_t offset = MpaDecMainDataOffset(h);
  if (offset > h.frameSize) return CodecErrBadData;
  const uint32_t mainBytes = h.frameSize - offset;
  if (mainBytes > kReservoirBytes - r.count) return CodecErrBadData;  // no header gives so long a frame
  std::memcpy(r.bytes + r.count, frame + offset, mainBytes);
  const uint32_t total = r.count + mainBytes;
  // A read that runs past the data meets zeros, not remains of an earlier frame.
  std::memset(r.bytes + total, 0, kReservoirSlack);
  if (Failed(sideInfo)) {
    MpaDecKeepTail(r, r.count, total);
    return CodecErrBadData;
  }
  if (side.mainDataBegin > r.count) {
    // The data this frame begins in was never received: keep what there is for the next frame.
    MpaDecKeepTail(r, 0, total);
    return CodecErrBadData;
  }
  const uint32_t endBits = total * 8;
  MpaDecMainBits reader;
  // mainDataBegin counts bytes back from this frame's own data: with 300 bytes held and a value of
  // 100, reading starts at byte 200.
  reader.Seek(r.bytes, (r.count - side.mainDataBegin) * 8);

  const bool intensity = h.channels == 2 && h.fields.mode == 1 && (h.fields.modeExtension & 1);
  const int granules = h.lsf ? 1 : 2;
  const int outChannels = MpaDecOutputChannels(h);
  for (int gr = 0; gr < granules; ++gr) {
    for (int ch = 0; ch < h.channels; ++ch) {
      const MpaDecGranuleChannel& g = side.granules[gr][ch];
      int32_t* lines = w.lines[ch];
      std::memset(lines, 0, sizeof w.lines[ch]);
      const uint32_t part2Start = reader.Position();
      // Compared with the bits left, so a large length cannot overflow a sum. The position never
      // exceeds endBits here, because each part ends at a checked `end`.
      if (g.part23Length > endBits - part2Start) {
        MpaDecKeepTail(r, 0, total);
        return CodecErrBadData;
      }
      const uint32_t end = part2Start + g.part23Length;
      MpaDecScaleFactorSet& sf = w.scalefactors[ch];
      const int preflag = h.lsf ? MpaDecScaleFactorsLsf(reader, g, ch == 1 && intensity, sf)
                                : MpaDecScaleFactors(reader, g, side.scfsi[ch], gr, sf);
      w.nonZero[ch] = 0;
      // When the scale factors use up the whole part there are no Huffman bits, and the lines stay
      // zero.
      if (reader.Position() < end && Failed(MpaDecHuffman(reader, end, g, MpaDecRegions(g, h), lines, w.nonZero[ch]))) {
        MpaDecKeepTail(r, 0, total);
        return CodecErrBadData;
      }
      // The next part starts where part23Length says, wherever the Huffman decoder stopped.
      reader.Seek(r.bytes, end);
      if (Failed(MpaDecRequantise(lines, w.nonZero[ch], g, sf, preflag, h))) {
        MpaDecKeepTail(r, 0, total);
        return CodecErrBadData;
      }
    }
    if (h.channels == 2) {
      // Stereo processing can put values into a channel where it had only zeros, so both take the
      // larger extent before the hybrid stage uses it to skip subbands.
      const uint32_t larger = w.nonZero[0] > w.nonZero[1] ? w.nonZero[0] : w.nonZero[1];
      w.nonZero[0] = w.nonZero[1] = larger;
      MpaDecStereo(w, side.granules[gr][1], h);
    }
    uint8_t* granuleOut = out + gr * kGranuleLines * outChannels * kSampleBytes;
    for (int ch = 0; ch < h.channels; ++ch) {
      MpaDecHybrid(w.lines[ch], s.overlap[ch], side.granules[gr][ch], w.nonZero[ch]);
      SynthesiseGranule(s, ch, w.lines[ch], granuleOut);
    }
  }
  // Rounded down, so a partly read byte is kept: position 2405 keeps from byte 300.
  MpaDecKeepTail(r, reader.Position() / 8, total);
  return 0;
}

}  // namespace zkaudec::mpa
