/*
 * Holds the single renderer and its frame state, sets up and tears down its memory pools, and
 * queues replaced resources for later release. The three release_after_frame functions add to the
 * lists of the slot at frame_index, which release_frame_lists empties. reset_frame_scene clears
 * what the previous frame recorded.
 */
#include "graphics/rt/renderer.h"

#include "foundation/program_error.h"
#include "graphics/rt/fatal_error.h"

namespace tavrin {

namespace {

std::unique_ptr<gfx_renderer> the_renderer;
renderer_frame_state the_state;

void fatal_heap_error(uint32_t code) { renderer_fatal_error(code); }

}  // namespace

gfx_renderer& renderer() {
  if (!the_renderer) program_error("a ray-traced operation without its renderer");
  return *the_renderer;
}

bool renderer_exists() { return the_renderer != nullptr; }

renderer_frame_state& renderer_state() { return the_state; }

// Replaces any earlier renderer and resets the state with it. The pools are not set up here;
// create_pools does that.
void make_renderer() {
  the_renderer = std::make_unique<gfx_renderer>();
  the_state = renderer_frame_state{};
  reset_render_camera(the_state.camera);
}

// Only the renderer object goes; the frame state keeps its values until the next make_renderer.
void drop_renderer() { the_renderer.reset(); }

void create_pools(gfx_renderer& r) {
  gpu_heap_allocator_init(r.default_heap, heap_type::default_heap, fatal_heap_error, default_heap_power);
  gpu_heap_allocator_init(r.upload_heap, heap_type::upload, fatal_heap_error, upload_heap_power);
  gpu_heap_allocator_init(r.readback_heap, heap_type::readback, fatal_heap_error, readback_heap_power);
  // The three buffer pools are built on default_heap, so the heap must be initialised first.
  gpu_buffer_pool_init(r.as_buffer_pool, r.default_heap);
  gpu_buffer_pool_init(r.scratch_buffer_pool, r.default_heap);
  gpu_buffer_pool_init(r.compacted_as_pool, r.default_heap);
  descriptor_pool_reset(r.descriptors);
  slot_pool_init(r.vertex_buffers, 1);
  slot_pool_init(r.index_buffers, 1);
  slot_pool_init(r.land_buffers, 1);
  slot_pool_init(r.bone_buffers, 1);
  slot_pool_init(r.textures, 0);
  r.lights.resize(max_current_lights);
}

// Everything still held goes back at once: nothing is being traced any more.
void release_pools(gfx_renderer& r) {
  // Teardown runs from users to providers: queued releases, then the resources still in the
  // tables, then the buffer pools, and last the heaps beneath them.
  for (frame_release_lists& lists : r.release_lists) release_frame_lists(lists, r.descriptors);
  for (vertex_buffer_entry& e : r.vertex_buffers.entries) gpu_allocation_release(e.allocation);
  for (index_buffer_entry& e : r.index_buffers.entries) gpu_allocation_release(e.allocation);
  for (bone_buffer_entry& e : r.bone_buffers.entries) gpu_allocation_release(e.allocation);
  for (land_buffer_entry& e : r.land_buffers.entries) {
    gpu_allocation_release(e.allocation);
    gpu_allocation_release(e.constants);
  }
  for (texture_entry& e : r.textures.entries) gpu_allocation_release(e.allocation);
  gpu_buffer_pool_clear(r.as_buffer_pool);
  gpu_buffer_pool_clear(r.scratch_buffer_pool);
  gpu_buffer_pool_clear(r.compacted_as_pool);
  gpu_heap_allocator_clear(r.default_heap);
  gpu_heap_allocator_clear(r.upload_heap);
  gpu_heap_allocator_clear(r.readback_heap);
}

void update_projection(gfx_renderer& r) {
  renderer_frame_state& s = renderer_state();
  build_camera_projection(s.camera, int32_t(r.width), int32_t(r.height));
  // Counts rebuilds, so a changed number shows that the projection was built again.
  ++s.projection_builds;
}

void release_after_frame(gfx_renderer& r, gpu_allocation& allocation) {
  if (gpu_allocation_empty(allocation)) return;
  r.release_lists[r.frame_index].allocations.push_back(allocation);
  // Emptying the caller's record means a second call with it returns early instead of queuing the
  // same allocation twice.
  allocation = gpu_allocation{};
}

void descriptor_release_after_frame(gfx_renderer& r, uint32_t index) {
  r.release_lists[r.frame_index].descriptors.push_back(index);
}

void buffer_release_after_frame(gfx_renderer& r, gpu_buffer_range& range) {
  // A range without a pool holds nothing to give back.
  if (!range.pool) return;
  r.release_lists[r.frame_index].buffer_ranges.push_back(range);
  range = gpu_buffer_range{};
}

// Counters return to 0 and the current material, environment and lights to their defaults, so no
// draw inherits them from the frame before. In the shared state only render_flags and
// lights_changed are reset; the camera stays.
void reset_frame_scene(gfx_renderer& r) {
  r.instance_count = r.link_count = r.draw_count = 0;
  r.frame_structures.clear();
  r.skinned_sources.clear();
  r.material_count = r.environment_count = 0;
  r.light_block_start = r.light_fill = 0;
  r.pipeline_key = start_pipeline_key;
  r.current_material = table_material{};
  r.current_environment = table_environment{};
  for (shader_light& light : r.current_lights) light = shader_light{};
  r.current_light_count = 0;
  renderer_state().render_flags = 0;
  renderer_state().lights_changed = 0;
}

}  // namespace tavrin
