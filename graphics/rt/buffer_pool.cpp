/*
 * Serves ranges first-fit from a list of chunks and adds a chunk when none has room. A range names
 * its chunk by index, so chunks are removed only from the end, where no live range's index shifts.
 * Init must come before the first allocation, because new chunks are taken from the pool's
 * allocator.
 */
#include "graphics/rt/buffer_pool.h"

#include "foundation/program_error.h"

namespace tavrin {

void gpu_buffer_pool_init(gpu_buffer_pool& pool, gpu_heap_allocator& allocator) {
  gpu_buffer_pool_clear(pool);
  pool.allocator = &allocator;
}

void gpu_buffer_pool_clear(gpu_buffer_pool& pool) {
  for (gpu_buffer_chunk& chunk : pool.chunks) gpu_allocation_release(chunk.buffer);
  pool.chunks.clear();
}

gpu_buffer_range gpu_buffer_allocate(gpu_buffer_pool& pool, uint32_t size, bool from_top) {
  if (size == 0) program_error("an empty buffer range");
  // Rounds up to whole units: 300 bytes become 512, while 256 stay 256.
  uint64_t aligned = (uint64_t(size) + buffer_unit - 1) / buffer_unit * buffer_unit;
  gpu_buffer_range range;
  range.pool = &pool;
  range.size = uint32_t(aligned);
  range.requested_size = size;
  for (size_t i = 0; i < pool.chunks.size(); ++i) {
    int64_t offset = range_take(pool.chunks[i].ranges, range.size, from_top);
    if (offset == no_range) continue;
    range.chunk = uint32_t(i);
    range.offset = uint32_t(offset);
    return range;
  }
  gpu_buffer_chunk chunk;
  // A 9 MiB request gets a chunk of 16 MiB, and the rest serves later requests.
  chunk.capacity = uint32_t((aligned + buffer_chunk_unit - 1) / buffer_chunk_unit * buffer_chunk_unit);
  chunk.buffer = gpu_allocate(*pool.allocator, chunk.capacity, false);
  range_block_init(chunk.ranges, chunk.capacity);
  range.chunk = uint32_t(pool.chunks.size());
  range.offset = uint32_t(range_take(chunk.ranges, range.size, from_top));
  pool.chunks.push_back(std::move(chunk));
  return range;
}

uint8_t* gpu_buffer_address(const gpu_buffer_range& range) {
  // The pool pointer is not tested here, so the range must be a live one.
  return range.pool->chunks[range.chunk].buffer.memory + range.offset;
}

void gpu_buffer_free(gpu_buffer_range& range) {
  if (!range.pool) return;
  gpu_buffer_pool& pool = *range.pool;
  if (range.chunk >= pool.chunks.size()) program_error("a buffer range outside its pool");
  range_give_back(pool.chunks[range.chunk].ranges, range.offset, range.size);
  if (pool.chunks.back().ranges.used_bytes == 0) {
    gpu_allocation_release(pool.chunks.back().buffer);
    pool.chunks.pop_back();
  }
  // Clearing the pool pointer makes another free of this same object return at once.
  range = gpu_buffer_range{};
}

}  // namespace tavrin
