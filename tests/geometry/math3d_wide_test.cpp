// The four-double forms of quat_mul, mat4_mul, mat4_invert and quat_slerp,
// and the eight-double forms of mat4_mul and mat4_invert, against the
// portable forms on seeded inputs: every result bit for bit the same.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "geometry/math3d.h"

namespace tavrin::test {
namespace {

constexpr int sample_count = 200000;

// Floats of every kind the routines meet: unit-range values, wide
// magnitudes, exact zeros of both signs, the snap values and their
// neighbours, tiny values whose products are subnormal in float, and a few
// repeated values far apart in size, whose large products cancel exactly so
// that the order of the additions shows in the result.
float random_component(std::mt19937& rng) {
  static const float special[] = {0.0f,        -0.0f,       1.0f,       -1.0f,
                                  0.49999997f, -0.49999997f, 0.5f,       -0.5f,
                                  0.4999999f,  0.70710677f, 1e-30f,     -1e-30f};
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_real_distribution<float> unit(-1, 1);
  std::uniform_int_distribution<int> exponent(-60, 60);
  std::uniform_int_distribution<size_t> pick(0, std::size(special) - 1);
  switch (kind(rng)) {
    case 0: return special[pick(rng)];
    case 1:
    case 2: return std::ldexp(unit(rng), exponent(rng));
    case 3:
    case 4: {
      const float mantissa[] = {1.0f, -1.0f, 3.0f, -3.0f};
      const int far_apart[] = {-30, 0, 30};
      return std::ldexp(mantissa[rng() % 4], far_apart[rng() % 3]);
    }
    default: return unit(rng);
  }
}

quat random_quat(std::mt19937& rng) {
  quat q{random_component(rng), random_component(rng), random_component(rng),
         random_component(rng)};
  // Half of them unit rotations, whose products meet the snaps.
  if (rng() % 2) quat_normalize(q);
  return q;
}

mat4 random_matrix(std::mt19937& rng) {
  mat4 m;
  switch (rng() % 4) {
    case 0:  // A rotation, scaled, with a translation row.
      quat_to_mat4(random_quat(rng), m);
      for (int i = 0; i < 3; ++i) m.m[i * 4 + i] *= 1.5f;
      for (int c = 0; c < 3; ++c) m.m[12 + c] = random_component(rng) * 1000;
      break;
    case 1:  // Two equal rows: singular.
      for (float& v : m.m) v = random_component(rng);
      for (int c = 0; c < 4; ++c) m.m[8 + c] = m.m[4 + c];
      break;
    default:
      for (float& v : m.m) v = random_component(rng);
  }
  return m;
}

template <typename T>
bool same_bits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Every processor with 512-bit vectors also has the 256-bit ones with
// fused multiply-add, so the eight-double form is tested within these.
class WideMath : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!math3d_detail::use_wide_path) GTEST_SKIP() << "no 256-bit vectors with fused multiply-add on this processor";
  }
};

// Each vector form of mat4_mul that this processor can run.
struct mat4_mul_form {
  const char* name;
  void (*multiply)(const mat4& a, const mat4& b, mat4& out);
};

std::vector<mat4_mul_form> runnable_mat4_mul_forms() {
  std::vector<mat4_mul_form> forms;
  if (math3d_detail::use_wide_path) forms.push_back({"four doubles", math3d_detail::mat4_mul_wide});
  if (math3d_detail::use_avx512_path) forms.push_back({"eight doubles", math3d_detail::mat4_mul_avx512});
  return forms;
}

// Each vector form of mat4_invert that this processor can run.
struct mat4_invert_form {
  const char* name;
  void (*invert)(const mat4& m, mat4& out);
};

std::vector<mat4_invert_form> runnable_mat4_invert_forms() {
  std::vector<mat4_invert_form> forms;
  if (math3d_detail::use_wide_path) forms.push_back({"four doubles", math3d_detail::mat4_invert_wide});
  if (math3d_detail::use_avx512_path) forms.push_back({"eight doubles", math3d_detail::mat4_invert_avx512});
  return forms;
}

TEST_F(WideMath, QuatMulEqualsPortable) {
  std::mt19937 rng(8601);
  for (int i = 0; i < sample_count; ++i) {
    const quat a = random_quat(rng), b = random_quat(rng);
    quat wide, portable;
    math3d_detail::quat_mul_wide(a, b, wide);
    math3d_detail::quat_mul_portable(a, b, portable);
    ASSERT_TRUE(same_bits(wide, portable)) << "sample " << i;
  }
}

