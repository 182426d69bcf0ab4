// graphics/passes/pass_calls.h: the front-end operations the draw steps of
// this folder use, as one table. It holds the front end's own operations
// (front_end.h) unless a test puts a recording table in its place, so a
// test can check the order of a frame's calls without a GPU. `step` hears
// the name of every named stand-in step of the schedule (nothing in the
// program).
//
// Threads: the render thread only; the table is set before the engine
// starts (or by a test on its own thread).
#pragma once
#include <cstdint>

#include "graphics/front_end.h"

namespace tavrin {

struct pass_calls {
  void (*set_shadow_matrices)(const float matrix[16]);
  void (*set_depth_state)(bool test, bool write);
  void (*set_depth_state_high)(bool equal, bool increment);
  void (*clear_stencil)();
  void (*set_fog)(float start, float end, const vec3& colour, float inverse_exponent);
  void (*set_material)(const material_record& material);
  void (*set_world_matrix)(const float matrix[16]);
  void (*set_blend_mode)(int32_t mode);
  void (*set_ambient_light)(const vec3& colour);
  void (*set_sun_light)(const vec3& colour, const vec3& direction);
  void (*set_lights)(int32_t count, const shader_light* lights);
  void (*set_renderer_block)(const uint8_t* block);
  void (*draw)(gpu_handle vertices, int32_t first_vertex, int32_t vertex_count, const texture_set& textures,
               uint32_t object_id);
  void (*draw_indexed)(gpu_handle vertices, int32_t base_vertex, gpu_handle indices, int32_t first_index,
                       int32_t index_count, const texture_set& textures, uint32_t object_id);
  bool (*uses_ray_tracing)();
  void (*step)(const char* name);
  void (*draw_skinned)(gpu_handle vertices, int32_t first_vertex, int32_t vertex_count, gpu_handle bones,
                       const texture_set& textures, uint32_t object_id);
  void (*set_uv_transform)(const float values[6]);
  void (*set_texture_animation)(bool enabled, float perlin_amplitude, float speed);
  void (*set_render_flags)(uint32_t flags);
  gpu_handle (*create_vertex_buffer)(int32_t count, const void* vertices, bool dynamic);
  void (*release_buffer)(gpu_handle buffer);
  uint32_t (*frame_clock)();
  bool (*box_visible)(const vec3& centre, const vec3& size);
  bool (*quad_visible)(const vec3& base, const vec3 corners[4], float margin);
  bool (*clip_test)(const vec3& point, float radius);
  gpu_handle (*create_bone_buffer)(int32_t count);
  void (*update_bone_buffer)(gpu_handle bones, int32_t count, const float* matrices);
  float (*pixel_factor)();
  gpu_handle (*create_texture)(const rgba_image& image, bool dynamic, bool mipmapped, bool srgb);
  void (*release_texture)(gpu_handle texture);
  void (*draw_skinned_indexed)(gpu_handle vertices, int32_t base_vertex, gpu_handle indices, int32_t first_index,
                               int32_t index_count, gpu_handle bones, const texture_set& textures, uint32_t object_id);
};

// The front end's operations (step does nothing).
pass_calls front_end_pass_calls();
const pass_calls& gpu();
void set_pass_calls(const pass_calls& calls);

// Tells the table's `step` that a named step ran.
void note_pass_step(const char* name);

}  // namespace tavrin
