// audio/positional/sound_slots.h: the playing and lingering sounds, one slot
// each, in an array with a map from {object id, instance} to the index.
// Instance 0 is an object's ambient sound (looping while the scene keeps it
// attached), instances 1..16 its played sounds (once each).
//
//   find_sound_slot    the index, or -1
//   add_sound_slot     a new slot at the end with its key in the map
//   remove_sound_slot  releases the slot's sound record, forgets its key and
//                      moves the last slot into its place
//
// Render thread only.
#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "scene/resources/resource_cache.h"

namespace tavrin {

// A world place in 24.8 fixed point per axis (area or level in the top byte,
// millimetres below, 1/256 mm in the low byte); z is the height.
struct sound_place {
  uint32_t x = 0, y = 0, z = 0;
};

constexpr uint16_t object_not_located = 0xFFFF;
constexpr uint32_t played_sound_instances = 16;
constexpr uint32_t finished_linger_frames = 3600;

struct sound_slot {
  int32_t object_id = 0;
  uint32_t instance = 0;
  int32_t refs = 0;  // ambient: attachments held; played: plays left
  sound_place position;
  uint16_t area_key = 0;
  uint16_t object_index = 0;
  resource_signature signature{};
  uint16_t max_distance = 0;  // metres
  uint8_t volume = 0;
  sound_resource* sound = nullptr;
  uint32_t play_offset = 0;  // bytes into the PCM
  uint8_t one_shot = 0;
  uint8_t finished = 0;
  uint32_t linger = 0;
};

// Where sound records come from: the scene's table of kind-12 entries.
void set_sound_record_source(resource_cache* cache);
// None for the all-zero signature; otherwise the entry, asked for when new.
sound_resource* get_sound_record(const resource_signature& signature);
void release_sound_record(sound_resource*& record);

class sound_slot_table {
 public:
  int32_t find_sound_slot(int32_t object_id, uint32_t instance) const;
  sound_slot& add_sound_slot(int32_t object_id, uint32_t instance);
  void remove_sound_slot(uint32_t index);
  void clear();

  uint32_t size() const { return uint32_t(slots_.size()); }
  sound_slot& operator[](uint32_t index) { return slots_[index]; }
  const sound_slot& operator[](uint32_t index) const { return slots_[index]; }

 private:
  static uint64_t key_of(int32_t object_id, uint32_t instance) {
    return uint64_t(uint32_t(object_id)) << 32 | instance;
  }
  std::vector<sound_slot> slots_;
  std::unordered_map<uint64_t, uint32_t> index_;
};

}  // namespace tavrin
