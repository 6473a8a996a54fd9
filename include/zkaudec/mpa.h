/* zkaudec: the MPEG audio decoder's public records (layers I, II and III of MPEG-1, MPEG-2 and MPEG-2.5).
 *
 * MpaDecConfig is DecoderCreate's configuration record and the record of parameter id 2. The stream
 * description (parameter id 3 and DecoderProbe) is the common StreamDescription followed by MpaDecStreamTail,
 * 444 bytes in all. Parameter ids 6 and 7 answer MpaDecCheckStatus and MpaDecConcealStatus. */
#ifndef ZKAUDEC_MPA_H
#define ZKAUDEC_MPA_H

#include <stddef.h>
#include <zkaudec/zkaudec.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MpaDecConfig {
  uint32_t size;         /* 28; not read */
  uint32_t conceal;      /* 1: concealment on (the output is then one frame late); other values: off */
  uint32_t dabChecks;    /* non-zero: layer II frames are checked as DAB audio frames (header, scale-factor CRCs) */
  uint32_t monoToStereo; /* 1: a single-channel stream is written as two identical channels */
  uint32_t noisePercent; /* level of the noise that stands in for muted output, in percent of full scale */
  uint32_t fadeMs;       /* time over which concealment fades out, in ms (one to fifteen frames) */
  uint32_t recoveryMs;   /* time over which the output fades back in after concealment, in ms */
} MpaDecConfig;

/* What follows the common 304 bytes of StreamDescription. */
typedef struct MpaDecStreamTail {
  uint32_t version;       /* 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5 */
  uint32_t layer;         /* 1 to 3 */
  uint32_t reserved;      /* 0 */
  uint32_t mode;          /* 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel */
  uint32_t vbrKind;       /* 0 constant bit rate, 2 a Xing or VBRI header was read, 3 the bit rate was seen changing */
  uint8_t vbrHeaderFlags; /* bit 0 Xing read, bit 1 VBRI read, bits 2 to 7 the low six bits of the Xing flags */
  uint8_t padding[3];     /* 0 */
  uint32_t vbrFrames;     /* frame count of the VBR header */
  uint32_t vbrBytes;      /* byte count of the VBR header */
  int32_t vbrQuality;     /* Xing quality, -1 when absent, 0 for VBRI */
  uint8_t tableOfContents[100]; /* Xing seek table, zero when absent */
  uint32_t samplesPerFrame;     /* of the probed stream, written when a VBR header was read */
} MpaDecStreamTail;

typedef struct MpaDecStreamDescription {
  StreamDescription common;
  MpaDecStreamTail mpeg;
} MpaDecStreamDescription;

/* Parameter id 6. */
typedef struct MpaDecCheckStatus {
  uint32_t size; /* 20 */
  uint32_t crc;  /* bit 0: the last frame carried a CRC; bit 1: its check passed (set after Open and Reset) */
  uint32_t dab;  /* with DAB checks on: bits 1 to 3 the number of scale-factor CRC groups, bits 4 to 7 their
                    results (1 = match), groups 0 to 3; else 0 */
  uint32_t reserved[2];
} MpaDecCheckStatus;

/* Parameter id 7, written while concealment is on and has started. */
typedef struct MpaDecConcealStatus {
  uint32_t size;         /* 8 */
  uint8_t recoveryLevel; /* 0 to 4: how far the output has faded back in */
  uint8_t state;         /* 0 normal, 2 fading, 16 recovering, 4 muted */
  uint8_t unused[2];     /* left as the caller had them */
} MpaDecConcealStatus;

#ifdef __cplusplus
}
static_assert(sizeof(MpaDecConfig) == 28, "MpaDecConfig layout");
static_assert(sizeof(MpaDecStreamTail) == 140, "MpaDecStreamTail layout");
static_assert(sizeof(MpaDecStreamDescription) == 444, "MpaDecStreamDescription layout");
static_assert(offsetof(MpaDecStreamDescription, mpeg.vbrKind) == 320, "vbrKind offset");
static_assert(offsetof(MpaDecStreamDescription, mpeg.vbrHeaderFlags) == 324, "vbrHeaderFlags offset");
static_assert(offsetof(MpaDecStreamDescription, mpeg.vbrQuality) == 336, "vbrQuality offset");
static_assert(offsetof(MpaDecStreamDescription, mpeg.tableOfContents) == 340, "tableOfContents offset");
static_assert(offsetof(MpaDecStreamDescription, mpeg.samplesPerFrame) == 440, "samplesPerFrame offset");
static_assert(sizeof(MpaDecCheckStatus) == 20, "MpaDecCheckStatus layout");
static_assert(sizeof(MpaDecConcealStatus) == 8, "MpaDecConcealStatus layout");
#endif

#endif /* ZKAUDEC_MPA_H */
