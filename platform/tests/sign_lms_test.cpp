#include "platform/sign_lms.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zkaudec {
namespace {

// A filter's state as the pass sees it: coefficients with random high halves and words of random entries, one
// more than the order. `words` sets their range: small update values, as streams have, or any word at all.
struct Window {
  std::vector<int32_t> coefficient, entry;
  int32_t directions;
  uint32_t bias;
};

Window RandomWindow(std::mt19937& random, uint32_t n, bool anyWord) {
  Window w{std::vector<int32_t>(n), std::vector<int32_t>(n + 1), 0, uint32_t(random() % 4096)};
  for (int32_t& c : w.coefficient) c = int32_t(random());
  for (int32_t& e : w.entry) {
    const int32_t update = int32_t(random() % 33) - 16;
    e = anyWord ? int32_t(random()) : int32_t(random() << 16 | uint16_t(update));
  }
  const int32_t first = int32_t(random() % 3) - 1, second = int32_t(random() % 3) - 1;
  w.directions = anyWord ? int32_t(random()) : int32_t(uint32_t(second) << 16 | uint16_t(first));
  return w;
}

// Both steps as they stand apart: the first over every tap, then the second over the moved coefficients.
uint64_t TwoPlainSteps(Window& w, uint32_t n) {
  auto low = [](int32_t word) { return int32_t(int16_t(word)); };
  auto high = [](int32_t word) { return word >> 16; };
  int64_t first = w.bias, second = w.bias;
  for (uint32_t m = 0; m < n; ++m) {
    first += int64_t(low(w.coefficient[m])) * high(w.entry[m + 1]);
    w.coefficient[m] = int32_t(uint32_t(w.coefficient[m]) + uint32_t(low(w.directions) * low(w.entry[m + 1])));
  }
  for (uint32_t m = 0; m < n; ++m) {
    second += int64_t(low(w.coefficient[m])) * high(w.entry[m]);
    w.coefficient[m] = int32_t(uint32_t(w.coefficient[m]) + uint32_t(high(w.directions) * low(w.entry[m])));
  }
  return uint64_t(second) << 32 | uint32_t(uint64_t(first));
}

TEST(SignLms, PairIsTwoStepsInOnePass) {
  std::mt19937 random(5);
  for (uint32_t n = 8; n <= 256; n += 8) {
    for (bool anyWord : {false, true}) {
      Window w = RandomWindow(random, n, anyWord);
      Window plain = w;
      const uint64_t sums = dsp_portable::SignLmsPair(w.coefficient.data(), w.entry.data(), n, w.directions, w.bias);
      EXPECT_EQ(sums, TwoPlainSteps(plain, n)) << n;
      EXPECT_EQ(w.coefficient, plain.coefficient) << n;
    }
  }
}

// On ARM the instruction form must give the portable bits, with the entries at either word of an 8-byte pair.
TEST(SignLms, InstructionFormGivesThePortableBits) {
#if defined(ZKAUDEC_ARM_DSP)
  std::mt19937 random(9);
  for (uint32_t n = 8; n <= 256; n += 8) {
    for (uint32_t offset : {0u, 1u}) {
      for (bool anyWord : {false, true}) {
        Window w = RandomWindow(random, n + offset, anyWord);
        Window portable = w;
        const uint64_t sums =
            dsp_arm::SignLmsPair(w.coefficient.data(), w.entry.data() + offset, n, w.directions, w.bias);
        const uint64_t expected = dsp_portable::SignLmsPair(portable.coefficient.data(), portable.entry.data() + offset,
                                                            n, w.directions, w.bias);
        EXPECT_EQ(sums, expected) << n << " " << offset;
        EXPECT_EQ(w.coefficient, portable.coefficient) << n << " " << offset;
        EXPECT_EQ(w.entry, portable.entry) << n << " " << offset;  // entries are only read
      }
    }
  }
#else
  GTEST_SKIP() << "not an ARMv5TE processor";
#endif
}

}  // namespace
}  // namespace zkaudec
