/*
 * Checks 64-bit distance, sum and product at the ends of the range. The distance is unsigned
 * because INT64_MIN to INT64_MAX spans UINT64_MAX, and it must be the same in both directions.
 */
#include "foundation/safe_arithmetic.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(SafeArithmetic, ExactWhereTheAnswerFitsAndClampedWhereItDoesNot) {
  struct pair_case {
    int64_t a, b;
    uint64_t distance;
    int64_t sum, product;
  };
  // INT64_MIN times -1 would be 2^63, one too many, so it clamps to INT64_MAX; the last product
  // clamps downwards.
  const pair_case cases[] = {
      {5, 3, 2, 8, 15},
      {-5, 3, 8, -2, -15},
      {INT64_MIN, INT64_MAX, UINT64_MAX, -1, INT64_MIN},
      {INT64_MAX, INT64_MIN, UINT64_MAX, -1, INT64_MIN},
      {INT64_MAX, 1, uint64_t(INT64_MAX) - 1, INT64_MAX, INT64_MAX},
      {INT64_MIN, -1, uint64_t(INT64_MAX), INT64_MIN, INT64_MAX},
      {INT64_MIN + 1, 0, uint64_t(INT64_MAX), INT64_MIN + 1, 0},
      {-2147483648LL, 864000000000LL, 864000000000ULL + 2147483648ULL,
       864000000000LL - 2147483648LL, INT64_MIN},
  };
  for (const pair_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + ", " + std::to_string(c.b));
    EXPECT_EQ(distance_between(c.a, c.b), c.distance);
    EXPECT_EQ(distance_between(c.b, c.a), c.distance);
    EXPECT_EQ(add_saturated(c.a, c.b), c.sum);
    EXPECT_EQ(multiply_saturated(c.a, c.b), c.product);
  }
}

}  // namespace
}  // namespace tavrin
