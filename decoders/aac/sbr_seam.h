// Where spectral band replication and parametric stereo plug into the frame driver. The driver buffers every
// SBR payload of a fill element; while no SBR decoder is installed the core is output at the core rate.
#pragma once

#include <cstdint>

namespace zkaudec::aac {

constexpr int kMaxSbrPayload = 268;

struct SbrPayload {
  uint8_t count;                 // 0 or 1
  uint8_t elementId;             // 0 SCE, 1 CPE, 3 LFE
  uint8_t extensionType;         // 13 or 14
  uint16_t length;               // bytes, 1 to 268
  uint8_t data[kMaxSbrPayload];  // the 4 bits after the extension type, left-aligned, then length - 1 bytes
};

struct EldTables;

struct SbrElementSetup {
  int32_t coreRate, coreFrameLength;
  bool downsampled, complexValued, singleChannelStream, lowDelay;
  int channels;
  // Low delay: the record of ELD's numbers, or null for the library's own (InstalledEldTables); without one a
  // low-delay element is not created.
  const EldTables* eldTables;
  // Low delay: the element's SBR header from the ELDSpecificConfig, as the configuration keeps it (the 16 fixed
  // bits, then those of header extra 1 and extra 2 that it has, MSB first), or null for none.
  const uint8_t* lowDelayHeader;
};

constexpr uint32_t kLowDelayHeaderBytes = 4;

// The operations an SBR decoder supplies; sizes are in 32-bit words.
struct SbrDecoderOps {
  int32_t (*memorySize)(uint32_t* elementWords, uint32_t* scratchWords, const SbrElementSetup& setup);
  int32_t (*createElement)(void** element, const SbrElementSetup& setup, void* memory, void* scratch);
  // Decodes one frame in place: `pcm` holds the element's channels, 2 x core frame length samples apart.
  int32_t (*decodeElement)(void* element, const SbrPayload& payload, int16_t* pcm, int* channels, bool good);
  // Low delay: a raw data block holds its elements' SBR data one after the other, without lengths. A scanner per
  // element follows that element's headers in stream order and tells where its data end.
  uint32_t (*scannerWords)();
  // Sets up a scanner for an element of `setup` (its header from the configuration); `crc` when each element's
  // data start with a CRC field.
  void (*createScanner)(void* memory, const SbrElementSetup& setup, bool crc);
  // The bits of the element's data from bit `start` of `data` (`bytes` long), which must end by bit `end`: the CRC
  // field, the header flag, a header and the channel data; -1 when they cannot be told. `intact` is false when the
  // data fail their CRC.
  int32_t (*scanLowDelay)(void* scanner, const uint8_t* data, uint32_t bytes, int32_t start, int32_t end, bool pair,
                          bool* intact);
};

// The installed SBR decoder, or null.
const SbrDecoderOps* InstalledSbrDecoder();

}  // namespace zkaudec::aac
