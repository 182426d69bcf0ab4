// What one frame step tells the server: teleports, blockings left or kept,
// and contacts with objects.
#include <gtest/gtest.h>

#include <cmath>

#include "geometry/world_position.h"
#include "protocol/jobs_appearance.h"
#include "protocol/jobs_avatars.h"
#include "scene/movement/blockings.h"
#include "scene/movement/move_own_avatar.h"
#include "tests/scene/movement/movement_fixture.h"

namespace tavrin::movement_testing {
namespace {

using FrameEventsTest = movement_test;

// The clock moves on before the call because move_own_avatar reads it through the tick_ms hook; in
// the other order the frame would still see the old time.
void step(world& w, uint32_t milliseconds = 20) {
  w.tick += milliseconds;
  move_own_avatar();
}

// Each row starts from an empty world and asks for one teleport. Bit 0x20 of the blocking options
// refuses it even when forced, whereas the same bit of the worn options, or being carried, refuses
// it only while force_teleport is off.
TEST_F(FrameEventsTest, ATeleportSendsTheStopAnimationsJobOnce) {
  const struct {
    const char* name;
    uint32_t blocking_options, worn_options;
    bool carried, forced;
    bool zero_rotation;
    bool done;
  } rows[] = {
      {"plain", 0, 0, false, false, false, true},
      {"zero rotation keeps the heading", 0, 0, false, false, true, true},
      {"blocking word forbids", 0x20, 0, false, true, false, false},
      {"worn word forbids", 0, 0x20, false, false, false, false},
      {"worn word, forced", 0, 0x20, false, true, false, true},
      {"carried", 0, 0, true, false, false, false},
      {"carried, forced", 0, 0, true, true, false, true},
  };
  for (const auto& row : rows) {
    // clear_world also takes the hooks away, so install_hooks has to follow it in each row. The
    // reference w stays valid because the world is overwritten in place.
    clear_world();
    install_hooks();
    own_movement_state& state = own_movement();
    state.place = place_at(1000, 30000, 1000);
    state.airborne = true;
    // A heading of 0.5 gives the rotation a y part of size sin 0.25, about 0.247. The target's
    // rotation has y 0, so a kept heading and a replaced one can be told apart.
    quat_from_heading(0.5, state.place.rotation);
    quat_to_mat3(state.place.rotation, state.place.matrix);
    const quat heading_before = state.place.rotation;
    state.velocity = {100, 0, 0};
    state.carried = row.carried;
    state.contact_kind = row.carried ? 1 : no_contact;
    state.force_teleport = row.forced;
    w.limits.blocking_options = row.blocking_options;
    w.limits.worn_options = row.worn_options;
    position_record target = place_at(20000, 40000, 30000, 9, 8, 0);
    // Four zeros describe no rotation at all; the avatar is still moved, but it goes on facing the
    // way it did.
    if (row.zero_rotation) target.rotation = {0, 0, 0, 0};
    request_own_teleport(target);
    w.tick = 5;  // no physics: the teleport alone
    move_own_avatar();
    // The second call at the same tick would add a second job if the request were still waiting
    // after being carried out.
    move_own_avatar();
    const auto stops = w.jobs_of(request_stop_all_animations_after_teleport::code);
    ASSERT_EQ(stops.size(), row.done ? 1u : 0u) << row.name;
    // The sky is told the area entered, once per teleport carried out.
    ASSERT_EQ(w.teleport_areas.size(), row.done ? 1u : 0u) << row.name;
    // x sits in the low byte and y in the high one: 9 + 8 * 256 = 2057.
    if (row.done) EXPECT_EQ(w.teleport_areas[0], 9 | 8 << 8) << row.name;
    position_record published;
    copy_own_avatar_position(published);
    if (!row.done) {
      EXPECT_EQ(published.area_x, 0) << row.name;
      // A refused row has to stop here, since stops is empty and the checks below read its first
      // element.
      continue;
    }
    EXPECT_EQ(stops[0].channel, 6);
    // Four bytes are just the type word that jobs_of matches on; the job carries nothing else.
    EXPECT_EQ(stops[0].bytes.size(), 4u);
    EXPECT_EQ(published.area_x, 9) << row.name;
    EXPECT_EQ(published.area_y, 8) << row.name;
    EXPECT_FLOAT_EQ(published.position.z, 30000.0f) << row.name;
    EXPECT_FLOAT_EQ(state.velocity.x, 0.0f);
    EXPECT_EQ(w.stand_ups, 1);
    if (row.zero_rotation) {
      EXPECT_EQ(published.rotation.y, heading_before.y) << row.name;
      EXPECT_EQ(published.rotation.w, heading_before.w) << row.name;
    } else {
      EXPECT_EQ(published.rotation.y, 0.0f) << row.name;
    }
  }
}

// An object at (10000, 30000, 10000) of area (0, 0) holding a blocking box
// of 5 m each side of it.
void place_blocking_object(world& w, uint32_t options) {
  local_position local;
  local.x = 10000;
  local.y = 30000;
  local.z = 10000;
  uint32_t position[3];
  encode_world_position(local, position);
  uint64_t unturned = 0;
  pack_rotation({0, 0, 0, 1}, unturned);
  show_object(area_key(0, 0), 3, 777, position, unturned);
  blocking_entry blocking;
  // The id is the only link between the box and the object shown above, whose place the box is
  // measured from.
  blocking.object_id = 777;
  blocking.options = options;
  for (int i = 0; i < 3; ++i) {
    // The box is in metres while places are in millimetres: -5 .. 5 around 10000 covers 5000 ..
    // 15000.
    blocking.box_min[i] = -5;
    blocking.box_max[i] = 5;
  }
  w.blockings.push_back(blocking);
}

// A push of 5000 mm/s over 100 ms moves the avatar 500 mm, so 14900 becomes 15400, past the face
// at 15000. With bit 0 set that step is taken back, but an avatar that was already outside, at
// 16000, has no inside place to return to and is put at the centre, 10000.
TEST_F(FrameEventsTest, ABlockingKeepsTheAvatarInsideOrReportsLeavingIt) {
  const struct {
    const char* name;
    uint32_t options;
    float start_x;
    float expected_x;
    size_t cancels;
    int stand_ups;
  } rows[] = {
      {"kept inside: the step is undone", 0x1, 14900, 14900, 0, 1},
      {"kept inside from outside: moved to the centre", 0x1, 16000, 10000, 0, 1},
      {"left without bit 0: reported once", 0x2, 14900, 15400, 1, 0},
      {"options 0: nothing", 0x0, 14900, 15400, 0, 0},
  };
  for (const auto& row : rows) {
    clear_world();
    install_hooks();
    place_blocking_object(w, row.options);
    own_movement_state& state = own_movement();
    state.place = place_at(row.start_x, 30000, 10000);
    state.airborne = true;
    w.impulse.vector = {5000, 0, 0};
    w.impulse.limit = 0;
    w.tick = 100;
    move_own_avatar();
    EXPECT_NEAR(state.place.position.x, row.expected_x, 1.0f) << row.name;
    // Checked before the second frame, so the count belongs to the first one alone.
    EXPECT_EQ(w.stand_ups, row.stand_ups) << row.name;
    w.impulse.vector = {};
    // The job list is not emptied between the frames, so the count below covers both: a blocking
    // left in the first frame must not be reported again in the second.
    step(w, 100);
    const auto cancels = w.jobs_of(request_cancel_blocking::code);
    ASSERT_EQ(cancels.size(), row.cancels) << row.name;
    if (!cancels.empty()) {
      EXPECT_EQ(cancels[0].channel, 2);
      EXPECT_EQ(get_u32le(cancels[0].bytes.data() + request_cancel_blocking::object_id), 777u);
    }
  }
}

// The faces count as inside: 15000 is in and 15001 is out, and 24999 is 1 mm under the lower face
// at 25000. Each axis has to fit, so x 4990 fails although z 14990 is within.
TEST_F(FrameEventsTest, InsideABlockingBox) {
  place_blocking_object(w, 1);
  const struct {
    float x, y, z;
    bool inside;
  } rows[] = {{10000, 30000, 10000, true}, {15000, 30000, 10000, true},  {15001, 30000, 10000, false},
              {10000, 24999, 10000, false}, {10000, 35000, 5000, true}, {4990, 30000, 14990, false}};
  for (const auto& row : rows)
    EXPECT_EQ(inside_blocking(place_at(row.x, row.y, row.z), w.blockings[0]), row.inside)
        << row.x << " " << row.y << " " << row.z;
  // The point is the centre of the same box, but no object 778 is in view, so the box has no place
  // and nothing is inside it.
  blocking_entry unseen = w.blockings[0];
  unseen.object_id = 778;
  EXPECT_FALSE(inside_blocking(place_at(10000, 30000, 10000), unseen));
}

// A closed box of material 1 at x 3000 .. 5000 that the avatar flies
// through eastwards.
TEST_F(FrameEventsTest, AClosedMeshOfMaterialOneIsReportedOnEntryAndAgainAfterLeaving) {
  // The box reaches well beyond the flight line at y 30000, z 0, so x alone decides whether the
  // avatar is inside. The object is shown at the origin, which makes mesh and area coordinates
  // equal.
  add_object(area_key(0, 0), 4, closed_box({3000, 0, -5000}, {5000, 60000, 5000}, 1), true);
  const uint32_t position[3] = {0, 0, 0};
  show_object(area_key(0, 0), 4, 4242, position);
  own_movement_state& state = own_movement();
  state.place = place_at(1000, 30000, 0);
  state.airborne = true;
  // The reports are running totals. Entering at 3500 gives the first, moving on inside and leaving
  // add none, and coming back from 8000 to 4000 gives the second.
  const struct {
    float x;
    size_t reports;
  } path[] = {{2000, 0}, {2600, 0}, {3500, 1}, {4000, 1}, {4500, 1}, {6000, 1}, {8000, 1}, {4000, 2}};
  for (const auto& stop : path) {
    // One frame of 100 ms whose push carries the avatar to the next stop.
    w.impulse.vector = {(stop.x - state.place.position.x) * 10.0f - 0.9f * state.velocity.x, 0,
                        -0.9f * state.velocity.z};
    // The take_impulse hook empties the whole impulse when it is read, so vector and limit are
    // both set anew for each frame.
    w.impulse.limit = 0;
    step(w, 100);
    EXPECT_NEAR(state.place.position.x, stop.x, 2.0f);
    const auto reports = w.jobs_of(request_event_collision::code);
    ASSERT_EQ(reports.size(), stop.reports) << "at " << stop.x;
  }
  const auto reports = w.jobs_of(request_event_collision::code);
  EXPECT_EQ(reports[0].channel, 2);
  ASSERT_EQ(reports[0].bytes.size(), request_event_collision::size);
  EXPECT_EQ(get_u32le(reports[0].bytes.data() + request_event_collision::object_id), 4242u);
  EXPECT_EQ(reports[0].bytes[request_event_collision::kind], 0);
}

// The avatar walks on one floor part for 40 frames of 20 ms and the contact is sent once. A
// passive session, or a client that is not full, sends none.
TEST_F(FrameEventsTest, TouchingTheSamePartInConsecutiveFramesReportsOnce) {
  const uint32_t position[3] = {0, 0, 0};
  const struct {
    bool passive, full;
    size_t reports;
  } rows[] = {{false, true, 1}, {true, true, 0}, {false, false, 0}};
  for (const auto& row : rows) {
    clear_world();
    install_hooks();
    add_object(area_key(0, 0), 1, floor_square(0, 20000, 5));
    show_object(area_key(0, 0), 1, 99, position);
    w.passive = row.passive;
    w.full = row.full;
    own_movement_state& fresh = own_movement();
    fresh.place = place_at(1000, 900.5f, 1000);
    fresh.gravity = true;
    w.input.forward = 1;
    for (int frame = 0; frame < 40; ++frame) step(w);
    // The avatar's place lies 900 mm above the floor it stands on, so from 900.5 it settles by
    // half a millimetre.
    EXPECT_NEAR(fresh.place.position.y, 900.0f, 1.0f);
    const auto reports = w.jobs_of(request_event_collision::code);
    ASSERT_EQ(reports.size(), row.reports) << row.passive << row.full;
    if (!reports.empty()) {
      EXPECT_EQ(get_u32le(reports[0].bytes.data() + request_event_collision::object_id), 99u);
      // For this contact the floats at position hold the surface normal; 4 bytes on is its y part.
      EXPECT_GT(get_f32le(reports[0].bytes.data() + request_event_collision::position + 4), 0.99f)
          << "the normal points up";
    }
  }
}

}  // namespace
}  // namespace tavrin::movement_testing
