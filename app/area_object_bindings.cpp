#include "app/area_object_bindings.h"

#include "client/core/module_reset.h"
#include "graphics/passes/area_object_source.h"
#include "media/media_surface.h"
#include "scene/moving_objects.h"
#include "scene/object_map.h"
#include "scene/objects_in_view.h"
#include "scene/view/light_table.h"

namespace tavrin {

namespace {

gpu_handle texture_handle(const texture_resource* texture) { return texture ? texture->texture : 0; }

// The part's flags word of its material block.
uint32_t part_flags(const object_part& part) {
  return uint32_t(part.material[material_at::flags]) | uint32_t(part.material[material_at::flags + 1]) << 8;
}

group_view group_of(const object_part& part, const mesh_draw_group& g, uint32_t object_id) {
  group_view v;
  v.vertex_count = g.vertex_count;
  v.first_vertex = g.first_vertex;
  for (int k = 0; k < 4; ++k) v.colour[k] = g.colour[k];
  for (int k = 0; k < 3; ++k) v.emissive[k] = g.emissive[k];
  v.sort_bias = g.sort_bias;
  v.flags = g.flags;
  v.metallic = g.metallic;
  v.smoothness = g.smoothness;
  v.translucency = g.translucency;
  v.radius = g.radius;
  for (int k = 0; k < 3; ++k) {
    v.bounds_min[k] = g.bounds_min[k];
    v.bounds_max[k] = g.bounds_max[k];
  }
  // The part's own texture stands for the group's base colour texture.
  v.textures.base = texture_handle(part.texture ? part.texture : g.textures[0]);
  v.textures.bump = texture_handle(g.textures[1]);
  v.textures.mro = texture_handle(g.textures[2]);
  // A media surface of the object that plays the stream shows its picture
  // (the parts carry no surface key of their own).
  const media_surface_choice media = choose_media_surface(part_flags(part), int32_t(object_id), -1);
  if (media.shows_media) v.textures.base = media.texture;
  return v;
}

void add_part(object_part& part, slot_view& out) {
  part_view v;
  v.placement = &part.placement;
  v.camera_distance = &part.camera_distance;
  v.material = part.material.data();
  v.bones = &part.gpu_resource;
  const mesh_resource* mesh = part.mesh;
  v.first_group = int32_t(out.groups.size());
  if (mesh && mesh->vertex_buffer) {
    v.has_mesh = true;
    v.vertices = mesh->vertex_buffer;
    v.rigged = mesh->skinned != 0;
    v.joint_count = mesh->joints.empty() ? 0 : int32_t(mesh->joints.front().count);
    for (const mesh_draw_group& g : mesh->groups) out.groups.push_back(group_of(part, g, out.object_id));
    v.group_count = int32_t(mesh->groups.size());
  }
  out.parts.push_back(v);
}

// The millimetres of a 24.8 world coordinate within its area (or level).
float within_area_mm(int32_t fixed) { return float(uint32_t(fixed) & 0xFFFFFF) / 256.0f; }

bool read_slot(int32_t area_index, int32_t number, slot_view& out) {
  object_area_table& table = areas_in_view();
  if (area_index < 0 || area_index >= table.used()) return false;
  area_in_view& area = table.at(area_index);
  if (number < 0 || size_t(number) >= area.slots.size()) return false;
  object_slot& slot = area.slots[size_t(number)];
  if (slot.object_id == 0 || slot.parts.empty()) return false;
  out.object_id = slot.object_id;
  out.level = slot.level;
  out.own_offset = {within_area_mm(slot.world_position[0]), within_area_mm(slot.world_position[2]),
                    within_area_mm(slot.world_position[1])};
  out.object_flags = slot.object_flags;
  out.has_animations = slot.animations != nullptr;
  out.has_moving_record = slot.moving != nullptr;
  out.has_vehicle_state = slot.moving && slot.moving->vehicle;
  out.parts.clear();
  out.groups.clear();
  for (object_part& part : slot.parts) add_part(part, out);
  return true;
}

bool find_object(uint32_t object_id, uint16_t& area, uint16_t& number) {
  return find_object_in_view(object_id, area, number) == 0;
}

void add_light(const part_light& l) {
  light_record r;
  r.owner = int32_t(l.owner);
  r.part = l.part;
  r.distance = l.distance;
  r.position = l.position;
  r.direction = l.direction;
  r.cone = l.cone;
  for (int k = 0; k < 3; ++k) r.colour[k] = l.colour[k];
  r.intensity = l.intensity;
  r.range = l.range;
  add_part_light(r);
}

float view_distance_mm() {
  const float far_mm = renderer_values().far_mm;
  return far_mm > 0 ? far_mm : default_view_distance;
}

}  // namespace

void bind_area_object_source() {
  area_object_source source;
  source.read_slot = read_slot;
  source.find_object = find_object;
  source.add_part_light = add_light;
  source.view_distance = view_distance_mm;
  set_area_object_source(source);
}

}  // namespace tavrin
