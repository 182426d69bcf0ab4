/*
 * Keeps one sound record per object id in a vector, with a count of its users, and reports changes
 * to a player whose hooks may be unset. Setting a sound raises the count and releasing lowers it.
 * At zero the record stays in the table as stopping, and repeated calls of age_object_sounds count
 * it down and then free its sound.
 */
#include "scene/object_sounds.h"

#include <algorithm>

#include "foundation/program_error.h"

namespace tavrin {

namespace {

constexpr size_t growth = 4;

object_sound_player player;

// Compares just the first 16 bytes, so descriptors that differ after them count as the same sound.
bool same_signature(const sound_descriptor& a, const sound_descriptor& b) {
  return std::equal(a.begin(), a.begin() + 16, b.begin());
}

}  // namespace

void set_object_sound_player(const object_sound_player& given) { player = given; }

object_sound_table& object_sounds() {
  static object_sound_table table;
  return table;
}

object_sound* find_object_sound(uint32_t object_id) {
  for (object_sound& record : object_sounds().records)
    if (record.object_id == object_id) return &record;
  return nullptr;
}

void set_object_sound(const sound_descriptor& descriptor, uint16_t object_number, uint16_t area,
                      const std::array<int32_t, 3>& world_position, uint32_t object_id) {
  object_sound* record = find_object_sound(object_id);
  if (!record) {
    std::vector<object_sound>& records = object_sounds().records;
    // Asks for room for four more when full. This can move the records, so pointers from an
    // earlier find_object_sound must not be kept across it.
    if (records.size() == records.capacity()) records.reserve(records.size() + growth);
    record = &records.emplace_back();
    record->object_id = object_id;
  } else if (!same_signature(record->descriptor, descriptor) && record->sound) {
    scene_resources().release_sound(record->sound);
  }
  ++record->users;
  record->world_position = world_position;
  record->area = area;
  record->object_number = object_number;
  record->descriptor = descriptor;
  // Setting a sound again while its record lingers revives it: ageing then passes it by.
  record->stopping = 0;
  if (player.attach) player.attach(*record);
}

void release_object_sound(uint32_t object_id) {
  object_sound* record = find_object_sound(object_id);
  if (!record || record->users <= 0) program_error("object sound released more often than set");
  const int32_t users = --record->users;
  if (player.detach) player.detach(object_id);
  if (users > 0) return;
  record->stopping = 1;
  // The countdown is in ageing calls, not in time: from 2, two calls lower it to 0 and the third
  // removes the record.
  record->linger = sound_linger_countdown;
  object_sounds().changed = 1;
}

void start_object_sound(uint32_t object_id, const int32_t world_position[3], uint16_t area, uint16_t object_number) {
  const object_sound* record = find_object_sound(object_id);
  if (!record || !player.play_once) return;
  // Works on a copy, so playing once at another place does not move the object's own record.
  object_sound at_place = *record;
  at_place.world_position = {world_position[0], world_position[1], world_position[2]};
  at_place.area = area;
  at_place.object_number = object_number;
  player.play_once(at_place);
}

void move_object_sounds(uint32_t object_id, const std::array<int32_t, 3>& world_position, uint16_t area,
                        uint16_t object_number) {
  if (object_sound* record = find_object_sound(object_id)) {
    record->world_position = world_position;
    record->area = area;
    record->object_number = object_number;
  }
  if (player.moved) player.moved(object_id, world_position, area, object_number);
}

void age_object_sounds() {
  object_sound_table& table = object_sounds();
  if (!table.changed) return;
  // Cleared first and set again while a record still counts down, so later calls return early once
  // nothing lingers.
  table.changed = 0;
  std::vector<object_sound>& records = table.records;
  for (size_t i = 0; i < records.size();) {
    object_sound& record = records[i];
    if (!record.stopping) {
      ++i;
    } else if (record.linger > 0) {
      --record.linger;
      table.changed = 1;
      ++i;
    } else {
      if (record.sound) scene_resources().release_sound(record.sound);
      // If the ending record is itself the last, it is copied onto itself and then dropped.
      record = records.back();  // the last record moves here: look again
      records.pop_back();
    }
  }
}

void clear_object_sounds() {
  object_sound_table& table = object_sounds();
  for (object_sound& record : table.records)
    if (record.sound) scene_resources().release_sound(record.sound);
  table.records.clear();
  table.changed = 0;
}

}  // namespace tavrin
