/* A host written in C against an installed copy of the library: it prints the library's version and decodes a
 * frame of A-law silence, and fails unless the samples come out as G.711 defines them. Every public header is
 * included, so that each is known to compile as C11. */
#include <zkaudec/aac.h>
#include <zkaudec/ac3.h>
#include <zkaudec/amr.h>
#include <zkaudec/g711.h>
#include <zkaudec/g726.h>
#include <zkaudec/ima.h>
#include <zkaudec/lossless.h>
#include <zkaudec/lpcm.h>
#include <zkaudec/mp4speech.h>
#include <zkaudec/mpa.h>
#include <zkaudec/msadpcm.h>
#include <zkaudec/speech.h>
#include <zkaudec/swfadpcm.h>
#include <zkaudec/transform.h>
#include <zkaudec/wma.h>
#include <zkaudec/zkaudec.h>

#include <stdio.h>
#include <string.h>

static int DecodeSilence(void) {
  const DecoderApi* api = NULL;
  if (GetDllInterface(&IID_G711Decoder, &api) != S_OK) return 1;
  G711DecConfig config;
  memset(&config, 0, sizeof config);
  config.law = G711LawAlaw;
  config.alawEvenBitsInverted = 1;
  config.sampleRate = 8000;
  config.channels = 1;
  DecoderHandle* decoder = NULL;
  if (api->DecoderCreate(&decoder, NULL, &config, NULL, 0) != S_OK) return 1;
  uint8_t input[160];
  int16_t output[160];
  memset(input, 0xD5, sizeof input); /* A-law's smallest positive level, as transmitted */
  /* Each call decodes what one call may: offer the rest until all is used. */
  uint32_t at = 0, total = 0;
  int32_t result = S_OK;
  while (at < sizeof input && result == S_OK) {
    uint32_t used = 0, written = 0, flags = 0;
    result = api->DecoderDecode(decoder, NULL, input + at, sizeof input - at, &used, (uint8_t*)output + total,
                                sizeof output - total, &written, 0, &flags);
    if (used == 0) break;
    at += used;
    total += written;
  }
  api->DecoderRelease(decoder);
  printf("g711: result %d, used %u, wrote %u bytes, first sample %d\n", (int)result, (unsigned)at, (unsigned)total,
         output[0]);
  return result != S_OK || at != sizeof input || total != sizeof output || output[0] != 8;
}

int main(void) {
  char16_t version[64];
  uint32_t length = 0;
  if (GetZKDllVersion(version, 64, &length, 0) != S_OK) return 1;
  for (uint32_t i = 0; i < length && version[i]; ++i) putchar((char)version[i]);
  return DecodeSilence();
}
