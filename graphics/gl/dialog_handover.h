// graphics/gl/dialog_handover.h: the client's visible windows handed from
// the window thread to the render thread, which draws them over the 3D view.
//
// The window thread calls hand_over_dialogs with its winsys snapshot: each
// visible window keeps a copy of its pixels here, refreshed only in its
// dirty rectangle (the whole copy when its size changed), and the z-order,
// rectangles and alpha of the snapshot replace the previous ones. The
// render thread visits the layers under the same lock, bottom first, with
// the rectangle changed since its last visit.
//
// Threads: hand_over_dialogs on the window thread; visit_dialog_layers on
// the render thread; one lock between them.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "winsys/compositor.h"

namespace tavrin {

struct dialog_layer {
  uint64_t window = 0;
  window_rect rect;                // client-area pixels
  uint8_t alpha = 255;
  int32_t width = 0, height = 0;   // of `pixels`
  std::vector<uint32_t> pixels;    // 0xAARRGGBB, rows top down
  window_rect changed;             // window-relative, not yet visited
};

void hand_over_dialogs(const frame_snapshot& snapshot);

// Calls `visit` for every layer, bottom first, then marks them visited.
void visit_dialog_layers(const std::function<void(const dialog_layer&)>& visit);

// The count of windows handed over (tests).
size_t dialog_layer_count();
// Forgets every layer (a new engine start, tests).
void clear_dialog_layers();

}  // namespace tavrin
