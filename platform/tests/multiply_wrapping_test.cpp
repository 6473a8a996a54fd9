#include "platform/multiply_wrapping.h"
#include "platform/tests/forms.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace zkaudec {
namespace {

using Multiply = void (*)(int32_t*, const int32_t*, uint32_t);
std::vector<Multiply> Forms() { return ZKAUDEC_PLATFORM_FORMS(MultiplyWrapping); }

// Products worked by hand, the wrapping ones among them (-2^31 x -1 = 2^31, 2^16 x 2^16 = 2^32, (2^31 - 1)^2 =
// 2^62 - 2^32 + 1), then random words against their 64-bit products; the words past the count stay.
TEST(MultiplyWrapping, ProductsModulo2To32) {
  for (Multiply form : Forms()) {
    std::vector<int32_t> a = {INT32_MIN, 65536, INT32_MAX, -7, 5, 5, 5, 5, 5};
    const std::vector<int32_t> b = {-1, 65536, INT32_MAX, 3, 1, 1, 1, 1, 1};
    form(a.data(), b.data(), 4);
    const std::vector<int32_t> expected = {INT32_MIN, 0, 1, -21, 5, 5, 5, 5, 5};
    EXPECT_EQ(a, expected);
    form(a.data(), b.data(), 0);
    EXPECT_EQ(a, expected);

    std::mt19937 random(3);
    std::vector<int32_t> x(4 * 64), y(x.size());
    for (int32_t& v : x) v = int32_t(random());
    for (int32_t& v : y) v = int32_t(random()) >> (random() % 31);
    std::vector<int32_t> product = x;
    form(product.data(), y.data(), uint32_t(x.size()));
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(product[i], int32_t(uint64_t(int64_t(x[i]) * y[i]))) << i;
    // One run for both: squares.
    std::vector<int32_t> square = x;
    form(square.data(), square.data(), uint32_t(x.size()));
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(square[i], int32_t(uint64_t(int64_t(x[i]) * x[i]))) << i;
  }
}

}  // namespace
}  // namespace zkaudec
