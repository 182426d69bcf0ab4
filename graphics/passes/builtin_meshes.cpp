/*
 * Fills one file-level record with the GPU handles and counts of the built-in meshes, which other
 * code reaches through builtin(). Each step takes vertices from the geometry builders or unpacks a
 * program resource, uploads the result and stores the handle; the CPU copy is gone when the step
 * returns. The distances of the sky's meshes are therefore measured in the same step.
 * run_builtin_init_steps sets the order, with the renderer's preferences passed before the first
 * buffer is made. Some steps skip a buffer that already exists, while others make a new one on
 * each call.
 */
#include "graphics/passes/builtin_meshes.h"

#include <cstring>
#include <vector>

#include "foundation/compression/program_resources.h"
#include "foundation/program_error.h"
#include "graphics/mesh_statistics.h"
#include "graphics/passes/builtin_bodies.h"
#include "graphics/passes/builtin_geometry.h"
#include "images/image_reader.h"

namespace tavrin {

cloud_layer_start cloud_layer_parameters[2][2];

namespace {

builtin_meshes meshes;

constexpr float globe_radius = 50.0f, moon_radius = 8000.0f, sun_side = 45000.0f;

// Pass dynamic for buffers whose vertices are rewritten later, as the gizmos' are; the rest keep
// their first contents.
gpu_handle static_vertex_buffer(const std::vector<vertex_static>& vertices, bool dynamic = false) {
  return gfx_create_vertex_buffer(int32_t(vertices.size()), vertices.data(), dynamic);
}

gpu_handle static_index_buffer(const std::vector<uint32_t>& indices) {
  return gfx_create_index_buffer(int32_t(indices.size()), indices.data(), false);
}

// A texture from a picture resource: static, mipmapped; the pixels are let go at once.
gpu_handle picture_texture(int32_t id, bool srgb, bool counted) {
  rgba_image picture = load_picture_resource(id);
  const gpu_handle texture = gfx_create_texture(picture, false, true, srgb);
  // The width is widened before the multiplication, so a large picture cannot overflow 32 bits.
  if (counted) count_texture_pixels(int64_t(picture.width) * picture.height);
  return texture;
}

// The unpacked data of a resource of `record_size`-byte records.
std::vector<uint8_t> resource_bytes(int32_t id, uint32_t record_size) {
  // The resource begins with a 32-bit record count, which sizes the buffer before anything is
  // unpacked: 1000 star records of 6 bytes need 6000. A resource too short to hold that count is
  // treated like a missing one.
  const program_resource* resource = find_program_resource(id);
  if (!resource || resource->size < 4) program_error("a built-in resource is missing");
  uint32_t stored_count = 0;
  std::memcpy(&stored_count, resource->data, 4);
  std::vector<uint8_t> bytes(size_t(stored_count) * record_size);
  uint32_t records = 0;
  const int32_t produced = load_inflated_resource(id, records, bytes.data(), uint32_t(bytes.size()));
  // Cuts the buffer to the bytes really unpacked, so callers can take its size as the length of
  // the data.
  bytes.resize(size_t(produced));
  return bytes;
}

}  // namespace

builtin_meshes& builtin() { return meshes; }

rgba_image load_picture_resource(int32_t id) {
  const std::vector<uint8_t> bytes = resource_bytes(id, 1);
  rgba_image picture;
  // An empty resource is caught before the decoder is called; a negative result from the decoder
  // ends in the same error.
  if (bytes.empty() || load_image_from_memory(bytes.data(), bytes.size(), picture) < 0)
    program_error("a built-in picture does not decode");
  return picture;
}

void build_uv_sphere(float radius, int32_t& index_count, gpu_handle& vertices, gpu_handle& indices) {
  const static_mesh_data sphere = build_uv_sphere_data(radius);
  vertices = static_vertex_buffer(sphere.vertices);
  indices = static_index_buffer(sphere.indices);
  index_count = int32_t(sphere.indices.size());
}

void build_billboard_quad(float side, int32_t& vertex_count, gpu_handle& vertices) {
  const std::vector<vertex_static> quad = build_billboard_quad_data(side);
  vertices = static_vertex_buffer(quad);
  vertex_count = int32_t(quad.size());
}

void init_cloud_layer_parameters() {
  // Both sets start out equal, and within a set the two layers differ only in their first value, 8
  // against 32.
  for (auto& set : cloud_layer_parameters) {
    set[0] = {8, 0.9f, 1.0f, 4.0f, 1.0f};
    set[1] = {32, 0.9f, 1.0f, 4.0f, 1.0f};
  }
}

namespace {
renderer_preference_source renderer_preferences;
}  // namespace

void set_renderer_preference_source(const renderer_preference_source& source) { renderer_preferences = source; }

void gfx_pass_hdr_settings() {
  // Both readings must be present, as the renderer takes them in one call; with one of them unset
  // nothing is passed.
  if (renderer_preferences.hdr_monitor && renderer_preferences.hdr_brightness)
    gfx_set_hdr_preferences(renderer_preferences.hdr_monitor(), renderer_preferences.hdr_brightness());
}

void gfx_pass_renderer_option() {
  if (renderer_preferences.renderer_option) gfx_set_renderer_option(renderer_preferences.renderer_option());
}

void create_default_bone_buffer() {
  // A second call keeps the existing buffer.
  if (meshes.default_bones) return;
  meshes.default_bones = gfx_create_bone_buffer(159);
  // Sixteen floats for each of 159 matrices, all zero at first. Steps of 5 then reach elements 0,
  // 5, 10 and 15, the diagonal, so each bone starts as the identity and leaves a mesh in its rest
  // shape.
  std::vector<float> identities(size_t(159) * 16, 0.0f);
  for (size_t b = 0; b < 159; ++b)
    for (size_t i = 0; i < 4; ++i) identities[b * 16 + i * 5] = 1.0f;
  gfx_update_bone_buffer(meshes.default_bones, 159, identities.data());
}

void create_globe() {
  auto& g = meshes.globe;
  build_uv_sphere(globe_radius, g.index_count, g.vertices, g.indices);
  g.vertex_count = sphere_vertex_count;
  g.textures.base = picture_texture(earth_colour_picture, true, false);
  // The normal map is loaded without sRGB, because its texels are directions and a colour curve
  // would bend them.
  g.textures.bump = picture_texture(earth_normal_picture, false, false);
}

void create_sky_dome_and_ground_texture() {
  auto& d = meshes.sky_dome;
  // The guard covers the dome alone; the ground texture below is made anew on each call.
  if (!d.vertices) {
    const static_mesh_data dome = build_sky_dome_data();
    d.vertices = static_vertex_buffer(dome.vertices);
    d.indices = static_index_buffer(dome.indices);
    d.index_count = int32_t(dome.indices.size());
    d.nearest = nearest_surface_distance(dome.vertices, dome.indices);
    // Passes the index count, 2304, and not the 425 stored vertices; the moon is counted in the
    // same way.
    count_mesh_vertices(d.index_count);
  }
  meshes.ground_texture = picture_texture(ground_picture, true, false);
}

void create_cloud_cone() {
  auto& c = meshes.cloud_cone;
  if (!c.vertices) {
    const std::vector<vertex_static> cone = build_cloud_cone_data();
    c.vertices = static_vertex_buffer(cone);
    c.vertex_count = int32_t(cone.size());
    // The empty index list makes the measurement take the vertices three at a time.
    c.nearest = nearest_surface_distance(cone, {});
    count_mesh_vertices(c.vertex_count);
  }
  // Outside the guard, so a repeated call also puts the layers' parameters back to their start
  // values.
  init_cloud_layer_parameters();
}

void create_sun_and_moon() {
  build_billboard_quad(sun_side, meshes.sun.vertex_count, meshes.sun.vertices);
  // build_billboard_quad hands back just a handle and a count, so the corners are built again for
  // measuring. The result is half the side times the square root of 2, about 31,820.
  meshes.sun.farthest = farthest_vertex_distance(build_billboard_quad_data(sun_side));
  count_mesh_vertices(meshes.sun.vertex_count);
  build_uv_sphere(moon_radius, meshes.moon.index_count, meshes.moon.vertices, meshes.moon.indices);
  meshes.moon.farthest = farthest_vertex_distance(build_uv_sphere_data(moon_radius).vertices);
  count_mesh_vertices(meshes.moon.index_count);
  meshes.sun.texture = picture_texture(sun_picture, true, true);
  meshes.moon.texture = picture_texture(moon_picture, true, true);
}

void create_star_field() {
  // Each record is 6 bytes, the size build_star_field_data steps by; the two must agree.
  const std::vector<uint8_t> catalogue = resource_bytes(star_catalogue, 6);
  const std::vector<vertex_static> stars = build_star_field_data(catalogue.data(), uint32_t(catalogue.size()));
  meshes.stars.vertices = static_vertex_buffer(stars);
  meshes.stars.vertex_count = int32_t(stars.size());
  meshes.stars.nearest = nearest_surface_distance(stars, {});
  count_mesh_vertices(meshes.stars.vertex_count);
  meshes.stars.texture = picture_texture(star_picture, true, true);
}

void create_move_gizmo_buffers() {
  auto& m = meshes.move_gizmo;
  const std::vector<vertex_static> zero(gizmo_vertex_count);
  for (gizmo_slot& slot : m.slots) {
    // Clears whatever state the slot had. The handle selected at the start is then 0, not the -1
    // of the struct's default.
    slot = gizmo_slot{};
    slot.selected_handle = 0;
    slot.vertices = static_vertex_buffer(zero, true);
  }
  const std::vector<uint32_t> indices = build_move_gizmo_indices();
  // Keeps a CPU copy of the indices beside the GPU buffer. The size comes from the array, so the
  // built list must hold at least 144 entries or the copy reads past its end.
  std::memcpy(m.index_list, indices.data(), sizeof(m.index_list));
  m.indices = static_index_buffer(indices);
  m.index_count = int32_t(indices.size());
}

void create_rotate_gizmo_buffers() {
  // 396 is three tubes of 132 vertices, the spacing used by build_ring_indices.
  const std::vector<vertex_static> zero(rotate_gizmo_vertex_count);
  meshes.rotate_gizmo.vertices = static_vertex_buffer(zero, true);
  meshes.rotate_gizmo.indices = static_index_buffer(build_ring_indices());
}

void create_quad_index_buffer() {
  meshes.quad_indices = static_index_buffer(build_quad_indices());
  if (!meshes.quad_indices) program_error("the quad index buffer could not be made");
}

void create_screen_quad() {
  // The arguments are half sizes, so the rectangle measures 640 by 360.
  if (!meshes.screen_quad) meshes.screen_quad = static_vertex_buffer(build_screen_quad_data(320, 180));
}

void create_speaking_marker() {
  // The texture is loaded again on each call, whereas the quad is made once.
  meshes.speaking_marker.texture = picture_texture(microphone_picture, true, false);
  if (!meshes.speaking_marker.vertices)
    meshes.speaking_marker.vertices = static_vertex_buffer(build_screen_quad_data(40, 40));
}

void run_builtin_init_steps() {
  gfx_pass_hdr_settings();
  gfx_pass_renderer_option();
  create_default_bone_buffer();
  create_globe();
  create_sky_dome_and_ground_texture();
  create_cloud_cone();
  create_sun_and_moon();
  create_star_field();
  create_move_gizmo_buffers();
  create_rotate_gizmo_buffers();
  create_quad_index_buffer();
  load_builtin_bodies();
  create_screen_quad();
  create_speaking_marker();
}

void forget_builtin_meshes() {
  // Resets the handles without releasing what they refer to. With them back at 0, the guarded
  // steps will create their buffers again. The renderer preferences and the cloud layer parameters
  // keep their values.
  meshes = builtin_meshes{};
  forget_builtin_bodies();
}

}  // namespace tavrin
