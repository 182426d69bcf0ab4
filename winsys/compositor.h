// winsys/compositor.h: the picture of the client area. The main window's
// surface is the background; the visible windows are laid over it from the
// bottom of the z-order up, each blended with its alpha (its surface's
// pixels are taken as opaque) and clipped to the client area.
//
// take_snapshot gives the same thing as data (surfaces, rectangles, alpha,
// z-order, what changed since the last snapshot) for a renderer that draws
// the windows itself; compose_frame draws it in software; present_windows
// composes and hands the frame to the host. Window thread only.
#pragma once
#include <vector>

#include "winsys/window_system.h"

namespace tavrin {

struct window_layer {
  window_handle window = 0;
  window_rect rect;          // screen coordinates
  uint8_t alpha = 255;
  const bgra_surface* surface = nullptr;
  window_rect dirty;         // window-relative, changed since the last snapshot
};

struct frame_snapshot {
  int32_t width = 0, height = 0;  // the client area
  window_layer background;        // the main window
  std::vector<window_layer> layers;  // bottom first
};

frame_snapshot take_snapshot(window_system& system);

// Blends `source` (opaque pixels) at (x, y) of `frame` with a constant alpha.
void blend_surface(bgra_surface& frame, const bgra_surface& source, int32_t x, int32_t y, uint8_t alpha);

void compose_frame(const frame_snapshot& snapshot, bgra_surface& frame);

// Composes every window into `frame` and presents it.
void present_windows(window_system& system, bgra_surface& frame);

}  // namespace tavrin
