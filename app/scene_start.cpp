#include "app/scene_start.h"

#include <utility>

#include "app/particle_bindings.h"
#include "client/core/container_download_queue.h"
#include "client/core/resource_table_hooks.h"
#include "graphics/front_end.h"
#include "graphics/mesh_statistics.h"
#include "scene/resources/resource_cache.h"

namespace tavrin {

namespace {

// The GL engine frees a buffer or texture still used by the frame in flight
// only once the GPU is done with it, so the cache never has to hold
// releases back across a reset.
constexpr bool engine_defers_releases = false;

resource_gpu_hooks bound_gpu;

uint64_t create_mesh_buffer(const uint8_t* vertices, int32_t count, bool skinned) {
  return skinned ? gfx_create_land_buffer(count, vertices) : gfx_create_vertex_buffer(count, vertices, false);
}

uint64_t create_picture_texture(const rgba_image& picture, bool srgb) {
  return gfx_create_texture(picture, false, true, srgb);
}

void request_container(uint8_t kind, uint8_t level, const uint8_t signature[16], uint8_t priority) {
  download_queue().queue_container_request_kind(priority, signature, level, kind);
}

void withdraw_container_request(uint8_t kind, uint8_t level, const uint8_t signature[16]) {
  download_queue().queue_container_request(kind, level, signature);
}

// The cache publishes its own totals after each change; the statistics
// window's counters, which the built-in meshes also feed, take the change
// since the last publication (a remade cache starts again from zero).
void publish_cache_statistics(uint32_t texture_pixels, uint32_t mesh_vertices) {
  static uint32_t last_pixels = 0, last_vertices = 0;
  count_texture_pixels(int64_t(texture_pixels) - int64_t(last_pixels));
  count_mesh_vertices(int64_t(mesh_vertices) - int64_t(last_vertices));
  last_pixels = texture_pixels;
  last_vertices = mesh_vertices;
}

void make_resource_tables() {
  create_scene_resources(bound_gpu, download_queue_request_hooks());
  make_particle_emitter_table();
}

void free_resource_tables() {
  free_particle_emitter_table();
  free_scene_resources();
}

void reset_deferred_releases() { scene_resources().reset(true, engine_defers_releases); }

}  // namespace

resource_gpu_hooks graphics_resource_hooks() {
  resource_gpu_hooks hooks;
  hooks.create_vertex_buffer = create_mesh_buffer;
  hooks.release_vertex_buffer = gfx_release_buffer;
  hooks.create_texture = create_picture_texture;
  hooks.release_texture = gfx_release_texture;
  hooks.mesh_statistics = publish_cache_statistics;
  return hooks;
}

resource_request_hooks download_queue_request_hooks() {
  resource_request_hooks hooks;
  hooks.request = request_container;
  hooks.cancel = withdraw_container_request;
  return hooks;
}

void start_scene_resources(resource_gpu_hooks gpu) {
  bound_gpu = std::move(gpu);
  client_resource_table_hooks tables;
  tables.free = free_resource_tables;
  tables.create = make_resource_tables;
  tables.reset = reset_deferred_releases;
  set_client_resource_table_hooks(tables);
  make_resource_tables();
}

}  // namespace tavrin
