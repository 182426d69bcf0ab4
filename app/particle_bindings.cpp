/*
 * Joins the scene's emitters to the particle pass through function hooks in both directions. The
 * emitter table made here reports view records, which are turned into the pass's placements; the
 * pass in turn asks for the camera, the clock, the limits and the textures, and reports a removed
 * emitter so that the table can free it. A leash looks up its target among the objects in view and
 * pulls by changing the shared own movement state. The table exists only between
 * make_particle_emitter_table and free_particle_emitter_table, so the callbacks that need it test
 * for null.
 */
#include "app/particle_bindings.h"

#include <memory>

#include "client/core/client_login.h"
#include "client/core/frame_driver.h"
#include "client/core/preferences.h"
#include "foundation/bytes.h"
#include "foundation/time_stamp.h"
#include "graphics/passes/area_objects.h"
#include "graphics/passes/particle_pass.h"
#include "scene/movement/own_movement_state.h"
#include "scene/object_map.h"
#include "scene/objects_in_view.h"
#include "scene/movement/position_record.h"
#include "scene/particle_emitters.h"
#include "scene/view/camera.h"

namespace tavrin {
namespace {

// Owned here; the scene is given only the raw pointer, so that registration must be withdrawn
// before the table is destroyed.
std::unique_ptr<particle_emitter_table> emitter_table;

particle_placement drawing_placement(const emitter_placement& p) {
  particle_placement out;
  out.translation = p.translation;
  out.orientation = p.orientation;
  out.rotation = p.rotation;
  // The area key holds two coordinates, the first in its low byte: 0x0312 gives area[0] = 0x12 and
  // area[1] = 0x03.
  out.area[0] = uint8_t(p.area & 0xFF);
  out.area[1] = uint8_t(p.area >> 8);
  out.level = p.level;
  return out;
}

void add_emitter(const object_view_record& r) {
  // A record without a particle system hands over a null payload.
  add_drawn_emitter(r.object_id, r.part_index, drawing_placement(r.current),
                    r.particle_system ? r.particle_system->payload.data() : nullptr);
}
void place_emitter(const object_view_record& r) {
  prepare_object_batch(r.object_id, r.part_index, drawing_placement(r.current));
}

// On false nothing has been written to out.
bool frame_camera(particle_camera& out) {
  position_record record;
  if (!copy_camera_record(record)) return false;
  out.position = local_of(record);
  out.orientation = record.rotation;
  out.rotation = record.matrix;
  return true;
}

void particle_frame_clock(particle_clock& out) {
  out.now = frame_tick();
  // The server's time is the local stamp moved by clock_delta.
  out.server_time = new_time_stamp() + clock_delta.load();
}

float distance_preference() { return float(get_u32le(&preferences[preference::particle_distance])); }
int32_t texture_level_preference() {
  const uint32_t level = get_u32le(&preferences[preference::texture_resolution]);
  // Capped before the signed conversion, so a stored 0xFFFFFFFF becomes 12 and not -1.
  return level > 12 ? 12 : int32_t(level);
}
// The exponent the object walk took at the start of this frame's drawing.
int32_t pixel_size_exponent() { return area_objects().pixel_size_exponent; }

int32_t budget_preference() {
  const uint32_t count = get_u32le(&preferences[preference::particle_count]);
  // Held to the largest int32_t; a plain cast would turn a larger count into a negative budget.
  return count > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(count);
}

gpu_handle emitter_texture(int32_t object_id, int32_t part_index, const uint8_t signature[16], int32_t level) {
  // Without a table the handle 0 stands for no texture.
  if (!emitter_table) return 0;
  resource_signature s;
  for (size_t k = 0; k < s.size(); ++k) s[k] = signature[k];
  return emitter_table->emitter_texture(object_id, part_index, s, level);
}

void emitter_removed(int32_t object_id, int32_t part_index) {
  if (emitter_table) emitter_table->free_released_emitter(object_id, part_index);
}

// Where part `part` of an object in view is; worn objects are not found
// until the avatars are drawn.
bool leash_target(int32_t id, int32_t part, local_position& out) {
  // Checked while still signed, since the casts below would turn a negative id or part into a
  // large number.
  if (id <= 0 || part < 0) return false;
  uint16_t area = 0, number = 0;
  if (find_object_in_view(uint32_t(id), area, number) != 0) return false;
  const area_in_view* in_view = find_area_in_view(area);
  if (!in_view || number >= in_view->slots.size()) return false;
  const object_slot& slot = in_view->slots[number];
  // The slot must still carry the id asked for; the index alone does not prove that it holds the
  // same object.
  if (slot.object_id != uint32_t(id) || size_t(part) >= slot.parts.size()) return false;
  const float* m = slot.parts[size_t(part)].placement.m;
  // Elements 12 to 14 of the placement matrix are its translation. The area key is split into its
  // two bytes again, low byte first.
  out = {m[12], m[13], m[14], uint8_t(area & 0xFF), uint8_t(area >> 8), slot.level};
  return true;
}

int32_t own_avatar_key() { return int32_t(own_session_id.load()); }

// The rope holds the own avatar: carried, pushed toward the target or
// teleported near it (the teleport request under its lock).
void leash_pull(int32_t contact_kind, const vec3& push, bool teleport, const local_position& place) {
  own_movement_state& own = own_movement();
  own.carried = true;
  own.contact_kind = uint16_t(contact_kind);
  // Added to the push already there, so several pulls combine: (1, 0, 0) followed by (0, 0, 2)
  // leaves (1, 0, 2).
  own.carrier_push = {own.carrier_push.x + push.x, own.carrier_push.y + push.y, own.carrier_push.z + push.z};
  if (!teleport) return;
  // Starts from the own place, so all but position, area and level stays as it was.
  position_record target = own.place;
  target.position = {place.x, place.y, place.z};
  target.area_x = place.area_x;
  // The names differ between the two forms: the second area coordinate is area_z in a
  // local_position but area_y in a position_record, whose area_z is the level.
  target.area_y = place.area_z;
  target.area_z = place.level;
  request_own_teleport(target);
  own.force_teleport = true;
}

}  // namespace

void make_particle_emitter_table() {
  particle_drawing_hooks drawing;
  drawing.add = add_emitter;
  drawing.place = place_emitter;
  drawing.release = release_drawn_emitter;
  drawing.drop = drop_drawn_emitter;
  emitter_table = std::make_unique<particle_emitter_table>(scene_resources(), drawing);
  set_scene_particle_emitters(emitter_table.get());
}

void free_particle_emitter_table() {
  // The scene lets go of the pointer first, then the pass's list is emptied, and only then is the
  // table destroyed, so neither is left with emitters of a table that is gone.
  set_scene_particle_emitters(nullptr);
  particle_emitters() = particle_emitter_list{};
  emitter_table.reset();
}

void bind_particle_pass() {
  particle_pass_source source;
  source.camera = frame_camera;
  source.clock = particle_frame_clock;
  source.distance_preference = distance_preference;
  source.budget = budget_preference;
  source.texture_level_preference = texture_level_preference;
  source.pixel_size_exponent = pixel_size_exponent;
  source.texture = emitter_texture;
  source.removed = emitter_removed;
  set_particle_pass_source(source);

  particle_scene_hooks scene;
  scene.leash_target = leash_target;
  scene.own_avatar_key = own_avatar_key;
  scene.leash_pull = leash_pull;
  set_particle_scene_hooks(scene);
}

}  // namespace tavrin
