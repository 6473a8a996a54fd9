#include "decoders/pcm_adpcm/g726/span.h"

#include <algorithm>

namespace zkaudec {

G726DecSpan G726DecSpanOf(int bits, uint32_t inputSize) {
  // Codes of 2 and 4 bits end on byte boundaries. Those of 3 and 5 bits do so after each group of 8 codes (as many
  // bytes as bits per code), so a call takes whole groups and the next starts aligned; only an input shorter than
  // a group is decoded to its last whole code, and the byte that code leaves partly used is not counted.
  const uint32_t groupBytes = bits % 2 == 0 ? 1 : static_cast<uint32_t>(bits);
  // A larger input is taken in several calls, so that the codes of one count in 32 bits.
  constexpr uint32_t kMostBytes = 15u << 24;  // a multiple of every group
  inputSize = std::min(inputSize, kMostBytes);
  const uint32_t taken = inputSize < groupBytes ? inputSize : inputSize - inputSize % groupBytes;
  const uint32_t codes = static_cast<uint32_t>(8ull * taken / bits);
  return {codes, static_cast<uint32_t>(uint64_t{codes} * bits / 8)};
}

}  // namespace zkaudec
