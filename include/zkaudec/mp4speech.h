/* MPEG-4 speech decoders (ISO/IEC 14496-3): CELP (audio object types 8 and 24) turned into 16-bit mono PCM, one
 * access unit per call. */
#ifndef ZKAUDEC_MP4SPEECH_H
#define ZKAUDEC_MP4SPEECH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The CELP configuration record (DecoderCreate's, and the record of parameter id 2). The codec data is the
 * blocks back to back: each an AudioSpecificConfig of one elementary stream (a layer, or one error-sensitivity
 * class of an ER base layer). */
typedef struct Mp4CelpDecConfig {
  uint32_t size;            /* not read */
  uint32_t blockCount;      /* 1 to 128 */
  uint32_t blockBytes[128]; /* byte size of each block */
  int32_t postFilter;       /* non-zero filters the output */
  uint32_t reserved131;
  uint32_t bitsPerSample; /* reported in the stream description */
  uint32_t channels;      /* reported in the stream description */
  uint32_t reserved134;
  int32_t layerSelection; /* k > 0 decodes k - 1 enhancement layers at most; 0 or less all of them */
  uint32_t errorMode;     /* 2: no bad-frame handling; otherwise on (1 selects the stricter concealment) */
} Mp4CelpDecConfig;

/* Decode's side record: the byte size of each block's part of the access unit, and the bad-frame flag. */
typedef struct Mp4SpeechDecodeSide {
  uint32_t reserved[3];
  uint32_t partBytes[128];
  uint32_t badFrame; /* non-zero: the access unit is known to be damaged */
} Mp4SpeechDecodeSide;

/* The tail of the CELP stream description (bytes 304 to 311). */
typedef struct Mp4CelpDecDescriptionTail {
  uint32_t layers;
  uint32_t reserved;
} Mp4CelpDecDescriptionTail;

/* Parameter id 5 of the CELP decoder: the status of its bad-frame machine. */
typedef struct Mp4CelpDecStatus {
  uint8_t reserved[4];
  uint8_t state;   /* 7 steady, 1 to 4 the run of bad frames, 1 or 0 in the frames after one */
  uint8_t quality; /* 0 good, 2 concealed, 4 a long run concealed, 16 recovering */
} Mp4CelpDecStatus;

#ifdef __cplusplus
}
static_assert(sizeof(Mp4CelpDecConfig) == 548, "Mp4CelpDecConfig layout");
static_assert(offsetof(Mp4CelpDecConfig, postFilter) == 520, "Mp4CelpDecConfig layout");
static_assert(offsetof(Mp4CelpDecConfig, errorMode) == 544, "Mp4CelpDecConfig layout");
static_assert(sizeof(Mp4SpeechDecodeSide) == 528, "Mp4SpeechDecodeSide layout");
static_assert(offsetof(Mp4SpeechDecodeSide, badFrame) == 524, "Mp4SpeechDecodeSide layout");
static_assert(sizeof(Mp4CelpDecDescriptionTail) == 8, "Mp4CelpDecDescriptionTail layout");
static_assert(sizeof(Mp4CelpDecStatus) == 6, "Mp4CelpDecStatus layout");
#else
_Static_assert(sizeof(Mp4CelpDecConfig) == 548, "Mp4CelpDecConfig layout");
#endif

#endif /* ZKAUDEC_MP4SPEECH_H */
