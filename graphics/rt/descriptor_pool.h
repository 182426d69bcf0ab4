// graphics/rt/descriptor_pool.h: the numbers by which the tracer's records
// name buffers and textures (LINK records hold them directly). Numbers 0..21
// are the frame's fixed ones (targets, and six per frame slot from 4); the
// pool hands out 22 .. 999,998, freed numbers first; freeing the highest
// number handed out lowers the next one instead.
//
// Threads: the render thread.
#pragma once
#include <cstdint>
#include <vector>

namespace tavrin {

constexpr uint32_t first_pool_descriptor = 22;
constexpr uint32_t descriptor_pool_end = 999999;

struct descriptor_pool {
  std::vector<uint32_t> free_stack;
  uint32_t next = first_pool_descriptor;
  uint32_t end = descriptor_pool_end;
};

// The fixed descriptors of frame slot f: the scene structure at 4 + 6f,
// the constants at 5 + 6f, links, environments, materials, lights after.
constexpr uint32_t frame_descriptor(uint32_t slot, uint32_t which) { return 4 + 6 * slot + which; }

void descriptor_pool_reset(descriptor_pool& pool);
// A full pool is a program error.
uint32_t descriptor_allocate(descriptor_pool& pool);
void descriptor_free(descriptor_pool& pool, uint32_t index);

}  // namespace tavrin
