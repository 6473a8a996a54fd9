/* AMR-NB decoder: 3GPP AMR narrow-band speech, 8000 Hz, one 20 ms frame of 160 samples per call, in the
 * octet-aligned storage format (RFC 4867 section 5, without the file header), the IF2 format of TS 26.101 or the
 * 500-byte serial frames of the TS 26.073 test files. */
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

#ifdef __cplusplus
}
static_assert(sizeof(AmrNbDecConfig) == 12, "AmrNbDecConfig layout");
static_assert(offsetof(AmrNbDecConfig, stereo) == 8, "AmrNbDecConfig layout");
#else
_Static_assert(sizeof(AmrNbDecConfig) == 12, "AmrNbDecConfig layout");
#endif

#endif /* ZKAUDEC_AMR_H */
