// The 6-byte packed orientation against Eigen's quaternions.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <random>

#include "foundation/bytes.h"
#include "geometry/packed_angles.h"

namespace tavrin {
namespace {

// One code unit in radians: the 65536 values of an int16_t cover a full turn, so 16384 is a
// quarter turn.
constexpr double step = M_PI / 32768.0;

// Decodes independently of the code under test. The product order matters: roll about Z acts on a
// vector first, then pitch about X, then heading about Y.
Eigen::Quaterniond from_code(const uint8_t code[6]) {
  double h = get_i16le(code) * step, p = get_i16le(code + 2) * step, r = get_i16le(code + 4) * step;
  return Eigen::AngleAxisd(h, Eigen::Vector3d::UnitY()) * Eigen::AngleAxisd(p, Eigen::Vector3d::UnitX()) *
         Eigen::AngleAxisd(r, Eigen::Vector3d::UnitZ());
}

quat to_quat(const Eigen::Quaterniond& q) {
  quat out;
  out.x = float(q.x());
  out.y = float(q.y());
  out.z = float(q.z());
  out.w = float(q.w());
  return out;
}

TEST(PackedAngles, RandomRotationsComeBackWithinOneStep) {
  std::mt19937 rng(52);
  std::normal_distribution<double> n(0.0, 1.0);
  for (int i = 0; i < 2000; ++i) {
    // Four independent normal draws, once normalised, spread evenly over all rotations. The length
    // must be 1 before the packing and the angular distance are used.
    Eigen::Quaterniond q(n(rng), n(rng), n(rng), n(rng));
    q.normalize();
    uint8_t code[6];
    angles_from_direction(to_quat(q), code);
    // Each angle is off by at most half a step, so the rotation by at most
    // one and a half; the float quaternion adds a little.
    EXPECT_LE(from_code(code).angularDistance(q), 1.5 * step + 2e-6) << i;
  }
}

TEST(PackedAngles, KnownAnglesHaveKnownCodes) {
  struct known {
    Eigen::Quaterniond q;
    int16_t heading, pitch, roll;
  };
  // Each case turns about a single axis, so an exchanged axis or sign shows at once: -M_PI / 4 is
  // -45 degrees, or -8192 units, in the pitch field alone.
  const known cases[] = {
      {Eigen::Quaterniond::Identity(), 0, 0, 0},
      {Eigen::Quaterniond(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitY())), 16384, 0, 0},
      {Eigen::Quaterniond(Eigen::AngleAxisd(-M_PI / 4, Eigen::Vector3d::UnitX())), 0, -8192, 0},
      {Eigen::Quaterniond(Eigen::AngleAxisd(M_PI / 8, Eigen::Vector3d::UnitZ())), 0, 0, 4096},
  };
  for (const known& k : cases) {
    uint8_t code[6];
    angles_from_direction(to_quat(k.q), code);
    // One unit of slack covers float error that puts an angle just below a whole code.
    EXPECT_NEAR(get_i16le(code), k.heading, 1);
    EXPECT_NEAR(get_i16le(code + 2), k.pitch, 1);
    EXPECT_NEAR(get_i16le(code + 4), k.roll, 1);
  }
}

TEST(PackedAngles, UnpackingGivesTheSameRotation) {
  uint8_t code[6];
  put_u16le(code, 1000);
  // The cast keeps the two's complement bits: -2000 is written as 63536 and get_i16le reads it
  // back as -2000.
  put_u16le(code + 2, uint16_t(-2000));
  put_u16le(code + 4, 3000);
  quat q;
  packed_angles_to_quat(code, q);
  // Eigen's constructor takes w first, unlike the x, y, z, w order of quat.
  Eigen::Quaterniond mine(q.w, q.x, q.y, q.z);
  EXPECT_LE(from_code(code).angularDistance(mine), 1e-6);
}

}  // namespace
}  // namespace tavrin
