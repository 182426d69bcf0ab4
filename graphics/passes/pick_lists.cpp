/*
 * Hands out consecutive pick ids and turns them back into entries. Rotating reuses the oldest slot
 * and starts its ids where the previous slot's ended, appending stores an entry under the next id,
 * and resolving searches the slots' id ranges.
 */
#include "graphics/passes/pick_lists.h"

#include <cstddef>

namespace tavrin {

namespace {

struct pick_slot {
  uint32_t first_id = 0;
  uint32_t count = 0;
  std::vector<pick_entry> entries;  // capacity() is the slot's capacity; empty until first use
};

struct pick_ring {
  std::array<pick_slot, pick_ring_slots> slots;
  int32_t current = 0;
};

pick_ring ring;

void grow(pick_slot& slot) {
  std::vector<pick_entry> larger;
  // Doubles the capacity, for example 4096 to 8192; reserving before the assign is what makes the
  // larger capacity hold.
  larger.reserve(slot.entries.capacity() == 0 ? pick_slot_first_capacity : slot.entries.capacity() * 2);
  larger.assign(slot.entries.begin(), slot.entries.end());
  slot.entries.swap(larger);
}

}  // namespace

void render_frame_list_rotate() {
  const pick_slot& old = ring.slots[size_t(ring.current)];
  // A slot starting at 100 with 40 entries makes the next one start at 140. The wrap is tested
  // only here, so one frame's ids stay consecutive.
  uint32_t next_first = old.entries.capacity() != 0 ? old.first_id + old.count : 0;
  if (next_first >= pick_id_wrap) next_first = 0;
  ring.current = (ring.current + 1) % pick_ring_slots;
  pick_slot& slot = ring.slots[size_t(ring.current)];
  slot.first_id = next_first;
  slot.count = 0;
  slot.entries.clear();
  if (slot.entries.capacity() == 0) slot.entries.reserve(pick_slot_first_capacity);
}

uint32_t render_frame_list_append(const pick_entry& entry) {
  pick_slot& slot = ring.slots[size_t(ring.current)];
  if (slot.entries.size() == slot.entries.capacity()) grow(slot);
  slot.entries.push_back(entry);
  return slot.first_id + slot.count++;
}

bool resolve_pick_id(uint32_t id, pick_entry& out) {
  if (id == no_pick_id) return false;
  for (const pick_slot& slot : ring.slots) {
    // The first test keeps the unsigned subtraction from wrapping; a slot with count 0 matches
    // nothing.
    if (id >= slot.first_id && id - slot.first_id < slot.count) {
      out = slot.entries[id - slot.first_id];
      return true;
    }
  }
  return false;
}

pick_slot_view current_pick_slot() {
  const pick_slot& slot = ring.slots[size_t(ring.current)];
  return {slot.first_id, slot.count, uint32_t(slot.entries.capacity())};
}

void reset_pick_lists() { ring = pick_ring{}; }

}  // namespace tavrin
