#include <gtest/gtest.h>

#include <cstring>

#include "foundation/bytes.h"
#include "geometry/world_position.h"
#include "tests/scene/view/picking_fixture.h"

namespace tavrin {
namespace {

class MousePicking : public ::testing::Test {
 protected:
  void SetUp() override { set_up_picking_scene(); }
  void TearDown() override { tear_down_picking_scene(); }
  picking_world& w = world_of_test();

  // A left click (press, release) with the ray and pick already set.
  void click() {
    frame(1);
    frame(0);
  }
};

std::vector<uint8_t> touch_bytes(uint32_t object_id, uint8_t part, const uint32_t world[3], const int32_t mesh[3]) {
  std::vector<uint8_t> job(33, 0);
  put_u32le(&job[0], 2100000);
  put_u32le(&job[4], object_id);
  job[8] = part;
  if (world) {
    put_u32le(&job[9], world[0]);
    put_u32le(&job[13], world[2]);
    put_u32le(&job[17], world[1]);
  }
  if (mesh)
    for (int i = 0; i < 3; ++i) put_u32le(&job[21 + 4 * i], uint32_t(mesh[i]));
  return job;
}

TEST_F(MousePicking, LeftClickOnAPartSendsTheTouchWithTheRefinedPoint) {
  w.ray = vertical_ray(1100, 2300);
  script_part_pick(0, 0);
  click();
  ASSERT_EQ(w.jobs.size(), 1u);
  EXPECT_EQ(w.jobs[0].channel, 2);
  const uint32_t world[3] = {(3u << 24) | (1100u << 8), (4u << 24) | (2300u << 8), 0};
  const int32_t mesh[3] = {100, 0, 300};
  EXPECT_EQ(w.jobs[0].bytes, touch_bytes(777, 0, world, mesh));
}

TEST_F(MousePicking, SkinnedMeshMissedStillSendsTheTouchWithZeroCoordinates) {
  show_square_object(778, 1, skinned_signature);
  w.ray = vertical_ray(9000, 9000);  // beside the square
  script_part_pick(1, 0);
  click();
  ASSERT_EQ(w.jobs.size(), 1u);
  EXPECT_EQ(w.jobs[0].bytes, touch_bytes(778, 0, nullptr, nullptr));
}

TEST_F(MousePicking, PlainMeshMissedOrNotCachedSendsNothing) {
  w.ray = vertical_ray(9000, 9000);
  script_part_pick(0, 0);
  click();
  w.ray = vertical_ray(1000, 2000);
  w.blobs.clear();
  click();
  EXPECT_TRUE(w.jobs.empty());
}

TEST_F(MousePicking, TouchDistanceLimitsTouchesThatHitTheMesh) {
  struct row {
    float own_z;  // own avatar at (1000, 0, own_z); the hit is at (1000, 0, 2000)
    bool sent;
  };
  for (const row& r : {row{4500, false}, row{3500, true}}) {
    w.jobs.clear();
    w.own.position = {1000, 0, r.own_z};
    w.limits = {0x400, 2.0f};
    w.ray = vertical_ray(1000, 2000);
    script_part_pick(0, 0);
    click();
    EXPECT_EQ(w.jobs.size(), r.sent ? 1u : 0u) << "own avatar " << (r.own_z - 2000) / 1000 << " m away";
  }
}

TEST_F(MousePicking, BlockingBoxesDecideTouches) {
  struct row {
    uint32_t object_id, options;
    float min[3], max[3];  // metres, east, north, up, around the object at (1000, 2000)
    bool sent;
  };
  const row rows[] = {
      {777, 0x400, {-1, -1, -1}, {1, 1, 1}, true},             // holds the point
      {777, 0x400, {0.5f, -1, -1}, {1, 1, 1}, false},          // the point lies west of the box
      {777, 0x1, {0.5f, -1, -1}, {1, 1, 1}, true},             // not a touch blocking
      {999, 0x400, {-100, -100, -100}, {100, 100, 100}, false}, // its object is not in view
  };
  for (const row& r : rows) {
    w.jobs.clear();
    blocking_entry b;
    b.object_id = r.object_id;
    b.options = r.options;
    for (int i = 0; i < 3; ++i) {
      b.box_min[i] = r.min[i];
      b.box_max[i] = r.max[i];
    }
    w.blockings = {b};
    w.ray = vertical_ray(1100, 2300);
    script_part_pick(0, 0);
    click();
    EXPECT_EQ(w.jobs.size(), r.sent ? 1u : 0u) << "blocking of object " << r.object_id << " options " << r.options;
  }
}

TEST_F(MousePicking, HoldingTheButtonTouchesOnceAtThePress) {
  w.ray = vertical_ray(1000, 2000);
  script_part_pick(0, 0);
  for (int i = 0; i < 5; ++i) frame(1);
  frame(0);
  EXPECT_EQ(w.jobs.size(), 1u);
  click();
  EXPECT_EQ(w.jobs.size(), 2u);
}

TEST_F(MousePicking, AnObjectThatLeftSinceTheFrameWasDrawnSendsNothing) {
  w.ray = vertical_ray(1000, 2000);
  script_part_pick(0, 0);
  remove_square_object(0);
  click();
  script_part_pick(0, 5);  // a part index the object does not have
  show_square_object(777, 0, square_signature);
  click();
  EXPECT_TRUE(w.jobs.empty());
}

TEST_F(MousePicking, ShootingMode) {
  position_record far_away = w.own;
  far_away.position.z += 30000;
  position_record near = w.own;
  near.position.x += 3000;
  w.avatars = {{7, w.own}, {8, near}, {9, far_away}};
  w.shooting = true;
  w.arm_range = 20.0f;
  struct row {
    const char* what;
    int kind;  // 0 nothing, 2 sky, 4 avatar
    uint16_t session;
    std::vector<uint8_t> shot;  // empty: nothing sent
  };
  const row rows[] = {
      {"own avatar", 4, 7, {}},
      {"beyond the arm range", 4, 9, {}},
      {"near avatar", 4, 8, {0x3C, 0x0E, 0x6A, 0x00, 1, 8, 0}},
      {"sky", 2, 0, {0x3C, 0x0E, 0x6A, 0x00, 0, 0, 0}},
      {"nothing", 0, 0, {0x3C, 0x0E, 0x6A, 0x00, 0, 0, 0}},
  };
  for (const row& r : rows) {
    w.jobs.clear();
    if (r.kind == 4)
      script_avatar_pick(r.session, -1);
    else
      script_kind_pick(uint8_t(r.kind));
    click();
    if (r.shot.empty()) {
      EXPECT_TRUE(w.jobs.empty()) << r.what;
    } else {
      ASSERT_EQ(w.jobs.size(), 1u) << r.what;
      EXPECT_EQ(w.jobs[0].channel, 6) << r.what;
      EXPECT_EQ(w.jobs[0].bytes, r.shot) << r.what;
    }
  }
}

TEST_F(MousePicking, AvatarClicks) {
  position_record near = w.own;
  near.position.x += 3700;
  w.avatars = {{8, near}};
  // A worn object: its touch without a point.
  script_avatar_pick(8, 3);
  click();
  ASSERT_EQ(w.jobs.size(), 1u);
  EXPECT_EQ(w.jobs[0].bytes, touch_bytes(0x80000803u, 0, nullptr, nullptr));
  // The body while seated: the click job.
  w.jobs.clear();
  w.seated = true;
  script_avatar_pick(8, -1);
  click();
  ASSERT_EQ(w.jobs.size(), 1u);
  EXPECT_EQ(w.jobs[0].bytes, (std::vector<uint8_t>{0x34, 0x0B, 0x20, 0x00, 8, 0, 0, 0, 0}));
  // Standing: the avatar menu with the distance in whole metres.
  w.jobs.clear();
  w.seated = false;
  click();
  EXPECT_TRUE(w.jobs.empty());
  EXPECT_EQ(w.commands, (std::vector<uint32_t>{31504}));
  EXPECT_EQ(copy_window_results().avatar_distance, 3);
  // An avatar not in the scene: nothing.
  w.commands.clear();
  script_avatar_pick(12, -1);
  click();
  EXPECT_TRUE(w.commands.empty());
  EXPECT_TRUE(w.jobs.empty());
}

TEST_F(MousePicking, ScreenAttachmentsAreTouchedOnTheirMesh) {
  struct row {
    int32_t point, width, height;
    float ray_x;     // the view ray's x before the aspect (the square lies at y 0)
    int32_t mesh_x;  // the mesh point's x of the touch
    bool sent;
  };
  const row rows[] = {
      {159, 1, 1, 100, 100, true},
      {159, 800, 400, 300, 150, true},    // x times height / width
      {161, 800, 400, 300, 75, true},     // and the frame's x axis times width / height
      {159, 800, 400, 1200, 0, false},    // beside the square
      {158, 1, 1, 100, 0, false},         // not a screen point
  };
  for (const row& r : rows) {
    w.jobs.clear();
    w.worn_attachment_point = r.point;
    w.client_width = r.width;
    w.client_height = r.height;
    w.ray = vertical_ray(r.ray_x, -40);
    w.object_id_under_cursor = 43;
    std::memset(w.entry, 0, 8);
    w.entry[0] = 5;
    put_u16le(&w.entry[6], 2);
    click();
    if (!r.sent) {
      EXPECT_TRUE(w.jobs.empty()) << "point " << r.point << " x " << r.ray_x;
      continue;
    }
    ASSERT_EQ(w.jobs.size(), 1u) << "point " << r.point << " x " << r.ray_x;
    const int32_t mesh[3] = {r.mesh_x, 0, -40};
    EXPECT_EQ(w.jobs[0].bytes, touch_bytes(0x80000702u, 0, nullptr, mesh)) << "point " << r.point << " x " << r.ray_x;
  }
}

TEST_F(MousePicking, CameraFocusStartsOnAPointAndEndsAtTheRelease) {
  // Alt-click on the sky: no focus.
  w.modifiers = 0x40000;
  script_kind_pick(2);
  click();
  EXPECT_TRUE(w.commands.empty());
  EXPECT_FALSE(copy_camera_focus().active);
  // Alt-click on land: focus, cursor to the window centre, back at the release.
  w.ray = vertical_ray(1000, 2000);
  script_kind_pick(1);
  frame(1);
  const camera_focus_record focus = copy_camera_focus();
  EXPECT_TRUE(focus.active);
  EXPECT_EQ(focus.centre[0], 100 + 4 + (808 - 8) / 2);
  EXPECT_EQ(focus.centre[1], 50 + 30 + (630 - 60) / 2);
  EXPECT_EQ(focus.half_size[0], 404);
  EXPECT_FLOAT_EQ(focus.yaw, 0.5f);
  EXPECT_FLOAT_EQ(focus.zoom, 3000.0f);
  EXPECT_EQ(w.commands, (std::vector<uint32_t>{202}));
  frame(1);  // held: nothing new
  EXPECT_EQ(w.commands.size(), 1u);
  frame(0);
  EXPECT_FALSE(copy_camera_focus().active);
  EXPECT_EQ(w.commands, (std::vector<uint32_t>{202, 203}));
  ASSERT_EQ(w.warps.size(), 2u);
  EXPECT_EQ(w.warps[1], w.warps[0]);
  EXPECT_EQ(w.drag, (std::vector<std::string>{"start 504,365 262144", "end"}));
  EXPECT_TRUE(w.jobs.empty());
}

TEST_F(MousePicking, MiddleButtonFocusRestartsWhenTheModifiersChange) {
  w.ray = vertical_ray(1000, 2000);
  script_kind_pick(1);
  frame(0, 1);
  EXPECT_EQ(w.commands.size(), 1u);
  w.modifiers = 0x10000;
  frame(0, 1);
  EXPECT_EQ(w.commands, (std::vector<uint32_t>{202, 202}));
  EXPECT_EQ(copy_camera_focus().modifiers, 0x10000u);
}

TEST_F(MousePicking, RightClickPostsTheMenuOfTheKindUnderTheCursor) {
  w.ray = vertical_ray(1500, 2500);
  script_kind_pick(1);
  frame(0, 0, 1);
  script_kind_pick(0);
  frame(0, 0, 1);
  EXPECT_EQ(w.commands, (std::vector<uint32_t>{32001, 32000}));
  const window_results results = copy_window_results();
  EXPECT_TRUE(results.floor_hit_set);
  EXPECT_FLOAT_EQ(results.floor_hit.position.x, 1500.0f);
  EXPECT_FLOAT_EQ(results.floor_hit.position.z, 2500.0f);
  EXPECT_FLOAT_EQ(results.saved_ray.start.x, 1500.0f);
  // Picking unavailable: no menu.
  w.commands.clear();
  w.available = false;
  frame(0, 0, 1);
  EXPECT_TRUE(w.commands.empty());
}

TEST_F(MousePicking, DropsLandOnTheirPick) {
  w.ray = vertical_ray(1100, 2300);
  script_part_pick(0, 0);
  w.available = false;  // drops resolve even so
  frame(0, 0, 0, 1);
  script_kind_pick(1);
  frame(0, 0, 0, 1);
  script_kind_pick(2);
  w.ray.end.y = 6000;  // running away from the floor: no floor hit, no drop
  frame(0, 0, 0, 1);
  EXPECT_EQ(w.commands, (std::vector<uint32_t>{31003, 31001}));
}

// A file dropped on the square lands where the pointer is: the slot waiting
// there takes the object, the part and the hit; the drop is sent at once
// only when the picture is already on the server.
TEST_F(MousePicking, AFileDropLandsOnThePartUnderThePointer) {
  w.ray = vertical_ray(1100, 2300);
  struct {
    const char* what;
    bool on_part, hits, uploaded, slot_waits;
    size_t filled, sent;
  } cases[] = {
      {"uploaded already", true, true, true, true, 1, 1},
      {"upload still running", true, true, false, true, 1, 0},
      {"no slot waits at the pointer", true, true, true, false, 0, 0},
      {"the mesh is missed", true, false, true, true, 0, 0},
      {"land under the pointer", false, true, true, true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    w.drop_targets.clear();
    w.drops_sent.clear();
    w.jobs.clear();
    w.drop_uploaded = c.uploaded;
    w.drop_at = c.slot_waits ? std::make_pair(400, 300) : std::make_pair(401, 300);
    w.ray = c.hits ? vertical_ray(1100, 2300) : vertical_ray(9000, 9000);
    if (c.on_part)
      script_part_pick(0, 0);
    else
      script_kind_pick(1);
    frame(0, 0, 0, 0, 1);
    frame(0);
    ASSERT_EQ(w.drop_targets.size(), c.filled);
    EXPECT_EQ(w.drops_sent, std::vector<int32_t>(c.sent, 3));
    EXPECT_TRUE(w.jobs.empty()) << "the drop goes through the client core's slot";
    if (c.filled == 0) continue;
    const file_drop_target& t = w.drop_targets[0];
    EXPECT_EQ(t.object_id, 777u);
    EXPECT_EQ(t.part_index, 0);
    EXPECT_EQ(uint32_t(t.world[0]), (3u << 24) | (1100u << 8));
    EXPECT_EQ(uint32_t(t.world[1]), (4u << 24) | (2300u << 8));
    EXPECT_EQ(t.world[2], 0);
    EXPECT_EQ(t.mesh[0], 100);
    EXPECT_EQ(t.mesh[1], 0);
    EXPECT_EQ(t.mesh[2], 300);
  }
}

}  // namespace
}  // namespace tavrin
