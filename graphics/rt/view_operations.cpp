// The ray-traced variants of the draws, picking and visibility tests: the
// draws check their handles and go to the scene recording; the tests use
// this renderer's camera and size.
#include "foundation/program_error.h"
#include "graphics/rt/draw_recording.h"
#include "graphics/rt/frame_loop.h"
#include "graphics/rt/operations.h"
#include "graphics/rt/renderer.h"

namespace tavrin {

namespace {

// Turns a handle into a slot number by subtracting the pool's base, so base + 5 gives 5. A handle
// below the base is caught before the subtraction, which would wrap around in unsigned arithmetic.
// A slot whose allocation is empty counts as nonexistent too.
template <class Entry>
uint32_t live_slot(slot_pool<Entry>& pool, uint64_t handle, uint64_t base, const char* what) {
  Entry* entry = handle >= base ? slot_pool_entry(pool, handle - base) : nullptr;
  if (!entry || gpu_allocation_empty(entry->allocation)) program_error(what);
  return uint32_t(handle - base);
}

uint32_t vertex_slot(gfx_renderer& r, uint64_t handle) {
  return live_slot(r.vertex_buffers, handle, vertex_handle_base, "a draw of a vertex buffer that does not exist");
}
// Skinned vertices come from the land pool, which has its own handle base, not from
// vertex_buffers.
uint32_t land_slot(gfx_renderer& r, uint64_t handle) {
  return live_slot(r.land_buffers, handle, land_handle_base, "a skinned draw of a land buffer that does not exist");
}
uint32_t index_slot(gfx_renderer& r, uint64_t handle) {
  return live_slot(r.index_buffers, handle, index_handle_base, "a draw of an index buffer that does not exist");
}
uint32_t bone_slot(gfx_renderer& r, uint64_t handle) {
  return live_slot(r.bone_buffers, handle, bone_handle_base, "a skinned draw of a bone buffer that does not exist");
}

// Marks a range the draw does not give: the index range of a draw without indices, or the vertex
// count of an indexed one.
constexpr int32_t whole = unused_range;

}  // namespace

void rt_draw(uint64_t vertices, int32_t first_vertex, int32_t vertex_count, const texture_set& textures,
             uint32_t object_id) {
  gfx_renderer& r = renderer();
  // The values go by position. Index slot and bone slot are 0 as filler here: this draw has no
  // indices, so both index range values are `whole`, and no bones, so the flag is false.
  record_mesh_draw(r, {vertex_slot(r, vertices), first_vertex, vertex_count, 0, whole, whole, 0, false,
                                textures, object_id});
}

void rt_draw_indexed(uint64_t vertices, int32_t base_vertex, uint64_t indices, int32_t first_index,
                     int32_t index_count, const texture_set& textures, uint32_t object_id) {
  gfx_renderer& r = renderer();
  // The base vertex goes where rt_draw puts its first vertex; the count stays `whole` because the
  // indices choose the vertices.
  record_mesh_draw(r, {vertex_slot(r, vertices), base_vertex, whole, index_slot(r, indices), first_index,
                                index_count, 0, false, textures, object_id});
}

void rt_draw_skinned(uint64_t vertices, int32_t first_vertex, int32_t vertex_count, uint64_t bones,
                     const texture_set& textures, uint32_t object_id) {
  gfx_renderer& r = renderer();
  // Slot numbers of the vertex and land pools can coincide, so the true flag has to go with a slot
  // from land_slot.
  record_mesh_draw(r, {land_slot(r, vertices), first_vertex, vertex_count, 0, whole, whole,
                                bone_slot(r, bones), true, textures, object_id});
}

void rt_draw_skinned_indexed(uint64_t vertices, int32_t base_vertex, uint64_t indices, int32_t first_index,
                             int32_t index_count, uint64_t bones, const texture_set& textures, uint32_t object_id) {
  gfx_renderer& r = renderer();
  record_mesh_draw(r, {land_slot(r, vertices), base_vertex, whole, index_slot(r, indices), first_index, index_count,
                                bone_slot(r, bones), true, textures, object_id});
}

uint32_t rt_read_object_id(int32_t x, int32_t y) { return rt_object_id_at(x, y); }

void rt_screen_ray(int32_t x, int32_t y, screen_ray& out) {
  gfx_renderer& r = renderer();
  // The same call as in rt_screen_ray_view apart from the last argument, false here and true
  // there, so a change to one usually belongs in both.
  out = ray_through_pixel(renderer_state().camera, int32_t(r.width), int32_t(r.height), x, y, false);
}

void rt_screen_ray_view(int32_t x, int32_t y, screen_ray& out) {
  gfx_renderer& r = renderer();
  out = ray_through_pixel(renderer_state().camera, int32_t(r.width), int32_t(r.height), x, y, true);
}

bool rt_box_visible(const vec3& centre, const vec3& size) { return box_visible(renderer_state().camera, centre, size); }

bool rt_quad_visible(const vec3&, const vec3[4], float) { return false; }

bool rt_clip_test(const vec3& point, float radius) { return sphere_visible(renderer_state().camera, point, radius); }

float rt_pixel_factor() { return renderer_state().camera.projection_scale_px; }

}  // namespace tavrin
