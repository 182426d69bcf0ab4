// graphics/rt/buffer_pool.h: small buffers (acceleration structures and
// their scratch memory) cut from chunks of at least 8 MiB, in units of 256
// bytes. A chunk is placed from the bottom of the pool's heap allocator
// when no chunk has room; the last chunk goes once it is empty.
//
// Threads: the render thread.
#pragma once
#include <cstdint>
#include <vector>

#include "graphics/rt/gpu_memory.h"
#include "graphics/rt/range_allocator.h"

namespace tavrin {

constexpr uint32_t buffer_unit = 256;
constexpr uint32_t buffer_chunk_unit = 8u << 20;

struct gpu_buffer_chunk {
  range_block ranges;
  gpu_allocation buffer;
  uint32_t capacity = 0;
};

struct gpu_buffer_pool {
  std::vector<gpu_buffer_chunk> chunks;
  gpu_heap_allocator* allocator = nullptr;
};

struct gpu_buffer_range {
  gpu_buffer_pool* pool = nullptr;  // none: nothing taken
  uint32_t chunk = 0;
  uint32_t offset = 0;
  uint32_t size = 0;  // a multiple of buffer_unit
  uint32_t requested_size = 0;
};

void gpu_buffer_pool_init(gpu_buffer_pool& pool, gpu_heap_allocator& allocator);
// Releases every chunk (the renderer's stop).
void gpu_buffer_pool_clear(gpu_buffer_pool& pool);
// size: non-zero (else a program error).
gpu_buffer_range gpu_buffer_allocate(gpu_buffer_pool& pool, uint32_t size, bool from_top);
uint8_t* gpu_buffer_address(const gpu_buffer_range& range);
void gpu_buffer_free(gpu_buffer_range& range);

}  // namespace tavrin
