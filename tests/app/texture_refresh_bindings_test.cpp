// The texture refresh bound to the scene: the re-request asks again (kind 1)
// for exactly the textures of an area that have not arrived, and the client
// core's refresh request is taken once; the distance refresh measures every
// part with a mesh from the camera across the cell boundary.
#include "app/texture_refresh_bindings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "client/core/area_loading.h"
#include "client/core/container_download_queue.h"
#include "graphics/passes/texture_refresh.h"

namespace tavrin {
namespace {

// Only the first byte is set, so signatures are equal exactly when n is, and a small number can
// stand for a texture in the expected lists.
resource_signature signature_of(uint8_t n) {
  resource_signature s{};
  s[0] = n;
  return s;
}

texture_resource texture(uint8_t n, bool loaded) {
  texture_resource t;
  t.signature = signature_of(n);
  t.not_loaded = loaded ? 0 : 1;
  return t;
}

// The callback is a plain function without a context argument, so what it records lands in this
// namespace-level list. SetUp clears it, or one test's requests would show up in the next.
std::vector<resource_signature> requested;
void record_request(const resource_signature& s) { requested.push_back(s); }

struct level_call {
  int32_t group;
  float distance;
};
std::vector<level_call> level_calls;
void record_level(object_part&, int32_t group, float distance) { level_calls.push_back({group, distance}); }

// The parts keep plain pointers to the meshes and textures held as members here. TearDown
// therefore empties the shared area table before these members are destroyed.
class TextureRefreshBindings : public ::testing::Test {
 protected:
  void SetUp() override {
    requested.clear();
    level_calls.clear();
    mesh.vertex_buffer = 7;
    mesh.groups.resize(1);
    mesh.groups[0].radius = 100;
  }
  void TearDown() override {
    object_area_table& table = areas_in_view();
    while (table.used() > 0) table.remove(0);
    set_texture_level_step(nullptr);
  }
  object_part& part_in(area_in_view& area, size_t slot_index, uint32_t object_id) {
    // Slots only grow: index 3 in an area with 3 slots makes 4, while a lower index reuses the
    // slot already there and adds another part to it.
    if (area.slots.size() <= slot_index) area.slots.resize(slot_index + 1);
    object_slot& slot = area.slots[slot_index];
    slot.object_id = object_id;
    slot.parts.emplace_back();
    mat4_identity(slot.parts.back().placement);
    return slot.parts.back();
  }
  mesh_resource mesh, mesh_not_arrived;
  texture_resource own_missing = texture(1, false), own_loaded = texture(2, true), group_missing = texture(3, false),
                   group_loaded = texture(4, true), bump_missing = texture(5, false), unseen = texture(6, false);
};

TEST_F(TextureRefreshBindings, OnlyTexturesThatHaveNotArrivedAreAskedForAgain) {
  // An area key holds x in the low byte and y in the high byte: 3 + 256 * 4 = 1027 is area (3, 4).
  area_in_view& area = areas_in_view().add(3 + 256 * 4);
  part_in(area, 0, 10).texture = &own_missing;  // no mesh: its own texture still counts
  object_part& with_mesh = part_in(area, 1, 11);
  with_mesh.texture = &own_loaded;
  with_mesh.mesh = &mesh;
  mesh.groups[0].textures[0] = &group_loaded;
  mesh.groups[0].textures[1] = &bump_missing;
  mesh.groups[0].textures[2] = &group_missing;
  object_part& mesh_absent = part_in(area, 2, 12);
  mesh_absent.mesh = &mesh_not_arrived;  // no vertex buffer yet: its groups are not read
  mesh_not_arrived.groups.resize(1);
  mesh_not_arrived.groups[0].textures[0] = &unseen;
  part_in(area, 3, 0).texture = &unseen;  // an empty slot

  rerequest_missing_textures(area, record_request);
  // The order matters: slot 0 gives 1, then slot 1's group is read by texture index, giving 5
  // (index 1) before 3 (index 2). 2 and 4 have arrived, and 6 hangs only on the unread mesh and
  // the empty slot.
  const std::vector<resource_signature> expected{signature_of(1), signature_of(5), signature_of(3)};
  EXPECT_EQ(requested, expected);
}

TEST_F(TextureRefreshBindings, TheClientCoresRefreshRequestIsTakenOnceForTheAreasWithinItsWidth) {
  areas_in_view().add(9 + 256 * 9);  // far away: nothing to ask for there
  area_in_view& near = areas_in_view().add(3 + 256 * 4);
  part_in(near, 0, 10).texture = &own_missing;
  bind_texture_refresh();
  ASSERT_TRUE(download_queue().priority_queue_empty(texture_rerequest_queue));

  // The place and width are filled in before the requested flag, which is what marks the request
  // as ready to be taken.
  refresh_request& request = render_refresh_request();
  request.area_x = 4;
  request.area_y = 5;
  request.width = 0;
  request.requested = 1;
  rerequest_area_textures();
  EXPECT_EQ(request.requested.load(), 0) << "taken";
  EXPECT_TRUE(download_queue().priority_queue_empty(texture_rerequest_queue)) << "(3, 4) is outside width 0 of (4, 5)";

  // The first call cleared the flag although it queued nothing, so it has to be raised again. Area
  // (3, 4) lies one off (4, 5) on both axes, so 1 is the smallest width that reaches it; (9, 9)
  // stays outside.
  request.width = 1;
  request.requested = 1;
  rerequest_area_textures();
  EXPECT_FALSE(download_queue().priority_queue_empty(texture_rerequest_queue)) << "(3, 4) is within width 1";
  set_texture_refresh_hooks({});
}

TEST_F(TextureRefreshBindings, PartsWithAMeshAreMeasuredFromTheCameraAcrossTheCellBoundary) {
  set_texture_level_step(record_level);
  area_in_view& east = areas_in_view().add(4 + 256 * 4);
  object_part& part = part_in(east, 0, 10);
  part.mesh = &mesh;
  // The placement is relative to the part's own area, one cell of 65536 east of the camera's.
  // East: 65536 + 4000 - 1000 = 68536; north: 5000 - 1000 = 4000; together about 68652.6, and
  // about 68552.6 once the group's radius of 100 is taken off.
  part.placement.m[12] = 4000;
  part.placement.m[14] = 5000;
  object_part& bare = part_in(east, 1, 11);  // no mesh: not measured

  position_record camera;
  camera.area_x = 3;
  camera.area_y = 4;
  camera.position = {1000, 0, 1000};
  refresh_part_distances(east, camera);

  const float expected = std::sqrt(float(4000 + 65536 - 1000) * float(4000 + 65536 - 1000) + 4000.0f * 4000.0f);
  EXPECT_NEAR(part.camera_distance, expected, 0.05f);
  EXPECT_FLOAT_EQ(bare.camera_distance, -1.0f);
  ASSERT_EQ(level_calls.size(), 1u);
  EXPECT_EQ(level_calls[0].group, 0);
  EXPECT_NEAR(level_calls[0].distance, expected - 100.0f, 0.05f) << "less the group's radius";
}

}  // namespace
}  // namespace tavrin
