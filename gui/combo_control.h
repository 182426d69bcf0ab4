// gui/combo_control.h: the combo, an edit with an arrow box at its right
// end that opens a drop-down list (the list model of list_control.h) above
// or below itself, whichever side has more room. Taking an item puts its
// text into the edit and sends event 14, then event 10. Window thread only.
#pragma once
#include <cstdint>

#include "gui/controls.h"
#include "gui/dialog_record.h"
#include "gui/edit_control.h"
#include "gui/list_control.h"

namespace tavrin {

struct combo_record : edit_record {
  list_record list;
  uint8_t open = 0;
  int32_t drop_y = 0;       // top of the drop-down, pixels in the control area
  int32_t drop_height = 0;  // pixels
};

combo_record& combo_of(control_record& control);
const combo_record& combo_of(const control_record& control);

void create_combo(int32_t x, int32_t y, int32_t x_size, int32_t y_size, int32_t arrow_box_width,
                  int32_t arrow_box_height, int32_t length, int32_t max_listbox_lines, int32_t id);

// The drop-down's rectangle in window pixels.
rect combo_drop_rect(const dialog_record& dialog, const control_record& control);
bool combo_opens_above(const control_record& control);
void set_combo_open(control_record& control, bool open);
// The list's cursor item into the edit (nothing without one).
void combo_take_item(control_record& control);
// A press at window pixel (x, y) on the combo or, while open, its drop-down.
void combo_press(dialog_record& dialog, control_record& control, int32_t x, int32_t y, bool double_click,
                 uint8_t modifiers);
bool combo_key(dialog_record& dialog, control_record& control, uint32_t key, bool shift, uint8_t modifiers);

}  // namespace tavrin
