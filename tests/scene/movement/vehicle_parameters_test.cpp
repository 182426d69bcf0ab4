// The vehicle parameters record: what a script may hand over, and what the
// simulation derives from it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/scene/movement/vehicle_fixture.h"

namespace tavrin::movement_testing {
namespace {

using VehicleParametersTest = vehicle_test;

// The rows share one world, so anything a refusal left behind would show in a later row or in the
// good record at the end. Each bad record is tried on the derivation, which must fail with a
// reason, and through a grant of control, which must not start the vehicle.
TEST_F(VehicleParametersTest, RecordsThatCannotBeDrivenAreRefusedAndTheClientGoesOn) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // With two sides of the box at zero, the inertia about the third axis is m / 12 times zero and
  // has no finite inverse. The next test accepts a speed of 10000, so the bound lies between that
  // and 20000.
  const struct {
    const char* name;
    parameters record;
  } rows[] = {
      {"mass 0", parameters().f32(vehicle_field::mass, 0)},
      {"negative mass", parameters().f32(vehicle_field::mass, -5)},
      {"NaN mass", parameters().f32(vehicle_field::mass, nan)},
      {"NaN spring", parameters().f32(vehicle_field::spring_force, nan)},
      {"infinite wave", parameters().f32(vehicle_field::sea_wave_amplitude, INFINITY)},
      {"tyre radius 0", parameters().f32(vehicle_field::tyre_radius, 0)},
      {"zero box", parameters().f32(vehicle_field::dimensions, 0).f32(vehicle_field::dimensions + 8, 0)},
      {"huge speed limit", parameters().f32(vehicle_field::max_speed, 20000)},
  };
  ready_areas_around(0, 0);
  for (const auto& row : rows) {
    vehicle_constants constants;
    std::string refusal;
    EXPECT_FALSE(derive_vehicle_constants(row.record.bytes.data(), constants, refusal)) << row.name;
    EXPECT_FALSE(refusal.empty()) << row.name;
    grant_control(row.record, 500);
    run_vehicle_frames(5, 20);
    EXPECT_FALSE(current_vehicle().running) << row.name;
    EXPECT_TRUE(v.applied.empty() && v.sent.empty()) << row.name;
  }
  // A good record afterwards starts.
  grant_control(parameters(), 500);
  run_vehicle_frames(2, 20);
  EXPECT_TRUE(current_vehicle().running);
  EXPECT_FALSE(v.sent.empty());
}

TEST_F(VehicleParametersTest, TheLargestSpeedAScriptMaySetIsAccepted) {
  vehicle_constants constants;
  std::string refusal;
  EXPECT_TRUE(derive_vehicle_constants(parameters().f32(vehicle_field::max_speed, 10000).bytes.data(), constants,
                                       refusal));
  // 10000 km/h is 10000 / 3.6 m/s, about 2777777.8 mm/s. Floats of that size are 0.25 apart, hence
  // the wide tolerance.
  EXPECT_NEAR(constants.max_speed, 2777777.7f, 1.0f);
}

TEST_F(VehicleParametersTest, WheelCountsAndDerivedValues) {
  const struct {
    int32_t given, used;
  } rows[] = {{7, 4}, {4, 4}, {3, 3}, {1, 1}, {0, 1}, {-3, 1}};
  // The count is held between 1 and 4 rather than refused: 7 becomes 4, while 0 and -3 become 1.
  for (const auto& row : rows) {
    vehicle_constants constants;
    std::string refusal;
    ASSERT_TRUE(derive_vehicle_constants(parameters().i32(vehicle_field::nb_wheels, row.given).bytes.data(),
                                         constants, refusal));
    EXPECT_EQ(constants.wheels, row.used) << row.given;
  }
  vehicle_constants c;
  std::string refusal;
  parameters record;
  record.f32(vehicle_field::left_to_right_wheel_distance, 0).f32(vehicle_field::axis_to_axis_distance, 0);
  record.f32(vehicle_field::forward_slowdown, 19).f32(vehicle_field::turning_slowdown, -5);
  // Key directions are signed axis numbers, four bytes apart. -2 splits into yaw axis 2 and sign
  // -1, while 9 is not kept and gives pitch axis 0.
  record.i32(vehicle_field::key_direction + 4, -2).i32(vehicle_field::key_direction + 8, 9);
  record.f32(vehicle_field::sea_wave_amplitude, -1).f32(vehicle_field::head_up_speedboat, -2);
  ASSERT_TRUE(derive_vehicle_constants(record.bytes.data(), c, refusal));
  // Scene axes: width, height, length.
  EXPECT_FLOAT_EQ(c.dimensions.x, 2000);
  EXPECT_FLOAT_EQ(c.dimensions.y, 1500);
  EXPECT_FLOAT_EQ(c.dimensions.z, 4000);
  EXPECT_FLOAT_EQ(c.track, 0.01f);
  EXPECT_FLOAT_EQ(c.inverse_wheelbase, 1.0f);
  EXPECT_NEAR(c.forward_damping, 0.9f, 1e-6);
  EXPECT_FLOAT_EQ(c.turning_damping, 1.0f);
  EXPECT_EQ(c.key_axis[control_yaw], 2);
  EXPECT_FLOAT_EQ(c.key_sign[control_yaw], -1);
  EXPECT_EQ(c.key_axis[control_pitch], 0);
  EXPECT_FLOAT_EQ(c.sea_wave_amplitude, 0);
  EXPECT_FLOAT_EQ(c.head_up_speedboat, 0);
  // The box inertia: 1 / (m / 12 (sum of squares - own square)).
  EXPECT_NEAR(c.box_inverse_inertia.y, 1.0 / (1000.0 / 12 * (2000.0 * 2000 + 4000.0 * 4000)), 1e-15);
}

TEST_F(VehicleParametersTest, RotatingMeshesCountToTheLastUsedElement) {
  parameters record;
  // An element is 8 bytes, an integer type followed by a radius in metres. Mesh k comes from
  // element k + 2, so elements 2 and 4 become meshes 0 and 2.
  record.i32(vehicle_field::rotating_mesh + 8 * 2, 1).f32(vehicle_field::rotating_mesh + 8 * 2 + 4, 0.4f);
  record.i32(vehicle_field::rotating_mesh + 8 * 4, -33).f32(vehicle_field::rotating_mesh + 8 * 4 + 4, -1);
  record.f32(vehicle_field::mesh_rotation + 12 * 4 + 8, 90);
  vehicle_constants c;
  std::string refusal;
  ASSERT_TRUE(derive_vehicle_constants(record.bytes.data(), c, refusal));
  // Elements 2 to 4 give three meshes. The unused element 3 still counts and keeps type 0, because
  // closing the gap would give mesh 2 another number.
  EXPECT_EQ(c.mesh_count, 3);
  EXPECT_EQ(c.meshes[0].typ, 1);
  EXPECT_NEAR(c.meshes[0].inverse_radius, 1.0f / 400.0f, 1e-9);
  EXPECT_EQ(c.meshes[1].typ, 0);
  EXPECT_EQ(c.meshes[2].typ, -33);
  EXPECT_NEAR(c.meshes[2].inverse_radius, 1000.0f, 1e-3);  // a radius of 0.001 mm
  EXPECT_TRUE(c.meshes[2].marker);
  EXPECT_TRUE(c.track_mode);
  // The angles take 12 bytes per element under the same element number. The 90 degrees written at
  // offset 8 is the third angle and comes out in radians.
  EXPECT_NEAR(c.meshes[2].base_angles.z, 1.5707963f, 1e-6);
}

}  // namespace
}  // namespace tavrin::movement_testing
