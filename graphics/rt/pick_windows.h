// graphics/rt/pick_windows.h: the object ids under the mouse. After a
// traced frame, a window of at most 512 x 512 pixels of its object-id
// image around the mouse is kept with the frame's slot; a look-up asks the
// three slots from the newest back, among those whose frame is traced, for
// the first window holding the pixel. Nothing found: 0xFFFFFF.
//
// Window: width = min(512, image width), height likewise; centred on the
// position clamped into the image, then moved inside the image.
//
// Coordinates here are those of the traced image; the tracer traces at a
// fraction of the window's size, and callers scale window pixels first
// (trace_scale.h).
//
// Threads: the window and the copy are made for a slot that no other
// thread uses at the time; look-ups on the render thread read only slots
// whose frame is traced.
#pragma once
#include <cstdint>
#include <vector>

#include "graphics/rt/renderer.h"

namespace tavrin {

constexpr uint32_t pick_window_size = 512;
constexpr uint32_t no_object_id = 0xFFFFFF;

pick_window place_pick_window(uint32_t image_width, uint32_t image_height, int32_t x, int32_t y);

// The window's pixels of an image (width wide) into `out` (512 per row).
void copy_pick_window(const pick_window& window, const uint32_t* ids, uint32_t width, std::vector<uint32_t>& out);

struct pick_slot {
  pick_window window;         // width 0: none yet
  std::vector<uint32_t> ids;  // 512 x 512
};

// frame_index: the slot being recorded; fence_values: the last frame
// recorded in each slot; completed: the last traced fence value.
uint32_t read_object_id(const pick_slot slots[frame_slots], const uint64_t fence_values[frame_slots],
                        uint32_t frame_index, uint64_t completed, int32_t x, int32_t y);

}  // namespace tavrin
