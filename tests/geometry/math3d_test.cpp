#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "geometry/math3d.h"
#include "geometry/world_position.h"

namespace tavrin::test {
namespace {

uint64_t pack(const quat& q) {
  uint64_t packed;
  pack_rotation(q, packed);
  return packed;
}

quat random_rotation(std::mt19937& rng) {
  std::normal_distribution<double> n;
  double c[4] = {n(rng), n(rng), n(rng), n(rng)};
  const double length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
  return {float(c[0] / length), float(c[1] / length), float(c[2] / length),
          float(c[3] / length)};
}

TEST(PackedRotation, UnpacksTheStoredComponentsAndRebuildsTheLastOne) {
  quat q;
  unpack_rotation(0, q);  // index 0 (w left out), three zero fields
  EXPECT_EQ(q.x, 0.0f);
  EXPECT_EQ(q.y, 0.0f);
  EXPECT_EQ(q.z, 0.0f);
  EXPECT_EQ(q.w, 1.0f);

  // A negative zero field stays zero; the sign of a non-zero field counts.
  const uint64_t neg_zero_y = 1 | (uint64_t(0x80000) << 2) | (uint64_t(0x80000 | 1000) << 22);
  unpack_rotation(neg_zero_y, q);
  EXPECT_EQ(q.y, 0.0f);
  EXPECT_FALSE(std::signbit(q.y));
  EXPECT_EQ(q.z, -1000 * 1.3487017e-06f);

  // Fields whose squares pass 1: the left-out component becomes 1 and the
  // whole is normalised.
  const uint64_t full = 3 | (uint64_t(524287) << 2) | (uint64_t(524287) << 22) |
                        (uint64_t(524287) << 42);  // z left out
  unpack_rotation(full, q);
  const double length = std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z +
                                  double(q.w) * q.w);
  EXPECT_NEAR(length, 1.0, 1e-6);
  EXPECT_NEAR(q.z, q.x / 0.70710677f, 1e-6);

  // Random rotations come back as themselves or their negation.
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    const quat original = random_rotation(rng);
    unpack_rotation(pack(original), q);
    const float sign = (original.x * q.x + original.y * q.y + original.z * q.z +
                        original.w * q.w) < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(q.x, sign * original.x, 3e-6f);
    EXPECT_NEAR(q.y, sign * original.y, 3e-6f);
    EXPECT_NEAR(q.z, sign * original.z, 3e-6f);
    EXPECT_NEAR(q.w, sign * original.w, 3e-6f);
  }
}

TEST(RotationMatrix, RowVectorFormAndSnappedUnitProducts) {
  // A heading h about the up axis turns (0, 0, 1) into (sin h, 0, cos h).
  for (double h : {-3.0, -1.2, 0.0, 0.4, 2.5}) {
    const quat q{0, float(std::sin(h / 2)), 0, float(std::cos(h / 2))};
    mat3 m;
    quat_to_mat3(q, m);
    vec3 v;
    vec3_mul_mat3({0, 0, 1}, m, v);
    EXPECT_NEAR(v.x, std::sin(h), 1e-6);
    EXPECT_NEAR(v.y, 0.0, 1e-6);
    EXPECT_NEAR(v.z, std::cos(h), 1e-6);
  }
  // A quarter turn about x: every doubled product is 0.99999994 before the
  // snap, so the matrix comes out exact.
  const float half = 0.70710677f;
  mat3 m;
  quat_to_mat3({half, 0, 0, half}, m);
  const float expected[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m.m[i], expected[i]) << i;
  mat4 m4;
  quat_to_mat4({half, 0, 0, half}, m4);
  const float expected4[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m4.m[i], expected4[i]) << i;
}

