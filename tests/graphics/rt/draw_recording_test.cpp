// The recording of draws into the tracer's frame scene, on a renderer record
// without its frame loop: the structure cache, the shared material and
// environment records, the render flags, the range conventions, and the
// pick windows of the object-id image.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/rt/blas_cache.h"
#include "graphics/rt/draw_recording.h"
#include "graphics/rt/operations.h"
#include "graphics/rt/pick_windows.h"
#include "graphics/rt/pipeline_cache.h"
#include "graphics/rt/renderer.h"

namespace tavrin::test {
namespace {

// Twelve vertices: four triangles in a row along x.
std::vector<uint8_t> strip_vertices() {
  // The vertices are stored unindexed, three per triangle, so a draw of (first, count) covers
  // triangles first / 3 onwards. Triangle t spans x from t to t + 1.
  std::vector<uint8_t> v(12 * 48, 0);
  for (int t = 0; t < 4; ++t) {
    float corners[3][3] = {{float(t), 0, 0}, {float(t), 1, 0}, {float(t) + 1, 0, 0}};
    for (int k = 0; k < 3; ++k) std::memcpy(&v[size_t(t * 3 + k) * 48], corners[k], 12);
  }
  return v;
}

// Sets up a renderer with its pools but no threads. A test calls new_frame and the rt_ operations
// itself, then reads the arrays they filled: links, instances, draw_list, materials, environments
// and lights.
class recording : public ::testing::Test {
 protected:
  void SetUp() override {
    make_renderer();
    create_pools(renderer());
    rgba_image white;
    white.width = white.height = 1;
    white.pixels = {255, 255, 255, 255};
    // The white texture has to be the first one created, so that it takes handle 0. The draws
    // below pass an empty texture_set, and the link test expects this texture's descriptor from
    // it.
    ASSERT_EQ(rt_create_texture(white, false, false, false), 0u);
    std::vector<uint8_t> v = strip_vertices();
    vertices = rt_create_vertex_buffer(12, v.data(), false);
    new_frame(1000);
  }
  void TearDown() override {
    release_pools(renderer());
    drop_renderer();
  }

  // The clock is set by hand, so a test can let a cache entry grow a minute old without waiting.
  static void new_frame(uint32_t clock) {
    gfx_renderer& r = renderer();
    reset_frame_scene(r);
    r.frame_clock = clock;
  }
  void draw(int32_t first, int32_t count, uint32_t id = 7) { rt_draw(vertices, first, count, texture_set{}, id); }
  static const blas_cache& cache_of(uint64_t handle) {
    return renderer().vertex_buffers.entries[size_t(handle - vertex_handle_base)].blas;
  }
  // id_and_mask packs the LINK index into the low 24 bits and the visibility mask into the top 8.
  static uint32_t instance_link(uint32_t i) { return renderer().instances[i].id_and_mask & 0xFFFFFF; }
  static uint8_t instance_mask(uint32_t i) { return uint8_t(renderer().instances[i].id_and_mask >> 24); }

