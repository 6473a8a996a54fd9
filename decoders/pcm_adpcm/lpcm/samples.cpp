#include "decoders/pcm_adpcm/lpcm/samples.h"

#include <bit>
#include <cstring>

namespace zkaudec {
namespace {

// Big-endian samples to the processor's order. Where both buffers are aligned to words, a little-endian
// processor swaps two samples at a time: byte by byte takes half as many instructions again on ARMv5, which
// has no unaligned word access.
void Convert16(const uint8_t* in, uint8_t* out, uint32_t samples) {
  if constexpr (std::endian::native == std::endian::big) {
    std::memcpy(out, in, samples * 2u);
    return;
  }
  if (((reinterpret_cast<uintptr_t>(in) | reinterpret_cast<uintptr_t>(out)) & 3u) == 0) {
    const auto* words = static_cast<const uint8_t*>(__builtin_assume_aligned(in, 4));
    auto* swapped = static_cast<uint8_t*>(__builtin_assume_aligned(out, 4));
#pragma GCC unroll 4
    for (uint32_t pairs = samples / 2; pairs != 0; --pairs, words += 4, swapped += 4) {
      uint32_t pair;
      std::memcpy(&pair, words, 4);
      pair = (pair & 0x00FF00FFu) << 8 | (pair >> 8 & 0x00FF00FFu);
      std::memcpy(swapped, &pair, 4);
    }
    samples &= 1;
    in = words, out = swapped;
  }
  for (uint32_t i = 0; i < samples; ++i) {
    out[2 * i] = in[2 * i + 1];
    out[2 * i + 1] = in[2 * i];
  }
}

// p0 to p7 carry the high 16 bits of four samples, p8 and p9 their low nibbles, two to a byte. (Word forms of
// the packed groups gain nothing on ARMv5: the shifts and masks cost what the byte accesses do.)
void Convert20(const uint8_t* in, uint8_t* out, uint32_t groups) {
  for (uint32_t g = 0; g < groups; ++g, in += 10, out += 12) {
    const uint8_t low01 = in[8], low23 = in[9];
    out[0] = in[0], out[1] = in[1], out[2] = low01 & 0xF0u;
    out[3] = in[2], out[4] = in[3], out[5] = static_cast<uint8_t>(low01 << 4);
    out[6] = in[4], out[7] = in[5], out[8] = low23 & 0xF0u;
    out[9] = in[6], out[10] = in[7], out[11] = static_cast<uint8_t>(low23 << 4);
  }
}

// p0 to p7 carry the high 16 bits of four samples, p8 to p11 their low bytes.
void Convert24(const uint8_t* in, uint8_t* out, uint32_t groups) {
  for (uint32_t g = 0; g < groups; ++g, in += 12, out += 12) {
    out[0] = in[0], out[1] = in[1], out[2] = in[8];
    out[3] = in[2], out[4] = in[3], out[5] = in[9];
    out[6] = in[4], out[7] = in[5], out[8] = in[10];
    out[9] = in[6], out[10] = in[7], out[11] = in[11];
  }
}

}  // namespace

void LpcmConvert(LpcmPacking packing, const uint8_t* input, uint8_t* output, uint32_t groups) {
  switch (packing) {
    case LpcmPacking::k16:
      return Convert16(input, output, groups);
    case LpcmPacking::k20:
      return Convert20(input, output, groups);
    case LpcmPacking::k24:
      return Convert24(input, output, groups);
  }
}

}  // namespace zkaudec