TEST(MatrixProducts, ProductsTransformLikeTheirFactorsInTurn) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> offset(-500, 500);
  for (int i = 0; i < 200; ++i) {
    mat34 a, b;
    mat3 ra, rb;
    quat_to_mat3(random_rotation(rng), ra);
    quat_to_mat3(random_rotation(rng), rb);
    for (int k = 0; k < 9; ++k) a.r[k] = ra.m[k], b.r[k] = rb.m[k];
    a.t = {offset(rng), offset(rng), offset(rng)};
    b.t = {offset(rng), offset(rng), offset(rng)};
    const vec3 p{offset(rng), offset(rng), offset(rng)};
    vec3 step, twice, once;
    vec3_transform_mat34(p, a, step);
    vec3_transform_mat34(step, b, twice);
    mat34 ab;
    mat34_mul(a, b, ab);
    vec3_transform_mat34(p, ab, once);
    EXPECT_NEAR(once.x, twice.x, 2e-3);
    EXPECT_NEAR(once.y, twice.y, 2e-3);
    EXPECT_NEAR(once.z, twice.z, 2e-3);

    mat4 a4, b4, ab4;
    quat_to_mat4(random_rotation(rng), a4);
    quat_to_mat4(random_rotation(rng), b4);
    a4.m[12] = a.t.x, a4.m[13] = a.t.y, a4.m[14] = a.t.z;
    b4.m[12] = b.t.x, b4.m[13] = b.t.y, b4.m[14] = b.t.z;
    mat4_mul(a4, b4, ab4);
    vec4 s4, t4, o4;
    vec4_mul_mat4({p.x, p.y, p.z, 1}, a4, s4);
    vec4_mul_mat4(s4, b4, t4);
    vec4_mul_mat4({p.x, p.y, p.z, 1}, ab4, o4);
    EXPECT_NEAR(o4.x, t4.x, 2e-3);
    EXPECT_NEAR(o4.y, t4.y, 2e-3);
    EXPECT_NEAR(o4.z, t4.z, 2e-3);
    EXPECT_EQ(o4.w, 1.0f);
  }
  mat4 identity, product;
  mat4_identity(identity);
  quat_to_mat4({0.5f, 0.5f, 0.5f, 0.5f}, product);
  mat4 same;
  mat4_mul(product, identity, same);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(same.m[k], product.m[k]);
}

TEST(VectorConversions, IntegerTriplesToFloats) {
  const uint16_t u[3] = {0, 65535, 1234};
  const int16_t s[3] = {-32768, 32767, -1};
  const int32_t h[3] = {150, -250, 1};
  vec3 v;
  u16vec3_to_vec3(u, v);
  EXPECT_EQ(v.y, 65535.0f);
  i16vec3_to_vec3(s, v);
  EXPECT_EQ(v.x, -32768.0f);
  EXPECT_EQ(v.z, -1.0f);
  hundredths_to_vec3(h, v);
  EXPECT_EQ(v.x, 1.5f);
  EXPECT_EQ(v.y, -2.5f);
  EXPECT_EQ(v.z, 0.01f);
}

// A 24.8 position (x, z, up) from areas, level and millimetres.
struct fixed {
  uint32_t v[3];
};
fixed at(uint32_t area_x, uint32_t x_mm, uint32_t area_z, uint32_t z_mm, int32_t level,
         uint32_t up_mm) {
  return {{area_x << 24 | x_mm << 8, area_z << 24 | z_mm << 8,
           uint32_t(level) << 24 | up_mm << 8}};
}

TEST(WorldPositions, DistancesWrapHorizontallyOnly) {
  struct row {
    fixed a, b;
    int32_t centimetres;
    float metres;
  };
  const row rows[] = {
      {at(3, 1000, 7, 500, 0, 10), at(3, 2234, 7, 500, 0, 10), 123, 1.234f},
      // Areas 255 and 0 lie next to each other along x and along z.
      {at(255, 65000, 4, 0, 0, 0), at(0, 1000, 4, 0, 0, 0), 153, 1.536f},
      {at(9, 0, 0, 100, 0, 0), at(9, 0, 255, 65436, 0, 0), 20, 0.2f},
      // 3-4-5 over three axes.
      {at(1, 0, 1, 0, 0, 0), at(1, 3000, 1, 4000, 0, 0), 500, 5.0f},
      // Levels do not wrap: level -1 to level 1 is two levels up.
      {at(0, 0, 0, 0, -1, 0), at(0, 0, 0, 0, 1, 0), 13107, 131.072f},
  };
  for (const row& r : rows) {
    EXPECT_EQ(world_position_distance(r.a.v, r.b.v), r.centimetres);
    EXPECT_EQ(world_position_distance(r.b.v, r.a.v), r.centimetres);
    EXPECT_FLOAT_EQ(fixed_position_distance(r.a.v, r.b.v), r.metres);
  }
  // The up value keeps its sign through the shift; x and z do not.
  mm_position m;
  const fixed low = at(200, 1, 201, 2, -3, 5);
  fixed_to_int_shr8(low.v, m);
  EXPECT_EQ(m.x, (200 << 16) + 1);
  EXPECT_EQ(m.z, (201 << 16) + 2);
  EXPECT_EQ(m.up, -3 * 65536 + 5);
}

}  // namespace
}  // namespace tavrin::test
