// The scene's resource cache as the client starts it: its requests reach the
// download queue, the module reset remakes it, and its GPU side makes and
// frees real buffers and textures.
#include "app/scene_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/core/client_stand_ins.h"
#include "client/core/container_download_queue.h"
#include "client/core/object_loader.h"
#include "graphics/front_end.h"
#include "graphics/gl/gpu_resources.h"
#include "graphics/mesh_statistics.h"
#include "graphics/passes/particle_pass.h"
#include "scene/particle_emitters.h"
#include "scene/resources/resource_cache.h"
#include "tests/graphics/gl/render_fixture.h"

namespace tavrin::test {
namespace {

// Counts what the cache asks of the GPU side.
struct gpu_calls {
  int textures_made = 0;
  int textures_released = 0;
};
gpu_calls recorded;

resource_gpu_hooks recording_gpu() {
  resource_gpu_hooks hooks;
  hooks.create_vertex_buffer = [](const uint8_t*, int32_t, bool) -> uint64_t { return 8; };
  hooks.release_vertex_buffer = [](uint64_t) {};
  hooks.create_texture = [](const rgba_image&, bool) -> uint64_t {
    ++recorded.textures_made;
    return 16;
  };
  hooks.release_texture = [](uint64_t) { ++recorded.textures_released; };
  return hooks;
}

resource_signature signature_of(uint8_t first) {
  resource_signature signature{};
  signature[0] = first;
  signature[15] = 0x5A;
  return signature;
}

void complete_texture(const resource_signature& signature) {
  resource_record record;
  record.kind = record_texture_decoded;
  record.signature = signature;
  record.picture.width = 1;
  record.picture.height = 1;
  record.picture.pixels.assign(4, 255);
  scene_resources().complete_resource(record);
}

bool names_a_table_stand_in(const std::vector<std::string>& calls) {
  return std::any_of(calls.begin(), calls.end(), [](const std::string& call) {
    return call == "free_resource_tables" || call == "create_resource_tables" || call == "reset_resource_table";
  });
}

TEST(SceneStart, TheCacheAsksTheDownloadQueueAndTheModuleResetRemakesItWithTheSameHooks) {
  recorded = {};
  start_scene_resources(recording_gpu());
  take_stand_in_calls();

  // An urgent mesh goes to the most urgent request queue (the queue is the
  // process's own: this test runs before the one below adds to it).
  ASSERT_TRUE(download_queue().priority_queue_empty(0));
  mesh_resource* mesh = scene_resources().acquire_mesh(signature_of(1), true);
  ASSERT_NE(mesh, nullptr);
  EXPECT_FALSE(download_queue().priority_queue_empty(0));

  // A texture's arrival reaches the bound GPU side, and so does its release.
  texture_resource* texture = scene_resources().acquire_texture(signature_of(2), 0);
  complete_texture(signature_of(2));
  EXPECT_EQ(recorded.textures_made, 1);
  scene_resources().release_texture(texture);
  EXPECT_EQ(recorded.textures_released, 1);
  scene_resources().release_mesh(mesh);
  EXPECT_EQ(scene_resources().entry_count(), 0u);

  // The module reset's table steps reach the cache, not the stand-ins; the
  // remade cache keeps the GPU side and the download queue.
  reset_object_loader_tables();
  EXPECT_FALSE(names_a_table_stand_in(take_stand_in_calls()));
  EXPECT_EQ(scene_resources().entry_count(), 0u);
  EXPECT_FALSE(scene_resources().defer_releases());
  texture = scene_resources().acquire_texture(signature_of(3), 1);
  complete_texture(signature_of(3));
  EXPECT_EQ(recorded.textures_made, 2);
  scene_resources().release_texture(texture);
  EXPECT_EQ(recorded.textures_released, 2);

  // The particle emitters come with the cache and end before it: a reset
  // releases the particle system a registered emitter holds.
  ASSERT_NE(scene_particle_emitters(), nullptr);
  emitter_registration emitter;
  emitter.object_id = 5;
  emitter.particle_system = signature_of(9);
  scene_particle_emitters()->register_particle_emitter(emitter);
  EXPECT_EQ(scene_particle_emitters()->active_count(), 1);
  EXPECT_EQ(scene_resources().entry_count(), 1u);
  EXPECT_EQ(particle_emitters().listed.size(), 1u);
  reset_object_loader_tables();
  EXPECT_EQ(scene_resources().entry_count(), 0u);
  EXPECT_TRUE(particle_emitters().listed.empty());
  EXPECT_EQ(scene_particle_emitters()->active_count(), 0);

  free_scene_resources();
}

// The cache's GPU side bound to the running graphics front end: meshes of
// both layouts and textures become GPU objects on the render thread, and
// their last release frees them.
class scene_start_gpu : public headless_render {
 protected:
  void SetUp() override {
    headless_render::SetUp();
    gfx_set_render_host(host());
  }
  void TearDown() override {
    gfx_stop_engine();
    headless_render::TearDown();
  }
};

void complete_mesh(const resource_signature& signature, bool skinned) {
  resource_record record;
  record.kind = record_mesh_built;
  record.signature = signature;
  record.mesh.skinned = skinned ? 1 : 0;
  record.mesh.vertex_count = 3;
  (skinned ? record.mesh.skinned_vertices : record.mesh.static_vertices)
      .assign(size_t(3) * (skinned ? vertex_skinned_size : vertex_static_size), 0);
  scene_resources().complete_resource(record);
}

TEST_F(scene_start_gpu, MeshesAndTexturesOfTheCacheBecomeGpuObjectsAndAreFreedAtTheirLastRelease) {
  ASSERT_EQ(gfx_start_engine(logging_callbacks(false), false, false, false, 1, false), 0);
  start_scene_resources();
  on_render_thread([] {
    const gpu_resource_counts before = gpu_resource_totals();
    const uint32_t pixels_before = mesh_statistics().texture_pixels, vertices_before = mesh_statistics().mesh_vertices;
    mesh_resource* flat = scene_resources().acquire_mesh(signature_of(11), false);
    mesh_resource* rigged = scene_resources().acquire_mesh(signature_of(12), false);
    texture_resource* picture = scene_resources().acquire_texture(signature_of(13), 0);
    complete_mesh(signature_of(11), false);
    complete_mesh(signature_of(12), true);
    complete_texture(signature_of(13));
    EXPECT_NE(flat->vertex_buffer, 0u);
    EXPECT_NE(rigged->vertex_buffer, 0u);
    EXPECT_NE(picture->texture, 0u);
    const gpu_resource_counts made = gpu_resource_totals();
    EXPECT_EQ(made.buffers, before.buffers + 2);
    EXPECT_EQ(made.textures, before.textures + 1);
    // The statistics window's counters follow the cache's totals.
    EXPECT_GT(mesh_statistics().texture_pixels, pixels_before);
    EXPECT_EQ(mesh_statistics().mesh_vertices, vertices_before + 6);

    scene_resources().release_mesh(flat);
    scene_resources().release_mesh(rigged);
    scene_resources().release_texture(picture);
    const gpu_resource_counts after = gpu_resource_totals();
    EXPECT_EQ(after.buffers, before.buffers);
    EXPECT_EQ(after.textures, before.textures);
    EXPECT_EQ(mesh_statistics().texture_pixels, pixels_before);
    EXPECT_EQ(mesh_statistics().mesh_vertices, vertices_before);
  });
  free_scene_resources();
}

}  // namespace
}  // namespace tavrin::test
