// gui/dialog_record.h: one open dialog of the toolkit and the event its
// handler receives. The record is made by create_dialog_window (dialogs.h)
// with the defaults below, owned by its window and freed at the window's
// last message. Window thread only.
#pragma once
#include <cstdint>

#include "gfx2d/font_record.h"
#include "winsys/messages.h"

namespace tavrin {

// Event codes a handler receives from the lifecycle of its window.
enum dialog_event_code : int32_t {
  dialog_event_create = 0,
  dialog_event_close = 1,
  dialog_event_notify = 30,
};

// What a handler receives: the dialog, the event, the control concerned
// (0 for none) and the event's data (the notified value for event 30).
struct dialog_event {
  int32_t dialog_id = 0;
  int32_t code = 0;
  int32_t control_id = 0;
  int32_t data = 0;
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
  int32_t current_alpha = 255;
  uint8_t has_focus = 0;
  uint8_t mouse_tracked = 0;
  int16_t last_mouse_x = 0, last_mouse_y = 0;
  void* controls = nullptr;    // the control list, kept by the controls' code
  void* focused = nullptr;     // the control with the keyboard focus
};

// The defaults of a new dialog, sizes multiplied by the interface scale.
void set_dialog_record_defaults(dialog_record& record, int32_t id, dialog_handler handler);

}  // namespace tavrin
