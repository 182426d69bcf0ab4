// The move records' 14-byte pose: the two heading roundings side by side,
// the packing of places outside the area and of non-finite places, and the
// unpacking back to a place and a pure heading.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geometry/move_pose.h"

namespace tavrin {
namespace {

// Builds the quaternion for a turn of the given radians through quat_from_heading, so both
// rounding routes in the test below start from the same float rotation.
quat heading_quat(double radians) {
  quat q;
  quat_from_heading(radians, q);
  return q;
}

TEST(MovePose, TheTwoHeadingRoundingsDifferByAtMostOneUnit) {
  const double unit = radians_per_heading_unit;
  struct row {
    // Angles are given as multiples of one heading unit to place them between two codes: 0.6 of a
    // unit truncates to 0 but rounds to 1. M_PI would be 32768 units, one past the int16_t
    // maximum, so both columns expect it to wrap to -32768.
    double radians;
    int16_t truncated, rounded;
  } rows[] = {
      {0.0, 0, 0},
      {0.4 * unit, 0, 0},
      {0.6 * unit, 0, 1},
      {-0.6 * unit, 0, -1},
      {100.7 * unit, 100, 101},
      {-100.7 * unit, -100, -101},
      {M_PI / 2, 16384, 16384},
      {M_PI, -32768, -32768},
      {-M_PI / 2, -16384, -16384},
  };
  for (const row& r : rows) {
    const quat q = heading_quat(r.radians);
    EXPECT_EQ(heading_units(quat_to_heading(q)), r.truncated) << r.radians;
    EXPECT_EQ(rounded_heading_units(q), r.rounded) << r.radians;
  }
}

TEST(MovePose, PackWrapsIntoTheAreaGridAndRefusesWhatIsNotFinite) {
  move_pose pose;
  // x lies 4464 past the 65536 width of an area, so area_x goes from 3 to 4 and 4464 * 256 fills
  // the low 24 bits. z stays within its area and keeps area_z 250.
  local_position place{70000.0f, -10.0f, 100.5f, 3, 250, 0};
  ASSERT_TRUE(pack_move_pose(place, 7, pose));
  EXPECT_EQ(pose.world[0], (4u << 24) | uint32_t((70000 - 65536) * 256));
  EXPECT_EQ(pose.world[1], (250u << 24) | uint32_t(100.5 * 256));
  EXPECT_EQ(pose.world[2] >> 24, 0xFFu) << "10 mm below the level's floor is level -1";
  EXPECT_EQ(pose.heading, 7);

  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    local_position lost{bad, 0, 0, 0, 0, 0};
    // A non-zero heading is set first, so the zero found after the refused pack shows that the
    // pose was cleared and not merely left alone.
    pose.heading = 5;
    EXPECT_FALSE(pack_move_pose(lost, 5, pose));
    EXPECT_EQ(pose.world[0], 0u);
    EXPECT_EQ(pose.heading, 0);
  }
}

TEST(MovePose, UnpackGivesThePlaceAndAPureHeadingAndPacksBackTheSame) {
  move_pose pose;
  // Each word holds an area or level number in its top 8 bits and 256ths of a unit in the low 24,
  // so 1234 * 256 + 128 reads back as 1234.5.
  pose.world = {(9u << 24) | (1234u * 256 + 128), (200u << 24) | (65535u * 256), (2u << 24) | (900u * 256)};
  pose.heading = -12345;
  local_position place;
  quat rotation;
  unpack_move_pose(pose, place, rotation);
  EXPECT_FLOAT_EQ(place.x, 1234.5f);
  EXPECT_FLOAT_EQ(place.z, 65535.0f);
  EXPECT_FLOAT_EQ(place.y, 900.0f);
  EXPECT_EQ(place.area_x, 9);
  EXPECT_EQ(place.area_z, 200);
  EXPECT_EQ(place.level, 2);
  EXPECT_EQ(rotation.x, 0.0f);
  EXPECT_EQ(rotation.z, 0.0f);
  EXPECT_NEAR(rotation.y * rotation.y + rotation.w * rotation.w, 1.0f, 1e-6f);

  move_pose back;
  // The rounding form is used because a float quaternion may give a heading slightly short of
  // -12345, which truncation would turn into -12344.
  ASSERT_TRUE(pack_move_pose(place, rounded_heading_units(rotation), back));
  EXPECT_EQ(back.world, pose.world);
  EXPECT_EQ(back.heading, pose.heading);
}

TEST(MovePose, BytesTravelLittleEndianWithTheHeadingLast) {
  move_pose pose;
  pose.world = {0x01020304u, 0x05060708u, 0x090A0B0Cu};
  pose.heading = -2;
  uint8_t bytes[move_pose_size] = {};
  write_move_pose(pose, bytes);
  EXPECT_EQ(bytes[0], 0x04);
  EXPECT_EQ(bytes[11], 0x09);
  // -2 is 0xFFFE as 16 bits, so its low byte 0xFE comes first, straight after the twelve bytes of
  // the three words.
  EXPECT_EQ(bytes[12], 0xFE);
  EXPECT_EQ(bytes[13], 0xFF);
  const move_pose read = read_move_pose(bytes);
  EXPECT_EQ(read.world, pose.world);
  EXPECT_EQ(read.heading, -2);
}

}  // namespace
}  // namespace tavrin
