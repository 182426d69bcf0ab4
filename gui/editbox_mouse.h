// gui/editbox_mouse.h: the pointer in an editbox: a press puts the cursor
// at the nearest cell boundary and starts an empty selection there, a
// double click selects the word under the pointer, a Shift press or a drag
// extends the selection from its anchor. Event 11 (without data) follows
// every action. Window thread only.
#pragma once
#include <cstdint>

#include "gui/controls.h"
#include "gui/dialog_record.h"

namespace tavrin {

enum class editbox_press { left, shift_left, double_click, drag };

// x, y: pixels from the control's top-left corner.
void editbox_mouse(dialog_record& dialog, control_record& control, int32_t x, int32_t y, editbox_press press);

}  // namespace tavrin