  uint64_t vertices = 0;
};

TEST_F(recording, the_same_buffer_and_range_every_frame_builds_its_structure_once) {
  // The build counter is compared by difference, so builds made before this point do not matter.
  uint64_t before = blas_builds();
  for (uint32_t frame = 0; frame < 5; ++frame) {
    new_frame(1000 + 16 * frame);
    draw(0, 6);
    draw(6, 6);
    ASSERT_EQ(renderer().instance_count, 2u);
  }
  // Ten draws over five frames use just two ranges, hence two builds.
  EXPECT_EQ(blas_builds() - before, 2u);
  EXPECT_EQ(cache_of(vertices).entries.size(), 2u);
  // Each reuse stamps the entry with the frame's clock; the last frame ran at 1064.
  EXPECT_EQ(cache_of(vertices).entries[1].last_used, 1000u + 16 * 4);
  EXPECT_EQ(renderer().frame_structures[0], cache_of(vertices).entries[0].blas);
}

// A new range takes the place of the first entry idle for more than 60,000 ms, else the list grows.
TEST_F(recording, a_new_range_reuses_an_entry_idle_for_more_than_60000_ms) {
  struct row {
    uint32_t later_clock;
    // The first entry is last used at clock 1000. At 61000 it has been idle for exactly 60000 ms,
    // which is not enough, so the list grows to 2; at 61001 it is replaced and the list stays at
    // 1.
    size_t entries;
  } rows[] = {{1000 + 60000, 2}, {1000 + 60001, 1}};
  for (const row& r : rows) {
    // Each row needs an empty cache, so the fixture is rebuilt by hand. This order leaves it set
    // up at the end, ready for the framework's own TearDown.
    TearDown();
    SetUp();
    draw(0, 3);
    new_frame(r.later_clock);
    draw(3, 6);
    ASSERT_EQ(cache_of(vertices).entries.size(), r.entries) << r.later_clock;
    const blas_cache_entry& last = cache_of(vertices).entries.back();
    EXPECT_EQ(last.key.first, 3u);
    EXPECT_EQ(last.key.count, 6u);
    // The generation is 2 in both rows, whether the new structure was appended or took over the
    // old entry.
    EXPECT_EQ(last.generation, 2u);
  }
}

TEST_F(recording, equal_material_and_environment_share_records_only_with_the_last_one) {
  material_record red{}, blue{};
  red.colour[0] = 1;
  blue.colour[2] = 1;
  // Setting a material only changes the current state; the draw that follows records it if it
  // differs from the last record.
  rt_set_material(red);
  draw(0, 3);
  draw(3, 3);
  gfx_renderer& r = renderer();
  EXPECT_EQ(r.material_count, 1u);
  EXPECT_EQ(r.environment_count, 1u);
  EXPECT_EQ(r.links[1].material_id, 0u);
  rt_set_material(blue);
  draw(6, 3);
  // Blue now sits between the two reds. The comparison looks at record 1 alone, so red is stored
  // again as record 2 instead of being found at 0.
  rt_set_material(red);  // equal to the first record, not to the last
  draw(9, 3);
  EXPECT_EQ(r.material_count, 3u);
  EXPECT_EQ(r.links[2].material_id, 1u);
  EXPECT_EQ(r.links[3].material_id, 2u);
  // Ambient light belongs to the environment record, so this change adds environment 1.
  rt_set_ambient_light(vec3{0.5f, 0.5f, 0.5f});
  draw(0, 3);
  EXPECT_EQ(r.environment_count, 2u);
  EXPECT_EQ(r.links[4].environment_id, 1u);
}

TEST_F(recording, lights_are_copied_as_a_block_when_they_change) {
  shader_light lights[2] = {};
  lights[0].range = 10;
  lights[1].range = 20;
  // The two lights fill places 0 and 1, and both draws that follow point at the same block instead
  // of copying it again.
  rt_set_lights(2, lights);
  draw(0, 3);
  draw(3, 3);
  rt_set_lights(0, nullptr);
  draw(6, 3);
  gfx_renderer& r = renderer();
  EXPECT_EQ(r.light_fill, 2u);
  EXPECT_EQ(r.links[0].light_id, 0u);
  EXPECT_EQ(r.links[1].light_count, 2u);
  EXPECT_EQ(r.links[2].light_id, 0u) << "an empty set keeps the last start";
  EXPECT_EQ(r.links[2].light_count, 0u);
  // The new block starts at the fill mark, 2, behind the lights that earlier links still refer to.
  rt_set_lights(1, lights + 1);
  draw(9, 3);
  EXPECT_EQ(r.links[3].light_id, 2u);
  EXPECT_EQ(r.lights[2].range, 20);
}

// After 4 every draw is traced but not rasterised until 8; 2 is neither but takes a LINK index.
TEST_F(recording, render_flags_4_then_8_and_2_with_its_link_index) {
  gfx_renderer& r = renderer();
  // Flag 4 stays in force over both draws: they get an instance, but their raster count is
  // recorded as 0.
  rt_set_render_flags(4);
  draw(0, 3);
  draw(3, 3);
  // Flag 8 ends that mode and is itself used up by one draw: the next draw records flags 0.
  rt_set_render_flags(8);
  draw(6, 3);
  draw(9, 3);
  // Flag 2 also lasts for one draw, which gets a link and a draw entry but no instance. That makes
  // six links and five instances.
  rt_set_render_flags(2);
  draw(0, 3);
  draw(3, 3);
  ASSERT_EQ(r.link_count, 6u);
  ASSERT_EQ(r.draw_count, 6u);
  ASSERT_EQ(r.instance_count, 5u);
  uint32_t counts[6] = {0, 0, 3, 3, 0, 3};
  uint32_t flags[6] = {4, 4, 8, 0, 2, 0};
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(r.draw_list[i].count, counts[i]) << i;
    EXPECT_EQ(r.links[i].raytracing_flags, flags[i]) << i;
  }
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(instance_link(i), i);
  // From here on the instance's position and its link differ, 4 against 5. Code that goes from a
  // hit to its material must therefore use the stored index and not the instance's position.
  EXPECT_EQ(instance_link(4), 5u) << "the instance after a flag-2 draw keeps its LINK index";
}

TEST(instance_masks, static_meshes_take_0x60_bits_then_0x10_else_1) {
  struct row {
    // The bits of 0x60 are tested before 0x10, so 0x30 gives 0x20 and 0x51 gives 0x40. Flags with
    // none of these bits, such as 4, give 1.
    uint32_t flags;
    uint8_t mask;
  } rows[] = {{0, 1}, {4, 1}, {0x10, 0x10}, {0x20, 0x20}, {0x40, 0x40}, {0x60, 0x60}, {0x30, 0x20}, {0x51, 0x40}};
  for (const row& r : rows) EXPECT_EQ(static_instance_mask(r.flags), r.mask) << r.flags;
}

TEST_F(recording, the_link_names_buffers_textures_and_the_transposed_world_matrix) {
  // The incoming matrix keeps its translation in elements 12 to 14. The link stores three rows of
  // four, which moves 10, 20 and 30 to the end of each row.
  float world[16] = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 10, 20, 30, 1};
  rt_set_world_matrix(world);
  uint32_t indices[6] = {0, 1, 2, 3, 4, 5};
  uint64_t index_handle = rt_create_index_buffer(6, indices, false);
  rt_set_render_flags(0x20);
  rt_draw_indexed(vertices, 0, index_handle, 3, 3, texture_set{}, 0x123456);
  gfx_renderer& r = renderer();
  const LINK& l = r.links[0];
  // Buffer slots are counted from 1 here, so the first vertex and index buffers are entry 1,
  // whereas the default texture is entry 0.
  EXPECT_EQ(l.vid, r.vertex_buffers.entries[1].descriptor);
  EXPECT_EQ(l.iid, r.index_buffers.entries[1].descriptor);
  EXPECT_EQ(l.offset, 3u);
  EXPECT_EQ(l.object_id, 0x123456u);
  EXPECT_EQ(l.tid0, r.textures.entries[0].descriptor);
  EXPECT_EQ(l.tid1, 0u);
  float want[12] = {1, 0, 0, 10, 0, 2, 0, 20, 0, 0, 3, 30};
  for (int k = 0; k < 12; ++k) EXPECT_EQ(l.object_to_world_3x4[k], want[k]) << k;
  EXPECT_EQ(instance_mask(0), 0x20);
  // The index buffer's serial is part of the cache key, in addition to the range.
  EXPECT_EQ(cache_of(vertices).entries[0].key.index_serial, r.index_buffers.entries[1].serial);
  // The size covers the whole index buffer, six indices of 4 bytes, although only the last three
  // are drawn; the start of the range is carried by offset.
  EXPECT_EQ(r.draw_list[0].index_bytes, 24u);
  // The draw has used up the flags, so the next one starts from 0.
  EXPECT_EQ(renderer_state().render_flags, 0u);
}

