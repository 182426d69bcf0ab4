/*
 * Moves the gizmo through whole drags with a fake mouse and a fake pick ray, then checks its
 * position, countdowns, notifications and draw state. The fakes read the global gw, so a test sets
 * gw.left and gw.ray_x first and then calls run_frame to let the gizmo see them. A drag needs one
 * frame with the button up to arm it and one with the button down to grab the arrow before the ray
 * can move anything. The gizmo state is global too, so the fixture resets it on both sides of a
 * test.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "graphics/passes/builtin_meshes.h"
#include "graphics/passes/object_gizmo.h"
#include "tests/graphics/passes/recording_front_end.h"

namespace tavrin {
namespace {

using testing_front_end::rec;

struct gizmo_world {
  bool left = false;
  float ray_x = 0;  // the pick ray crosses the x axis at this x (camera cell)
  int32_t frame = 0;
  std::vector<std::pair<int32_t, int32_t>> notes;  // {frame, value}
};
gizmo_world gw;

bool left_button() { return gw.left; }
// Both ends share one x, so the point of the x axis closest to the ray lies at ray_x wherever the
// gizmo stands.
void pick_ray(screen_ray& out) {
  out.start = {gw.ray_x, 1000, 100};
  out.end = {gw.ray_x, -1000, 120};
  out.direction = {0, -1, 0};
  out.length = 2000;
}
// The frame stored is the index of the frame being drawn, because run_frame raises it only after
// the draw returns.
void notify(int32_t dialog, int32_t value) {
  EXPECT_EQ(dialog, 7);
  gw.notes.push_back({gw.frame, value});
}
// The fake arrows: the x arrow is always under the cursor, along +x.
int32_t hit_x_arrow(int32_t) { return 0; }
void x_axis(int32_t, const vec3& position, const quat&, vec3& origin, vec3& direction) {
  origin = position;
  direction = {1, 0, 0};
}

class ObjectGizmo : public ::testing::Test {
 protected:
  void SetUp() override {
    gw = gizmo_world{};
    rec() = testing_front_end::recording{};
    set_pass_calls(testing_front_end::recording_calls());
    reset_object_gizmo();
    render_reset_marker(0);
    set_gizmo_sources({left_button, pick_ray, notify});
    set_gizmo_services({hit_x_arrow, x_axis, nullptr});
  }
  // Sources, services and pass calls are global, so they are put back here to keep the fakes out
  // of later tests.
  void TearDown() override {
    reset_object_gizmo();
    set_gizmo_sources({});
    set_gizmo_services({});
    set_pass_calls(front_end_pass_calls());
  }
  // The window places the gizmo in the camera's cell (0, 0, level 0).
  void place(float x, float y, float z) {
    // The lock is held until return, and std::mutex is not recursive, so x(), which locks it too,
    // must not be called from in here.
    object_gizmo_state& g = object_gizmo();
    std::lock_guard<std::mutex> lock(g.lock);
    g.area_x = g.area_y = 0;
    g.level = 0;
    g.position[0] = x, g.position[1] = y, g.position[2] = z;
    g.reset_request = 1;
    g.enabled.store(1);
  }
  void run_frame() {
    draw_object_gizmo();
    ++gw.frame;
  }
  float x() {
    std::lock_guard<std::mutex> lock(object_gizmo().lock);
    return object_gizmo().position[0];
  }
};

// The ray moves 1000 from the grab point, taking x from 65000 to 66000. An area is 65536 wide, so
// x becomes 66000 - 65536 = 464 and area_x goes from 0 to 1.
TEST_F(ObjectGizmo, DraggingAcrossTheEastEdgeCarriesIntoTheNextArea) {
  place(65000, 0, 100);
  gw.ray_x = 65000;
  run_frame();  // button up: armed
  gw.left = true;
  run_frame();  // press on the arrow: grabbed where the ray crosses the axis
  gw.ray_x = 66000;
  run_frame();
  object_gizmo_state& g = object_gizmo();
  EXPECT_FLOAT_EQ(g.position[0], 464.0f);
  EXPECT_EQ(g.area_x, 1);
  EXPECT_FLOAT_EQ(g.position[2], 100.0f);
}

TEST(GizmoCoordinates, Normalising) {
  struct row {
    float c;
    uint8_t area;
    float c_after;
    uint8_t area_after;
  };
  // Areas wrap as bytes: -1 in area 0 becomes 65535 in area 255, and 131072.5 in area 254 carries
  // two areas to 0. The tiny negative value is the rounding case: adding 65536 to it in float
  // gives exactly 65536, which must end as 0 in the same area and not as a coordinate equal to the
  // area size.
  const row rows[] = {
      {65536.0f, 3, 0.0f, 4},      {66000.0f, 3, 464.0f, 4}, {-1.0f, 0, 65535.0f, 255},
      {-0.000001f, 3, 0.0f, 3},    {131072.5f, 254, 0.5f, 0}, {100.0f, 7, 100.0f, 7},
  };
  for (const row& r : rows) {
    float c = r.c;
    uint8_t area = r.area;
    normalize_area_coordinate(c, area);
    EXPECT_FLOAT_EQ(c, r.c_after) << r.c;
    EXPECT_EQ(area, r.area_after) << r.c;
  }
  // Levels are signed, so going below level 0 gives -1 where an area would give 255.
  float c = -65536.0f;
  int8_t level = 0;
  normalize_level_coordinate(c, level);
  EXPECT_EQ(c, 0.0f);
  EXPECT_EQ(level, -1);
}

TEST_F(ObjectGizmo, JitterIsNoMovement) {
  place(1000, 0, 100);
  gw.ray_x = 1000;
  run_frame();
  gw.left = true;
  run_frame();
  // A step of 0.004 must leave both countdowns at 0, while the 0.5 step below starts them.
  gw.ray_x = 1000.004f;
  run_frame();
  EXPECT_EQ(object_gizmo().first_move_countdown, 0);
  EXPECT_EQ(object_gizmo().settle_countdown, 0);
  gw.ray_x = 1000.5f;
  run_frame();
  EXPECT_EQ(object_gizmo().settle_countdown, 359);
}

TEST_F(ObjectGizmo, ATenFrameDragNotifiesOnceAfterThirtyFramesAndOnceWhenSettled) {
  place(1000, 0, 100);
  gw.ray_x = 1000;
  run_frame();  // frame 0: armed
  gw.left = true;
  run_frame();  // frame 1: grabbed
  for (int i = 0; i < 10; ++i) {  // frames 2..11 move
    gw.ray_x += 10;
    run_frame();
  }
  // The settle countdown runs on after the release, and 500 frames leave room for a wrong third
  // notification to show.
  gw.left = false;
  while (gw.frame < 500) run_frame();
  // The first move falls in frame 2 and its note 29 frames later, in frame 31. The last move falls
  // in frame 11 and the settled note in 11 + 359 = 370, so later moves restart the settle
  // countdown but not the first one.
  EXPECT_EQ(gw.notes, (std::vector<std::pair<int32_t, int32_t>>{{31, 1300}, {370, 1310}}));
  EXPECT_FLOAT_EQ(x(), 1100.0f);
}

TEST_F(ObjectGizmo, PlacingWhileTheButtonIsDownStartsNoDrag) {
  // The button is down before the gizmo is placed, so no frame has seen it up and the drag is not
  // armed.
  gw.left = true;
  place(1000, 0, 100);
  gw.ray_x = 1000;
  run_frame();
  gw.ray_x = 2000;
  run_frame();
  EXPECT_FLOAT_EQ(x(), 1000.0f);
  EXPECT_EQ(object_gizmo().dragging[0], 0);
  gw.left = false;
  run_frame();
  gw.left = true;
  run_frame();  // grabbed at 2000 - 1000 = 1000 from the gizmo
  // The grab offset is kept through the drag: 2500 - 1000 = 1500, so the gizmo does not jump to
  // the cursor.
  gw.ray_x = 2500;
  run_frame();
  EXPECT_FLOAT_EQ(x(), 1500.0f);
}

TEST_F(ObjectGizmo, TheWindowEndsADrag) {
  place(1000, 0, 100);
  gw.ray_x = 1000;
  run_frame();
  gw.left = true;
  run_frame();
  EXPECT_EQ(object_gizmo().dragging[0], 1);
  {
    // Only the request is set here; the next drawn frame carries it out and clears it.
    std::lock_guard<std::mutex> lock(object_gizmo().lock);
    object_gizmo().clear_drag_request = 1;
  }
  run_frame();
  // Regrabbed at once while the button is held: the drag starts again from here.
  EXPECT_EQ(object_gizmo().clear_drag_request, 0);
}

TEST_F(ObjectGizmo, DrawsOverEverythingAndCannotBePicked) {
  draw_object_gizmo();  // off: nothing
  EXPECT_TRUE(rec().calls.empty());
  EXPECT_TRUE(rec().draws.empty());
  place(1000, 0, 100);
  draw_object_gizmo();
  ASSERT_EQ(rec().draws.size(), 1u);
  EXPECT_EQ(rec().draws[0].kind, "draw_indexed");
  EXPECT_EQ(rec().draws[0].pick_id, 0xFFFFFFu);
  EXPECT_EQ(rec().draws[0].count, 144);
  std::vector<std::string> depth;
  // rfind with position 0 tests for a prefix, which leaves just the depth and draw calls in their
  // order: depth off, draw, depth back on.
  for (const std::string& call : rec().calls)
    if (call.rfind("depth", 0) == 0 || call.rfind("draw", 0) == 0) depth.push_back(call);
  EXPECT_EQ(depth, (std::vector<std::string>{"depth(0,0)", "draw_indexed", "depth(1,1)"}));
  EXPECT_EQ(rec().material.ambient_on, 1);
  EXPECT_EQ(rec().material.colour[3], 1.0f);
}

TEST_F(ObjectGizmo, TheEditedObjectIsPlacedAtTheGizmo) {
  {
    object_gizmo_state& g = object_gizmo();
    std::lock_guard<std::mutex> lock(g.lock);
    g.area_x = 6;
    g.area_y = 4;
    g.level = 1;
    g.position[0] = 100, g.position[1] = 200, g.position[2] = 300;
  }
  const uint8_t camera_area[2] = {5, 4};
  const vec3 offset = gizmo_placement_offset(camera_area, 0, vec3{40, 50, 60});
  // One area further in x gives 65536 + 100 - 40, and one level up gives 65536 + 200 - 50 in y.
  // The second area index is 4 on both sides, so z is just 300 - 60.
  EXPECT_FLOAT_EQ(offset.x, 65536 + 60);
  EXPECT_FLOAT_EQ(offset.y, 65536 + 150);
  EXPECT_FLOAT_EQ(offset.z, 240);
}

}  // namespace
}  // namespace tavrin
