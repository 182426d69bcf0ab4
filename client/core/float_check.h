// client/core/float_check.h: the fast float-to-integer conversions of the
// engine and their start-up check.
//
// Both add a large power of two (less 0.49999997) so that the sum's
// mantissa holds the rounded-down integer, and take those mantissa bits:
//   fast_floor(x)               floor(x), 0 <= x < 2^31
//   fast_twice_floor_128(x)     2 x floor(128 x)
// check_float_conversions runs a fixed table of edge values through both;
// a wrong result is a program error.
#pragma once
#include <cstdint>

namespace tavrin {

int32_t fast_floor(float x);
int32_t fast_twice_floor_128(float x);
void check_float_conversions();

}  // namespace tavrin
