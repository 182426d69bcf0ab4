/*
 * Keeps the sounds in a dense vector beside an index from object id and instance to vector
 * position, and gets their records from one settable cache. Vector and index must change together,
 * or lookups reach the wrong slot.
 */
#include "audio/positional/sound_slots.h"

#include "foundation/program_error.h"

namespace tavrin {

namespace {
resource_cache* record_source = nullptr;  // render thread
}

void set_sound_record_source(resource_cache* cache) { record_source = cache; }

sound_resource* get_sound_record(const resource_signature& signature) {
  bool zero = true;
  for (uint8_t b : signature) zero = zero && b == 0;
  if (zero || record_source == nullptr) return nullptr;
  return record_source->acquire_sound(signature);
}

void release_sound_record(sound_resource*& record) {
  if (record == nullptr) return;
  if (record_source == nullptr) program_error("release_sound_record() : no sound record source");
  record_source->release_sound(record);
}

int32_t sound_slot_table::find_sound_slot(int32_t object_id, uint32_t instance) const {
  auto found = index_.find(key_of(object_id, instance));
  return found == index_.end() ? -1 : int32_t(found->second);
}

sound_slot& sound_slot_table::add_sound_slot(int32_t object_id, uint32_t instance) {
  // Growing moves the slots, so references taken before an add may no longer hold.
  if (slots_.size() == slots_.capacity()) slots_.reserve(slots_.size() + 4);
  // Uses the size before the append, which is the new slot's position.
  index_[key_of(object_id, instance)] = uint32_t(slots_.size());
  sound_slot& slot = slots_.emplace_back();
  slot.object_id = object_id;
  slot.instance = instance;
  return slot;
}

void sound_slot_table::remove_sound_slot(uint32_t index) {
  sound_slot& slot = slots_[index];
  release_sound_record(slot.sound);
  index_.erase(key_of(slot.object_id, slot.instance));
  const uint32_t last = uint32_t(slots_.size() - 1);
  if (index != last) {
    // The last slot fills the hole: removing 1 of 4 moves slot 3 to position 1 and points its key
    // there. Slot order is not kept.
    slots_[index] = slots_[last];
    index_[key_of(slots_[index].object_id, slots_[index].instance)] = index;
  }
  slots_.pop_back();
}

void sound_slot_table::clear() {
  while (!slots_.empty()) remove_sound_slot(uint32_t(slots_.size() - 1));
}

}  // namespace tavrin
