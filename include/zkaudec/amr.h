/* AMR-NB decoder: 3GPP AMR narrow-band speech, 8000 Hz, one 20 ms frame of 160 samples per call, in the
 * octet-aligned storage format (RFC 4867 section 5, without the file header), the IF2 format of TS 26.101 or the
 * 500-byte serial frames of the TS 26.073 test files.
 * AMR-WB decoder: 3GPP AMR wide-band speech (ITU-T G.722.2), 16000 Hz, one 20 ms frame of 320 samples per call, in
 * the serial words of the TS 26.173 test files, ITU-T G.192 soft bits, or the storage format of RFC 4867
 * section 5 without the file header. */
#ifndef ZKAUDEC_AMR_H
#define ZKAUDEC_AMR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  AmrNbDecFormatStorage = 0, /* a header octet, then the class-ordered bits */
  AmrNbDecFormatIf2 = 2,     /* the frame type in the low 4 bits of the first octet, bits least significant first */
  AmrNbDecFormatSerial = 3   /* 250 little-endian 16-bit words: frame type, 244 bit words, mode, 4 unread */
};

/* The configuration record (DecoderCreate's, and parameter id 2). */
typedef struct AmrNbDecConfig {
  uint32_t size;        /* 12; not read */
  uint32_t inputFormat; /* AmrNbDecFormat*; any other value is refused with E_INVALIDARG */
  uint32_t stereo;      /* 0 mono, 1 every sample written to left and right; others refused */
} AmrNbDecConfig;

enum {
  AmrWbDecFramingSerial = 0, /* kind word, frame type, mode, then one 16-bit word a bit (127 is a one) */
  AmrWbDecFramingG192 = 1,   /* synchronisation word, count, soft bits */
  AmrWbDecFramingStorage = 2 /* a header octet, then the bits in the TS 26.201 order */
};

/* The configuration record (DecoderCreate's, and parameter id 2). */
typedef struct AmrWbDecConfig {
  uint32_t size;    /* 8; not read */
  uint32_t framing; /* AmrWbDecFraming*, low 16 bits kept; another value makes every decode fail with
                       CodecErrUnsupported */
} AmrWbDecConfig;

#ifdef __cplusplus
}
static_assert(sizeof(AmrWbDecConfig) == 8, "AmrWbDecConfig layout");
static_assert(sizeof(AmrNbDecConfig) == 12, "AmrNbDecConfig layout");
static_assert(offsetof(AmrNbDecConfig, stereo) == 8, "AmrNbDecConfig layout");
#else
_Static_assert(sizeof(AmrNbDecConfig) == 12, "AmrNbDecConfig layout");
_Static_assert(sizeof(AmrWbDecConfig) == 8, "AmrWbDecConfig layout");
#endif

#endif /* ZKAUDEC_AMR_H */
