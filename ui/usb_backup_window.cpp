/*
 * Runs the backup dialog: a timer event calls run_step, which acts on backup_state, and a button
 * event calls press, which moves the state on or closes the dialog. A new state therefore takes
 * effect at the next timer event, not at once. While the copy runs the timer only refreshes the
 * progress line; the copy thread moves the state to the result, and the following step displays
 * it. backup_dialog_open, set on create and cleared on close, keeps a second window from opening.
 */
#include "ui/usb_backup_window.h"

#include <string>

#include "client/core/profile.h"
#include "gui/dialog_setters.h"
#include "gui/dialogs.h"
#include "gui/simple_controls.h"
#include "inventory/inventory_start.h"
#include "inventory/usb_backup.h"
#include "inventory/usb_backup_files.h"
#include "inventory/usb_transfer_state.h"
#include "client/core/local_facts.h"
#include "platform/file.h"
#include "platform/removable_volumes.h"
#include "ui/usb_backup_texts.h"
#include "ui/usb_window_look.h"
#include "ui/window_catalogue.h"

namespace tavrin {

namespace {

namespace c = usb_backup_control;

usb_volume_watch key_watch;
std::u16string key_shown;  // the mount point of the key being written

void set_texts(std::u16string_view first, std::u16string_view second) {
  set_text_w(first, c::first_text);
  set_text_w(second, c::second_text);
}

void hide_buttons() {
  set_button_text("", c::yes_button);
  set_button_text("", c::no_button);
  show_control(false, c::yes_button);
  show_control(false, c::no_button);
}

void ask_yes_no(const text_triple& first, const text_triple& second) {
  set_texts(user_text(first), user_text(second));
  set_button_caption(usb_text::yes, c::yes_button);
  set_button_caption(usb_text::no, c::no_button);
  show_control(true, c::yes_button);
  show_control(true, c::no_button);
}

// State 1: the key is looked at again; the copy starts when it passes.
void check_key(const std::string& key) {
  // Each failed check returns with the state still 1, so the next step looks at the key again;
  // swapping the key or freeing space on it is enough to go on.
  if (key.empty() || is_program_volume(key)) return;
  int64_t size = inventory_file_size();
  int64_t room = key_free_bytes(key);
  // A negative value is no usable size: the current text stays and the next step tries again,
  // rather than reporting a full key.
  if (room < 0) return;
  if (size > room) return set_texts(user_text(usb_text::no_room), u"");
  if (is_fat32_volume(key_watch.current_volume()))
    return set_texts(user_text(usb_text::format_ntfs), user_text(usb_text::look_on_internet));
  std::string name = sanitize_file_name(get_profile_avatar_name());
  // The name is built the same way as in start_copy; if the two differed, today's backup would be
  // looked for under another name than the one given to the job.
  if (backup_of_today_exists(backup_folder(key), backup_local_time(), name)) {
    ask_yes_no(usb_text::saved_today, usb_text::additional_backup);
    backup_state = 2;
    return;
  }
  backup_state = 3;
}

void start_copy(const std::string& key) {
  set_close_box(0);
  set_texts(u"", u"");
  hide_buttons();
  transfer_progress = 0;
  key_shown = utf8_to_utf16(key);
  set_usb_backup_job({key, sanitize_file_name(get_profile_avatar_name())});
  // Set before the thread starts, because the thread moves the state on when it ends. A quick
  // thread could otherwise have its result state overwritten by 4, leaving the window on the
  // progress text.
  backup_state = 4;
  if (start_copy_thread(backup_thread)) return;
  set_close_box(1);
  backup_result = -1;
  backup_state = backup_state_result;
}

void show_result() {
  // Read once, so that the value tested is also the value displayed.
  int32_t result = backup_result;
  if (result < 0) {
    set_texts(filled_text(usb_text::backup_error, result), u"");
    set_button_caption(usb_text::give_up, c::yes_button);
    show_control(true, c::yes_button);
    backup_state = 9;
    return;
  }
  // Only a result of zero or more gets here, so a failed backup does not reset the reminder.
  reset_backup_reminder(get_local_day_number());
  set_texts(user_text(usb_text::saved), user_text(usb_text::remove_stick));
  backup_state = 6;
}

void run_step() {
  const std::string& key = key_watch.poll();
  switch (backup_state.load()) {
    case 0:
      set_texts(user_text(usb_text::plug_in_key), u"");
      hide_buttons();
      backup_state = 1;
      return;
    case 1: return check_key(key);
    case 3: return start_copy(key);
    case 4:
      set_text_w(filled_text(usb_text::backup_in_progress, key_shown, transfer_progress), c::first_text);
      return;
    case 5: return show_result();
    case 6:
      if (key.empty()) backup_state = 7;
      return;
    case 7:
      ask_yes_no(usb_text::another_key, usb_text::careful);
      backup_state = 8;
      return;
    default: return;
  }
}

void press(int32_t button) {
  switch (backup_state.load()) {
    case 2:
      if (button == c::yes_button) backup_state = 3;
      if (button == c::no_button) close_this_dialog();
      return;
    case 8:
      // Back to 0 rather than 1, so that the request for a key replaces the question and the
      // buttons are hidden again.
      if (button == c::yes_button) backup_state = 0;
      if (button == c::no_button) close_this_dialog();
      return;
    case 9: close_this_dialog(); return;
    default: return;
  }
}

void create_window() {
  apply_usb_window_look(600, 128, 28, 20, usb_text::backup_title);
  create_text(14, 10, 572, 20, c::first_text);
  create_text(14, 35, 572, 20, c::second_text);
  create_button_w(100, 60, 100, 28, u"", c::yes_button);
  create_button_w(220, 60, 100, 28, u"", c::no_button);
  hide_buttons();
  set_close_box(1);
  // key_watch outlives the dialog; assigning a fresh watch drops what an earlier window had
  // recorded.
  key_watch = usb_volume_watch();
  key_watch.poll();
  backup_state = 0;
  backup_dialog_open = 1;
  window_open_flag(usb_backup_dialog) = 1;
  set_timer(usb_window_first_step_delay());
}

}  // namespace

void usb_backup_handler(dialog_event* event) {
  switch (event->code) {
    case dialog_event_create: return create_window();
    case dialog_event_close:
      backup_dialog_open = 0;
      window_open_flag(usb_backup_dialog) = 0;
      return;
    case dialog_event_move: return set_dialog_position(event->data[3], event->data[4]);
    case dialog_event_button: return press(event->control_id);
    case dialog_event_timer:
      run_step();
      set_timer(usb_window_step_period());
      return;
    default: return;
  }
}

void open_usb_backup_window() {
  if (backup_dialog_open) return;
  window_open_flag(usb_backup_dialog) = 1;
  open_dialog(usb_backup_dialog, usb_backup_handler);
}

}  // namespace tavrin
