// scene/object_sounds.h: the objects' positional sounds, one record per
// object id with the number of slots that use it. When the last user goes
// the record is marked stopping with a linger countdown, and the sound step
// plays it out and removes it (age_object_sounds, once per frame).
//
// The mixer that plays them lives in a higher floor: the program's assembly
// sets `object_sound_player`. Every set is one attach of the object's
// looping sound and every release one detach, so the mixer holds as many
// attachments as the table has users; a played sound (start_object_sound)
// plays the object's sound once; a moved object's sounds follow it. Unset,
// nothing is heard.
//
// Render thread only.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "scene/resources/resource_cache.h"

namespace tavrin {

constexpr uint32_t sound_descriptor_size = 20;  // signature (16), parameters (4)
// The parameters: the radius in whole metres (u16), the volume (0..255), 0.
namespace sound_descriptor_at {
constexpr size_t radius = 16;
constexpr size_t volume = 18;
}  // namespace sound_descriptor_at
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

// The mixer's side of the table.
struct object_sound_player {
  // The object's looping sound: one more attachment at the record's place.
  void (*attach)(const object_sound& record) = nullptr;
  // One attachment fewer (the mixer plays the sound out at none).
  void (*detach)(uint32_t object_id) = nullptr;
  // The record's sound once, at the object's place.
  void (*play_once)(const object_sound& record) = nullptr;
  // The object moved: its looping and played sounds follow.
  void (*moved)(uint32_t object_id, const std::array<int32_t, 3>& world_position, uint16_t area,
                uint16_t object_number) = nullptr;
};
void set_object_sound_player(const object_sound_player& player);

object_sound_table& object_sounds();
object_sound* find_object_sound(uint32_t object_id);

void set_object_sound(const sound_descriptor& descriptor, uint16_t object_number, uint16_t area,
                      const std::array<int32_t, 3>& world_position, uint32_t object_id);
void release_object_sound(uint32_t object_id);
// Plays the object's sound once at that place; nothing when the object has
// no sound record.
void start_object_sound(uint32_t object_id, const int32_t world_position[3], uint16_t area, uint16_t object_number);
// The object now stands at that place (a slot moved by a vehicle record):
// its record, when it has one, and the mixer's sounds of it follow.
void move_object_sounds(uint32_t object_id, const std::array<int32_t, 3>& world_position, uint16_t area,
                        uint16_t object_number);
// The per-frame step of the sound side: while the table has changed, every
// stopping record counts its linger down and goes at 0.
void age_object_sounds();
// The module reset: every record's sound released and the table emptied.
void clear_object_sounds();

}  // namespace tavrin
