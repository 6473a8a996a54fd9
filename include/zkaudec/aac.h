/* The AAC decoder's public records: its configuration record (parameter id 2 and the third argument of
 * DecoderCreate), the tail of its stream description (parameter id 3) and its copyright status (parameter id 6).
 * Valid C11 and C++. */
#ifndef ZKAUDEC_AAC_H
#define ZKAUDEC_AAC_H

#include <stddef.h>
#include <stdint.h>

#include "zkaudec/zkaudec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The configuration record: 119 words and then a pointer (on 32-bit targets word 119; on 64-bit targets the
 * pointer is naturally aligned at byte 480). Parameter id 2 exchanges the 480 bytes before byte 480. */
typedef struct AacDecConfig {
  uint32_t size;               /* 0: not read */
  uint32_t frames960;          /* 1: non-zero: ADIF and ADTS frames carry 960 samples */
  uint32_t sbrEnabled;         /* 2: non-zero: SBR is applied when the stream carries it */
  uint32_t sbrMode;            /* 3: 1 complex-valued, 2 complex for one channel only, else real-valued */
  uint32_t profileRestriction; /* 4: 2 refuses short frame lengths; 5 also epConfig and dependsOnCoreCoder */
  uint32_t reserved5;
  uint32_t stored6;        /* 6: stored, no effect */
  uint32_t blockCount;     /* 7: concatenated configuration blocks in the codec data, at most 10 (0: one) */
  uint32_t blockSizes[10]; /* 8 to 17: their byte sizes */
  uint32_t reserved18[90]; /* 18 to 107 */
  uint32_t outputChannels; /* 108: 0 one, 1 two, 2 six (C L R Ls Rs LFE) */
  uint32_t twoChannelMode; /* 109: 0 as decoded, 1 left on both, 2 right on both, 3 their mean */
  uint32_t dynamicRange;   /* 110: non-zero: apply dynamic range control */
  uint32_t configBytes;    /* 111: non-zero: bytes of the AudioSpecificConfig at audioSpecificConfig */
  uint32_t stored112;      /* 112: stored and reported */
  uint32_t reserved113;
  uint32_t latmOutOfBand;          /* 114: non-zero: the codec data are a StreamMuxConfig of an LATM stream */
  uint32_t reserved115[4];         /* 115 to 118 */
  const void* audioSpecificConfig; /* read only when configBytes is non-zero */
} AacDecConfig;

#define AAC_DEC_CONFIG_BYTES 480u

/* Parameter id 3: the common 304 bytes and this tail. */
typedef struct AacDecStreamDescription {
  StreamDescription common;
  uint32_t sbrPresent;  /* 304 */
  uint32_t headerBytes; /* 308: 7 or 9 for ADTS, the ADIF header's length, else 0 */
  uint32_t coreRate;    /* 312: Hz */
  uint32_t outputRate;  /* 316: Hz */
  uint32_t streamKind;  /* 320: 1 ADIF, 2 ADTS, 3 LATM, 4 LATM configured at creation, 5 LOAS, 7 raw */
  uint32_t frameError;  /* 324: the last decode was concealed */
  uint32_t dualMono;    /* 328: the last frame had two single-channel elements in front */
} AacDecStreamDescription;

/* Parameter id 6. */
typedef struct AacDecCopyrightStatus {
  uint32_t size;      /* not written */
  uint32_t reserved;  /* 0 */
  uint32_t copyright; /* ADIF copyright_id_present, ADTS copyright_identification_bit, else 0 */
} AacDecCopyrightStatus;

#ifdef __cplusplus
}
static_assert(offsetof(AacDecConfig, blockSizes) == 32, "AacDecConfig layout");
static_assert(offsetof(AacDecConfig, outputChannels) == 432, "AacDecConfig layout");
static_assert(offsetof(AacDecConfig, latmOutOfBand) == 456, "AacDecConfig layout");
static_assert(offsetof(AacDecConfig, audioSpecificConfig) == (sizeof(void*) == 4 ? 476 : 480), "AacDecConfig layout");
static_assert(sizeof(AacDecStreamDescription) == 332, "AacDecStreamDescription layout");
static_assert(offsetof(AacDecStreamDescription, streamKind) == 320, "AacDecStreamDescription layout");
static_assert(sizeof(AacDecCopyrightStatus) == 12, "AacDecCopyrightStatus layout");
#endif

#endif /* ZKAUDEC_AAC_H */
