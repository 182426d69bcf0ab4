// bench/allocation_counter.h: the global allocation functions replaced, for
// one benchmark binary, by ones that count the bytes allocated, live and at
// their peak (malloc's usable sizes). Include it in one file of the binary.
#pragma once
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace bench_allocations {
inline std::atomic<int64_t> live_bytes{0}, peak_bytes{0}, allocated_bytes{0};
}  // namespace bench_allocations

// The replaced functions pair malloc with free; GCC cannot see that through
// the inlined operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  using namespace bench_allocations;
  void* p = std::malloc(size);
  if (!p) throw std::bad_alloc();
  const auto usable = int64_t(malloc_usable_size(p));
  allocated_bytes += usable;
  const int64_t now = live_bytes += usable;
  int64_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  bench_allocations::live_bytes -= int64_t(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }
