/*
 * Refreshes the camera distances and texture levels of the parts in view, and asks again for
 * textures that have not arrived. The drawing names an area by its index in the scene's table; the
 * hooks check that index, then hand the area to refresh_part_distances or
 * rerequest_missing_textures. The first measures against a copy of the camera record and drives
 * level_step; the second passes signatures on to the download queue.
 */
#include "app/texture_refresh_bindings.h"

#include "client/core/area_loading.h"
#include "client/core/container_download_queue.h"
#include "graphics/passes/texture_refresh.h"
#include "scene/view/camera.h"

namespace tavrin {

namespace {

constexpr float cell_size = 65536.0f;

texture_level_step level_step = nullptr;

// The areas wrap at 256, so the difference is cut to 8 bits and read as signed: area 2 seen from
// camera area 254 is 4 cells ahead, not 252 behind.
float wrapped_difference(uint8_t a, uint8_t b) { return float(int8_t(uint8_t(a - b))); }

// The slot's cell relative to the camera's: 65536 per area and per level.
vec3 cell_offset(uint16_t area, int8_t level, const position_record& camera) {
  // The area's low byte gives x and its high byte gives z, while the level gives the height y:
  // area 0x0102 seen from camera area (1, 1) is one cell along x and none along z.
  return {wrapped_difference(uint8_t(area & 0xFF), camera.area_x) * cell_size,
          float(int32_t(level) - int32_t(camera.area_z)) * cell_size,
          wrapped_difference(uint8_t(area >> 8), camera.area_y) * cell_size};
}

bool mesh_with_groups(const object_part& part) {
  return part.mesh && part.mesh->vertex_buffer != 0 && !part.mesh->groups.empty();
}

void refresh_part(object_part& part, const vec3& offset, const vec3& camera) {
  const vec3 at{part.placement.m[12] + offset.x - camera.x, part.placement.m[13] + offset.y - camera.y,
                part.placement.m[14] + offset.z - camera.z};
  // Measured to the origin of the part's placement, and stored even when no level step is set.
  part.camera_distance = vec3_length(at);
  if (!level_step) return;
  const std::vector<mesh_draw_group>& groups = part.mesh->groups;
  for (size_t g = 0; g < groups.size(); ++g)
    level_step(part, int32_t(g), texture_level_distance(part.camera_distance, groups[g].radius));
}

void rerequest_if_missing(const texture_resource* texture, void (*request)(const resource_signature&)) {
  if (texture && texture->not_loaded) request(texture->signature);
}

// ---- The drawing's hooks ----------------------------------------------------

int32_t area_count() { return areas_in_view().used(); }

uint16_t area_key(int32_t index) {
  const object_area_table& table = areas_in_view();
  return index >= 0 && index < table.used() ? table.at(index).area : 0;
}

void refresh_area(int32_t index) {
  object_area_table& table = areas_in_view();
  position_record camera;
  if (index < 0 || index >= table.used() || !copy_camera_record(camera)) return;
  refresh_part_distances(table.at(index), camera);
}

void queue_texture_request(const resource_signature& signature) {
  download_queue().queue_container_request_kind(texture_rerequest_queue, signature.data(), 0, texture_container_kind);
}

void rerequest_area(int32_t index) {
  const object_area_table& table = areas_in_view();
  if (index >= 0 && index < table.used()) rerequest_missing_textures(table.at(index), queue_texture_request);
}

// The client core's refresh request: its byte is cleared before the area is read.
bool take_refresh_request(uint16_t& centre, int32_t& radius) {
  refresh_request& request = render_refresh_request();
  // The exchange reads and clears in one step, so a request is taken once, and the acquire order
  // keeps the loads below after it.
  if (request.requested.exchange(0, std::memory_order_acquire) == 0) return false;
  // Area x 5 and y 2 give 0x0205, the layout that cell_offset takes apart.
  centre = uint16_t(request.area_x.load() | request.area_y.load() << 8);
  radius = request.width.load();
  return true;
}

}  // namespace

void set_texture_level_step(texture_level_step step) { level_step = step; }

void refresh_part_distances(area_in_view& area, const position_record& camera) {
  for (object_slot& slot : area.slots) {
    if (slot.object_id == 0) continue;
    const vec3 offset = cell_offset(area.area, slot.level, camera);
    for (object_part& part : slot.parts)
      if (mesh_with_groups(part)) refresh_part(part, offset, camera.position);
  }
}

void rerequest_missing_textures(const area_in_view& area, void (*request)(const resource_signature&)) {
  for (const object_slot& slot : area.slots) {
    if (slot.object_id == 0) continue;
    for (const object_part& part : slot.parts) {
      rerequest_if_missing(part.texture, request);
      // The part's own texture is checked before this test, so it is asked for even when the mesh
      // is absent or has no groups.
      if (!mesh_with_groups(part)) continue;
      for (const mesh_draw_group& group : part.mesh->groups)
        for (const texture_resource* texture : group.textures) rerequest_if_missing(texture, request);
    }
  }
}

void bind_texture_refresh() {
  texture_refresh_hooks hooks;
  hooks.area_count = area_count;
  hooks.area_key = area_key;
  hooks.refresh_area = refresh_area;
  hooks.rerequest_area = rerequest_area;
  hooks.take_rerequest = take_refresh_request;
  set_texture_refresh_hooks(hooks);
}

}  // namespace tavrin
