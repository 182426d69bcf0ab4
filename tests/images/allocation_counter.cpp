/*
 * Replaces the global new and delete with versions on malloc and free that add up the bytes
 * requested by the current thread while an allocation_count object lives. Freed memory is not
 * subtracted.
 */
#include "tests/images/allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool counting = false;
thread_local size_t counted = 0;

void* counted_allocation(size_t size) {
  if (counting) counted += size;
  // malloc may return null for size 0, which new must not do, so one byte is requested.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return counted_allocation(size); }
void* operator new[](size_t size) { return counted_allocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace tavrin::test {

allocation_count::allocation_count() {
  counted = 0;
  counting = true;
}

allocation_count::~allocation_count() { counting = false; }

size_t allocation_count::bytes() const { return counted; }

}  // namespace tavrin::test
