/* Microsoft ADPCM decoder: the 4-bit ADPCM blocks of WAVE files with the seven standard predictors, mono or
 * stereo, one block per call. */
#ifndef ZKAUDEC_MSADPCM_H
#define ZKAUDEC_MSADPCM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The configuration record (DecoderCreate's and parameter id 2's). A block of blockAlign bytes decodes to
 * channels x (2 (blockAlign - 7 channels) / channels + 2) samples. */
typedef struct MsAdpcmDecConfig {
  uint32_t size;          /* 20 when the decoder writes it; not read */
  uint32_t sampleRate;    /* in Hz, not 0 */
  uint32_t channels;      /* 1 or 2 */
  uint32_t blockAlign;    /* bytes per block, up to 2^28 - 1; a block without data bytes is refused as bad data */
  uint32_t bitsPerSample; /* reported only (4) */
} MsAdpcmDecConfig;

#ifdef __cplusplus
}
static_assert(sizeof(MsAdpcmDecConfig) == 20, "MsAdpcmDecConfig layout");
static_assert(offsetof(MsAdpcmDecConfig, bitsPerSample) == 16, "MsAdpcmDecConfig layout");
#else
_Static_assert(sizeof(MsAdpcmDecConfig) == 20, "MsAdpcmDecConfig layout");
#endif

#endif /* ZKAUDEC_MSADPCM_H */
