// The driven vehicle's sweep and slide through the scene, its height
// limits, its levelling, and what it reports of what it hits.
#include <gtest/gtest.h>

#include <cmath>

#include "protocol/jobs_moves.h"
#include "protocol/jobs_scripts.h"
#include "scene/movement/vehicle_motion.h"
#include "scene/moving_objects.h"
#include "scene/object_sounds.h"
#include "tests/scene/movement/vehicle_fixture.h"

namespace tavrin::movement_testing {
namespace {

using VehicleMotionTest = vehicle_test;

constexpr uint32_t vehicle_id = 500;

// What the motion functions need to be called directly, without a seat, hooks or frames.
struct body_setup {
  vehicle_constants constants;
  vehicle_body_state body;
  position_record place;
};

// EXPECT is used because ASSERT cannot return from a function with a result. The matrix is derived
// from the rotation here, so a test that turns the car afterwards has to derive it again.
body_setup car_at(float x, float y, float z, const parameters& record = parameters()) {
  body_setup s;
  std::string refusal;
  EXPECT_TRUE(derive_vehicle_constants(record.bytes.data(), s.constants, refusal));
  s.body.vehicle_id = vehicle_id;
  s.body.own_instances[0] = s.body.own_instances[1] = {no_own_instance, 0};
  s.place = place_at(x, y, z);
  quat_to_mat3(s.place.rotation, s.place.matrix);
  return s;
}

// The body stores momentum, not velocity: 2000 mm/s at 1000 kg is 2000000. Tests go through this
// pair of helpers so that they can speak in mm/s.
void set_velocity(body_setup& s, const vec3& velocity) {
  s.body.momentum = {velocity.x * s.constants.mass, velocity.y * s.constants.mass, velocity.z * s.constants.mass};
}

vec3 velocity_of(const body_setup& s) {
  return {s.body.momentum.x * s.constants.inverse_mass, s.body.momentum.y * s.constants.inverse_mass,
          s.body.momentum.z * s.constants.inverse_mass};
}

// The box stops with its centre at 3000 - 1000 = 2000, halfway through the second, and must spend
// the other half going north.
TEST_F(VehicleMotionTest, SlidingAlongAWallKeepsTheFullSpeedAlongIt) {
  ready_areas_around(0, 0);
  add_object(area_key(0, 0), 1, wall_facing_west(3000, 20000));
  body_setup s = car_at(1500, 5000, 5000);
  set_velocity(s, {2000, 0, 2000});
  vehicle_contact contact;
  collide_and_move_vehicle(s.place, s.constants, s.body, 1.0f, contact);
  // Half the width (1000 mm) before the wall; north went on all the way.
  EXPECT_NEAR(s.place.position.x, 2000.0f, 1.0f);
  EXPECT_NEAR(s.place.position.z, 7000.0f, 2.0f);
  EXPECT_NEAR(velocity_of(s).x, 0.0f, 1.0f);
  EXPECT_NEAR(velocity_of(s).z, 2000.0f, 1.0f);
  // Unlike the avatar's slide, this one does not hand the wall back as a contact.
  EXPECT_FALSE(contact.found);
}

// With no wheels and a tiny tyre radius the box itself lies on the floor, so the centre rests at
// half of 1.5 m, 750 mm. The fall gets 4 s, and one more second shows that the resting car does
// not creep or bounce.
TEST_F(VehicleMotionTest, AFallOntoAFlatFloorComesToRest) {
  ready_areas_around(0, 0);
  add_object(area_key(0, 0), 1, floor_square(0, 20000));
  show_vehicle(vehicle_id, 5000, 3000, 5000);
  grant_control(parameters().i32(vehicle_field::nb_wheels, 0).f32(vehicle_field::tyre_radius, 0.001f), vehicle_id);
  run_vehicle_frames(200, 20);
  const driven_vehicle& car = current_vehicle();
  EXPECT_NEAR(vehicle_height(), 750.0, 2.0);
  EXPECT_LT(vec3_length(car.body.momentum) * car.constants.inverse_mass, 1.0f);
  const double rest = vehicle_height();
  run_vehicle_frames(50, 20);
  EXPECT_NEAR(vehicle_height(), rest, 0.5);
}

// The car starts 10 mm short of both stops: 3000 - 1000 = 2000 in x, and 8000 - 2000 = 6000 in z,
// where half the length counts. The bounds hold it between its start and those stops, so being
// thrown back in x fails as well as getting through.
TEST_F(VehicleMotionTest, FiveContactsInOneFrameStopTheVehicleWhereItWas) {
  ready_areas_around(0, 0);
  add_object(area_key(0, 0), 1, wall_facing_west(3000, 20000));
  add_object(area_key(0, 0), 2, wall_facing_south(8000, 20000));
  body_setup s = car_at(1990, 5000, 5990);
  set_velocity(s, {4000, 0, 4000});
  const vec3 start = s.place.position;
  vehicle_contact contact;
  collide_and_move_vehicle(s.place, s.constants, s.body, 1.0f, contact);
  EXPECT_LE(s.place.position.x, 2000.5f);
  EXPECT_LE(s.place.position.z, 6000.5f);
  EXPECT_GE(s.place.position.x, start.x - 0.5f);
}

// One diagonal neighbour that is not ready is enough to refuse the move, although the car's own
// area is ready. The turn is given a value first so that its clearing can be seen.
TEST_F(VehicleMotionTest, AnAreaNotReadyStopsTheVehicleInPlace) {
  ready_areas_around(0, 0);
  collision_areas().at(find_collision_area(area_key(1, 1))).ready = 0;
  body_setup s = car_at(1500, 5000, 5000);
  set_velocity(s, {2000, 0, 2000});
  s.body.angular_momentum = {1, 2, 3};
  vehicle_contact contact;
  collide_and_move_vehicle(s.place, s.constants, s.body, 1.0f, contact);
  EXPECT_EQ(s.place.position.x, 1500.0f);
  EXPECT_EQ(s.body.momentum.x, 0.0f);
  EXPECT_EQ(s.body.angular_momentum.z, 0.0f);
}

// The band is given in metres, so 10 means 10000 mm, and an amplitude of 0.1 raises its top by
// 1000 mm. At 5000 mm/s the car would reach 14000 and is held at the top. In the last row it moves
// 5 mm in 1 ms and ends at 10004, past the band, because so short a time skips the check.
TEST_F(VehicleMotionTest, TheHeightBandHoldsUnlessTheRemainingTimeIsTiny) {
  ready_areas_around(0, 0);
  const struct {
    const char* name;
    float amplitude, y, speed, dt, end;
  } rows[] = {
      {"above max", 0, 9000, 5000, 1, 10000},
      {"widened by the waves", 0.1f, 9000, 5000, 1, 11000},
      {"below min", 0, 1000, -5000, 1, 0},
      {"tiny time", 0, 9999, 5000, 0.001f, 10004},
  };
  for (const auto& row : rows) {
    parameters record;
    record.byte(vehicle_field::set_z_range, 1).f32(vehicle_field::min_z, 0).f32(vehicle_field::max_z, 10);
    record.f32(vehicle_field::sea_wave_amplitude, row.amplitude);
    body_setup s = car_at(30000, row.y, 30000, record);
    s.place.area_z = 0;
    set_velocity(s, {0, row.speed, 0});
    vehicle_contact contact;
    collide_and_move_vehicle(s.place, s.constants, s.body, row.dt, contact);
    // The floor of a land area is far below; only the band acts.
    EXPECT_NEAR(s.place.position.y, row.end, 0.5f) << row.name;
  }
}

// Level 126 plus 60000 mm is 8317536, which comes down to 8192000, exactly 125 levels of 65536.
// The upward momentum is dropped with it.
TEST_F(VehicleMotionTest, TheCeilingAndTheSeaHoldTheVehicle) {
  ready_areas_around(0, 0, 1);
  body_setup s = car_at(30000, 60000, 30000);
  s.place.area_z = 126;
  set_velocity(s, {0, 3000, 0});
  vehicle_height_limits(s.constants, s.body, s.place);
  EXPECT_NEAR(double(s.place.area_z) * 65536.0 + s.place.position.y, 8192000.0, 0.5);
  EXPECT_EQ(s.body.momentum.y, 0.0f);

  // In the sea area the body floats at 0 + half its height, as a wheel.
  body_setup sea = car_at(30000, 100, 30000);
  set_velocity(sea, {0, -3000, 0});
  vehicle_height_limits(sea.constants, sea.body, sea.place);
  EXPECT_NEAR(sea.place.position.y, 750.0f, 0.01f);
  EXPECT_EQ(sea.body.momentum.y, 0.0f);
  // Resting on the sea counts as one touching wheel, even though no wheel was computed.
  EXPECT_EQ(sea.body.wheels_touching, 1);

  // On land the floor is the bottom of the world.
  collision_areas().at(find_collision_area(area_key(0, 0))).domain[8] = 0;
  body_setup land = car_at(30000, 100, 30000);
  vehicle_height_limits(land.constants, land.body, land.place);
  EXPECT_EQ(land.place.position.y, 100.0f);
  EXPECT_EQ(land.body.wheels_touching, 0);
}

// Each call keeps 0.9 of pitch and roll and leaves the heading: 0.4 becomes 0.36 and -0.6 becomes
// -0.54. The next call that acts takes the pitch to 0.324.
TEST_F(VehicleMotionTest, AutoUnblockLevelsPitchAndRollByATenthPerCall) {
  body_setup s = car_at(30000, 5000, 30000, parameters().byte(vehicle_field::auto_unblock, 1));
  quat_from_angles(0.5, 0.4, -0.6, s.place.rotation);
  quat_to_mat3(s.place.rotation, s.place.matrix);
  auto_unblock_vehicle(false, s.constants, s.body, s.place);
  double heading = 0, pitch = 0, roll = 0;
  quat_to_angles(s.place.rotation, heading, pitch, roll);
  EXPECT_NEAR(heading, 0.5, 1e-4);
  EXPECT_NEAR(pitch, 0.36, 1e-4);
  EXPECT_NEAR(roll, -0.54, 1e-4);
  // Not while a wheel touches (unless forced), nor while moving vertically.
  s.body.wheels_touching = 1;
  auto_unblock_vehicle(false, s.constants, s.body, s.place);
  quat_to_angles(s.place.rotation, heading, pitch, roll);
  EXPECT_NEAR(pitch, 0.36, 1e-4);
  // Forcing overrides the touching wheel, which is still set from above.
  auto_unblock_vehicle(true, s.constants, s.body, s.place);
  quat_to_angles(s.place.rotation, heading, pitch, roll);
  EXPECT_NEAR(pitch, 0.324, 1e-4);
  // A momentum of 20 is just 0.02 mm/s at this mass, yet it blocks the levelling even when forced.
  s.body.momentum.y = 20;
  auto_unblock_vehicle(true, s.constants, s.body, s.place);
  quat_to_angles(s.place.rotation, heading, pitch, roll);
  EXPECT_NEAR(pitch, 0.324, 1e-4);
}

// The extents are half the size plus 2 mm on each axis: 2000 wide gives 1002. A quarter turn swaps
// the width and the length and leaves the height.
TEST_F(VehicleMotionTest, WorldExtentsHoldTheTurnedBox) {
  mat3 identity;
  quat_to_mat3({0, 0, 0, 1}, identity);
  const vec3 e = vehicle_world_extents({2000, 1500, 4000}, identity);
  EXPECT_FLOAT_EQ(e.x, 1002);
  EXPECT_FLOAT_EQ(e.y, 752);
  EXPECT_FLOAT_EQ(e.z, 2002);
  mat3 quarter;
  quat q;
  quat_from_heading(1.5707963, q);
  quat_to_mat3(q, quarter);
  const vec3 turned = vehicle_world_extents({2000, 1500, 4000}, quarter);
  EXPECT_NEAR(turned.x, 2002, 0.5);
  EXPECT_NEAR(turned.z, 1002, 0.5);
}

// The car flies from z = 5000 at 3000 mm/s through a slab between 8000 and 9000. Its box overlaps
// the slab for about 1.7 s, well over 500 ms, and still a single report may go out.
TEST_F(VehicleMotionTest, APassingSurfaceIsReportedOnceAndDoesNotSlowTheVehicle) {
  ready_areas_around(0, 0);
  add_object(area_key(0, 0), 2, closed_box({-20000, -20000, 8000}, {20000, 20000, 9000}, 1));
  const uint32_t slab_world[3] = {0, 0, 0};
  // Ties collision number 2 to object 77, the id that the report has to name.
  show_object(area_key(0, 0), 2, 77, slab_world);
  show_vehicle(vehicle_id, 5000, 5000, 5000);
  grant_control(parameters().i32(vehicle_field::nb_wheels, 0).f32(vehicle_field::tyre_radius, 0.001f).byte(
                    vehicle_field::can_fly, 1),
                vehicle_id);
  // One frame takes up the granted control before the push is given.
  run_vehicle_frames(1, 20);
  v.push_linear = {0, 0, 3000.0f * 1000};
  run_vehicle_frames(150, 20);
  const auto reports = w.jobs_of(request_vehicle_object_collision::code);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].channel, 6);
  EXPECT_EQ(get_u32le(reports[0].bytes.data() + 4), vehicle_id);
  EXPECT_EQ(get_u32le(reports[0].bytes.data() + 8), 77u);
  EXPECT_NEAR(get_f32le(reports[0].bytes.data() + 12), 3000.0f * 1000, 3000.0f);
  EXPECT_NEAR(current_vehicle().body.momentum.z, 3000.0f * 1000, 1.0f);
  // After 3 s the car is near 14000, so even its rear, 2000 mm behind the centre, is clear of the
  // slab.
  EXPECT_GT(current_vehicle().place.position.z, 13000.0f);

