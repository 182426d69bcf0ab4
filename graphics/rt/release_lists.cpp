/*
 * Returns everything queued in one frame's lists to its owners, then empties the lists so that
 * nothing is given back twice.
 */
#include "graphics/rt/release_lists.h"

namespace tavrin {

void release_frame_lists(frame_release_lists& lists, descriptor_pool& descriptors) {
  for (gpu_allocation& allocation : lists.allocations) gpu_allocation_release(allocation);
  for (uint32_t index : lists.descriptors) descriptor_free(descriptors, index);
  for (gpu_buffer_range& range : lists.buffer_ranges) gpu_buffer_free(range);
  lists.allocations.clear();
  lists.descriptors.clear();
  lists.buffer_ranges.clear();
}

}  // namespace tavrin
