/* The BSAC decoder's public records: its configuration record (parameter id 2 and the third argument of
 * DecoderCreate) and its stream description with its tail (parameter id 3). Valid C11 and C++. */
#ifndef ZKAUDEC_BSAC_H
#define ZKAUDEC_BSAC_H

#include <stddef.h>
#include <stdint.h>

#include "zkaudec/zkaudec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The configuration record: 13 words on 32-bit targets; on 64-bit targets the pointer of word 6 is naturally
 * aligned at byte 24 and the record is 56 bytes. */
typedef struct BsacDecConfig {
  uint32_t size;                   /* 0: not read */
  uint32_t layerLimit;             /* 1: highest enhancement layer decoded; above 65 taken as 65 */
  uint32_t channels;               /* 2: raw set-up: 1 or 2 */
  uint32_t sampleRate;             /* 3: raw set-up: Hz */
  uint32_t frameLength;            /* 4: raw set-up: 1024 or 960 */
  uint32_t configBytes;            /* 5: SetParam: bytes of an AudioSpecificConfig at audioSpecificConfig (0: none) */
  const void* audioSpecificConfig; /* 6 */
  uint32_t concealment;            /* 7: non-zero: bad frames are concealed (the output then lags one frame) */
  uint32_t fadeInMs;               /* 8: concealment fade-in time */
  uint32_t fadeOutMs;              /* 9: concealment fade-out time, also the noise level in percent */
  uint32_t reserved10;             /* 10: not read */
  uint32_t setupMode;              /* 11: 1: DecoderCreate's codec data is an AudioSpecificConfig, else raw */
  uint32_t forceStereo;            /* 12: 1: mono is written as two equal channels */
} BsacDecConfig;

/* Parameter id 3: the common 304 bytes and this tail. */
typedef struct BsacDecStreamDescription {
  StreamDescription common;
  uint32_t frameError; /* 304: the last frame decoded was concealed */
} BsacDecStreamDescription;

#ifdef __cplusplus
}
static_assert(offsetof(BsacDecConfig, audioSpecificConfig) == 24, "BsacDecConfig layout");
static_assert(offsetof(BsacDecConfig, concealment) == (sizeof(void*) == 4 ? 28 : 32), "BsacDecConfig layout");
static_assert(sizeof(BsacDecConfig) == (sizeof(void*) == 4 ? 52 : 56), "BsacDecConfig layout");
static_assert(sizeof(BsacDecStreamDescription) == 308, "BsacDecStreamDescription layout");
#endif

#endif /* ZKAUDEC_BSAC_H */
