/* zkaudec G.711 decoder: A-law or mu-law code bytes (ITU-T G.711) to 16-bit samples.
 *
 * Each call takes one frame of 80 code bytes and writes 80 samples (160 bytes); the channel count is reported
 * only. The host marks a lost frame with a non-zero control word of DecoderDecode and still passes 80 bytes of
 * any content. With concealment on, a lost frame is rebuilt from the last pitch period heard (ITU-T G.711
 * Appendix I) and raises CodecFlagConcealed, and every frame comes out 30 samples late; with it off, a lost frame
 * is silence. The decoder only ORs bits into the flags word, so a host clears it before the call. */
#ifndef ZKAUDEC_G711_H
#define ZKAUDEC_G711_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  G711LawAlaw = 1, /* any other value but mu-law opens, and then fails each received frame with E_FAIL */
  G711LawUlaw = 2
};

/* The configuration record: DecoderCreate's configuration argument and the record of parameter id 2 (at least
 * 24 bytes for DecoderSetParam). Open takes a rate of 0 as 8000 and any channel count but 2 as 1; SetParam
 * stores the words as given, the law as its low 8 bits and the channels as their low 16 bits. */
typedef struct G711DecConfig {
  uint32_t size;                 /* not read; 24 when written by GetParam */
  uint32_t law;                  /* G711LawAlaw or G711LawUlaw */
  uint32_t alawEvenBitsInverted; /* non-zero: A-law codes carry G.711's even-bit inversion, as transmitted */
  uint32_t concealment;          /* non-zero turns on packet-loss concealment (and the 30-sample delay) */
  uint32_t sampleRate;           /* in Hz, reported only */
  uint32_t channels;             /* reported only */
} G711DecConfig;

#ifdef __cplusplus
}
static_assert(sizeof(G711DecConfig) == 24, "G711DecConfig layout");
static_assert(offsetof(G711DecConfig, channels) == 20, "G711DecConfig layout");
#else
_Static_assert(sizeof(G711DecConfig) == 24, "G711DecConfig layout");
_Static_assert(offsetof(G711DecConfig, channels) == 20, "G711DecConfig layout");
#endif

#endif /* ZKAUDEC_G711_H */
