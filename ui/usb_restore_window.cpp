/*
 * Runs the restore dialog: the timer drives run_step, which does the work of the current
 * restore_state, while buttons count only in the states where the window waits for the user, 4 and
 * 8. choose_backup hands the chosen file to the restore job, and the next timer step starts the
 * thread. The copy reports back through restore_state and restore_result, which show_result turns
 * into the final text. The buttons change meaning with their captions: the refresh and the restore
 * button each also serve as OK.
 */
#include "ui/usb_restore_window.h"

#include <string>

#include "client/core/profile.h"
#include "foundation/bytes.h"
#include "gui/dialog_setters.h"
#include "gui/dialogs.h"
#include "gui/list_control.h"
#include "gui/simple_controls.h"
#include "inventory/backup_reminder.h"
#include "inventory/inventory_start.h"
#include "inventory/usb_backup_files.h"
#include "inventory/usb_restore.h"
#include "inventory/usb_transfer_state.h"
#include "platform/removable_volumes.h"
#include "ui/usb_backup_texts.h"
#include "ui/usb_window_look.h"
#include "ui/window_catalogue.h"

namespace tavrin {

namespace {

namespace c = usb_restore_control;

usb_volume_watch key_watch;

void set_texts(std::u16string_view first, std::u16string_view second, std::u16string_view third) {
  set_text_w(first, c::first_text);
  set_text_w(second, c::second_text);
  set_text_w(third, c::third_text);
}

void hide_buttons() {
  for (int32_t button : {c::refresh_button, c::restore_button, c::quit_button}) {
    set_button_text("", button);
    show_control(false, button);
  }
}

void show_button(const text_triple& caption, int32_t button) {
  set_button_caption(caption, button);
  show_control(true, button);
}

// A profile state below 255 answers false without loading the reminder, so such a user goes
// straight on to the key. Otherwise any difference counts, not only growth: a stored key of 120
// against a highest key of 118 also gives true.
bool changed_since_last_backup() {
  if (get_profile_state() < 255) return false;
  backup_reminder reminder = load_backup_reminder();
  uint64_t reference = get_u64le(&reminder[backup_reminder_field::reference_key]);
  return uint64_t(get_highest_inventory_key()) != reference;
}

void ask_for_backup_first() {
  if (!changed_since_last_backup()) {
    restore_state = 1;
    return;
  }
  set_texts(user_text(usb_text::save_first), user_text(usb_text::before_reinstalling),
            user_text(usb_text::use_backup_menu));
  show_button(usb_text::ok, c::refresh_button);
  set_button_text("", c::restore_button);
  show_control(false, c::restore_button);
  // State 8 is shared with the final message, and any button closes the dialog there: OK lets the
  // user go to the backup menu instead of continuing with the restore.
  restore_state = 8;
}

void ask_for_key() {
  set_texts(user_text(usb_text::plug_in_key), u"", u"");
  hide_buttons();
  show_control(false, c::backup_list);
  while (get_item_count(c::backup_list) > 0) delete_item(1, c::backup_list);
  restore_state = 2;
}

void list_backups(const std::string& key) {
  // The state stays 2, so the key is looked for again at each step until a usable one is there.
  if (key.empty() || is_program_volume(key)) return;
  for (const std::string& name : restore_candidates(backup_folder(key)))
    insert_item(0, name, c::backup_list, item_attributes{});
  // A key without candidates still leads on to the buttons, with an empty list; Refresh then
  // starts over.
  show_control(true, c::backup_list);
  restore_state = 3;
}

void show_choices() {
  set_text_w(user_text(usb_text::choose_inventory), c::first_text);
  show_button(usb_text::refresh_list, c::refresh_button);
  show_button(usb_text::restore_inventory, c::restore_button);
  show_button(usb_text::quit, c::quit_button);
  restore_state = 4;
}

void choose_backup() {
  int32_t chosen = get_selected_index(c::backup_list);
  // Lines count from 1; with 0 or less there is no chosen line, and Restore does nothing: state 4
  // and the buttons stay.
  if (chosen <= 0) return;
  // The extra byte is for the closing zero, so a name of restore_list_line_length characters, the
  // limit given to the list on creation, still fits.
  char name[restore_list_line_length + 1] = {};
  get_item_text_8bit(chosen, name, int32_t(sizeof name), c::backup_list);
  set_restore_source(backup_folder(key_watch.current()) + "/" + name);
  std::u16string shown;
  // Widens each byte as Latin-1. Without the uint8_t cast a byte such as 0xE9 would be
  // sign-extended where char is signed and become 0xFFE9 instead of 0x00E9.
  for (const char* c = name; *c != 0; ++c) shown += char16_t(uint8_t(*c));
  set_texts(shown, u"", u"");
  show_control(false, c::backup_list);
  hide_buttons();
  restore_state = 5;
}

void start_copy() {
  transfer_progress = 0;
  restore_copy_damaged = false;
  // The state is 6 before the thread exists, because the thread itself sets the next one; progress
  // and damage flag are cleared earlier still, so that nothing the thread writes is lost.
  restore_state = 6;
  if (!start_copy_thread(restore_thread)) restore_failed(-1);
}

void show_result() {
  int32_t result = restore_result;
  if (result == 0) {
    set_text_w(user_text(usb_text::restored), c::second_text);
    set_text_w(user_text(usb_text::remove_and_restart), c::third_text);
  } else {
    set_text_w(filled_text(usb_text::restore_error, result), c::second_text);
    set_text_w(restore_copy_damaged ? user_text(usb_text::key_file_damaged) : u"", c::third_text);
    // In state 8 press ignores which button it was, so this OK can sit on the restore button while
    // the one in ask_for_backup_first sits on the refresh button.
    show_button(usb_text::ok, c::restore_button);
  }
  restore_state = 8;
}

void run_step() {
  const std::string& key = key_watch.poll();
  switch (restore_state.load()) {
    case 0: return ask_for_backup_first();
    case 1: return ask_for_key();
    case 2: return list_backups(key);
    case 3: return show_choices();
    case 5: return start_copy();
    case 6: return set_text_w(filled_text(usb_text::loading, transfer_progress), c::second_text);
    case 7: return show_result();
    default: return;
  }
}

void press(int32_t button) {
  switch (restore_state.load()) {
    case 4:
      if (button == c::refresh_button) restore_state = 1;
      if (button == c::quit_button) close_this_dialog();
      if (button == c::restore_button) choose_backup();
      return;
    case 8: return close_this_dialog();
    default: return;
  }
}

void create_window() {
  apply_usb_window_look(600, 355, 20, 14, usb_text::restore_title);
  create_text(14, 10, 572, 20, c::first_text);
  create_text(14, 35, 572, 20, c::second_text);
  create_text(14, 60, 572, 20, c::third_text);
  create_button_w(20, 300, 180, 28, u"", c::refresh_button);
  create_button_w(210, 300, 180, 28, u"", c::restore_button);
  create_button_w(400, 300, 180, 28, u"", c::quit_button);
  create_listbox(5, 90, 572, 200, 20, 20, int32_t(restore_list_line_length), c::backup_list);
  hide_buttons();
  show_control(false, c::backup_list);
  set_close_box(1);
  key_watch = usb_volume_watch();
  key_watch.poll();
  restore_state = 0;
  restore_dialog_open = 1;
  window_open_flag(usb_restore_dialog) = 1;
  set_timer(usb_window_first_step_delay());
}

}  // namespace

void usb_restore_handler(dialog_event* event) {
  switch (event->code) {
    case dialog_event_create: return create_window();
    case dialog_event_close:
      restore_dialog_open = 0;
      window_open_flag(usb_restore_dialog) = 0;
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

void open_usb_restore_window() {
  // transfer_progress serves both windows, so a restore window does not open beside an open backup
  // window.
  if (backup_dialog_open || restore_dialog_open) return;
  window_open_flag(usb_restore_dialog) = 1;
  open_dialog(usb_restore_dialog, usb_restore_handler);
}

}  // namespace tavrin
