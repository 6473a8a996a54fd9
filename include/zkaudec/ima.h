/* IMA ADPCM decoder: the IMA (DVI) ADPCM blocks of WAVE files, 4-bit or 3-bit codes, mono or stereo, one block
 * per call. */
#ifndef ZKAUDEC_IMA_H
#define ZKAUDEC_IMA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The configuration record (DecoderCreate's). A block decodes to one header sample a channel plus every code:
 * floor(8 (blockAlign - 4 channels) / bits) codes in all; codes that the block's whole 32-bit words cannot hold
 * come out as zero samples. */
typedef struct ImaDecConfig {
  uint32_t size;            /* not read */
  uint32_t channels;        /* 1 mono; any other value stereo */
  uint32_t sampleRate;      /* in Hz, not 0 */
  uint32_t blockAlign;      /* bytes per block, from 4 (mono) or 8 (stereo) bytes of header up to 2^28 - 1 */
  uint32_t bitsPerCode;     /* 3 for 3-bit codes; any other value but 0 4-bit */
  uint32_t outputChannels;  /* not 0; 2 with a mono stream writes every sample to left and right */
  uint32_t samplesPerBlock; /* reported by the stream's header; decoding does not depend on it */
} ImaDecConfig;

#ifdef __cplusplus
}
static_assert(sizeof(ImaDecConfig) == 28, "ImaDecConfig layout");
static_assert(offsetof(ImaDecConfig, samplesPerBlock) == 24, "ImaDecConfig layout");
#else
_Static_assert(sizeof(ImaDecConfig) == 28, "ImaDecConfig layout");
#endif

#endif /* ZKAUDEC_IMA_H */
