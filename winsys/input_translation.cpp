// Host input records to window messages (see window_system.h for the rules).
#include <cstdlib>

#include "winsys/input_check.h"
#include "winsys/window_system.h"

namespace tavrin {

namespace {

constexpr uint8_t vk_back = 0x08, vk_tab = 0x09, vk_return = 0x0D, vk_menu = 0x12, vk_escape = 0x1B, vk_f10 = 0x79;

// The three tables are indexed by button number, so their order must match the button constants.
constexpr uint32_t button_down_messages[] = {msg_lbutton_down, msg_mbutton_down, msg_rbutton_down};
constexpr uint32_t button_up_messages[] = {msg_lbutton_up, msg_mbutton_up, msg_rbutton_up};
constexpr uint32_t button_double_messages[] = {msg_lbutton_double_click, msg_mbutton_double_click,
                                               msg_rbutton_double_click};

// The character a key press types besides its key message, 0 when none.
uint16_t control_character(uint8_t virtual_key, uint8_t modifiers) {
  switch (virtual_key) {
    case vk_return: return 13;
    case vk_back: return 8;
    case vk_tab: return 9;
    case vk_escape: return 27;
    default: break;
  }
  // Ctrl together with Alt is left out, as that pair is how AltGr arrives on many keyboards.
  bool ctrl_only = (modifiers & modifier_ctrl) && !(modifiers & modifier_alt);
  // Ctrl+C gives 'C' - 'A' + 1 = 3.
  if (ctrl_only && virtual_key >= 'A' && virtual_key <= 'Z') return uint16_t(virtual_key - 'A' + 1);
  return 0;
}

}  // namespace

// Reads the state as it is now, so callers update buttons_ first: a press message includes its own
// button, a release does not.
uint64_t window_system::mouse_key_state() const {
  uint64_t state = 0;
  if (buttons_ & (1u << button_left)) state |= mouse_key_left;
  if (buttons_ & (1u << button_right)) state |= mouse_key_right;
  if (buttons_ & (1u << button_middle)) state |= mouse_key_middle;
  if (modifiers_ & modifier_shift) state |= mouse_key_shift;
  if (modifiers_ & modifier_ctrl) state |= mouse_key_control;
  return state;
}

void window_system::translate(input_record record) {
  if (!check_input_record(record)) return;
  switch (record.kind) {
    case input_kind::motion:
      pointer_x_ = record.x;
      pointer_y_ = record.y;
      // While a window is being moved or sized, motion drives that loop and no window gets a mouse
      // message.
      if (loop_.window)
        continue_move_size_loop(record.x, record.y);
      else
        translate_pointer(record);
      return;
    case input_kind::button_down:
    case input_kind::button_up:
      translate_button(record, record.kind == input_kind::button_down);
      return;
    case input_kind::wheel: translate_wheel(record); return;
    case input_kind::key_down:
    case input_kind::key_up:
      translate_key(record, record.kind == input_kind::key_down);
      return;
    case input_kind::text: translate_text(record.text); return;
    case input_kind::relative_motion:
      // Widened through int64_t so that a negative step keeps its sign: -1 fills all 64 bits.
      queue_input_message(main_, msg_input, uint64_t(int64_t(record.x)), record.y);
      return;
    case input_kind::focus_in:
    case input_kind::focus_out:
      translate_focus(record.kind == input_kind::focus_in);
      return;
    case input_kind::close: queue_input_message(main_, msg_sys_command, system_command_close, 0); return;
    case input_kind::drop_file:
      if (record.repeat_count == 0) return;  // a further file of the same drop
      // The message carries just the drop point, so the path is stored before it is queued.
      dropped_files_.push_back(record.text);
      // The main window is the one drop target, whatever lies under the pointer.
      queue_input_message(main_, msg_drop_files, 0, point_lparam(record.x, record.y));
      return;
    case input_kind::displays_changed:
      for (window_handle window : z_) queue_input_message(window, msg_device_change, device_nodes_changed, 0);
      return;
    case input_kind::resized:
      if (main_) set_window_pos(main_, 0, 0, record.x, record.y, placement_no_move | placement_no_z_order);
      return;
    case input_kind::moved:
      if (main_) queue_input_message(main_, msg_move, 0, point_lparam(record.x, record.y));
      return;
    case input_kind::leave:
      if (tracked_) queue_input_message(tracked_, msg_mouse_leave, 0, 0);
      tracked_ = 0;
      return;
  }
}

// Runs before the mouse message is delivered, so the old window's leave precedes the new window's
// move. Clearing tracked_ keeps the leave from being sent twice.
void window_system::end_mouse_tracking_outside(window_handle under) {
  if (tracked_ && tracked_ != under) {
    queue_input_message(tracked_, msg_mouse_leave, 0, 0);
    tracked_ = 0;
  }
}

int64_t window_system::hit_test(window_handle target, int32_t x, int32_t y) {
  return call_procedure(target, msg_nc_hit_test, 0, point_lparam(x, y));
}

void window_system::translate_pointer(const input_record& record) {
  window_handle under = window_at(record.x, record.y);
  end_mouse_tracking_outside(under);
  // A capturing window gets the mouse wherever the pointer is, while tracking still follows the
  // window really under it. Button -1 marks plain motion.
  deliver_mouse(capture_ ? capture_ : under, -1, false, record.x, record.y);
}

void window_system::translate_button(const input_record& record, bool down) {
  pointer_x_ = record.x;
  pointer_y_ = record.y;
  uint8_t bit = uint8_t(1u << record.button);
  buttons_ = down ? uint8_t(buttons_ | bit) : uint8_t(buttons_ & ~bit);
  // Comes after buttons_ is updated, so the release that ends the loop still clears the left bit,
  // though no window is told of it.
  if (!down && record.button == button_left && loop_.window) {
    end_move_size_loop();
    return;
  }
  window_handle under = window_at(record.x, record.y);
  end_mouse_tracking_outside(under);
  deliver_mouse(capture_ ? capture_ : under, record.button, down, record.x, record.y);
}

uint32_t window_system::client_button_message(window_handle target, int32_t button, bool down, int32_t x, int32_t y) {
  if (button < 0) return msg_mouse_move;
  if (!down) return button_up_messages[button];
  bool doubles = (class_flags(target) & class_double_clicks) != 0;
  uint32_t time = now();
  bool second = doubles && click_.armed && click_.window == target && click_.button == button &&
                time - click_.time <= double_click_ms && std::abs(x - click_.x) <= double_click_distance &&
                std::abs(y - click_.y) <= double_click_distance;
  if (second) {
    // Disarmed so that a third quick press counts as a first one: down, double, down, double.
    click_.armed = false;
    return button_double_messages[button];
  }
  // armed takes the class's double-click flag, so a press on a window without it never starts a
  // pair.
  click_ = {target, uint8_t(button), time, x, y, doubles};
  return button_down_messages[button];
}

void window_system::deliver_mouse(window_handle target, int32_t button, bool down, int32_t x, int32_t y) {
  if (!target || !find(target)) return;
  int64_t hit = hit_test(target, x, y);
  // The hit test runs the window's procedure, which may have destroyed the window, so it is looked
  // up again.
  if (!find(target)) return;
  // Activation comes before the press is queued, and is left out while a window holds the capture.
  if (button >= 0 && down && target != active_ && !capture_) activate(target, true);
  // Only the left button works the caption; the others click the window's client.
  const bool client = capture_ || hit == hit_client || (hit == hit_caption && button >= 0 && button != button_left);
  // Called for client hits alone, because it also records the click: a press on the frame must not
  // become half of a double click.
  uint32_t client_message = client ? client_button_message(target, button, down, x, y) : 0;
  uint32_t mouse_message = client_message;
  if (!mouse_message && button == button_left) mouse_message = down ? msg_nc_lbutton_down : msg_nc_lbutton_up;
  uint64_t cursor_message = mouse_message ? mouse_message : uint32_t(msg_mouse_move);
  // The hit code is masked to 16 bits so that -1 becomes 0xFFFF and does not spill into the
  // message number above it. Motion outside the client still sets the cursor, though nothing is
  // queued for it.
  call_procedure(target, msg_set_cursor, target, int64_t((uint64_t(hit) & 0xFFFF) | (cursor_message << 16)));
  // Read after the cursor call, in case the procedure moved the window. Client messages carry
  // window-relative points, the others screen points.
  window_rect r = rect(target);
  if (client_message)
    queue_input_message(target, client_message, mouse_key_state(), point_lparam(x - r.left, y - r.top));
  else if (mouse_message)
    queue_input_message(target, mouse_message, uint64_t(hit), point_lparam(x, y));
}

void window_system::translate_wheel(const input_record& record) {
  window_handle target = focus_ ? focus_ : main_;
  // The distance sits in bits 16 to 31 as a signed 16-bit value: -120 becomes 0xFF88, giving
  // 0xFF880000 plus the key state.
  uint64_t wparam = (uint64_t(uint16_t(int16_t(record.y))) << 16) | mouse_key_state();
  queue_input_message(target, msg_mouse_wheel, wparam, point_lparam(record.pointer_x, record.pointer_y));
}

void window_system::translate_key(const input_record& record, bool down) {
  modifiers_ = record.modifiers;
  uint8_t key = record.virtual_key;
  // One bit a key in 64-bit words: key 0x41 is bit 1 of word 1. The old bit is read before it is
  // overwritten, as it tells a repeat from a first press.
  uint64_t& word = keys_down_[key >> 6];
  uint64_t bit = uint64_t(1) << (key & 63);
  bool was_down = (word & bit) != 0;
  word = down ? (word | bit) : (word & ~bit);
  window_handle target = focus_ ? focus_ : main_;
  bool alt = (record.modifiers & modifier_alt) != 0;
  // F10 and the Alt key itself count as system keys even when the Alt modifier is not set.
  bool system_key = alt || key == vk_f10 || key == vk_menu;
  // Repeat count in the low 16 bits, scan code from bit 16, then bit 29 for Alt, 30 for was down,
  // 31 for release. With scan code 0x1E and count 1, a held key gives 0x401E0001 and its release
  // 0xC01E0001. The count's cap of 0x7FFF keeps it clear of the scan code.
  int64_t lparam = int64_t(down ? record.repeat_count : 1) | (int64_t(record.scan_code) << 16);
  if (alt) lparam |= int64_t(1) << 29;
  if (!down) lparam |= (int64_t(1) << 30) | (int64_t(1) << 31);
  if (down && was_down) lparam |= int64_t(1) << 30;
  uint32_t message = down ? (system_key ? msg_sys_key_down : msg_key_down) : (system_key ? msg_sys_key_up : msg_key_up);
  queue_input_message(target, message, key, lparam);
  if (!down || alt) return;
  uint16_t character = control_character(key, record.modifiers);
  // Queued after the key message, so the window sees the key before its character.
  if (character) queue_input_message(target, msg_char, character, lparam);
}

void window_system::translate_text(const std::string& text) {
  window_handle target = focus_ ? focus_ : main_;
  for (char32_t code : utf8_code_points(text)) {
    if (code < 0x20 || code == 0x7F) continue;  // control characters come from their keys
    // Messages carry UTF-16, so a code point past U+FFFF goes as two: U+1F600 gives v = 0xF600,
    // then 0xD83D and 0xDE00.
    if (code >= 0x10000) {
      char32_t v = code - 0x10000;
      queue_input_message(target, msg_char, 0xD800 + (v >> 10), 1);
      queue_input_message(target, msg_char, 0xDC00 + (v & 0x3FF), 1);
    } else {
      queue_input_message(target, msg_char, code, 1);
    }
  }
}

void window_system::translate_focus(bool gained) {
  if (gained) {
    // Returns to the window that was active last if it still exists, else to the main window.
    if (!active_) activate(last_active_ && find(last_active_) ? last_active_ : main_, false);
    return;
  }
  window_handle previous = active_;
  if (!previous) return;
  // Cleared before the calls, so a procedure that asks during them already finds no active window.
  active_ = 0;
  call_procedure(previous, msg_nc_activate, 0, 0);
  call_procedure(previous, msg_activate, activation_inactive, 0);
  // Read after the two calls, since either procedure may have moved the focus.
  window_handle lost = focus_;
  focus_ = 0;
  if (lost) call_procedure(lost, msg_kill_focus, 0, 0);
  // Releases that happen while another program has the focus may never arrive; a key left marked
  // as down would make its next press look like a repeat.
  modifiers_ = 0;
  buttons_ = 0;
  std::fill(std::begin(keys_down_), std::end(keys_down_), 0);
}

}  // namespace tavrin