  // A passive session holds the report back.
  w.jobs.clear();
  w.passive = true;
  // The first car has already passed the slab, so the vehicle is reset and granted anew. The push
  // is written again too, since the hook emptied it.
  reset_driven_vehicle();
  grant_control(parameters().i32(vehicle_field::nb_wheels, 0).f32(vehicle_field::tyre_radius, 0.001f).byte(
                    vehicle_field::can_fly, 1),
                vehicle_id);
  run_vehicle_frames(1, 20);
  v.push_linear = {0, 0, 3000.0f * 1000};
  run_vehicle_frames(150, 20);
  EXPECT_TRUE(w.jobs_of(request_vehicle_object_collision::code).empty());
}

// The vehicle's own mesh (a box of its size) follows it; the avatar keeps
// 30 mm ahead of its front.
struct avatar_chase {
  world& w;
  void place_mesh_and_avatar() {
    const position_record& place = current_vehicle().place;
    // Slot 900 is the number show_vehicle uses by default, so this mesh belongs to the driven
    // vehicle. It has to move along, or the car would leave its own box behind.
    collision_slot& slot = collision_areas().at(find_collision_area(area_key(0, 0))).slots[900];
    slot.parts[0].placement.t = place.position;
    // Half the length, the avatar's radius and the gap. A frame moves the car 3000 * 0.02 = 60 mm,
    // twice the gap, so it reaches the avatar in each frame.
    w.avatars[0].place = place_at(place.position.x, place.position.y, place.position.z + 2000 + 300 + 30);
  }
};

