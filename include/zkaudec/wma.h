/* WMA decoder: codec packets of one block align each, no container framing. The 9 Lossless engine decodes;
 * the standard (versions 1 and 2) and 9 Professional engines need code tables that the library does not carry,
 * and their streams are refused at creation with CodecErrUnsupported. */
#ifndef ZKAUDEC_WMA_H
#define ZKAUDEC_WMA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The format record (DecoderCreate's configuration, and SetParam id 2), little-endian as the stream's header
 * carries it. */
typedef struct WmaDecFormat {
  uint32_t size;                  /* not read */
  uint16_t formatTag;             /* 0x160, 0x161 standard; 0x162 9 Professional (Lossless with option bit 0);
                                     0x163 9 Lossless */
  uint16_t channels;              /* coded channels, 1 to 8 */
  uint32_t sampleRate;            /* Hz, not 0 */
  uint32_t bytesPerSecond;        /* average */
  uint16_t blockAlign;            /* packet size in bytes, not 0 */
  uint16_t bitsPerSample;         /* 16 or 24 for 9 Professional and Lossless */
  uint32_t reserved20;            /* not read */
  uint16_t outputKind;            /* 1 or 0xFFFE */
  uint16_t reserved26;            /* not read */
  uint32_t channelMask;           /* speaker mask of the stream; the output mask when nothing is folded down */
  uint8_t reserved32[8];          /* not read */
  uint16_t encodeOptions;         /* the engine's options word */
  uint16_t reserved42;            /* not read */
  uint16_t advancedEncodeOptions; /* 9 Professional and Lossless */
  uint16_t reserved46;            /* not read */
  uint32_t proExtra;              /* 9 Professional and Lossless: kept, not used */
  uint32_t foldDown;              /* nonzero: a stream of other than two channels is mixed to front left, right */
  uint8_t reserved56[8];          /* not read */
} WmaDecFormat;

#ifdef __cplusplus
}
static_assert(sizeof(WmaDecFormat) == 64, "WmaDecFormat layout");
static_assert(offsetof(WmaDecFormat, outputKind) == 24, "WmaDecFormat layout");
static_assert(offsetof(WmaDecFormat, encodeOptions) == 40, "WmaDecFormat layout");
static_assert(offsetof(WmaDecFormat, foldDown) == 52, "WmaDecFormat layout");
#else
_Static_assert(sizeof(WmaDecFormat) == 64, "WmaDecFormat layout");
#endif

#endif /* ZKAUDEC_WMA_H */