using recording_death = recording;

// EXPECT_DEATH runs its statement in a child process, so each case leaves this process's renderer
// as it was and the next case can follow.
TEST_F(recording_death, an_indexed_draw_with_a_base_vertex_ends_the_process) {
  uint32_t indices[3] = {0, 1, 2};
  uint64_t index_handle = rt_create_index_buffer(3, indices, false);
  EXPECT_DEATH(rt_draw_indexed(vertices, 1, index_handle, 0, 3, texture_set{}, 1), "base vertex");
  mesh_draw with_index_range;
  with_index_range.vertex_slot = 1;
  with_index_range.vertex_count = 3;
  // A first index with no index count is half a range, which record_mesh_draw refuses.
  with_index_range.first_index = 0;
  with_index_range.index_count = unused_range;
  EXPECT_DEATH(record_mesh_draw(renderer(), with_index_range), "index range");
  texture_set dead;
  // SetUp created only texture 0, so handle 5 names no live entry.
  dead.base = 5;
  EXPECT_DEATH(rt_draw(vertices, 0, 3, dead, 1), "texture");
}

TEST(pick_windows, before_any_frame_and_outside_the_windows_the_id_is_none) {
  pick_slot slots[frame_slots];
  uint64_t fences[frame_slots] = {0, 0, 0};
  EXPECT_EQ(read_object_id(slots, fences, 0, 0, 10, 10), no_object_id);
  std::vector<uint32_t> ids(size_t(640) * 360);
  // Each pixel holds its own index, so a value read back proves both its row and its column.
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = uint32_t(i);
  // Centred on x = 600 the window would start at 344 and run past the right edge, so it is pushed
  // back to 640 - 512 = 128. The image is lower than 512, so the full 360 rows are taken.
  slots[0].window = place_pick_window(640, 360, 600, 20);
  copy_pick_window(slots[0].window, ids.data(), 640, slots[0].ids);
  // The slot's contents belong to the frame with fence value 5; reads that pass 5 as the finished
  // value see them, and a read that passes 4 does not.
  fences[0] = 5;
  EXPECT_EQ(slots[0].window.left, 128);
  EXPECT_EQ(slots[0].window.top, 0);
  EXPECT_EQ(slots[0].window.width, 512u);
  EXPECT_EQ(slots[0].window.height, 360u);
  EXPECT_EQ(read_object_id(slots, fences, 1, 5, 600, 20), 20u * 640 + 600);
  EXPECT_EQ(read_object_id(slots, fences, 1, 5, 100, 20), no_object_id) << "left of the window";
  EXPECT_EQ(read_object_id(slots, fences, 1, 4, 600, 20), no_object_id) << "its frame is not traced yet";
}

