// tests/gui/dialog_harness.h: a scripted dialog on the window thread of
// dialog_thread.h, its controls addressed by (dialog id, control id), a text
// dump of a dialog's controls, and the user's input as host records.
//
// The dialog's handler runs `build` at its create event, then `react` on
// every event, and logs each event as one line: code, control id and the
// data words that the code uses ("4 3 13": control 3 got the focus by Enter).
#pragma once
#include <functional>
#include <string>

#include "gui/controls.h"
#include "gui/dialogs.h"
#include "gui/gui_hooks.h"
#include "tests/gui/dialog_thread.h"

namespace tavrin {

inline std::function<void()> scripted_build;
inline std::function<void(dialog_event&)> scripted_react;
inline handler_log scripted_log;

inline std::string event_line(const dialog_event& e) {
  std::string line = std::to_string(e.code) + " " + std::to_string(e.control_id);
  auto add = [&](int index) { line += " " + std::to_string(e.data[index]); };
  switch (e.code) {
    case dialog_event_focus: add(0); break;
    case dialog_event_editbox_input: add(0); break;
    case dialog_event_move: add(3); add(4); break;
    case dialog_event_resize: add(5); add(6); break;
    case dialog_event_activated:
    case dialog_event_deactivated: add(7); break;
    case dialog_event_context: add(2); add(3); add(4); break;
    case dialog_event_notify: add(1); break;
    case dialog_event_list_choice:
    case dialog_event_list_deselect:
    case dialog_event_list_drag_start:
    case dialog_event_tree_expand:
    case dialog_event_tree_collapse:
    case dialog_event_tree_delete: add(2); break;
    case dialog_event_scroll: add(3); break;
    default:
      if (e.code >= dialog_event_window_left_down && e.code <= dialog_event_window_right_up) {
        add(3);
        add(4);
      }
      break;
  }
  return line;
}

inline void scripted_handler(dialog_event* event) {
  if (event->code == dialog_event_create && scripted_build) scripted_build();
  if (scripted_react) scripted_react(*event);
  scripted_log.add(event_line(*event));
}

// Main-window input forwarded by the dialogs, logged as "main ...".
inline gui_main_hooks logging_main_hooks() {
  gui_main_hooks hooks;
  hooks.forward_key = [](uint32_t key, uint32_t) { scripted_log.add("main key " + std::to_string(key)); };
  hooks.forward_wheel = [](int32_t steps) { scripted_log.add("main wheel " + std::to_string(steps)); };
  return hooks;
}

// Window thread only.
inline dialog_record* dialog_of(int32_t dialog_id) { return dialog_record_of(get_dialog_window(dialog_id)); }

inline control_record* control_of(int32_t dialog_id, int32_t control_id) {
  dialog_record* dialog = dialog_of(dialog_id);
  if (!dialog) return nullptr;
  control_record* found = nullptr;
  for_each_control(*dialog, [&](control_record& c) {
    if (c.id == control_id) found = &c;
    return found == nullptr;
  });
  return found;
}

// One line per control: kind, id, rectangle (pixels), text, then the flags
// hidden, focus and the kind's state (pressed, checked or selected).
inline std::string controls_text(int32_t dialog_id) {
  dialog_record* dialog = dialog_of(dialog_id);
  if (!dialog) return "no dialog\n";
  std::string out;
  for_each_control(*dialog, [&](control_record& c) {
    out += std::string(control_kind_names[c.kind]) + " " + std::to_string(c.id) + " " + std::to_string(c.x) + "," +
           std::to_string(c.y) + "," + std::to_string(c.x_size) + "," + std::to_string(c.y_size) + " \"";
    for (char16_t ch : c.text) out.push_back(ch < 0x80 ? char(ch) : '?');
    out += "\"";
    if (c.hidden) out += " hidden";
    if (dialog->focused == &c) out += " focus";
    if (c.pressed) out += " pressed";
    if (c.checked) out += " checked";
    if (c.selected) out += " selected";
    out += "\n";
    return true;
  });
  return out;
}

// The user's hands, from the test's thread.
class user_input {
 public:
  explicit user_input(dialog_thread& windows) : windows_(windows) {}

  // The screen point inside control `control_id` at (dx, dy) from its corner.
  void point_at(int32_t dialog_id, int32_t control_id, int32_t dx, int32_t dy, int32_t& x, int32_t& y) {
    windows_.run_there([&] {
      dialog_record* d = dialog_of(dialog_id);
      control_record* c = control_of(dialog_id, control_id);
      rect r = control_window_rect(*d, *c);
      x = d->rect.left + r.left + dx;
      y = d->rect.top + r.top + dy;
    });
  }
  void move(int32_t x, int32_t y) {
    input_record r;
    r.kind = input_kind::motion;
    r.x = x;
    r.y = y;
    windows_.input(r);
  }
  void button(int32_t x, int32_t y, bool down, uint8_t which = button_left) {
    input_record r;
    r.kind = down ? input_kind::button_down : input_kind::button_up;
    r.button = which;
    r.x = x;
    r.y = y;
    windows_.input(r);
  }
  void click(int32_t x, int32_t y, uint8_t which = button_left) {
    move(x, y);
    button(x, y, true, which);
    button(x, y, false, which);
  }
  void key(uint8_t virtual_key, bool down, uint8_t modifiers = 0) {
    input_record r;
    r.kind = down ? input_kind::key_down : input_kind::key_up;
    r.virtual_key = virtual_key;
    r.modifiers = modifiers;
    windows_.input(r);
  }
  void text(const std::string& characters) {
    input_record r;
    r.kind = input_kind::text;
    r.text = characters;
    windows_.input(r);
  }
  void wheel(int32_t delta, int32_t x, int32_t y) {
    input_record r;
    r.kind = input_kind::wheel;
    r.y = delta;
    r.pointer_x = x;
    r.pointer_y = y;
    windows_.input(r);
  }

 private:
  dialog_thread& windows_;
};

}  // namespace tavrin
