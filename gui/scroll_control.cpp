/*
 * Implements vertical and horizontal scroll bars as controls whose scroll_record holds a total, a
 * page and a position counted from 1. Key, wheel, press and drag input is turned into a new
 * position and goes through one function, which stores it, redraws the bar and sends a scroll
 * event with the position counted from 0. Programmatic setters redraw but send no event. Press and
 * drag share the thumb geometry, and a drag lives in the record from the press on the thumb until
 * the release.
 */
#include "gui/scroll_control.h"

#include <algorithm>

#include "foundation/program_error.h"
#include "gui/dialog_events.h"
#include "gui/dialogs.h"
#include "gui/gui_scale.h"
#include "winsys/key_code.h"

namespace tavrin {

namespace {

// Windows virtual-key codes; prior and next are Page Up and Page Down.
constexpr uint32_t vk_prior = 0x21, vk_next = 0x22, vk_end = 0x23, vk_home = 0x24, vk_up = 0x26, vk_down = 0x28;
constexpr uint32_t key_of(uint32_t vk) { return key_bit_key + vk; }

control_record& scroll_control(int32_t id) { return find_control_of_kind(id, kind_scroll); }

// The position at which the last page is shown: a total of 100 and a page of 10 give 91. If
// everything fits on one page it is 1.
int32_t last_position(const scroll_record& s) { return std::max(s.total - s.page + 1, 1); }

int32_t bar_length(const control_record& control, const scroll_record& s) {
  return s.vertical ? control.y_size : control.x_size;
}

// An unchanged position neither redraws nor sends an event, so input at either end of the range is
// silent. The new position is stored before the event goes out, so a handler that reads the record
// sees it.
void moved(control_record& control, scroll_record& s, int32_t position) {
  if (position == s.position) return;
  s.position = position;
  invalidate_control(kind_scroll, control);
  dialog_event event;
  event.data[3] = event.data[4] = position - 1;
  send_control_event(dialog_event_scroll, event, kind_scroll, control);
}

void scroll_up(control_record& control, scroll_record& s, int32_t n) {
  moved(control, s, std::max(s.position - n, 1));
}

// With total 100, page 10 and position 88, moving by 10 gives 98, whose page would end at 107, so
// it falls back to 91. The final lower bound matters when the page is larger than the total.
void scroll_down(control_record& control, scroll_record& s, int32_t n) {
  int32_t position = s.position + n;
  if (position + s.page - 1 > s.total) position = s.total - s.page + 1;
  moved(control, s, std::max(position, 1));
}

void create_bar(int32_t vertical, int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t arrow_box,
                int32_t id) {
  require_current_dialog();
  const int32_t along = vertical ? y_size : x_size;
  // The limits are checked in unscaled units, before gui_scale is applied, and match the range
  // named in the message: 4 to along - 5.
  if (arrow_box < 4 || arrow_box >= along - 4)
    gui_fatal_error(vertical ? "arrow_box_height (=%d) must be in range %d .. %d"
                             : "arrow_box_width (=%d) must be in range %d .. %d",
                    arrow_box, 4, along - 5);
  auto control = new_control_record(kind_scroll, x, y, x_size, y_size, id);
  auto s = std::make_unique<scroll_record>();
  s->vertical = vertical;
  s->arrow_box = gui_scale(arrow_box);
  control->kind_data = std::move(s);
  const int32_t sc = gui_scale_factor;
  add_new_control(std::move(control), 4 * sc, 4 * sc);
}

}  // namespace

// Works out the thumb's length and its offset from the end of the first arrow box. A bar of 200
// with arrow boxes of 20 has a track of 160; page 10 of total 100 gives length 16 and 144 free,
// and position 46 gives offset 144 * 45 / 90 = 72. The products are 64-bit because track times
// page can exceed 32 bits.
thumb_geometry scroll_thumb_geometry(int32_t page, int32_t total, int32_t first, int32_t arrow_box,
                                     int32_t bar_length) {
  thumb_geometry g;
  const int32_t track = std::max(bar_length - 2 * arrow_box, 0);
  int32_t length = total >= 1 ? int32_t(int64_t(track) * page / total) : track;
  // The minimum keeps the thumb visible for a huge total; the track limit is applied last, so it
  // wins on a very short bar.
  length = std::min(std::max(length, 4 * gui_scale_factor), track);
  g.length = length;
  g.free = track - length;
  const int32_t span = total - page;
  g.offset = span >= 1 ? int32_t(int64_t(g.free) * (first - 1) / span) : 0;
  // A position beyond the current range, possible after the total shrinks, still puts the thumb at
  // the end of its track.
  g.offset = std::clamp(g.offset, 0, g.free);
  return g;
}

scroll_record& scroll_of(control_record& control) {
  // The kind has to be checked before the cast, since static_cast itself verifies nothing.
  if (checked_kind(control) != kind_scroll || !control.kind_data) program_error("scroll record of another kind");
  return static_cast<scroll_record&>(*control.kind_data);
}

void create_scroll(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t arrow_box_height, int32_t id) {
  create_bar(1, x, y, x_size, y_size, arrow_box_height, id);
}

void create_horizontal_scroll(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t arrow_box_width,
                              int32_t id) {
  create_bar(0, x, y, x_size, y_size, arrow_box_width, id);
}

// Takes a position counted from 0 and stores it counted from 1. The limit uses the current total
// and page, so a new range has to be set before a position that depends on it.
void set_scroll_position(int32_t position, int32_t id) {
  control_record& control = scroll_control(id);
  scroll_record& s = scroll_of(control);
  position = std::clamp(position, 0, std::max(s.total - s.page, 0));
  s.position = position + 1;
  invalidate_control(kind_scroll, control);
}

// The position is left as it is and no event is sent.
void set_scroll_range(int32_t total, int32_t page, int32_t id) {
  control_record& control = scroll_control(id);
  scroll_record& s = scroll_of(control);
  s.total = total;
  s.page = page;
  invalidate_control(kind_scroll, control);
}

void set_scroll_step(int32_t step, int32_t id) { scroll_of(scroll_control(id)).step = step; }

void set_scroll_arrow_box(int32_t size, int32_t id) {
  control_record& control = scroll_control(id);
  scroll_record& s = scroll_of(control);
  if (!s.vertical) program_error("the arrow box of a horizontal scroll is set with its width");
  s.arrow_box = gui_scale(size);
  invalidate_control(kind_scroll, control);
}

// True means the key belongs to the bar, even if the position was already at its limit. A key with
// modifier bits other than those listed matches no case and returns false.
bool scroll_key(control_record& control, uint32_t key) {
  scroll_record& s = scroll_of(control);
  switch (key) {
    case key_of(vk_home):
    case key_of(vk_home) + key_bit_ctrl:
    case key_of(vk_prior) + key_bit_ctrl:
      moved(control, s, 1);
      return true;
    case key_of(vk_end):
    case key_of(vk_end) + key_bit_ctrl:
    case key_of(vk_next) + key_bit_ctrl:
      moved(control, s, last_position(s));
      return true;
    case key_of(vk_prior):
      scroll_up(control, s, s.page);
      return true;
    case key_of(vk_next):
      scroll_down(control, s, s.page);
      return true;
    case key_of(vk_up):
      scroll_up(control, s, s.step);
      return true;
    case key_of(vk_down):
      scroll_down(control, s, s.step);
      return true;
    default:
      return false;
  }
}

// From start to end the bar is split into arrow box, track before the thumb, thumb, track after it
// and arrow box. The arrows move by a step and the track by a page; a press on the thumb moves
// nothing and only records where the drag begins.
void scroll_press(control_record& control, int32_t x, int32_t y) {
  scroll_record& s = scroll_of(control);
  const int32_t along = s.vertical ? y : x;
  const int32_t length = bar_length(control, s);
  if (along < s.arrow_box) {
    scroll_up(control, s, s.step);
    return;
  }
  if (along >= length - s.arrow_box) {
    scroll_down(control, s, s.step);
    return;
  }
  const thumb_geometry g = scroll_thumb_geometry(s.page, s.total, s.position, s.arrow_box, length);
  const int32_t thumb_top = s.arrow_box + g.offset;
  if (along < thumb_top) {
    scroll_up(control, s, s.page);
  } else if (along >= thumb_top + g.length) {
    scroll_down(control, s, s.page);
  } else {
    s.drag_start = along;
    s.drag_start_position = s.position;
  }
}

void scroll_drag(control_record& control, int32_t x, int32_t y) {
  scroll_record& s = scroll_of(control);
  // Zero marks that no drag is under way.
  if (s.drag_start == 0) return;
  const int32_t length = bar_length(control, s);
  const int32_t along = std::clamp(s.vertical ? y : x, s.arrow_box, length - s.arrow_box);
  const thumb_geometry g = scroll_thumb_geometry(s.page, s.total, s.position, s.arrow_box, length);
  // The distance is measured from where the drag began, not from the last move, so rounding does
  // not add up. With total 100, page 10 and 144 free, dragging 16 from position 46 gives 90 * 16 /
  // 144 = 10, hence 56. The lower bound of 1 avoids dividing by zero when the thumb fills the
  // track.
  int32_t position =
      int32_t(int64_t(s.total - s.page) * (along - s.drag_start) / std::max(g.free, 1)) + s.drag_start_position;
  position = std::clamp(position, 1, last_position(s));
  moved(control, s, position);
}

void scroll_release(control_record& control) { scroll_of(control).drag_start = 0; }

// Positive steps scroll toward the start: 3 steps with a step size of 2 move the position back by
// 6. Zero does nothing.
void scroll_wheel(control_record& control, int32_t steps) {
  scroll_record& s = scroll_of(control);
  if (steps > 0)
    scroll_up(control, s, steps * s.step);
  else if (steps < 0)
    scroll_down(control, s, -steps * s.step);
}

}  // namespace tavrin
