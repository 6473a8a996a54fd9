/* G.726 decoder: ITU-T G.726 code words of 2 to 5 bits (16 to 40 kbit/s at 8 kHz), packed most significant bit
 * first, decoded to 16-bit samples or to the 8-bit G.711 codes of G.726's log output. */
#ifndef ZKAUDEC_G726_H
#define ZKAUDEC_G726_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  G726DecLawMu = 0,    /* mu-law codes, one in the low byte of each 16-bit word */
  G726DecLawA = 1,     /* A-law codes with the even-bit inversion of G.711, one a 16-bit word */
  G726DecLawLinear = 2 /* 16-bit linear samples */
};

/* The configuration record (DecoderCreate's and parameter id 2's). Through id 2 the decoder reports
 * `bitsPerCode` as the bit rate in kbit/s (16 to 40); a record set with id 2 takes effect with the next call,
 * the predictor carrying on. Each call decodes every whole group of 8 codes (as many bytes as bits per code);
 * input shorter than a group is decoded to its last whole code, and only its whole bytes count as used. */
typedef struct G726DecConfig {
  uint32_t size;        /* not read */
  uint32_t bitsPerCode; /* 2 to 5 */
  uint32_t law;         /* G726DecLawMu, G726DecLawA or G726DecLawLinear */
  uint32_t channels;    /* 1, or 2 for every sample written twice */
} G726DecConfig;

#ifdef __cplusplus
}
static_assert(sizeof(G726DecConfig) == 16, "G726DecConfig layout");
static_assert(offsetof(G726DecConfig, channels) == 12, "G726DecConfig layout");
#else
_Static_assert(sizeof(G726DecConfig) == 16, "G726DecConfig layout");
#endif

#endif /* ZKAUDEC_G726_H */
