/*
 * Turns one queue of loader records and built resources into the table of areas, their object
 * slots and the resources those slots hold. A byte record has its kind and length checked in
 * apply_bytes before a handler for that kind runs, while a built resource goes straight to the
 * resource cache. A loaded object fills its slot in steps: parts, moving object, sound,
 * animations, then the object map. Those steps take references and users that unload_object_slot
 * gives back when the object is replaced or removed, or when its area leaves. The queue, the hooks
 * and the table are shared by all handlers.
 */
#include "scene/objects_in_view.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <variant>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "foundation/trace.h"
#include "scene/domain_queue.h"
#include "scene/frame_budget.h"
#include "scene/moving_objects.h"
#include "scene/object_map.h"
#include "scene/object_rows.h"
#include "scene/object_sounds.h"
#include "scene/resources/resource_queue.h"

namespace tavrin {

// load_parts steps through the record's parts block in strides of cached_part_size, for up to
// cached_object_max_parts parts. If the loader's block had another size, the last parts and the
// animation row behind them would be read from the wrong place.
static_assert(cached_part_size * cached_object_max_parts == loader_parts_size);

namespace {

// Offsets in the vehicle move record (kind 13) after its u32 kind: the
// object id, then the 270-byte record.
namespace vehicle_at {
constexpr size_t value = 4, record = 8, size = record + queued_vehicle_move_size;
}  // namespace vehicle_at

using queued_record = std::variant<std::vector<uint8_t>, resource_record>;

objects_side_hooks hooks;
std::deque<queued_record> waiting;

// The x byte is the low half of the area key and the y byte the high half: x 3, y 2 gives 0x0203,
// or 515.
uint16_t area_at(const uint8_t* bytes) { return uint16_t(bytes[0] | (bytes[1] << 8)); }
uint32_t domain_id(const domain_key& key) { return get_u32le(key.data()); }

void open_domain_of(const domain_key& key) {
  if (hooks.open_domain) hooks.open_domain(domain_id(key));
}
void close_domain_of(const domain_key& key) {
  if (hooks.close_domain) hooks.close_domain(domain_id(key));
}
void follow_current_area(const area_in_view& element) {
  if (element.area == current_area() && hooks.set_current_area_domain)
    hooks.set_current_area_domain(element.domain.data());
}

// ---- Parts -------------------------------------------------------------------

void release_part(object_part& part, uint32_t object_id, uint32_t index, const area_in_view& area,
                  uint16_t object_number) {
  // The level counters must go first. part_texture finds the counted texture through part.texture
  // and the mesh's groups, so it needs both references still held. A negative level means no
  // counter is held, and a group that the mesh does not have yields no texture, so both are passed
  // over.
  resource_cache& cache = scene_resources();
  for (size_t role = 0; role < texture_roles; ++role)
    for (size_t group = 0; group < part.texture_levels[role].size(); ++group) {
      const int32_t level = part.texture_levels[role][group];
      texture_resource* texture = level < 0 ? nullptr : part_texture(part, group, role);
      if (texture) cache.drop_texture_level_user(*texture, uint32_t(level));
    }
  if (part.texture && part.texture_level >= 0) cache.drop_texture_level_user(*part.texture, uint32_t(part.texture_level));
  if (part.has_particle_system) release_part_emitter(object_id, index, area.area, object_number);
  cache.release_texture(part.texture);
  if (part.gpu_resource && hooks.release_gpu_resource) hooks.release_gpu_resource(part.gpu_resource);
  part.gpu_resource = 0;
  cache.release_mesh(part.mesh);
}

void release_parts(object_slot& slot, const area_in_view& area, uint16_t object_number) {
  for (size_t i = 0; i < slot.parts.size(); ++i)
    release_part(slot.parts[i], slot.object_id, uint32_t(i), area, object_number);
  slot.parts.clear();
  slot.has_parts = false;
}

// Builds the parts in a vector of their own and leaves the slot alone, so the caller can hold the
// new meshes and textures before it lets the old ones go. The caller must have checked count
// against cached_object_max_parts, because records is read without a bound here.
std::vector<object_part> load_parts(const uint8_t* row, const uint8_t* records, uint32_t count,
                                    const area_in_view& area, uint16_t object_number) {
  const uint64_t object_rotation = get_u64le(row + cached_object_rotation);
  const mat4 object_matrix = placement_matrix(object_rotation, row_offsets(row));
  quat object_orientation;
  unpack_rotation(object_rotation, object_orientation);
  resource_cache& cache = scene_resources();
  std::vector<object_part> parts(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* record = records + i * cached_part_size;
    object_part& part = parts[i];
    std::copy(record, record + 6, part.position_bytes.begin());
    part.rotation = get_u64le(record + cached_part_rotation);
    // With row vectors the left matrix applies first: the part is placed within the object, then
    // the object within the area. Swapping the two would turn the part's own offset wrongly for a
    // rotated object.
    mat4_mul(placement_matrix(part.rotation, part_position(record)), object_matrix, part.placement);
    quat part_orientation;
    unpack_rotation(part.rotation, part_orientation);
    quat_mul(object_orientation, part_orientation, part.orientation);
    part.camera_distance = -1.0f;
    part.material = adjusted_material(record);
    part.mesh = cache.acquire_mesh(signature_at(record + cached_part_mesh_sign), false);
    if (!zero_signature(record + cached_part_particle_sign)) {
      part_emitter_place place;
      place.object_id = get_u32le(row + cached_object_id);
      place.part_index = i;
      place.area = area.area;
      place.object_number = object_number;
      place.level = int8_t(row[cached_object_level]);
      place.placement = part.placement;
      place.orientation = part.orientation;
      register_part_emitter(signature_at(record + cached_part_particle_sign), place);
      // Remembers that an emitter was registered, so release_part releases one for exactly these
      // parts. The index i used as part_index must match the part's place in the slot's vector,
      // which release_parts passes back.
      part.has_particle_system = 1;
    }
    part.texture = cache.acquire_texture(signature_at(record + cached_part_texture_sign), 0);
  }
  return parts;
}

// ---- Animations --------------------------------------------------------------

void release_holder(object_slot& slot) {
  if (!slot.animations) return;
  for (animation_reference& reference : slot.animations->references)
    scene_resources().release_resource(reference.animation);
  release_pose_animations(slot.animations->pose);
  slot.animations.reset();
}

// Works by difference: each animation block is compared with the copy kept from the last row, and
// an equal block is skipped, so its animation keeps its reference across a reload. A new holder
// starts with zeroed copies, so an all-zero block counts as unchanged there. A row that does not
// animate drops the whole holder.
void update_holder(object_slot& slot, const uint8_t* row, const uint8_t* animation_row) {
  if (!row[cached_object_has_oash]) return release_holder(slot);
  if (!slot.animations) {
    slot.animations = std::make_unique<animation_holder>();
    init_pose_record(slot.animations->pose);
  }
  animation_holder& holder = *slot.animations;
  for (size_t e = 0; e < cache_oash_block_count; ++e) {
    const uint8_t* entry = animation_row + cache_oash_animation_blocks + e * cache_oash_block_size;
    auto& kept = holder.entries[e];
    if (std::equal(kept.begin(), kept.end(), entry)) continue;
    animation_reference& reference = holder.references[e];
    const resource_signature signature = signature_at(entry + cache_oash_block_signature);
    // The pose knows the animation by its old signature, which is found only in the kept copy.
    // This has to run before the copy at the end of the loop overwrites it.
    if (reference.remove_from_pose) {
      pose_stop(holder.pose, signature_at(&kept[cache_oash_block_signature]), 2, 0);
      reference.remove_from_pose = 0;
    }
    // A reference whose signature stays the same is kept, even if other bytes of the block
    // changed. The acquire below runs only on a null reference, so it counts on release_resource
    // clearing the pointer passed to it.
    if (reference.animation && reference.animation->signature != signature)
      scene_resources().release_resource(reference.animation);
    if (entry[cache_oash_block_active]) {
      if (!reference.animation && !is_zero_signature(signature))
        reference.animation = scene_resources().acquire_resource(signature, true);
      holder.changed = 1;
    }
    std::copy(entry, entry + cache_oash_block_size, kept.begin());
  }
}

// ---- Moving objects and programs ---------------------------------------------

bool some_part_has_mesh(const object_slot& slot) {
  return std::any_of(slot.parts.begin(), slot.parts.end(), [](const object_part& p) { return p.mesh != nullptr; });
}

// Attaches the slot to a moving object record when the row names a program, or when the object
// already has a vehicle record and a part here has a mesh. The mesh test reads slot.parts, so the
// new parts must be in the slot before this is called.
void update_moving_object(object_slot& slot, area_in_view& area, uint16_t number, const uint8_t* row,
                          const uint8_t* parts, uint32_t part_count) {
  const uint32_t id = slot.object_id;
  const bool has_program = !zero_signature(row + cached_object_move_sign);
  if (!slot.moving) {
    const moving_object_record* existing = find_moving_object(id);
    if (has_program || (some_part_has_mesh(slot) && existing && existing->vehicle))
      attach_moving_object(slot, id, area, number);
  }
  if (!slot.moving) return;
  moving_object_record& record = *slot.moving;
  const resource_signature program = signature_at(row + cached_object_move_sign);
  // A state is added only when the program differs from that of the last state, so reloading an
  // object with the same program does not stack a second copy. With programs A, then A, then B,
  // the record gains two states from here.
  if (has_program && (record.states.empty() || !record.states.back().program ||
                      record.states.back().program->signature != program)) {
    animation_state& state = record.states.emplace_back();
    state.program = scene_resources().acquire_object_program(program);
    for (program_track& track : state.tracks) track = track_from_row(row, parts, part_count);
  }
  if (record.states.empty()) return;
  animation_state& current = record.states.back();
  // The last track is rewritten from the row on each load, including loads that added no state, so
  // it follows the newest row while the other tracks keep their values.
  current.tracks[program_track_count - 1] = track_from_row(row, parts, part_count);
  if (current.program && current.program->loaded())
    merge_program_attributes(current.program->program.masks, current);
}

// ---- Sounds --------------------------------------------------------------------

void update_sound(object_slot& slot, uint16_t number, const area_in_view& area, const uint8_t* row) {
  const bool has_sound = !zero_signature(row + cached_object_sound_sign);
  if (has_sound) {
    sound_descriptor descriptor;
    std::copy(row + cached_object_sound_sign, row + cached_object_sound_sign + sound_descriptor_size, descriptor.begin());
    set_object_sound(descriptor, number, area.area, slot.world_position, slot.object_id);
  }
  // The old user is released after the new one is set. On a reload the count goes from 1 to 2 and
  // back to 1, and never touches 0, where the record would be marked stopping. When the new row
  // has no sound, only this release runs and the count drops.
  if (slot.sound_active) release_object_sound(slot.object_id);
  slot.sound_active = has_sound;
  // Has to follow the set above, because start_object_sound plays nothing for an object without a
  // sound record. The mark is cleared either way, so the request is not repeated on the next load.
  if (slot.one_shot_sound_pending) {
    start_object_sound(slot.object_id, slot.world_position.data(), area.area, number);
    slot.one_shot_sound_pending = 0;
  }
}

// ---- Records -------------------------------------------------------------------

void area_entered(const std::vector<uint8_t>& r) {
  // Both checks come before open_domain_of, so a dropped record leaves no domain opened without an
  // area to close it later.
  const uint16_t area = area_at(&r[loader_record_at::area]);
  const uint32_t count = get_u32le(&r[loader_record_at::entered_count]);
  if (count > max_area_objects) {
    write_trace("warning: area %u entered with %u object slots : dropped\n", uint32_t(area), count);
    return;
  }
  if (areas_in_view().find(area) >= 0) {
    write_trace("warning: area %u entered twice : dropped\n", uint32_t(area));
    return;
  }
  domain_key key;
  std::copy(&r[loader_record_at::entered_key], &r[loader_record_at::entered_key] + 9, key.begin());
  open_domain_of(key);
  area_in_view& element = areas_in_view().add(area);
  element.slots.resize(count);
  element.domain = key;
  // While the domain's information has not arrived both flags are 0, and the flag records fill
  // them in later through domain_flag_changed.
  if (hooks.domain_flags && !hooks.domain_flags(domain_id(key), element.domain_flag_a, element.domain_flag_b))
    element.domain_flag_a = element.domain_flag_b = 0;
  area_table_changed() = 1;
  follow_current_area(element);
}

void area_domain_changed(const std::vector<uint8_t>& r) {
  area_in_view* element = find_area_in_view(area_at(&r[loader_record_at::area]));
  if (!element) return;
  domain_key key;
  std::copy(&r[loader_record_at::changed_key], &r[loader_record_at::changed_key] + 9, key.begin());
  // Only the id in the first four bytes decides whether a domain is closed and another opened. The
  // other five bytes of the key may change alone, in which case the new key is still stored and
  // passed on. The close needs the old key, so it comes before the assignment.
  if (domain_id(key) != domain_id(element->domain)) {
    close_domain_of(element->domain);
    open_domain_of(key);
  }
  element->domain = key;
  follow_current_area(*element);
  area_table_changed() = 1;
}

void domain_flag_changed(const std::vector<uint8_t>& r, bool flag_a) {
  const uint32_t id = get_u32le(&r[loader_record_at::flag_domain]);
  const uint8_t value = r[loader_record_at::flag_value];
  object_area_table& table = areas_in_view();
  // Several areas can belong to one domain, so the loop goes through the whole table and does not
  // stop at the first match.
  for (int32_t i = 0; i < table.used(); ++i) {
    area_in_view& element = table.at(i);
    if (domain_id(element.domain) != id) continue;
    (flag_a ? element.domain_flag_a : element.domain_flag_b) = value;
  }
}

void objects_removed(const std::vector<uint8_t>& r) {
  area_in_view* element = find_area_in_view(area_at(&r[loader_record_at::area]));
  if (!element) return;
  const size_t first = get_u16le(&r[loader_record_at::removed_first]);
  // The range is cut to the slots that exist: with 300 slots, first 290 and count 20 unload 290 to
  // 299. A first beyond the last slot gives an empty loop.
  const size_t end = std::min(element->slots.size(), first + get_u16le(&r[loader_record_at::removed_count]));
  for (size_t number = first; number < end; ++number)
    if (element->slots[number].object_id) unload_object_slot(element->slots[number], uint16_t(number), *element);
}

// The slot count that holds `number`: the count grown by (number - count +
// 256) as the table's rule goes, or number + 256 where that would not hold it.
size_t grown_slot_count(size_t count, size_t number) {
  // Needs number >= count, as the subtraction is unsigned. With count 100 and number 300 the rule
  // gives 456, which holds slot 300. With count 300 and number 400 it gives 356, which does not,
  // so the result is 656.
  const size_t rule = number - count + 256;
  return rule > number ? rule : number + 256;
}

void object_loaded(const std::vector<uint8_t>& r) {
  const uint8_t* row = &r[loader_record_at::object_row];
  const uint8_t* parts = &r[loader_record_at::object_parts];
  const uint16_t area = row_area(row);
  area_in_view* element = find_area_in_view(area);
  if (!element) return;
  const uint32_t part_count = row[cached_object_part_count];
  if (part_count > cached_object_max_parts) {
    write_trace("warning: object of area %u with %u parts : dropped\n", uint32_t(area), part_count);
    return;
  }
  const uint16_t number = get_u16le(row + cached_object_nr);
  // Growing the vector can move its slots, so the reference to the slot is taken only after this.
  if (number >= element->slots.size()) element->slots.resize(grown_slot_count(element->slots.size(), number));
  const uint32_t id = get_u32le(row + cached_object_id);
  std::vector<object_part> fresh = load_parts(row, parts, part_count, *element, number);
  object_slot& slot = element->slots[number];
  // Another object under the same number is unloaded in full, with its sound, animations, moving
  // object link and map entry. The same object coming again keeps those, and only its parts are
  // exchanged before the steps below update the rest.
  if (slot.object_id && slot.object_id != id) unload_object_slot(slot, number, *element);
  release_parts(slot, *element, number);
  slot.parts = std::move(fresh);
  slot.has_parts = true;
  slot.object_id = id;
  slot.level = int8_t(row[cached_object_level]);
  slot.rotation = get_u64le(row + cached_object_rotation);
  slot.object_flags = row[cached_object_flags];
  slot.world_position = row_world_position(row);
  slot.previous_position = slot.world_position;
  slot.previous_rotation = slot.rotation;
  // These steps read the slot as filled above: the moving object step looks at the parts and the
  // id, and the sound step passes on the world position. They must stay below those assignments.
  update_moving_object(slot, *element, number, row, parts, part_count);
  update_sound(slot, number, *element, row);
  update_holder(slot, row, &r[loader_record_at::object_oash]);
  set_object_location(number, area, id);
}

void area_left(const std::vector<uint8_t>& r) {
  const int32_t index = areas_in_view().find(area_at(&r[loader_record_at::area]));
  if (index < 0) return;
  area_in_view& element = areas_in_view().at(index);
  close_domain_of(element.domain);
  // The slots are unloaded while the area is still in the table, since unloading needs its key and
  // slot numbers to release emitters and correct the object map. The element must not be used
  // after the remove below.
  for (size_t number = 0; number < element.slots.size(); ++number)
    if (element.slots[number].object_id) unload_object_slot(element.slots[number], uint16_t(number), element);
  element.slots.clear();
  areas_in_view().remove(index);
  area_table_changed() = 1;
}

void vehicle_move(const std::vector<uint8_t>& r) {
  if (hooks.apply_vehicle_record) hooks.apply_vehicle_record(get_u32le(&r[vehicle_at::value]), &r[vehicle_at::record]);
}

// The length of each kind's record; 0 for a kind that is not a byte record.
size_t record_size(uint32_t kind) {
  switch (kind) {
    case object_area_enters: return loader_record_at::entered_size;
    case object_area_info_changed: return loader_record_at::changed_size;
    case object_domain_byte14_changed:
    case object_domain_byte15_changed: return loader_record_at::flag_size;
    case object_objects_deleted: return loader_record_at::removed_size;
    case object_one_object: return loader_record_at::object_size;
    case object_area_leaves: return loader_record_at::area_size;
    case record_vehicle_move: return vehicle_at::size;
    default: return 0;
  }
}

void apply_bytes(const std::vector<uint8_t>& r) {
  // The kind can be read only once its four bytes are known to be there. The handlers index into
  // the record without checks of their own and rely on the length test below.
  if (r.size() < 4) program_error("object record without a kind");
  const uint32_t kind = get_u32le(r.data());
  const size_t size = record_size(kind);
  if (size == 0) program_error("object record of an unknown kind");
  if (r.size() < size) program_error("object record shorter than its kind");
  switch (kind) {
    case object_area_enters: return area_entered(r);
    case object_area_info_changed: return area_domain_changed(r);
    case object_domain_byte14_changed: return domain_flag_changed(r, true);
    case object_domain_byte15_changed: return domain_flag_changed(r, false);
    case object_objects_deleted: return objects_removed(r);
    case object_one_object: return object_loaded(r);
    case object_area_leaves: return area_left(r);
    // Only the vehicle move reaches the default, because record_size has already refused unknown
    // kinds. A kind added there needs its own case here too, or its record would be read as a
    // vehicle move.
    default: return vehicle_move(r);
  }
}

void apply(queued_record& record) {
  if (auto* bytes = std::get_if<std::vector<uint8_t>>(&record)) return apply_bytes(*bytes);
  scene_resources().complete_resource(std::get<resource_record>(record));
}

// Appends behind whatever earlier frames left waiting, loader records first and built resources
// after them.
void take_new_records() {
  if (hooks.take_records)
    for (std::vector<uint8_t>& r : hooks.take_records()) waiting.emplace_back(std::move(r));
  for (resource_record& built : take_resource_records()) waiting.emplace_back(std::move(built));
}

bool budget_spent() { return frame_budget_spent(hooks.now, hooks.frame_start, hooks.budget); }

}  // namespace

// A part's own texture stands in for role 0 of all groups, so the group number is not checked in
// that case. Otherwise the result is null without a mesh or for a group beyond the mesh's. The
// role must be below texture_roles.
texture_resource* part_texture(const object_part& part, size_t group, size_t role) {
  if (role == 0 && part.texture) return part.texture;
  if (!part.mesh || group >= part.mesh->groups.size()) return nullptr;
  return part.mesh->groups[group].textures[role];
}

object_area_table& areas_in_view() {
  static object_area_table table;
  return table;
}

area_in_view* find_area_in_view(uint16_t area) {
  const int32_t index = areas_in_view().find(area);
  return index < 0 ? nullptr : &areas_in_view().at(index);
}

uint8_t& area_table_changed() {
  static uint8_t changed = 0;
  return changed;
}

void set_objects_side_hooks(const objects_side_hooks& given) { hooks = given; }

void update_objects_in_view() { apply_object_queue(); }

void apply_object_queue() {
  // Taking is not limited by the budget, only applying is. Records that do not fit stay in the
  // queue for the next frame, ahead of the ones taken then.
  take_new_records();
  drain_within_budget(waiting, apply, budget_spent);
}

size_t object_records_waiting() { return waiting.size(); }

// Safe to follow only with a slot number that matches the slot, since the number picks the emitter
// and map entries to release.
void unload_object_slot(object_slot& slot, uint16_t object_number, area_in_view& area) {
  const uint32_t id = slot.object_id;
  if (slot.sound_active) {
    release_object_sound(id);
    slot.sound_active = 0;
  }
  release_holder(slot);
  release_parts(slot, area, object_number);
  if (slot.moving) {
    // A moving object can be shown in several slots. If it has a location other than this one, the
    // map is pointed there instead of losing the object: shown as number 5 of one area and 9 of
    // another, unloading the first maps it to 9. The locations are read before the detach, which
    // may change them.
    const moving_location here{area.area, object_number};
    const auto& locations = slot.moving->locations;
    const auto other = std::find_if(locations.begin(), locations.end(),
                                    [&](const moving_location& l) { return !(l == here); });
    if (other != locations.end())
      set_object_location(uint16_t(other->object_number), other->area, id);
    else
      remove_object_location(area.area, id);
    detach_moving_object(slot, area, object_number);
  } else {
    remove_object_location(area.area, id);
  }
  slot = object_slot{};
}

namespace {

// The id must match as well as the place, so a location whose slot now holds another object, or
// none, gives null.
object_slot* slot_at(uint16_t area_key, int32_t number, uint32_t object_id) {
  area_in_view* area = find_area_in_view(area_key);
  if (!area || number < 0 || size_t(number) >= area->slots.size()) return nullptr;
  object_slot& slot = area->slots[size_t(number)];
  return slot.object_id == object_id ? &slot : nullptr;
}

}  // namespace

void mark_object_slots_have_sound(uint32_t object_id) {
  uint16_t area = 0, number = 0;
  if (find_object_in_view(object_id, area, number) != 0) return;
  object_slot* shown = slot_at(area, number, object_id);
  if (!shown) return;
  shown->has_sound = 1;
  if (!shown->moving) return;
  // The locations can include the slot marked above. Setting its byte a second time changes
  // nothing.
  for (const moving_location& l : shown->moving->locations)
    if (object_slot* other = slot_at(l.area, l.object_number, object_id)) other->has_sound = 1;
}

void reset_objects_in_view() {
  // Pulls in what the producers have queued so far, so those records are dropped with the rest and
  // not applied to the emptied table on the next frame.
  take_new_records();
  waiting.clear();
  object_area_table& table = areas_in_view();
  for (int32_t i = 0; i < table.used(); ++i) {
    area_in_view& element = table.at(i);
    // Unloading uses the moving object records, the sound table and the object map, so the slots
    // go first and those tables are cleared only afterwards.
    for (size_t number = 0; number < element.slots.size(); ++number)
      if (element.slots[number].object_id) unload_object_slot(element.slots[number], uint16_t(number), element);
  }
  table.clear();
  clear_moving_objects();
  clear_object_sounds();
  clear_object_map();
  area_table_changed() = 1;
}

}  // namespace tavrin
