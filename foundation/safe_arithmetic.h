// foundation/safe_arithmetic.h: arithmetic on integers taken from the wire
// or from rows that hold a peer's values, exact for every value they can
// hold: no signed overflow. Each function gives the exact answer whenever
// that answer fits; the saturating ones give the nearest bound otherwise.
// Header only; any thread.
#pragma once
#include <cstdint>

namespace tavrin {

// |a - b| for every pair of signed 64-bit values.
constexpr uint64_t distance_between(int64_t a, int64_t b) {
  return a >= b ? uint64_t(a) - uint64_t(b) : uint64_t(b) - uint64_t(a);
}

// a + b, clamped to the signed 64-bit range.
constexpr int64_t add_saturated(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

// a * b, clamped to the signed 64-bit range.
constexpr int64_t multiply_saturated(int64_t a, int64_t b) {
  int64_t product = 0;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  return (a < 0) == (b < 0) ? INT64_MAX : INT64_MIN;
}

}  // namespace tavrin
