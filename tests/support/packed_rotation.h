// tests/support/packed_rotation.h: a packer of rotations written from the
// 8-byte format, for tests that build packed rotations: the largest
// component is left out (ties to the earlier of x, y, z, w) and the
// quaternion negated when it is negative; the others keep 19 magnitude bits
// and a sign, 20 bits each from bit 2.
#pragma once
#include <cmath>
#include <cstdint>

namespace tavrin::test {

inline uint64_t pack_rotation(double x, double y, double z, double w) {
  const double c[4] = {x, y, z, w};
  int largest = 0;
  for (int i = 1; i < 4; ++i)
    if (std::fabs(c[i]) > std::fabs(c[largest])) largest = i;
  const bool negate = c[largest] < 0;
  uint64_t packed = largest == 3 ? 0 : uint64_t(largest + 1);
  int field = 0;
  for (int i = 0; i < 4; ++i) {
    if (i == largest) continue;
    uint64_t magnitude = uint64_t(std::fabs(c[i]) * 741454.4930826841);
    if (magnitude >= 524288) magnitude = 524287;
    const bool negative = (c[i] < 0) != negate && magnitude != 0;
    packed |= (magnitude | (negative ? 0x80000u : 0u)) << (2 + 20 * field++);
  }
  return packed;
}

}  // namespace tavrin::test
