// graphics/rt/blas_cache.h: the mesh structures kept per vertex buffer, one
// per drawn range (index buffer serial, first, count), so that a mesh drawn
// every frame is built once.
//
// Look-up: the entry at the buffer's hint is tried first (the same draws in
// the same order each frame hit there), then every entry in list order,
// the last match winning; the hint becomes the found position + 1 (0 after
// a miss). A miss builds the range (for fast tracing) into the first entry
// unused for more than 60,000 ms of frame clock, or a new entry at the end.
// A replaced structure lives on while a frame still traces it (shared).
//
// The list goes with its buffer: a released or rebuilt vertex buffer starts
// with an empty list.
//
// Threads: the render thread.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/rt/mesh_bvh.h"

namespace tavrin {

constexpr uint32_t blas_idle_reuse_ms = 60000;

struct blas_key {
  uint32_t index_serial = 0;  // 0: not indexed
  uint32_t first = 0;
  uint32_t count = 0;
};

struct blas_cache_entry {
  uint32_t last_used = 0;  // frame clock
  blas_key key;
  std::shared_ptr<const mesh_bvh> blas;
  uint32_t generation = 0;
};

struct blas_cache {
  std::vector<blas_cache_entry> entries;
  int32_t hint = 0;
};

// The cached structure of a range, built from `range` on a miss.
// generation_counter is the renderer's, raised before every new build.
std::shared_ptr<const mesh_bvh> find_or_build_blas(blas_cache& cache, const blas_key& key, const mesh_range& range,
                                                   uint32_t frame_clock, uint32_t& generation_counter);

// Counters for tests and reports: structures built by find_or_build_blas.
uint64_t blas_builds();

}  // namespace tavrin
