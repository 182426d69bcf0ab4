#include "database/committed_blocks.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/cpu_pause.h"
#include "platform/heap_settings.h"
#include "platform/reserved_memory.h"
#include "platform/thread.h"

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

}  // namespace

#ifdef TAVRIN_TEST_HOOKS
bool committed_blocks_touch_pages = true;
#endif

// The thread that writes the first byte of each backed page above the
// claimed ones. Pages, not places, throughout.
struct committed_toucher {
  static constexpr uint64_t idle = ~uint64_t(0);
  uint8_t* data = nullptr;
  // Set by the transaction thread, read by the toucher.
  std::atomic<uint64_t> claimed_pages{0};  // [0, claimed): the transaction's
  std::atomic<uint64_t> ready_pages{0};    // [0, ready): backed with memory
  std::atomic<bool> stop{false};
  // Set by the toucher: the page it is writing, idle between writes.
  std::atomic<uint64_t> touching{idle};
  std::atomic<bool> sleeping{false};
  std::mutex mutex;
  std::condition_variable wake;   // the toucher sleeps on it
  std::condition_variable slept;  // notified when the toucher goes to sleep
  uint64_t reached = 0;           // guarded by mutex: where it went to sleep
  uint32_t generation = 0;        // fork_generation() of the process that runs it
  started_thread* thread = nullptr;  // guarded by the registry's mutex; nullptr once joined
  committed_toucher* previous = nullptr;  // the registry's list, under its mutex
  committed_toucher* next = nullptr;
#ifdef TAVRIN_TEST_HOOKS
  std::atomic<uint64_t> handed_places{0};  // places handed out from the fresh end
  std::atomic<uint64_t> pages_touched{0};
  std::atomic<uint64_t> overlaps{0};
#endif
};

