#include "client/core/float_check.h"

#include <cmath>
#include <cstring>

#include "foundation/program_error.h"

namespace tavrin {

namespace {

// 1.5 x 2^52: from 2^52 on a double's unit in the last place is 1, so
// adding it rounds x - 0.49999997 to the nearest integer (never a tie),
// which is floor(x) for every float x >= 0 below 2^31, and leaves that
// integer in the low bits of the mantissa.
constexpr double rounding_bias = 6755399441055744.0;
constexpr double below_half = 0.49999997;

int32_t mantissa_integer(double biased) {
  uint64_t bits;
  std::memcpy(&bits, &biased, sizeof bits);
  return int32_t(uint32_t(bits & 0xFFFFFFFFu));
}

struct float_case {
  float x;
  int32_t expected;
};

float below(float x) { return std::nextafter(x, 0.0f); }

}  // namespace

int32_t fast_floor(float x) {
  volatile double sum = (double(x) - below_half) + rounding_bias;
  return mantissa_integer(sum);
}

int32_t fast_twice_floor_128(float x) { return 2 * fast_floor(x * 128.0f); }

void check_float_conversions() {
  const float_case floors[] = {
      {0.0f, 0},         {below(1.0f), 0},          {1.0f, 1},         {below(2.0f), 1},
      {2.0f, 2},         {below(65536.0f), 65535},  {65536.0f, 65536}, {1.0f, 1},
      {65535.0f, 65535},
  };
  for (const float_case& c : floors)
    if (fast_floor(c.x) != c.expected) program_error("fast float conversion (floor) is wrong");
  const float_case twice[] = {
      {0.0f, 0},
      {below(0.0078125f), 0},
      {0.0078125f, 2},
      {below(0.015625f), 2},
      {0.015625f, 4},
      {below(65536.0f), 16777214},
      {65536.0f, 16777216},
      {0.00390625f, 0},
      {65535.996f, 16777214},
  };
  for (const float_case& c : twice)
    if (fast_twice_floor_128(c.x) != c.expected)
      program_error("fast float conversion (twice floor of 128 x) is wrong");
}

}  // namespace tavrin