TEST(pick_windows, a_window_smaller_than_512_copies_the_whole_width_and_height) {
  struct row {
    uint32_t width, height;
    int32_t x, y;
    // The wanted windows are written in the order top, left, height, width. For 300x900 with the
    // pointer at (-40, 2000), left is held at 0 and top at 900 - 512 = 388. A point well inside,
    // such as 500 of 1000, starts the window at 500 - 256 = 244.
    pick_window want;
  } rows[] = {{300, 200, 150, 100, {0, 0, 200, 300}},
              {300, 900, -40, 2000, {388, 0, 512, 300}},
              {1000, 1000, 500, 500, {244, 244, 512, 512}},
              {1000, 1000, 999, 0, {0, 488, 512, 512}}};
  for (const row& r : rows) {
    pick_window w = place_pick_window(r.width, r.height, r.x, r.y);
    EXPECT_EQ(w.left, r.want.left) << r.width << "x" << r.height;
    EXPECT_EQ(w.top, r.want.top);
    EXPECT_EQ(w.width, r.want.width);
    EXPECT_EQ(w.height, r.want.height);
  }
}

TEST(pipeline_cache, states_are_kept_most_recently_used_first) {
  pipeline_cache cache;
  // In these keys 0x100 turns the depth test on and 0x200 the depth write, so 0x304 has both,
  // 0x104 tests without writing and 0x4 has neither.
  EXPECT_TRUE(cache.get(0x304).depth_test);
  EXPECT_TRUE(cache.get(0x304).depth_write);
  const gbuffer_state& no_write = cache.get(0x104);
  EXPECT_TRUE(no_write.depth_test);
  EXPECT_FALSE(no_write.depth_write);
  EXPECT_TRUE(no_write.cull_back_faces);
  EXPECT_FALSE(cache.get(0x4).depth_test);
  // Four lookups used three different keys; the repeated 0x304 added no entry.
  ASSERT_EQ(cache.entries().size(), 3u);
  EXPECT_EQ(cache.entries()[0].key, 0x4);
  // A hit moves its entry to the front and keeps the others in order: 0x4, 0x104, 0x304 becomes
  // 0x304, 0x4, 0x104.
  cache.get(0x304);
  EXPECT_EQ(cache.entries()[0].key, 0x304);
  EXPECT_EQ(cache.entries()[1].key, 0x4);
  EXPECT_EQ(cache.entries()[2].key, 0x104);
}

}  // namespace
}  // namespace tavrin::test