namespace {

constexpr uint64_t page_bytes = 4096;
// How far above the claim a toucher that fell behind goes on (128 KiB).
constexpr uint64_t toucher_lead_pages = 32;

// Every toucher not yet stopped, so that the process's end stops those of
// stores never freed. Never destroyed: a store may be freed from a static
// object's destructor after the end handler has run.
struct toucher_registry {
  std::mutex mutex;
  committed_toucher* first = nullptr;  // guarded by mutex
};

toucher_registry& registry() {
  static auto* instance = new toucher_registry;
  return *instance;
}

void signal_stop(committed_toucher& t) {
  t.stop.store(true);
  std::lock_guard<std::mutex> guard(t.mutex);
  t.wake.notify_all();
}

// At the process's end: stops and joins every toucher this process started.
void stop_every_toucher() {
  toucher_registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  for (committed_toucher* t = r.first; t; t = t->next) {
    if (!t->thread || t->generation != fork_generation()) continue;
    signal_stop(*t);
    join_thread(t->thread);
    t->thread = nullptr;
  }
}

// The toucher's body. It writes a zero byte into each page from the claim
// on up to the backed pages: the pages are unused, and it announces each
// one in `touching` before it reads the claim, while the transaction raises
// the claim before it reads `touching` (all sequentially consistent): of
// the two, at least one sees the other's, so either the toucher leaves a
// claimed page alone or the transaction waits for its write to end.
void touch_pages(committed_toucher& t) {
  uint64_t next = 0;
  for (;;) {
    uint64_t ready = t.ready_pages.load();
    while (next < ready && !t.stop.load(std::memory_order_relaxed)) {
      t.touching.store(next);
      const uint64_t claimed = t.claimed_pages.load();
      if (next >= claimed) {
        t.data[next * page_bytes] = 0;
#ifdef TAVRIN_TEST_HOOKS
        if (t.handed_places.load() > next * places_per_page) t.overlaps.fetch_add(1);
        t.pages_touched.fetch_add(1, std::memory_order_relaxed);
#endif
        ++next;
      } else {
        // Overtaken: the transaction writes the next pages itself, and
        // the toucher goes on a little further up instead of waiting at
        // the claim, where each of its pages would hold the transaction up.
        next = claimed + toucher_lead_pages;
      }
      t.touching.store(committed_toucher::idle);
    }
    std::unique_lock<std::mutex> lock(t.mutex);
    t.sleeping.store(true);
    ready = t.ready_pages.load();
    next = std::max(next, t.claimed_pages.load());
    if (t.stop.load()) {
      t.slept.notify_all();
      return;
    }
    if (next >= ready) {
      t.reached = next;
      t.slept.notify_all();
      t.wake.wait(lock);
    }
    t.sleeping.store(false);
  }
}

void start_toucher(committed_blocks& store) {
#ifdef TAVRIN_TEST_HOOKS
  if (!committed_blocks_touch_pages) return;
#endif
  static const bool stopped_at_end = std::atexit(stop_every_toucher) == 0;
  if (!stopped_at_end) return;
  auto* t = new committed_toucher;
  t->data = store.data;
  t->generation = fork_generation();
  t->claimed_pages.store((store.claimed_places + places_per_page - 1) / places_per_page);
  toucher_registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  t->thread = start_thread([t] { touch_pages(*t); });
  if (!t->thread) {
    delete t;
    return;
  }
  t->next = r.first;
  if (r.first) r.first->previous = t;
  r.first = t;
  store.toucher = t;
}

// The store's toucher when its thread runs in this process. In a forked
// copy of the process the thread does not exist (and may have held its
// lock or announced a page as the fork was made): the store lets it go
// and goes on without one, leaving it in the registry, never joined.
committed_toucher* live_toucher(committed_blocks& store) {
  committed_toucher* t = store.toucher;
  if (t && t->generation != fork_generation()) {
    store.toucher = nullptr;
    return nullptr;
  }
  return t;
}

// Stops and joins the store's toucher, before its memory goes.
void stop_toucher(committed_blocks& store) {
  committed_toucher* t = live_toucher(store);
  if (!t) return;
  store.toucher = nullptr;
  toucher_registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  if (t->thread) {
    signal_stop(*t);
    join_thread(t->thread);
  }
  if (t->previous) t->previous->next = t->next;
  else r.first = t->next;
  if (t->next) t->next->previous = t->previous;
  delete t;
}

// The places backed with memory are now [0, ready_places): the toucher may
// go on up to them.
void raise_touch_limit(committed_blocks& store) {
  committed_toucher* t = live_toucher(store);
  if (!t) return;
  t->ready_pages.store((store.ready_places + places_per_page - 1) / places_per_page);
  if (t->sleeping.load()) {
    std::lock_guard<std::mutex> guard(t->mutex);
    t->wake.notify_all();
  }
}

// Before a place at or above the claim is handed out: claims its page, and
// waits while the toucher is writing it (a page's touch is one write).
void claim_place(committed_blocks& store, uint64_t place) {
  if (place < store.claimed_places) return;
  store.claimed_places = (place / places_per_page + 1) * places_per_page;
  committed_toucher* t = live_toucher(store);
  if (!t) return;
  const uint64_t pages = store.claimed_places / places_per_page;
  t->claimed_pages.store(pages);
  for (uint32_t spins = 0; t->touching.load() < pages; ++spins) {
    if (spins < 64) cpu_pause();
    else std::this_thread::yield();
  }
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
  raise_touch_limit(store);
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
  claim_place(store, store.places_used);
#ifdef TAVRIN_TEST_HOOKS
  if (committed_toucher* t = live_toucher(store)) {
    t->handed_places.store(std::max(t->handed_places.load(), store.places_used + 1));
    if (t->touching.load() == store.places_used / places_per_page) t->overlaps.fetch_add(1);
  }
#endif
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
    start_toucher(store);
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
  stop_toucher(store);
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
  store.claimed_places = 0;
}

#ifdef TAVRIN_TEST_HOOKS
committed_touch_counts committed_blocks_touch_counts(const committed_blocks& store) {
  committed_touch_counts counts;
  if (const committed_toucher* t = store.toucher) {
    counts.pages_touched = t->pages_touched.load();
    counts.overlaps = t->overlaps.load();
  }
  return counts;
}

void wait_committed_blocks_touched(const committed_blocks& store) {
  committed_toucher* t = store.toucher;
  if (!t) return;
  std::unique_lock<std::mutex> lock(t->mutex);
  t->slept.wait_for(lock, std::chrono::minutes(5), [t] {
    return t->sleeping.load() && t->reached >= std::max(t->ready_pages.load(), t->claimed_pages.load());
  });
}
#endif

}  // namespace tavrin
