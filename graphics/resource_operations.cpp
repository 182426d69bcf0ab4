// The front end's buffer, texture, picking and visibility operations: each
// checks the render thread, then calls the raster renderer.
#include "graphics/front_end.h"
#include "graphics/gl/gpu_resources.h"
#include "graphics/rt/operations.h"

namespace tavrin {

// No back end is noted here for the new handle. Update and release calls ask gfx_uses_ray_tracing
// again, so its answer must stay the same for as long as a handle made under it is in use.
gpu_handle gfx_create_bone_buffer(int32_t count) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_create_bone_buffer(count);
  return create_bone_buffer(count);
}

void gfx_update_bone_buffer(gpu_handle bones, int32_t count, const float* matrices) {
  gfx_check_render_thread(true);
  // Returning the void call ends the function, so the raster update below runs only without ray
  // tracing.
  if (gfx_uses_ray_tracing()) return rt_update_bone_buffer(bones, count, matrices);
  update_bone_buffer(bones, count, matrices);
}

// Besides the thread, this layer tests nothing: count, pointer and flag go on as given, and any
// rule about them is the back end's.
gpu_handle gfx_create_vertex_buffer(int32_t count, const void* vertices, bool dynamic) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_create_vertex_buffer(count, vertices, dynamic);
  return create_vertex_buffer(count, vertices, dynamic);
}

gpu_handle gfx_create_index_buffer(int32_t count, const uint32_t* indices, bool dynamic) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_create_index_buffer(count, indices, dynamic);
  return create_index_buffer(count, indices, dynamic);
}

gpu_handle gfx_create_land_buffer(int32_t count, const void* vertices) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_create_land_buffer(count, vertices);
  return create_land_buffer(count, vertices);
}

void gfx_update_dynamic_buffer(gpu_handle buffer, int32_t count, const void* vertices) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_update_dynamic_buffer(buffer, count, vertices);
  update_dynamic_buffer(buffer, count, vertices);
}

gpu_handle gfx_create_texture(const rgba_image& image, bool dynamic, bool mipmapped, bool srgb) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_create_texture(image, dynamic, mipmapped, srgb);
  return create_texture(image, dynamic, mipmapped, srgb);
}

void gfx_update_texture(gpu_handle texture, const rgba_image& image) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_update_texture(texture, image);
  update_texture(texture, image);
}

void gfx_update_texture_region(gpu_handle texture, int32_t x, int32_t y, const rgba_image& image) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_update_texture_region(texture, x, y, image);
  update_texture_region(texture, x, y, image);
}

void gfx_release_buffer(gpu_handle buffer) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_release_buffer(buffer);
  // The bits set in index_bits_16 are cleared first, so two buffer handles that differ only in
  // those bits release the same resource.
  release_gpu_handle(buffer & ~index_bits_16);
}

void gfx_release_texture(gpu_handle texture) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_release_texture(texture);
  // The texture handle goes on whole, without the mask that gfx_release_buffer applies.
  release_gpu_handle(texture);
}

void gfx_release_resource(gpu_handle handle) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_release_resource(handle);
  release_gpu_handle(handle & ~index_bits_16);
}

// Only the ray tracing branch checks the thread itself; the raster path leaves that to
// gfx_release_resource, which also masks the handle.
void gfx_release_resource_b(gpu_handle handle) {
  if (gfx_uses_ray_tracing()) {
    gfx_check_render_thread(true);
    return rt_release_resource_b(handle);
  }
  gfx_release_resource(handle);
}

// Differs from gfx_release_resource_b only in the ray tracing call; on the raster path the two do
// the same.
void gfx_release_resource_c(gpu_handle handle) {
  if (gfx_uses_ray_tracing()) {
    gfx_check_render_thread(true);
    return rt_release_resource_c(handle);
  }
  gfx_release_resource(handle);
}

void gfx_screen_ray(int32_t x, int32_t y, screen_ray& out) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_screen_ray(x, y, out);
  // Both sizes start at 1, so they are non-zero even where raster_target_size leaves them as they
  // are.
  int32_t width = 1, height = 1;
  raster_target_size(width, height);
  out = ray_through_pixel(raster_camera(), width, height, x, y, false);
}

void gfx_screen_ray_view(int32_t x, int32_t y, screen_ray& out) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_screen_ray_view(x, y, out);
  int32_t width = 1, height = 1;
  raster_target_size(width, height);
  // The final true is the one difference from gfx_screen_ray on the raster path, which passes
  // false for the same pixel and camera.
  out = ray_through_pixel(raster_camera(), width, height, x, y, true);
}

// The raster answer holds for the camera as it stands at the call; a box tested before the camera
// changes has to be tested again.
bool gfx_box_visible(const vec3& centre, const vec3& size) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_box_visible(centre, size);
  return box_visible(raster_camera(), centre, size);
}

bool gfx_quad_visible(const vec3& base, const vec3 corners[4], float margin) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_quad_visible(base, corners, margin);
  return quad_visible(raster_camera(), base, corners, margin);
}

// True means visible, whatever the name suggests: the result of sphere_visible is returned without
// being inverted.
bool gfx_clip_test(const vec3& point, float radius) {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_clip_test(point, radius);
  return sphere_visible(raster_camera(), point, radius);
}

// The raster path reads a value stored in the camera and computes nothing, so it is as recent as
// the camera itself.
float gfx_pixel_factor() {
  gfx_check_render_thread(true);
  if (gfx_uses_ray_tracing()) return rt_pixel_factor();
  return raster_camera().projection_scale_px;
}

}  // namespace tavrin