// Any float at all: raw bit patterns (NaNs of both signs, quiet and
// signalling, infinities, subnormals), and picked values whose products
// overflow, land among the subnormals, cancel to zeros of either sign or
// round to the snapped halves.
float any_float(std::mt19937& rng) {
  static const float picked[] = {0.0f,         -0.0f,       std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(), std::bit_cast<float>(0xffc00000u),
                                 std::bit_cast<float>(0x7f800001u), std::numeric_limits<float>::denorm_min(),
                                 -std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(),
                                 std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                                 0x1p-70f,     -0x1p-70f,   0x1p70f,    0.49999997f, -0.49999997f,
                                 0.5f,         1.0f,        -1.0f,      0.70710677f};
  switch (rng() % 4) {
    case 0: return std::bit_cast<float>(uint32_t(rng()));
    case 1: return picked[rng() % std::size(picked)];
    // Subnormal bit patterns of both signs.
    case 2: return std::bit_cast<float>(uint32_t(rng()) & 0x807fffffu);
    default: return random_component(rng);
  }
}

// Equal bits, or a NaN on both sides: which NaN a NaN result carries is
// left to each form's operand order.
bool same_floats(const float* a, const float* b, int count) {
  for (int i = 0; i < count; ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    if (std::bit_cast<uint32_t>(a[i]) != std::bit_cast<uint32_t>(b[i])) return false;
  }
  return true;
}

bool same_floats(const quat& a, const quat& b) {
  const float fa[] = {a.x, a.y, a.z, a.w}, fb[] = {b.x, b.y, b.z, b.w};
  return same_floats(fa, fb, 4);
}

TEST_F(WideMath, QuatMulEqualsPortableForAnyFloats) {
  std::mt19937 rng(8609);
  std::uniform_real_distribution<float> unit(-1, 1);
  for (int i = 0; i < 4'000'000; ++i) {
    quat a{any_float(rng), any_float(rng), any_float(rng), any_float(rng)};
    quat b{any_float(rng), any_float(rng), any_float(rng), any_float(rng)};
    // A quarter with one factor a unit rotation, whose products meet the
    // snaps and the cancellations more often.
    if (i % 4 == 0) {
      a = {unit(rng), unit(rng), unit(rng), unit(rng)};
      quat_normalize(a);
    }
    quat wide, portable;
    math3d_detail::quat_mul_wide(a, b, wide);
    math3d_detail::quat_mul_portable(a, b, portable);
    ASSERT_TRUE(same_floats(wide, portable)) << "sample " << i;
  }
}

TEST_F(WideMath, Mat4MulEqualsPortable) {
  for (const mat4_mul_form& form : runnable_mat4_mul_forms()) {
    std::mt19937 rng(8602);
    for (int i = 0; i < sample_count; ++i) {
      const mat4 a = random_matrix(rng), b = random_matrix(rng);
      mat4 wide, portable;
      form.multiply(a, b, wide);
      math3d_detail::mat4_mul_portable(a, b, portable);
      ASSERT_TRUE(same_bits(wide, portable)) << form.name << ", sample " << i;
    }
  }
}

// Any floats in both matrices (NaNs, infinities, subnormals, products that
// overflow f32 or cancel), a quarter with a rotation on one side.
TEST_F(WideMath, Mat4MulEqualsPortableForAnyFloats) {
  for (const mat4_mul_form& form : runnable_mat4_mul_forms()) {
    std::mt19937 rng(8611);
    for (int i = 0; i < 1'000'000; ++i) {
      mat4 a, b;
      for (float& v : a.m) v = any_float(rng);
      for (float& v : b.m) v = any_float(rng);
      if (i % 4 == 0) a = random_matrix(rng);
      mat4 wide, portable;
      form.multiply(a, b, wide);
      math3d_detail::mat4_mul_portable(a, b, portable);
      ASSERT_TRUE(same_floats(wide.m, portable.m, 16)) << form.name << ", sample " << i;
    }
  }
}

TEST_F(WideMath, Mat4InvertEqualsPortable) {
  for (const mat4_invert_form& form : runnable_mat4_invert_forms()) {
    std::mt19937 rng(8603);
    for (int i = 0; i < sample_count; ++i) {
      const mat4 m = random_matrix(rng);
      mat4 wide, portable;
      form.invert(m, wide);
      math3d_detail::mat4_invert_portable(m, portable);
      ASSERT_TRUE(same_bits(wide, portable)) << form.name << ", sample " << i;
    }
  }
}