// Pushes go out per frame, while reports for the same avatar are spaced in time. The car's own
// mesh lies around it throughout and must not count as something hit.
TEST_F(VehicleMotionTest, AnAvatarAheadIsPushedEveryFrameAndReportedEvery500Ms) {
  ready_areas_around(0, 0);
  show_vehicle(vehicle_id, 5000, 30000, 5000);
  add_object(area_key(0, 0), 900, closed_box({-1000, -750, -2000}, {1000, 750, 2000}, 0));
  add_avatar(9, place_at(0, 0, 0));
  grant_control(parameters().i32(vehicle_field::nb_wheels, 0).f32(vehicle_field::tyre_radius, 0.001f).byte(
                    vehicle_field::can_fly, 1),
                vehicle_id);
  avatar_chase chase{w};
  run_vehicle_frames(1, 20);
  v.push_linear = {0, 0, 3000.0f * 1000};
  // Turns the push into motion before the recording starts; the jobs are then cleared so that
  // exactly the 60 chase frames are counted.
  run_vehicle_frames(1, 20);
  w.jobs.clear();
  const int frames = 60;
  for (int i = 0; i < frames; ++i) {
    chase.place_mesh_and_avatar();
    run_vehicle_frames(1, 20);
  }
  const auto pushes = w.jobs_of(request_push_avatar::code);
  EXPECT_EQ(pushes.size(), size_t(frames));
  ASSERT_FALSE(pushes.empty());
  EXPECT_EQ(pushes[0].channel, 0);
  EXPECT_EQ(get_u16le(pushes[0].bytes.data() + 4), 9);
  EXPECT_NEAR(get_f32le(pushes[0].bytes.data() + 14), 3000.0f, 30.0f);  // along the motion
  // 20 ms frames: reports at 0, 520 and 1040 ms.
  const auto reports = w.jobs_of(request_vehicle_avatar_collision::code);
  // The second report comes at 520 and not at 500, so more than 500 ms must have passed. The last
  // of the 60 frames is at 1180, before a fourth would be due.
  EXPECT_EQ(reports.size(), 3u);
  for (const sent_job& report : reports) {
    EXPECT_EQ(report.channel, 6);
    EXPECT_EQ(get_u32le(report.bytes.data() + 8), 9u);
  }
  // Not slowed.
  EXPECT_NEAR(current_vehicle().body.momentum.z, 3000.0f * 1000, 1.0f);
}

