/*
 * Shows one shared message window whose texts pass through two buffers under a lock. A caller
 * stores its cut copies and sets the open flag in one locked step, then opens the dialog or
 * notifies it; the handler answers both by copying the buffers out and setting the controls. As
 * there is one pair of buffers, a later message replaces an earlier one, even one not yet drawn.
 */
#include "ui/message_window.h"

#include <mutex>

#include "client/core/object_request_marker.h"
#include "foundation/bytes.h"
#include "gfx2d/font_record.h"
#include "gui/dialog_setters.h"
#include "gui/dialogs.h"
#include "gui/simple_controls.h"
#include "ui/client_look.h"
#include "ui/user_texts.h"
#include "ui/window_catalogue.h"

namespace tavrin {

namespace {

constexpr int32_t text_id = 100, ok_button = 200;

std::mutex message_lock;
std::u16string title_buffer;  // guarded by message_lock
std::u16string text_buffer;   // guarded by message_lock

std::u16string cut(std::u16string_view text) {
  return std::u16string(text.substr(0, message_window_text_size));
}

// Each getter takes the lock for its own copy and releases it, so no lock is held while the
// controls are set.
void show_buffers() {
  std::u16string title = message_window_title(), text = message_window_text();
  set_title_w(title);
  set_text_w(text, text_id);
}

void create_message_window() {
  apply_client_look();
  set_dialog_position(305, 50);
  set_dialog_size(450, 100);
  set_resize_border(0);
  set_forward_input(1);
  set_default_font(make_font_record("Microsoft Sans Serif", 16, 0, 0x8080FF));
  create_text(10, 10, 400, 16, text_id);
  set_default_font(make_font_record("Microsoft Sans Serif", 16, 0, 0xA0A0A0));
  create_button(200, 50, 50, 25, "OK", ok_button);
  show_buffers();
}

}  // namespace

void show_message_window(std::u16string_view title, std::u16string_view text) {
  bool was_open;
  {
    std::lock_guard<std::mutex> hold(message_lock);
    title_buffer = cut(title);
    text_buffer = cut(text);
    // The exchange reads the old flag and sets it in one step, so of two callers at once only one
    // sees 0 and opens the dialog.
    was_open = window_open_flag(message_window).exchange(1) != 0;
  }
  if (was_open)
    notify_dialog(message_window, 100);
  else
    open_dialog(message_window, message_window_handler);
}

std::u16string message_window_title() {
  std::lock_guard<std::mutex> hold(message_lock);
  return title_buffer;
}

std::u16string message_window_text() {
  std::lock_guard<std::mutex> hold(message_lock);
  return text_buffer;
}

void message_window_handler(dialog_event* event) {
  switch (event->code) {
    case dialog_event_create: create_message_window(); return;
    case dialog_event_button:
      if (event->control_id == ok_button) close_this_dialog();
      return;
    case dialog_event_close: window_open_flag(message_window) = 0; return;
    case dialog_event_move: set_dialog_position(event->data[3], event->data[4]); return;
    case dialog_event_notify:
      if (event->data[1] == 100) show_buffers();
      return;
    default: return;
  }
}

std::u16string_view object_request_refusal_text(uint32_t code) {
  constexpr int32_t first_refusal_row = 39, unknown_refusal_row = 47;
  // Codes 1 to 8 give rows 39 to 46, so code 3 gives 39 + 3 - 1 = 41. The range test comes before
  // the cast, so a huge code cannot turn into a negative row.
  int32_t row = code >= 1 && code <= 8 ? first_refusal_row + int32_t(code) - 1 : unknown_refusal_row;
  return user_text(user_text_row(row));
}

void show_object_request_refusal(const uint8_t* reply, size_t length) {
  // The code fills bytes 8 to 11. A reply of 8 to 11 bytes lacks it but still ends the wait for
  // the type in bytes 4 to 7.
  uint32_t code = length >= 12 ? get_u32le(reply + 8) : 0;
  show_message_window(u"Edit Object", object_request_refusal_text(code));
  if (length >= 8) clear_pending_object_request(get_u32le(reply + 4));
}

}  // namespace tavrin
