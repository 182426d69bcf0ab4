// The frame clock, the keys, gravity, jumps and the speed caps of the own
// avatar's step.
#include <gtest/gtest.h>

#include <cmath>

#include "scene/movement/height_limits.h"
#include "scene/movement/move_own_avatar.h"
#include "scene/movement/steering.h"
#include "tests/scene/movement/movement_fixture.h"

namespace tavrin::movement_testing {
namespace {

using SteeringTest = movement_test;

// High in the air, flying, nothing around.
void fly_high(own_movement_state& state) {
  // Gravity is off so that no fall mixes into the motion a test measures, and the height is far
  // above the 900 mm at which an avatar stands on the ground.
  state.place = place_at(1000, 30000, 1000);
  state.gravity = false;
  state.airborne = true;
}

// A frame too short for a step must leave last_physics_tick alone, so that its 10 ms count towards
// the next one. The impulse is set once, before the short frame, and still has to drive the
// second: 1000 mm/s for 20 ms is 20 mm.
TEST_F(SteeringTest, ShortFramesAccumulateIntoTheNextPhysicsStep) {
  own_movement_state& state = own_movement();
  fly_high(state);
  state.last_physics_tick = 1000;
  w.impulse.vector = {0, 0, 1000};
  w.tick = 1010;
  move_own_avatar();
  EXPECT_FLOAT_EQ(state.place.position.z, 1000.0f) << "a 10 ms frame moves nothing";
  EXPECT_FLOAT_EQ(state.velocity.z, 0.0f);
  w.tick = 1020;
  move_own_avatar();
  EXPECT_NEAR(state.place.position.z, 1000.0f + 1000.0f * 0.020f, 0.01f) << "the next frame moves 20 ms";
  EXPECT_EQ(state.last_physics_tick, 1020u);
}

// The start is half a millimetre above the resting height of 900. The tolerance of 2 mm leaves no
// room for a slow start, since a single lost step would already cost 3200 * 0.02 = 64 mm.
TEST_F(SteeringTest, WalkingAFixedNumberOfStepsOnAFloorReachesTheExpectedPlace) {
  add_object(area_key(0, 0), 1, floor_square(0, 20000));
  own_movement_state& state = own_movement();
  state.place = place_at(1000, 900.5f, 1000);
  state.gravity = true;
  state.last_physics_tick = 0;
  w.input.forward = 1;
  for (int frame = 1; frame <= 50; ++frame) {
    w.tick = uint32_t(frame * 20);
    move_own_avatar();
  }
  // 3200 mm/s (the walking cap) for 50 frames of 20 ms, straight north.
  EXPECT_NEAR(state.place.position.z, 1000.0f + 3200.0f, 2.0f);
  EXPECT_NEAR(state.place.position.x, 1000.0f, 0.5f);
  EXPECT_NEAR(state.place.position.y, 900.0f, 1.0f);
  EXPECT_TRUE(state.gravity);
  EXPECT_FALSE(state.airborne);
  position_record published;
  copy_own_avatar_position(published);
  // Compared exactly: the published place is the state's own value, not a recomputed one.
  EXPECT_EQ(published.position.z, state.place.position.z);
}

// The resting height is the floor plus 900, here 2900, after a drop of 6100 mm. The 150 frames
// give it 3 s, and landing must clear the vertical speed along with both flags.
TEST_F(SteeringTest, FallingLandsOnAFloorTriangle) {
  add_object(area_key(0, 0), 1, floor_square(2000, 5000));
  own_movement_state& state = own_movement();
  state.place = place_at(1000, 9000, 1000);
  state.gravity = true;
  for (int frame = 1; frame <= 150; ++frame) {
    w.tick = uint32_t(frame * 20);
    move_own_avatar();
  }
  EXPECT_NEAR(state.place.position.y, 2900.0f, 1.0f);
  EXPECT_FLOAT_EQ(state.velocity.y, 0.0f);
  EXPECT_FALSE(state.airborne);
  EXPECT_FALSE(state.jumping);
}

// Steering is called on its own, so no landing clears the jumping flag between the calls. The
// first call sets it and the second finds it set, which is why the held key lifts once.
TEST_F(SteeringTest, AJumpLiftsOnceUntilLanding) {
  own_movement_state& state = own_movement();
  state.place = place_at(1000, 900, 1000);
  state.gravity = true;
  movement_input input;
  input.jump = 1;
  vec3 change = steer_own_avatar(state, input, {}, 0.02f);
  EXPECT_FLOAT_EQ(change.y, jump_lift);
  EXPECT_TRUE(state.jumping);
  change = steer_own_avatar(state, input, {}, 0.02f);
  EXPECT_FLOAT_EQ(change.y, 0.0f) << "a second press in the air";
  // Cleared by hand in place of a landing, so that the worn option is the one thing left to refuse
  // the jump.
  state.jumping = false;
  movement_restrictions no_jump;
  no_jump.worn_options = option_no_jump;
  change = steer_own_avatar(state, input, no_jump, 0.02f);
  EXPECT_FLOAT_EQ(change.y, 0.0f) << "jumping forbidden by a worn object";
}

// Taking off swaps the two flags: airborne goes on and gravity goes off. When it is forbidden both
// stay as they were.
TEST_F(SteeringTest, UpwardFlightStartsUnlessForbidden) {
  const struct {
    uint32_t blocking_options;
    bool flies;
  } rows[] = {{0, true}, {option_no_upward_flight, false}};
  for (const auto& row : rows) {
    own_movement_state state;
    state.gravity = true;
    movement_input input;
    input.vertical = 1;
    movement_restrictions limits;
    limits.blocking_options = row.blocking_options;
    const vec3 change = steer_own_avatar(state, input, limits, 0.02f);
    EXPECT_EQ(state.airborne, row.flies);
    EXPECT_EQ(state.gravity, !row.flies);
    // The zero in the forbidden row also shows that the pull of gravity is not part of the
    // returned change, although gravity is on there.
    EXPECT_FLOAT_EQ(change.y, row.flies ? 0.02f * lift_acceleration : 0.0f);
  }
}

// The horizontal speed is 50000 mm/s (30000 and 40000 at right angles), above each cap in the
// table. Running raises the cap on foot but not in flight, and a worn cap wins over running. The
// worn speed of 2.0 becomes 2000 mm/s.
TEST_F(SteeringTest, SpeedCaps) {
  const struct {
    bool airborne, run, worn_cap;
    float expected;
  } rows[] = {
      {false, false, false, 3200}, {false, true, false, 5130}, {true, false, false, 16000},
      {true, true, false, 16000},  {false, false, true, 2000}, {false, true, true, 2000},
  };
  for (const auto& row : rows) {
    own_movement_state state;
    state.airborne = row.airborne;
    state.velocity = {30000, -500, 40000};
    movement_input input;
    input.run = row.run;
    movement_restrictions limits;
    if (row.worn_cap) {
      limits.worn_options = option_walking_speed;
      limits.walking_speed = 2.0f;
    }
    limit_own_speed(state, input, limits, false);
    EXPECT_NEAR(std::hypot(state.velocity.x, state.velocity.z), row.expected, 0.05f)
        << row.airborne << row.run << row.worn_cap;
    EXPECT_FLOAT_EQ(state.velocity.y, -500.0f) << "the vertical speed is not capped";
  }
  // The horizontal caps leave y alone, but a far larger limit still applies: a straight fall of
  // 200000 mm/s comes back as 85000, its direction kept.
  own_movement_state fast;
  fast.velocity = {0, -200000, 0};
  limit_own_speed(fast, {}, {}, false);
  EXPECT_NEAR(fast.velocity.y, -85000.0f, 0.01f);
}

// A quarter turn about the vertical puts sin(45 degrees), the root of 0.5, into y. The absolute
// value leaves the sense of the turn open; x and z must stay zero or the avatar would tilt.
TEST_F(SteeringTest, TurnKeysKeepAPureHeading) {
  position_record place;
  turn_about_vertical(place, 1.5707964f);
  EXPECT_FLOAT_EQ(place.rotation.x, 0.0f);
  EXPECT_FLOAT_EQ(place.rotation.z, 0.0f);
  EXPECT_NEAR(std::hypot(place.rotation.y, place.rotation.w), 1.0f, 1e-6f);
  EXPECT_NEAR(std::fabs(place.rotation.y), std::sqrt(0.5f), 1e-6f);
}

// Ground holds the centre at 900 and keeps 0.4 of the horizontal speed. Without ground the bottom
// of the world acts instead: level -125 is -8192000 mm, plus 900 gives -8191100, with the avatar
// airborne and its speed kept. Ground counts from far below too, so the last row is lifted through
// 125 levels.
TEST_F(SteeringTest, FloorsOfTheWorld) {
  add_area(area_key(3, 4), 1);  // domain 0, kind 1: the ground
  const struct {
    uint8_t area_x, area_y;
    int8_t area_z;
    float y;
    float expected_height;
    bool airborne;
    float kept;  // of the horizontal speed
  } rows[] = {
      {3, 4, 0, 100, 900, false, 0.4f},
      {5, 5, 0, 100, 100, false, 1.0f},  // no ground: above the bottom, nothing happens
      {5, 5, -125, 100, -8191100, true, 1.0f},
      {3, 4, -125, 100, 900, false, 0.4f},
  };
  for (const auto& row : rows) {
    own_movement_state state;
    state.place = place_at(100, row.y, 100, row.area_x, row.area_y, row.area_z);
    state.velocity = {1000, -3000, 0};
    vec3 target = state.place.position;
    apply_height_limits(state, target);
    // A correction may change the level as well as y, so the two are joined into one height before
    // comparing.
    const double height = double(state.place.area_z) * 65536.0 + state.place.position.y;
    EXPECT_NEAR(height, row.expected_height, 0.5) << int(row.area_x) << " " << int(row.area_z);
    EXPECT_EQ(state.airborne, row.airborne);
    EXPECT_NEAR(state.velocity.x, 1000.0f * row.kept, 0.01f);
  }
  // Level 126 plus 500 mm is 8258036 mm, above the ceiling. Besides the height, the upward speed
  // has to go.
  own_movement_state high;
  high.place = place_at(100, 500, 100, 0, 0, 126);
  high.velocity = {0, 700, 0};
  vec3 target;
  apply_height_limits(high, target);
  EXPECT_NEAR(double(high.place.area_z) * 65536.0 + high.place.position.y, world_ceiling, 0.5);
  EXPECT_FLOAT_EQ(high.velocity.y, 0.0f);
}

// 1e30 is finite itself, so a plain check of the input for NaN and infinity would let it through.
// The place is read both as published and from the state.
TEST_F(SteeringTest, NonFinitePushesLeaveTheLastGoodPlace) {
  const float bad[] = {std::nanf(""), INFINITY, 1e30f};
  for (float value : bad) {
    clear_world();
    install_hooks();
    own_movement_state& state = own_movement();
    fly_high(state);
    w.impulse.vector = {value, 0, value};
    w.impulse.limit = 0;
    w.tick = 100;
    move_own_avatar();
    position_record published;
    copy_own_avatar_position(published);
    EXPECT_TRUE(std::isfinite(published.position.x) && std::isfinite(published.position.z)) << value;
    EXPECT_TRUE(std::isfinite(state.velocity.x)) << value;
    // A second step shows that no bad value stayed behind in the state to spoil a later frame.
    w.tick = 200;
    move_own_avatar();
    EXPECT_TRUE(std::isfinite(own_movement().place.position.x)) << value;
  }
}

}  // namespace
}  // namespace tavrin::movement_testing
