#include "platform/five_tap_window.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zkaudec {
namespace {

using Window = void (*)(const int16_t*, const uint32_t*, int32_t*);
struct Form {
  const char* name;
  Window window;
};
std::vector<Form> Forms() {
  std::vector<Form> forms{{"portable", dsp_portable::FiveTapWindow}};
#if defined(ZKAUDEC_ARM_DSP)
  forms.push_back({"arm", dsp_arm::FiveTapWindow});
#endif
  return forms;
}

// An index of the test's vectors, from the int arithmetic the layout is written in.
size_t At(int i) { return static_cast<size_t>(i); }

// The samples of one call: the first word at 318, the last pair's last at 0.
constexpr int kFirst = 318, kSamples = 320;

uint32_t Word(int16_t high, int16_t low) { return uint32_t(uint16_t(high)) << 16 | uint16_t(low); }

// Worked by hand, one sample word of one pair a case: its high sample times the coefficient word's high half
// lands on the even output of that pair, its low one times the low half on the odd output, and nothing else moves,
// though every other coefficient is non-zero.
TEST(FiveTapWindow, EachWordFeedsItsOwnPair) {
  struct Case {
    int pair, tap;
    int16_t high, low, highTap, lowTap;
    int32_t even, odd;
  };
  const Case cases[] = {
      {0, 0, 3, 5, 7, 11, 21, 55},
      {31, 4, -32768, 32767, -32768, 32767, 1 << 30, 32767 * 32767},
      {17, 2, -2, 100, 300, -400, -600, -40000},
      {8, 3, 1, 0, -32768, 123, -32768, 0},
  };
  for (const Form& form : Forms())
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << form.name << " pair " << c.pair << " tap " << c.tap);
      std::vector<int16_t> samples(kSamples, 0);
      const int word = kFirst - 2 * c.pair - 64 * c.tap;
      samples[At(word)] = c.low, samples[At(word + 1)] = c.high;
      std::vector<uint32_t> taps(5 * 32);
      for (int i = 0; i < 5 * 32; ++i) taps[At(i)] = Word(int16_t(1000 + i), int16_t(-1000 - i));
      taps[At(5 * c.pair + c.tap)] = Word(c.highTap, c.lowTap);
      std::vector<int32_t> out(65, 0x5A5A5A5A);
      form.window(samples.data() + kFirst, taps.data(), out.data());
      for (int q = 0; q < 32; ++q) {
        EXPECT_EQ(out[At(2 * q)], q == c.pair ? c.even : 0) << q;
        EXPECT_EQ(out[At(2 * q + 1)], q == c.pair ? c.odd : 0) << q;
      }
      EXPECT_EQ(out[64], 0x5A5A5A5A);  // nothing past the last pair
    }
  // Five products of -2^15 x -2^15 in each sum wrap: 5 x 2^30 - 2^32 = 2^30.
  for (const Form& form : Forms()) {
    const std::vector<int16_t> samples(kSamples, -32768);
    const std::vector<uint32_t> taps(5 * 32, Word(-32768, -32768));
    int32_t out[64];
    form.window(samples.data() + kFirst, taps.data(), out);
    for (const int32_t x : out) EXPECT_EQ(x, 1 << 30) << form.name;
  }
}

// On ARM the instruction form gives the portable bits.
TEST(FiveTapWindow, InstructionFormGivesThePortableBits) {
#if defined(ZKAUDEC_ARM_DSP)
  std::mt19937 random(31);
  for (int round = 0; round < 100; ++round) {
    std::vector<int16_t> samples(kSamples);
    std::vector<uint32_t> taps(5 * 32);
    for (int16_t& x : samples) x = int16_t(random());
    for (uint32_t& x : taps) x = uint32_t(random());
    int32_t out[2][64];
    dsp_portable::FiveTapWindow(samples.data() + kFirst, taps.data(), out[0]);
    dsp_arm::FiveTapWindow(samples.data() + kFirst, taps.data(), out[1]);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(out[1][i], out[0][i]) << round << " " << i;
  }
#else
  GTEST_SKIP() << "not an ARMv5TE processor";
#endif
}

}  // namespace
}  // namespace zkaudec