namespace tavrin::test {
namespace {

// A skinned draw: skinned anew into vertices of its own descriptor, traced
// with mask 1 whatever the flags, its structure never cached.
TEST_F(recording, a_skinned_draw_is_skinned_into_a_buffer_of_the_frame) {
  // The array is zeroed and only the first weight is set to 1, so each vertex follows a single
  // bone completely.
  RIGGED_VERTEX_PACKED rigged[3] = {};
  float corners[3][3] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
  for (int k = 0; k < 3; ++k) {
    std::memcpy(rigged[k].position, corners[k], 12);
    rigged[k].weights[0] = 1;
  }
  uint64_t land = rt_create_land_buffer(3, rigged);
  uint64_t bones = rt_create_bone_buffer(1);
  // The bone moves by (5, 6, 7), so the first vertex, at the origin, must come out at exactly that
  // point.
  float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  rt_update_bone_buffer(bones, 1, moved);
  uint64_t before = blas_builds();
  // A static mesh would take mask 0x40 from these flags; the skinned draw below keeps 1.
  rt_set_render_flags(0x40);
  rt_draw_skinned(land, 0, 3, bones, texture_set{}, 9);
  gfx_renderer& r = renderer();
  ASSERT_EQ(r.instance_count, 1u);
  EXPECT_EQ(instance_mask(0), 1);
  ASSERT_EQ(r.skinned_sources.size(), 1u);
  EXPECT_EQ(r.links[0].vid, r.skinned_sources[0].descriptor);
  // Entry 1 is the fixture's static buffer; the skinned vertices must not be read through its
  // descriptor.
  EXPECT_NE(r.links[0].vid, r.vertex_buffers.entries[1].descriptor);
  EXPECT_EQ(r.draw_list[0].count, 3u);
  float first[3];
  std::memcpy(first, r.draw_list[0].vertices, 12);
  EXPECT_EQ(first[0], 5);
  EXPECT_EQ(first[1], 6);
  EXPECT_EQ(first[2], 7);
  // The structure must be built from the moved corners, or rays would meet the mesh in its
  // unskinned place.
  const mesh_bvh& mesh = *r.frame_structures[0];
  ASSERT_EQ(mesh.triangles.size(), 1u);
  EXPECT_EQ(mesh.triangles[0].v0[0], 5);
  EXPECT_EQ(blas_builds(), before) << "skinned structures are not cached";
}

}  // namespace
}  // namespace tavrin::test
