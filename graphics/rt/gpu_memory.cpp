/*
 * Hands out zeroed, 64 KiB-rounded pieces of large blocks and takes them back. An allocation tries
 * the blocks in order and adds one only if none has room; its location names block and offset, and
 * a release uses that to return the range. Live counts are kept across all allocators, and now and
 * then a release also tries to drop the last block.
 */
#include "graphics/rt/gpu_memory.h"

#include <atomic>
#include <cstring>
#include <new>

#include "foundation/program_error.h"

namespace tavrin {

namespace {

std::atomic<int64_t> live_allocations{0}, live_blocks{0};
std::atomic<uint64_t> releases{0};
// Shared by all allocators, while trim looks only at the allocator whose release pushed the count
// past 1024.
uint32_t releases_since_trim = 0;  // render thread

void check_size(const gpu_heap_allocator& allocator, uint32_t size) {
  if (size == 0 || size % heap_unit != 0 || size > allocator.block_size)
    program_error("a heap range that is not a whole number of units within a block");
}

bool add_block(gpu_heap_allocator& allocator) {
  gpu_heap_block block;
  // The nothrow form returns null instead of throwing, so that the error handler is called. The
  // bytes are left unset; gpu_allocate clears each piece it places.
  block.memory.reset(new (std::nothrow) uint8_t[allocator.block_size]);
  if (!block.memory) {
    if (allocator.error_handler) allocator.error_handler(out_of_memory_code);
    return false;
  }
  range_block_init(block.ranges, allocator.block_size);
  allocator.blocks.push_back(std::move(block));
  live_blocks.fetch_add(1);
  return true;
}

// The last block goes when it is empty and the one before it is less than half used.
void trim(gpu_heap_allocator& allocator) {
  // Only the last block can go, since locations hold block indices and removing an earlier one
  // would shift those after it.
  size_t count = allocator.blocks.size();
  if (count < 2) return;
  if (allocator.blocks[count - 1].ranges.used_bytes != 0) return;
  if (allocator.blocks[count - 2].ranges.used_bytes >= allocator.block_size / 2) return;
  allocator.blocks.pop_back();
  live_blocks.fetch_sub(1);
}

}  // namespace

void gpu_heap_allocator_init(gpu_heap_allocator& allocator, heap_type type, heap_error_handler handler,
                             uint32_t power) {
  // At 16 a block is exactly one heap unit; up to 30 the size fits in 32 bits. Each power in the
  // range gives a multiple of heap_unit.
  if (power < 16 || power > 30) program_error("a heap block power outside 16..30");
  gpu_heap_allocator_clear(allocator);
  allocator.type = type;
  allocator.error_handler = handler;
  allocator.block_size = 1u << power;
}

void gpu_heap_allocator_clear(gpu_heap_allocator& allocator) {
  live_blocks.fetch_sub(int64_t(allocator.blocks.size()));
  allocator.blocks.clear();
}

uint64_t gpu_heap_allocate(gpu_heap_allocator& allocator, uint32_t size, bool from_top) {
  check_size(allocator, size);
  // Filling the lower blocks first lets the last one run empty, which trim depends on.
  for (size_t i = 0; i < allocator.blocks.size(); ++i) {
    int64_t offset = range_take(allocator.blocks[i].ranges, size, from_top);
    // Block 2 at offset 0x30000 becomes 0x200030000.
    if (offset != no_range) return uint64_t(i) << 32 | uint64_t(offset);
  }
  if (!add_block(allocator)) program_error("a heap block could not be made");
  size_t last = allocator.blocks.size() - 1;
  // Needs no test for no_range: the block is empty and check_size has limited size to a whole
  // block.
  int64_t offset = range_take(allocator.blocks[last].ranges, size, from_top);
  return uint64_t(last) << 32 | uint64_t(offset);
}

void gpu_heap_free(gpu_heap_allocator& allocator, uint64_t location, uint32_t size) {
  check_size(allocator, size);
  size_t block = size_t(location >> 32);
  if (block >= allocator.blocks.size()) program_error("a heap location outside the blocks");
  range_give_back(allocator.blocks[block].ranges, uint32_t(location), size);
}

uint8_t* gpu_heap_address(gpu_heap_allocator& allocator, uint64_t location) {
  // Growing the block list moves only the owning pointers, not the memory, so addresses already
  // handed out stay valid.
  return allocator.blocks[size_t(location >> 32)].memory.get() + uint32_t(location);
}

gpu_allocation gpu_allocate(gpu_heap_allocator& allocator, uint32_t requested, bool from_top) {
  // Rounded in 64 bits, so a request near 4 GiB cannot wrap to a small size. 70000 becomes 131072,
  // and 0 takes one full unit.
  uint64_t rounded = (uint64_t(requested) + heap_unit - 1) / heap_unit * heap_unit;
  if (rounded == 0) rounded = heap_unit;
  if (rounded > allocator.block_size) {
    if (allocator.error_handler) allocator.error_handler(out_of_memory_code);
    program_error("an object larger than a heap block");
  }
  gpu_allocation a;
  a.allocator = &allocator;
  a.size = uint32_t(rounded);
  a.requested_size = requested;
  a.location = gpu_heap_allocate(allocator, a.size, from_top);
  a.memory = gpu_heap_address(allocator, a.location);
  // Clears the whole rounded size, as the range may hold bytes of a released object.
  std::memset(a.memory, 0, a.size);
  live_allocations.fetch_add(1);
  return a;
}

void gpu_allocation_release(gpu_allocation& allocation) {
  // A record released before was zeroed and returns here uncounted; a copy of it made earlier
  // would not, and would free the range again.
  if (gpu_allocation_empty(allocation)) return;
  gpu_heap_allocator& allocator = *allocation.allocator;
  gpu_heap_free(allocator, allocation.location, allocation.size);
  live_allocations.fetch_sub(1);
  releases.fetch_add(1);
  if (++releases_since_trim > 1024) {
    releases_since_trim = 0;
    // Runs after the range is given back, so a block emptied by this very release can go.
    trim(allocator);
  }
  allocation = gpu_allocation{};
}

// Three separate loads: while the render thread works, the values may belong to slightly different
// moments.
gpu_memory_counters gpu_memory_counts() { return {live_allocations.load(), live_blocks.load(), releases.load()}; }

}  // namespace tavrin
