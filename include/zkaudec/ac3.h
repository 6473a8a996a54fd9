/* zkaudec AC-3 and E-AC-3 decoder: its configuration record.
 *
 * The host passes an Ac3DecConfig as DecoderCreate's configuration argument, and exchanges the same record with
 * DecoderGetParam and DecoderSetParam under CodecParamFormat (id 2). The decoder takes one sync frame per call
 * (sync word 0x0B77, or 0x770B in input whose 16-bit words are byte-swapped), optionally preceded by bytes that
 * it skips, and writes 256 samples per channel per audio block. */
#ifndef ZKAUDEC_AC3_H
#define ZKAUDEC_AC3_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Output mode: bits 0-2 pick the channel layout in the acmod coding of the stream (0 = 1+1, 1 = 1/0 (C),
 * 2 = 2/0 (L R), 3 = 3/0 (L C R), 4 = 2/1 (L R S), 5 = 3/1 (L C R S), 6 = 2/2 (L R Ls Rs), 7 = 3/2 (L C R Ls Rs)),
 * bit 3 adds the LFE channel last, bits 4-5 choose what a dual-mono (1+1) stream gives. The value
 * Ac3DecOutputModeAsCoded writes the stream's own channels in coded order, the LFE last. */
enum { Ac3DecOutputModeLfe = 0x08, Ac3DecOutputModeAsCoded = 64 };

/* Dual-mono choice (mode bits 4-5): the first programme, the second, one on each side, or both mixed. */
enum { Ac3DecDualMonoFirst = 0, Ac3DecDualMonoSecond = 1, Ac3DecDualMonoStereo = 2, Ac3DecDualMonoMix = 3 };

typedef struct Ac3DecConfig {
  uint32_t size;           /* 36; not read */
  uint32_t settings[4];    /* words 1 to 4: stored and reported back, no effect on decoding */
  uint32_t outputMode;     /* word 5: the output mode above; its low byte is used */
  uint32_t dualMono;       /* word 6: shifted left by 4 into the mode byte at creation (not with mode 64) */
  uint32_t eac3;           /* word 7: non-zero reserves the E-AC-3 state; 1 decodes E-AC-3 frames */
  uint32_t twoChannelOnly; /* word 8: E-AC-3 reconstructs only the two channels of a 2/0 output */
} Ac3DecConfig;

#ifdef __cplusplus
}
static_assert(sizeof(Ac3DecConfig) == 36, "Ac3DecConfig layout");
static_assert(offsetof(Ac3DecConfig, outputMode) == 20, "Ac3DecConfig layout");
static_assert(offsetof(Ac3DecConfig, twoChannelOnly) == 32, "Ac3DecConfig layout");
#else
_Static_assert(sizeof(Ac3DecConfig) == 36, "Ac3DecConfig layout");
#endif

#endif /* ZKAUDEC_AC3_H */
