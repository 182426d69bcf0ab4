/*
 * Owns the moving object records and keeps three things in step: each record's list of locations,
 * the slots' pointers to it, and the areas' counts of vehicles. Slots attach and detach, and the
 * last detach frees the record. The map holds the records through unique_ptr, so a slot's pointer
 * stays good while other ids come and go. The remaining functions build program tracks from row
 * bytes and copy attributes between the tracks of a state.
 */
#include "scene/moving_objects.h"

#include <algorithm>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "scene/object_rows.h"

namespace tavrin {

namespace {

std::map<uint32_t, std::unique_ptr<moving_object_record>>& records() {
  static std::map<uint32_t, std::unique_ptr<moving_object_record>> by_id;
  return by_id;
}

void free_record(moving_object_record& record) {
  // A state holds its program as a plain pointer, so the reference must be given back before the
  // states are cleared; clearing alone would leave it held.
  for (animation_state& state : record.states) free_animation_state(state);
  record.states.clear();
  record.vehicle.reset();
  record.locations.clear();
}

// Material bytes [first, first + count) copied from the newest snapshot.
void copy_material(const part_snapshot& from, part_snapshot& to, size_t first, size_t count) {
  std::copy(from.material.begin() + first, from.material.begin() + first + count, to.material.begin() + first);
}

// Each mask bit copies one attribute and clear bits leave the target as it is: 0x011 carries the
// position and the alpha.
void merge_part(uint16_t mask, const part_snapshot& from, part_snapshot& to) {
  if (mask & 0x001) to.position = from.position;
  if (mask & 0x002) to.rotation = from.rotation;
  if (mask & 0x004) copy_material(from, to, material_at::enabled, 1);
  if (mask & 0x008) copy_material(from, to, material_at::colour, 3);
  if (mask & 0x010) copy_material(from, to, material_at::alpha, 1);
  if (mask & 0x020) copy_material(from, to, material_at::light, 7);
  if (mask & 0x040) copy_material(from, to, material_at::texture_animation, 9);
  if (mask & 0x080) copy_material(from, to, material_at::emissive, 3);
  if (mask & 0x100) copy_material(from, to, material_at::render_flags, 1);
  if (mask & 0x200) to.texture = from.texture;
}

}  // namespace

moving_object_record* find_moving_object(uint32_t object_id) {
  const auto found = records().find(object_id);
  return found == records().end() ? nullptr : found->second.get();
}

moving_object_record& find_or_create_moving_object(uint32_t object_id) {
  // For an unknown id the look-up inserts a null pointer, which is filled before returning, so
  // other functions can use an entry's pointer unchecked.
  std::unique_ptr<moving_object_record>& record = records()[object_id];
  if (!record) {
    record = std::make_unique<moving_object_record>();
    record->object_id = object_id;
  }
  return *record;
}

size_t moving_object_count() { return records().size(); }

void remove_moving_object(uint32_t object_id) {
  const auto found = records().find(object_id);
  if (found == records().end()) return;
  free_record(*found->second);
  records().erase(found);
}

void attach_moving_object(object_slot& slot, uint32_t object_id, area_in_view& area, uint16_t object_number) {
  moving_object_record& record = find_or_create_moving_object(object_id);
  record.locations.push_back(moving_location{area.area, object_number});
  slot.moving = &record;
  // Stopping the vehicle lowers the count of each listed area, so an area that joins while the
  // vehicle state exists has to be raised here.
  if (record.vehicle) ++area.moving_object_count;
}

// The slot must be attached, since its record is used without a null check.
void detach_moving_object(object_slot& slot, area_in_view& area, uint16_t object_number) {
  moving_object_record& record = *slot.moving;
  const moving_location here{area.area, object_number};
  // The erase below needs a match to exist and removes just the first one, so a missing or doubled
  // location has to be caught before it.
  if (std::count(record.locations.begin(), record.locations.end(), here) != 1)
    program_error("a moving object's location is not listed exactly once");
  record.locations.erase(std::find(record.locations.begin(), record.locations.end(), here));
  if (record.vehicle && --area.moving_object_count < 0) program_error("moving object count below zero");
  // Cleared before the record may be freed, so the slot does not keep a pointer to it.
  slot.moving = nullptr;
  if (!record.locations.empty()) return;
  free_record(record);
  records().erase(record.object_id);
}

program_track track_from_row(const uint8_t* row, const uint8_t* parts, uint32_t part_count) {
  program_track track;
  track.position = row_world_position(row);
  track.rotation = get_u64le(row + cached_object_rotation);
  track.parts.resize(part_count);
  for (uint32_t i = 0; i < part_count; ++i) {
    const uint8_t* part = parts + i * cached_part_size;
    part_snapshot& snapshot = track.parts[i];
    snapshot.position = part_position(part);
    unpack_rotation(get_u64le(part + cached_part_rotation), snapshot.rotation);
    snapshot.material = adjusted_material(part);
    snapshot.texture = signature_at(part + cached_part_texture_sign);
  }
  return track;
}

void free_animation_state(animation_state& state) {
  if (state.program) scene_resources().release_object_program(state.program);
  for (program_track& track : state.tracks) track.parts.clear();
}

void merge_program_attributes(const std::array<uint16_t, program_target_count>& masks, animation_state& state) {
  const program_track& newest = state.tracks[program_track_count - 1];
  // Visits tracks 0 to 2; track 3 is the source.
  for (uint32_t t = 0; t + 1 < program_track_count; ++t) {
    program_track& older = state.tracks[t];
    if (masks[0] & 0x1) older.position = newest.position;
    if (masks[0] & 0x2) older.rotation = newest.rotation;
  }
  const size_t parts = std::min(newest.parts.size(), state.tracks[0].parts.size());
  // Mask 0 belongs to the object, so part i uses mask i + 1, and parts beyond the last mask stay
  // unchanged.
  for (size_t i = 0; i < parts && i + 1 < program_target_count; ++i)
    for (uint32_t t = 0; t + 1 < program_track_count; ++t)
      if (i < state.tracks[t].parts.size()) merge_part(masks[i + 1], newest.parts[i], state.tracks[t].parts[i]);
}

void clear_moving_objects() {
  for (auto& entry : records()) free_record(*entry.second);
  records().clear();
}

}  // namespace tavrin
