#include "platform/overlap_pcm.h"
#include "platform/tests/forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace zkaudec {
namespace {

using ToPcm = void (*)(uint8_t*, const int32_t*, const int32_t*, const int16_t*, uint32_t);
std::vector<ToPcm> Forms() { return ZKAUDEC_PLATFORM_FORMS(OverlapToStereoPcm); }

// The sample of floor(x w / 2^16) -/+ floor(z v / 2^16), taken modulo 2^32: shifted right by 6 and saturated.
int16_t Expected(int64_t x, int64_t w, int64_t z, int64_t v, bool subtract) {
  const int64_t sum = (x * w >> 16) + (subtract ? -1 : 1) * (z * v >> 16);
  return int16_t(std::clamp<int64_t>(int32_t(uint32_t(uint64_t(sum))) >> 6, -32768, 32767));
}

// Random sums, many past the limits of a sample, with sums at the limits themselves: a falling value of -32768
// and a rising one of 0 make the first sum floor(-p / 2) and the last floor(-y / 2). Each frame's second sample
// stays as it was; the shortest overlap and a long one.
TEST(OverlapPcm, SamplesOfTheWindowedSums) {
  for (ToPcm form : Forms()) {
    for (uint32_t a : {2u, 256u}) {
      std::mt19937 random(a);
      std::vector<int16_t> window(2 * a);  // its storage is on an 8-byte boundary
      std::vector<int32_t> previous(a), current(a);
      for (int16_t& w : window) w = int16_t(random());
      for (uint32_t k = 0; k < a; ++k) {
        previous[k] = int32_t(random()) >> (k % 12);
        current[k] = int32_t(random()) >> (k % 9);
      }
      const int32_t limits[] = {2 * 32767 * 64, 2 * (32767 * 64 + 63), 2 * 32768 * 64, -2 * 32768 * 64 - 1};
      for (uint32_t k = 0; k < 2; ++k) {
        window[k] = 0, window[2 * a - 1 - k] = -32768;
        previous[k] = -limits[2 * k], current[a - 1 - k] = -limits[2 * k + 1];
      }
      std::vector<uint8_t> pcm(8 * a, 0x5A);
      form(pcm.data(), previous.data(), current.data(), window.data(), a);
      for (uint32_t k = 0; k < a; ++k) {
        const int32_t p = previous[k], y = current[a - 1 - k], r = window[k], f = window[2 * a - 1 - k];
        int16_t first, last;
        std::memcpy(&first, &pcm[4 * k], 2);
        std::memcpy(&last, &pcm[4 * (2 * a - 1 - k)], 2);
        EXPECT_EQ(first, Expected(p, f, y, r, true)) << a << " " << k;
        EXPECT_EQ(last, Expected(y, f, p, r, false)) << a << " " << k;
      }
      for (uint32_t frame = 0; frame < 2 * a; ++frame) {
        EXPECT_EQ(pcm[4 * frame + 2], 0x5A);
        EXPECT_EQ(pcm[4 * frame + 3], 0x5A);
      }
    }
  }
}

}  // namespace
}  // namespace zkaudec
