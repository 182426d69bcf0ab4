/*
 * Hands out offsets for script variables at compile time. Globals grow one area that is not
 * reused. Locals go through a stack of records: a push opens a block, allocations raise its
 * current and maximum ends, and a pop gives the space back while keeping the maximum. Once a
 * routine's body is done and its record is still on the stack, place_areas turns the maxima into
 * area sizes and finds each area a base free of the ranges already in the routine's occupancy
 * sets.
 */
#include "script/compiler/allocation.h"

#include "foundation/program_error.h"
#include "script/compiler/compile_errors.h"

namespace tavrin::script {

namespace {

// Aligns and adds in 64 bits; false when the end does not fit 32 bits.
bool aligned_end(uint32_t start, uint32_t size, uint32_t alignment, uint32_t& offset, uint32_t& end) {
  // Rounds up to a multiple of the alignment, which must not be 0: start 5 with alignment 4 gives
  // 8, and a size of 4 then ends at 12. The 64-bit sum cannot wrap before the test below.
  const uint64_t aligned = (static_cast<uint64_t>(start) + alignment - 1) / alignment * alignment;
  const uint64_t after = aligned + size;
  // The outputs are written on success only, so a failing caller still holds its own initial
  // values.
  if (after > INT32_MAX) return false;
  offset = static_cast<uint32_t>(aligned);
  end = static_cast<uint32_t>(after);
  return true;
}

// First fit: the lowest start at or above 0 where `size` bytes are free.
int64_t first_fit(const interval_set& occupied, uint32_t size) {
  int64_t start = 0;
  for (;;) {
    const std::optional<interval> range = interval_set_find_from(occupied, start);
    // With 0 to 7 and 12 to 19 occupied and size 4, the first range leaves no room and moves the
    // start to 8; the gap up to 12 is then just large enough. No further range means open space.
    if (!range || range->first - start >= static_cast<int64_t>(size)) return start;
    // Interval ends are inclusive, hence the step of one past the last byte.
    start = range->last + 1;
  }
}

}  // namespace

uint32_t allocate_global(compile_context& cx, uint32_t size, uint32_t alignment) {
  uint32_t offset = 0, end = 0;
  // An end exactly at the limit is still accepted. On failure globals_size stays as it was, so
  // later, smaller globals can still be placed.
  if (!aligned_end(cx.globals_size, size, alignment, offset, end) || end > max_globals_size) {
    semantic_error(cx, "too many large global variables", cx.current_token.position);
    // Zero is also the offset of the first global, so callers cannot tell failure from the result;
    // the reported error carries it.
    return 0;
  }
  cx.globals_size = end;
  return offset;
}

// A nested record starts at the outer block's current end, so its variables lie clear of the live
// outer ones. The maximum starts there too and not at the outer maximum, which may come from a
// sibling already closed.
void push_allocation_record(compile_context& cx) {
  allocation_record record;
  if (!cx.allocation_records.empty()) {
    const allocation_record& outer = cx.allocation_records.back();
    for (int area = 0; area < 2; area++) record.current[area] = record.maximum[area] = outer.current[area];
  }
  cx.allocation_records.push_back(record);
}

uint32_t allocate_local(compile_context& cx, uint32_t size, uint32_t alignment, local_area area) {
  // A missing record is a mistake in the compiler and not in the script, so it stops the program
  // instead of reporting a script error.
  if (cx.allocation_records.empty()) program_error("allocate_local: no allocation record");
  allocation_record& record = cx.allocation_records.back();
  uint32_t offset = 0, end = 0;
  // Only the 32-bit range is checked here; the limit on an area's size is applied in place_areas,
  // where the base is known.
  if (!aligned_end(record.current[area], size, alignment, offset, end)) {
    semantic_error(cx, "too many large variables", cx.current_token.position);
    return 0;
  }
  record.current[area] = end;
  // The current end falls back when a block is popped, while the maximum remembers the most space
  // needed at one time.
  if (end > record.maximum[area]) record.maximum[area] = end;
  return offset;
}

// Only the maximum passes outwards; the outer current end stays, which is what lets siblings share
// offsets. With an outer end of 8, a block of 12 bytes reaches 20, the next block of 4 starts at 8
// again, and the outer maximum remains 20.
void pop_allocation_record(compile_context& cx) {
  if (cx.allocation_records.empty()) program_error("pop_allocation_record: no allocation record");
  const allocation_record inner = cx.allocation_records.back();
  cx.allocation_records.pop_back();
  // The outermost record has no parent to pass its maximum to, so place_areas must have read it
  // before this pop.
  if (cx.allocation_records.empty()) return;
  allocation_record& outer = cx.allocation_records.back();
  for (int area = 0; area < 2; area++) {
    if (inner.maximum[area] > outer.maximum[area]) outer.maximum[area] = inner.maximum[area];
  }
}

// The occupancy sets must already hold the areas of the routines called, since a base is chosen
// against their contents at this moment. Afterwards they include this routine's own areas too.
void place_areas(compile_context& cx, node* routine) {
  if (cx.allocation_records.empty()) program_error("place_areas: no allocation record");
  const allocation_record& record = cx.allocation_records.back();
  routine->value_area_size = record.maximum[value_area];
  routine->address_area_size = record.maximum[address_area];
  interval_set* sets[2] = {&routine->value_area_occupancy, &routine->address_area_occupancy};
  const uint32_t sizes[2] = {routine->value_area_size, routine->address_area_size};
  uint32_t bases[2] = {0, 0};
  for (int area = 0; area < 2; area++) {
    // The value and address areas are separate spaces, each with its own set, so their bases are
    // chosen independently. An empty area gets base 0.
    const int64_t base = first_fit(*sets[area], sizes[area]);
    if (base > max_area_size || base + sizes[area] > max_area_size) {
      memory_error(cx, "too many large variables", cx.current_token.position);
      // Leaves before any base is stored or any set changed, so a failure in the second area does
      // not leave the first one half placed.
      return;
    }
    bases[area] = static_cast<uint32_t>(base);
  }
  routine->value_area_base = bases[value_area];
  routine->address_area_base = bases[address_area];
  for (int area = 0; area < 2; area++) {
    // An empty area has no last byte; its inclusive interval would end before it starts.
    if (sizes[area] == 0) continue;
    // The base was just found free, so a refusal here means that the sets and the search disagree,
    // an internal error.
    if (!interval_set_add(*sets[area], bases[area], static_cast<int64_t>(bases[area]) + sizes[area] - 1)) {
      program_error("place_areas: area overlaps its occupancy set");
    }
  }
  // The program's totals are the highest end over all placed routines, not the sum of their sizes,
  // because routines that do not call each other may share space.
  if (bases[value_area] + sizes[value_area] > cx.locals_size) cx.locals_size = bases[value_area] + sizes[value_area];
  if (bases[address_area] + sizes[address_area] > cx.address_area_size) {
    cx.address_area_size = bases[address_area] + sizes[address_area];
  }
}

}  // namespace tavrin::script
