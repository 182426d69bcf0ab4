// graphics/front_end.h: the one door to the GPU. gfx_start_engine starts the
// renderer once, on the raster back end (graphics/gl/) or, when asked, on
// the ray-traced one (graphics/rt/; a start that fails there starts the
// raster back end with a trace line). Every operation then checks that it runs on the
// render thread (the first thread that calls an operation with the thread
// test, in practice the renderer's own thread through the init callback)
// and calls the variant of the chosen back end. An operation before the
// engine started, or from another thread, is a program error.
//
// Three operations may come from any thread (the settings window's):
// gfx_set_vsync, gfx_get_msaa_modes and gfx_get_sample_count.
//
// Handles are one opaque 64-bit value, 0 none; the low bit of an
// index-buffer handle marks 16-bit indices.
#pragma once
#include <cstdint>

#include "geometry/math3d.h"
#include "graphics/gl/draw_state.h"
#include "graphics/gl/raster_engine.h"
#include "graphics/gl/view_tests.h"
#include "images/rgba_image.h"

namespace tavrin {

using gpu_handle = uint64_t;
constexpr gpu_handle no_gpu_handle = 0;
constexpr gpu_handle index_bits_16 = 1;

// Where the frames go; set before gfx_start_engine (the program's assembly or a test).
void gfx_set_render_host(const render_host& host);

// 0 success; negative: device_failed, device_without_gl45, -3 no thread.
int32_t gfx_start_engine(const render_callbacks& callbacks, bool use_ray_traced, bool debug, bool warp,
                         int32_t samples, bool legacy_swap);
int32_t gfx_start_raster(const render_callbacks& callbacks, bool debug, bool warp, int32_t samples,
                         bool legacy_swap);
int32_t gfx_start_ray_traced(const render_callbacks& callbacks, bool flag);
// Stops the frame thread (after its release callback) and frees the back end.
void gfx_stop_engine();

bool engine_started();
bool gfx_uses_ray_tracing();
// The render thread's number (0 until the first operation with the thread test).
uint64_t render_thread_id();
void gfx_check_render_thread(bool thread_test);

// Operations of the frame.
void gfx_set_shadow_map_count(int32_t count);
void gfx_set_shadow_matrices(const float matrix[16]);
void gfx_set_depth_range(float near_distance, float far_distance);
void gfx_set_camera(const vec3& position, const quat& rotation, const vec3& offset);
void gfx_set_world_matrix(const float matrix[16]);
void gfx_set_clear_colour(const float colour[3]);
uint32_t gfx_read_object_id(int32_t x, int32_t y);
// Constants and states of the following draws.
void gfx_set_depth_state(bool test, bool write);
void gfx_set_depth_state_high(bool equal, bool increment);
void gfx_clear_stencil();
void gfx_clear_depth();
void gfx_set_blend_mode(int32_t mode);  // 0..4
void gfx_set_material(const material_record& material);
void gfx_set_uv_transform(const float values[6]);
void gfx_set_texture_animation(bool enabled, float perlin_amplitude, float speed);
void gfx_set_fog(float start, float end, const vec3& colour, float inverse_exponent);
void gfx_set_ambient_light(const vec3& colour);
void gfx_set_sun_light(const vec3& colour, const vec3& direction);
void gfx_set_lights(int32_t count, const shader_light* lights);  // count 0..128
// The ray-traced renderer's own settings; nothing on the raster renderer.
void gfx_set_renderer_block(const uint8_t* block);  // 48 bytes
void gfx_set_render_flags(uint32_t flags);
// The ray-traced renderer's preferences, handed over by the init steps; nothing on the raster renderer.
void gfx_set_hdr_preferences(bool hdr_monitor, float brightness);
void gfx_set_renderer_option(uint8_t option);

// Draws: `vertex_static` records (48 bytes) or `vertex_skinned` ones (64).
void gfx_draw(gpu_handle vertices, int32_t first_vertex, int32_t vertex_count, const texture_set& textures,
              uint32_t object_id);
void gfx_draw_indexed(gpu_handle vertices, int32_t base_vertex, gpu_handle indices, int32_t first_index,
                      int32_t index_count, const texture_set& textures, uint32_t object_id);
void gfx_draw_skinned(gpu_handle vertices, int32_t first_vertex, int32_t vertex_count, gpu_handle bones,
                      const texture_set& textures, uint32_t object_id);
void gfx_draw_skinned_indexed(gpu_handle vertices, int32_t base_vertex, gpu_handle indices, int32_t first_index,
                              int32_t index_count, gpu_handle bones, const texture_set& textures,
                              uint32_t object_id);

// Buffers and textures (a count of 0 gives 0; every release ignores 0).
gpu_handle gfx_create_bone_buffer(int32_t count);  // 0..192
void gfx_update_bone_buffer(gpu_handle bones, int32_t count, const float* matrices);
gpu_handle gfx_create_vertex_buffer(int32_t count, const void* vertices, bool dynamic);
gpu_handle gfx_create_index_buffer(int32_t count, const uint32_t* indices, bool dynamic);
gpu_handle gfx_create_land_buffer(int32_t count, const void* vertices);
void gfx_update_dynamic_buffer(gpu_handle buffer, int32_t count, const void* vertices);
gpu_handle gfx_create_texture(const rgba_image& image, bool dynamic, bool mipmapped, bool srgb);
void gfx_update_texture(gpu_handle texture, const rgba_image& image);
void gfx_update_texture_region(gpu_handle texture, int32_t x, int32_t y, const rgba_image& image);
void gfx_release_buffer(gpu_handle buffer);
void gfx_release_texture(gpu_handle texture);
void gfx_release_resource(gpu_handle handle);
void gfx_release_resource_b(gpu_handle handle);
void gfx_release_resource_c(gpu_handle handle);

// Picking and visibility against the current camera.
void gfx_screen_ray(int32_t x, int32_t y, screen_ray& out);
void gfx_screen_ray_view(int32_t x, int32_t y, screen_ray& out);
bool gfx_box_visible(const vec3& centre, const vec3& size);
bool gfx_quad_visible(const vec3& base, const vec3 corners[4], float margin);
bool gfx_clip_test(const vec3& point, float radius);
// The window height times the projection's vertical scale (0 before the first projection).
float gfx_pixel_factor();

// Any thread.
void gfx_set_vsync(bool on);
void gfx_get_msaa_modes(int32_t counts[5], int32_t& count);
int32_t gfx_get_sample_count();

// The frame clock: the millisecond tick taken at the start of the frame.
uint32_t gfx_frame_clock();

// The update step that keeps the projection's depth range with the
// camera's close-range flag: near 0.625 and far 10240 close up, else 62.5
// and 1024000; applied on the first call and whenever the flag changes;
// leaving the world with the flag set clears it.
void set_view_depth_range(bool close_range, bool in_world);

}  // namespace tavrin
