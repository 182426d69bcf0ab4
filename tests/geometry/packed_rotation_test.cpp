// Packing rotations into 8 bytes and back.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "geometry/math3d.h"
#include "tests/support/packed_rotation_vectors.h"

namespace tavrin::test {
namespace {

// One stored magnitude step of a packed component.
constexpr float component_step = 1.3487017e-06f;

TEST(PackRotation, MatchesTheSharedVectorsBitForBit) {
  for (const auto& v : packed_rotation_vectors) {
    uint64_t packed = ~0ull;
    pack_rotation({v.x, v.y, v.z, v.w}, packed);
    EXPECT_EQ(packed, v.packed) << v.x << " " << v.y << " " << v.z << " " << v.w;
  }
}

// The packing as first written, one component at a time with a branch per
// comparison: the reference for the choice of the omitted component (ties
// to the earlier one, NaNs never taken) and for every field.
uint64_t pack_one_at_a_time(const quat& q) {
  const float c[4] = {q.x, q.y, q.z, q.w};
  int omitted = 0;
  for (int i = 1; i < 4; ++i)
    if (std::fabs(c[i]) > std::fabs(c[omitted])) omitted = i;
  const bool negate = c[omitted] < 0;
  uint64_t packed = omitted == 3 ? 0 : uint64_t(omitted + 1);
  int field = 0;
  for (int i = 0; i < 4; ++i) {
    if (i == omitted) continue;
    const double scaled = double(std::fabs(c[i])) * 741454.4930826841;
    const uint32_t magnitude = scaled < 524287 ? uint32_t(scaled) : 524287;
    const bool negative = (c[i] < 0) != negate && magnitude != 0;
    packed |= uint64_t(magnitude | (negative ? 0x80000u : 0u)) << (2 + 20 * field++);
  }
  return packed;
}

// Components drawn so that equal magnitudes (ties of either sign), zeros
// of both signs, values at and beyond the cap, infinities, NaNs of both
// signs, subnormals and raw bit patterns meet in every position. The
// public routine and the branching form it replaced on x86-64 both give
// the one-at-a-time packing.
TEST(PackRotation, EqualsTheOneAtATimePackingForEveryKindOfComponent) {
  const float nan = std::bit_cast<float>(0x7fc00000u), infinity = std::bit_cast<float>(0x7f800000u);
  const float special[] = {0.0f,  -0.0f, 0.5f,      -0.5f,      0.70710677f, -0.70710677f, 0.70710683f,
                           1.0f,  -1.0f, 2.0f,      1e-30f,     1.3487017e-06f, nan,      infinity,
                           -infinity, -nan, 1.3487016e-06f, 0.70710671f, 1e-45f, -1e-45f};
  std::mt19937 rng(8609);
  std::normal_distribution<float> normal;
  for (int i = 0; i < 1000000; ++i) {
    quat q;
    for (float* c : {&q.x, &q.y, &q.z, &q.w}) {
      switch (rng() % 5) {
        case 0: *c = std::bit_cast<float>(uint32_t(rng())); break;
        case 1:
        case 2: *c = normal(rng); break;
        default: *c = special[rng() % std::size(special)];
      }
    }
    if (i % 3 == 0) quat_normalize(q);
    const uint64_t expected = pack_one_at_a_time(q);
    uint64_t packed = ~0ull, branching = ~0ull;
    pack_rotation(q, packed);
    math3d_detail::pack_rotation_portable(q, branching);
    ASSERT_EQ(packed, expected) << q.x << " " << q.y << " " << q.z << " " << q.w;
    ASSERT_EQ(branching, expected) << q.x << " " << q.y << " " << q.z << " " << q.w;
  }
}

TEST(PackRotation, NegativeScalarIsStoredAsItsNegation) {
  uint64_t packed = ~0ull;
  pack_rotation({0, 0, 0, -1}, packed);
  EXPECT_EQ(packed, 0u);
  quat q;
  unpack_rotation(packed, q);
  EXPECT_EQ(q.x, 0.0f);
  EXPECT_EQ(q.y, 0.0f);
  EXPECT_EQ(q.z, 0.0f);
  EXPECT_EQ(q.w, 1.0f);
}

TEST(PackRotation, OverLongFieldsAreNormalised) {
  // Three fields at the cap (z left out): their squares pass 1, so z is set
  // to 1 and the whole is normalised.
  const uint64_t full = 3 | (uint64_t(524287) << 2) | (uint64_t(524287) << 22) |
                        (uint64_t(524287) << 42);
  quat q;
  unpack_rotation(full, q);
  const double length =
      std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w);
  EXPECT_NEAR(length, 1.0, 1e-6);
  EXPECT_NEAR(q.x, q.y, 0);
  EXPECT_NEAR(q.z * 0.70710677f, q.x, 1e-6);
  // Bits 62 and 63 carry nothing.
  quat with_top_bits;
  unpack_rotation(full | (uint64_t(3) << 62), with_top_bits);
  EXPECT_EQ(with_top_bits.x, q.x);
  EXPECT_EQ(with_top_bits.z, q.z);
}

TEST(PackRotation, RoundTripOfAMillionRotations) {
  std::mt19937 rng(86);
  std::normal_distribution<double> n;
  float worst = 0;
  for (int i = 0; i < 1000000; ++i) {
    double c[4] = {n(rng), n(rng), n(rng), n(rng)};
    const double length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
    const quat original{float(c[0] / length), float(c[1] / length), float(c[2] / length),
                        float(c[3] / length)};
    uint64_t packed;
    pack_rotation(original, packed);
    ASSERT_EQ(packed >> 62, 0u);
    quat back;
    unpack_rotation(packed, back);
    const float sign = original.x * back.x + original.y * back.y + original.z * back.z +
                               original.w * back.w < 0
                           ? -1.0f
                           : 1.0f;
    worst = std::max({worst, std::fabs(sign * back.x - original.x),
                      std::fabs(sign * back.y - original.y), std::fabs(sign * back.z - original.z),
                      std::fabs(sign * back.w - original.w)});
  }
  // Stored components lose under one step; the rebuilt one a little more.
  EXPECT_LE(worst, 2 * component_step);
}

}  // namespace
}  // namespace tavrin::test
