#include "platform/ten_tap_window.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zkaudec {
namespace {

using ToPcm = void (*)(const int16_t*, const uint32_t*, int16_t*);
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

// Where tap j of output n reads, in values from v: n plus 0, 3, 4, 7, ... 19 bands.
int TapOffset(int bands, int j) { return (j / 2) * 4 * bands + (j % 2) * 3 * bands; }

// Tap j of output n in the table of coefficient pairs.
void SetTap(std::vector<uint32_t>& pairs, int n, int j, int16_t c) {
  uint32_t& word = pairs[At(10 * (n / 2) + j)];
  const int half = 16 * (n & 1);
  word = (word & ~(0xFFFFu << half)) | uint32_t(uint16_t(c)) << half;
}

// Worked by hand, one tap of one output a case: each lone product lands on its own output only, rounded at a
// quarter (2^15 - 2^13 goes up to 1, 2^15 - 2^13 - 1 and 2^14 down to 0, -2^13 up to 0, -2^13 - 1 down to -1),
// and sums past 16 bits saturate either way, from the first value past the top; sums wrap in 32 bits.
TEST(TenTapWindow, EachTapRoundsAndSaturates) {
  struct Case {
    int output, tap;
    int16_t sample, coefficient;
    int16_t expected;
  };
  const Case cases[] = {
      {0, 0, 24576, 1, 1},    // 2^15 - 2^13
      {5, 1, 24575, 1, 0},    // one less
      {6, 1, 16384, 1, 0},    // 2^14: a half would round it up
      {17, 2, -8192, 1, 0},   // -2^13
      {31, 3, -8193, 1, -1},  // one less
      {8, 4, 3000, 7, 0},     // 21000 + 8192 < 2^15
      {9, 5, -5000, 3, -1},   // -15000 + 8192
      {20, 6, 32767, 32767, 32766},
      {21, 7, 32767, -32768, -32767},
      {2, 8, 12345, 16384, 6172},
      {30, 9, -32768, 32767, -32767},
      {11, 4, 16384, 32767, 16383},
      {12, 5, -32768, -32768, 32767},  // 2^30: past the top
      {13, 6, -32768, 32767, -32767},
  };
  for (const Form& form : Forms())
    for (const int bands : {64, 32})
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << form.name << " bands " << bands << " output " << c.output << " tap "
                                        << c.tap);
        std::vector<int16_t> v(At(20 * bands), 0);
        std::vector<uint32_t> pairs(At(5 * bands), 0);
        // Every tap of every output is non-zero, so a product read from the wrong sample or tap shows.
        for (int n = 0; n < bands; ++n)
          for (int j = 0; j < 10; ++j) SetTap(pairs, n, j, int16_t(1000 + n + j));
        SetTap(pairs, c.output, c.tap, c.coefficient);
        v[At(c.output + TapOffset(bands, c.tap))] = c.sample;
        std::vector<int16_t> out(size_t(bands) + 1, 0x5A5A);
        (bands == 64 ? form.toPcm64 : form.toPcm32)(v.data(), pairs.data(), out.data());
        for (int n = 0; n < bands; ++n) EXPECT_EQ(out[size_t(n)], n == c.output ? c.expected : 0) << n;
        EXPECT_EQ(out[size_t(bands)], 0x5A5A);  // nothing past the last output
      }
  // Ten products of -2^15 x -2^15 in one output: 10 x 2^30 = 2^33 + 2^31 wraps in 32 bits to -2^31, which
  // gives -65536 and then -32768.
  for (const Form& form : Forms()) {
    std::vector<int16_t> v(20 * 64, -32768);
    std::vector<uint32_t> pairs(5 * 64, 0x80008000u);
    int16_t out[64];
    form.toPcm64(v.data(), pairs.data(), out);
    for (const int16_t x : out) EXPECT_EQ(x, -32768) << form.name;
  }
}

// On ARM the instruction form gives the portable bits, at both band counts, from quiet to saturating sums.
TEST(TenTapWindow, InstructionFormGivesThePortableBits) {
#if defined(ZKAUDEC_ARM_DSP)
  std::mt19937 random(29);
  for (int round = 0; round < 200; ++round) {
    const int bands = round % 2 ? 64 : 32;
    const int32_t scale = round % 3 == 0 ? 65536 : round % 3 == 1 ? 1 << 12 : 1 << 8;
    alignas(4) int16_t v[20 * 64];
    std::vector<uint32_t> pairs(At(5 * bands));
    for (int i = 0; i < 20 * bands; ++i) v[i] = int16_t(int32_t(random()) % scale);
    for (uint32_t& x : pairs) x = uint32_t(random());
    int16_t out[2][65];
    for (int form = 0; form < 2; ++form) {
      for (int16_t& x : out[form]) x = 0x5A5A;
      if (bands == 64)
        (form ? dsp_arm::TenTapWindowToPcm<64> : dsp_portable::TenTapWindowToPcm<64>)(v, pairs.data(), out[form]);
      else
        (form ? dsp_arm::TenTapWindowToPcm<32> : dsp_portable::TenTapWindowToPcm<32>)(v, pairs.data(), out[form]);
    }
    for (int i = 0; i < 65; ++i) ASSERT_EQ(out[1][i], out[0][i]) << round << " " << i;
  }
#else
  GTEST_SKIP() << "not an ARMv5TE processor";
#endif
}

}  // namespace
}  // namespace zkaudec
