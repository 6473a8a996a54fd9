#include "platform/ten_tap_window.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zkaudec {
namespace {

using ToPcm = void (*)(const int32_t*, const int32_t*, int16_t*);
struct Form {
  const char* name;
  ToPcm toPcm64, toPcm32;
};
std::vector<Form> Forms() {
  std::vector<Form> forms{{"portable", dsp_portable::TenTapWindowToPcm<64>, dsp_portable::TenTapWindowToPcm<32>}};
#if defined(ZKAUDEC_ARM_DSP)
  forms.push_back({"arm", dsp_arm::TenTapWindowToPcm<64>, dsp_arm::TenTapWindowToPcm<32>});
#endif
  return forms;
}

// An index of the test's vectors, from the int arithmetic the layout is written in.
size_t At(int i) { return static_cast<size_t>(i); }

// Where tap j of output n reads, in words from v: n plus 0, 3, 4, 7, ... 19 bands.
int TapOffset(int bands, int j) { return (j / 2) * 4 * bands + (j % 2) * 3 * bands; }

// Worked by hand, one tap of one output a case: each lone product lands on its own output only, rounded at
// half (2^22 goes up, 2^22 - 1 down to 0, -2^22 up to 0, -2^22 - 1 down), and sums past 16 bits saturate
// either way, from the first value past the top; the largest sum is ten products of -2^31 x -2^15 (2^49.3,
// still exact in 64 bits).
TEST(TenTapWindow, EachTapRoundsAndSaturates) {
  struct Case {
    int output, tap;
    int32_t sample, coefficient;
    int16_t expected;
  };
  const Case cases[] = {
      {0, 0, 1 << 22, 1, 1},
      {5, 1, (1 << 22) - 1, 1, 0},
      {17, 2, -(1 << 22), 1, 0},
      {31, 3, -(1 << 22) - 1, 1, -1},
      {8, 4, 3 << 23, 7, 21},
      {9, 5, -(5 << 23), 3, -15},
      {20, 6, 1 << 30, 16383, 32767},
      {21, 7, 1 << 30, -16384, -32768},
      {2, 8, 12345 << 8, 1 << 14, 6173},
      {30, 9, -(1 << 23), 32767, -32767},
      {11, 4, 1 << 24, 16384, 32767},      // 32768 exactly: the first value past the top
      {12, 5, -(1 << 24), 16384, -32768},  // exactly the bottom
  };
  for (const Form& form : Forms())
    for (const int bands : {64, 32})
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << form.name << " bands " << bands << " output " << c.output << " tap "
                                        << c.tap);
        std::vector<int32_t> v(20 * bands, 0), taps(10 * bands, 0);
        // Every tap of every output is non-zero, so a product read from the wrong sample or tap shows.
        for (int n = 0; n < bands; ++n)
          for (int j = 0; j < 10; ++j) taps[At(10 * n + j)] = 1000 + n + j;
        taps[At(10 * c.output + c.tap)] = c.coefficient;
        v[At(c.output + TapOffset(bands, c.tap))] = c.sample;
        std::vector<int16_t> out(size_t(bands) + 1, 0x5A5A);
        (bands == 64 ? form.toPcm64 : form.toPcm32)(v.data(), taps.data(), out.data());
        for (int n = 0; n < bands; ++n) EXPECT_EQ(out[size_t(n)], n == c.output ? c.expected : 0) << n;
        EXPECT_EQ(out[size_t(bands)], 0x5A5A);  // nothing past the last output
      }
  // Ten products of -2^31 x -2^15 in one output.
  for (const Form& form : Forms()) {
    std::vector<int32_t> v(20 * 64, INT32_MIN), taps(10 * 64, -32768);
    int16_t out[64];
    form.toPcm64(v.data(), taps.data(), out);
    for (const int16_t x : out) EXPECT_EQ(x, 32767) << form.name;
  }
}

// On ARM the instruction form gives the portable bits, at both band counts, from quiet to saturating sums.
TEST(TenTapWindow, InstructionFormGivesThePortableBits) {
#if defined(ZKAUDEC_ARM_DSP)
  std::mt19937 random(29);
  for (int round = 0; round < 200; ++round) {
    const int bands = round % 2 ? 64 : 32;
    const int32_t scale = round % 3 == 0 ? INT32_MAX : round % 3 == 1 ? 1 << 24 : 1 << 18;
    std::vector<int32_t> v(20 * bands), taps(10 * bands);
    for (int32_t& x : v) x = int32_t(random()) % scale;
    for (int32_t& x : taps) x = int32_t(int16_t(random()));
    int16_t out[2][65];
    for (int form = 0; form < 2; ++form) {
      for (int16_t& x : out[form]) x = 0x5A5A;
      if (bands == 64)
        (form ? dsp_arm::TenTapWindowToPcm<64> : dsp_portable::TenTapWindowToPcm<64>)(v.data(), taps.data(), out[form]);
      else
        (form ? dsp_arm::TenTapWindowToPcm<32> : dsp_portable::TenTapWindowToPcm<32>)(v.data(), taps.data(), out[form]);
    }
    for (int i = 0; i < 65; ++i) ASSERT_EQ(out[1][i], out[0][i]) << round << " " << i;
  }
#else
  GTEST_SKIP() << "not an ARMv5TE processor";
#endif
}

}  // namespace
}  // namespace zkaudec
