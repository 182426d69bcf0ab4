// The math library beside Eigen on seeded random inputs. Eigen keeps
// column vectors, so its rotation matrices are the transposes of ours, and
// the oracle runs in double precision.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <numbers>
#include <random>
#include <string>

#include "geometry/math3d.h"

namespace tavrin::test {
namespace {

constexpr int sample_count = 10000;
constexpr double pi = std::numbers::pi;

// One float step (the spacing of floats) at the magnitude of `scale`.
double float_step(double scale) {
  const float s = float(std::fabs(scale));
  return double(std::nextafter(s, INFINITY)) - s;
}

// |a - b| in float steps at `scale`.
double steps_apart(double a, double b, double scale) {
  return std::fabs(a - b) / float_step(scale);
}

quat random_rotation(std::mt19937& rng) {
  std::normal_distribution<double> n;
  Eigen::Vector4d c(n(rng), n(rng), n(rng), n(rng));
  c.normalize();
  return {float(c[0]), float(c[1]), float(c[2]), float(c[3])};
}

Eigen::Quaterniond to_eigen(const quat& q) { return {q.w, q.x, q.y, q.z}; }

// A well-conditioned matrix: a rotation with each row scaled by 0.5..2.
Eigen::Matrix3d random_matrix3(std::mt19937& rng) {
  std::uniform_real_distribution<double> scale(0.5, 2.0);
  const Eigen::Matrix3d r = to_eigen(random_rotation(rng)).toRotationMatrix();
  return Eigen::Vector3d(scale(rng), scale(rng), scale(rng)).asDiagonal() * r;
}

TEST(MathBesideEigen, QuatMulIsTheHamiltonProduct) {
  std::mt19937 rng(1);
  double worst = 0;
  for (int i = 0; i < sample_count; ++i) {
    const quat a = random_rotation(rng), b = random_rotation(rng);
    quat ours;
    quat_mul(a, b, ours);
    const Eigen::Quaterniond ref = to_eigen(a) * to_eigen(b);
    const double got[4] = {ours.x, ours.y, ours.z, ours.w};
    const double want[4] = {ref.x(), ref.y(), ref.z(), ref.w()};
    for (int k = 0; k < 4; ++k) worst = std::max(worst, steps_apart(got[k], want[k], 1.0));
  }
  // Rounded once from the exact sum: within a float step of 1.0.
  RecordProperty("worst", std::to_string(worst));
  EXPECT_LE(worst, 1.0);
}

TEST(MathBesideEigen, Mat3InvertWithinFloatSteps) {
  std::mt19937 rng(2);
  double worst = 0;
  for (int i = 0; i < sample_count; ++i) {
    const Eigen::Matrix3d e = random_matrix3(rng);
    mat3 m, inverse;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) m.m[r * 3 + c] = float(e(r, c));
    Eigen::Matrix3d exact;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) exact(r, c) = m.m[r * 3 + c];
    const Eigen::Matrix3d ref = exact.inverse();
    mat3_invert(m, inverse);
    const double scale = ref.cwiseAbs().maxCoeff();
    for (int k = 0; k < 9; ++k)
      worst = std::max(worst, steps_apart(inverse.m[k], ref(k / 3, k % 3), scale));
  }
  RecordProperty("worst", std::to_string(worst));
  EXPECT_LE(worst, 4.0);
}

TEST(MathBesideEigen, Mat4InvertWithinFloatSteps) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> offset(-1000, 1000);
  double worst = 0;
  for (int i = 0; i < sample_count; ++i) {
    Eigen::Matrix4d e = Eigen::Matrix4d::Identity();
    e.topLeftCorner<3, 3>() = random_matrix3(rng);
    e.row(3).head<3>() = Eigen::Vector3d(offset(rng), offset(rng), offset(rng));
    mat4 m, inverse;
    Eigen::Matrix4d exact;
    for (int k = 0; k < 16; ++k) {
      m.m[k] = float(e(k / 4, k % 4));
      exact(k / 4, k % 4) = m.m[k];
    }
    const Eigen::Matrix4d ref = exact.inverse();
    mat4_invert(m, inverse);
    // The rotation part and the translation row have their own magnitudes.
    const double rotation_scale = ref.topLeftCorner<3, 3>().cwiseAbs().maxCoeff();
    const double row_scale = ref.row(3).cwiseAbs().maxCoeff();
    for (int k = 0; k < 16; ++k)
      worst = std::max(worst, steps_apart(inverse.m[k], ref(k / 4, k % 4),
                                          k >= 12 ? row_scale : rotation_scale));
  }
  RecordProperty("worst", std::to_string(worst));
  EXPECT_LE(worst, 4.0);
}

