/*
 * Answers a request for a range's structure from the buffer's entry list and builds one only on a
 * miss. The hint spares the scan while draws repeat in order. The build count is atomic and shared
 * by all caches.
 */
#include "graphics/rt/blas_cache.h"

#include <atomic>

namespace tavrin {

namespace {

std::atomic<uint64_t> builds{0};

bool same_key(const blas_key& a, const blas_key& b) {
  return a.index_serial == b.index_serial && a.first == b.first && a.count == b.count;
}

int32_t find_entry(const blas_cache& cache, const blas_key& key) {
  int32_t size = int32_t(cache.entries.size());
  if (cache.hint >= 0 && cache.hint < size && same_key(cache.entries[size_t(cache.hint)].key, key)) return cache.hint;
  int32_t found = -1;
  for (int32_t i = 0; i < size; ++i)
    if (same_key(cache.entries[size_t(i)].key, key)) found = i;
  return found;
}

size_t place_for_new_entry(const blas_cache& cache, uint32_t frame_clock) {
  // Unsigned subtraction survives a wrap of the clock: last used at 4294967290 and asked at 10
  // gives 16 ms. An entry idle for exactly 60,000 ms is kept.
  for (size_t i = 0; i < cache.entries.size(); ++i)
    if (frame_clock - cache.entries[i].last_used > blas_idle_reuse_ms) return i;
  return cache.entries.size();
}

}  // namespace

std::shared_ptr<const mesh_bvh> find_or_build_blas(blas_cache& cache, const blas_key& key, const mesh_range& range,
                                                   uint32_t frame_clock, uint32_t& generation_counter) {
  int32_t found = find_entry(cache, key);
  // A miss gives -1, hence hint 0. After a hit on the last entry the hint lies past the end, which
  // find_entry tests for.
  cache.hint = found + 1;
  if (found >= 0) {
    blas_cache_entry& e = cache.entries[size_t(found)];
    e.last_used = frame_clock;
    return e.blas;
  }
  blas_cache_entry fresh;
  fresh.last_used = frame_clock;
  fresh.key = key;
  fresh.generation = ++generation_counter;
  fresh.blas = std::make_shared<const mesh_bvh>(build_mesh_bvh(range, bvh_quality::fast_trace));
  builds.fetch_add(1);
  size_t place = place_for_new_entry(cache, frame_clock);
  if (place == cache.entries.size())
    cache.entries.push_back(fresh);
  else
    cache.entries[place] = fresh;
  return fresh.blas;
}

uint64_t blas_builds() { return builds.load(); }

}  // namespace tavrin
