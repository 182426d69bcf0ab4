/*
 * Hands out descriptor numbers, taking the most recently freed one before raising next. Both calls
 * end in a program error when out of range.
 */
#include "graphics/rt/descriptor_pool.h"

#include "foundation/program_error.h"

namespace tavrin {

void descriptor_pool_reset(descriptor_pool& pool) { pool = descriptor_pool{}; }

uint32_t descriptor_allocate(descriptor_pool& pool) {
  if (!pool.free_stack.empty()) {
    uint32_t index = pool.free_stack.back();
    pool.free_stack.pop_back();
    return index;
  }
  if (pool.next >= pool.end) program_error("the descriptor pool is full");
  return pool.next++;
}

void descriptor_free(descriptor_pool& pool, uint32_t index) {
  if (index < first_pool_descriptor || index >= pool.next) program_error("a descriptor the pool never handed out");
  // Giving back the highest number lowers next, which keeps it off the stack.
  if (index + 1 == pool.next)
    --pool.next;
  else
    pool.free_stack.push_back(index);
}

}  // namespace tavrin
