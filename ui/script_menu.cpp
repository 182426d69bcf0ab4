/*
 * Carries a script's menu from the received job to the reply in two steps: the job is decoded into
 * `pending`, then the posted command takes the text out and opens the popup. The key travels apart
 * from the text, through shown_key, and send_menu_selection joins it with the chosen value again.
 */
#include "ui/script_menu.h"

#include <mutex>
#include <utility>

#include "client/core/main_window.h"
#include "client/core/server_connection.h"
#include "foundation/bytes.h"
#include "gui/popup_menu.h"
#include "protocol/jobs_avatars.h"
#include "transport/job_types.h"
#include "ui/script_menu_text.h"

namespace tavrin {

namespace {

std::mutex script_menu_lock;
pending_script_menu pending;  // guarded by script_menu_lock
uint64_t shown_key = 0;       // guarded by script_menu_lock

std::u16string menu_text_of_job(const uint8_t* job, uint32_t size) {
  // A job of 17 bytes gives (17 - 12) / 2 = 2 units. The caller must have checked the size, since
  // one below the head would wrap around.
  std::u16string text((size - script_menu_head) / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(get_u16le(job + script_menu_head + 2 * i));
  return text;
}

}  // namespace

void store_pending_script_menu(const uint8_t* job, uint32_t size) {
  if (size < script_menu_head || size > largest_script_menu_job) return;
  {
    std::lock_guard<std::mutex> hold(script_menu_lock);
    pending.text = menu_text_of_job(job, size);
    pending.script_key = get_u64le(job + 4);
  }
  notify_main_window(show_script_menu_command);
}

void show_pending_script_menu(int32_t x, int32_t y) {
  std::u16string text;
  {
    std::lock_guard<std::mutex> hold(script_menu_lock);
    if (!pending.text) return;
    shown_key = pending.script_key;
    text = std::move(*pending.text);
    // A moved-from text still counts as present; without the reset a second command would open an
    // empty menu.
    pending.text.reset();
  }
  open_script_menu(text, x, y);
}

void open_script_menu(std::u16string_view text, int32_t x, int32_t y) {
  bool error = false;
  size_t position = 0;
  open_popup_menu(x, y, parse_script_menu(error, position, text, 1, send_menu_selection), 0);
}

void send_menu_selection(int64_t command, int32_t) {
  uint8_t job[request_menu_selected::size] = {};
  put_u32le(job, REQUEST_TYPE_MENU_SELECTED);
  put_u64le(job + request_menu_selected::script_key, shown_menu_key());
  // Undoes menu_value_command: value 5 travels as 5 x 2^32 + 1, and the shift leaves 5.
  put_u32le(job + request_menu_selected::choice, uint32_t(uint64_t(command) >> 32));
  put_server_job(2, job, sizeof job);
}

pending_script_menu pending_script_menu_now() {
  std::lock_guard<std::mutex> hold(script_menu_lock);
  return pending;
}

uint64_t shown_menu_key() {
  std::lock_guard<std::mutex> hold(script_menu_lock);
  return shown_key;
}

void reset_script_menus() {
  std::lock_guard<std::mutex> hold(script_menu_lock);
  pending = {};
  shown_key = 0;
}

}  // namespace tavrin
