// graphics/rt/gpu_memory.h: the renderer's memory for buffers, textures and
// acceleration structures, held in large blocks of CPU memory that the
// renderer divides itself (range_allocator.h), in units of 64 KiB.
//
// A location is block index << 32 | byte offset in the block. Long-lived
// objects are taken from the bottom of a block, short-lived ones from its
// top, so per-frame memory does not break up the room of lasting objects.
// A block is added when none has room; the last block is given back (trim)
// once every 1024 releases when it is empty and the one before it is less
// than half used.
//
// A block that cannot be made calls the allocator's error handler with
// out_of_memory_code (the renderer's handler ends the program with the
// out-of-memory message).
//
// Threads: the render thread; the counters may be read from any thread.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/rt/range_allocator.h"

namespace tavrin {

constexpr uint32_t heap_unit = 65536;
constexpr uint32_t out_of_memory_code = 0x8007000Eu;

enum class heap_type : uint32_t { default_heap = 1, upload = 2, readback = 3 };

// Block powers of the renderer's three allocators.
constexpr uint32_t default_heap_power = 29, upload_heap_power = 28, readback_heap_power = 16;

struct gpu_heap_block {
  range_block ranges;
  std::unique_ptr<uint8_t[]> memory;
};

using heap_error_handler = void (*)(uint32_t code);

struct gpu_heap_allocator {
  std::vector<gpu_heap_block> blocks;
  heap_type type = heap_type::default_heap;
  heap_error_handler error_handler = nullptr;
  uint32_t block_size = 0;
};

// One placed object; all zero means nothing.
struct gpu_allocation {
  uint8_t* memory = nullptr;
  gpu_heap_allocator* allocator = nullptr;
  uint64_t location = 0;
  uint32_t size = 0;            // taken, a multiple of heap_unit
  uint32_t requested_size = 0;  // asked for
};

// power: 16..30 (else a program error).
void gpu_heap_allocator_init(gpu_heap_allocator& allocator, heap_type type, heap_error_handler handler,
                             uint32_t power);
// Gives back every block (the renderer's stop; nothing may be in use).
void gpu_heap_allocator_clear(gpu_heap_allocator& allocator);

// size: a non-zero multiple of heap_unit, at most block_size (else a program error).
uint64_t gpu_heap_allocate(gpu_heap_allocator& allocator, uint32_t size, bool from_top);
void gpu_heap_free(gpu_heap_allocator& allocator, uint64_t location, uint32_t size);
uint8_t* gpu_heap_address(gpu_heap_allocator& allocator, uint64_t location);

// Places `requested` bytes (rounded up to heap_unit), zero-filled.
gpu_allocation gpu_allocate(gpu_heap_allocator& allocator, uint32_t requested, bool from_top);
// Frees at once (through the release lists, or when nothing runs); zeroes the record.
void gpu_allocation_release(gpu_allocation& allocation);
inline bool gpu_allocation_empty(const gpu_allocation& a) { return a.allocator == nullptr; }

// Live objects and blocks of every allocator, for tests and reports.
struct gpu_memory_counters {
  int64_t live_allocations = 0;
  int64_t live_blocks = 0;
  uint64_t releases = 0;
};
gpu_memory_counters gpu_memory_counts();

}  // namespace tavrin
