// The camera on a fake clock with scripted inputs: the view reset, the
// limits of the pitch and of worn objects, the looked-at avatar, the
// earthquake, the freeze after activation, the waiting view's orbit, the
// camera focus and the steady eye on a seat jump and after standing up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "client/core/camera_inputs.h"
#include "client/core/channel3_events.h"
#include "client/core/client_window_event.h"
#include "client/core/mouse_input.h"
#include "client/core/preferences.h"
#include "foundation/bytes.h"
#include "scene/movement/blockings.h"
#include "scene/movement/movement_hooks.h"
#include "scene/object_map.h"
#include "scene/objects_in_view.h"
#include "scene/view/camera.h"
#include "tests/client/core/fake_client_io.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

constexpr float ten_degrees = 0.17453294f;

// The arguments of one set_view call: the position inside its area, the rotation, and the offset
// at which that area starts.
struct view_call {
  vec3 position;
  quat rotation;
  vec3 offset;
};

// What the camera reads through its hooks, and what it hands out in views and blocks. The hooks
// look here when they are called, so a change made by a test takes effect from the next frame on.
struct scripted {
  uint32_t tick = 1000;
  position_record own;
  camera_limits limits;
  bool shooting = false;
  std::map<uint16_t, position_record> avatars;
  std::vector<view_call> views;
  std::vector<std::vector<uint8_t>> blocks;
};

// The hooks capture nothing and reach their data through this variable; SetUp replaces it as a
// whole, so nothing carries over between tests.
scripted world;

