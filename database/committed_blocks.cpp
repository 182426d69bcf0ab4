#include "database/committed_blocks.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/heap_settings.h"
#include "platform/reserved_memory.h"

namespace tavrin {

namespace {

constexpr size_t block_bytes = 512;
// Two copies per block of cache memory: a cached working set of one cache
// size is read back from memory, not the file, after a transaction ends.
constexpr uint64_t blocks_per_chunk = 4096;
// 512 MiB of copies at most, whatever the cache size.
constexpr uint64_t most_slots = uint64_t(1) << 20;

// The store starts small and doubles as it fills, up to the wanted size, so
// a database that reads a few blocks touches a few pages, not the whole
// capacity. The arrays are taken at their full capacity once, as memory the
// system hands out untouched (zero tags included), and the store doubles in
// place: a page is touched only when a slot or a place on it is used. The
// pages are small ones: a store filled by writes touches new pages all
// through a commit, and a fresh large page can cost 2 MiB of clearing the
// system has to gather first, many times the small pages it stands for.
constexpr uint64_t first_slots = 256;
// Copies on one small page: the least readied ahead of the places in use.
constexpr uint64_t places_per_page = 4096 / block_bytes;
// The most readied ahead (4 MiB of copies): a transaction larger than that
// is bulk work (a start-up scan, an upload), whose own cost dwarfs the
// pages it touches, and the store would otherwise be backed far beyond
// what the working set needs.
constexpr uint64_t most_places_ahead = 2 * blocks_per_chunk;

uint64_t slot_of(uint64_t mask, int64_t block_number) { return uint64_t(block_number) & mask; }

// The reservation of the last store freed, kept for the next store of the
// same capacity, whose copies then land on pages already touched instead of
// new ones (a database opened after another one was closed). Its tags are
// zero. Only capacities up to that of the default cache (32 chunks) are kept.
constexpr uint64_t most_spare_slots = 32 * blocks_per_chunk;

struct spare_reservation {
  std::mutex mutex;
  int64_t* tags = nullptr;  // guarded by mutex, like the rest
  uint32_t* places = nullptr;
  uint8_t* data = nullptr;
  uint32_t* free_places = nullptr;
  uint64_t slots = 0;
};

spare_reservation& spare() {
  static spare_reservation instance;
  return instance;
}

bool take_spare(committed_blocks& store, uint64_t slots) {
  spare_reservation& s = spare();
  std::lock_guard<std::mutex> guard(s.mutex);
  if (!s.tags || s.slots != slots) return false;
  store.tags = s.tags;
  store.places = s.places;
  store.data = s.data;
  store.free_places = s.free_places;
  store.reserved_slots = slots;
  s.tags = nullptr;
  s.places = nullptr;
  s.data = nullptr;
  s.free_places = nullptr;
  s.slots = 0;
  return true;
}

// False when the spare is taken or the reservation too large.
bool give_spare(committed_blocks& store) {
  if (store.reserved_slots > most_spare_slots) return false;
  spare_reservation& s = spare();
  std::lock_guard<std::mutex> guard(s.mutex);
  if (s.tags) return false;
  std::memset(store.tags, 0, (store.mask + 1) * sizeof(int64_t));  // no tag lies above the mask
  s.tags = store.tags;
  s.places = store.places;
  s.data = store.data;
  s.free_places = store.free_places;
  s.slots = store.reserved_slots;
  return true;
}

// The four arrays of `slots` slots, as the system hands them out.
struct slot_arrays {
  int64_t* tags;
  uint32_t* places;
  uint8_t* data;
  uint32_t* free_places;
};

void release_arrays(const slot_arrays& a, uint64_t slots) {
  release_memory(a.tags, slots * sizeof(int64_t));
  release_memory(a.places, slots * sizeof(uint32_t));
  release_memory(a.data, slots * block_bytes);
  release_memory(a.free_places, slots * sizeof(uint32_t));
}

// Takes the arrays for `slots` slots (fewer when memory is short); false
// when not even the first slots can be had.
bool reserve_slots(committed_blocks& store, uint64_t slots) {
  // The store's memory does not pass through the allocator, which therefore
  // never sees its large blocks freed and would keep mapping every large
  // buffer of the engine's callers afresh: it is told once instead.
  keep_large_blocks_on_heap();
  if (take_spare(store, slots)) return true;
  for (; slots >= first_slots; slots /= 2) {
    slot_arrays a;
    a.tags = static_cast<int64_t*>(reserve_memory(slots * sizeof(int64_t), memory_pages::small));
    a.places = static_cast<uint32_t*>(reserve_memory(slots * sizeof(uint32_t), memory_pages::small));
    a.data = static_cast<uint8_t*>(reserve_memory(slots * block_bytes, memory_pages::small));
    a.free_places = static_cast<uint32_t*>(reserve_memory(slots * sizeof(uint32_t), memory_pages::small));
    if (a.tags && a.places && a.data && a.free_places) {
      store.tags = a.tags;
      store.places = a.places;
      store.data = a.data;
      store.free_places = a.free_places;
      store.reserved_slots = slots;
      return true;
    }
    release_arrays(a, slots);
  }
  return false;
}

// Backs the places [ready_places, upto) with memory now, in one request to
// the system instead of a fault per page (on a machine whose every page
// table change is costly, a store filled by bulk transactions otherwise
// spends most of its time in those faults). Only the memory behind the
// copies changes, never a copy or a slot.
void back_places(committed_blocks& store, uint64_t upto) {
  upto = std::min(upto, store.reserved_slots);
  if (upto <= store.ready_places) return;
  populate_pages(store.data + store.ready_places * block_bytes, size_t(upto - store.ready_places) * block_bytes);
  store.ready_places = upto;
}

// A place for a copy: one given back, else the next never used. There are
// as many places as slots, and at most one in use per filled slot. A place
// beyond those backed with memory backs as many more as this transaction
// has already added (one page at least, most_places_ahead at most), so that
// a transaction that keeps many copies asks the system for their memory in
// a few large requests, and never for more than twice what it keeps.
uint32_t take_place(committed_blocks& store) {
  if (store.free_count > 0) return store.free_places[--store.free_count];
  if (store.places_used >= store.ready_places) {
    const uint64_t added = store.places_used > store.places_at_end ? store.places_used - store.places_at_end : 0;
    back_places(store, store.places_used + std::clamp(added, places_per_page, most_places_ahead));
  }
  return uint32_t(store.places_used++);
}

void give_place(committed_blocks& store, uint32_t place) { store.free_places[store.free_count++] = place; }

uint8_t* place_bytes(const committed_blocks& store, uint64_t slot) {
  return store.data + uint64_t(store.places[slot]) * block_bytes;
}

// Doubles the slots in place. A kept block either stays in its slot or
// moves to the same slot of the new upper half, which is empty: doubling
// never makes two kept blocks meet. Its bytes stay at their place.
void double_slots(committed_blocks& store) {
  const uint64_t old_slots = store.mask + 1;
  const uint64_t mask = old_slots * 2 - 1;
  for (uint64_t slot = 0; slot < old_slots; ++slot) {
    const int64_t block_number = store.tags[slot];
    if (block_number == 0 || slot_of(mask, block_number) == slot) continue;
    const uint64_t upper = slot + old_slots;
    store.tags[upper] = block_number;
    store.places[upper] = store.places[slot];
    store.tags[slot] = 0;
  }
  store.mask = mask;
}

// Makes room for one more block: the first slots, or twice as many once half
// are full and the reservation allows.
bool ensure_slots(committed_blocks& store) {
  if (!store.tags) {
    if (store.wanted_slots == 0 || !reserve_slots(store, store.wanted_slots)) return false;
    store.mask = std::min(first_slots, store.reserved_slots) - 1;
    return true;
  }
  const uint64_t slots = store.mask + 1;
  if (store.filled * 2 >= slots && slots < store.reserved_slots) double_slots(store);
  return true;
}

// Doubles the slots while block n's slot holds another block and the
// reservation allows, so that copies filled in during a transaction do not
// turn each other away long before half the slots are in use.
void free_slot_of(committed_blocks& store, int64_t block_number) {
  while (store.mask + 1 < store.reserved_slots) {
    const int64_t holder = store.tags[slot_of(store.mask, block_number)];
    if (holder == 0 || holder == block_number) return;
    double_slots(store);
  }
}

}  // namespace

void size_committed_blocks(committed_blocks& store, uint32_t cache_chunks) {
  uint64_t wanted = 1;
  while (wanted < uint64_t(cache_chunks) * blocks_per_chunk && wanted < most_slots) wanted *= 2;
  if (wanted == store.wanted_slots) return;
  free_committed_blocks(store);
  store.wanted_slots = wanted;
}

const uint8_t* find_committed_block(const committed_blocks& store, int64_t block_number) {
  if (!store.tags) return nullptr;
  const uint64_t slot = slot_of(store.mask, block_number);
  return store.tags[slot] == block_number ? place_bytes(store, slot) : nullptr;
}

namespace {

// Block n's copy goes to `slot`, which is empty or holds a block.
void store_in_slot(committed_blocks& store, uint64_t slot, int64_t block_number, const uint8_t* data) {
  if (store.tags[slot] == 0) {
    store.places[slot] = take_place(store);
    ++store.filled;
  }
  store.tags[slot] = block_number;
  std::memcpy(place_bytes(store, slot), data, block_bytes);
}

}  // namespace

void keep_committed_block(committed_blocks& store, int64_t block_number, const uint8_t* data) {
  if (!ensure_slots(store)) return;
  store_in_slot(store, slot_of(store.mask, block_number), block_number, data);
}

void update_committed_block(committed_blocks& store, int64_t block_number, const uint8_t* data) {
  if (!store.tags) return;
  const uint64_t slot = slot_of(store.mask, block_number);
  if (store.tags[slot] == block_number) std::memcpy(place_bytes(store, slot), data, block_bytes);
}

void fill_committed_block(committed_blocks& store, int64_t block_number, const uint8_t* data) {
  if (!ensure_slots(store)) return;
  free_slot_of(store, block_number);
  const uint64_t slot = slot_of(store.mask, block_number);
  if (store.tags[slot] != 0 && store.tags[slot] != block_number) return;
  store_in_slot(store, slot, block_number, data);
}

void forget_committed_blocks(committed_blocks& store, int64_t first, int64_t end) {
  if (!store.tags || store.filled == 0 || end <= first) return;
  if (uint64_t(end - first) > store.mask) {
    clear_committed_blocks(store);
    return;
  }
  for (int64_t n = first; n < end; ++n) {
    const uint64_t slot = slot_of(store.mask, n);
    if (store.tags[slot] == n) {
      store.tags[slot] = 0;
      give_place(store, store.places[slot]);
      --store.filled;
    }
  }
}

void clear_committed_blocks(committed_blocks& store) {
  if (!store.tags || store.filled == 0) return;
  std::memset(store.tags, 0, (store.mask + 1) * sizeof(int64_t));
  store.filled = 0;
  store.places_used = 0;
  store.free_count = 0;
  store.places_at_end = 0;
}

void ready_committed_blocks(committed_blocks& store) {
  if (!store.tags) return;
  const uint64_t added = store.places_used > store.places_at_end ? store.places_used - store.places_at_end : 0;
  store.places_at_end = store.places_used;
  store.most_added = std::max(store.most_added, added);
  if (store.most_added == 0) return;
  const uint64_t ahead = std::min(store.most_added + std::max<uint64_t>(store.most_added / 4, places_per_page),
                                  most_places_ahead);
  const uint64_t places = std::min(store.reserved_slots, store.places_used + ahead);
  back_places(store, places);
  const uint64_t slots = std::min(store.reserved_slots, 2 * (store.mask + 1));
  if (slots > store.ready_slots) {
    populate_pages(store.tags + store.ready_slots, (slots - store.ready_slots) * sizeof(int64_t));
    populate_pages(store.places + store.ready_slots, (slots - store.ready_slots) * sizeof(uint32_t));
    store.ready_slots = slots;
  }
}

void free_committed_blocks(committed_blocks& store) {
  if (store.tags && !give_spare(store)) {
    release_arrays(slot_arrays{store.tags, store.places, store.data, store.free_places}, store.reserved_slots);
  }
  store.tags = nullptr;
  store.places = nullptr;
  store.data = nullptr;
  store.free_places = nullptr;
  store.free_count = 0;
  store.places_used = 0;
  store.mask = 0;
  store.reserved_slots = 0;
  store.filled = 0;
  store.ready_places = 0;
  store.ready_slots = 0;
  store.places_at_end = 0;
}

}  // namespace tavrin
