/*
 * Decides where the main window goes and moves it, together with the dialogs that hang on its
 * edges. A requested rectangle is offered to the event handler as moved and resized events. The
 * handler answers by calling move_main_window and resize_main_window, which then write into the
 * pending offer instead of starting a new one. The decided outer rectangle is stored, dialogs are
 * shifted to follow it, and finally the host gets the matching client position and size. The state
 * is file-wide and unlocked, and the placement context, with its frame sizes, has to be set before
 * rectangles are converted.
 */
#include "client/core/main_window_placement.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "client/core/camera_inputs.h"
#include "client/core/client_stand_ins.h"
#include "client/core/preferences.h"
#include "client/core/window_event.h"
#include "gui/gui_scale.h"

namespace tavrin {

namespace {

placement_context context;
// Outer rectangle, frame and caption included, in desktop coordinates.
window_rect stored_rect;
// Non-null only while the events of an offer are being sent; it points at the caller's offer, so
// it must be cleared before that call returns.
main_window_offer* processing = nullptr;
bool minimised_flag = false;
bool maximise_pending = false;
bool dialogs_moving = false;

void send_placement_event(uint32_t kind, int32_t a, int32_t b) {
  if (context.send_event) context.send_event(kind, a, b);
}

window_rect offer_rect(const main_window_offer& offer) {
  return {offer.x, offer.y, offer.x + offer.width, offer.y + offer.height};
}

// Works in 64 bits so that far-apart coordinates cannot overflow. Both extents must be positive,
// since two negative ones would multiply into a false area.
int64_t overlap_area(const window_rect& a, const host_rect& b) {
  int64_t w = int64_t(std::min(a.right, b.right)) - std::max(a.left, b.left);
  int64_t h = int64_t(std::min(a.bottom, b.bottom)) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// Squared gap between the rectangles, 0 when they touch or overlap. Gaps of 30 and 40 give 2500;
// the root is not needed because results are only compared.
int64_t distance_to(const window_rect& a, const host_rect& b) {
  int64_t dx = std::max<int64_t>({0, int64_t(b.left) - a.right, int64_t(a.left) - b.right});
  int64_t dy = std::max<int64_t>({0, int64_t(b.top) - a.bottom, int64_t(a.top) - b.bottom});
  return dx * dx + dy * dy;
}

window_rect union_of(const window_rect& a, const window_rect& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

// One axis of a dialog's move: the dialog's near and far sides (lo, hi), the
// main window's inside edges before (inside_lo, inside_hi), the moves of the
// main window's two outer edges, and the bounds it may be pushed to.
void follow_axis(int32_t& lo, int32_t& hi, bool resizable, int32_t inside_lo, int32_t inside_hi, int32_t lo_shift,
                 int32_t hi_shift, int32_t bound_lo, int32_t bound_hi) {
  // d1 and d2 measure a dialog lying inside the main window against the near and far edge, d3 and
  // d4 one docked outside them. The closest edge decides the shift, and a tie goes to the far
  // edge. With inside edges 8 and 792, a dialog at 592..792 has d2 = 0, so it follows the far
  // edge.
  int32_t d1 = std::abs(inside_lo - lo), d2 = std::abs(inside_hi - hi);
  int32_t d3 = std::abs(inside_lo - hi), d4 = std::abs(inside_hi - lo);
  int32_t shift = std::min(d2, d4) > std::min(d1, d3) ? lo_shift : hi_shift;
  // A resizable dialog stretches, because a side within 2 pixels of its own inside edge follows
  // that edge alone. At 8..792 with only the far edge moving by 100, it becomes 8..892.
  int32_t lo_move = d1 < 3 && resizable ? lo_shift : shift;
  int32_t hi_move = d2 < 3 && resizable ? hi_shift : shift;
  auto limit = [&](int32_t move) {
    // A dialog already beyond the bound gets 0 here, so it is neither pushed further out nor
    // pulled back.
    if (move < 0) return std::max(move, std::min(0, bound_lo - lo));
    return std::min(move, std::max(0, bound_hi - hi));
  };
  // Both moves are limited before either side changes, because limit reads lo and hi by reference.
  lo_move = limit(lo_move);
  hi_move = limit(hi_move);
  lo += lo_move;
  hi += hi_move;
}

// Only left and top carry meaning; right and bottom are left at 0.
window_rect client_origin_of(const window_rect& outer, const frame_metrics& f) {
  return {outer.left + f.frame_x, outer.top + f.frame_y + f.caption, 0, 0};
}

// The cast keeps the bit pattern, so a negative position such as -8 is stored as 4294967288.
void set_preference_i32(size_t offset, int32_t value) { set_preference_u32(offset, uint32_t(value)); }

}  // namespace

renderer_size_request renderer_size;

void set_placement_context(const placement_context& next) { context = next; }
placement_context& current_placement_context() { return context; }

// The bottom border stands for the horizontal frame on both ends, and what the top has beyond it
// is the caption: top 31 and bottom 8 give frame_y 8 and caption 23.
frame_metrics read_frame_metrics(const window_host& host) {
  host_rect extents = host.frame_extents();
  frame_metrics f;
  f.frame_x = extents.left;
  f.frame_y = extents.bottom;
  f.caption = std::max(0, extents.top - extents.bottom);
  return f;
}

window_rect stored_main_window_rect() { return stored_rect; }
// Replaces the rectangle without moving dialogs, unlike store_main_window_rect.
void set_stored_main_window_rect(const window_rect& rect) { stored_rect = rect; }

window_rect host_outer_rect() {
  if (!context.host) return stored_rect;
  host_rect client = context.host->client_rect();
  const frame_metrics& f = context.frames;
  return {client.left - f.frame_x, client.top - f.frame_y - f.caption, client.right + f.frame_x,
          client.bottom + f.frame_y};
}

bool placement_in_progress() { return processing != nullptr; }

// Treats p as a request on entry and as the decision on return. An early return leaves p as it
// was, and cleared flags tell the caller that a decision was made.
void offer_main_window_placement(main_window_offer& p) {
  if ((p.flags & placement_no_size) && (p.flags & placement_no_move)) return;
  if (p.x == minimised_x) {
    minimised_flag = true;
    send_placement_event(event_minimised, 0, 0);
    return;
  }
  window_rect stored = stored_rect;
  window_rect r{p.x, p.y, 0, 0};
  if (p.flags & placement_no_move) r = {stored.left, stored.top, 0, 0};
  int32_t width = (p.flags & placement_no_size) ? stored.width() : p.width;
  int32_t height = (p.flags & placement_no_size) ? stored.height() : p.height;
  r.right = r.left + width;
  r.bottom = r.top + height;
  // The offer is reset to the current rectangle before the events go out, so a handler that does
  // not answer leaves the window where it is.
  p.x = stored.left;
  p.y = stored.top;
  p.width = stored.width();
  p.height = stored.height();
  if (maximise_pending) {
    // The requested rectangle now serves only to pick the monitor. The frame is hung outside the
    // work area: 0,0,1920,1040 with frames of 8 becomes -8,-8,1928,1048. The request is used up by
    // this one offer.
    window_rect w = monitor_work_area(r);
    const frame_metrics& f = context.frames;
    r = {w.left - f.frame_x, w.top - f.frame_y, w.right + f.frame_x, w.bottom + f.frame_y};
    maximise_pending = false;
  }
  processing = &p;
  bool was_minimised = minimised_flag;
  // Coming back from minimised sends both events even when the rectangle is unchanged.
  if (r.left != p.x || r.top != p.y || was_minimised) send_placement_event(event_moved, r.left, r.top);
  if (r.width() != p.width || r.height() != p.height || was_minimised)
    send_placement_event(event_resized, r.width(), r.height());
  minimised_flag = false;
  processing = nullptr;
  // Stores what the handler left in p, not the requested r.
  store_main_window_rect(offer_rect(p));
  p.flags &= ~uint32_t(placement_no_size | placement_no_move);
}

void place_main_window(const main_window_offer& offer) {
  main_window_offer decided = offer;
  offer_main_window_placement(decided);
  // A flag still set means the offer was ignored or was a minimise, so there is nothing to apply.
  if (decided.flags & (placement_no_size | placement_no_move)) return;
  apply_main_window_rect(offer_rect(decided));
}

void apply_main_window_rect(const window_rect& rect) {
  const frame_metrics& f = context.frames;
  // Converts outer to client size and keeps it at least 1 pixel, even for a rectangle smaller than
  // its frame.
  int32_t client_width = std::max(1, rect.width() - 2 * f.frame_x);
  int32_t client_height = std::max(1, rect.height() - 2 * f.frame_y - f.caption);
  if (context.host) {
    host_rect now = context.host->client_rect();
    int32_t x = rect.left + f.frame_x, y = rect.top + f.frame_y + f.caption;
    if (now.left != x || now.top != y) context.host->move_to(x, y);
    if (now.width() != client_width || now.height() != client_height)
      context.host->resize(client_width, client_height);
  }
  if (context.apply_client_size) context.apply_client_size(client_width, client_height);
}

void move_main_window(int32_t x, int32_t y) {
  if (processing) {
    processing->x = x;
    processing->y = y;
    return;
  }
  place_main_window({x, y, 0, 0, placement_no_size});
}

void resize_main_window(int32_t width, int32_t height) {
  if (processing) {
    processing->width = width;
    processing->height = height;
    return;
  }
  place_main_window({0, 0, width, height, placement_no_move});
}

void set_maximise_pending() { maximise_pending = true; }

void store_main_window_rect(const window_rect& rect) {
  if (rect == stored_rect) return;
  // Including the new rectangle itself lets dialogs stay with a main window that reaches past the
  // work area.
  window_rect bounds = union_of(rect, monitor_work_area(rect));
  // Dialogs must move before stored_rect changes, since they are measured against the old
  // rectangle. The flag stops a nested store from moving them a second time.
  if (!dialogs_moving) {
    dialogs_moving = true;
    move_dialogs_with_main_window(rect, bounds);
    dialogs_moving = false;
  }
  stored_rect = rect;
}

window_rect monitor_work_area(const window_rect& rect) {
  std::vector<display_info> displays;
  if (context.host) displays = context.host->displays();
  // Without a display list the rectangle is its own work area, so nothing gets limited.
  if (displays.empty()) return rect;
  const display_info* best = &displays[0];
  int64_t best_overlap = -1;
  int64_t best_distance = std::numeric_limits<int64_t>::max();
  for (const display_info& display : displays) {
    int64_t overlap = overlap_area(rect, display.bounds);
    int64_t distance = distance_to(rect, display.bounds);
    // Starting at -1 makes the first display win at first. Larger overlap then decides, equal
    // positive overlap keeps the earlier display, and distance counts only while nothing overlaps.
    if (overlap > best_overlap || (overlap == 0 && best_overlap == 0 && distance < best_distance)) {
      best = &display;
      best_overlap = overlap;
      best_distance = distance;
    }
  }
  const host_rect& work = best->usable_bounds;
  return {work.left, work.top, work.right, work.bottom};
}

void fit_rect_to_monitor(int32_t& x, int32_t& y, int32_t& width, int32_t& height) {
  window_rect area = monitor_work_area({x, y, x + width, y + height});
  const frame_metrics& f = context.frames;
  // The frame may hang outside the work area. With work 0..1920 and frames of 8, a window at x 100
  // of width 2000 is cut to 1936 and moved to -8.
  area = {area.left - f.frame_x, area.top - f.frame_y, area.right + f.frame_x, area.bottom + f.frame_y};
  width = std::min(width, area.width());
  height = std::min(height, area.height());
  if (x + width > area.right) x = area.right - width;
  if (y + height > area.bottom) y = area.bottom - height;
  if (x < area.left) x = area.left;
  if (y < area.top) y = area.top;
}

window_rect dialog_rect_after_main_move(const window_rect& dialog, bool resizable, const window_rect& old_main,
                                        const window_rect& new_main, const window_rect& bounds,
                                        const frame_metrics& frames) {
  window_rect d = dialog;
  follow_axis(d.top, d.bottom, resizable, old_main.top + frames.frame_y + frames.caption,
              old_main.bottom - frames.frame_y, new_main.top - old_main.top, new_main.bottom - old_main.bottom,
              bounds.top, bounds.bottom);
  follow_axis(d.left, d.right, resizable, old_main.left + frames.frame_x, old_main.right - frames.frame_x,
              new_main.left - old_main.left, new_main.right - old_main.right, bounds.left, bounds.right);
  return d;
}

void move_dialogs_with_main_window(const window_rect& new_main, const window_rect& bounds) {
  if (!context.dialogs || !context.dialog_rect || !context.move_dialog) return;
  const frame_metrics& f = context.frames;
  window_rect old_origin = client_origin_of(stored_rect, f);
  window_rect new_origin = client_origin_of(new_main, f);
  for (uint64_t dialog : context.dialogs()) {
    window_rect inside = context.dialog_rect(dialog);
    // Dialog rectangles are relative to the main window's client origin, so they are converted
    // with the old origin and back with the new one. If the main window and a dialog both shift by
    // 50, the relative rectangle is unchanged and no move is sent.
    window_rect desktop{inside.left + old_origin.left, inside.top + old_origin.top, inside.right + old_origin.left,
                        inside.bottom + old_origin.top};
    bool resizable = context.dialog_resizable && context.dialog_resizable(dialog);
    window_rect moved = dialog_rect_after_main_move(desktop, resizable, stored_rect, new_main, bounds, f);
    window_rect back{moved.left - new_origin.left, moved.top - new_origin.top, moved.right - new_origin.left,
                     moved.bottom - new_origin.top};
    if (!(back == inside)) context.move_dialog(dialog, back);
  }
}

void maximise_to_work_area(int32_t client_width, int32_t client_height, bool chat_edition) {
  window_rect work = monitor_work_area({0, 0, client_width, client_height});
  move_main_window(work.left, work.top);
  resize_main_window(work.width(), work.height());
  set_preference_i32(preference::window_x, work.left);
  set_preference_i32(preference::window_y, work.top);
  set_preference_i32(preference::window_width, work.width());
  set_preference_i32(preference::window_height, work.height());
  if (chat_edition) {
    // For a work area of 1920 by 1040 this stores 1500 and 690; small screens stop at 200.
    set_preference_i32(preference::conversation_width, std::max(work.width() - 420, 200));
    set_preference_i32(preference::conversation_height, std::max(work.height() - 350, 200));
  }
  save_preferences();
}

void get_main_client_size(int32_t& width, int32_t& height, bool unscaled) {
  const frame_metrics& f = context.frames;
  // During an offer the pending size is reported, so a handler sees what it has just set before
  // the host window changes.
  if (processing) {
    width = processing->width - 2 * f.frame_x;
    height = processing->height - 2 * f.frame_y - f.caption;
  } else if (context.host) {
    host_rect client = context.host->client_rect();
    width = client.width();
    height = client.height();
  } else {
    width = stored_rect.width() - 2 * f.frame_x;
    height = stored_rect.height() - 2 * f.frame_y - f.caption;
  }
  if (unscaled) {
    width = gui_unscale(width);
    height = gui_unscale(height);
  }
}

void get_window_frame_size(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom) {
  frame_metrics f = context.host ? read_frame_metrics(*context.host) : context.frames;
  left = right = f.frame_x;
  top = f.caption + f.frame_y;
  bottom = f.frame_y;
}

// A zero size is raised to 1. The first changed mark is set on each call, the second only when the
// size differs from the last one passed.
void pass_client_size_to_renderer(int32_t width, int32_t height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  renderer_size.width = width;
  renderer_size.height = height;
  renderer_size.changed = true;
  if (renderer_size.second_width != width || renderer_size.second_height != height) {
    renderer_size.second_width = width;
    renderer_size.second_height = height;
    renderer_size.second_changed = true;
  }
}

void set_camera_pause(bool off) { set_camera_pause_count(off ? std::numeric_limits<int32_t>::max() : 3); }

}  // namespace tavrin
