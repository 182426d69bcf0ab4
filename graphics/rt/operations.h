// graphics/rt/operations.h: the ray-traced renderer's variant of every
// front-end operation (graphics/front_end.h calls them when this renderer
// runs). The state operations change the current state that the next draw
// records; the frame loop resets it at the start of every frame. Wrong
// handles are program errors, except handle 0 in a release, which is
// ignored as on the raster side.
//
// Threads: the render thread, except rt_set_vsync, rt_get_msaa_modes and
// rt_get_sample_count (any thread).
#pragma once
#include <cstdint>

#include "geometry/math3d.h"
#include "graphics/gl/draw_state.h"
#include "graphics/gl/shader_constants.h"
#include "graphics/gl/view_tests.h"
#include "images/rgba_image.h"

namespace tavrin {

// State of the following draws.
void rt_set_shadow_map_count(int32_t count);
void rt_set_depth_state(bool test, bool write);
void rt_set_depth_range(float near_distance, float far_distance);
void rt_set_camera(const vec3& position, const quat& rotation, const vec3& offset);
void rt_set_renderer_block(const uint8_t* block);
void rt_set_render_flags(uint32_t flags);
void rt_set_world_matrix(const float matrix[16]);
void rt_set_material(const material_record& material);
void rt_set_texture_animation(bool enabled, float perlin_amplitude, float speed);
// The animation's time of a frame clock: it runs up and down in periods of 2^25 ms.
uint32_t texture_animation_time(uint32_t frame_clock);
void rt_set_fog(float start, float end, const vec3& colour, float inverse_exponent);
void rt_set_ambient_light(const vec3& colour);
void rt_set_sun_light(const vec3& colour, const vec3& direction);
void rt_set_uv_transform(const float values[6]);
void rt_set_lights(int32_t count, const shader_light* lights);
void rt_set_clear_colour(const float colour[3]);
// HDR output does not exist on this platform: the settings are kept (one
// trace line says so when HDR is wanted) and the output stays SDR.
void rt_pass_hdr_settings(bool hdr_monitor, float brightness);
void rt_pass_renderer_option(uint8_t option);

// Draws (recorded into the frame's scene).
void rt_draw(uint64_t vertices, int32_t first_vertex, int32_t vertex_count, const texture_set& textures,
             uint32_t object_id);
void rt_draw_indexed(uint64_t vertices, int32_t base_vertex, uint64_t indices, int32_t first_index,
                     int32_t index_count, const texture_set& textures, uint32_t object_id);
void rt_draw_skinned(uint64_t vertices, int32_t first_vertex, int32_t vertex_count, uint64_t bones,
                     const texture_set& textures, uint32_t object_id);
void rt_draw_skinned_indexed(uint64_t vertices, int32_t base_vertex, uint64_t indices, int32_t first_index,
                             int32_t index_count, uint64_t bones, const texture_set& textures, uint32_t object_id);

// Buffers and textures.
uint64_t rt_create_bone_buffer(int32_t count);  // 1..260
void rt_update_bone_buffer(uint64_t bones, int32_t count, const float* matrices);
uint64_t rt_create_vertex_buffer(int32_t count, const void* vertices, bool dynamic);
uint64_t rt_create_index_buffer(int32_t count, const uint32_t* indices, bool dynamic);
uint64_t rt_create_land_buffer(int32_t count, const void* vertices);
void rt_update_dynamic_buffer(uint64_t buffer, int32_t count, const void* vertices);
uint64_t rt_create_texture(const rgba_image& image, bool dynamic, bool mipmapped, bool srgb);
void rt_update_texture(uint64_t texture, const rgba_image& image);
void rt_update_texture_region(uint64_t texture, int32_t x, int32_t y, const rgba_image& image);
void rt_release_buffer(uint64_t buffer);       // vertex buffers
void rt_release_texture(uint64_t texture);
void rt_release_resource(uint64_t handle);     // bone buffers
void rt_release_resource_b(uint64_t handle);   // land buffers
void rt_release_resource_c(uint64_t handle);   // index buffers

// Picking and visibility against this renderer's camera.
uint32_t rt_read_object_id(int32_t x, int32_t y);
void rt_screen_ray(int32_t x, int32_t y, screen_ray& out);
void rt_screen_ray_view(int32_t x, int32_t y, screen_ray& out);
bool rt_box_visible(const vec3& centre, const vec3& size);
bool rt_quad_visible(const vec3& base, const vec3 corners[4], float margin);
bool rt_clip_test(const vec3& point, float radius);
float rt_pixel_factor();

// Any thread.
void rt_set_vsync(bool on);
void rt_get_msaa_modes(int32_t counts[5], int32_t& count);
int32_t rt_get_sample_count();

}  // namespace tavrin
