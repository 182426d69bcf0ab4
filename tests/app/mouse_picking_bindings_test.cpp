// The mouse picking bound to the client core: a picture dropped onto an
// object reaches the server with the object, the part and the point under
// the pointer, whichever of the picking and the server's answer comes first.
#include "app/mouse_picking_bindings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "client/core/cache_database.h"
#include "client/core/cached_containers.h"
#include "client/core/mouse_input.h"
#include "client/core/picture_drops.h"
#include "client/core/request_senders.h"
#include "database/database.h"
#include "foundation/bytes.h"
#include "foundation/role.h"
#include "protocol/jobs_containers.h"
#include "protocol/jobs_scripts.h"
#include "scene/movement/own_movement_state.h"
#include "scene/object_map.h"
#include "scene/objects_in_view.h"
#include "scene/resources/resource_cache.h"
#include "scene/view/camera.h"
#include "scene/view/mouse_picking.h"
#include "scene/view/mouse_picking_hooks.h"
#include "tests/client/core/cache_fixture.h"
#include "tests/client/core/fake_client_io.h"
#include "tests/support/mesh_blob_fixture.h"
#include "transport/job_types.h"

namespace tavrin {
namespace {

// The key under which SetUp stores the mesh blob and the signature show_square gives the mesh; the
// two must match for the blob to be found from the part.
constexpr uint8_t square[16] = {5, 4, 3, 2, 1, 5, 4, 3, 2, 1, 5, 4, 3, 2, 1, 9};
constexpr uint32_t object_id = 0x00C0FFEE;
// Both rays below ignore the pointer, so these coordinates do not decide the point that is hit.
constexpr int32_t drop_x = 321, drop_y = 123;

// The own avatar (and so the picking's reference before the camera's first
// frame) stands in area (3, 4); the object is a 1 m square lying flat at
// (1000, 0, 2000) mm of that area, slot 0, part 0.
uint16_t area_key = 3 + 256 * 4;
// Lives at namespace scope because the object's part keeps a plain pointer to it. Only its
// signature is filled in; the geometry sits in the cached container.
mesh_resource square_mesh;

// Coordinates are in hundredths of a millimetre: 50000 is 500 mm, which gives the 1 m side. The
// same four corners are listed in both windings, so the square has a face upwards and one
// downwards.
std::vector<uint8_t> flat_square_blob() {
  mesh_blob_fixture f;
  f.points = 4;
  f.coordinates = {{-50000, 0, -50000}, {50000, 0, -50000}, {50000, 0, 50000}, {-50000, 0, 50000}};
  fixture_group g;
  g.flags = 2;
  g.polygons = {fixture_polygon{{{0, 1, 2, 3}}, false}, fixture_polygon{{{3, 2, 1, 0}}, false}};
  f.groups = {g};
  return f.build();
}

void show_square() {
  area_in_view& area = areas_in_view().add(area_key);
  area.slots.resize(1);
  object_slot& slot = area.slots[0];
  slot.object_id = object_id;
  // Each word holds the area in its top byte, then 16 bits of millimetres and 8 bits of fraction:
  // area 3 at 1000 mm is 0x0303E800. The order is east, north, up, so height comes last here but
  // is the middle coordinate in the placement.
  slot.world_position = {int32_t(3u << 24 | 1000u << 8), int32_t(4u << 24 | 2000u << 8), 0};
  pack_rotation(quat{0, 0, 0, 1}, slot.rotation);
  slot.parts.resize(1);
  mat4_identity(slot.parts[0].placement);
  slot.parts[0].placement.m[12] = 1000;
  slot.parts[0].placement.m[14] = 2000;
  std::memcpy(square_mesh.signature.data(), square, 16);
  slot.parts[0].mesh = &square_mesh;
  set_object_location(0, area_key, object_id);
}

// The frame's pick under the pointer: the square's part 0, and a vertical
// ray through (1100, 2300) mm.
uint32_t read_object_id(int32_t, int32_t) { return 40; }
// Gives the same entry for whatever id it is asked, so the 40 from read_object_id carries no
// meaning of its own. The area key goes in little-endian at byte 4, as 03 04.
bool resolve_pick_id(uint32_t, uint8_t entry[8]) {
  std::memset(entry, 0, 8);
  entry[0] = 3;
  put_u16le(entry + 4, area_key);
  put_u16le(entry + 6, 0);
  return true;
}
// Falls from 5000 to -5000 mm and so crosses the square's plane, height 0, halfway at (1100, 0,
// 2300). That is 100 and 300 mm from the centre, inside the 500 mm half side. Length and direction
// have to agree with the two ends.
void ray_at(int32_t, int32_t, screen_ray& out) {
  out.start = {1100, 5000, 2300};
  out.end = {1100, -5000, 2300};
  out.direction = {0, -1, 0};
  out.length = 10000;
}

// Runs the real bindings against a cache on disk and a fake connection; only the screen lookups
// and the rays are replaced.
class MousePickingBindings : public CacheFolder {
 protected:
  void SetUp() override {
    CacheFolder::SetUp();
    ASSERT_EQ(open_cache_database(cache_path()), 0);
    process_role = role_full_client;
    reset_picture_drops();
    reset_mouse_input();
    reset_camera_state();
    position_record own;
    own.position = {1000, 0, 3000};
    own.area_x = 3;
    own.area_y = 4;
    place_own_avatar_at(own);
    const std::vector<uint8_t> blob = flat_square_blob();
    ASSERT_EQ(db_begin_transaction(cache_tables.database), 0);
    write_cached_container(0, square, 0, blob.data(), uint32_t(blob.size()));
    ASSERT_EQ(db_end_transaction(cache_tables.database), 0);
    show_square();
    bind_mouse_picking();
    // Starts from the hooks in force after bind_mouse_picking and replaces four of them, so the
    // others stay as the program binds them. Binding has to come first.
    mouse_picking_hooks hooks = picking_hooks();
    hooks.read_object_id = read_object_id;
    hooks.resolve_pick_id = resolve_pick_id;
    hooks.ray_at = ray_at;
    hooks.view_ray_at = ray_at;
    set_mouse_picking_hooks(hooks);
  }
  void TearDown() override {
    set_mouse_picking_hooks({});
    reset_mouse_picking();
    while (areas_in_view().used() > 0) areas_in_view().remove(0);
    clear_object_map();
    reset_own_movement();
    reset_picture_drops();
    clear_pending_image_drops();
    CacheFolder::TearDown();
  }

