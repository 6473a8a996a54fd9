/* zkaudec: the records of the lossless decoders (FLAC, ALAC, APE, RealAudio Lossless).
 *
 * All words are in the processor's byte order. A pointer inside a record is pointer-sized and naturally aligned,
 * so on 64-bit hosts it and the words after it move along; the sizes below are those of 32-bit targets. */
#ifndef ZKAUDEC_LOSSLESS_H
#define ZKAUDEC_LOSSLESS_H

#include <stddef.h>
#include <stdint.h>

#include "zkaudec/zkaudec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- FLAC ------------------------------------------------------------------------------------------------ */

/* DecoderCreate's configuration record; the codec data is the stream from its "fLaC" marker through at least the
 * STREAMINFO block. A null record counts as all zero. */
typedef struct FlacConfig {
  uint32_t size;       /* not read */
  uint32_t headerless; /* non-zero: the first Decode call starts at a frame, not at "fLaC" */
} FlacConfig;

/* One seek point that Probe keeps: where the frame starts, in time and in bytes from the stream's first byte. */
typedef struct FlacSeekPoint {
  uint32_t timeMs;
  uint32_t byteOffset;
} FlacSeekPoint;

/* Parameter id 3 and Probe's description: the common 304 bytes and the FLAC tail (324 bytes on 32-bit targets). */
typedef struct FlacStreamDescription {
  StreamDescription base;
  uint32_t totalSamplesHigh;      /* the top 32 bits of the stream's 36-bit sample count */
  uint32_t totalSamplesLow;       /* its low 4 bits */
  uint32_t seekPointCount;        /* entries behind seekTable */
  const FlacSeekPoint* seekTable; /* kept by the latest Probe, valid until the next Probe or the release */
  uint32_t bufferHint;            /* input bytes that hold the largest frame, a multiple of 4096 */
} FlacStreamDescription;

/* ---- ALAC ------------------------------------------------------------------------------------------------ */

/* DecoderCreate's configuration record and parameter id 2; the codec data is the 36-byte magic cookie. */
typedef struct AlacConfig {
  uint32_t size;         /* not read */
  uint32_t stereoOutput; /* non-zero: two output channels picked from the coded ones, else every coded channel */
} AlacConfig;

/* Parameter id 3: the common 304 bytes and the frame length (308 bytes). */
typedef struct AlacStreamDescription {
  StreamDescription base;
  uint32_t frameLength; /* samples per channel of a full packet */
} AlacStreamDescription;

/* ---- APE ------------------------------------------------------------------------------------------------- */

/* The six bytes of set-up data that `extra` points to: three 16-bit values. */
typedef struct ApeExtraData {
  uint16_t version;          /* format version, 3950 to 3990 and above */
  uint16_t compressionLevel; /* 1000, 2000, 3000, 4000 or 5000 */
  uint16_t formatFlags;      /* kept, not used */
} ApeExtraData;

/* DecoderCreate's configuration record (24 bytes on 32-bit targets, 32 on 64-bit ones). */
typedef struct ApeConfig {
  uint32_t size;          /* not read */
  uint32_t channels;      /* 1 or 2 */
  uint32_t sampleRate;    /* Hz */
  uint32_t bitsPerSample; /* 16 */
  uint32_t extraSize;     /* 6 */
  const uint8_t* extra;   /* an ApeExtraData, read as three little-endian 16-bit values */
} ApeConfig;

/* ---- RealAudio Lossless ---------------------------------------------------------------------------------- */

/* DecoderCreate's configuration record (28 bytes on 32-bit targets, 40 on 64-bit ones). The opaque data is the
 * container's codec block, big-endian: the tag "LSD:", version 1 and 3, two bytes not read, channels (16 bits),
 * bits per sample (16), sample rate (32), the largest decoded frame in bytes (32) and a word not used. */
typedef struct RallDecConfig {
  uint32_t size;             /* not read */
  const uint8_t* opaqueData; /* required */
  uint32_t opaqueBytes;      /* required, at least 20 */
  uint32_t channels;         /* reported as the coded channels */
  uint32_t reserved[2];      /* not read */
  uint32_t sampleRate;       /* Hz, reported as the output rate */
} RallDecConfig;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#define ZKAUDEC_LOSSLESS_ASSERT static_assert
#else
#define ZKAUDEC_LOSSLESS_ASSERT _Static_assert
#endif
ZKAUDEC_LOSSLESS_ASSERT(sizeof(FlacConfig) == 8, "FlacConfig layout");
ZKAUDEC_LOSSLESS_ASSERT(sizeof(FlacSeekPoint) == 8, "FlacSeekPoint layout");
ZKAUDEC_LOSSLESS_ASSERT(offsetof(FlacStreamDescription, totalSamplesHigh) == 304, "FlacStreamDescription layout");
ZKAUDEC_LOSSLESS_ASSERT(offsetof(FlacStreamDescription, seekTable) == (sizeof(void*) == 4 ? 316 : 320),
                        "FlacStreamDescription layout");
ZKAUDEC_LOSSLESS_ASSERT(sizeof(FlacStreamDescription) == (sizeof(void*) == 4 ? 324 : 336),
                        "FlacStreamDescription layout");
ZKAUDEC_LOSSLESS_ASSERT(sizeof(AlacConfig) == 8, "AlacConfig layout");
ZKAUDEC_LOSSLESS_ASSERT(sizeof(AlacStreamDescription) == 308, "AlacStreamDescription layout");
ZKAUDEC_LOSSLESS_ASSERT(sizeof(ApeExtraData) == 6, "ApeExtraData layout");
ZKAUDEC_LOSSLESS_ASSERT(offsetof(ApeConfig, extra) == (sizeof(void*) == 4 ? 20 : 24), "ApeConfig layout");
ZKAUDEC_LOSSLESS_ASSERT(sizeof(ApeConfig) == (sizeof(void*) == 4 ? 24 : 32), "ApeConfig layout");
ZKAUDEC_LOSSLESS_ASSERT(offsetof(RallDecConfig, opaqueData) == sizeof(void*), "RallDecConfig layout");
ZKAUDEC_LOSSLESS_ASSERT(offsetof(RallDecConfig, sampleRate) == 2 * sizeof(void*) + 16, "RallDecConfig layout");
ZKAUDEC_LOSSLESS_ASSERT(sizeof(RallDecConfig) == (sizeof(void*) == 4 ? 28 : 40), "RallDecConfig layout");
#undef ZKAUDEC_LOSSLESS_ASSERT

#endif /* ZKAUDEC_LOSSLESS_H */