float length_of(const vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
vec3 minus(const vec3& a, const vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

struct camera_fixture : ::testing::Test {
  void SetUp() override {
    world = scripted{};
    // The own avatar stands 1 m up in area (10, 20), far enough from the borders that small moves
    // stay in the area.
    world.own.position = {30000, 1000, 30000};
    world.own.area_x = 10;
    world.own.area_y = 20;
    camera_hooks hooks;
    hooks.tick_ms = [] { return world.tick; };
    hooks.now_ms = [] { return world.tick; };
    hooks.own_place = [](position_record& out) { out = world.own; };
    hooks.limits = [] { return world.limits; };
    hooks.shooting_mode = [] { return world.shooting; };
    hooks.avatar_place = [](uint16_t session, position_record& out, float& size) {
      auto found = world.avatars.find(session);
      if (found == world.avatars.end()) return false;
      // Returning false for a session that is not in the map is how a test lets an avatar leave.
      out = found->second;
      size = 1.0f;
      return true;
    };
    hooks.set_view = [](const vec3& p, const quat& q, const vec3& o) { world.views.push_back({p, q, o}); };
    hooks.set_renderer_block = [](const uint8_t block[48]) { world.blocks.emplace_back(block, block + 48); };
    set_camera_hooks(hooks);
    reset_camera_inputs();
    reset_mouse_input();
    reset_earthquake();
    raw_motion_y = 0;
    camera_zoom_rollback = camera_rollback_for(64);
    reset_camera_state();
    // The reset takes effect in a frame, so one is run here. Tests begin with the clock at 1100
    // and, unless they change it, with the pivot and pitch of the normal mode.
    command(camera_command_reset);
  }
  void TearDown() override {
    set_camera_hooks({});
    reset_camera_inputs();
    reset_earthquake();
    // The earthquake test registers a fake that is local to its body, so the pointer must not last
    // into the next test.
    set_client_io(nullptr);
  }

  // One frame 100 ms after the last.
  static void frame(uint32_t ms = 100) {
    // The clock moves before the update, so the camera sees exactly ms as the time passed.
    // frame(0) applies pending changes without letting any time-driven movement happen.
    world.tick += ms;
    update_camera();
  }
  static void command(int32_t c) {
    set_camera_mode(c);
    frame();
  }
  static position_record record() {
    position_record r;
    copy_camera_record(r);
    return r;
  }
  // The eye relative to the own avatar, through both areas.
  static vec3 eye_offset() {
    const position_record r = record();
    // Positions count from the start of their own area, so the difference in areas is added at
    // 65536 mm each. An eye at 100 in area 11 and an avatar at 65000 in area 10 are 100 - 65000 +
    // 65536 = 636 mm apart.
    return {r.position.x - world.own.position.x + float(int(r.area_x) - world.own.area_x) * 65536.0f,
            r.position.y - world.own.position.y, r.position.z - world.own.position.z +
                                                      float(int(r.area_y) - world.own.area_y) * 65536.0f};
  }
};

TEST_F(camera_fixture, TheResetPlacesThePivotAndThePitchOfEachMode) {
  struct row {
    const char* name;
    bool shooting;
    uint32_t worn;
    float pivot_y, pitch, zoom;
  };
  const row rows[] = {
      {"normal", false, 0, 675.0f, ten_degrees, 8846.154f},
      {"shooting", true, 0, 1350.0f, 0.0f, 10173.077f},
      {"first person", false, worn_first_person, 0.0f, 0.0f, 0.0f},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    world.shooting = r.shooting;
    world.limits.worn_options = r.worn;
    // Fine mode is switched on beforehand, so that finding it off afterwards shows the reset's own
    // effect.
    set_camera_fine_mode(true);
    command(camera_command_reset);
    const camera_angles a = current_camera_angles();
    EXPECT_FLOAT_EQ(a.pivot.y, r.pivot_y);
    EXPECT_EQ(a.pivot.x, 0.0f);
    EXPECT_FLOAT_EQ(a.pitch, r.pitch);
    EXPECT_EQ(a.yaw, 0.0f);
    EXPECT_NEAR(copy_camera_inputs().zoom, r.zoom, 0.01f);
    EXPECT_EQ(camera_command(), 0) << "the reset clears itself";
    EXPECT_FALSE(camera_fine_mode());
  }
}

TEST_F(camera_fixture, ThePitchNeverPassesItsLimit) {
  for (int32_t c : {5, 6}) {
    set_camera_mode(c);
    for (int i = 0; i < 50; ++i) {
      // Long frames make a single step large, so the limit has to hold within one step and not
      // just over many small ones.
      frame(1000);
      EXPECT_LE(std::fabs(current_camera_angles().pitch), camera_pitch_limit);
    }
  }
  set_camera_mode(0);
  for (int32_t w : {1000000, -1000000, 3, -7}) {
    raw_motion_y = w;
    frame();
    EXPECT_LE(std::fabs(current_camera_angles().pitch), camera_pitch_limit);
    // The frame takes the collected motion and leaves 0, or the same counts would tilt the view
    // again in the next frame. This must happen even when the limit swallows the motion.
    EXPECT_EQ(raw_motion_y.load(), 0);
  }
  // The middle-button drag with Ctrl tilts from the window thread.
  start_camera_drag({10, 10, 0x20000, 10, 10});
  // 10 radians is more than a full turn, so the clamp is certain to act and the result must be the
  // limit itself.
  set_camera_angles(0, 10.0f);
  frame();
  end_camera_drag();
  EXPECT_FLOAT_EQ(current_camera_angles().pitch, camera_pitch_limit);
}

TEST_F(camera_fixture, TheMouseTiltsByAnEighthOfADegreeACount) {
  set_camera_mode(0);
  const float before = current_camera_angles().pitch;
  // 8 counts at an eighth of a degree make 1 degree, about 0.01745 radians.
  raw_motion_y = 8;
  frame();
  EXPECT_NEAR(current_camera_angles().pitch - before, 8 * 0.125f * 3.14159265f / 180.0f, 1e-6f);
}

TEST_F(camera_fixture, AWornCameraAngleOf60KeepsBothAnglesWithin30Degrees) {
  world.limits.worn_options = worn_camera_angle;
  world.limits.camera_angle = 60;
  // The worn angle is the whole range, half of it to either side: 60 gives 30 degrees, about
  // 0.5236 radians.
  const float limit = 30.0f * 3.14159265f / 180.0f;
  for (int32_t c : {3, 5, 4, 6}) {
    set_camera_mode(c);
    for (int i = 0; i < 40; ++i) {
      frame(500);
      const camera_angles a = current_camera_angles();
      EXPECT_LE(std::fabs(a.yaw), limit + 1e-6f);
      EXPECT_LE(std::fabs(a.pitch), limit + 1e-6f);
    }
  }
}

TEST_F(camera_fixture, AWornCameraDistanceOf2KeepsTheEyeWithin2000) {
  world.limits.worn_options = worn_camera_distance;
  world.limits.camera_distance = 2;
  // The zoom starts at its own limit, so the eye would stand farther away without the worn object.
  // The last check proves this by lifting the restriction and finding the eye beyond 2000 mm.
  set_camera_zoom(camera_zoom_limit);
  set_camera_mode(9);  // the pivot climbs as well
  for (int i = 0; i < 20; ++i) {
    frame(1000);
    EXPECT_LE(length_of(eye_offset()), 2000.5f);
  }
  world.limits.unlimited = true;
  frame();
  EXPECT_GT(length_of(eye_offset()), 2000.5f) << "the unlimited account";
}

// A box 6 m across and 3 m high around the own avatar, its object at the
// avatar's feet.
std::vector<blocking_entry> camera_boxes;

// Puts object 900 into the area's list and into the object map, then serves camera_boxes as the
// blockings. This changes state that the fixture does not reset, so the test that calls it has to
// clean up.
void show_box_object() {
  const uint16_t area = uint16_t(10 | (20 << 8));
  area_in_view& entry = areas_in_view().find(area) >= 0 ? areas_in_view().at(areas_in_view().find(area))
                                                        : areas_in_view().add(area);
  entry.slots.resize(1);
  entry.slots[0].object_id = 900;
  // Area number in the top byte and millimetres times 256 below, with up at 0. The avatar's
  // position is at 1000, so it lies 1 m above the object.
  entry.slots[0].world_position = {int32_t((10u << 24) + 30000u * 256), int32_t((20u << 24) + 30000u * 256), 0};
  entry.slots[0].rotation = 0;  // no turn
  set_object_location(0, area, 900);
  own_movement_hooks movement;
  movement.copy_blockings = [](blocking_entry* out, uint32_t capacity) {
    // Copies no more entries than the caller has room for and returns the number copied.
    const uint32_t n = std::min(capacity, uint32_t(camera_boxes.size()));
    for (uint32_t i = 0; i < n; ++i) out[i] = camera_boxes[i];
    return n;
  };
  set_own_movement_hooks(movement);
}

TEST_F(camera_fixture, ABlockingOfOption0x200KeepsTheEyeInsideItsBox) {
  set_camera_mode(0);
  // The unhindered eye is measured before the box exists. It must lie more than 3 m behind the
  // avatar, or the box would have nothing to hold back.
  frame();
  const vec3 free = eye_offset();  // behind and above: outside the box
  ASSERT_LT(free.z, -3000.0f);
  show_box_object();
  struct row {
    const char* name;
    uint32_t options;
    float own_y;
    bool kept;
  };
  const row rows[] = {
      {"a camera box around the avatar", blocking_keeps_camera, 1000, true},
      {"a box for the avatar only", blocking_keeps_inside, 1000, false},
      {"the avatar outside the box", blocking_keeps_camera, 5000, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The box is given in metres from the object, as east, north, up. Its top is at 2000 mm, so an
    // avatar at 1000 has 1000 mm of room above it, and one at 5000 is outside.
    camera_boxes = {{900, r.options, {-3, -3, -1}, {3, 3, 2}}};
    world.own.position.y = r.own_y;
    frame();
    const vec3 e = eye_offset();
    if (!r.kept) {
      EXPECT_NEAR(e.z, free.z, 0.01f);
      continue;
    }
    // North the eye leaves at 3 m, up at 1 m above the avatar.
    const float t = std::min(3000.0f / -free.z, 1000.0f / free.y);
    // The eye is drawn in along the line from the avatar until it meets the nearest side. With a
    // free eye at z -8000 and y 2000, t = min(0.375, 0.5) = 0.375, which puts it at z -3000 and y
    // 750. The height does not drop below 675, the pivot's height, unless the free eye was already
    // lower.
    EXPECT_NEAR(e.z, free.z * t, 1.0f);
    EXPECT_NEAR(e.x, 0.0f, 0.01f);
    EXPECT_NEAR(e.y, std::max(free.y * t, std::min(free.y, 675.0f)), 1.0f);
  }
  // Boxes, hooks, objects and map are cleared here because TearDown does not touch them and a
  // later test would find them.
  camera_boxes.clear();
  set_own_movement_hooks({});
  reset_objects_in_view();
  clear_object_map();
}

TEST_F(camera_fixture, ALookedAtAvatarThatLeavesKeepsTheEyeWhereItWas) {
  position_record other = world.own;
  other.position.x += 5000;
  other.area_x = 11;  // one area east
  world.avatars[5] = other;
  set_camera_view_target(5);
  frame();
  EXPECT_EQ(current_camera_angles().target, 5);
  const vec3 with_target = eye_offset();
  // The other avatar is 70536 mm east. The tolerance leaves room for the distance between eye and
  // avatar, yet an eye still standing at the own avatar, near 0, would fail.
  EXPECT_NEAR(with_target.x, 65536.0f + 5000.0f, 50000.0f);  // near the other avatar
  world.avatars.clear();
  frame();
  EXPECT_EQ(current_camera_angles().target, no_camera_target);
  const vec3 after = eye_offset();
  // The target is gone and the offset counts from the own avatar again, so the same values mean
  // that the pivot took over the whole distance.
  EXPECT_NEAR(after.x, with_target.x, 0.5f);
  EXPECT_NEAR(after.y, with_target.y, 0.5f);
  EXPECT_NEAR(after.z, with_target.z, 0.5f);
}

TEST_F(camera_fixture, AnEarthquakeShakesThenDecaysAndPullsTheDisplacementBack) {
  fake_client_io io;
  io.now = world.tick;
  set_client_io(&io);
  set_camera_mode(0);
  frame();
  const vec3 still = current_camera_angles().pivot;
  std::vector<uint8_t> quake(12, 0);
  put_u32le(quake.data(), EVENT_TYPE_START_EARTHQUAKE);
  // The event carries its type at 0, a whole number at 4, which is the strength the amplitude
  // climbs to here, and a float at 8.
  put_i32le(quake.data() + 4, 2);
  put_f32le(quake.data() + 8, 3.0f);
  treat_event_start_earthquake(3, 0, quake.data(), uint32_t(quake.size()));
  // The amplitude grows by 0.1 a frame and has reached 1.5 after these frames, still short of 2.
  for (int i = 1; i <= 15; ++i) {
    frame();
    EXPECT_NEAR(current_camera_angles().amplitude, 0.1f * float(i), 1e-4f);
  }
  bool shaken = false;
  for (int i = 16; i <= 25; ++i) {
    frame();
    shaken = shaken || current_camera_angles().pivot.x != still.x;
  }
  EXPECT_TRUE(shaken);
  const float top = current_camera_angles().amplitude;
  // The climb stops once 2 is reached. Adding 0.1 as a float may land just short of it, so one
  // further step up to 2.1 is accepted.
  EXPECT_GE(top, 2.0f - 1e-4f);
  EXPECT_LE(top, 2.1f + 1e-4f);
  float amplitude = top;
  int frames = 0;
  world.tick += 3000;  // past the end tick: 0.1 less a frame
  // The count of 100 ends the loop even if the earthquake does not stop; the check on the number
  // of frames then fails. From 2.0 about 20 frames are expected.
  while (current_camera_angles().earthquake && frames < 100) {
    frame();
    EXPECT_NEAR(current_camera_angles().amplitude, amplitude - 0.1f, 1e-4f);
    amplitude = current_camera_angles().amplitude;
    ++frames;
  }
  EXPECT_NEAR(float(frames), top / 0.1f, 1.01f);
  EXPECT_FALSE(current_camera_angles().earthquake);
  const camera_angles a = current_camera_angles();
  EXPECT_EQ(a.shake[0], 0.0f) << "the last frame pulls the displacement back";
  // The shaking is added to the pivot itself, so whatever is left over at the end would move the
  // camera for good.
  EXPECT_NEAR(a.pivot.x, still.x, 0.01f);
  EXPECT_NEAR(a.pivot.y, still.y, 0.01f);
  EXPECT_NEAR(a.pivot.z, still.z, 0.01f);
}

TEST_F(camera_fixture, AFreezeCounterOf3GivesThreeStillFrames) {
  set_camera_pause_count(camera_frozen_after_activation);
  set_camera_mode(3);
  std::vector<float> yaws;
  for (int i = 0; i < 5; ++i) {
    frame(100);
    yaws.push_back(current_camera_angles().yaw);
  }
  // The three frozen frames use up the counter while command 3 is already set. The time that
  // passes meanwhile is not made up: the fourth frame turns by one frame's share, 0.03 * 3.3 =
  // 0.099 radians, not by four.
  EXPECT_EQ(yaws[0], 0.0f);
  EXPECT_EQ(yaws[2], 0.0f);
  EXPECT_NEAR(yaws[3], 0.03f * 3.3f, 1e-5f);
  EXPECT_NEAR(yaws[4], 2 * 0.03f * 3.3f, 1e-5f);
}

TEST_F(camera_fixture, TheZoomGlidesFortyUnitsAFrameAndStops) {
  set_camera_zoom(1000);
  set_camera_zoom_target(1090.5f);
  set_camera_mode(camera_command_zoom_glide);
  std::vector<float> zooms;
  for (int i = 0; i < 4; ++i) {
    frame();
    zooms.push_back(copy_camera_inputs().zoom);
  }
  // From 1080 the rest is 10.5, less than a step of 40, so the zoom lands on the target without
  // its fraction: 1090, not 1090.5. The command has then cleared itself and the fourth frame
  // changes nothing.
  EXPECT_EQ(zooms, (std::vector<float>{1040, 1080, 1090, 1090}));
  EXPECT_EQ(camera_command(), 0);
}

TEST_F(camera_fixture, TheRecordIsPublishedWrappedAndHandedToTheRenderer) {
  // After five frames of about 180 mm the eye is near 65900, which must be published as about 364
  // in area 11 and not as a position beyond the area's width.
  world.own.position.x = 65000;  // the eye lands in the next area east
  set_camera_mode(8);  // about 180 mm east a frame
  for (int i = 0; i < 5; ++i) frame(100);
  const position_record r = record();
  EXPECT_GE(r.position.x, 0.0f);
  EXPECT_LT(r.position.x, 65536.0f);
  EXPECT_EQ(r.area_x, 11);
  ASSERT_FALSE(world.views.empty());
  const view_call& v = world.views.back();
  EXPECT_EQ(v.position.x, r.position.x);
  // The offset is that of the eye's area, 11, although the avatar itself still stands in area 10.
  EXPECT_EQ(v.offset.x, 11 * 65536.0f);
  EXPECT_EQ(v.offset.z, 20 * 65536.0f);
}

TEST_F(camera_fixture, TheWaitingViewOrbitsTheOrigin) {
  world.tick = 5000;
  update_waiting_view();  // the first call: more than 120 units, so one
  world.views.clear();
  world.blocks.clear();
  const float start = current_camera_angles().waiting_angle;
  world.tick += 1000;  // 33 units: 1.98 degrees
  update_waiting_view();
  const float angle = current_camera_angles().waiting_angle;
  EXPECT_NEAR(angle - start, 1.98f, 1e-3f);
  ASSERT_EQ(world.views.size(), 1u);
  // The angle is kept in degrees. The eye moves on a circle of radius 200 around the origin, and
  // at angle 0 it stands at z -200.
  const double a = double(angle) * 3.141592653589793 / 180.0;
  EXPECT_NEAR(world.views[0].offset.x, -200.0 * std::sin(a), 1e-3);
  EXPECT_NEAR(world.views[0].offset.z, -200.0 * std::cos(a), 1e-3);
  EXPECT_EQ(world.views[0].position.x, world.views[0].offset.x) << "the view stands at the eye";
  EXPECT_EQ(world.views[0].position.z, world.views[0].offset.z);
  ASSERT_EQ(world.blocks.size(), 1u);
  std::vector<uint8_t> expected(48, 0);
  expected[32] = expected[33] = expected[34] = 0xFF;
  EXPECT_EQ(world.blocks[0], expected);
  // One unit is 1.98 / 33 = 0.06 degrees, so the view goes on turning forward by that much instead
  // of jumping back.
  world.tick -= 10;  // a clock going back counts as one unit
  update_waiting_view();
  EXPECT_NEAR(current_camera_angles().waiting_angle - angle, 0.06f, 1e-4f);
}

TEST_F(camera_fixture, AimingStartsFromTheSameEyeAndEasesTowardThePoint) {
  set_camera_mode(0);
  frame();
  const vec3 before = eye_offset();
  aim_camera_at({-3000, 500, -8000});  // v = own position - the point
  // No time passes in this frame. The pivot is already at the point, 3000 mm east of the avatar,
  // but the eye must not have moved, so the aiming has to make up for the new pivot at once.
  frame(0);
  const vec3 after = eye_offset();
  EXPECT_NEAR(after.x, before.x, 1.0f);
  EXPECT_NEAR(after.y, before.y, 1.0f);
  EXPECT_NEAR(after.z, before.z, 1.0f);
  EXPECT_NEAR(current_camera_angles().pivot.x, 3000.0f, 0.01f);
  for (int i = 0; i < 60; ++i) frame(100);
  // The pivot is the point and the eye looks at it.
  const vec3 to_point = minus(vec3{3000, -500, 8000}, after);
  const camera_angles a = current_camera_angles();
  EXPECT_NEAR(a.yaw, std::atan2(to_point.x, to_point.z), 1e-4f);
  EXPECT_NEAR(a.pitch, -std::atan2(to_point.y, std::hypot(to_point.x, to_point.z)), 1e-4f);
}

// The focus aims the camera and then starts the middle-button drag from
// the camera's angles: the drag must not turn the view back.
TEST_F(camera_fixture, AFocusDragStartsFromTheAimedAngles) {
  set_camera_mode(0);
  frame();
  aim_camera_at({-3000, 500, -8000});
  float yaw = 0, pitch = 0;
  camera_yaw_and_pitch(yaw, pitch);
  // Asking for the angles also has to leave them in the camera inputs. If older angles stayed
  // there, the drag would start from those and turn the view away from the point.
  const camera_inputs_record inputs = copy_camera_inputs();
  EXPECT_EQ(inputs.yaw, yaw);
  EXPECT_EQ(inputs.pitch, pitch);
  // Both pairs of coordinates are the same, so the mouse has not moved and the frame must leave
  // the angles exactly as they were.
  start_camera_drag({10, 10, 0, 10, 10});
  frame(100);
  const camera_angles a = current_camera_angles();
  EXPECT_EQ(a.yaw, yaw);
  EXPECT_EQ(a.pitch, pitch);
  end_camera_drag();
}

TEST_F(camera_fixture, ASeatJumpAndStandingUpKeepTheEye) {
  set_camera_mode(0);
  frame();
  position_record eye;
  camera_eye(eye);
  const vec3 before = eye_offset();
  // The eye as a fixed spot in the world. Later offsets count from an avatar that has moved, so
  // they are added to its new position before being compared with this.
  const vec3 world_eye{world.own.position.x + before.x, world.own.position.y + before.y,
                       world.own.position.z + before.z};
  // Sitting down: the avatar jumps 3 m and turns by 90 degrees.
  const double old_heading = 0;
  world.own.position.x += 3000;
  quat_from_heading(1.5707963, world.own.rotation);
  quat_to_mat3(world.own.rotation, world.own.matrix);
  // Called after the avatar has its new place but with the eye and heading from before, so that
  // pivot and yaw can take up the difference before the next frame draws.
  keep_camera_eye(eye, old_heading, world.own);
  frame(0);
  vec3 now = eye_offset();
  EXPECT_NEAR(world.own.position.x + now.x, world_eye.x, 1.0f);
  EXPECT_NEAR(world.own.position.y + now.y, world_eye.y, 1.0f);
  EXPECT_NEAR(world.own.position.z + now.z, world_eye.z, 1.0f);
  // Standing up 1 m north: the sync hands the move back to the pivot.
  world.own.position.z += 1000;
  // The shift is along the world's axes although the avatar is turned by 90 degrees: -1000 north
  // cancels the avatar's 1000 north and the eye stays.
  shift_camera_pivot({0, 0, -1000});
  frame(0);
  now = eye_offset();
  EXPECT_NEAR(world.own.position.z + now.z, world_eye.z, 1.0f);
  EXPECT_NEAR(world.own.position.x + now.x, world_eye.x, 1.0f);
  // The heading alignment takes the yaw.
  const float yaw = current_camera_angles().yaw;
  EXPECT_NEAR(yaw, -1.5707963f, 1e-5f);
  // Taking the offset returns the yaw and sets it to 0, so a second take could not turn the avatar
  // by the same angle again.
  EXPECT_EQ(take_camera_heading_offset(), yaw);
  EXPECT_EQ(current_camera_angles().yaw, 0.0f);
}

}  // namespace
}  // namespace tavrin
