/* zkaudec LPCM decoder: big-endian linear PCM to samples a host can play.
 *
 * 16-bit big-endian samples come out as 16-bit samples in the processor's byte order. 20-bit and 24-bit samples,
 * packed in the sample groups of DVD-Video LPCM (four samples in 10 or 12 bytes), come out as three bytes a
 * sample, most significant byte first; a 20-bit sample is a 24-bit value whose four lowest bits are 0. Channels
 * interleave as they arrive. Every call converts as many whole sample groups as fit into both buffers. */
#ifndef ZKAUDEC_LPCM_H
#define ZKAUDEC_LPCM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The configuration record: DecoderCreate's configuration argument and the record of parameter id 2 (exactly
 * 16 bytes for DecoderSetParam). */
typedef struct LpcmDecConfig {
  uint32_t size;          /* not read; GetParam leaves it as the caller had it */
  uint32_t bitsPerSample; /* 20 or 24 select the packed groups; any other non-zero value means 16-bit */
  uint32_t channels;      /* reported only; not 0 */
  uint32_t sampleRate;    /* in Hz, reported only (also as the bit rate); not 0 */
} LpcmDecConfig;

#ifdef __cplusplus
}
static_assert(sizeof(LpcmDecConfig) == 16, "LpcmDecConfig layout");
static_assert(offsetof(LpcmDecConfig, sampleRate) == 12, "LpcmDecConfig layout");
#else
_Static_assert(sizeof(LpcmDecConfig) == 16, "LpcmDecConfig layout");
_Static_assert(offsetof(LpcmDecConfig, sampleRate) == 12, "LpcmDecConfig layout");
#endif

#endif /* ZKAUDEC_LPCM_H */
