#include "platform/rotate_q15.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zkaudec {
namespace {

// floor(x c / 2^15), the 64-bit product shifted and taken modulo 2^32.
uint32_t Product(int32_t x, int32_t c) { return uint32_t(uint64_t((int64_t(x) * c) >> 15)); }

// (a + jb)(c + js) of the word's halves, modulo 2^32.
void Rotated(int32_t a, int32_t b, uint32_t word, int32_t point[2]) {
  const int32_t c = int16_t(word & 0xFFFF), s = int16_t(word >> 16);
  point[0] = int32_t(Product(a, c) - Product(b, s));
  point[1] = int32_t(Product(a, s) + Product(b, c));
}

// Random words and samples, with the extremes that wrap: -2^31 times -32768 is 2^46, floor / 2^15 = 2^31.
struct Data {
  std::vector<int32_t> samples;
  std::vector<uint32_t> words;
};
Data MakeData(uint32_t quarter, uint32_t seed) {
  std::mt19937 random(seed);
  Data data{std::vector<int32_t>(2 * quarter), std::vector<uint32_t>(quarter)};
  for (int32_t& x : data.samples) x = int32_t(random()) >> (random() % 24);
  for (uint32_t& w : data.words) w = random();
  data.samples[0] = data.samples[3] = INT32_MIN;
  data.samples[1] = data.samples[2] = INT32_MAX;
  data.words[0] = 0x80008000u;  // c = s = -32768
  data.words[quarter - 1] = 0x7FFF8000u;
  return data;
}

using ToPlaces = void (*)(const int32_t*, int32_t*, const uint32_t*, const uint16_t*, int, uint32_t);
using MirroredPairs = void (*)(int32_t*, const uint32_t*, uint32_t);
std::vector<std::pair<ToPlaces, MirroredPairs>> Forms() {
#if defined(ZKAUDEC_ARM_DSP)
  return {{dsp_portable::RotateToPlaces, dsp_portable::RotateMirroredPairs},
          {dsp_arm::RotateToPlaces, dsp_arm::RotateMirroredPairs}};
#else
  return {{dsp_portable::RotateToPlaces, dsp_portable::RotateMirroredPairs}};
#endif
}

// Each point to its place from the bit reversal, read every other entry of the places, and its mirror to the
// complemented place, the shortest quarter and a long one.
TEST(RotateQ15, ToPlacesAndTheirMirrors) {
  for (const auto& form : Forms()) {
    for (uint32_t log2 : {2u, 9u}) {
      const uint32_t quarter = 1u << log2, h = 2 * quarter;
      const Data data = MakeData(quarter, log2);
      std::vector<uint16_t> places(quarter);  // reversal of k over log2 bits at entry 2k
      for (uint32_t k = 0; k < quarter / 2; ++k) {
        for (uint32_t b = 0; b < log2; ++b) places[2 * k] |= uint16_t(((k >> b) & 1) << (log2 - 1 - b));
        places[2 * k + 1] = 0xFFFF;
      }
      std::vector<int32_t> out(h, 0x5A5A5A5A);
      form.first(data.samples.data(), out.data(), data.words.data(), places.data(), 2, quarter);
      std::vector<bool> seen(quarter);
      for (uint32_t k = 0; k < quarter / 2; ++k) {
        const uint32_t p = places[2 * k], m = quarter - 1 - p;
        int32_t point[2];
        Rotated(data.samples[2 * k], data.samples[h - 1 - 2 * k], data.words[k], point);
        EXPECT_EQ(out[2 * p], point[0]) << quarter << " " << k;
        EXPECT_EQ(out[2 * p + 1], point[1]) << quarter << " " << k;
        Rotated(data.samples[h - 2 - 2 * k], data.samples[2 * k + 1], data.words[quarter - 1 - k], point);
        EXPECT_EQ(out[2 * m], point[0]) << quarter << " " << k;
        EXPECT_EQ(out[2 * m + 1], point[1]) << quarter << " " << k;
        seen[p] = seen[m] = true;
      }
      for (uint32_t p = 0; p < quarter; ++p) EXPECT_TRUE(seen[p]) << p;
    }
  }
}

// The post-rotation's pairs: point k and its mirror m exchange their first results, each -(x >> 8), the odd
// ones of the negated imaginary parts.
TEST(RotateQ15, MirroredPairsCrossAndScale) {
  for (const auto& form : Forms()) {
    for (uint32_t quarter : {2u, 4u, 512u}) {
      const Data data = MakeData(quarter, quarter + 1);
      std::vector<int32_t> out = data.samples;
      form.second(out.data(), data.words.data(), quarter);
      auto scaled = [](int64_t x) { return int32_t(uint32_t(-(x >> 8))); };
      for (uint32_t k = 0; k < quarter; ++k) {
        const uint32_t m = quarter - 1 - k;
        int32_t own[2], mirror[2];
        Rotated(data.samples[2 * k], data.samples[2 * k + 1], data.words[k], own);
        Rotated(data.samples[2 * m], data.samples[2 * m + 1], data.words[m], mirror);
        EXPECT_EQ(out[2 * k], scaled(int32_t(0u - uint32_t(own[1])))) << quarter << " " << k;
        EXPECT_EQ(out[2 * k + 1], scaled(mirror[0])) << quarter << " " << k;
      }
    }
  }
}

}  // namespace
}  // namespace zkaudec
