// The edge cases of the math library, one table per family.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>

#include "geometry/math3d.h"

namespace tavrin::test {
namespace {

constexpr double pi = std::numbers::pi;
// The largest float below 0.5, exactly one float step away. The table's 0.4999999f lies a few
// steps lower and must stay as it is.
constexpr float below_half = 0.49999997f;

TEST(QuatMul, SnapsOnlyTheFloatJustBelowOneHalf) {
  // b = identity copies a's components through the product unchanged, so
  // each row's value reaches the snap exactly.
  const struct {
    float in, out;
  } rows[] = {{below_half, 0.5f}, {-below_half, -0.5f}, {0.4999999f, 0.4999999f},
              {-0.4999999f, -0.4999999f}, {0.5f, 0.5f}, {0.25f, 0.25f}};
  for (const auto& r : rows) {
    quat q;
    quat_mul({r.in, r.in, r.in, r.in}, {0, 0, 0, 1}, q);
    EXPECT_EQ(q.x, r.out) << r.in;
    EXPECT_EQ(q.y, r.out) << r.in;
    EXPECT_EQ(q.z, r.out) << r.in;
    EXPECT_EQ(q.w, r.out) << r.in;
    float v = r.in;
    snap_half(&v);
    EXPECT_EQ(v, r.out) << r.in;
  }
  // The Hamilton product: i j = k, and the result may be an input.
  quat a{1, 0, 0, 0};
  // The result overwrites the first operand, so the product must finish reading a before it stores
  // anything.
  quat_mul(a, {0, 1, 0, 0}, a);
  EXPECT_EQ(a.z, 1.0f);
  EXPECT_EQ(a.x, 0.0f);
  EXPECT_EQ(a.w, 0.0f);
  quat c;
  quat_conjugate({1, 2, 3, 4}, c);
  EXPECT_EQ(c.x, -1.0f);
  EXPECT_EQ(c.w, 4.0f);
}

// The 65 headings run from -pi to pi in steps of pi / 32, both ends included, and the components
// are compared exactly, not within a tolerance.
TEST(QuatAngles, HeadingAloneMatchesQuatFromHeadingAndComesBack) {
  for (int i = -32; i <= 32; ++i) {
    const double h = pi * i / 32;
    quat by_angles, by_heading;
    quat_from_angles(h, 0, 0, by_angles);
    quat_from_heading(h, by_heading);
    float y = by_heading.y, w = by_heading.w;
    // quat_from_heading's components go through the same snap before the exact comparison, so a
    // value just below one half can't make the two forms differ.
    snap_half(&y);
    snap_half(&w);
    EXPECT_EQ(by_angles.x, 0.0f) << h;
    EXPECT_EQ(by_angles.y, y) << h;
    EXPECT_EQ(by_angles.z, 0.0f) << h;
    EXPECT_EQ(by_angles.w, w) << h;
    // -pi and pi are the same turn.
    const double back = quat_to_heading(by_angles);
    // The remainder folds a difference of a whole turn to 0, which is needed when -pi comes back
    // as pi.
    EXPECT_NEAR(std::remainder(back - h, 2 * pi), 0.0, 1e-6) << h;
  }
  // (0, 0, 1) times the heading's matrix is (sin h, 0, cos h).
  for (double h : {-2.0, 0.3, 1.7}) {
    quat q;
    quat_from_heading(h, q);
    mat3 m;
    quat_to_mat3(q, m);
    vec3 v;
    // With row vectors, (0, 0, 1) picks out the third row of the matrix.
    vec3_mul_mat3({0, 0, 1}, m, v);
    EXPECT_NEAR(v.x, std::sin(h), 1e-6);
    EXPECT_NEAR(v.z, std::cos(h), 1e-6);
  }
}

TEST(QuatAngles, StraightUpPutsTheWholeTurnInTheHeading) {
  const struct {
    double heading, pitch, roll;
  } rows[] = {{0.0, pi / 2, 0.0}, {0.7, pi / 2, 0.0}, {0.5, pi / 2, 0.3},
              {0.5, -pi / 2, 0.3}, {-3.0, pi / 2, 0.4}};
  for (const auto& r : rows) {
    quat q;
    quat_from_angles(r.heading, r.pitch, r.roll, q);
    double h, p, roll;
    quat_to_angles(q, h, p, roll);
    EXPECT_EQ(p, r.pitch);
    EXPECT_EQ(roll, 0.0);
    EXPECT_LE(std::fabs(h), pi);
    // The heading alone, at that pitch, is the same rotation.
    quat again;
    quat_from_angles(h, p, 0, again);
    const double dot = double(q.x) * again.x + double(q.y) * again.y + double(q.z) * again.z +
                       double(q.w) * again.w;
    // A quaternion and its negation are the same rotation, so a dot product of -1 is as good as 1.
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-6) << r.heading << " " << r.roll;
  }
}

TEST(Mat3ToQuat, IdentityTakesTheLastCase) {
  mat3 identity;
  // Only the diagonal is set; the other six entries rely on a new mat3 being zero.
  identity.m[0] = identity.m[4] = identity.m[8] = 1;
  quat q;
  mat3_to_quat(identity, q);
  EXPECT_EQ(q.x, 0.0f);
  EXPECT_EQ(q.y, 0.0f);
  EXPECT_EQ(q.z, 0.0f);
  EXPECT_EQ(q.w, 1.0f);
  // Each of the four cases gives back its rotation (or its negation).
  const quat rows[] = {{0.9f, 0.1f, 0.3f, 0.2f},   // m22 < 0, m00 > m11
                       {0.1f, 0.9f, 0.3f, 0.2f},   // m22 < 0 otherwise
                       {0.5f, -0.5f, 0.7f, 0.1f},  // m22 >= 0, m00 < -m11
                       {0.1f, 0.2f, 0.3f, 0.9f}};  // m22 >= 0 otherwise
  for (quat r : rows) {
    // The rows are not all unit length: the squares of the first sum to 0.95. The loop variable is
    // a copy, so the table keeps its values.
    quat_normalize(r);
    mat3 m;
    quat_to_mat3(r, m);
    mat3_to_quat(m, q);
    // mat3_to_quat may return either sign of the same rotation, so the expected values are flipped
    // to the side of the answer.
    const float sign = q.x * r.x + q.y * r.y + q.z * r.z + q.w * r.w < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(q.x, sign * r.x, 1e-6);
    EXPECT_NEAR(q.y, sign * r.y, 1e-6);
    EXPECT_NEAR(q.z, sign * r.z, 1e-6);
    EXPECT_NEAR(q.w, sign * r.w, 1e-6);
  }
}

// The dot product of the inputs is -1. A blend without a sign flip would cancel to zero at t =
// 0.5. Even at t = 1 the answer is q, not minus_q, so it is the second input that gets flipped.
TEST(QuatSlerp, OppositeSignsAreTheSameRotation) {
  const quat q{0.36f, 0.48f, 0.64f, -0.48f};
  const quat minus_q{-q.x, -q.y, -q.z, -q.w};
  for (float t : {0.0f, 0.25f, 0.5f, 0.9f, 1.0f}) {
    quat out;
    quat_slerp(q, minus_q, t, out);
    EXPECT_NEAR(out.x, q.x, 1e-6) << t;
    EXPECT_NEAR(out.y, q.y, 1e-6) << t;
    EXPECT_NEAR(out.z, q.z, 1e-6) << t;
    EXPECT_NEAR(out.w, q.w, 1e-6) << t;
  }
}

TEST(Scalars, ReducedSineFloatExponentAndHundredths) {
  const struct {
    double a;
    float sine;
  } sines[] = {{7 * pi / 2, -1.0f}, {pi / 2, 1.0f}, {-5 * pi / 2, -1.0f}, {0.0, 0.0f}};
  // 7 pi / 2 less two turns is -pi / 2, and -5 pi / 2 plus one turn is the same angle, so both
  // give exactly -1 as a float.
  for (const auto& r : sines) EXPECT_EQ(sin_reduced(r.a), r.sine) << r.a;
  EXPECT_EQ(cos_reduced(0.0), 1.0f);
  // A huge angle is reduced in one step instead of turn by turn.
  EXPECT_LE(std::fabs(sin_reduced(1e15)), 1.0f);
  EXPECT_TRUE(std::isnan(sin_reduced(INFINITY)));
  EXPECT_TRUE(std::isnan(sin_reduced(NAN)));

  const struct {
    float f;
    int32_t exponent;
  } exponents[] = {{1.0f, 0}, {8.0f, 3}, {0.5f, -1}, {3.0f, 1}};
  // The exponent is the floor of the base-2 logarithm: 3 = 1.5 * 2^1 gives 1.
  for (const auto& r : exponents) EXPECT_EQ(float_exponent(r.f), r.exponent) << r.f;

  EXPECT_NEAR(asin_f64(1.0), pi / 2, 1e-15);
  EXPECT_NEAR(acos_f64(0.5), pi / 3, 1e-15);

  const struct {
    vec3 v;
    int32_t out[3];
  } hundredths[] = {
      {{0.005f, 0.015f, 0.025f}, {0, 2, 2}},  // halves to even after the f32 product
      {{-0.005f, -0.015f, -1.234f}, {0, -2, -123}},
      {{83886.07f, -83886.07f, 0.0f}, {8388607, -8388607, 0}},
      {{1e9f, -1e12f, NAN}, {2147483647, -2147483647 - 1, 0}},
  };
  for (const auto& r : hundredths) {
    int32_t out[3];
    // Values beyond the int32 range stop at its ends and NaN becomes 0. A plain cast of such
    // floats would be undefined behaviour.
    vec3_to_hundredths(r.v, out);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], r.out[i]) << r.v.x << " " << i;
  }
}

