// graphics/rt/slot_pool.h: the records behind the front end's handles. A
// handle is a slot number plus the pool's base, so a handle tells its pool
// and every look-up is one bounds check and one index.
//
// slot_pool_allocate hands out the most recently freed slot, else `next`;
// slot_pool_free zeroes the record and lowers `next` when the slot was the
// highest handed out, else keeps the slot for reuse. Texture slot 0 (the
// default white texture) is never freed.
//
// Threads: the render thread.
#pragma once
#include <cstdint>
#include <vector>

namespace tavrin {

constexpr uint32_t slot_pool_growth = 256;

template <class Entry>
struct slot_pool {
  std::vector<Entry> entries;
  uint32_t first_slot = 1;
  uint32_t next = 1;
  std::vector<uint32_t> free_slots;
};

template <class Entry>
void slot_pool_init(slot_pool<Entry>& pool, uint32_t first_slot) {
  pool.entries.assign(slot_pool_growth, Entry{});
  pool.first_slot = first_slot;
  pool.next = first_slot;
  pool.free_slots.clear();
  pool.free_slots.reserve(slot_pool_growth);
}

template <class Entry>
uint32_t slot_pool_allocate(slot_pool<Entry>& pool) {
  if (!pool.free_slots.empty()) {
    uint32_t slot = pool.free_slots.back();
    pool.free_slots.pop_back();
    return slot;
  }
  uint32_t slot = pool.next++;
  if (pool.next >= pool.entries.size()) pool.entries.resize(pool.entries.size() + slot_pool_growth);
  return slot;
}

// is_texture_pool: slot 0 is kept.
template <class Entry>
void slot_pool_free(slot_pool<Entry>& pool, uint32_t slot, bool is_texture_pool) {
  if (is_texture_pool && slot == 0) return;
  pool.entries[slot] = Entry{};
  if (slot + 1 == pool.next)
    --pool.next;
  else
    pool.free_slots.push_back(slot);
}

// The slot's record when the slot lies inside the handed-out range, else null.
template <class Entry>
Entry* slot_pool_entry(slot_pool<Entry>& pool, uint64_t slot) {
  if (slot < pool.first_slot || slot >= pool.next) return nullptr;
  return &pool.entries[size_t(slot)];
}

}  // namespace tavrin
