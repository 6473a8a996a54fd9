#include "decoders/pcm_adpcm/lpcm/samples.h"

#include <bit>
#include <cstring>

namespace zkaudec {
namespace {

// Where both buffers are aligned to words, a little-endian processor converts a word at a time: byte by byte
// takes a quarter to a half as many instructions again on ARMv5, which has no unaligned word access.
bool WordAligned(const uint8_t* input, const uint8_t* output) {
  return std::endian::native == std::endian::little &&
         ((reinterpret_cast<uintptr_t>(input) | reinterpret_cast<uintptr_t>(output)) & 3u) == 0;
}

uint32_t LoadWord(const uint8_t* at) {
  uint32_t word;
  std::memcpy(&word, __builtin_assume_aligned(at, 4), 4);
  return word;
}

void StoreWord(uint8_t* at, uint32_t word) { std::memcpy(__builtin_assume_aligned(at, 4), &word, 4); }

// Big-endian samples to the processor's order.
void Convert16(const uint8_t* in, uint8_t* out, uint32_t samples) {
  if constexpr (std::endian::native == std::endian::big) {
    std::memcpy(out, in, samples * 2u);
    return;
  }
  if (WordAligned(in, out)) {
#pragma GCC unroll 4
    for (uint32_t pairs = samples / 2; pairs != 0; --pairs, in += 4, out += 4) {
      const uint32_t pair = LoadWord(in);
      StoreWord(out, (pair & 0x00FF00FFu) << 8 | (pair >> 8 & 0x00FF00FFu));
    }
    samples &= 1;
  }
  for (uint32_t i = 0; i < samples; ++i) {
    out[2 * i] = in[2 * i + 1];
    out[2 * i + 1] = in[2 * i];
  }
}

// p0 to p7 carry the high 16 bits of four samples, p8 and p9 their low nibbles, two to a byte.
void Convert20(const uint8_t* in, uint8_t* out, uint32_t groups) {
  if (WordAligned(in, out)) {
    // Two groups, p0..p9 and q0..q9, are five words in and six out; the comments give each word's bytes from
    // the lowest address, h and l being a byte's high and low nibble.
    for (; groups >= 2; groups -= 2, in += 20, out += 24) {
      const uint32_t w0 = LoadWord(in), w1 = LoadWord(in + 4), w2 = LoadWord(in + 8);    // p0-p3, p4-p7, p8 p9 q0 q1
      const uint32_t w3 = LoadWord(in + 12), w4 = LoadWord(in + 16);                     // q2-q5, q6 q7 q8 q9
      StoreWord(out, (w0 << 16 >> 16) | (w2 << 24 >> 28 << 20) | (w0 >> 16 << 24));      // p0 p1 p8h p2
      StoreWord(out + 4, w0 >> 24 | (w2 << 28 >> 16) | w1 << 16);                        // p3 p8l p4 p5
      StoreWord(out + 8, (w2 >> 8 & 0xF0u) | (w1 >> 16 << 8) | (w2 << 20 >> 28 << 28));  // p9h p6 p7 p9l
      StoreWord(out + 12, w2 >> 16 | (w4 & 0xF00000u) | w3 << 24);                       // q0 q1 q8h q2
      StoreWord(out + 16, (w3 << 16 >> 24) | (w4 >> 4 & 0xF000u) | (w3 >> 16 << 16));    // q3 q8l q4 q5
      StoreWord(out + 20, (w4 >> 28 << 4) | (w4 << 16 >> 8) | (w4 >> 24 << 28));         // q9h q6 q7 q9l
    }
  }
  for (; groups > 0; --groups, in += 10, out += 12) {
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
    // Three words in, p0-p3, p4-p7 and p8-p11, and three out (bytes from the lowest address).
    for (; groups > 0; --groups, in += 12, out += 12) {
      const uint32_t w0 = LoadWord(in), w1 = LoadWord(in + 4), w2 = LoadWord(in + 8);
      StoreWord(out, (w0 << 16 >> 16) | (w2 << 24 >> 8) | (w0 >> 16 << 24));       // p0 p1 p8 p2
      StoreWord(out + 4, w0 >> 24 | (w2 & 0xFF00u) | w1 << 16);                    // p3 p9 p4 p5
      StoreWord(out + 8, (w2 & 0xFF000000u) | (w2 << 8 >> 24) | (w1 >> 16 << 8));  // p10 p6 p7 p11
    }
  }
  for (; groups > 0; --groups, in += 12, out += 12) {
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
