/* SWF ADPCM decoder: the ADPCM audio of Flash files and FLV audio tags. One call takes a code size and the
 * packets that follow it (a header sample and up to 4095 codes a channel each), decodes as many samples as the
 * output holds and uses the whole input. */
#ifndef ZKAUDEC_SWFADPCM_H
#define ZKAUDEC_SWFADPCM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The configuration record (DecoderCreate's and parameter id 2's). */
typedef struct SwfAdpcmDecConfig {
  uint32_t size;       /* 12 when the decoder writes it; not read */
  uint32_t sampleRate; /* 11025, 22050 or 44100 at creation; any value through id 2 */
  uint32_t channels;   /* 1 or 2 */
} SwfAdpcmDecConfig;

#ifdef __cplusplus
}
static_assert(sizeof(SwfAdpcmDecConfig) == 12, "SwfAdpcmDecConfig layout");
static_assert(offsetof(SwfAdpcmDecConfig, channels) == 8, "SwfAdpcmDecConfig layout");
#else
_Static_assert(sizeof(SwfAdpcmDecConfig) == 12, "SwfAdpcmDecConfig layout");
#endif

#endif /* ZKAUDEC_SWFADPCM_H */