// Any floats (a NaN or infinite determinant, or a factor beyond f32, gives
// the identity), a quarter of them transforms and singular matrices.
TEST_F(WideMath, Mat4InvertEqualsPortableForAnyFloats) {
  for (const mat4_invert_form& form : runnable_mat4_invert_forms()) {
    std::mt19937 rng(8612);
    for (int i = 0; i < 1'000'000; ++i) {
      mat4 m;
      for (float& v : m.m) v = any_float(rng);
      if (i % 4 == 0) m = random_matrix(rng);
      mat4 wide, portable;
      form.invert(m, wide);
      math3d_detail::mat4_invert_portable(m, portable);
      ASSERT_TRUE(same_floats(wide.m, portable.m, 16)) << form.name << ", sample " << i;
    }
  }
}

// Every path of the vector slerp against the portable one: pairs of every
// kind of component (zeros, tiny and huge magnitudes, so that lengths of 0
// and factors beyond f32 come up), near-equal and near-opposite pairs (the
// linear weights), and t at, between and beyond the ends (angles past pi/2
// take the library's sin).
TEST_F(WideMath, SlerpEqualsPortable) {
  std::mt19937 rng(8608);
  std::uniform_real_distribution<float> small(-1e-3f, 1e-3f), spread(-1.5f, 2.5f);
  const float ends[] = {0.0f, -0.0f, 1.0f, 0.5f, 1e-30f, 0.99999994f, -1.0f, 2.0f, 3.0f};
  for (int i = 0; i < sample_count; ++i) {
    const quat a = random_quat(rng);
    quat b = random_quat(rng);
    if (i % 5 == 0) {
      b = {a.x + small(rng), a.y + small(rng), a.z + small(rng), a.w + small(rng)};
      if (i % 10 == 0) b = {-b.x, -b.y, -b.z, -b.w};
    }
    const float t = i % 3 == 0 ? ends[rng() % std::size(ends)] : spread(rng);
    quat wide, portable;
    math3d_detail::quat_slerp_wide(a, b, t, wide);
    math3d_detail::quat_slerp_portable(a, b, t, portable);
    ASSERT_TRUE(same_bits(wide, portable)) << "sample " << i;
  }
  // Zero quaternions: a zero length leaves the sums as they are.
  const quat zero{0, 0, 0, 0}, negative_zero{-0.0f, -0.0f, -0.0f, -0.0f};
  for (const quat* q : {&zero, &negative_zero}) {
    quat wide, portable;
    math3d_detail::quat_slerp_wide(*q, zero, 0.25f, wide);
    math3d_detail::quat_slerp_portable(*q, zero, 0.25f, portable);
    EXPECT_TRUE(same_bits(wide, portable));
  }
}

// The snaps by the bit pattern: only ±0.49999997 move, to ±0.5; their
// neighbours, large values with the same low bits and NaNs stay.
TEST_F(WideMath, QuatMulSnapsOnlyTheFloatsJustBelowAHalf) {
  const float large_same_low_bits = std::bit_cast<float>(0x7effffffu);
  const float quiet_nan = std::bit_cast<float>(0x7fc00000u);
  struct snap_case {
    float in, out;
  };
  const snap_case cases[] = {{0.49999997f, 0.5f},          {-0.49999997f, -0.5f},
                             {0.49999994f, 0.49999994f},   {-0.49999994f, -0.49999994f},
                             {0.4999999f, 0.4999999f},     {0.5f, 0.5f},
                             {0.50000006f, 0.50000006f},   {large_same_low_bits, large_same_low_bits},
                             {0.99999994f, 0.99999994f}};
  const quat identity{0, 0, 0, 1};
  for (const snap_case& c : cases) {
    const quat b{c.in, -c.in, c.in, c.in};
    quat wide, portable;
    math3d_detail::quat_mul_wide(identity, b, wide);
    math3d_detail::quat_mul_portable(identity, b, portable);
    EXPECT_TRUE(same_bits(wide, portable)) << c.in;
    EXPECT_EQ(std::bit_cast<uint32_t>(wide.x), std::bit_cast<uint32_t>(c.out)) << c.in;
    EXPECT_EQ(std::bit_cast<uint32_t>(wide.y), std::bit_cast<uint32_t>(-c.out)) << c.in;
  }
  quat wide;
  math3d_detail::quat_mul_wide(identity, quat{quiet_nan, 0, 0, 1}, wide);
  EXPECT_TRUE(std::isnan(wide.x));
}

