// gui/dialog_record.h: one open dialog of the toolkit and the event its
// handler receives. The record is made by create_dialog_window (dialogs.h)
// with the defaults below, owned by its window and freed at the window's
// last message. Window thread only.
#pragma once
#include <cstdint>
#include <string>

#include "gfx2d/font_record.h"
#include "winsys/messages.h"

namespace tavrin {

struct control_record;

// The events a handler receives. Positions in the data are dialog units.
enum dialog_event_code : int32_t {
  dialog_event_create = 0,
  dialog_event_close = 1,
  dialog_event_move = 2,              // data[3], data[4]: requested x, y
  dialog_event_resize = 3,            // data[5], data[6]: requested width, height
  dialog_event_focus = 4,             // data[0]: 0 by the mouse, else the key
  dialog_event_activated = 5,         // data[7]: the dialog that lost the activation, or 0
  dialog_event_deactivated = 6,       // data[7]: the dialog that gains it, or 0
  dialog_event_button = 7,
  dialog_event_checkbox = 8,
  dialog_event_radiobutton = 9,
  dialog_event_edit_input = 10,
  dialog_event_editbox_input = 11,
  dialog_event_drag_over = 12,
  dialog_event_drop = 13,
  dialog_event_list_choice = 14,
  dialog_event_list_deselect = 15,
  dialog_event_list_drag_start = 16,
  dialog_event_list_drag_over = 17,
  dialog_event_list_drop = 18,
  dialog_event_tree_expand = 19,
  dialog_event_tree_collapse = 20,
  dialog_event_tree_delete = 21,
  dialog_event_scroll = 22,
  dialog_event_window_left_down = 23,  // data[3], data[4]: control-relative
  dialog_event_window_drag = 24,
  dialog_event_window_left_up = 25,    // outside the control: both INT32_MIN
  dialog_event_window_move = 26,
  dialog_event_window_right_down = 27,
  dialog_event_window_right_up = 28,
  dialog_event_context = 29,           // data[2]: list line; data[3], data[4]: window-relative
  dialog_event_notify = 30,            // data[1]: the value
  dialog_event_timer = 31,
};

// What a handler receives: the dialog, the event, the control concerned
// (0 for dialog events) and eight data words, zero unless the code uses them.
struct dialog_event {
  int32_t dialog_id = 0;
  int32_t code = 0;
  int32_t control_id = 0;
  int32_t data[8] = {};
};

using dialog_handler = void (*)(dialog_event* event);

struct dialog_record {
  int32_t id = 0;
  window_handle window = 0;
  dialog_handler handler = nullptr;
  int32_t show_cmd = 5;        // show and activate
  int32_t resize_border = 0;   // pixels; 0: fixed size
  int32_t border_width = 0;    // pixels
  uint8_t close_box = 0;
  font_record title_font;
  int32_t title_height = 0;    // pixels
  uint32_t frame_colors[6] = {};  // the third is the title bar colour
  uint32_t background_color = 0;
  int32_t alpha_active = 255;
  int32_t alpha_inactive = 165;
  font_record default_font;
  uint32_t control_colors[6] = {};
  uint8_t insert_mode_default = 1;
  uint8_t forward_input = 0;
  window_rect rect;            // screen coordinates
  std::u16string title;        // the window text shown in the title bar
  int32_t current_alpha = 0;   // 0 until the first focus sets the active alpha
  uint8_t has_focus = 0;
  uint8_t mouse_tracked = 0;
  int16_t last_mouse_x = 0, last_mouse_y = 0;
  control_record* controls = nullptr;  // the first control of the circular list
  control_record* focused = nullptr;   // the control with the keyboard focus
};

// The defaults of a new dialog, sizes multiplied by the interface scale.
void set_dialog_record_defaults(dialog_record& record, int32_t id, dialog_handler handler);

}  // namespace tavrin
