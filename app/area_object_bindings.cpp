#include "app/area_object_bindings.h"

#include <algorithm>

#include "app/texture_refresh_bindings.h"

#include "client/core/module_reset.h"
#include "client/core/preferences.h"
#include "graphics/passes/area_object_source.h"
#include "graphics/passes/area_objects.h"
#include "graphics/passes/texture_refresh.h"
#include "media/media_surface.h"
#include "scene/moving_objects.h"
#include "scene/object_map.h"
#include "scene/objects_in_view.h"
#include "scene/surface_textures.h"
#include "scene/view/light_table.h"

namespace tavrin {

namespace {

gpu_handle texture_handle(const texture_resource* texture) { return texture ? texture->texture : 0; }

// Who draws a part's surfaces: the object, its surfaces' media key and the
// view's texture detail.
struct surface_owner {
  uint32_t object_id = 0;
  int32_t key = -1;
  texture_detail detail;
};

// The part's flags word of its material block.
uint32_t part_flags(const object_part& part) {
  return uint32_t(part.material[material_at::flags]) | uint32_t(part.material[material_at::flags + 1]) << 8;
}

// The view's detail: the pixel-size exponent of this frame's drawing and the
// texture-level preference.
texture_detail frame_texture_detail() {
  texture_detail detail;
  detail.bias = area_objects().pixel_size_exponent;
  detail.max_level = int32_t(std::min<uint32_t>(preference_u32(preference::texture_resolution), 12));
  return detail;
}

// The part's textures for the group, its levels moved to the distance the
// walk measured last (none before the first measure).
void choose_textures(object_part& part, size_t index, const mesh_draw_group& g, const surface_owner& owner,
                     group_view& v) {
  const float d = part.camera_distance > 0 ? texture_level_distance(part.camera_distance, g.radius) : 0;
  const part_group_textures chosen = select_part_textures(part, index, d, owner.detail);
  v.textures.base = texture_handle(chosen.role[0]);
  v.textures.bump = texture_handle(chosen.role[1]);
  v.textures.mro = texture_handle(chosen.role[2]);
  // A part with its own texture keeps it; a media surface of the object
  // that plays the stream, or of the surface key it recorded, shows the
  // stream's picture, drawn translucent.
  if (chosen.own_texture) return;
  const media_surface_choice media = choose_media_surface(part_flags(part), int32_t(owner.object_id), owner.key);
  if (!media.shows_media) return;
  v.textures.base = media.texture;
  v.media_picture = true;
}

group_view group_of(object_part& part, size_t index, const mesh_draw_group& g, const surface_owner& owner) {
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
  choose_textures(part, index, g, owner, v);
  return v;
}

void add_part(object_part& part, const surface_owner& owner, slot_view& out) {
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
    for (size_t i = 0; i < mesh->groups.size(); ++i) out.groups.push_back(group_of(part, i, mesh->groups[i], owner));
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
  const surface_owner owner{slot.object_id, media_surface_key_of(area.area, uint16_t(number)), frame_texture_detail()};
  for (object_part& part : slot.parts) add_part(part, owner, out);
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

// The refresh walk's level step: a part's levels follow its distance even
// while it is not drawn.
void move_part_texture_levels(object_part& part, int32_t group, float distance) {
  if (group >= 0 && distance > 0) select_part_textures(part, size_t(group), distance, frame_texture_detail());
}

}  // namespace

int32_t media_surface_key_of(uint16_t area, uint16_t object_number) {
  return int32_t((uint32_t(area) & 0x7FFF) << 16 | object_number);
}

void bind_area_object_source() {
  area_object_source source;
  source.read_slot = read_slot;
  source.find_object = find_object;
  source.add_part_light = add_light;
  source.view_distance = view_distance_mm;
  set_area_object_source(source);
  set_texture_level_step(move_part_texture_levels);
}

}  // namespace tavrin
