// The move/size loop: a left press on a window's caption or border, left to
// the default procedure, moves or sizes the window with the pointer until
// the button is released. Each pointer position is offered to the window's
// procedure as a placement; only what the procedure leaves is applied.
#include <algorithm>

#include "winsys/window_system.h"

namespace tavrin {

void window_system::start_move_size_loop(window_handle window, int64_t hit) {
  loop_ = {window, hit, pointer_x_, pointer_y_, rect(window)};
  set_capture(window);
}

void window_system::continue_move_size_loop(int32_t x, int32_t y) {
  int32_t dx = x - loop_.start_x, dy = y - loop_.start_y;
  window_rect r = loop_.start_rect;
  uint32_t flags = placement_no_z_order | placement_no_activate;
  int64_t hit = loop_.hit;
  if (hit == hit_caption) {
    r = {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
    flags |= placement_no_size;
  } else {
    if (hit == hit_left || hit == hit_top_left || hit == hit_bottom_left) r.left = std::min(r.left + dx, r.right - 1);
    if (hit == hit_right || hit == hit_top_right || hit == hit_bottom_right) r.right = std::max(r.right + dx, r.left + 1);
    if (hit == hit_top || hit == hit_top_left || hit == hit_top_right) r.top = std::min(r.top + dy, r.bottom - 1);
    if (hit == hit_bottom || hit == hit_bottom_left || hit == hit_bottom_right) r.bottom = std::max(r.bottom + dy, r.top + 1);
  }
  set_window_pos(loop_.window, r.left, r.top, r.width(), r.height(), flags);
}

void window_system::end_move_size_loop() {
  loop_ = {};
  release_capture();
}

}  // namespace tavrin