// A row of -0 products sums to +0 on both forms (the portable sum starts
// from +0); a singular matrix inverts to the identity.
TEST_F(WideMath, SignedZeroSumsAndSingularMatrices) {
  mat4 negative_zeros, ones, identity;
  for (float& v : negative_zeros.m) v = -0.0f;
  for (float& v : ones.m) v = 1.0f;
  mat4_identity(identity);
  mat4 wide, portable;
  math3d_detail::mat4_mul_portable(negative_zeros, ones, portable);
  for (const mat4_mul_form& form : runnable_mat4_mul_forms()) {
    form.multiply(negative_zeros, ones, wide);
    EXPECT_TRUE(same_bits(wide, portable)) << form.name;
    for (float v : wide.m) EXPECT_EQ(std::bit_cast<uint32_t>(v), 0u) << form.name;
  }
  for (const mat4_invert_form& form : runnable_mat4_invert_forms()) {
    for (const mat4* singular : {&negative_zeros, &ones}) {
      form.invert(*singular, wide);
      EXPECT_TRUE(same_bits(wide, identity)) << form.name;
    }
  }
}

// The result may be one of the inputs on both forms.
TEST_F(WideMath, ResultMayBeAnInput) {
  std::mt19937 rng(8604);
  for (int i = 0; i < 1000; ++i) {
    const quat a = random_quat(rng), b = random_quat(rng);
    quat expected, in_place = a;
    math3d_detail::quat_mul_portable(a, b, expected);
    math3d_detail::quat_mul_wide(in_place, b, in_place);
    ASSERT_TRUE(same_bits(in_place, expected));
    quat interpolated, interpolated_in_place = b;
    math3d_detail::quat_slerp_portable(a, b, 0.3f, interpolated);
    math3d_detail::quat_slerp_wide(a, interpolated_in_place, 0.3f, interpolated_in_place);
    ASSERT_TRUE(same_bits(interpolated_in_place, interpolated));
    const mat4 m = random_matrix(rng), n = random_matrix(rng);
    mat4 product, inverse;
    math3d_detail::mat4_mul_portable(m, n, product);
    for (const mat4_mul_form& form : runnable_mat4_mul_forms()) {
      mat4 left_in_place = m, right_in_place = n, both_in_place = m;
      form.multiply(left_in_place, n, left_in_place);
      form.multiply(m, right_in_place, right_in_place);
      ASSERT_TRUE(same_bits(left_in_place, product)) << form.name;
      ASSERT_TRUE(same_bits(right_in_place, product)) << form.name;
      mat4 square;
      math3d_detail::mat4_mul_portable(m, m, square);
      form.multiply(both_in_place, both_in_place, both_in_place);
      ASSERT_TRUE(same_bits(both_in_place, square)) << form.name;
    }
    math3d_detail::mat4_invert_portable(m, inverse);
    for (const mat4_invert_form& form : runnable_mat4_invert_forms()) {
      mat4 inverse_in_place = m;
      form.invert(inverse_in_place, inverse_in_place);
      ASSERT_TRUE(same_bits(inverse_in_place, inverse)) << form.name;
    }
  }
}

// The public routines give the portable results whichever form they take.
TEST(WideMathDispatch, PublicRoutinesEqualPortable) {
  std::mt19937 rng(8605);
  for (int i = 0; i < 10000; ++i) {
    const quat a = random_quat(rng), b = random_quat(rng);
    quat q, q_portable;
    quat_mul(a, b, q);
    math3d_detail::quat_mul_portable(a, b, q_portable);
    ASSERT_TRUE(same_bits(q, q_portable));
    quat_slerp(a, b, 0.7f, q);
    math3d_detail::quat_slerp_portable(a, b, 0.7f, q_portable);
    ASSERT_TRUE(same_bits(q, q_portable));
    const mat4 m = random_matrix(rng), n = random_matrix(rng);
    mat4 p, p_portable, v, v_portable;
    mat4_mul(m, n, p);
    math3d_detail::mat4_mul_portable(m, n, p_portable);
    ASSERT_TRUE(same_bits(p, p_portable));
    mat4_invert(m, v);
    math3d_detail::mat4_invert_portable(m, v_portable);
    ASSERT_TRUE(same_bits(v, v_portable));
  }
}

}  // namespace
}  // namespace tavrin::test
