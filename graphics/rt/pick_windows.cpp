/*
 * Keeps a square of object ids around a position and later answers which id lies at a pixel. Each
 * stored window has a fixed row length of pick_window_size, whatever its real width, so copying
 * and look-up must use the same stride.
 */
#include "graphics/rt/pick_windows.h"

#include <algorithm>
#include <cstring>

namespace tavrin {

pick_window place_pick_window(uint32_t image_width, uint32_t image_height, int32_t x, int32_t y) {
  pick_window w;
  w.width = std::min(pick_window_size, image_width);
  w.height = std::min(pick_window_size, image_height);
  int32_t cx = std::clamp(x, 0, int32_t(image_width) - 1);
  int32_t cy = std::clamp(y, 0, int32_t(image_height) - 1);
  w.left = std::max(cx - int32_t(pick_window_size / 2), 0);
  w.top = std::max(cy - int32_t(pick_window_size / 2), 0);
  // Near the right edge the window slides back: in an image 1920 wide, x = 1900 gives left 1644,
  // which becomes 1408.
  if (uint32_t(w.left) + w.width > image_width) w.left = int32_t(image_width - w.width);
  if (uint32_t(w.top) + w.height > image_height) w.top = int32_t(image_height - w.height);
  return w;
}

void copy_pick_window(const pick_window& w, const uint32_t* ids, uint32_t width, std::vector<uint32_t>& out) {
  out.assign(size_t(pick_window_size) * pick_window_size, no_object_id);
  for (uint32_t row = 0; row < w.height; ++row)
    std::memcpy(&out[size_t(row) * pick_window_size], ids + (size_t(w.top) + row) * width + size_t(w.left),
                w.width * sizeof(uint32_t));
}

uint32_t read_object_id(const pick_slot slots[frame_slots], const uint64_t fence_values[frame_slots],
                        uint32_t frame_index, uint64_t completed, int32_t x, int32_t y) {
  uint32_t slot = frame_index;
  for (uint32_t step = 0; step < frame_slots; ++step) {
    // Steps backwards with wrap-around: with three slots and frame_index 0 the order is 2, 1, 0,
    // so the slot being recorded comes last.
    slot = slot == 0 ? frame_slots - 1 : slot - 1;
    const pick_slot& s = slots[slot];
    if (completed < fence_values[slot] || s.window.width == 0) continue;
    const pick_window& w = s.window;
    if (x < w.left || x >= w.left + int32_t(w.width) || y < w.top || y >= w.top + int32_t(w.height)) continue;
    return s.ids[size_t(y - w.top) * pick_window_size + size_t(x - w.left)];
  }
  return no_object_id;
}

}  // namespace tavrin
