/*
 * Builds one picture of the client area from the windows' own surfaces. present_windows takes a
 * snapshot, compose_frame paints the background and then the layers from the bottom up, and the
 * finished frame goes to the host. A snapshot points at the surfaces without copying their pixels,
 * so it has to be drawn while those surfaces still exist.
 */
#include "winsys/compositor.h"

#include <algorithm>
#include <cstring>

namespace tavrin {

namespace {

// (s * a + d * (255 - a)) / 255 per channel, two channels at a time; alpha of the result 255.
inline uint32_t blend_pixel(uint32_t s, uint32_t d, uint32_t a, uint32_t inverse) {
  // Red and blue share one word in 16-bit lanes. A lane reaches at most 255 * 255 + 128 = 65153,
  // so blue never carries into red.
  uint32_t rb = (s & 0x00FF00FFu) * a + (d & 0x00FF00FFu) * inverse + 0x00800080u;
  // Divides by 255 with rounding and no division: for s = 200, d = 100, a = 128 the lane holds
  // 38428, and (38428 + 150) >> 8 = 150.
  rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
  uint32_t g = ((s >> 8) & 0xFFu) * a + ((d >> 8) & 0xFFu) * inverse + 0x80u;
  g = ((g + (g >> 8)) >> 8) & 0xFFu;
  return 0xFF000000u | rb | (g << 8);
}

window_layer layer_of(window_system& system, window_handle window) {
  window_layer layer;
  layer.window = window;
  layer.rect = system.rect(window);
  layer.alpha = system.alpha(window);
  layer.surface = system.surface(window);
  // Taking the dirty rectangle also starts a new one, so a second snapshot reports just the later
  // changes.
  layer.dirty = system.take_dirty(window);
  return layer;
}

}  // namespace

frame_snapshot take_snapshot(window_system& system) {
  frame_snapshot snapshot;
  window_handle main = system.main_window();
  if (!main) return snapshot;
  snapshot.background = layer_of(system, main);
  snapshot.width = snapshot.background.rect.width();
  snapshot.height = snapshot.background.rect.height();
  std::vector<window_handle> order = system.z_order();
  // The z-order is walked backwards because the layers must come bottom first.
  for (auto at = order.rbegin(); at != order.rend(); ++at)
    if (*at != main && system.visible(*at)) snapshot.layers.push_back(layer_of(system, *at));
  return snapshot;
}

void blend_surface(bgra_surface& frame, const bgra_surface& source, int32_t x, int32_t y, uint8_t alpha) {
  // Clips to the frame: at x = -10, left is 0 and each row is read from source column 10.
  int32_t left = std::max(x, 0), top = std::max(y, 0);
  int32_t right = std::min(x + source.width, frame.width), bottom = std::min(y + source.height, frame.height);
  if (right <= left || bottom <= top || alpha == 0) return;
  size_t count = size_t(right - left);
  uint32_t a = alpha, inverse = 255u - alpha;
  for (int32_t row = top; row < bottom; ++row) {
    const uint32_t* from = source.row(row - y) + (left - x);
    uint32_t* to = frame.row(row) + left;
    if (alpha == 255) {
      std::memcpy(to, from, count * 4);
      continue;
    }
    for (size_t i = 0; i < count; ++i) to[i] = blend_pixel(from[i], to[i], a, inverse);
  }
}

void compose_frame(const frame_snapshot& snapshot, bgra_surface& frame) {
  // A frame of the right size keeps its old pixels until the background covers them.
  if (frame.width != snapshot.width || frame.height != snapshot.height)
    frame.resize(snapshot.width, snapshot.height);
  if (snapshot.background.surface)
    blend_surface(frame, *snapshot.background.surface, 0, 0, 255);
  else
    frame.fill(0xFF000000u);
  for (const window_layer& layer : snapshot.layers)
    if (layer.surface) blend_surface(frame, *layer.surface, layer.rect.left, layer.rect.top, layer.alpha);
}

void present_windows(window_system& system, bgra_surface& frame) {
  compose_frame(take_snapshot(system), frame);
  system.host().present(frame.view());
}

}  // namespace tavrin
