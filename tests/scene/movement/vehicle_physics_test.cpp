// The driven vehicle's simulation: analytic cases (free fall, a spring
// settling, floating), damping, controls, joystick and the animation values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scene/movement/vehicle_animation.h"
#include "scene/movement/vehicle_controls.h"
#include "tests/scene/movement/vehicle_fixture.h"

namespace tavrin::movement_testing {
namespace {

using VehiclePhysicsTest = vehicle_test;

constexpr uint32_t vehicle_id = 500;

// A body without wheels worth the name: one tyre of 1 mm.
parameters wheelless() {
  // A wheel count of 0 is raised to 1 by the derivation and a tyre radius of 0 is refused, so one
  // tiny wheel is the nearest thing to none.
  return parameters().i32(vehicle_field::nb_wheels, 0).f32(vehicle_field::tyre_radius, 0.001f);
}

// Readies the areas, shows the vehicle at a place in millimetres and grants control of the same
// id. The single 20 ms frame is what turns the grant into a running vehicle, so the tests measure
// from the state after it. Axes that should act from the first frame are set before the call. The
// assertion leaves only this helper, not the test that called it.
void start(const parameters& record, float east, float up, float north, uint8_t area_kind = 0) {
  ready_areas_around(0, 0, area_kind);
  show_vehicle(vehicle_id, east, up, north);
  grant_control(record, vehicle_id);
  run_vehicle_frames(1, 20);
  ASSERT_TRUE(current_vehicle().running);
}

TEST_F(VehiclePhysicsTest, AWheellessBodyFallsAsTheStepIntegratesGravity) {
  start(wheelless(), 32768, 30000, 32768);
  const double top = vehicle_height();
  const int steps = 50;
  const double dt = 0.02;
  run_vehicle_frames(steps, 20);
  // Momentum first, then the place: g dt^2 n (n + 1) / 2, which tends to
  // g t^2 / 2 as the step shrinks.
  const double expected = 9810.0 * dt * dt * steps * (steps + 1) / 2;
  // The stepped sum is 9810 x 0.0004 x 1275, about 5003 mm, against 4905 mm for the continuous
  // fall. The first check allows 25 mm and so tells the two apart; the second allows about 123 mm
  // and accepts the 2 % excess.
  const double fallen = top - vehicle_height();
  EXPECT_NEAR(fallen, expected, expected * 0.005);
  EXPECT_NEAR(fallen, 9810.0 / 2, 9810.0 / 2 * 0.025);
  // Momentum is mass times mm/s: 1000 kg after one second of falling.
  EXPECT_NEAR(current_vehicle().body.momentum.y, -9810.0f * 1000 * 1.0f, 9810.0f * 1000 * 0.005f);
}

TEST_F(VehiclePhysicsTest, ASpringWheelSettlesAtItsStaticCompression) {
  // One wheel under a steady downward load of m g (the climb control), on a
  // floor object at height 0 or on the sea: the spring holds m g at
  // compression -1 / k.
  for (const bool sea : {false, true}) {
    SCOPED_TRACE(sea ? "sea" : "floor");
    // Each case builds its own world, so the floor object of the first case does not lie under the
    // sea case.
    fresh_vehicle_world();
    if (!sea) add_object(area_key(0, 0), 1, floor_square(0, 20000));
    const float k = 4;
    parameters record = parameters()
                            .i32(vehicle_field::nb_wheels, 1)
                            .f32(vehicle_field::spring_force, k)
                            .f32(vehicle_field::spring_damping, 0.2f)
                            .f32(vehicle_field::climbing_force, -9810.0f / 30000.0f);
    v.axes.a[2] = 1;
    // The wheel would just touch at 750 + 400 = 1150 mm, so the body starts 50 mm clear and has to
    // land before it settles.
    start(record, 5000, 1200, 5000, sea ? 1 : 0);
    run_vehicle_frames(500, 20);
    const driven_vehicle& car = current_vehicle();
    EXPECT_EQ(car.body.wheels_touching, 1);
    // The sea's material (8) grips, the floor's (0) does not.
    EXPECT_FLOAT_EQ(car.body.traction_sum, sea ? 0.5f : 0.0f);
    // Compression is a negative share of the tyre radius. With k = 4 it is -0.25, or 100 mm of a
    // 400 mm tyre, which puts the centre at 1050 mm, give or take 1 mm.
    EXPECT_NEAR(car.body.wheels[0].previous_compression, -1.0f / k, 0.01f / k);
    // Height of the centre: half the body, the tyre, less the compression.
    EXPECT_NEAR(vehicle_height(), 750.0 + 400.0 - 400.0 / k, 400.0 / k * 0.01);
  }
}

TEST_F(VehiclePhysicsTest, ABoatFloatsAbout077MetresBelowTheWaterLine) {
  parameters record = wheelless()
                          .f32(vehicle_field::sea_wave_amplitude, 0.001f)
                          .f32(vehicle_field::sea_wave_frequency, 0.1f)
                          .f32(vehicle_field::air_friction_coef, 0.1f)
                          .f32(vehicle_field::air_friction_vertical_coef, 1.0f)
                          .f32(vehicle_field::min_z, 0);
  start(record, 32768, 1500, 32768);
  // Twenty seconds give the air friction time to damp the bobbing after the drop from 1500 mm. The
  // rest height is about 231 mm, and the six wave trains together add at most about 2.2 mm.
  run_vehicle_frames(1000, 20);
  // min z + 1 m less 1 / 1.3 m, within the waves (a few millimetres).
  EXPECT_NEAR(vehicle_height(), 1000.0 - 1000.0 / 1.3, 10.0);
  // The height alone could match while the boat swings through it. For 1000 kg this bound means
  // less than 100 mm/s of vertical speed.
  EXPECT_LT(std::fabs(current_vehicle().body.momentum.y) * 0.001f, 100.0f);
}

TEST_F(VehiclePhysicsTest, WavesFadeWithSpeedAndSumSixTrains) {
  vehicle_constants c;
  std::string refusal;
  ASSERT_TRUE(derive_vehicle_constants(
      parameters().f32(vehicle_field::sea_wave_amplitude, 1).f32(vehicle_field::sea_wave_frequency, 1).bytes.data(),
      c, refusal));
  // At the origin and time 0 every train gives A cos(-phase).
  const float phases[6] = {0, 1, 2, 6, 0.3f, 0.9f};
  // Each train has half the weight of the one before it on top of its own factor, so train 1
  // contributes 1.223211 x 0.5 x cos(1), about 0.33.
  const float amplitudes[6] = {1, 1.223211f, 1.451232f, 0.957673f, 1.42232f, 1.767623f};
  float expected = 0;
  for (int i = 0; i < 6; ++i) expected += amplitudes[i] * std::pow(0.5f, float(i)) * std::cos(phases[i]);
  EXPECT_NEAR(sea_wave_height(c, 0, 0, 0), expected, 1e-4);
  // This is the deep water relation, wave number = (angular frequency)^2 / g, where 0.1019368 is 1
  // / 9.81. Train 1 runs at 2 x 1.307671 times the given frequency, which makes about 27.5 per
  // metre.
  EXPECT_NEAR(c.waves[1].wave_number, std::pow(2 * 1.307671f * 6.2831855f, 2.0f) * 0.1019368f, 1e-2);
}

TEST_F(VehiclePhysicsTest, AnHourWithoutControlsSwitchesTheDamping) {
  parameters record = wheelless().byte(vehicle_field::can_fly, 1).f32(vehicle_field::forward_slowdown, 19);
  start(record, 32768, 30000, 32768);
  // The push is a momentum, here 5000 mm/s for 1000 kg.
  v.push_linear = {0, 0, 5000.0f * 1000};
  run_vehicle_frames(1, 20);
  const float pushed = current_vehicle().body.momentum.z;
  // The push is added before the damping of the same step, so 0.9 of it is left after one frame.
  // The next frame multiplies by 0.9 again without adding the push a second time, which shows that
  // it acts once.
  EXPECT_NEAR(pushed, 5000.0f * 1000 * 0.9f, 100);
  run_vehicle_frames(1, 20);
  EXPECT_NEAR(current_vehicle().body.momentum.z, pushed * 0.9f, 100);
  const float before = current_vehicle().body.momentum.z;
  // Once the idle time has passed, the factor is 0.995 in place of the 0.9 from the record, so the
  // body keeps more of its momentum per step.
  w.tick += vehicle_idle_ms;
  run_vehicle_frames(1, 20);
  EXPECT_NEAR(current_vehicle().body.momentum.z, before * 0.995f, 100);
}

TEST_F(VehiclePhysicsTest, BlockFlyBackwardsKeepsAnAirborneTargetFromGoingNegative) {
  for (const uint8_t blocked : {uint8_t(0), uint8_t(1)}) {
    parameters record = wheelless()
                            .byte(vehicle_field::can_fly, 1)
                            .byte(vehicle_field::block_fly_backwards, blocked)
                            .f32(vehicle_field::engine_force_in_air, 1);
    v.axes.a[1] = -1;
    start(record, 32768, 30000, 32768);
    run_vehicle_frames(10, 20);
    if (blocked) EXPECT_GE(current_vehicle().body.target_forward, 0.0f);
    else EXPECT_LT(current_vehicle().body.target_forward, 0.0f);
    // Taking the seat's control away and raising its change count stops the vehicle, so the next
    // case starts from a new grant.
    v.seat.control = false;
    v.seat.change += 1;
    run_vehicle_frames(1, 20);
    EXPECT_FALSE(current_vehicle().running);
  }
}

TEST_F(VehiclePhysicsTest, ASeatChangeStopsTheVehicleWithAnEmptyMove) {
  start(wheelless(), 32768, 30000, 32768);
  run_vehicle_frames(3, 20);
  ASSERT_FALSE(v.sent.empty());
  // The count includes the body's own rotation, so a vehicle without rotating meshes sends 1. That
  // leaves 0 free to mean the empty move that ends the drive.
  EXPECT_EQ(v.sent.front().fields.count, 1);
  v.seat.change += 1;
  v.seat.control = false;
  run_vehicle_frames(2, 20);
  EXPECT_FALSE(current_vehicle().running);
  ASSERT_FALSE(v.applied.empty());
  EXPECT_EQ(v.applied.back().fields.count, 0);
  EXPECT_TRUE(v.applied.back().start_animation);
}

TEST_F(VehiclePhysicsTest, ANonFiniteResultKeepsTheLastGoodPlace) {
  start(wheelless(), 32768, 30000, 32768);
  run_vehicle_frames(5, 20);
  // This has to be a copy, because the place is compared after the failing frame.
  const position_record before = current_vehicle().place;
  const size_t sent = v.sent.size();
  v.push_linear = {std::numeric_limits<float>::quiet_NaN(), 0, 0};
  run_vehicle_frames(1, 20);
  const driven_vehicle& car = current_vehicle();
  EXPECT_TRUE(car.running);
  EXPECT_EQ(car.place.position.x, before.position.x);
  EXPECT_EQ(car.place.position.y, before.position.y);
  // Going back to the old place is not enough: a NaN left in the momentum would spoil the steps
  // after it. The momentum is therefore cleared, and the failed step sends no move.
  EXPECT_EQ(car.body.momentum.x, 0.0f);
  EXPECT_EQ(v.sent.size(), sent);
  // The next frames go on from there.
  run_vehicle_frames(5, 20);
  EXPECT_TRUE(std::isfinite(current_vehicle().place.position.y));
  EXPECT_LT(current_vehicle().place.position.y, before.position.y);
  for (const vehicle_world::move& move : v.sent)
    for (int k = 0; k < move.fields.count; ++k) EXPECT_TRUE(std::isfinite(move.fields.rotations[k].w));
}

TEST_F(VehiclePhysicsTest, StepsShorterThan15MsWaitAndLongOnesAreCut) {
  start(wheelless(), 32768, 30000, 32768);
  const double top = vehicle_height();
  run_vehicle_frames(1, 10);
  EXPECT_EQ(vehicle_height(), top);
  run_vehicle_frames(1, 10);  // 20 ms since the last step
  EXPECT_LT(vehicle_height(), top);
  const float momentum = current_vehicle().body.momentum.y;
  // Uncut, five seconds would add -49,050,000 to the momentum; cut to 0.1 s, the step adds
  // -981,000.
  run_vehicle_frames(1, 5000);  // 0.1 s at most
  EXPECT_NEAR(current_vehicle().body.momentum.y - momentum, -9810.0f * 1000 * 0.1f, 10);
}

TEST_F(VehiclePhysicsTest, JoystickPositionsAndItsAbsence) {
  const struct {
    int32_t position;
    float axis;
  } rows[] = {{0, -1}, {0x8000, 0}, {0xFFFF, 1}, {0x9000, 0.125f}, {0x7000, -0.125f}};
  // The middle is 0x8000 and the scale 32768, so 0x9000 gives 4096 / 32768 = 0.125. The top value
  // gives exactly 1, although 32767 / 32768 falls just short of it.
  for (const auto& row : rows) EXPECT_FLOAT_EQ(joystick_axis(row.position), row.axis) << row.position;

  v.joystick_on = true;
  v.joystick_answer = -2;
  start(wheelless(), 32768, 30000, 32768);
  // The clock is moved past the quiet time of the keys before the frames in which a read is
  // expected. After an answer of -2, twenty frames bring no second read.
  w.tick += joystick_key_quiet_ms;
  run_vehicle_frames(20, 20);
  EXPECT_EQ(v.joystick_reads, 1);

  reset_driven_vehicle();
  v.joystick_reads = 0;
  v.joystick_answer = -1;
  grant_control(wheelless(), vehicle_id);
  run_vehicle_frames(1, 20);
  w.tick += joystick_key_quiet_ms;
  // Six seconds of frames after an answer of -1 still leave the count at one read.
  run_vehicle_frames(300, 20);
  EXPECT_EQ(v.joystick_reads, 1);

  reset_driven_vehicle();
  v.joystick_reads = 0;
  v.joystick_answer = 0;
  v.joystick_position[0] = 0xFFFF;
  v.joystick_position[1] = 0;
  v.joystick_position[2] = 0x8000;
  grant_control(wheelless(), vehicle_id);
  run_vehicle_frames(1, 20);
  w.tick += joystick_key_quiet_ms;
  run_vehicle_frames(1, 20);
  // a1 = x (direction), a2 = -y (engine).
  EXPECT_FLOAT_EQ(current_vehicle().body.controls[control_direction], 1);
  EXPECT_FLOAT_EQ(current_vehicle().body.controls[control_engine], 1);
}

TEST_F(VehiclePhysicsTest, ASmallSteeringAngleLeavesTheSteeredMeshesStraight) {
  parameters record;
  // Type t goes into element t + 1, which makes types 1, 2 and 3 the meshes 0, 1 and 2.
  for (int typ = 1; typ <= 3; ++typ)
    record.i32(vehicle_field::rotating_mesh + 8 * uint32_t(typ + 1), typ)
        .f32(vehicle_field::rotating_mesh + 8 * uint32_t(typ + 1) + 4, 0.4f);
  vehicle_constants c;
  std::string refusal;
  ASSERT_TRUE(derive_vehicle_constants(record.bytes.data(), c, refusal));
  vehicle_body_state body;
  body.wheels_touching = 4;
  position_record place;
  quat_to_mat3(place.rotation, place.matrix);
  const struct {
    float steering;
    bool turned;
  } rows[] = {{0.01f, false}, {-0.01f, false}, {0.3f, true}, {-0.3f, true}};
  for (const auto& row : rows) {
    body.steering = row.steering;
    update_rotating_meshes(c, body, place, 0.02f);
    EXPECT_EQ(body.inner_steering != 0, row.turned) << row.steering;
    EXPECT_EQ(body.outer_steering != 0, row.turned) << row.steering;
    EXPECT_EQ(rotating_mesh_angles(c, body, c.meshes[0]).x != 0, row.turned) << row.steering;
    EXPECT_EQ(rotating_mesh_angles(c, body, c.meshes[2]).x != 0, row.turned) << row.steering;
    // Mesh 1 follows the steering angle directly and has no dead zone, so it turns even at 0.01.
    EXPECT_FLOAT_EQ(rotating_mesh_angles(c, body, c.meshes[1]).x, row.steering);
  }
  // The wheels on either side of the turn follow circles of radius
  // wheelbase / tan(steering) -+ half the track.
  body.steering = 0.3f;
  update_rotating_meshes(c, body, place, 0.02f);
  // The radius is about 8082 mm. inner_steering belongs to the circle of 8882 mm and is about
  // 0.274, outer_steering to that of 7282 mm and is about 0.331.
  const float radius = 2500.0f / std::tan(0.3f);
  EXPECT_NEAR(body.inner_steering, std::atan(2500.0f / (radius + 800.0f)), 1e-5);
  EXPECT_NEAR(body.outer_steering, std::atan(2500.0f / (radius - 800.0f)), 1e-5);
}

TEST_F(VehiclePhysicsTest, TheStateByteHoldsEngineAndSteeringBits) {
  vehicle_body_state body;
  body.controls[control_engine] = 1;
  update_state_byte(body);
  EXPECT_EQ(body.state_byte, 1);
  body.controls[control_engine] = 0;
  // The engine bit outlives the control by engine_state_hold - 1 updates and drops at the next
  // one. Steering has no such delay: below, bit 4 gives way to bit 8 in a single update.
  for (int i = 0; i < engine_state_hold - 1; ++i) update_state_byte(body);
  EXPECT_EQ(body.state_byte, 1);
  update_state_byte(body);
  EXPECT_EQ(body.state_byte, 0);
  body.controls[control_engine] = -1;
  body.steering = -0.5f;
  update_state_byte(body);
  EXPECT_EQ(body.state_byte, 2 | 4);
  body.steering = 0.5f;
  update_state_byte(body);
  EXPECT_EQ(body.state_byte, 2 | 8);
}

TEST_F(VehiclePhysicsTest, DrivingForwardMovesAndSendsTheRotatingMeshes) {
  add_object(area_key(0, 0), 1, floor_square(0, 30000, 14));
  parameters record = parameters()
                          .f32(vehicle_field::spring_force, 4)
                          .f32(vehicle_field::spring_damping, 0.2f)
                          .f32(vehicle_field::engine_force_on_road, 0.2f)
                          .f32(vehicle_field::climbing_force, -9810.0f / 30000.0f)
                          .i32(vehicle_field::rotating_mesh + 8 * 2, 4)
                          .f32(vehicle_field::rotating_mesh + 8 * 2 + 4, 0.4f);
  v.axes.a[2] = 1;
  start(record, 5000, 1100, 5000);
  run_vehicle_frames(100, 20);
  // Two seconds without the engine let the springs settle first, so the distance measured from
  // here comes from driving.
  const float z0 = current_vehicle().place.position.z;
  v.axes.a[1] = 1;
  run_vehicle_frames(100, 20);
  const driven_vehicle& car = current_vehicle();
  EXPECT_GT(car.place.position.z - z0, 100.0f);
  EXPECT_EQ(car.body.state_byte & 1, 1);
  ASSERT_FALSE(v.sent.empty());
  const vehicle_move_fields& last = v.sent.back().fields;
  EXPECT_EQ(last.count, 2);
  EXPECT_EQ(last.state & 1, 1);
  // The spinning wheel's quaternion is not the identity any more.
  EXPECT_LT(std::fabs(last.rotations[1].w), 0.99999f);
  EXPECT_EQ(v.applied.size(), v.sent.size());
}

}  // namespace
}  // namespace tavrin::movement_testing