TEST(Vectors, FrameCoordinatesLerpAndQuadraticRoots) {
  mat34 frame;
  quat q{0.36f, 0.48f, 0.64f, -0.48f};
  mat3 rotation;
  quat_to_mat3(q, rotation);
  for (int i = 0; i < 9; ++i) frame.r[i] = rotation.m[i];
  frame.t = {1500.25f, -20.5f, 64000.0f};
  vec3 out;
  // The frame's own origin must come out as exactly 0, which holds when the translation is
  // subtracted before rotating.
  vec3_to_frame_coords(frame.t, frame, out);
  EXPECT_EQ(out.x, 0.0f);
  EXPECT_EQ(out.y, 0.0f);
  EXPECT_EQ(out.z, 0.0f);
  // It undoes the frame's own transform.
  vec3 moved, back;
  // Near 64000 floats are 1/256 apart, so the moved point has already lost digits, and the way
  // back is checked only to 1e-2.
  vec3_transform_mat34({10, 20, 30}, frame, moved);
  vec3_to_frame_coords(moved, frame, back);
  EXPECT_NEAR(back.x, 10, 1e-2);
  EXPECT_NEAR(back.y, 20, 1e-2);
  EXPECT_NEAR(back.z, 30, 1e-2);

  // Filled with 9 so that the check on w shows vec3_lerp writes a 0 there.
  vec4 lerped{9, 9, 9, 9};
  vec3_lerp({0, 10, -4}, {10, 20, 4}, 0.25f, lerped);
  EXPECT_EQ(lerped.x, 2.5f);
  EXPECT_EQ(lerped.y, 12.5f);
  EXPECT_EQ(lerped.z, -2.0f);
  EXPECT_EQ(lerped.w, 0.0f);

  vec3 c;
  vec3_cross({1, 0, 0}, {0, 1, 0}, c);
  EXPECT_EQ(c.z, 1.0f);
  EXPECT_EQ(vec3_dot({1, 2, 3}, {4, 5, 6}), 32.0);
  EXPECT_EQ(vec3_length({3, 4, 12}), 13.0f);
  // The difference, -65535, doesn't fit an int16_t, and its square doesn't fit an int32_t, so the
  // arithmetic has to be done in a wider type.
  const int16_t a[3] = {-32768, 0, 0}, b[3] = {32767, 0, 0};
  EXPECT_EQ(i16vec3_distance(a, b), 65535.0f);

  const struct {
    double a, b, c;
    float limit;
    bool found;
    float t;
  } roots[] = {
      {1, -3, 2, 10, true, 1},     // roots 1 and 2
      {1, -3, 2, 0.5f, false, 0},  // the limit is below the smaller root
      {1, 1, -2, 10, true, 0},     // roots -2 and 1: the negative one gives 0
      {1, 3, 2, 10, false, 0},     // both roots below 0
      {1, 0, 1, 10, false, 0},     // no real root
      {0, 0, 0, 10, false, 0},     // not a number
  };
  for (const auto& r : roots) {
    // The 99 shows that t is written on failure too: each row that finds no root expects 0.
    float t = 99;
    EXPECT_EQ(solve_quadratic_min_root(r.a, r.b, r.c, r.limit, t), r.found) << r.a << r.b << r.c;
    EXPECT_EQ(t, r.t);
  }
}

