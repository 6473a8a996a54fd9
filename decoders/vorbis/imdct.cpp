#include "decoders/vorbis/imdct.h"

#include "common/fft_radix4_passes.h"
#include "decoders/vorbis/tables/transform_tables.h"
#include "platform/rotate_q15.h"

namespace zkaudec::vorbis {

void VorbisDecFftBitReversed(int32_t* data, uint32_t log2Points) {
  FftBitReversed(data, log2Points, VorbisDecFftTwiddles(log2Points));
}

void VorbisDecImdct(const int32_t* input, int32_t* output, uint32_t log2n) {
  const uint32_t quarter = (1u << log2n) / 4;
  const uint32_t log2Points = log2n - 2;

  // Pre-rotation, written straight into bit-reversed order for the FFT. Point quarter - 1 - k is k with its bits
  // complemented, so its place is k's complemented too; it reads the two words beside those of point k. The place
  // of point k over log2Points bits is the 11-bit reversal of k << (11 - log2Points).
  dsp::RotateToPlaces(input, output, VorbisDecPreRotation(log2n), VorbisDecBitReverse11(), 1 << (11 - log2Points),
                      quarter);

  VorbisDecFftBitReversed(output, log2Points);

  // Post-rotation and output, -(x >> 8), in place: points k and quarter - 1 - k fill exactly the four words they
  // occupy, work[2k] of each going to the other's second word and work[half - 1 - 2k] to its own first.
  dsp::RotateMirroredPairs(output, VorbisDecPostRotation(log2n), quarter);
}

}  // namespace zkaudec::vorbis