TEST(MathBesideEigen, Mat3ToQuatUndoesQuatToMat3) {
  std::mt19937 rng(4);
  double worst = 0;
  for (int i = 0; i < sample_count; ++i) {
    const quat q = random_rotation(rng);
    mat3 m;
    quat_to_mat3(q, m);
    // Our row-vector matrix is Eigen's rotation matrix transposed.
    const Eigen::Matrix3d ref = to_eigen(q).toRotationMatrix().transpose();
    for (int k = 0; k < 9; ++k) worst = std::max(worst, steps_apart(m.m[k], ref(k / 3, k % 3), 1.0));
    quat back;
    mat3_to_quat(m, back);
    const double sign = to_eigen(back).dot(to_eigen(q)) < 0 ? -1 : 1;
    const double got[4] = {back.x, back.y, back.z, back.w};
    const double want[4] = {q.x, q.y, q.z, q.w};
    for (int k = 0; k < 4; ++k) worst = std::max(worst, steps_apart(sign * got[k], want[k], 1.0));
  }
  RecordProperty("worst", std::to_string(worst));
  EXPECT_LE(worst, 2.0);
}

TEST(MathBesideEigen, SlerpFollowsTheShorterArc) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> fraction(0, 1);
  double worst_far = 0, worst_near = 0;
  for (int i = 0; i < sample_count; ++i) {
    const quat a = random_rotation(rng);
    quat b = random_rotation(rng);
    if (i % 2) {  // half of the pairs close together, where the blend is linear
      quat_slerp(a, b, 0.05f, b);
    }
    const float t = fraction(rng);
    quat ours;
    quat_slerp(a, b, t, ours);
    const Eigen::Quaterniond ref = to_eigen(a).slerp(t, to_eigen(b));
    const double d = std::fabs(to_eigen(a).dot(to_eigen(b)));
    const double sign = to_eigen(ours).dot(ref) < 0 ? -1 : 1;
    const double got[4] = {ours.x, ours.y, ours.z, ours.w};
    const double want[4] = {ref.x(), ref.y(), ref.z(), ref.w()};
    double& worst = d < 0.95 ? worst_far : worst_near;
    for (int k = 0; k < 4; ++k) worst = std::max(worst, steps_apart(sign * got[k], want[k], 1.0));
  }
  RecordProperty("worst_far", std::to_string(worst_far));
  RecordProperty("worst_near", std::to_string(worst_near));
  // The true arc, rounded to f32 on the way.
  EXPECT_LE(worst_far, 2.0);
  // A normalised straight blend, which leaves the arc by under 1e-3 when the
  // cosine is 0.95 or more.
  EXPECT_LE(worst_near, 1e-3 / float_step(1.0));  // a normalised straight blend
}

TEST(MathBesideEigen, AnglesComeBackAwayFromThePoles) {
  std::mt19937 rng(6);
  std::uniform_real_distribution<double> turn(-pi, pi), tilt(-1.4, 1.4);
  double worst = 0;
  for (int i = 0; i < sample_count; ++i) {
    const double heading = turn(rng), pitch = tilt(rng), roll = turn(rng);
    // Heading about y, then pitch about x, then roll about z: Y X Z.
    const Eigen::Quaterniond ref = Eigen::AngleAxisd(heading, Eigen::Vector3d::UnitY()) *
                                   Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitX()) *
                                   Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitZ());
    quat ours;
    quat_from_angles(heading, pitch, roll, ours);
    worst = std::max(worst, 1 - std::fabs(to_eigen(ours).dot(ref)));
    double h, p, r;
    quat_to_angles({float(ref.x()), float(ref.y()), float(ref.z()), float(ref.w())}, h, p, r);
    EXPECT_NEAR(std::remainder(h - heading, 2 * pi), 0, 2e-5) << i;
    EXPECT_NEAR(p, pitch, 2e-5) << i;
    EXPECT_NEAR(std::remainder(r - roll, 2 * pi), 0, 2e-5) << i;
  }
  RecordProperty("worst", std::to_string(worst));
  EXPECT_LE(worst, 1e-6);
}

}  // namespace
}  // namespace tavrin::test
