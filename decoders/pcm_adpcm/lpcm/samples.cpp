#include "decoders/pcm_adpcm/lpcm/samples.h"

#include <bit>
#include <cstring>

namespace zkaudec {
namespace {

// Where both buffers are aligned to words, a little-endian processor converts a word at a time: byte by byte
// takes half as many instructions again on ARMv5, which has no unaligned word access.
uint32_t Load(const uint8_t* in, int word) {
  uint32_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(__builtin_assume_aligned(in, 4)) + 4 * word, 4);
  return value;
}

void Store(uint8_t* out, int word, uint32_t value) {
  std::memcpy(static_cast<uint8_t*>(__builtin_assume_aligned(out, 4)) + 4 * word, &value, 4);
}

bool WordAligned(const uint8_t* input, const uint8_t* output) {
  return std::endian::native == std::endian::little &&
         ((reinterpret_cast<uintptr_t>(input) | reinterpret_cast<uintptr_t>(output)) & 3u) == 0;
}

// Big-endian samples to the processor's order.
void Convert16(const uint8_t* in, uint8_t* out, uint32_t samples) {
  if constexpr (std::endian::native == std::endian::big) {
    std::memcpy(out, in, samples * 2u);
    return;
  }
  if (WordAligned(in, out)) {
    for (; samples >= 2; samples -= 2, in += 4, out += 4) {
      const uint32_t pair = Load(in, 0);
      Store(out, 0, (pair & 0x00FF00FFu) << 8 | (pair >> 8 & 0x00FF00FFu));
    }
  }
  for (uint32_t i = 0; i < samples; ++i) {
    out[2 * i] = in[2 * i + 1];
    out[2 * i + 1] = in[2 * i];
  }
}

// p0 to p7 carry the high 16 bits of four samples, p8 and p9 their low nibbles, two to a byte.
void Convert20(const uint8_t* in, uint8_t* out, uint32_t groups) {
  if (WordAligned(in, out)) {
    // Two groups, 20 bytes p0..p9 q0..q9, make five words in and six out.
    for (; groups >= 2; groups -= 2, in += 20, out += 24) {
      const uint32_t w0 = Load(in, 0), w1 = Load(in, 1), w2 = Load(in, 2), w3 = Load(in, 3), w4 = Load(in, 4);
      Store(out, 0, (w0 & 0xFFFFu) | (w2 & 0xF0u) << 16 | (w0 & 0xFF0000u) << 8);         // p0 p1 p8h p2
      Store(out, 1, w0 >> 24 | (w2 & 0x0Fu) << 12 | w1 << 16);                            // p3 p8l p4 p5
      Store(out, 2, (w2 >> 8 & 0xF0u) | (w1 >> 16) << 8 | (w2 & 0x0F00u) << 20);          // p9h p6 p7 p9l
      Store(out, 3, w2 >> 16 | (w4 & 0xF00000u) | w3 << 24);                              // q0 q1 q8h q2
      Store(out, 4, (w3 >> 8 & 0xFFu) | (w4 >> 4 & 0xF000u) | (w3 & 0xFFFF0000u));        // q3 q8l q4 q5
      Store(out, 5, (w4 >> 24 & 0xF0u) | (w4 & 0xFFFFu) << 8 | (w4 & 0x0F000000u) << 4);  // q9h q6 q7 q9l
    }
  }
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
  if (WordAligned(in, out)) {
    for (; groups > 0; --groups, in += 12, out += 12) {
      const uint32_t w0 = Load(in, 0), w1 = Load(in, 1), w2 = Load(in, 2);
      Store(out, 0, (w0 & 0xFFFFu) | (w2 & 0xFFu) << 16 | (w0 & 0xFF0000u) << 8);  // p0 p1 p8 p2
      Store(out, 1, w0 >> 24 | (w2 & 0xFF00u) | w1 << 16);                         // p3 p9 p4 p5
      Store(out, 2, (w2 >> 16 & 0xFFu) | (w1 >> 16) << 8 | (w2 & 0xFF000000u));    // p10 p6 p7 p11
    }
  }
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
