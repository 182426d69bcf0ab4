// The 32-bit packed rotation and the six-byte value.
#include <gtest/gtest.h>

#include "scene/resources/rotation_packing.h"

namespace tavrin::test {
namespace {

struct packing_case {
  quat q;
  uint32_t packed;
};

TEST(RotationPacking, KnownRotationsPackToTheirBits) {
  const packing_case cases[] = {
      {{0, 0, 0, 1}, 0},                 // identity: w left out, fields 0
      {{0, 0, 0, -1}, 0},                // no sign bits on zero fields
      {{-1, 0, 0, 0}, 1},                // x left out
      {{0, 1, 0, 0}, 2},                 // y left out
      {{0, 0, -1, 0}, 3},                // z left out
      {{0.70710678f, 0, 0, 0.70710678f}, 1u | (511u << 22)},   // tie: x left out, w = 511
      {{0.70710678f, 0, 0, -0.70710678f}, 1u | ((511u | 0x200u) << 22)},  // w's sign differs
      {{0.5f, -0.5f, 0.5f, 0.5f}, 1u | ((361u | 0x200u) << 2) | (361u << 12) | (361u << 22)},
  };
  for (const packing_case& c : cases)
    EXPECT_EQ(pack_rotation32(c.q), c.packed) << c.q.x << " " << c.q.y << " " << c.q.z << " " << c.q.w;
}

TEST(RotationPacking, FieldRule) {
  EXPECT_EQ(pack_rotation32_field(false, 0.70710678f), 511u);
  EXPECT_EQ(pack_rotation32_field(true, -0.70710678f), 511u | 0x200u);
  EXPECT_EQ(pack_rotation32_field(true, 0.0f), 0u);   // a zero field never carries the sign bit
  EXPECT_EQ(pack_rotation32_field(true, -0.001f), 0u);
  EXPECT_EQ(pack_rotation32_field(false, 1.0f), 511u);  // limited
}

TEST(RotationPacking, SixByteValueWidensTheCoordinate) {
  const uint8_t in[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  uint8_t out[7];
  unpack_six_byte_value(in, out);
  const uint8_t expected[7] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  EXPECT_EQ(0, std::memcmp(out, expected, 7));
}

}  // namespace
}  // namespace tavrin::test
