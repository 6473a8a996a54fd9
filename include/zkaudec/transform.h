/* Records of the transform decoders: RealAudio G2 (cook), Nellymoser and DRA. */
#ifndef ZKAUDEC_TRANSFORM_H
#define ZKAUDEC_TRANSFORM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Nellymoser: DecoderCreate's configuration record, and parameter id 2 (SetParam replaces the reported rate and
 * channels; decoding stays mono). */
typedef struct NellymoserDecConfig {
  uint32_t size;       /* 12; not read at creation */
  uint32_t sampleRate; /* in Hz, reported as given */
  uint32_t channels;   /* must be 1 at creation */
} NellymoserDecConfig;

/* RealAudio G2 (cook): DecoderCreate's configuration record. The opaque data holds one block a core, big-endian:
 * version (32 bits), samples per frame (16), subbands (16), and from version 0x01000003 on a reserved word (32),
 * the first joint subband (16) and the coupling bits (16); version 0x02000000 adds the block's channel mask (32). */
typedef struct RaG2DecConfig {
  uint32_t size;             /* not read */
  const uint8_t* opaqueData; /* required */
  uint32_t opaqueBytes;      /* required */
  uint32_t channels;         /* read as 16 bits: 1 to 2 for one core, more for one core a block */
  uint32_t frameBytes;       /* bytes of each frame that Decode takes */
  uint32_t blockBytes;       /* not used */
  uint32_t sampleRate;       /* in Hz */
  uint32_t reserved;         /* not read */
  uint32_t twoChannelOutput; /* 1: a stream of three or more channels writes only its channels 0 and 1 */
} RaG2DecConfig;

/* RealAudio G2 (cook): Decode's side record. */
typedef struct RaG2DecSide {
  uint32_t reserved;
  uint32_t flush; /* 1: write the frames that the decoder still holds, instead of decoding input */
} RaG2DecSide;

#ifdef __cplusplus
}
static_assert(sizeof(NellymoserDecConfig) == 12, "NellymoserDecConfig layout");
static_assert(offsetof(RaG2DecConfig, opaqueData) == sizeof(void*), "RaG2DecConfig layout");
static_assert(offsetof(RaG2DecConfig, twoChannelOutput) == 2 * sizeof(void*) + 24, "RaG2DecConfig layout");
static_assert(sizeof(RaG2DecSide) == 8, "RaG2DecSide layout");
#else
_Static_assert(sizeof(NellymoserDecConfig) == 12, "NellymoserDecConfig layout");
_Static_assert(sizeof(RaG2DecSide) == 8, "RaG2DecSide layout");
#endif

#endif /* ZKAUDEC_TRANSFORM_H */