  // The render thread's mouse step for every event in the ring.
  static void run_mouse_steps() {
    int32_t x = 0, y = 0;
    mouse_buttons buttons{};
    while (pop_mouse_event(x, y, buttons)) mouse_step(x, y, buttons.data());
  }

  // 4 by 3 pixels of four bytes each, 48 bytes in all; alpha is 0x80 like the colours.
  static rgba_image grey_picture() {
    rgba_image picture;
    picture.width = 4;
    picture.height = 3;
    picture.pixels.assign(4 * 3 * 4, 0x80);
    return picture;
  }

  // Declared before the scope that refers to it, so it is built first and destroyed last.
  fake_client_io io;
  fake_io_scope scope{io};
};

// Builds the whole job byte by byte for comparison; bytes not set here must be zero. The picture's
// signature is taken from the drop slot, the rest from the fixed scene.
std::vector<uint8_t> expected_drop(const drop_slot& slot) {
  std::vector<uint8_t> job(request_event_drop_image::size, 0);
  put_u32le(job.data(), REQUEST_TYPE_EVENT_DROP_IMAGE);
  std::memcpy(&job[request_event_drop_image::picture], slot.signature.data(), 16);
  put_u32le(&job[request_event_drop_image::object], object_id);
  job[request_event_drop_image::value] = 0;  // part 0
  // The hit at 1100 and 2300 mm in area (3, 4), that is 0x03044C00 and 0x0408FC00, height last.
  // The mesh point below is the hit less the part's placement: 1100 - 1000 = 100 and 2300 - 2000 =
  // 300, height in the middle.
  const uint32_t world[3] = {3u << 24 | 1100u << 8, 4u << 24 | 2300u << 8, 0};
  const int32_t mesh[3] = {100, 0, 300};  // the hit in the part's own millimetres
  for (size_t i = 0; i < 3; ++i) {
    put_u32le(&job[request_event_drop_image::position + 4 * i], world[i]);
    put_i32le(&job[request_event_drop_image::direction + 4 * i], mesh[i]);
  }
  return job;
}

TEST_F(MousePickingBindings, APictureDroppedOnAnObjectReachesTheServerWithThePlaceUnderThePointer) {
  for (bool answer_first : {false, true}) {
    SCOPED_TRACE(answer_first ? "the server's answer first" : "the picking first");
    // Drops the jobs of the previous pass; otherwise the second pass would count two tests and two
    // drops.
    io.puts.clear();
    drop_picture_on_world(drop_x, drop_y, grey_picture());
    const auto tests = io.jobs_of(REQUEST_TYPE_TEST_CONTAINERS_EXIST);
    ASSERT_EQ(tests.size(), 1u);
    // The request number is the drop's serial plus a base, so subtracting the base gives the
    // serial that the answer must name.
    const uint32_t serial =
        get_u32le(tests[0].data() + request_test_containers_exist::request_number) - drop_test_base;
    // Copied while both the picking and the answer are outstanding, since the expected job needs
    // the picture's signature afterwards.
    const drop_slot slot = copy_drop_slot(serial);
    if (answer_first) {
      complete_picture_drop(serial, 1);
      EXPECT_TRUE(io.jobs_of(REQUEST_TYPE_EVENT_DROP_IMAGE).empty()) << "the target is not known yet";
      run_mouse_steps();
    } else {
      run_mouse_steps();
      EXPECT_TRUE(io.jobs_of(REQUEST_TYPE_EVENT_DROP_IMAGE).empty()) << "the picture is not on the server yet";
      complete_picture_drop(serial, 1);
    }
    // Whichever half came second must have sent the job, and just once.
    const auto drops = io.jobs_of(REQUEST_TYPE_EVENT_DROP_IMAGE);
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0], expected_drop(slot));
    EXPECT_EQ(io.puts.back().channel, 6);
  }
}

}  // namespace
}  // namespace tavrin
