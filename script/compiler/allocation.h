// script/compiler/allocation.h: storage of global variables and of the two
// local areas (value area, address area) of functions and events.
//
// Local storage is allocated statically, once per routine: a stack of
// allocation records lets sibling blocks and temporaries share offsets, and
// `place_areas` puts a routine's areas clear of those of every routine it
// calls, by first fit in its occupancy sets.
#pragma once
#include <cstdint>

#include "script/compiler/compile_context.h"

namespace tavrin::script {

constexpr uint32_t max_globals_size = 65536;
constexpr uint32_t max_area_size = 1048576;

uint32_t allocate_global(compile_context& cx, uint32_t size, uint32_t alignment);
void push_allocation_record(compile_context& cx);
uint32_t allocate_local(compile_context& cx, uint32_t size, uint32_t alignment, local_area area);
void pop_allocation_record(compile_context& cx);
void place_areas(compile_context& cx, node* routine);

}  // namespace tavrin::script
