/* Speech decoders at 8000 Hz: G.723.1 (6.3 and 5.3 kbit/s with the silence frames of Annex A), G.729 (Annex A
 * decoding with the silence frames of Annex B) and EVRC (full, half and eighth rate). */
#ifndef ZKAUDEC_SPEECH_H
#define ZKAUDEC_SPEECH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* G.729 input formats. Serial frames are 16-bit little-endian words: the synchronisation word 0x6B21, the count
 * N of bit words that follow (80 speech, 16 SID, 0 untransmitted; others are untransmitted too), and one word
 * per bit, 0x0081 a one, 0x007F a zero, 0 an erased frame. Packed frames are exactly 10 bytes (speech) or 2
 * bytes (SID), most significant bit first. */
enum { G729DecSerial = 0, G729DecPacked = 1 };

/* The G.729 configuration record (DecoderCreate's, and parameter id 2). One frame a call, 80 samples a channel. */
typedef struct G729DecConfig {
  uint32_t size;        /* 12 when read back; not read */
  uint32_t channels;    /* not 0; 2 writes every sample to left and right, any other value one channel */
  uint32_t inputFormat; /* G729DecSerial or G729DecPacked */
} G729DecConfig;

/* The G.723.1 configuration record (DecoderCreate's, and parameter id 2). One frame a call, 240 samples; the kind
 * in the low two bits of a frame's first byte gives its size (24, 20, 4 or 1 bytes). A host marks a lost frame
 * by storing a non-zero value in the low 16 bits of the word that DecoderDecode's `used` points to: the decoder
 * reads it on entry, so it must be cleared before every other call. */
typedef struct G723DecConfig {
  uint32_t size;       /* 8 when read back; not read */
  uint32_t postFilter; /* not 0: pitch and formant post-filters with gain scaling; 0: the synthesis doubled */
} G723DecConfig;

/* The EVRC configuration record (DecoderCreate's, and parameter id 2). One packet a call: 24 bytes, twelve
 * 16-bit little-endian words, the rate (1 eighth, 3 half, 4 full; other values are bad frames) and then the
 * frame's bits, most significant first in each word. 160 samples out. Erased and bad packets are concealed. */
typedef struct EvrcDecConfig {
  uint32_t size;       /* 8 when read back; not read */
  uint32_t postFilter; /* not 0: the adaptive post-filter */
} EvrcDecConfig;

#ifdef __cplusplus
}
static_assert(sizeof(EvrcDecConfig) == 8, "EvrcDecConfig layout");
static_assert(sizeof(G723DecConfig) == 8, "G723DecConfig layout");
static_assert(sizeof(G729DecConfig) == 12, "G729DecConfig layout");
static_assert(offsetof(G729DecConfig, inputFormat) == 8, "G729DecConfig layout");
#else
_Static_assert(sizeof(EvrcDecConfig) == 8, "EvrcDecConfig layout");
_Static_assert(sizeof(G723DecConfig) == 8, "G723DecConfig layout");
_Static_assert(sizeof(G729DecConfig) == 12, "G729DecConfig layout");
#endif

#endif /* ZKAUDEC_SPEECH_H */
