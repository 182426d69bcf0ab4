#include "scene/object_sounds.h"

#include <algorithm>

#include "foundation/program_error.h"

namespace tavrin {

namespace {

constexpr size_t growth = 4;

bool same_signature(const sound_descriptor& a, const sound_descriptor& b) {
  return std::equal(a.begin(), a.begin() + 16, b.begin());
}

}  // namespace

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
  record->stopping = 0;
}

void release_object_sound(uint32_t object_id) {
  object_sound* record = find_object_sound(object_id);
  if (!record || record->users <= 0) program_error("object sound released more often than set");
  if (--record->users > 0) return;
  record->stopping = 1;
  record->linger = sound_linger_countdown;
  object_sounds().changed = 1;
}

void clear_object_sounds() {
  object_sound_table& table = object_sounds();
  for (object_sound& record : table.records)
    if (record.sound) scene_resources().release_sound(record.sound);
  table.records.clear();
  table.changed = 0;
}

}  // namespace tavrin