// Both rows hit the same surface; the difference is whether the moving object's record holds a
// vehicle state. Without one the object is treated as scenery and gets neither push nor report.
TEST_F(VehicleMotionTest, OnlyADrivenVehicleIsPushed) {
  for (const bool driven : {false, true}) {
    fresh_vehicle_world();
    ready_areas_around(0, 0);
    add_object(area_key(0, 0), 3, wall_facing_south(9000, 20000));
    // In the order east, north, height, in 1/256 mm, so the other vehicle is at z = 12000 while
    // its surface is at 9000.
    const uint32_t other_world[3] = {5000u * 256, 12000u * 256, 5000u * 256};
    show_object(area_key(0, 0), 3, 88, other_world);
    moving_object_record& record = find_or_create_moving_object(88);
    if (driven) record.vehicle = std::make_unique<vehicle_state>();
    object_sounds().records.push_back({});
    object_sounds().records.back().object_id = 88;
    object_sounds().records.back().world_position = {int32_t(other_world[0]), int32_t(other_world[1]),
                                                     int32_t(other_world[2])};
    body_setup s = car_at(5000, 5000, 5000);
    set_velocity(s, {0, 0, 3000});
    for (int i = 0; i < 3; ++i) {
      vehicle_contact contact;
      collide_and_move_vehicle(s.place, s.constants, s.body, 1.0f, contact);
      // The hit takes the forward momentum away, so it is restored to make the next round a
      // contact again. The clock stands still throughout, which puts all three contacts at the
      // same tick.
      set_velocity(s, {0, 0, 3000});
    }
    const auto pushes = w.jobs_of(request_push_vehicle::code);
    const auto reports = w.jobs_of(request_vehicle_vehicle_collision::code);
    if (!driven) {
      EXPECT_TRUE(pushes.empty());
      EXPECT_TRUE(reports.empty());
    } else {
      // Three contacts within 500 ms of the first: one push, one report.
      ASSERT_EQ(pushes.size(), 1u);
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(get_u32le(pushes[0].bytes.data() + 4), 88u);
      // The push carries the momentum, 3000 mm/s times 1000 kg, along z.
      EXPECT_NEAR(get_f32le(pushes[0].bytes.data() + 16), 3000.0f * 1000, 10.0f);
      // The contact point (z = 9000) relative to the other vehicle (z = 12000).
      EXPECT_NEAR(get_f32le(pushes[0].bytes.data() + 28), -3000.0f, 2.0f);
      EXPECT_EQ(get_u32le(reports[0].bytes.data() + 8), 88u);
      EXPECT_NEAR(get_f32le(reports[0].bytes.data() + 12), 3000.0f * 1000, 10.0f);
    }
    // The record is a reference into the moving object table, so its vehicle is released before
    // the table is cleared. Emptying both tables keeps object 88 out of the next row.
    record.vehicle = nullptr;
    object_sounds().records.clear();
    clear_moving_objects();
  }
}

}  // namespace
}  // namespace tavrin::movement_testing
