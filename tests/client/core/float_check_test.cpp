/*
 * Compares the fast float-to-integer conversions with std::floor, stepping through neighbouring
 * floats so that no representable value in a tested stretch is missed.
 */
#include "client/core/float_check.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tavrin {
namespace {

TEST(FloatCheck, ConversionsAgreeWithFloor) {
  EXPECT_NO_FATAL_FAILURE(check_float_conversions());
  // Every float of a few ranges, against floor.
  for (float start : {0.0f, 0.49f, 0.99f, 1.99f, 2.99f, 1023.9f}) {
    float x = start;
    for (int i = 0; i < 300000; ++i, x = std::nextafter(x, 1e9f))
      if (fast_floor(x) != int32_t(std::floor(x))) FAIL() << x;
  }
  for (float x = 65000.0f; x < 66000.0f; x = std::nextafter(x, 70000.0f))
    if (fast_twice_floor_128(x) != 2 * int32_t(std::floor(x * 128.0f))) FAIL() << x;
  // The largest float that still has a fraction, then 2^24, where neighbouring floats are two
  // apart.
  EXPECT_EQ(fast_floor(8388607.5f), 8388607);
  EXPECT_EQ(fast_floor(16777216.0f), 16777216);
}

}  // namespace
}  // namespace tavrin