TEST(Degenerate, ZeroVectorsAndSingularMatricesGiveNoNaN) {
  vec3 v{0, 0, 0};
  vec3_normalize(v);
  EXPECT_EQ(v.x, 0.0f);
  vec3 out{1, 1, 1};
  vec3_normalize_to({0, 0, 0}, out);
  EXPECT_EQ(out.y, 0.0f);
  vec3_normalize_to({0, 3, 4}, out);
  EXPECT_EQ(out.z, 0.8f);
  // A zero quaternion stays zero; it is not replaced by the identity.
  quat q{0, 0, 0, 0};
  quat_normalize(q);
  EXPECT_EQ(q.w, 0.0f);

  mat3 singular;  // rows (1 2 3), (2 4 6), (0 0 1)
  const float s[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
  for (int i = 0; i < 9; ++i) singular.m[i] = s[i];
  // The second row is twice the first. With such small integers the products are exact, so the
  // determinant is exactly 0.
  EXPECT_EQ(mat3_determinant(singular), 0.0);
  mat3 inverse;
  mat3_invert(singular, inverse);
  // A matrix that can't be inverted gives the identity. The diagonal of a 3x3 is at indices 0, 4
  // and 8, and that of the 4x4 below at multiples of 5.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(inverse.m[i], i % 4 == 0 ? 1.0f : 0.0f) << i;
  mat4 zero, inverse4;
  mat4_invert(zero, inverse4);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(inverse4.m[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
}

TEST(Matrices, TransposeFormsAgreeAndScaleInPlace) {
  mat4 m;
  // Every entry gets a different value, so an entry that lands in the wrong place is noticed.
  for (int i = 0; i < 16; ++i) m.m[i] = float(i);
  mat4 t;
  mat4_transpose(m, t);
  float direct[16];
  mat4_transpose(m, direct);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(t.m[i * 4 + j], m.m[j * 4 + i]);
      EXPECT_EQ(direct[i * 4 + j], m.m[j * 4 + i]);
    }
  // Written straight into m, entry 1 would take the 4 from entry 4 before entry 4 had read the old
  // 1.
  mat4_transpose(m, m);  // in place through the temporary
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.m[i], t.m[i]);

  mat3 a;
  for (int i = 0; i < 9; ++i) a.m[i] = float(i);
  mat3_scale(a, 2, a);
  EXPECT_EQ(a.m[8], 16.0f);
}

}  // namespace
}  // namespace tavrin::test
