#include "platform/window_pair.h"
#include "platform/tests/forms.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zkaudec {
namespace {

// The portable form on numbers worked by hand: eight products of -2^31 x -2^31 wrap to 0 (8 x 2^62 = 2^65), and
// the second sum is 8 x -2^31 plus the small products 3 + 5 + ... + 17 of the other run.
TEST(WindowPair, SumsOfEightStepsWrapIn64Bits) {
  std::vector<int32_t> a(8 * kWindowPairStride, 7), b(8 * kWindowPairStride, 7), c(32);
  for (int q = 0; q < 8; ++q) {
    a[q * kWindowPairStride] = INT32_MIN;
    b[q * kWindowPairStride] = 2 * q + 3;
    c[4 * q] = INT32_MIN;
    c[4 * q + 1] = 0;
    c[4 * q + 2] = 1;
    c[4 * q + 3] = 1;
  }
  uint64_t sums[2];
  dsp_portable::WindowPairSums(a.data(), b.data(), c.data(), sums);
  EXPECT_EQ(sums[0], 0u);
  EXPECT_EQ(sums[1], uint64_t(-(int64_t(8) << 31) + 80));
}

using PairsToPcm = void (*)(const int32_t*, const int32_t*, const int32_t*, int, uint8_t*, uint8_t*, int);
std::vector<PairsToPcm> PairsToPcmForms() { return ZKAUDEC_PLATFORM_FORMS(WindowPairsToPcm); }

// Three pairs worked by hand, every other sample of a buffer: 6 x 2^41 - 1 and -3 x 2^41 - 1 round down to 5 and
// -4; +-40000 x 2^41 saturate; eight products of -2^31 x -2^31 wrap to 0, and two to 2^63, which wraps to -2^63
// and so saturates low. The samples between are left alone.
TEST(WindowPair, PairsToPcmShiftSaturateAndWrap) {
  for (PairsToPcm form : PairsToPcmForms()) {
    std::vector<int32_t> a(8 * kWindowPairStride + 3), b(8 * kWindowPairStride + 3), c(3 * kWindowPairWords);
    int32_t* b0 = b.data() + 2;  // the second run steps down
    a[0] = 1 << 30, b0[0] = -1;
    c[0] = 12288, c[1] = 1, c[2] = -6144, c[3] = 1;
    a[1] = 1 << 30;
    c[kWindowPairWords] = 81920000, c[kWindowPairWords + 2] = -81920000;
    for (int q = 0; q < 8; ++q) {
      a[2 + q * kWindowPairStride] = INT32_MIN;
      c[2 * kWindowPairWords + 4 * q] = INT32_MIN;
      c[2 * kWindowPairWords + 4 * q + 2] = q < 2 ? INT32_MIN : 0;
    }
    int16_t out[12];
    for (int16_t& x : out) x = 99;
    form(a.data(), b0, c.data(), 3, reinterpret_cast<uint8_t*>(out), reinterpret_cast<uint8_t*>(out + 11), 4);
    const int16_t expected[12] = {5, 99, 32767, 99, 0, 99, 99, -32768, 99, -32768, 99, -4};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], expected[i]) << i;
  }
}

// On ARM the instruction form gives the portable bits for any pair count and step, touching nothing else.
TEST(WindowPair, PairsToPcmInstructionFormGivesThePortableBits) {
#if defined(ZKAUDEC_ARM_DSP)
  std::mt19937 random(13);
  constexpr int kPairs = 15, kSamples = 64;
  for (int round = 0; round < 200; ++round) {
    std::vector<int32_t> a(8 * kWindowPairStride + kPairs), b(8 * kWindowPairStride + kPairs),
        c(kPairs * kWindowPairWords);
    // Small values give PCM in range; full-scale ones mostly saturate.
    const int32_t scale = round % 2 ? INT32_MAX : 1 << 20;
    for (int32_t& x : a) x = int32_t(random()) % scale;
    for (int32_t& x : b) x = int32_t(random()) % scale;
    for (int32_t& x : c) x = int32_t(random());
    const int pairs = 1 + int(random() % kPairs), step = 2 * int(random() % 3);
    int16_t out[2][kSamples];
    for (int form = 0; form < 2; ++form) {
      for (int16_t& x : out[form]) x = 0x5A5A;
      uint8_t* low = reinterpret_cast<uint8_t*>(out[form]);
      (form ? dsp_arm::WindowPairsToPcm : dsp_portable::WindowPairsToPcm)(a.data(), b.data() + kPairs - 1, c.data(),
                                                                          pairs, low, low + 2 * (kSamples - 1), step);
    }
    for (int i = 0; i < kSamples; ++i) ASSERT_EQ(out[1][i], out[0][i]) << round << " " << i;
  }
#else
  GTEST_SKIP() << "not an ARMv5TE processor";
#endif
}

}  // namespace
}  // namespace zkaudec
