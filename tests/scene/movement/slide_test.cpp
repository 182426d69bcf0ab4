// Collide and slide of the own avatar against walls, corners, materials
// and other avatars.
#include <gtest/gtest.h>

#include <cmath>

#include "protocol/jobs_moves.h"
#include "scene/movement/collide_and_slide.h"
#include "scene/movement/move_own_avatar.h"
#include "tests/scene/movement/movement_fixture.h"

namespace tavrin::movement_testing {
namespace {

using SlideTest = movement_test;

// Writes into the shared own state and returns a reference to it, so a test reads the result of a
// move from the same object. Gravity is not touched here; a test that wants it sets it afterwards.
own_movement_state& flying_at(float x, float y, float z, const vec3& velocity) {
  own_movement_state& state = own_movement();
  state.place = place_at(x, y, z);
  state.velocity = velocity;
  state.airborne = true;
  return state;
}

// The plane at x = 3000 stops the centre at 2700 after 0.35 s. The remaining 0.65 s must still be
// spent going north, so z covers its full 2000 mm and ends at 7000.
TEST_F(SlideTest, SlidingAlongAWallKeepsTheTangentialPart) {
  add_object(area_key(0, 0), 1, wall_facing_west(3000, 20000));
  own_movement_state& state = flying_at(2000, 5000, 5000, {2000, 0, 2000});
  slide_contact contact;
  collide_and_slide(state, 1.0f, contact);
  // Stopped by the wall one radius (300 mm) before it, north went on.
  EXPECT_NEAR(state.place.position.x, 2700.0f, 0.5f);
  EXPECT_NEAR(state.place.position.z, 7000.0f, 1.0f);
  EXPECT_NEAR(state.velocity.x, 0.0f, 0.1f);
  EXPECT_NEAR(state.velocity.z, 2000.0f, 0.5f);
  ASSERT_TRUE(contact.found);
  EXPECT_EQ(contact.index, 1);
  // The normal points back at the avatar, to the west, not into the wall.
  EXPECT_LT(contact.normal.x, -0.99f);
}

// In 2 s the rows would carry the avatar up to 8000 mm, past both planes. The steep row makes just
// 800 mm north, enough to cross the stop at 2700 from 2000. The bounds are upper ones because a
// row may end short of a wall.
TEST_F(SlideTest, ACornerTakesFiveSlideStepsAtMost) {
  const struct {
    const char* name;
    vec3 velocity;
  } rows[] = {{"diagonal", {4000, 0, 4000}}, {"steep", {4000, 0, 400}}, {"head on", {4000, 0, 0}}};
  for (const auto& row : rows) {
    clear_world();
    install_hooks();
    add_object(area_key(0, 0), 1, wall_facing_west(3000, 20000));
    add_object(area_key(0, 0), 2, wall_facing_south(3000, 20000));
    own_movement_state& state = flying_at(2000, 5000, 2000, row.velocity);
    slide_contact contact;
    collide_and_slide(state, 2.0f, contact);
    EXPECT_LE(w.check_calls, slide_step_limit) << row.name;
    EXPECT_LE(state.place.position.x, 2700.5f) << row.name;
    EXPECT_LE(state.place.position.z, 2700.5f) << row.name;
  }
}

// The floor is touched after 1 mm of fall, about 0.33 ms into the 20 ms step, so nearly the whole
// step is a slide. Material 8 then leaves 5000 * 0.6 = 3000 mm/s; material 200 slows no more than
// material 0.
TEST_F(SlideTest, FrictionOfTheMaterialSlowsASlidingAvatar) {
  const struct {
    uint8_t material;
    float kept;
  } rows[] = {{0, 1.0f}, {8, 0.6f}, {14, 0.32f}, {22, 0.2f}, {200, 1.0f}};
  for (const auto& row : rows) {
    clear_world();
    install_hooks();
    add_object(area_key(0, 0), 1, floor_square(0, 20000, row.material));
    own_movement_state& state = flying_at(1000, 901, 1000, {5000, -3000, 0});
    state.gravity = true;
    slide_contact contact;
    collide_and_slide(state, 0.02f, contact);
    // The rest of the motion leaves the plane by 0.0001 of a radius, which
    // tilts the kept velocity by a few thousandths.
    EXPECT_NEAR(state.velocity.x, 5000.0f * row.kept, 20.0f) << int(row.material);
    EXPECT_NEAR(state.velocity.y, 0.0f, 10.0f) << int(row.material);
    EXPECT_NEAR(state.place.position.y, 900.0f, 0.5f) << int(row.material);
  }
}

// A passive session or a carried avatar sends no push, yet is blocked at the same place: 3000 less
// two radii of 300 mm is 2400, where free flight would have reached 4000.
TEST_F(SlideTest, PushingAnotherAvatarSendsOnePushPerSlideStep) {
  const struct {
    bool passive, carried;
    bool pushes;
  } rows[] = {{false, false, true}, {true, false, false}, {false, true, false}};
  for (const auto& row : rows) {
    clear_world();
    install_hooks();
    w.passive = row.passive;
    add_avatar(0x0412, place_at(3000, 5000, 2000));
    own_movement_state& state = flying_at(1000, 5000, 2000, {3000, 0, 0});
    state.carried = row.carried;
    slide_contact contact;
    collide_and_slide(state, 1.0f, contact);
    const auto pushes = w.jobs_of(request_push_avatar::code);
    // Head on, every slide step meets the other avatar again.
    ASSERT_EQ(pushes.size(), row.pushes ? size_t(w.check_calls) : 0u) << row.passive << row.carried;
    EXPECT_GE(w.check_calls, 1);
    EXPECT_NEAR(state.place.position.x, 2400.0f, 0.5f) << "stopped two radii before the other";
    EXPECT_FALSE(contact.found) << "an avatar is not an object contact";
    if (pushes.empty()) continue;
    const sent_job& push = pushes[0];
    EXPECT_EQ(push.channel, 0);
    ASSERT_EQ(push.bytes.size(), request_push_avatar::size);
    // The avatar was added as 0x0412; the job carries the id without the bit 0x0400.
    EXPECT_EQ(get_u16le(push.bytes.data() + request_push_avatar::target), 0x0012);
    EXPECT_NEAR(get_f32le(push.bytes.data() + request_push_avatar::vector), 3000.0f, 0.5f);
  }
}

TEST_F(SlideTest, ARefusedMoveStopsTheAvatarWhereItIs) {
  w.check_answer = -1;
  own_movement_state& state = flying_at(1000, 5000, 1000, {3000, 0, 0});
  slide_contact contact;
  collide_and_slide(state, 0.5f, contact);
  EXPECT_FLOAT_EQ(state.place.position.x, 1000.0f);
  EXPECT_FLOAT_EQ(state.velocity.x, 0.0f);
  w.check_answer = -3;
  // The first refusal zeroed the velocity, so it is set again to give the second call a motion to
  // refuse.
  state.velocity = {3000, 0, 0};
  collide_and_slide(state, 0.5f, contact);
  EXPECT_FLOAT_EQ(state.place.position.x, 32768.0f) << "-3 puts the avatar at its default place";
}

// At 16000 mm/s a 20 ms step covers 320 mm, more than the radius, so testing end positions alone
// could miss the plane. The place is checked after each frame to catch a crossing when it happens.
TEST_F(SlideTest, NoTunnellingThroughAThinWallAtFlightSpeed) {
  add_object(area_key(0, 0), 1, wall_facing_west(3000, 20000));
  own_movement_state& state = own_movement();
  state.place = place_at(1000, 5000, 1000);
  state.airborne = true;
  w.impulse.vector = {16000, 0, 0};
  for (int frame = 1; frame <= 100; ++frame) {
    w.tick = uint32_t(frame * 10);
    if (frame % 2 == 0) w.impulse.vector = {16000, 0, 0};
    move_own_avatar();
    ASSERT_LE(state.place.position.x, 2700.5f) << "frame " << frame;
  }
}

}  // namespace
}  // namespace tavrin::movement_testing
