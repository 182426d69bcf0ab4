// The front end's constant, state and draw operations: each checks the
// render thread, then calls the raster renderer.
#include "graphics/front_end.h"
#include "graphics/gl/gpu_resources.h"
#include "graphics/rt/operations.h"

namespace tavrin {

namespace {

// The raster constant setters below are all handed this one block, so their separate calls build
// up shared state.
shader_constants& constants() { return draw_constants(); }

// Gives the raster setters the three components as an array, which relies on x, y and z lying next
// to each other; the pointer is good only while the vector lives.
const float* floats(const vec3& v) { return &v.x; }

}  // namespace

// The check comes first in each operation because it also claims the render thread when none is
// fixed yet. The ray-traced branch returns at once, so only one back end sees the call.
void gfx_set_depth_state(bool test, bool write) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_set_depth_state(test, write);
  set_depth_selector_low(test, write);
}

// Has no ray-traced counterpart: there the call passes the thread check and then does nothing, so
// a caller need not ask which renderer runs. The stencil and depth clears and the blend mode
// behave the same way.
void gfx_set_depth_state_high(bool equal, bool increment) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return;
  set_depth_selector_high(equal, increment);
}

void gfx_clear_stencil() {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return;
  clear_pass_stencil();
}

void gfx_clear_depth() {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return;
  clear_pass_depth();
}

void gfx_set_blend_mode(int32_t mode) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return;
  set_blend_mode(mode);
}

void gfx_set_material(const material_record& material) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_set_material(material);
  set_material(constants(), material);
}

void gfx_set_uv_transform(const float values[6]) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_set_uv_transform(values);
  set_uv_transform(constants(), values);
}

void gfx_set_texture_animation(bool enabled, float perlin_amplitude, float speed) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_set_texture_animation(enabled, perlin_amplitude, speed);
  // The raster path is also given the frame clock, a tick taken at the start of the frame, so
  // animations set within one frame share the same time.
  set_texture_animation(constants(), enabled, perlin_amplitude, speed, gfx_frame_clock());
}

void gfx_set_fog(float start, float end, const vec3& colour, float inverse_exponent) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_set_fog(start, end, colour, inverse_exponent);
  set_fog(constants(), start, end, floats(colour), inverse_exponent);
}

void gfx_set_ambient_light(const vec3& colour) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_set_ambient_light(colour);
  set_ambient_light(constants(), floats(colour));
}

void gfx_set_sun_light(const vec3& colour, const vec3& direction) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_set_sun_light(colour, direction);
  set_sun_light(constants(), floats(colour), floats(direction));
}

// Count and pointer go through as given; keeping the count within 0..128 is up to the caller, as
// nothing here clamps it.
void gfx_set_lights(int32_t count, const shader_light* lights) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_set_lights(count, lights);
  set_lights(constants(), count, lights);
}

// The reverse of the blend mode and the clears: only the ray-traced renderer is called. On the
// raster one the call ends after the thread check, which still stops a call from the wrong thread.
// The three setters after this one follow the same pattern.
void gfx_set_renderer_block(const uint8_t* block) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) rt_set_renderer_block(block);
}

void gfx_set_render_flags(uint32_t flags) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) rt_set_render_flags(flags);
}

void gfx_set_hdr_preferences(bool hdr_monitor, float brightness) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) rt_pass_hdr_settings(hdr_monitor, brightness);
}

void gfx_set_renderer_option(uint8_t option) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) rt_pass_renderer_option(option);
}

// A draw carries only buffers, textures and the object id; matrices, material, lights and states
// come from earlier gfx_set_ calls, so those must run first.
void gfx_draw(gpu_handle vertices, int32_t first_vertex, int32_t vertex_count, const texture_set& textures,
              uint32_t object_id) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_draw(vertices, first_vertex, vertex_count, textures, object_id);
  draw_static(vertices, first_vertex, vertex_count, textures, object_id);
}

void gfx_draw_indexed(gpu_handle vertices, int32_t base_vertex, gpu_handle indices, int32_t first_index,
                      int32_t index_count, const texture_set& textures, uint32_t object_id) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_draw_indexed(vertices, base_vertex, indices, first_index, index_count, textures, object_id);
  draw_static_indexed(vertices, base_vertex, indices, first_index, index_count, textures, object_id);
}

void gfx_draw_skinned(gpu_handle vertices, int32_t first_vertex, int32_t vertex_count, gpu_handle bones,
                      const texture_set& textures, uint32_t object_id) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_draw_skinned(vertices, first_vertex, vertex_count, bones, textures, object_id);
  draw_skinned(vertices, first_vertex, vertex_count, bones, textures, object_id);
}

// `bones` is the one addition over the unskinned indexed draw. Several handles and int32_t values
// stand side by side here, so a swapped pair would still compile.
void gfx_draw_skinned_indexed(gpu_handle vertices, int32_t base_vertex, gpu_handle indices, int32_t first_index,
                              int32_t index_count, gpu_handle bones, const texture_set& textures,
                              uint32_t object_id) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_draw_skinned_indexed(vertices, base_vertex, indices, first_index, index_count, bones, textures, object_id);
  draw_skinned_indexed(vertices, base_vertex, indices, first_index, index_count, bones, textures, object_id);
}

}  // namespace tavrin
