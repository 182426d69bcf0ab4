/*
 * Keeps one list of window layers, bottom first, that a snapshot replaces and a visit reads, all
 * under one mutex. A handover rebuilds the list in snapshot order, moving each known window's old
 * layer into it so that only the dirty rows need copying. Rectangles still unvisited are joined
 * with the new ones, so no change is lost when several snapshots arrive between two visits.
 */
#include "graphics/gl/dialog_handover.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace tavrin {

namespace {

std::mutex handover_lock;
std::vector<dialog_layer> layers;  // guarded by handover_lock, bottom first

// An empty rectangle adds nothing; {0, 0, 10, 10} with {20, 5, 30, 15} gives {0, 0, 30, 15}.
window_rect united(const window_rect& a, const window_rect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

window_rect clipped(const window_rect& r, int32_t width, int32_t height) {
  window_rect c{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, width), std::min(r.bottom, height)};
  if (c.empty()) return {};
  return c;
}

void copy_rows(dialog_layer& layer, const bgra_surface& surface, const window_rect& r) {
  for (int32_t y = r.top; y < r.bottom; ++y)
    std::memcpy(layer.pixels.data() + size_t(y) * size_t(layer.width) + size_t(r.left), surface.row(y) + r.left,
                size_t(r.width()) * 4);
}

dialog_layer refreshed(dialog_layer previous, const window_layer& from) {
  previous.window = from.window;
  previous.rect = from.rect;
  previous.alpha = from.alpha;
  const bgra_surface& surface = *from.surface;
  if (previous.width != surface.width || previous.height != surface.height) {
    previous.width = surface.width;
    previous.height = surface.height;
    previous.pixels = surface.pixels;
    previous.changed = {0, 0, surface.width, surface.height};
    return previous;
  }
  // copy_rows checks no bounds, so the rectangle is cut to the surface first.
  window_rect dirty = clipped(from.dirty, surface.width, surface.height);
  if (dirty.empty()) return previous;
  copy_rows(previous, surface, dirty);
  previous.changed = united(previous.changed, dirty);
  return previous;
}

}  // namespace

void hand_over_dialogs(const frame_snapshot& snapshot) {
  std::lock_guard<std::mutex> hold(handover_lock);
  std::vector<dialog_layer> next;
  next.reserve(snapshot.layers.size());
  for (const window_layer& layer : snapshot.layers) {
    if (!layer.surface) continue;
    auto old = std::find_if(layers.begin(), layers.end(), [&](const dialog_layer& l) { return l.window == layer.window; });
    // A window not seen before starts from a 0 x 0 layer, so a surface of any other size is taken
    // whole.
    next.push_back(refreshed(old == layers.end() ? dialog_layer{} : std::move(*old), layer));
  }
  layers = std::move(next);
}

void visit_dialog_layers(const std::function<void(const dialog_layer&)>& visit) {
  std::lock_guard<std::mutex> hold(handover_lock);
  for (dialog_layer& layer : layers) {
    // The lock is held here and is not recursive, so the callback must not call back into these
    // functions.
    visit(layer);
    layer.changed = {};
  }
}

size_t dialog_layer_count() {
  std::lock_guard<std::mutex> hold(handover_lock);
  return layers.size();
}

void clear_dialog_layers() {
  std::lock_guard<std::mutex> hold(handover_lock);
  layers.clear();
}

}  // namespace tavrin
