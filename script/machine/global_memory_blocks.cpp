#include "script/machine/global_memory_blocks.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "foundation/program_error.h"
#include "platform/reserved_memory.h"

namespace tavrin {
namespace {

// An area comes straight from the system, zero and untouched, in small pages
// (a script that writes its globals makes 4 KiB resident, not a large page); a
// block above the limit is never carved, so an area wastes at most the limit
// at its end.
constexpr uint32_t area_size = 1u << 20;
constexpr uint32_t carved_limit = 64u << 10;
constexpr uint32_t block_alignment = 16;

struct area {
  uint8_t* base = nullptr;  // null: given back, the slot is free
  uint32_t used = 0;
  uint32_t live = 0;
};

std::vector<area> areas;
int32_t carving = -1;  // the area of the open batch, or -1
bool batch_open = false;

uint8_t* zeroed_bytes(size_t size) {
  void* bytes = std::calloc(size, 1);
  if (!bytes) throw std::bad_alloc();
  return static_cast<uint8_t*>(bytes);
}

void give_back_area(int32_t index) {
  release_memory(areas[size_t(index)].base, area_size);
  areas[size_t(index)] = area{};
  if (carving == index) carving = -1;
}

int32_t open_new_area() {
  int32_t index = 0;
  while (size_t(index) < areas.size() && areas[size_t(index)].base) ++index;
  if (size_t(index) == areas.size()) areas.emplace_back();
  void* region = reserve_memory(area_size);
  if (!region) throw std::bad_alloc();
  areas[size_t(index)].base = static_cast<uint8_t*>(region);
  return index;
}

uint32_t rounded(uint32_t size) {
  return (size + block_alignment - 1) / block_alignment * block_alignment;
}

global_block_place carve(uint32_t size) {
  const uint32_t taken = rounded(size);
  if (carving < 0 || areas[size_t(carving)].used + taken > area_size) {
    if (carving >= 0 && areas[size_t(carving)].live == 0) give_back_area(carving);
    carving = open_new_area();
  }
  area& into = areas[size_t(carving)];
  global_block_place place{into.base + into.used, carving};
  into.used += taken;
  into.live += 1;
  return place;
}

}  // namespace

global_block_place make_global_block(uint32_t size) {
  if (batch_open && size <= carved_limit) return carve(size);
  return {zeroed_bytes(size ? size : 1), -1};
}

void free_global_block(const global_block_place& place) {
  if (place.area < 0) {
    std::free(place.bytes);
    return;
  }
  if (size_t(place.area) >= areas.size() || !areas[size_t(place.area)].live)
    program_error("global memory: a block released twice");
  area& from = areas[size_t(place.area)];
  from.live -= 1;
  if (from.live == 0 && place.area != carving) give_back_area(place.area);
}

void begin_global_block_batch() { batch_open = true; }

void end_global_block_batch() {
  batch_open = false;
  if (carving >= 0 && areas[size_t(carving)].live == 0) give_back_area(carving);
  carving = -1;
}

uint32_t global_block_areas() {
  uint32_t held = 0;
  for (const area& a : areas) held += a.base ? 1 : 0;
  return held;
}

}  // namespace tavrin
