#include "database/cache_chunk_memory.h"

#include <cstdint>
#include <mutex>
#include <cstring>
#include <new>

#include "foundation/program_error.h"
#include "platform/reserved_memory.h"

namespace tavrin {

namespace {

constexpr size_t region_bytes = 2 * cache_chunk_bytes;
constexpr uint8_t both_halves = 3;

struct chunk_region {
  uint8_t* base;
  uint8_t halves_taken;  // bit 0: the first chunk, bit 1: the second
};

struct region_list {
  std::mutex mutex;
  // Guarded by mutex: the regions taken from the system, in no order.
  chunk_region* items = nullptr;
  size_t count = 0;
  size_t capacity = 0;
};

// Room for one more region; false when memory is short.
bool make_room_for_region(region_list& list) {
  if (list.count < list.capacity) return true;
  const size_t grown = list.capacity ? list.capacity * 2 : 64;
  auto* larger = new (std::nothrow) chunk_region[grown];
  if (!larger) return false;
  if (list.count) std::memcpy(static_cast<void*>(larger), list.items, list.count * sizeof(chunk_region));
  delete[] list.items;
  list.items = larger;
  list.capacity = grown;
  return true;
}

region_list& regions() {
  static region_list* list = new region_list;  // outlives every cache closed at exit
  return *list;
}

uint8_t* base_of(uint8_t* chunk) {
  return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(chunk) / region_bytes * region_bytes);
}

// Hands out the free half of a region and marks it taken.
uint8_t* take_half(chunk_region& region) {
  const uint8_t half = (region.halves_taken & 1) ? 1 : 0;
  region.halves_taken |= uint8_t(1u << half);
  return region.base + half * cache_chunk_bytes;
}

}  // namespace

uint8_t* take_cache_chunk_memory() {
  region_list& list = regions();
  std::lock_guard<std::mutex> guard(list.mutex);
  // A half left free beside a taken one is already brought in: it goes first.
  for (size_t i = 0; i < list.count; ++i) {
    if (list.items[i].halves_taken != both_halves) return take_half(list.items[i]);
  }
  if (!make_room_for_region(list)) return nullptr;
  auto* base = static_cast<uint8_t*>(reserve_memory(region_bytes, memory_pages::large_when_aligned));
  if (!base) return nullptr;
  if (base_of(base) != base) {  // the system gave no aligned region: chunks would share a page
    release_memory(base, region_bytes);
    return nullptr;
  }
  list.items[list.count] = chunk_region{base, 0};
  return take_half(list.items[list.count++]);
}

void give_cache_chunk_memory(uint8_t* chunk) {
  if (!chunk) return;
  region_list& list = regions();
  std::lock_guard<std::mutex> guard(list.mutex);
  uint8_t* base = base_of(chunk);
  const uint8_t half = uint8_t(1u << (chunk == base ? 0 : 1));
  for (size_t i = 0; i < list.count; ++i) {
    chunk_region& region = list.items[i];
    if (region.base != base) continue;
    if (!(region.halves_taken & half)) break;
    region.halves_taken = uint8_t(region.halves_taken & ~half);
    if (region.halves_taken == 0) {
      release_memory(region.base, region_bytes);
      region = list.items[--list.count];
    }
    return;
  }
  program_error("database block cache: a chunk given back twice or never taken");
}

#ifdef TAVRIN_TEST_HOOKS
size_t cache_chunk_regions_held() {
  region_list& list = regions();
  std::lock_guard<std::mutex> guard(list.mutex);
  return list.count;
}
#endif

}  // namespace tavrin
