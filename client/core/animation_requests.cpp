/*
 * Keeps a small table of animation questions and runs one popup for each busy record. The job
 * handler changes a record under the lock, then opens or closes its popup once the lock is
 * released. The popup's close event frees the record, so a slot stays taken for as long as its
 * popup exists. Dialog number and slot convert into each other by adding or subtracting the first
 * popup's number.
 */
#include "client/core/animation_requests.h"

#include <cstring>
#include <mutex>
#include <string>

#include "client/core/avatar_info_cache.h"
#include "client/core/dialog_notes.h"
#include "client/core/server_connection.h"
#include "foundation/bytes.h"
#include "foundation/role.h"
#include "gfx2d/font_record.h"
#include "gui/dialog_setters.h"
#include "gui/dialogs.h"
#include "gui/simple_controls.h"
#include "protocol/jobs_appearance.h"

namespace tavrin {

namespace {

constexpr int32_t inventory_window = 15;
constexpr int32_t popup_width = 250, popup_height = 72, popup_gap = 5, popup_step = 77;
constexpr int32_t inventory_shift = 280;
constexpr int32_t name_text = 100, question_text = 110, accept_button = 1000;
constexpr uint16_t no_avatar = 65535;

std::mutex request_lock;
std::array<animation_authorisation, animation_request_count> requests;  // guarded by request_lock

bool is_null(const uint8_t* signature) {
  static const uint8_t zeros[16] = {};
  return std::memcmp(signature, zeros, 16) == 0;
}

// Dialog 4003 gives slot 3; the remainder keeps the index inside the table for other numbers.
uint32_t slot_of(const dialog_event* event) {
  return uint32_t(event->dialog_id - first_animation_popup) % animation_request_count;
}

// The avatar's current name and its number, or "someone" when unknown.
std::u16string asking_avatar_name(uint16_t avatar) {
  // The record is copied out so that the text is built without holding the cache lock.
  std::optional<avatar_info_record> known;
  {
    std::lock_guard<std::mutex> hold(info_cache_lock());
    known = find_avatar_info_record(avatar);
  }
  if (!known) return u"someone";
  constexpr size_t name_units = 24;
  std::u16string name;
  for (size_t i = 0; i < name_units; ++i) {
    char16_t unit = char16_t(get_u16le(known->info.names.data() + 2 * i));
    if (unit == 0) break;
    name.push_back(unit);
  }
  // The number follows the 24 two-byte units of the name, at byte 48. It is appended without a
  // blank, so "Anna" with 12 reads "Anna12"; 0 adds nothing.
  uint32_t number = get_u32le(known->info.names.data() + 2 * name_units);
  if (number != 0)
    for (char c : std::to_string(number)) name.push_back(char16_t(c));
  return name.empty() ? u"someone" : name;
}

int32_t main_client_width() {
  window_system* system = dialog_window_system();
  return system ? system->rect(dialog_main_window()).width() : 0;
}

void build_popup(uint32_t slot) {
  // The record may have been cleared between the opening and this create event. Its avatar is then
  // 65535 again, and the popup closes instead of showing an empty question.
  animation_authorisation r = copy_animation_authorisation(slot);
  if (r.avatar == no_avatar) {
    close_this_dialog();
    return;
  }
  popup_place place =
      animation_popup_place(slot, main_client_width(), get_dialog_window(inventory_window) != 0);
  set_border_width(4);
  set_resize_border(0);
  set_title_height(0);
  set_dialog_position(place.x, place.y);
  set_dialog_size(popup_width, popup_height);
  set_dialog_colors(0x909090, 0x707070, 0x4E4E4E, 0x3B3B3B, 0x262626, 0x303030);
  set_title_color(0x4E4E4E);
  set_background_color(0x3E3E3E);
  set_forward_input(1);
  font_record font = make_font_record("Arial", 16, 0, 0xC0C0C0);
  set_default_font(font);
  std::u16string name = asking_avatar_name(r.avatar);
  // The cap keeps a long name inside the 250 wide popup. The text is centred on x = 123: a width
  // of 100 starts at 73, the full 246 at 0.
  int32_t width = std::min(measure_text(name, font), 246);
  create_text(123 - width / 2, 0, width, 16, name_text);
  set_text_w(name, name_text);
  create_text(5, 20, 236, 16, question_text);
  set_text_w(u"would like to start an animation with you", question_text);
  create_button(83, 40, 80, 24, "Accept", accept_button);
}

}  // namespace

animation_authorisation copy_animation_authorisation(uint32_t slot) {
  std::lock_guard<std::mutex> hold(request_lock);
  return requests[slot % animation_request_count];
}

// Open popups are not closed here; their "Accept" then finds state 0 and sends nothing.
void clear_animation_authorisations() {
  std::lock_guard<std::mutex> hold(request_lock);
  requests = {};
}

int32_t treat_event_ask_authorization_animation(uint32_t, const uint8_t* job, uint32_t, bool) {
  if (process_role == role_chat) return 0;
  const uint8_t* signature = job + 4;
  const uint16_t avatar = get_u16le(job + 20);
  // The slots are only noted under the lock and acted on after it, because the popup's create and
  // close events take the same non-recursive mutex.
  int32_t to_close = -1, to_open = -1;
  {
    std::lock_guard<std::mutex> hold(request_lock);
    for (uint32_t i = 0; i < animation_request_count && to_close < 0; ++i) {
      animation_authorisation& r = requests[i];
      // A withdrawn record does not match, so a new question from the same avatar takes another
      // slot while the old popup is closing.
      if (r.state != 1 || r.avatar != avatar) continue;
      if (!is_null(signature)) {
        std::memcpy(r.signature.data(), signature, 16);
        return 0;
      }
      // State 2 stops a grant at once, yet keeps the slot from being reused until the close event
      // resets it.
      r.state = 2;
      to_close = int32_t(i);
    }
    if (to_close < 0 && !is_null(signature)) {
      for (uint32_t i = 0; i < animation_request_count && to_open < 0; ++i) {
        if (requests[i].state != 0) continue;
        requests[i].state = 1;
        std::memcpy(requests[i].signature.data(), signature, 16);
        requests[i].avatar = avatar;
        to_open = int32_t(i);
      }
    }
  }
  if (to_close >= 0) close_client_dialog(first_animation_popup + to_close);
  if (to_open >= 0) open_client_dialog(first_animation_popup + to_open, animation_request_popup);
  return 0;
}

bool grant_animation_request(uint32_t slot) {
  // Works on a copy, so the lock is not held while the job is queued.
  animation_authorisation r = copy_animation_authorisation(slot);
  if (r.state != 1) return false;
  uint8_t job[request_authorization_personal_animation_granted::size] = {};
  put_u32le(job, REQUEST_TYPE_AUTHORIZATION_PERSONAL_ANIMATION_GRANTED);
  put_u16le(job + request_authorization_personal_animation_granted::asker, r.avatar);
  put_server_job(6, job, sizeof job);
  return true;
}

popup_place animation_popup_place(uint32_t slot, int32_t main_client_width, bool inventory_shown) {
  popup_place place;
  // For slot 2, a width of 1024 and the inventory shown, x = 1024 - 250 - 5 - 280 = 489 and y = 77
  // * 2 + 5 = 159.
  place.x = main_client_width - popup_width - popup_gap - (inventory_shown ? inventory_shift : 0);
  place.y = popup_step * int32_t(slot) + popup_gap;
  return place;
}

void animation_request_popup(dialog_event* event) {
  const uint32_t slot = slot_of(event);
  switch (event->code) {
    case dialog_event_create: build_popup(slot); return;
    case dialog_event_close: {
      std::lock_guard<std::mutex> hold(request_lock);
      requests[slot] = {};
      return;
    }
    case dialog_event_move: set_dialog_position(event->data[3], event->data[4]); return;
    case dialog_event_button:
      if (event->control_id != accept_button) return;
      // The result is not needed: the popup closes whether or not the question still stood.
      grant_animation_request(slot);
      close_this_dialog();
      return;
    default: return;
  }
}

}  // namespace tavrin
