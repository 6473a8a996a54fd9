// Layer III side information (ISO/IEC 11172-3 2.4.1.7; ISO/IEC 13818-3 for the lower sampling frequencies).
#include "decoders/mpa/decoder.h"

namespace zkaudec::mpa {

// Reads the side information in transmission order, passing each field through the checksum update
// as it is read, so no read may be moved or dropped. Granules are the outer loop and channels the
// inner one. A bad block type is only noted in the result, and reading goes on to the end.
int MpaDecSideInfo(MpaDecFrameBits& bits, const MpaDecHeader& header, MpaDecSideInfoRecord& side, uint32_t& crc) {
  auto read = [&](int n) { return MpaDecCrcUpdate(bits.Read(n), n, crc); };
  const int channels = header.channels;
  const bool lsf = header.lsf;
  side.mainDataBegin = read(lsf ? 8 : 9);
  // The value is discarded, but the bits must still be consumed and counted in the checksum.
  read(lsf ? channels : (channels == 1 ? 5 : 3));  // private bits
  if (!lsf) {
    for (int ch = 0; ch < channels; ++ch)
      for (int& flag : side.scfsi[ch]) flag = int(read(1));
  }
  int failed = 0;
  const int granules = lsf ? 1 : 2;
  for (int gr = 0; gr < granules; ++gr) {
    for (int ch = 0; ch < channels; ++ch) {
      MpaDecGranuleChannel& g = side.granules[gr][ch];
      g.part23Length = read(12);
      g.bigValues = read(9);
      g.globalGain = int(read(8));
      g.scalefacCompress = read(lsf ? 9 : 4);
      g.windowSwitching = read(1);
      if (g.windowSwitching) {
        g.blockType = int(read(2));
        g.mixedBlock = read(1);
        g.tableSelect[0] = int(read(5));
        g.tableSelect[1] = int(read(5));
        g.tableSelect[2] = 0;
        for (int& gain : g.subblockGain) gain = int(read(3));
        if (g.blockType == 0) failed = 1;
        g.region0Count = (g.blockType == 2 && !g.mixedBlock) ? 8 : 7;
        // Region counts are not sent with window switching; the two add up to 20, as 8 + 12 or 7 +
        // 13.
        g.region1Count = 20 - g.region0Count;
      } else {
        g.blockType = 0;
        g.mixedBlock = false;
        for (int& table : g.tableSelect) table = int(read(5));
        for (int& gain : g.subblockGain) gain = 0;
        g.region0Count = int(read(4));
        g.region1Count = int(read(3));
      }
      // The lower sampling frequencies send no such bit; MpaDecScaleFactorsLsf derives the flag
      // from scalefacCompress.
      g.preflag = lsf ? 0 : int(read(1));
      g.scalefacScale = int(read(1));
      g.count1Table = int(read(1));
    }
  }
  return failed;
}

}  // namespace zkaudec::mpa
