/* MPEG-4 speech decoders (ISO/IEC 14496-3): CELP (audio object types 8 and 24) and HVXC (9 and 25) turned into
 * 16-bit mono PCM, one access unit per call. */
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

/* The HVXC configuration record (DecoderCreate's). The codec data is the streams' AudioSpecificConfigs back to
 * back: one per layer, or one per error-sensitivity class of an ER layer split by class. */
typedef struct Mp4HvxcDecConfig {
  uint32_t size;             /* not read */
  uint32_t streamCount;      /* 1 to 128 */
  uint32_t streamBytes[128]; /* byte size of each stream's AudioSpecificConfig */
  uint32_t reserved130;
  uint32_t errorFlagMode; /* 1: Decode's side record carries error flags that drive the concealment */
} Mp4HvxcDecConfig;

/* HVXC's Decode side record: the byte size of each stream's part of the access unit (layer by layer, class by
 * class), and with error-flag mode 1 this frame's error flags. */
typedef struct Mp4HvxcDecodeSide {
  uint32_t reserved[3];
  uint32_t partBytes[128];
  uint32_t reserved131[2];
  int16_t errorFlags[8]; /* 0: the frame is bad; 1: the enhancement part (4.0 kbit/s); then the classes */
} Mp4HvxcDecodeSide;

/* Parameter id 6 of the HVXC decoder: the status of its concealment. */
typedef struct Mp4HvxcDecStatus {
  uint8_t reserved[4];
  uint8_t second; /* 0 steady, 1 to 4 the depth of the run of bad frames, 7 after a good one */
  uint8_t first;  /* 0 good, 2 concealed, 4 muted, 16 recovering */
  uint8_t reserved6[2];
} Mp4HvxcDecStatus;

#ifdef __cplusplus
}
static_assert(sizeof(Mp4HvxcDecConfig) == 528, "Mp4HvxcDecConfig layout");
static_assert(offsetof(Mp4HvxcDecConfig, errorFlagMode) == 524, "Mp4HvxcDecConfig layout");
static_assert(sizeof(Mp4HvxcDecodeSide) == 548, "Mp4HvxcDecodeSide layout");
static_assert(offsetof(Mp4HvxcDecodeSide, errorFlags) == 532, "Mp4HvxcDecodeSide layout");
static_assert(sizeof(Mp4HvxcDecStatus) == 8, "Mp4HvxcDecStatus layout");
static_assert(sizeof(Mp4CelpDecConfig) == 548, "Mp4CelpDecConfig layout");
static_assert(offsetof(Mp4CelpDecConfig, postFilter) == 520, "Mp4CelpDecConfig layout");
static_assert(offsetof(Mp4CelpDecConfig, errorMode) == 544, "Mp4CelpDecConfig layout");
static_assert(sizeof(Mp4SpeechDecodeSide) == 528, "Mp4SpeechDecodeSide layout");
static_assert(offsetof(Mp4SpeechDecodeSide, badFrame) == 524, "Mp4SpeechDecodeSide layout");
static_assert(sizeof(Mp4CelpDecDescriptionTail) == 8, "Mp4CelpDecDescriptionTail layout");
static_assert(sizeof(Mp4CelpDecStatus) == 6, "Mp4CelpDecStatus layout");
#else
_Static_assert(sizeof(Mp4CelpDecConfig) == 548, "Mp4CelpDecConfig layout");
_Static_assert(sizeof(Mp4HvxcDecConfig) == 528, "Mp4HvxcDecConfig layout");
_Static_assert(sizeof(Mp4HvxcDecodeSide) == 548, "Mp4HvxcDecodeSide layout");
#endif

#endif /* ZKAUDEC_MP4SPEECH_H */
