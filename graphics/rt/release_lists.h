// graphics/rt/release_lists.h: what a frame slot gives back once the frame
// recorded in it has been traced. Every replaced or released object goes on
// the list of the frame being recorded, never straight back: the frame
// being traced may still read it.
//
// Threads: the render thread.
#pragma once
#include <cstdint>
#include <vector>

#include "graphics/rt/buffer_pool.h"
#include "graphics/rt/descriptor_pool.h"
#include "graphics/rt/gpu_memory.h"

namespace tavrin {

struct frame_release_lists {
  std::vector<uint32_t> descriptors;
  std::vector<gpu_allocation> allocations;
  std::vector<gpu_buffer_range> buffer_ranges;
};

// Gives back every queued allocation, descriptor and buffer range; empties the lists.
void release_frame_lists(frame_release_lists& lists, descriptor_pool& descriptors);

}  // namespace tavrin
