/*
 * Answers the resource report's questions about the objects in view, the avatars, the camera and
 * the emitters from the live scene and drawing data. Small lookups turn an index into a pointer or
 * null, and the readers return false when there is nothing at an index, so the report can walk by
 * index without knowing the tables. Only the texture values of the part read last are kept between
 * calls, because the report's part record points into them. bind_resource_reports hands the
 * functions over.
 */
#include "app/resource_report_bindings.h"

#include <algorithm>
#include <vector>

#include "app/view_steps_bindings.h"
#include "graphics/passes/avatar_source.h"
#include "graphics/passes/particle_pass.h"
#include "graphics/passes/resource_reports.h"
#include "gui/dialogs.h"
#include "scene/object_map.h"
#include "scene/objects_in_view.h"
#include "scene/view/camera.h"

namespace tavrin {

namespace {

constexpr float cell_size = 65536.0f;

// The texture values of the part read last; valid until the next read.
std::vector<report_texture> part_textures;
// Points into part_textures, so the two are always refilled together.
std::vector<const report_texture*> part_texture_refs;

area_in_view* area_at(int32_t index) {
  object_area_table& table = areas_in_view();
  // The pointer leads into the live table, not to a copy.
  return index >= 0 && index < table.used() ? &table.at(index) : nullptr;
}

object_slot* slot_at(int32_t area_index, int32_t slot_index) {
  area_in_view* area = area_at(area_index);
  // A negative index is ruled out before the cast to size_t.
  if (!area || slot_index < 0 || size_t(slot_index) >= area->slots.size()) return nullptr;
  return &area->slots[size_t(slot_index)];
}

int32_t area_count() { return areas_in_view().used(); }

bool read_area(int32_t index, report_area& out) {
  const area_in_view* area = area_at(index);
  if (!area) return false;
  out.area[0] = uint8_t(area->area & 0xFF);
  out.area[1] = uint8_t(area->area >> 8);
  // An area entry carries no level of its own here; read_object gives the level of each object.
  out.level = 0;
  out.slot_count = int32_t(area->slots.size());
  return true;
}

bool read_object(int32_t area_index, int32_t slot_index, report_object& out) {
  const object_slot* slot = slot_at(area_index, slot_index);
  if (!slot) return false;
  // An empty slot is still read with success and marked unoccupied, so the report can tell a gap
  // from the end of the list.
  out.occupied = slot->object_id != 0 && !slot->parts.empty();
  out.object_id = slot->object_id;
  out.level = slot->level;
  out.part_count = int32_t(slot->parts.size());
  return true;
}

report_texture texture_values(const texture_resource& t) {
  report_texture r;
  r.level = t.level;
  r.picture_flag_b = t.picture_flag_b;
  r.pixel_count = t.pixel_count;
  // The reference count at the moment of reading.
  r.users = t.references;
  return r;
}

// Every group's texture per role (null when the group has none), in the
// order the report walks them.
void collect_group_textures(const object_part& part, report_part& out) {
  // Needs a part with a mesh; read_part calls this only after checking that.
  const std::vector<mesh_draw_group>& groups = part.mesh->groups;
  // Sized in full before the loop, because the addresses taken below would dangle if the vector
  // grew.
  part_textures.assign(groups.size() * texture_roles, report_texture{});
  part_texture_refs.assign(groups.size() * texture_roles, nullptr);
  for (size_t g = 0; g < groups.size(); ++g)
    for (size_t r = 0; r < texture_roles; ++r) {
      // A texture is looked up only where the group names one for the role; otherwise the
      // reference stays null.
      const texture_resource* texture = groups[g].textures[r] ? part_texture(part, g, r) : nullptr;
      if (!texture) continue;
      // Role by role within each group: with four roles, role 1 of group 2 would be at 2 * 4 + 1 =
      // 9.
      const size_t at = g * texture_roles + r;
      part_textures[at] = texture_values(*texture);
      part_texture_refs[at] = &part_textures[at];
    }
  out.group_count = int32_t(groups.size());
  out.textures = part_texture_refs.data();
  for (size_t r = 0; r < texture_roles; ++r) {
    const std::vector<int32_t>& levels = part.texture_levels[r];
    // Borrowed from the part's own list, and null when that list is empty.
    out.levels[r] = levels.empty() ? nullptr : levels.data();
    out.level_count[r] = int32_t(levels.size());
  }
}

bool read_part(int32_t area_index, int32_t slot_index, int32_t part_index, report_part& out) {
  const object_slot* slot = slot_at(area_index, slot_index);
  if (!slot || part_index < 0 || size_t(part_index) >= slot->parts.size()) return false;
  const object_part& part = slot->parts[size_t(part_index)];
  // A mesh counts only once it has a vertex buffer and at least one group. Otherwise the group,
  // texture and level fields of out are left as the caller had them.
  out.mesh_groups = part.mesh && part.mesh->vertex_buffer != 0 && !part.mesh->groups.empty();
  if (out.mesh_groups) collect_group_textures(part, out);
  out.material_enabled = part.material[material_at::enabled] != 0;
  for (int k = 0; k < 3; ++k) out.light_colour[k] = part.material[material_at::light_colour + size_t(k)];
  // Two bytes, low one first; the shift binds tighter than the or. 0x2C followed by 0x01 gives
  // 0x012C = 300.
  out.light_range = uint16_t(part.material[material_at::light_value] | part.material[material_at::light_value + 1] << 8);
  out.translation = {part.placement.m[12], part.placement.m[13], part.placement.m[14]};
  return true;
}

// ---- Avatars: the drawing records -------------------------------------------

const avatar_record* listed_avatar(int32_t index) {
  const avatar_source& source = current_avatar_source();
  // The source may have no frame function set, which reads as an empty list.
  if (!source.frame || index < 0) return nullptr;
  const avatar_frame& frame = source.frame();
  // The same cap as in avatar_count, so each index below that count is within the list.
  if (size_t(index) >= std::min(frame.list.size(), size_t(avatar_list_limit))) return nullptr;
  // The entry itself may be null, which the callers treat like an index out of range.
  return frame.list[size_t(index)];
}

int32_t avatar_count() {
  const avatar_source& source = current_avatar_source();
  return source.frame ? int32_t(std::min(source.frame().list.size(), size_t(avatar_list_limit))) : 0;
}

// The records keep the avatar's cell relative to the camera's: its area and
// level are the camera's moved by that offset.
bool read_avatar(int32_t index, report_avatar& out) {
  const avatar_record* avatar = listed_avatar(index);
  if (!avatar) return false;
  uint8_t camera_area[2] = {};
  int8_t camera_level = 0;
  camera_cell(camera_area, camera_level);
  out.name = nullptr;
  out.area[0] = uint8_t(camera_area[0] + avatar->cell_dx);
  // The offsets have y as the height, so the area's second coordinate moves by cell_dz and the
  // level by cell_dy. The sum wraps within a byte: camera area 255 with an offset of 1 gives 0.
  out.area[1] = uint8_t(camera_area[1] + avatar->cell_dz);
  out.level = int8_t(camera_level + avatar->cell_dy);
  out.translation = {avatar->world.m[12], avatar->world.m[13], avatar->world.m[14]};
  return true;
}

const worn_object_record* worn_slot(int32_t avatar_index, int32_t slot) {
  const avatar_record* avatar = listed_avatar(avatar_index);
  if (!avatar || slot < 0 || slot >= avatar_worn_slots) return nullptr;
  const worn_object_record& worn = avatar->worn[size_t(slot)];
  // A slot with nothing worn gives null, so its part count is 0 and reading a part of it fails.
  return worn.present ? &worn : nullptr;
}

int32_t worn_part_count(int32_t avatar_index, int32_t slot) {
  const worn_object_record* worn = worn_slot(avatar_index, slot);
  return worn ? int32_t(worn->parts.size()) : 0;
}

// The drawing records carry neither texture level lists nor light blocks
// of worn parts: a worn part reads as a mesh without textures and unlit.
bool read_worn_part(int32_t avatar_index, int32_t slot, int32_t part_index, report_part& out) {
  const worn_object_record* worn = worn_slot(avatar_index, slot);
  if (!worn || part_index < 0 || size_t(part_index) >= worn->parts.size()) return false;
  const worn_part_record& part = worn->parts[size_t(part_index)];
  // Only these three fields are written, so the caller has to pass a fresh record for the others
  // to read as empty.
  out.mesh_groups = part.vertices != 0;
  out.material_enabled = part.enabled;
  out.translation = {part.placement.m[12], part.placement.m[13], part.placement.m[14]};
  return true;
}

bool read_camera(report_camera& out) {
  position_record record;
  if (!copy_camera_record(record)) return false;
  out.position = record.position;
  out.area[0] = record.area_x;
  // In a position record area_y is the second area coordinate and area_z the level.
  out.area[1] = record.area_y;
  out.level = record.area_z;
  return true;
}

// ---- Emitters: the particle pass's list ---------------------------------------

int32_t emitter_count() { return int32_t(particle_emitters().listed.size()); }

bool read_emitter(int32_t index, report_emitter& out) {
  const particle_emitter_list& list = particle_emitters();
  // The list can hold null entries, which emitter_count includes, so false at an index below the
  // count marks a gap and not the end.
  if (index < 0 || size_t(index) >= list.listed.size() || !list.listed[size_t(index)]) return false;
  const particle_emitter& e = list.listed[size_t(index)]->emitter;
  out.object_id = uint32_t(e.object_id);
  out.area[0] = e.current.area[0];
  out.area[1] = e.current.area[1];
  uint16_t area = 0, number = 0;
  // An emitter whose object is not in view gets number 0. The area found by the lookup is not
  // used; the one reported is from the emitter's own placement.
  out.object_number = find_object_in_view(uint32_t(e.object_id), area, number) == 0 ? number : 0;
  out.part_index = e.part_index;
  out.distance_m = e.camera_distance;
  out.live_particles = uint32_t(e.particles.size());
  return true;
}

}  // namespace

void bind_resource_reports() {
  report_source source;
  source.area_count = area_count;
  source.read_area = read_area;
  source.read_object = read_object;
  source.read_part = read_part;
  source.avatar_count = avatar_count;
  source.read_avatar = read_avatar;
  source.worn_part_count = worn_part_count;
  source.read_worn_part = read_worn_part;
  source.camera = read_camera;
  source.emitter_count = emitter_count;
  source.read_emitter = read_emitter;
  // The one entry taken straight from the dialogs, with no wrapper here.
  source.notify_dialog = notify_dialog;
  set_report_source(source);
}

}  // namespace tavrin
