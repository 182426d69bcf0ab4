// scene/object_sounds.h: the objects' positional sounds, one record per
// object id with the number of slots that use it. When the last user goes
// the record is marked stopping with a linger countdown, and the sound step
// plays it out and removes it.
//
// Render thread only.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "scene/resources/resource_cache.h"

namespace tavrin {

constexpr uint32_t sound_descriptor_size = 20;  // signature (16), parameters (4)
constexpr int32_t sound_linger_countdown = 3600;

using sound_descriptor = std::array<uint8_t, sound_descriptor_size>;

struct object_sound {
  uint32_t object_id = 0;
  int32_t users = 0;
  std::array<int32_t, 3> world_position{};  // 24.8 fixed point
  uint16_t area = 0;
  uint16_t object_number = 0;
  sound_descriptor descriptor{};
  sound_resource* sound = nullptr;  // loaded by the sound step
  uint8_t stopping = 0;
  int32_t linger = 0;
};

struct object_sound_table {
  std::vector<object_sound> records;
  uint8_t changed = 0;
};

object_sound_table& object_sounds();
object_sound* find_object_sound(uint32_t object_id);

void set_object_sound(const sound_descriptor& descriptor, uint16_t object_number, uint16_t area,
                      const std::array<int32_t, 3>& world_position, uint32_t object_id);
void release_object_sound(uint32_t object_id);
// The module reset: every record's sound released and the table emptied.
void clear_object_sounds();

}  // namespace tavrin
