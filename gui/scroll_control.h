// gui/scroll_control.h: the scroll control, a vertical or horizontal bar
// with an arrow box at each end and a thumb whose length shows the visible
// share of a range, moved by the mouse, the wheel and the keys; the handler
// hears each real move as event 22 with the 0-based position. The thumb
// geometry also serves the scroll bars inside lists. Window thread only.
#pragma once
#include <cstdint>

#include "gui/controls.h"
#include "gui/dialog_record.h"

namespace tavrin {

struct scroll_record : control_kind_data {
  int32_t vertical = 1;
  int32_t position = 1;  // 1-based
  int32_t total = 100;
  int32_t page = 10;
  int32_t arrow_box = 0;  // pixels
  int32_t drag_start = 0;  // 0: no drag
  int32_t drag_start_position = 0;
  int32_t step = 1;
};

struct thumb_geometry {
  int32_t offset = 0;  // from the end of the first arrow box
  int32_t length = 0;
  int32_t free = 0;    // track minus thumb
};
// page: the visible share; total: the range; first: the 1-based first
// visible; arrow_box and bar_length in pixels along the bar.
thumb_geometry scroll_thumb_geometry(int32_t page, int32_t total, int32_t first, int32_t arrow_box,
                                     int32_t bar_length);

scroll_record& scroll_of(control_record& control);

void create_scroll(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t arrow_box_height, int32_t id);
void create_horizontal_scroll(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t arrow_box_width,
                              int32_t id);
void set_scroll_position(int32_t position, int32_t id);
void set_scroll_range(int32_t total, int32_t page, int32_t id);
void set_scroll_step(int32_t step, int32_t id);
void set_scroll_arrow_box(int32_t size, int32_t id);

// Input of a scroll control; coordinates in pixels relative to the control.
bool scroll_key(control_record& control, uint32_t key);
void scroll_press(control_record& control, int32_t x, int32_t y);
void scroll_drag(control_record& control, int32_t x, int32_t y);
void scroll_release(control_record& control);
void scroll_wheel(control_record& control, int32_t steps);

}  // namespace tavrin
